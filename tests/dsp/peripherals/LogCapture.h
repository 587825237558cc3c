#pragma once
// The log capture of tests/support, under the name these tests have used.
#include "support/LogCapture.h"

using testsupport::LogCapture;
