# The settings window's widgets, in the window library (included by app/window/CMakeLists.txt once
# kestovar_window exists), and its interface scenarios.
set(settings_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(kestovar_window PRIVATE
  ${settings_dir}/accounts_page.cpp
  ${settings_dir}/composing_page.cpp
  ${settings_dir}/junk_page.cpp
  ${settings_dir}/rules_page.cpp
  ${settings_dir}/settings_widgets.cpp
  ${settings_dir}/settings_window.cpp
  ${settings_dir}/signatures_page.cpp
  ${settings_dir}/stored_pages.cpp
)
target_link_libraries(kestovar_window PUBLIC kestovar_settings_rules kestovar_editor)

if(KESTOVAR_TESTS)
  # Every page chosen, one setting changed on each and read back; pictures light and dark. The
  # pages up to Rules (and the window's closing and opening on a page), then the pages after it.
  set(settings_script ${settings_dir}/tests/ui/settings_ui.py)
  pelwyn_ui_test(settings_pages SCRIPT ${settings_script})
  pelwyn_ui_test(settings_dark SCRIPT ${settings_script} ENV PELWYN_COLOR_SCHEME=dark)
  pelwyn_ui_test(settings_pages_more SCRIPT ${settings_script})
  pelwyn_ui_test(settings_dark_more SCRIPT ${settings_script} ENV PELWYN_COLOR_SCHEME=dark)
  # A signature typed steadily and Pelwyn killed between two keys: the store holds what was typed.
  pelwyn_ui_test(settings_signature_kill SCRIPT ${settings_script} ENV PELWYN_UI_KILLS=1)
  # The signature editor's page without its content rules: the error alert says why.
  pelwyn_ui_test(settings_signature_error SCRIPT ${settings_script}
    ENV "PELWYN_UI_SEED=/bin/sh ${settings_dir}/tests/ui/seed_broken_rules.sh")
  # A calendar account of the desktop's store removed from the Accounts page, asked first.
  pelwyn_ui_test(settings_calendar_removal SCRIPT ${settings_script}
    ENV "PELWYN_UI_SEED=/usr/bin/python3 ${settings_dir}/tests/ui/seed_calendar_source.py")
  # The lists of the settings by keyboard, and pages closed with rows selected.
  pelwyn_ui_test(settings_keys SCRIPT ${settings_script})
  # An account's calendars unfolded there stay unfolded while one of them is hidden and shown.
  pelwyn_ui_test(settings_calendar_unfolded SCRIPT ${settings_script})
  # A real account with a refused password: its problem, its details' prompts and trimmed names;
  # a signature's prompt and a cleared selection.
  # (The peers' folder as the window's scenarios below name it.)
  set(settings_peers "${KESTOVAR_PEERS_DIR}")
  if(NOT settings_peers)
    set(settings_peers "${CMAKE_BINARY_DIR}/peers")
  endif()
  pelwyn_ui_test(settings_account SCRIPT ${settings_script} PEERS
    ENV "PELWYN_UI_SEED=$<TARGET_FILE:pelwyn_ui_seed> ${settings_peers}/peers.env test162@example.test stale-password"
        "SSL_CERT_FILE=${settings_peers}/certs/ca.pem")
  # The status item follows "Show in system tray" while Pelwyn runs (a panel's watcher of the test's own).
  pelwyn_ui_test(settings_tray SCRIPT ${settings_script})
endif()
