# Project-wide compile settings and the helpers every folder uses for its
# libraries, tests, fuzz targets and benchmarks.

add_compile_options(-Wall -Wextra)
# A designated initializer names the members it sets and leaves the others to their defaults on
# purpose; GCC does not warn about the members left out there, and neither does clang then.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 19)
  add_compile_options(-Wno-missing-designated-field-initializers)
endif()
# libstdc++ 12's std::stable_sort calls its own deprecated std::get_temporary_buffer, and clang 19
# reports that call inside the system header at every stable sort (libstdc++ 13 silences it there).
# Where the standard library's own code warns so, deprecation warnings are off under that compiler;
# GCC builds keep them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-std=c++20 -Werror=deprecated-declarations")
  check_cxx_source_compiles([[
#include <algorithm>
#include <vector>
int main() { std::vector<int> v{2, 1}; std::stable_sort(v.begin(), v.end()); return v[0]; }
]] KESTOVAR_STABLE_SORT_WITHOUT_DEPRECATION)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT KESTOVAR_STABLE_SORT_WITHOUT_DEPRECATION)
    add_compile_options(-Wno-deprecated-declarations)
  endif()
endif()

# GLib's and GTK's compile flags carry -pthread (it defines _REENTRANT), and a precompiled header
# is used only by units compiled with the same definitions: the whole tree takes -pthread, so the
# test programs that use GLib share the one GoogleTest header as well.
add_compile_options(-pthread)
add_link_options(-pthread)

# GCC collects its garbage first at a heap of 1 GB instead of 128 MB: at 512 MB the whole build
# needed about 5% less compiler time, and 1 GB takes another 2 to 3.5% off the units measured (a
# sync engine test program's, the connection tests', the model tests'). Small and middle units
# grow by up to a few hundred MB; the largest (the model tests', 3.5-3.8 GB) peak no higher, as
# they grow past that heap anyway.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=1048576)
endif()

# Unity builds: every target compiles its files as one translation unit, so the standard library,
# Asio, JSON and this project's own headers are parsed, and the inline functions and templates they
# share are instantiated and compiled, once a target instead of once a file. Names a file keeps to
# itself (anonymous namespaces, static functions) must therefore differ between the files of one
# target; a file that cannot share the unit is marked SKIP_UNITY_BUILD_INCLUSION with the reason
# beside it. One unit a target costs about 8% less compiler time than batches of 8 files (much more
# for the targets of many files: the store, the IMAP server object, the engine's tests) and peaks
# no higher in memory (the largest, the model tests' unit, about 3.8 GB).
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
# Called again with the same NAME (in the same folder or one below it), it adds more files and
# libraries to that program: the test programs of a folder that stand on the same libraries are
# one program, so the inline and template code of those libraries' headers is generated once (at
# -O0 under the sanitizers, code generation is about three quarters of a test unit's compile time;
# linking with lld takes a second or two). FIXTURES, LABELS and TIMEOUT stay those of the call's own files:
# when the calls of a program differ in them, CTest finds the tests of each call apart, by the
# test suites its files define (a suite belongs to the files of one call). The files join the
# program's unity unit: the names they keep to themselves must differ from the other files'.
# Tests of one suite that CTest runs together in one process, at the most (1: each alone).
set(KESTOVAR_TEST_GROUP_SIZE 10 CACHE STRING "Tests of one suite run in one process by CTest, at the most")

