# The contacts window's widgets, added to kestovar_window (included from app/window/CMakeLists.txt).
target_sources(kestovar_window PRIVATE
  contacts/contact_avatar.cpp
  contacts/contact_card_view.cpp
  contacts/contact_editor.cpp
  contacts/contacts_view.cpp
)
target_link_libraries(kestovar_window PUBLIC kestovar_contacts_rules)

# A contact made, opened, edited and saved in the system address book (EDS, started by the
# scenario's bus), and a save the book refuses that keeps what was typed.
pelwyn_ui_test(contacts SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/calendar/tests/ui/calendar_ui.py)
