/*
 * Turns LIST attribute texts into bits and picks mailboxes by role out of a LIST result. One
 * constant table ties each bit to its texts: parsing looks texts up in a hash map built from it,
 * while printing walks the table itself. Apart from the inbox, the role finders share one search
 * that tries the attribute over the whole list before it looks at names. The finders return copies
 * and keep no state between calls.
 */
#include "mailproto/types/mailbox.hpp"

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick::Mailbox {
namespace {

// Ties one bit to the text matched in a LIST response and the text printed by description(). The
// two differ for the five plain attributes and agree for the nine special-use ones.
struct AttributeName {
  std::uint16_t member;
  const char* listText;
  const char* descriptionText;
};

// Entries stand in ascending bit order, which gives description() its order. The array size must
// equal the number of entries, since a larger size would leave null texts at the end.
constexpr std::array<AttributeName, 14> attributeNames{{
    {Info::Attributes::noSelect, "\\Noselect", "noSelect"},
    {Info::Attributes::hasChildren, "\\HasChildren", "hasChildren"},
    {Info::Attributes::hasNoChildren, "\\HasNoChildren", "hasNoChildren"},
    {Info::Attributes::marked, "\\Marked", "marked"},
    {Info::Attributes::unmarked, "\\Unmarked", "unmarked"},
    {Info::Attributes::archive, "\\Archive", "\\Archive"},
    {Info::Attributes::drafts, "\\Drafts", "\\Drafts"},
    {Info::Attributes::flagged, "\\Flagged", "\\Flagged"},
    {Info::Attributes::junk, "\\Junk", "\\Junk"},
    {Info::Attributes::sent, "\\Sent", "\\Sent"},
    {Info::Attributes::trash, "\\Trash", "\\Trash"},
    {Info::Attributes::inbox, "\\Inbox", "\\Inbox"},
    {Info::Attributes::all, "\\All", "\\All"},
    {Info::Attributes::important, "\\Important", "\\Important"},
}};

// Lower-cased LIST attribute text to member; built once, shared, read-only afterwards.
const std::unordered_map<std::string, std::uint16_t>& attributeTable() {
  static const std::unordered_map<std::string, std::uint16_t> table = [] {
    std::unordered_map<std::string, std::uint16_t> t;
    for (const auto& a : attributeNames) t.emplace(detail::asciiLowercased(a.listText), a.member);
    return t;
  }();
  return table;
}

// Cuts at "/" and "." alike and drops empty pieces, so "inbox//sent." gives "inbox" and "sent".
std::vector<std::string> splitNamePieces(const std::string& lowerName) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : lowerName) {
    if (c == '/' || c == '.') {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

// Candidates must be in lower case, since only the name is lowered. For "Mail/Deleted/Messages"
// the whole name and the last piece "messages" fail, then "deleted messages" matches for trash.
bool folderNameMatches(const std::string& name, const std::vector<std::string>& candidates) {
  auto contains = [&](const std::string& s) {
    for (const auto& c : candidates)
      if (c == s) return true;
    return false;
  };
  const std::string lower = detail::lowercased(name);
  if (contains(lower)) return true;
  const auto pieces = splitNamePieces(lower);
  if (pieces.empty()) return false;
  if (contains(pieces.back())) return true;
  if (pieces.size() >= 2 && contains(pieces[pieces.size() - 2] + " " + pieces.back())) return true;
  return false;
}

// Makes two full passes, so a marked folder late in the list beats an earlier one that merely has
// a fitting name. Within a pass, list order decides.
std::optional<Info> findFolder(const std::vector<Info>& list, std::uint16_t member,
                               const std::vector<std::string>& candidates) {
  for (const auto& info : list)
    if (info.attributes().contains(member)) return info;
  for (const auto& info : list)
    if (folderNameMatches(info.name(), candidates)) return info;
  return std::nullopt;
}

}  // namespace

Info::Attributes Info::Attributes::fromListAttributes(const std::vector<std::string>& texts) {
  Attributes result;
  const auto& table = attributeTable();
  for (const auto& text : texts) {
    // The map keys are lower case, so the text is lowered before the lookup. "\HasNoChildren" and
    // "\Sent" give 4 | 512 = 516; a repeated text changes nothing.
    auto it = table.find(detail::lowercased(text));
    if (it != table.end()) result.insert(it->second);
  }
  return result;
}

std::string Info::Attributes::description() const {
  std::string out = "[";
  bool first = true;
  for (const auto& a : attributeNames) {
    if (!contains(a.member)) continue;
    if (!first) out += ", ";
    out += a.descriptionText;
    first = false;
  }
  return out + "]";
}

std::string Info::description() const {
  std::string out = "Info(" + name_;
  if (attributes_.rawValue != 0) out += ", attributes: " + attributes_.description();
  if (hierarchyDelimiter_) out += ", delimiter: " + *hierarchyDelimiter_;
  return out + ")";
}

// Names are compared whole here, unlike in the other finders: "Work/Inbox" is not taken for the
// inbox.
std::optional<Info> inbox(const std::vector<Info>& list) {
  for (const auto& info : list)
    if (info.attributes().contains(Info::Attributes::inbox)) return info;
  for (const auto& info : list)
    if (detail::caseInsensitiveEqual(info.name(), "INBOX")) return info;
  return std::nullopt;
}

std::optional<Info> trash(const std::vector<Info>& list) {
  return findFolder(list, Info::Attributes::trash, {"trash", "deleted messages", "deleted items", "[gmail]/trash"});
}

// An unmarked folder named "Archive" wins over one marked \All, because all() is asked only after
// both passes for the archive role have failed.
std::optional<Info> archive(const std::vector<Info>& list) {
  if (auto found = findFolder(list, Info::Attributes::archive, {"archive", "archives"})) return found;
  return all(list);
}

std::optional<Info> sent(const std::vector<Info>& list) {
  return findFolder(list, Info::Attributes::sent, {"sent", "sent messages", "sent items", "[gmail]/sent mail"});
}

std::optional<Info> drafts(const std::vector<Info>& list) {
  return findFolder(list, Info::Attributes::drafts, {"drafts", "[gmail]/drafts"});
}

std::optional<Info> junk(const std::vector<Info>& list) {
  return findFolder(list, Info::Attributes::junk, {"junk", "spam", "junk e-mail", "[gmail]/spam"});
}

std::optional<Info> all(const std::vector<Info>& list) {
  return findFolder(list, Info::Attributes::all, {"all mail", "[gmail]/all mail", "[google mail]/all mail"});
}

std::optional<Info> flagged(const std::vector<Info>& list) {
  return findFolder(list, Info::Attributes::flagged, {"starred", "flagged", "[gmail]/starred"});
}

std::vector<Info> specialFolders(const std::vector<Info>& list) {
  std::vector<Info> out;
  // One shared bit is enough here; contains(specialUseMask) would demand all nine.
  for (const auto& info : list)
    if ((info.attributes().rawValue & Info::Attributes::specialUseMask) != 0) out.push_back(info);
  return out;
}

std::optional<MessageIdentifierSet<SequenceNumber>> Selection::latest(std::int64_t n) const {
  // Arguments are checked before the empty mailbox is, so n = 0 throws even when there are no
  // messages.
  if (n < 1) throw std::out_of_range("latest(n) needs n >= 1");
  if (messageCount > 4294967295LL) throw std::out_of_range("message count above the largest sequence number");
  if (messageCount <= 0) return std::nullopt;
  // With 42 messages, n = 10 gives 42 - 10 + 1 = 33, so 33 through 42; n = 100 gives -57, which is
  // raised to 1 and selects the whole mailbox.
  const std::int64_t start = std::max<std::int64_t>(messageCount - n + 1, 1);
  return MessageIdentifierSet<SequenceNumber>::range(start, messageCount);
}

std::string Selection::description() const {
  std::string out = "Selection(messages=" + std::to_string(messageCount);
  if (firstUnseen > 0) out += ", firstUnseen=" + std::to_string(firstUnseen);
  if (recentCount > 0) out += ", recent=" + std::to_string(recentCount);
  if (isReadOnly) out += ", readonly";
  return out + ")";
}

}  // namespace tarnwick::Mailbox