function(kestovar_test name)
  if(NOT KESTOVAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;FIXTURES;LABELS" ${ARGN})
  set(key "FIXTURES ${T_FIXTURES} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT}")
  if(TARGET ${name})
    get_target_property(sets ${name} KESTOVAR_TEST_SETS)
    get_target_property(discovered ${name} KESTOVAR_TEST_DISCOVERED)
    if(NOT sets)
      message(FATAL_ERROR "kestovar_test(${name}): ${name} is a target, but not a test program made by kestovar_test")
    endif()
    if(discovered)
      message(FATAL_ERROR "kestovar_test(${name}): files join a test program only in its own folder or one below it")
    endif()
    target_sources(${name} PRIVATE ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS})
  else()
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES KESTOVAR_TEST_SETS 0 KESTOVAR_TEST_DISCOVERED OFF)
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
      # Under clang it holds the standard, JSON and Asio headers the libraries' precompiled header
      # holds as well (kestovar_share_precompiled_headers): clang loads it into the units whose
      # definitions differ from its own (those without Asio's), where GCC would parse it instead.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_link_libraries(kestovar_test_pch PRIVATE kestovar_asio nlohmann_json::nlohmann_json)
        target_precompile_headers(kestovar_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled_common.hpp)
      endif()
    endif()
    target_precompile_headers(${name} REUSE_FROM kestovar_test_pch)
    # Test programs are unity builds even when the libraries are not: GoogleTest and JSON are parsed
    # and instantiated once for all their files instead of once a file.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTOVAR_UNITY_BATCH_SIZE})
    # The tests are found once every call of this folder has given its files.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kestovar_discover_tests [[${name}]])")
  endif()

  # The calls that ask for the same properties form one set of tests.
  get_target_property(sets ${name} KESTOVAR_TEST_SETS)
  set(index -1)
  if(sets GREATER 0)
    math(EXPR last "${sets} - 1")
    foreach(i RANGE ${last})
      get_target_property(set_key ${name} KESTOVAR_TEST_SET_${i}_KEY)
      if(set_key STREQUAL key)
        set(index ${i})
      endif()
    endforeach()
  endif()
  if(index EQUAL -1)
    set(index ${sets})
    math(EXPR sets "${sets} + 1")
    set_target_properties(${name} PROPERTIES KESTOVAR_TEST_SETS ${sets} KESTOVAR_TEST_SET_${index}_KEY "${key}"
      KESTOVAR_TEST_SET_${index}_FIXTURES "${T_FIXTURES}" KESTOVAR_TEST_SET_${index}_LABELS "${T_LABELS}"
      KESTOVAR_TEST_SET_${index}_TIMEOUT "${T_TIMEOUT}")
  endif()
  # The suites the files define: TEST, TEST_F, TEST_P, TYPED_TEST and TYPED_TEST_P.
  foreach(source IN LISTS T_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${source})
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*[A-Za-z_0-9]+[ \t]*,")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z_0-9]+).*" "\\1" suite "${line}")
      set_property(TARGET ${name} APPEND PROPERTY KESTOVAR_TEST_SET_${index}_SUITES ${suite})
    endforeach()
  endforeach()
endfunction()

