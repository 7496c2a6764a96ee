# The add-account sheet and the app-password help under its password field, in the window library
# (included by app/window/CMakeLists.txt once kestovar_window exists). Its steps and adding are
# AddAccountFlow in the model.
set(add_account_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(kestovar_window PRIVATE ${add_account_dir}/add_account_view.cpp ${add_account_dir}/password_help_row.cpp)

if(KESTOVAR_TESTS)
  # One account added through the sheet against the suite's Dovecot and SMTP sink: the provider,
  # the address, the servers found by the scenario's own configuration server on loopback (shown
  # before the password goes to them), a refused password, then the right one and the first sync.
  set(add_account_script ${add_account_dir}/tests/ui/add_account_ui.py)
  set(add_account_user test196@example.test)
  pelwyn_ui_test(add_account SCRIPT ${add_account_script} PEERS TIMEOUT 120
                 ENV SSL_CERT_FILE=${peers_dir}/certs/ca.pem PELWYN_TEST_USER=${add_account_user}
                     PELWYN_PEERS_ENV=${peers_dir}/peers.env
                     "PELWYN_UI_SEED=/usr/bin/python3 ${add_account_script} --seed ${peers_dir}/peers.env ${add_account_user}")
endif()
