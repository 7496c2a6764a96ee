# Project-wide compile settings and the helpers every folder uses for its
# libraries, tests, fuzz targets and benchmarks.

add_compile_options(-Wall -Wextra)

# GLib's and GTK's compile flags carry -pthread (it defines _REENTRANT), and a precompiled header
# is used only by units compiled with the same definitions: the whole tree takes -pthread, so the
# test programs that use GLib share the one GoogleTest header as well.
add_compile_options(-pthread)
add_link_options(-pthread)

# GCC collects its garbage first at a heap of 512 MB instead of 128 MB: the whole build needs about
# 5% less compiler time. Small units grow by up to a few hundred MB; the largest (2.4-2.7 GB) peak
# no higher, as they grow past that heap anyway.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=524288)
endif()

# Unity builds: every target compiles its files as one translation unit, so the standard library,
# Asio, JSON and this project's own headers are parsed, and the inline functions and templates they
# share are instantiated and compiled, once a target instead of once a file. Names a file keeps to
# itself (anonymous namespaces, static functions) must therefore differ between the files of one
# target; a file that cannot share the unit is marked SKIP_UNITY_BUILD_INCLUSION with the reason
# beside it. One unit a target costs about 8% less compiler time than batches of 8 files (much more
# for the targets of many files: the store, the IMAP server object, the engine's tests) and peaks
# no higher in memory (about 2.7 GB, in the IMAP server object's unit).
option(KESTOVAR_UNITY_BUILD "Compile the files of each target in batches (unity build)" ON)
set(KESTOVAR_UNITY_BATCH_SIZE 0 CACHE STRING "Files a unity batch at the most (0: all files of a target in one)")
if(KESTOVAR_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KESTOVAR_UNITY_BATCH_SIZE})
endif()

# lld links the large sanitizer test programs about three times faster than GNU ld.
option(KESTOVAR_LLD "Link with lld where the compiler can use it" ON)
if(KESTOVAR_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KESTOVAR_LINKER_LLD_WORKS)
  if(KESTOVAR_LINKER_LLD_WORKS)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Every header of this project is found from the top of the tree: "core/...", "mailproto/...".
include_directories(${PROJECT_SOURCE_DIR})

if(KESTOVAR_SANITIZE)
  # -O0 with line tables only: instrumented template-heavy code (JSON, GoogleTest) compiles about
  # twice as fast as at -O1 with full debug information, and stack traces keep file and line.
  # UndefinedBehaviorSanitizer's null and alignment checks guard every member access and reference
  # binding: at -O0 they double the code GCC generates (the sync engine's unit: 106 MB of object
  # code, 63 MB without them) and cost about a third of its compile time. A null dereference still
  # stops the test with AddressSanitizer's report and stack; every other check stays.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O0 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Optimisation of the fuzz tree: -O1 for real fuzzing; the test command replays the corpora at -O0,
# which compiles faster.
set(KESTOVAR_FUZZ_OPTIMIZATION "-O1" CACHE STRING "Optimisation flag of the libFuzzer build")
if(KESTOVAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTOVAR_FUZZ needs clang (configure with CXX=clang++-14 CC=clang-14)")
  endif()
  # Instrument every library for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -gline-tables-only
                      ${KESTOVAR_FUZZ_OPTIMIZATION})
  add_link_options(-fsanitize=address,undefined)
endif()

