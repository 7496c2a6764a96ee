# The calendar screen's widgets, added to kestovar_window (included from app/window/CMakeLists.txt).
target_sources(kestovar_window PRIVATE
  calendar/block_backgrounds.cpp
  calendar/calendar_context.cpp
  calendar/calendar_menu.cpp
  calendar/calendar_password_alert.cpp
  calendar/calendar_screen.cpp
  calendar/calendar_settings_form.cpp
  calendar/calendar_test_actions.cpp
  calendar/editor_popover.cpp
  calendar/event_details.cpp
  calendar/event_editor.cpp
  calendar/event_menu.cpp
  calendar/event_popover.cpp
  calendar/event_view.cpp
  calendar/invitation_answer.cpp
  calendar/invitation_bar.cpp
  calendar/invitee_list.cpp
  calendar/month_grid.cpp
  calendar/recurring_delete_dialog.cpp
  calendar/text_layouts.cpp
  calendar/time_grid.cpp
)
target_link_libraries(kestovar_window PUBLIC kestovar_calendar_rules)

set(calendar_ui_script ${CMAKE_CURRENT_SOURCE_DIR}/calendar/tests/ui/calendar_ui.py)
# The day, week and month views, the new-event popover, an event's details and the contacts
# window in screenshot mode, light and dark: pictures for people to look at. The dark one has its
# scroll bars beside the content, not overlaid (the week's headers still stand over its columns).
# Two scenarios a scheme (the views with an event's details; the new-event popover and the
# contacts window): as one, the dark one took over a minute on two busy cores.
set(calendar_views_seed_dark "PELWYN_UI_SEED=bash ${CMAKE_CURRENT_SOURCE_DIR}/calendar/tests/ui/fixed_scroll_bars.sh")
foreach(scheme light dark)
  pelwyn_ui_test(views NAME calendar_views_${scheme} SCRIPT ${calendar_ui_script}
                 ARGS -ScreenshotMode -ScreenshotScene calendar
                 ENV PELWYN_COLOR_SCHEME=${scheme} ${calendar_views_seed_${scheme}})
  pelwyn_ui_test(views_more NAME calendar_views_more_${scheme} SCRIPT ${calendar_ui_script}
                 ARGS -ScreenshotMode -ScreenshotScene calendar
                 ENV PELWYN_COLOR_SCHEME=${scheme} ${calendar_views_seed_${scheme}})
endforeach()
# The calendar and the contacts popover by keyboard, in screenshot mode.
pelwyn_ui_test(keys NAME calendar_keys SCRIPT ${calendar_ui_script} ARGS -ScreenshotMode -ScreenshotScene calendar)
if(KESTOVAR_TESTS)
  # Events made and changed in the system calendar (EDS, started by the scenario's bus), a
  # repeating event on Radicale and its occurrences deleted, an invitation answered from the
  # bar of its message, and the month grid's double clicks on a greyed day: each well under a
  # minute. The seed writes the account, its Radicale calendar and an invitation in its inbox
  # first.
  add_executable(pelwyn_calendar_seed calendar/tests/ui/seed_calendar.cpp)
  target_link_libraries(pelwyn_calendar_seed PRIVATE quenvale_store quenvale_accounts quenvale_caldav_client
                        tarnwick_mime kestovar_peers_testing)
  set(calendar_invitee test187@example.test)
  set(calendar_organiser test188@example.test)
  foreach(case events repeat invitation month_clicks)
    pelwyn_ui_test(${case} NAME calendar_${case} SCRIPT ${calendar_ui_script} PEERS
                   ENV SSL_CERT_FILE=${peers_dir}/certs/ca.pem
                       "PELWYN_UI_SEED=$<TARGET_FILE:pelwyn_calendar_seed> ${peers_dir}/peers.env ${calendar_invitee} ${calendar_organiser}")
  endforeach()
  # The invitee line completed from the organiser of the seeded invitation, a correspondent of
  # the synced inbox.
  pelwyn_ui_test(invitees NAME calendar_invitees SCRIPT ${calendar_ui_script} PEERS
                 ENV SSL_CERT_FILE=${peers_dir}/certs/ca.pem
                     "PELWYN_UI_SEED=$<TARGET_FILE:pelwyn_calendar_seed> ${peers_dir}/peers.env test150@example.test test151@example.test")
endif()
