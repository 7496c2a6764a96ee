/*
 * Turns one message-list row into the texts its columns show and builds the ORDER BY list for the
 * chosen sort. The sender column tries the conversation's first names, then the recipients, then
 * the sender, each step falling through when it has nothing to show. Names pass through small
 * splitting and trimming helpers that drop empty pieces.
 */
#include "core/model/message_summary.hpp"

#include <vector>

#include "core/model/hashing.hpp"
#include "core/model/json_forms.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

std::string_view rawValue(MessageSort sort) {
  switch (sort) {
    case MessageSort::date:
      return "date";
    case MessageSort::from:
      return "from";
    case MessageSort::subject:
      return "subject";
  }
  return "date";
}

// Searching through `rawValue` keeps the texts in one place, so both directions agree.
std::optional<MessageSort> messageSortFromRawValue(std::string_view text) {
  for (auto s : allMessageSorts)
    if (rawValue(s) == text) return s;
  return std::nullopt;
}

// The closing id settles ties, so rows with equal keys keep a stable order. Under the date sort id
// follows `direction`; under the others ties run newest first either way.
std::string orderClause(MessageSort sort, std::string_view prefix, SortDirection direction) {
  const std::string p(prefix);
  const std::string d = direction == SortDirection::ascending ? "ASC" : "DESC";
  switch (sort) {
    case MessageSort::date:
      return p + "date " + d + ", " + p + "id " + d;
    // NULLIF turns an empty name into NULL so that COALESCE moves on to the address, matching what
    // `senderDisplayName` shows.
    case MessageSort::from:
      return "COALESCE(NULLIF(" + p + "fromName, ''), " + p + "fromAddress) COLLATE NOCASE " + d + ", " + p +
             "date DESC, " + p + "id DESC";
    case MessageSort::subject:
      return p + "subject COLLATE NOCASE " + d + ", " + p + "date DESC, " + p + "id DESC";
  }
  return {};
}

namespace {

/// Splits at `separator`, dropping empty pieces.
std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separator) {
  // `separator` must not be empty: it would be found at 0 each time and the loop would never
  // advance.
  std::vector<std::string> pieces;
  while (true) {
    auto at = text.find(separator);
    auto piece = text.substr(0, at);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + separator.size());
  }
  return pieces;
}

// The result is a view into `text`, valid only as long as that is.
std::string_view trimChars(std::string_view text, std::string_view chars) {
  auto begin = text.find_first_not_of(chars);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(chars);
  return text.substr(begin, end - begin + 1);
}

/// Trims the Unicode space separators and the tab from both ends.
std::string trimBlanks(std::string_view text) {
  auto cps = unicode::toUtf32(text);
  std::size_t begin = 0, end = cps.size();
  while (begin < end && unicode::isBlank(cps[begin])) ++begin;
  while (end > begin && unicode::isBlank(cps[end - 1])) --end;
  return unicode::toUtf8(std::u32string_view(cps).substr(begin, end - begin));
}

}  // namespace

std::string MessageSummary::senderDisplayName() const {
  return fromName && !fromName->empty() ? *fromName : fromAddress;
}

std::optional<FlagColor> MessageSummary::flag() const {
  if (!isFlagged) return std::nullopt;
  return flagColorFromRawValue(flagColor).value_or(FlagColor::red);
}

// An address without spaces gives the part before "@"; anything else is read as a name.
std::string MessageSummary::firstName(std::string_view s) {
  const std::string t(trimChars(s, " \""));
  if (t.find('@') != std::string::npos && t.find(' ') == std::string::npos) {
    auto pieces = splitDroppingEmpty(t, "@");
    return pieces.empty() ? t : pieces.front();
  }
  auto commaPieces = splitDroppingEmpty(t, ",");
  // Exactly two pieces are read as "Last, First": "Doe, John" gives "John". With more commas the
  // first word of the whole text is used.
  if (commaPieces.size() == 2) {
    auto words = splitDroppingEmpty(trimBlanks(commaPieces[1]), " ");
    if (!words.empty()) return words.front();
  }
  auto words = splitDroppingEmpty(t, " ");
  return words.empty() ? t : words.front();
}

std::optional<std::string> MessageSummary::conversationName() const {
  if (!participants) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& piece : splitDroppingEmpty(*participants, "\x1F")) {
    auto name = firstName(piece);
    bool seen = false;
    // Comparing first names merges different people who share one; the list keeps the order of
    // first appearance.
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.push_back(std::move(name));
  }
  // Counted after merging, so several senders called Ann do not make a conversation name.
  if (names.size() < 2) return std::nullopt;
  // Further names are dropped without a mark.
  if (names.size() > 3) names.resize(3);
  std::string joined;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += names[i];
  }
  return joined + " & " + names.back();
}

std::string MessageSummary::listName() const {
  if (threadCount > 1)
    if (auto name = conversationName()) return *name;
  if (recipients) {
    try {
      auto list = parseAddressList(*recipients);
      if (!list.empty()) {
        std::string text = list.front().displayName();
        // The number counts the recipients beyond the one shown: three give "+2".
        if (list.size() > 1) text += ", +" + std::to_string(list.size() - 1);
        return text;
      }
    } catch (const nlohmann::json::exception&) {
      // Not a JSON address list: fall back to the sender.
    }
  }
  return senderDisplayName();
}

}  // namespace quenvale

std::size_t std::hash<quenvale::MessageSummary>::operator()(const quenvale::MessageSummary& s) const noexcept {
  using quenvale::hashing::of;
  std::size_t seed =
      of(s.id, s.messageId, s.mailboxId, s.subject, s.fromName, s.fromAddress, s.date, s.snippet, s.hasAttachments);
  quenvale::hashing::combine(seed, of(s.isSeen, s.isFlagged, s.flagColor, s.isAnswered, s.threadId, s.threadCount,
                                      s.recipients, s.participants, s.addressedToMe));
  return seed;
}
