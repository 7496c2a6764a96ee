# The add-favourite sheet, in the window library (included by app/window/CMakeLists.txt once
# kestovar_window exists). Its picker's entries come from the model (AppModel::favoritePickerRows).
set(add_favorite_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(kestovar_window PRIVATE ${add_favorite_dir}/add_favorite_sheet.cpp)

if(KESTOVAR_TESTS)
  # Opened from the sidebar's mailbox menu over the demo accounts: Cancel, a hidden built-in
  # favourite and a smart mailbox added.
  pelwyn_ui_test(add_favorite SCRIPT ${add_favorite_dir}/tests/ui/add_favorite_ui.py TIMEOUT 150)
endif()
