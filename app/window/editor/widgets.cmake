# The editor's widgets (included by app/window/CMakeLists.txt once the web layer exists): the
# editor view on the program's web page, the format bar, the refine bar, the picture editor, and
# the AI glue; then their tests in a real web view on a private display (run-web.sh).
set(editor_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(kestovar_editor STATIC
  ${editor_dir}/compose_editor.cpp
  ${editor_dir}/spare_editor_page.cpp
  ${editor_dir}/format_bar.cpp
  ${editor_dir}/color_panel.cpp
  ${editor_dir}/refine_bar.cpp
  ${editor_dir}/editor_style.cpp
  ${editor_dir}/image_editor.cpp
  ${editor_dir}/editor_ai.cpp
)
target_link_libraries(kestovar_editor PUBLIC kestovar_editor_rules kestovar_webview kestovar_model kestovar_model_ai quenvale_ai
  quenvale_imageedit PkgConfig::PELWYN_UI)
target_precompile_headers(kestovar_editor REUSE_FROM kestovar_ui_pch)
target_compile_options(kestovar_editor PRIVATE -Wno-deprecated-declarations)

if(KESTOVAR_TESTS)
  set(editor_web ${PROJECT_SOURCE_DIR}/app/window/tests/web)
  add_executable(kestovar_editor_web_tests ${editor_dir}/tests/editor_web_test.cpp
                 ${PROJECT_SOURCE_DIR}/core/ai/tests/provider_server.cpp)
  target_link_libraries(kestovar_editor_web_tests PRIVATE kestovar_editor GTest::gtest GTest::gtest_main)
  target_compile_options(kestovar_editor_web_tests PRIVATE -Wno-deprecated-declarations)
  target_precompile_headers(kestovar_editor_web_tests REUSE_FROM kestovar_ui_pch)
  target_compile_definitions(kestovar_editor_web_tests PRIVATE
    KESTOVAR_EDITOR_SHOTS="${CMAKE_BINARY_DIR}/app/window/screenshots")
  foreach(case TypingAndTheFormatBarWriteFormattedHTML ASparePageServesOneEditorWithOnlyItsOwnDocumentAndItsTextFollows
               ADocumentWhoseRulesCannotBeHadIsReportedOnce AQuoteInPiecesOpensAsTheWholeQuoteDoes
               ContentNamingAnotherRootLeavesTheEditorsBodyTheRoot ThePlainTextKeepsTheMarkersOfListItems
               PastedHostileHTMLArrivesCleanedAndFetchesNothing
               RefineStreamsTheLoopbackModelsAnswerAndRevertRestores ThePictureEditorCropsAndKeepsRotation
               ThePictureEditorUndoesWithControlZAndSaysWhyAPictureCannotBeShown)
    add_test(NAME editor_web.${case} COMMAND bash ${editor_web}/run-web.sh $<TARGET_FILE:kestovar_editor_web_tests>
                                            --gtest_filter=EditorWebTest.${case})
    set_tests_properties(editor_web.${case} PROPERTIES LABELS "ui;app;web" TIMEOUT 60
                         ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/app/window/tests/ui/test-programs-leaks.supp")
  endforeach()
  # The format bar's layout and colour dots need no page: one program start for all of them.
  add_test(NAME format_bar COMMAND bash ${editor_web}/run-web.sh $<TARGET_FILE:kestovar_editor_web_tests>
                                   --gtest_filter=FormatBarTest.*)
  set_tests_properties(format_bar PROPERTIES LABELS "ui;app" TIMEOUT 60
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/app/window/tests/ui/test-programs-leaks.supp")
endif()
