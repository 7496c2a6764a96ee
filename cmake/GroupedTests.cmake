# Read by CTest before it runs (a test include file): the tests of one set of a GoogleTest program,
# a few at a time in one process each. Starting a sanitizer test program costs a good part of what
# a short test itself takes, so a run of every test alone spends much of its time starting programs;
# groups of a few tests of one suite keep each CTest test short and a failure close to its test.
#
# Set by the include file that reads this one:
#   KESTOVAR_GROUP_PROGRAM   the test program
#   KESTOVAR_GROUP_FILTER    the set's GoogleTest filter ("" for every test)
#   KESTOVAR_GROUP_SIZE      tests a group at the most
#   KESTOVAR_GROUP_OUT       the file of CTest commands made from the program's list (kept until the
#                            program is built again)
#   KESTOVAR_GROUP_LABELS, KESTOVAR_GROUP_ENVIRONMENT, KESTOVAR_GROUP_DIRECTORY  the tests' properties
#
# A group is named after its suite ("Suite", or "Suite#2" for its second group); a disabled test
# stays a test of its own ("Suite.Test"), marked disabled, as other tests run it as a child.

if(NOT EXISTS "${KESTOVAR_GROUP_OUT}" OR "${KESTOVAR_GROUP_PROGRAM}" IS_NEWER_THAN "${KESTOVAR_GROUP_OUT}")
  set(commands "")
  if(NOT EXISTS "${KESTOVAR_GROUP_PROGRAM}")
    get_filename_component(program_name "${KESTOVAR_GROUP_PROGRAM}" NAME)
    string(APPEND commands "add_test([==[${program_name}.NOT_BUILT]==] [==[${KESTOVAR_GROUP_PROGRAM}]==])\n")
  else()
    set(arguments --gtest_list_tests)
    if(KESTOVAR_GROUP_FILTER)
      list(APPEND arguments "--gtest_filter=${KESTOVAR_GROUP_FILTER}")
    endif()
    execute_process(COMMAND "${KESTOVAR_GROUP_PROGRAM}" ${arguments}
                    WORKING_DIRECTORY "${KESTOVAR_GROUP_DIRECTORY}"
                    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed TIMEOUT 60)
    if(NOT listed EQUAL 0)
      message(FATAL_ERROR "${KESTOVAR_GROUP_PROGRAM} could not list its tests (${listed}):\n${listing}${listing_errors}")
    endif()
    # The listing: "Suite." lines, each followed by its "  Test" lines; a parameterised or typed
    # one carries its value in a "  # ..." comment, which is dropped. Names are C++ identifiers with
    # '/' and digits, so neither ';' nor a line break can be in one.
    string(REGEX REPLACE "[ \t]*#[^\n]*" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(properties "")
    if(KESTOVAR_GROUP_LABELS)
      string(APPEND properties " LABELS [==[${KESTOVAR_GROUP_LABELS}]==]")
    endif()
    string(APPEND properties " ENVIRONMENT [==[${KESTOVAR_GROUP_ENVIRONMENT}]==]")
    string(APPEND properties " WORKING_DIRECTORY [==[${KESTOVAR_GROUP_DIRECTORY}]==]")

    set(suite "")
    set(group "")
    set(group_count 0)
    set(group_number 0)
    # Writes the tests gathered for the current suite as one CTest test.
    macro(_kestovar_flush_group)
      if(group_count GREATER 0)
        math(EXPR group_number "${group_number} + 1")
        set(test_name "${suite}")
        if(group_number GREATER 1)
          set(test_name "${suite}#${group_number}")
        endif()
        list(JOIN group ":" group_filter)
        string(APPEND commands
               "add_test([==[${test_name}]==] [==[${KESTOVAR_GROUP_PROGRAM}]==] [==[--gtest_filter=${group_filter}]==])\n"
               "set_tests_properties([==[${test_name}]==] PROPERTIES${properties})\n")
      endif()
      set(group "")
      set(group_count 0)
    endmacro()

    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ ]+)\\.$")
        _kestovar_flush_group()
        set(suite "${CMAKE_MATCH_1}")
        set(group_number 0)
      elseif(line MATCHES "^  +([^ ]+)$")
        set(test "${CMAKE_MATCH_1}")
        if(test MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
          string(REGEX REPLACE "^DISABLED_" "" shown_test "${test}")
          string(REGEX REPLACE "(^|/)DISABLED_" "\\1" shown_suite "${suite}")
          string(APPEND commands
                 "add_test([==[${shown_suite}.${shown_test}]==] [==[${KESTOVAR_GROUP_PROGRAM}]==] "
                 "[==[--gtest_filter=${suite}.${test}]==] --gtest_also_run_disabled_tests)\n"
                 "set_tests_properties([==[${shown_suite}.${shown_test}]==] PROPERTIES DISABLED TRUE${properties})\n")
        else()
          list(APPEND group "${suite}.${test}")
          math(EXPR group_count "${group_count} + 1")
          if(group_count EQUAL KESTOVAR_GROUP_SIZE)
            _kestovar_flush_group()
          endif()
        endif()
      endif()
    endforeach()
    _kestovar_flush_group()
  endif()
  file(WRITE "${KESTOVAR_GROUP_OUT}" "${commands}")
endif()
include("${KESTOVAR_GROUP_OUT}")
