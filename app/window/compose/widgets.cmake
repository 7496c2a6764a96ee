# The compose window's widgets, added to kestovar_window (included from app/window/CMakeLists.txt
# after the editor's widgets): the window, its recipient token field and the plain address field
# with completion that other windows use.
target_sources(kestovar_window PRIVATE compose/address_field.cpp compose/compose_window.cpp compose/recipient_field.cpp)
target_link_libraries(kestovar_window PUBLIC kestovar_compose_rules kestovar_editor)

if(KESTOVAR_TESTS)
  # Writing and sending through the window against the suite's Dovecot and SMTP sink: a file
  # opened with Pelwyn sent as an attachment, Undo; a reply, reply all and forward of a received
  # message; a draft saved on closing, opened again from Drafts and sent; a quit with a window open
  # and a message in its undo delay; a file attached through the toolkit's file chooser; a
  # correspondent of the synced inbox offered as the recipient is typed; a kill while typing
  # steadily; a close right after typing; a received picture forwarded; the keyboard's way through
  # the window and back; a reply from a message window, read through by a screen reader; an
  # attachment chip's menu and the keyboard of a reply while its body keeps it; the senders of the
  # settings window following the accounts. The seed
  # writes the account, a message in its inbox and a file to attach.
  add_executable(pelwyn_compose_seed compose/tests/ui/seed_compose.cpp)
  target_link_libraries(pelwyn_compose_seed PRIVATE quenvale_store quenvale_accounts tarnwick_mime kestovar_peers_testing)
  set(compose_ui_script ${CMAKE_CURRENT_SOURCE_DIR}/compose/tests/ui/compose_ui.py)
  set(compose_users_send test171@example.test test172@example.test)
  set(compose_users_reply test173@example.test test174@example.test)
  set(compose_users_draft test175@example.test test176@example.test)
  set(compose_users_quit test177@example.test test178@example.test)
  set(compose_users_attach test181@example.test test182@example.test)
  set(compose_users_complete test185@example.test test186@example.test)
  set(compose_users_kill test179@example.test test180@example.test)
  set(compose_users_closed test191@example.test test192@example.test)
  set(compose_users_picture test101@example.test test102@example.test picture)
  set(compose_users_keys test103@example.test test104@example.test)
  set(compose_users_reply_window test117@example.test test118@example.test)
  set(compose_users_chips test146@example.test test147@example.test)
  # (In chips test147 is only the sender's address of the seeded message; in senders it is the
  # second account, whose mailbox chips never reads.)
  set(compose_users_senders test149@example.test test147@example.test second)
  # The kill case ends the first Pelwyn with SIGKILL itself, and starts and quits the next one.
  set(compose_env_kill_kill PELWYN_UI_KILLS=1)
  foreach(case send reply draft quit attach complete kill closed picture keys reply_window chips senders)
    list(JOIN compose_users_${case} " " users)
    pelwyn_ui_test(${case} NAME compose_${case} SCRIPT ${compose_ui_script} PEERS TIMEOUT 120
                   ENV SSL_CERT_FILE=${peers_dir}/certs/ca.pem "PELWYN_BIN=$<TARGET_FILE:pelwyn>"
                       "PELWYN_UI_SEED=$<TARGET_FILE:pelwyn_compose_seed> ${peers_dir}/peers.env ${users}"
                       ${compose_env_kill_${case}})
  endforeach()
  # Writing on the demo accounts alone: what the window says, a save that cannot be made.
  pelwyn_ui_test(demo NAME compose_demo SCRIPT ${compose_ui_script} TIMEOUT 120)
  # The format bar expanded and a paragraph style chosen through it, on the demo accounts.
  pelwyn_ui_test(format NAME compose_format SCRIPT ${compose_ui_script} TIMEOUT 120)
  # Quitting with the account's connections open and the local API on, a request in flight.
  pelwyn_ui_test(quit_live NAME compose_quit_live SCRIPT ${compose_ui_script} PEERS TIMEOUT 120
                 ENV SSL_CERT_FILE=${peers_dir}/certs/ca.pem "PELWYN_BIN=$<TARGET_FILE:pelwyn>"
                     "PELWYN_UI_SEED=$<TARGET_FILE:pelwyn_compose_seed> ${peers_dir}/peers.env test183@example.test test184@example.test api")
endif()