# The gtest filter that matches every test of the given suites (plain, typed and parameterised).
function(_kestovar_suite_filter out)
  set(suites ${ARGN})
  list(REMOVE_DUPLICATES suites)
  set(patterns "")
  foreach(suite IN LISTS suites)
    list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*" "*/${suite}/*")
  endforeach()
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

function(_kestovar_discover_tests name)
  set_target_properties(${name} PROPERTIES KESTOVAR_TEST_DISCOVERED ON)
  get_target_property(sets ${name} KESTOVAR_TEST_SETS)
  math(EXPR last "${sets} - 1")
  # The first set takes every test the other sets' suites do not match, so no test is lost.
  set(others "")
  set(seen "")
  foreach(i RANGE ${last})
    get_target_property(suites ${name} KESTOVAR_TEST_SET_${i}_SUITES)
    if(NOT suites)
      set(suites "")
    endif()
    list(REMOVE_DUPLICATES suites)
    foreach(suite IN LISTS suites)
      if(suite IN_LIST seen)
        message(FATAL_ERROR "kestovar_test(${name}): test suite ${suite} is in files with different FIXTURES, LABELS "
                            "or TIMEOUT; give it one name in each")
      endif()
    endforeach()
    list(APPEND seen ${suites})
    if(i GREATER 0)
      if(NOT suites)
        get_target_property(set_key ${name} KESTOVAR_TEST_SET_${i}_KEY)
        message(FATAL_ERROR "kestovar_test(${name}): no test suite found in the files with ${set_key}")
      endif()
      list(APPEND others ${suites})
    endif()
  endforeach()
  foreach(i RANGE ${last})
    set(props "")
    foreach(property FIXTURES LABELS TIMEOUT)
      get_target_property(value_${property} ${name} KESTOVAR_TEST_SET_${i}_${property})
    endforeach()
    if(value_FIXTURES)
      list(APPEND props FIXTURES_REQUIRED "${value_FIXTURES}")
    endif()
    if(value_LABELS)
      list(APPEND props LABELS "${value_LABELS}")
    endif()
    if(value_TIMEOUT)
      list(APPEND props TIMEOUT ${value_TIMEOUT})
    endif()
    set(filter "")
    if(i EQUAL 0 AND others)
      _kestovar_suite_filter(filter ${others})
      set(filter "-${filter}")
    elseif(i GREATER 0)
      get_target_property(suites ${name} KESTOVAR_TEST_SET_${i}_SUITES)
      _kestovar_suite_filter(filter ${suites})
    endif()
    if(NOT value_LABELS)
      set(value_LABELS "")
    endif()
    # Tests that need no peer and no longer limit run a few at a time in one process; the others
    # (a peer's state, long tests, the windows) one a process, as CTest finds them.
    if(NOT value_FIXTURES AND NOT value_TIMEOUT AND NOT "ui" IN_LIST value_LABELS AND KESTOVAR_TEST_GROUP_SIZE GREATER 1)
      set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}_set${i}")
      file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(KESTOVAR_GROUP_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(KESTOVAR_GROUP_FILTER [==[${filter}]==])
set(KESTOVAR_GROUP_SIZE ${KESTOVAR_TEST_GROUP_SIZE})
set(KESTOVAR_GROUP_OUT [==[${base}_tests.cmake]==])
set(KESTOVAR_GROUP_LABELS [==[${value_LABELS}]==])
set(KESTOVAR_GROUP_ENVIRONMENT [==[KESTOVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}]==])
set(KESTOVAR_GROUP_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/GroupedTests.cmake]==])
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
      continue()
    endif()
    if(filter)
      set(filter TEST_FILTER "${filter}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
                         PROPERTIES ${props} ENVIRONMENT "KESTOVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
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

# The sanitizer test build precompiles the headers most files include (cmake/precompiled_common.hpp)
# once, and every library and program that has no precompiled header of its own loads it; those
# that use GoogleTest load the test programs' header, which holds it as well. Clang loads such a
# header when a unit's definitions differ from the ones it was built with, so the targets that do
# not use Asio take it too. Targets with C files keep to their own compile.
function(kestovar_share_precompiled_headers)
  if(NOT KESTOVAR_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_library(kestovar_code_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_common.cpp)
  target_link_libraries(kestovar_code_pch PRIVATE kestovar_asio nlohmann_json::nlohmann_json)
  target_precompile_headers(kestovar_code_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/precompiled_common.hpp)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "_pch$")
        continue()
      endif()
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(own OR reused)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      set(cxx OFF)
      set(c OFF)
      foreach(source IN LISTS sources)
        if(source MATCHES "\\.(cpp|cxx|cc)$")
          set(cxx ON)
        elseif(source MATCHES "\\.c$")
          set(c ON)
        endif()
      endforeach()
      if(NOT cxx OR c)
        continue()
      endif()
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(TARGET kestovar_test_pch AND libs MATCHES "GTest::")
        target_precompile_headers(${target} REUSE_FROM kestovar_test_pch)
      else()
        target_precompile_headers(${target} REUSE_FROM kestovar_code_pch)
      endif()
    endforeach()
  endwhile()
endfunction()
