#pragma once
// The field-specialised handlers of the seven variant families, each list in
// the order of its family's combinations (first field fastest). Defined next
// to the handlers they specialise; only the table build uses them.

#include "dsp/core/Dsp.h"

#include <vector>

namespace dsp56k::variants
{
	std::vector<TInterpreterFunc> absHandlers();      // d
	std::vector<TInterpreterFunc> andSDHandlers();    // d, JJ
	std::vector<TInterpreterFunc> movexyHandlers();   // W, w, ee, ff
	std::vector<TInterpreterFunc> movexEaHandlers();  // W, MMM
	std::vector<TInterpreterFunc> movexAaHandlers();  // W
	std::vector<TInterpreterFunc> moveyEaHandlers();  // W, MMM
	std::vector<TInterpreterFunc> moveyAaHandlers();  // W
}
