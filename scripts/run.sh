#!/usr/bin/env bash
# Sets up the machine, builds the standalone program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target pelago-vx_Standalone
exec build/pelago-vx_artefacts/RelWithDebInfo/Standalone/pelago-vx "$@"
