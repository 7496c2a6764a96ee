#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#  1. the project with AddressSanitizer and UndefinedBehaviorSanitizer (gcc), every test through CTest;
#  2. the libFuzzer targets (clang), each replaying its checked-in corpus once.
# Exits non-zero when anything fails to build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
status=0

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTOVAR_SANITIZE=ON \
      -DKESTOVAR_TESTS=ON -DKESTOVAR_BENCH=OFF -DKESTOVAR_FUZZ=OFF >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300 || status=1

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKESTOVAR_TESTS=OFF -DKESTOVAR_BENCH=OFF -DKESTOVAR_FUZZ=ON -DKESTOVAR_FUZZ_OPTIMIZATION=-O0 \
      -DKESTOVAR_AREAS="crosssupport;core;mailproto;autoconfig" >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_all
if [ -f build/fuzz/CTestTestfile.cmake ]; then
  ctest --test-dir build/fuzz --output-on-failure -j "$jobs" --timeout 300 || status=1
fi
exit $status
