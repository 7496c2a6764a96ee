# The AI & API page with its sheets, in the window library (included by app/window/CMakeLists.txt
# once kestovar_window exists). What it decides without a display is APISettingsModel in the model.
set(api_settings_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(kestovar_window PRIVATE ${api_settings_dir}/api_settings.cpp)

if(KESTOVAR_TESTS)
  # The page in its sheet with Gemini connected and a call listed; the connected sheet of Claude.
  set(api_settings_script ${api_settings_dir}/tests/ui/api_settings_ui.py)
  pelwyn_ui_test(api_page SCRIPT ${api_settings_script}
                 ENV "PELWYN_UI_SEED=/usr/bin/python3 ${api_settings_script} --seed-api-port")
  pelwyn_ui_test(api_connected SCRIPT ${api_settings_script} ARGS -ScreenshotMode -PreviewConnected)
endif()
