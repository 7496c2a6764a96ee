# The add-calendar sheet, in the window library (included by app/window/CMakeLists.txt once
# kestovar_window exists). What it decides without a display is in the model
# (app/model/start/calendar_sheet.hpp).
set(add_calendar_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(kestovar_window PRIVATE ${add_calendar_dir}/add_calendar_view.cpp)

if(KESTOVAR_TESTS)
  # The sheet over a store with one real account of the suite's Dovecot.
  set(add_calendar_user test197@example.test)
  pelwyn_ui_test(add_calendar SCRIPT ${add_calendar_dir}/tests/ui/add_calendar_ui.py PEERS
                 ENV PELWYN_TEST_USER=${add_calendar_user} SSL_CERT_FILE=${peers_dir}/certs/ca.pem
                     "PELWYN_UI_SEED=$<TARGET_FILE:pelwyn_ui_seed> ${peers_dir}/peers.env ${add_calendar_user} not-the-password")
endif()
