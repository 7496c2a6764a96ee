#pragma once
// The reader's page scripts (reader/scripts/*.js), compiled into the program. They run in our own
// script world only; the page's own script never runs.

namespace kestovar::reader::scripts {

/// Card frames: quoted text folded behind a button, before anything reads the layout.
extern const char* const quoteFold;
/// Every message document (a single message, a card's frame): the layout hold.
extern const char* const layoutHold;
/// Card frames: width and height fitting.
extern const char* const fitting;
/// Card frames: presses and the user's input told to the conversation page.
extern const char* const cardFrame;
/// Every message document: the mail's content never takes the keyboard focus by itself.
extern const char* const focusGuard;
/// The conversation page: selection, pinning, actions, changes in place.
extern const char* const conversation;

}  // namespace kestovar::reader::scripts
