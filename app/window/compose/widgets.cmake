# The compose window's widgets, added to kestovar_window (included from app/window/CMakeLists.txt
# after the editor's widgets): the window and its recipient token field.
target_sources(kestovar_window PRIVATE compose/compose_window.cpp compose/recipient_field.cpp)
target_link_libraries(kestovar_window PUBLIC kestovar_compose_rules kestovar_editor)
