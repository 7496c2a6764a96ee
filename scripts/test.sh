#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
# the project with AddressSanitizer and UndefinedBehaviorSanitizer (clang 19), every test through CTest,
# the fuzz targets among them, each replaying its checked-in corpus once (fuzz.<target>).
# Exits non-zero when anything fails to build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/build-jobs.sh

cores=$(nproc)
# On a few cores one more test than there are cores runs at once: the interface scenarios, most
# of the run there, each leave part of a core idle while they wait on their program (on two
# cores three at once took about a sixth less time than two). On more cores each scenario takes
# two slots instead (app/window/CMakeLists.txt).
jobs=$cores
((cores > 4)) || jobs=$((cores + 1))
build_jobs=$(build_jobs)
status=0
# A full disk fails tests in ways that look like their own faults: the log says what was free.
free_space() {
  echo "== free space$1: $(df -h --output=avail . | tail -1 | tr -d ' ') here," \
       "$(df -h --output=avail "${TMPDIR:-/tmp}" | tail -1 | tr -d ' ') in the temporary folder =="
}
free_space ""

# The test build's compiler: clang 19 compiles the sanitizer build in about 40% less processor
# time than GCC 12. KESTOVAR_TEST_CC and KESTOVAR_TEST_CXX name another (gcc and g++ build it as
# well); a build/test configured with another compiler is configured anew.
test_cc=${KESTOVAR_TEST_CC:-clang-19}
test_cxx=${KESTOVAR_TEST_CXX:-clang++-19}
if [ -f build/test/CMakeCache.txt ] &&
   ! grep -qx "CMAKE_CXX_COMPILER:FILEPATH=$(command -v "$test_cxx")" build/test/CMakeCache.txt; then
  echo "== build/test was configured with another compiler: configuring it anew with $test_cxx =="
  rm -rf build/test/CMakeCache.txt build/test/CMakeFiles
fi
CC=$test_cc CXX=$test_cxx cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTOVAR_SANITIZE=ON \
      -DKESTOVAR_TESTS=ON -DKESTOVAR_BENCH=OFF -DKESTOVAR_FUZZ=OFF -DKESTOVAR_TEST_CORES="$cores" >/dev/null
echo "== building with $build_jobs jobs, testing with $jobs =="
cmake --build build/test -j "$build_jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/testing/ubsan.supp
if ! ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300; then
  status=1
  # A CI log is often read from its end: the failed tests run once more, alone, so that what they
  # print closes the log (the run still fails, whatever this second run shows).
  first_log=build/test/Testing/Temporary/FirstRun.log
  cp build/test/Testing/Temporary/LastTest.log "$first_log" 2>/dev/null || true
  echo "== the failed tests once more, one at a time =="
  ctest --test-dir build/test --rerun-failed --output-on-failure -j 1 --timeout 300 || true
  # What a test that failed only among the others printed then (its rerun may have passed): the
  # end of each failed test's output in the first run. (The last line a test printed may lack its
  # newline: CTest's end marker then closes that line.)
  echo "== what the failed tests printed in the first run (the end of each) =="
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3; next }
       /^Output:$/ { getline; inside = 1; n = 0; next }
       inside && /<end of output>$/ { sub(/<end of output>$/, ""); if ($0 != "") lines[++n] = $0; inside = 0; next }
       inside { lines[++n] = $0; next }
       /^Test / && !/^Test time/ && !/^Test Passed/ {
         print "-- " name " (" $0 ")"
         for (i = (n > 80 ? n - 79 : 1); i <= n; i++) print lines[i]
       }' "$first_log" 2>/dev/null || true
  free_space " after the run"
fi

exit $status
