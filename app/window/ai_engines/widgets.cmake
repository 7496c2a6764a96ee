# The AI engine settings section, the per-message assistant under a message and the translate
# and Ask About This Message buttons of a message's header, in the window library (included by app/window/CMakeLists.txt once
# kestovar_window exists), and their interface scenarios, run on a test window of their own with a
# model server on loopback.
set(ai_engines_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(kestovar_window PRIVATE
  ${ai_engines_dir}/ai_engine_section.cpp
  ${ai_engines_dir}/../message_assistant/message_assistant_view.cpp
  ${ai_engines_dir}/../message_assistant/ask_button.cpp
  ${ai_engines_dir}/../message_assistant/translate_button.cpp
)
# Compiled on their own: their file-local helpers keep short names.
set_source_files_properties(${ai_engines_dir}/ai_engine_section.cpp ${ai_engines_dir}/../message_assistant/message_assistant_view.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(kestovar_window PUBLIC kestovar_model_ai)

if(KESTOVAR_TESTS)
  add_executable(pelwyn_ai_demo ${ai_engines_dir}/tests/ui/ai_demo.cpp ${PROJECT_SOURCE_DIR}/core/ai/tests/provider_server.cpp)
  target_link_libraries(pelwyn_ai_demo PRIVATE kestovar_window)
  target_compile_options(pelwyn_ai_demo PRIVATE -Wno-deprecated-declarations)
  target_precompile_headers(pelwyn_ai_demo REUSE_FROM kestovar_ui_pch)
  set(ai_ui_script ${ai_engines_dir}/tests/ui/ai_ui.py)
  # Choosing an engine and saving its key in the Secret Service; the consent sheet, asking about a
  # message and translating it, with a message shown without any usable engine first; a new
  # install's message and settings, with no engine chosen.
  foreach(case_mode "ai_engines;engines;replyWriter=local;aiTranslateEngine=claude"
                    "ai_message;message;replyWriter=claude;aiTranslateEngine=claude"
                    "ai_default;message")
    list(POP_FRONT case_mode case)
    add_test(NAME pelwyn_ui_${case}
             COMMAND bash ${PROJECT_SOURCE_DIR}/app/window/tests/ui/run-ui.sh $<TARGET_FILE:pelwyn_ai_demo> ${case} ${case_mode})
    set_tests_properties(pelwyn_ui_${case} PROPERTIES LABELS "ui;app" TIMEOUT 180
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/app/window/tests/ui/test-programs-leaks.supp;PELWYN_SHOTS=${CMAKE_BINARY_DIR}/app/window/screenshots;PELWYN_UI_SCRIPT=${ai_ui_script};PELWYN_UI_SEED=true")
  endforeach()
endif()
