#pragma once
// The reader's choices kept in the settings: remote content for every message
// ("loadRemoteContent"), the body zoom ("messageZoom") and the order of a conversation
// ("conversationNewestFirst").

#include <set>
#include <string>

#include "core/model/message.hpp"

namespace kestovar {

class Settings;

namespace reading {

/// "loadRemoteContent": remote content loads for every message (false when absent).
bool loadsRemoteContent(const Settings& settings);
/// Whether the message's remote content loads: for every message, or because the user allowed
/// it for this message in the view that shows it (`allowedHere`). A sender's address is what the
/// message says, which anyone can write: no address is trusted with it.
bool remoteContentAllowed(const Settings& settings, const quenvale::Message& message, bool allowedHere);

/// "messageZoom": the body's text scale, 1.0 when absent; kept between 0.5 and 3.0.
double messageZoom(const Settings& settings);
/// "conversationNewestFirst": the newest message on top (true when absent or not a Boolean).
bool conversationNewestFirst(const Settings& settings);

}  // namespace reading

}  // namespace kestovar
