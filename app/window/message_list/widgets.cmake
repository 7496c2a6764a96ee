# The message list's widgets, in the window library (included by app/window/CMakeLists.txt once
# kestovar_window exists), and its interface scenarios.
set(message_list_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(kestovar_window PRIVATE
  ${message_list_dir}/dragged_rows.cpp
  ${message_list_dir}/duplicate_cleaner.cpp
  ${message_list_dir}/list_bars.cpp
  ${message_list_dir}/list_style.cpp
  ${message_list_dir}/message_context_menu.cpp
  ${message_list_dir}/message_list_actions.cpp
  ${message_list_dir}/message_list_view.cpp
  ${message_list_dir}/message_row.cpp
  ${message_list_dir}/message_rows_model.cpp
  ${message_list_dir}/remind_me_sheet.cpp
  ${message_list_dir}/row_lines.cpp
  ${message_list_dir}/thread_row.cpp
  ${message_list_dir}/unsubscribe_bar.cpp
)
target_link_libraries(kestovar_window PUBLIC kestovar_message_list_rules)

if(KESTOVAR_TESTS)
  # The list's scenarios on a small store of their own, written by pelwyn_list_seed before Pelwyn
  # starts, with a mailing list's HTTPS server on loopback for the one-click unsubscribe.
  add_executable(pelwyn_list_seed ${message_list_dir}/tests/ui/list_seed.cpp)
  target_link_libraries(pelwyn_list_seed PRIVATE kestovar_model quenvale_store quenvale_accounts)
  set(list_seed "PELWYN_UI_SEED=bash ${message_list_dir}/tests/ui/list_seed.sh $<TARGET_FILE:pelwyn_list_seed>")
  set(list_script ${message_list_dir}/tests/ui/message_list_ui.py)
  pelwyn_ui_test(message_list_keys SCRIPT ${list_script} ENV "${list_seed}")
  pelwyn_ui_test(message_list_move SCRIPT ${list_script} ENV "${list_seed}")
  pelwyn_ui_test(message_list_bars SCRIPT ${list_script} ENV "${list_seed}")
  pelwyn_ui_test(message_list_dark SCRIPT ${list_script} ENV "${list_seed}" PELWYN_COLOR_SCHEME=dark)
endif()
