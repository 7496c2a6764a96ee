#pragma once
// The reader's choices kept in the settings: remote content for every message
// ("loadRemoteContent"), and the senders whose mail may load it ("remoteContentSenders", the
// lower-cased addresses the user chose "Always Load from This Sender" for); the body zoom
// ("messageZoom") and the order of a conversation ("conversationNewestFirst").
//
// A sender's address is what the message says, which anyone can write: allowing a sender allows
// whoever sends under that address. The choice is the user's, made per address, and nothing
// loads before it.

#include <set>
#include <string>

#include "core/model/message.hpp"

namespace kestovar {

class Settings;

namespace reading {

/// "loadRemoteContent": remote content loads for every message (false when absent).
bool loadsRemoteContent(const Settings& settings);
/// The senders whose mail loads remote content, lower-cased.
std::set<std::string> remoteContentSenders(const Settings& settings);
/// Adds the sender (lower-cased, trimmed); false when the address is empty.
bool allowRemoteContent(Settings& settings, const std::string& sender);
/// Takes the sender out of the list.
void disallowRemoteContent(Settings& settings, const std::string& sender);
/// Whether the message's remote content loads: for every message, for its sender, or because
/// the user allowed it for this message in the view that shows it (`allowedHere`).
bool remoteContentAllowed(const Settings& settings, const quenvale::Message& message, bool allowedHere);

/// "messageZoom": the body's text scale, 1.0 when absent; kept between 0.5 and 3.0.
double messageZoom(const Settings& settings);
/// "conversationNewestFirst": the newest message on top (true when absent or not a Boolean).
bool conversationNewestFirst(const Settings& settings);

}  // namespace reading

}  // namespace kestovar
