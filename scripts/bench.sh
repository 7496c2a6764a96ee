#!/usr/bin/env bash
# Sets up, builds (optimised) and runs the benchmark programs. Pass a program name to run only that one;
# further arguments go to the program (for example --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/build-jobs.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTOVAR_TESTS=OFF -DKESTOVAR_BENCH=ON >/dev/null
cmake --build build/bench -j "$(build_jobs)"
only=${1:-}
[ $# -gt 0 ] && shift
for program in $(find build/bench/bench -maxdepth 2 -type f -executable -name '*_bench' | sort); do
  name=$(basename "$program")
  if [ -z "$only" ] || [ "$only" = "$name" ]; then
    echo "== $name"
    "$program" "$@"
  fi
done
