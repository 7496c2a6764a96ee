#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
# the project with AddressSanitizer and UndefinedBehaviorSanitizer (gcc), every test through CTest,
# the fuzz targets among them, each replaying its checked-in corpus once (fuzz.<target>).
# Exits non-zero when anything fails to build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/build-jobs.sh

jobs=$(nproc)
build_jobs=$(build_jobs)
status=0
# A full disk fails tests in ways that look like their own faults: the log says what was free.
free_space() {
  echo "== free space$1: $(df -h --output=avail . | tail -1 | tr -d ' ') here," \
       "$(df -h --output=avail "${TMPDIR:-/tmp}" | tail -1 | tr -d ' ') in the temporary folder =="
}
free_space ""

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTOVAR_SANITIZE=ON \
      -DKESTOVAR_TESTS=ON -DKESTOVAR_BENCH=OFF -DKESTOVAR_FUZZ=OFF -DKESTOVAR_TEST_CORES="$jobs" >/dev/null
echo "== building with $build_jobs jobs, testing with $jobs =="
cmake --build build/test -j "$build_jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if ! ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300; then
  status=1
  # A CI log is often read from its end: the failed tests run once more, alone, so that what they
  # print closes the log (the run still fails, whatever this second run shows).
  echo "== the failed tests once more, one at a time =="
  ctest --test-dir build/test --rerun-failed --output-on-failure -j 1 --timeout 300 || true
  free_space " after the run"
fi

exit $status
