# Adding several accounts at once, in the window library (included by app/window/CMakeLists.txt
# once kestovar_window exists). Its state and work are BulkAccounts in the model
# (app/model/start/bulk_accounts.hpp).
target_sources(kestovar_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bulk_accounts_view.cpp)

if(KESTOVAR_TESTS)
  # The view on a display (Xvfb, through run-gtk.sh): lines drawn in place, typed passwords kept,
  # servers shown before a password goes to them; pictures of both phases.
  set(bulk_ui_dir ${PROJECT_SOURCE_DIR}/app/window/tests/ui)
  add_executable(kestovar_bulk_accounts_view_tests ${CMAKE_CURRENT_LIST_DIR}/tests/bulk_accounts_view_test.cpp)
  target_link_libraries(kestovar_bulk_accounts_view_tests PRIVATE kestovar_window GTest::gtest)
  target_compile_options(kestovar_bulk_accounts_view_tests PRIVATE -Wno-deprecated-declarations)
  add_test(NAME kestovar_bulk_accounts_view_tests
           COMMAND bash ${bulk_ui_dir}/run-gtk.sh $<TARGET_FILE:kestovar_bulk_accounts_view_tests>)
  set_tests_properties(kestovar_bulk_accounts_view_tests PROPERTIES LABELS "ui;app" TIMEOUT 60
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${bulk_ui_dir}/gtk-leaks.supp;PELWYN_SHOTS=${CMAKE_BINARY_DIR}/app/window/screenshots")
endif()
