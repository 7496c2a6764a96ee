#pragma once
// What the assistant panel sends a model besides the question: the system prompt, the open
// conversation as text, the earlier turns that fit the engine's budget, and the one-click
// questions. Pure functions over plain values.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/assistant/panel_records.hpp"
#include "core/ai/ai_engine.hpp"
#include "core/assistant/cloud_assistant.hpp"
#include "core/model/message.hpp"

namespace kestovar::panel {

using Date = std::chrono::system_clock::time_point;

/// The zone as the prompt names it: its identifier and "(GMT+5:30)", "(GMT-5)", "(GMT+0)".
std::string zoneText(std::string_view identifier, int offsetMinutes);
/// The current zone's text at `now`.
std::string currentZoneText(Date now);

/// The system prompt for the user called `userName` ("the user" when empty), at `now` (written
/// with `dateText`) in the zone `zone` (see zoneText).
std::string systemPrompt(std::string_view userName, bool tools, std::string_view dateText, std::string_view zone);

/// The open conversation, oldest first, the open message last, newest blocks kept while they fit
/// in `limit` user-perceived characters (the open message always, cut to the limit when alone it
/// is longer).
std::string conversationContext(const std::vector<quenvale::CloudAssistant::Entry>& entries, std::size_t limit,
                                bool tools, std::optional<std::int64_t> openId);

/// The earlier questions and answers sent back with a question: user turns and plain answers,
/// newest first while they fit in `limit` characters (the newest always), starting with a
/// question.
std::vector<quenvale::AIMessage> history(const std::vector<AITurn>& turns, std::size_t limit);

/// The budgets of an engine: history and conversation characters.
std::size_t historyLimit(const quenvale::AIEngine& engine);
std::size_t contextLimit(const quenvale::AIEngine& engine);

/// The language's name in the user's language, first letter upper case; the identifier when the
/// locale has none.
std::string localLanguageName(std::string_view identifier);
/// The quick action's button title and the question it sends, for a target language identifier.
std::string quickActionTitle(AIQuickAction action, std::string_view language);
std::string quickActionPrompt(AIQuickAction action, std::string_view language);
/// The language identifier the quick actions translate into for the open message (none: a lone
/// line feed is judged): what a plain translation of its subject and its body (its snippet while
/// no body is loaded) would go into, by the stored "translateTo" choice and the user's languages.
std::string quickActionLanguage(const quenvale::Message* message, std::string_view translateTo,
                                const std::vector<std::string>& preferred);

}  // namespace kestovar::panel