# kestovar_test(NAME SOURCES file... LIBS lib... [FIXTURES fixture...] [LABELS label...] [TIMEOUT seconds])
# One GoogleTest executable; each test case becomes a CTest test.
# FIXTURES names CTest fixtures the tests need (for example a running IMAP server).
# TIMEOUT replaces ctest's default limit for each test of a program that holds a long one.
# Called again with the same NAME, it adds more files and libraries to that program: the test
# programs of a folder that stand on the same libraries are one program, so those libraries'
# headers are compiled once and the program is linked once (under the sanitizers each is costly).
# The tests of one program share its FIXTURES, LABELS and TIMEOUT, so a later call must give the
# same ones as the first. Its files join the program's unity unit: the names they keep to
# themselves must differ from those of the program's other files.
function(kestovar_test name)
  if(NOT KESTOVAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;FIXTURES;LABELS" ${ARGN})
  set(test_properties "FIXTURES ${T_FIXTURES} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}")
  if(TARGET ${name})
    get_target_property(first_properties ${name} KESTOVAR_TEST_PROPERTIES)
    if(NOT first_properties)
      message(FATAL_ERROR "kestovar_test(${name}): ${name} is a target, but not a test program made by kestovar_test")
    endif()
    if(NOT first_properties STREQUAL test_properties)
      message(FATAL_ERROR "kestovar_test(${name}): the program's tests have ${first_properties}; these files ask for "
                          "${test_properties} (give them a program of their own)")
    endif()
    target_sources(${name} PRIVATE ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES KESTOVAR_TEST_PROPERTIES "${test_properties}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # CTest starts the program once a test. Linked position-dependent, it starts without relocating
  # its data first (under the sanitizers up to 120 MB of it) and takes about half as long to start;
  # the whole test run needs about 15% less processor time.
  target_link_options(${name} PRIVATE -no-pie)
  # Test code carries both sanitizers like the libraries: an inline function or template that a test
  # and its library both compile ends up in the program as the test's copy, so a test built without
  # UndefinedBehaviorSanitizer would run the library's header code unchecked.
  # One precompiled GoogleTest header for all test programs, built once.
  if(NOT TARGET kestovar_test_pch)
    add_library(kestovar_test_pch OBJECT ${PROJECT_SOURCE_DIR}/testing/test_pch.cpp)
    target_link_libraries(kestovar_test_pch PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(kestovar_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  endif()
  target_precompile_headers(${name} REUSE_FROM kestovar_test_pch)
  # Test programs are unity builds even when the libraries are not: GoogleTest and JSON are parsed
  # and instantiated once for all their files instead of once a file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTOVAR_UNITY_BATCH_SIZE})
  set(props "")
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props} ENVIRONMENT "KESTOVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# kestovar_fuzz(NAME SOURCES file... LIBS lib... CORPUS dir [DICT file])
# A libFuzzer target defining LLVMFuzzerTestOneInput.
# - With KESTOVAR_FUZZ=ON (clang) it links libFuzzer; fuzz for real with
#   build/fuzz/<dir>/NAME -max_total_time=600 <corpus>
# - In the test build it links a small driver instead (testing/fuzz_replay), and the test
#   fuzz.NAME replays the checked-in corpus once under the test build's sanitizers.
function(kestovar_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT KESTOVAR_FUZZ)
    if(KESTOVAR_TESTS)
      # The driver is compiled once for all fuzz targets.
      if(NOT TARGET kestovar_fuzz_replay)
        add_library(kestovar_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/testing/fuzz_replay/replay_main.cpp)
      endif()
      add_executable(${name} ${F_SOURCES} $<TARGET_OBJECTS:kestovar_fuzz_replay>)
      target_link_libraries(${name} PRIVATE ${F_LIBS})
      add_test(NAME fuzz.${name} COMMAND ${name} ${F_CORPUS})
    endif()
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(args -runs=0)
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} ${args} ${F_CORPUS})
  set_property(GLOBAL APPEND PROPERTY KESTOVAR_FUZZ_TARGETS ${name})
endfunction()

function(kestovar_finish_fuzz_targets)
  get_property(targets GLOBAL PROPERTY KESTOVAR_FUZZ_TARGETS)
  add_custom_target(fuzz_all)
  if(targets)
    add_dependencies(fuzz_all ${targets})
  endif()
endfunction()

# kestovar_bench(NAME SOURCES file... LIBS lib...): a Google Benchmark program, built with KESTOVAR_BENCH=ON.
function(kestovar_bench name)
  if(NOT KESTOVAR_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY KESTOVAR_BENCH_TARGETS ${name})
endfunction()
