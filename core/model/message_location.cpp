/*
 * Converts flag colours between their number, their IMAP keywords and their display name, and
 * builds and hashes mailbox locations. The keywords act as the binary digits of the colour number:
 * reading sets one bit per keyword found, writing emits one keyword per set bit. Numbers read from
 * keywords pass through the same range check as raw ones, with red as the fallback.
 */
#include "core/model/message_location.hpp"

#include <set>

#include "core/model/hashing.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

// The check must precede the cast, which would accept any number and yield a value without an
// enumerator.
std::optional<FlagColor> flagColorFromRawValue(std::int64_t raw) {
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<FlagColor>(raw);
}

FlagColor flagColorFromKeywords(const std::vector<std::string>& keywords) {
  // Every synced place asks, and most carry no keyword at all: no bit is set then.
  if (keywords.empty()) return flagColorFromRawValue(0).value_or(FlagColor::red);
  // Built once, on the first call that has keywords.
  static const std::vector<std::string> loweredBits = [] {
    std::vector<std::string> out;
    for (const auto& keyword : flagColorBitKeywords) out.push_back(unicode::lowercased(keyword));
    return out;
  }();
  // The set makes order and repeats irrelevant, and keywords that are not colour bits are never
  // looked up. Bits 0 and 2 give 1 + 4 = 5, purple.
  std::set<std::string> lowered;
  for (const auto& k : keywords) lowered.insert(unicode::lowercased(k));
  std::int64_t value = 0;
  for (std::size_t bit = 0; bit < loweredBits.size(); ++bit)
    if (lowered.count(loweredBits[bit])) value |= std::int64_t{1} << bit;
  return flagColorFromRawValue(value).value_or(FlagColor::red);
}

std::vector<std::string> keywords(FlagColor color) {
  std::vector<std::string> out;
  for (std::size_t bit = 0; bit < flagColorBitKeywords.size(); ++bit)
    if (rawValue(color) & (std::int64_t{1} << bit)) out.emplace_back(flagColorBitKeywords[bit]);
  return out;
}

std::string localizedName(FlagColor color) {
  switch (color) {
    case FlagColor::red:
      return localized("Red");
    case FlagColor::orange:
      return localized("Orange");
    case FlagColor::yellow:
      return localized("Yellow");
    case FlagColor::green:
      return localized("Green");
    case FlagColor::blue:
      return localized("Blue");
    case FlagColor::purple:
      return localized("Purple");
    case FlagColor::gray:
      return localized("Grey");
  }
  // Reached only by a value cast from a number that has no enumerator.
  return localized("Red");
}

// Colour bits in `keywords` are stored but not decoded: `flagColor` stays 0 until the caller sets
// it.
MessageLocation MessageLocation::make(std::optional<std::int64_t> id, std::int64_t messageId, std::int64_t mailboxId,
                                      std::optional<std::int64_t> uid, bool isSeen, bool isFlagged, bool isAnswered,
                                      std::vector<std::string> keywords) {
  MessageLocation l;
  l.id = id;
  l.messageId = messageId;
  l.mailboxId = mailboxId;
  l.uid = uid;
  l.isSeen = isSeen;
  l.isFlagged = isFlagged;
  l.isAnswered = isAnswered;
  l.keywords = std::move(keywords);
  return l;
}

}  // namespace quenvale

std::size_t std::hash<quenvale::MessageLocation>::operator()(const quenvale::MessageLocation& l) const noexcept {
  return quenvale::hashing::of(l.id, l.messageId, l.mailboxId, l.uid, l.modSeq, l.isSeen, l.isFlagged, l.isAnswered,
                               l.keywords, l.flagColor);
}
