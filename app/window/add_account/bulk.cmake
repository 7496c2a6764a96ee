# Adding several accounts at once, in the window library (included by app/window/CMakeLists.txt
# once kestovar_window exists). Its state and work are BulkAccounts in the model
# (app/model/start/bulk_accounts.hpp).
target_sources(kestovar_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bulk_accounts_view.cpp)

if(KESTOVAR_TESTS)
  # The views on a display (Xvfb, through run-gtk.sh): adding several accounts (lines drawn in
  # place, typed passwords kept, servers shown before a password goes to them; pictures of both
  # phases) and the add-calendar sheet redrawn while open.
  set(bulk_ui_dir ${PROJECT_SOURCE_DIR}/app/window/tests/ui)
  add_executable(kestovar_account_setup_display_tests ${CMAKE_CURRENT_LIST_DIR}/tests/bulk_accounts_view_test.cpp
                 ${PROJECT_SOURCE_DIR}/app/window/add_calendar/tests/add_calendar_view_test.cpp)
  target_link_libraries(kestovar_account_setup_display_tests PRIVATE kestovar_window GTest::gtest)
  target_compile_options(kestovar_account_setup_display_tests PRIVATE -Wno-deprecated-declarations)
  target_precompile_headers(kestovar_account_setup_display_tests REUSE_FROM kestovar_ui_pch)
  add_test(NAME kestovar_account_setup_display_tests
           COMMAND bash ${bulk_ui_dir}/run-gtk.sh $<TARGET_FILE:kestovar_account_setup_display_tests>)
  set_tests_properties(kestovar_account_setup_display_tests PROPERTIES LABELS "ui;app" TIMEOUT 60
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${bulk_ui_dir}/test-programs-leaks.supp;PELWYN_SHOTS=${CMAKE_BINARY_DIR}/app/window/screenshots")
endif()
