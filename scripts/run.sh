#!/usr/bin/env bash
# Sets up and builds everything, then runs the program's main job.
# The application itself does not exist yet: this builds every library and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTOVAR_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built the libraries. The Pelwyn application is not written yet, so there is nothing to start;"
echo "run scripts/test.sh for the test suite and scripts/bench.sh for the benchmarks."
