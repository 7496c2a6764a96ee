// The settings readers of the state object and the small values computed from settings.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <glib.h>

#include "app/model/app_model.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"
#include "core/sync/lowered_text.hpp"

namespace kestovar {

using quenvale::MailboxRole;
using quenvale::MailboxScope;

namespace {

// A signed decimal 64-bit integer: one optional sign, then digits only, within range.
std::optional<std::int64_t> strictInteger(std::string_view text) {
  // std::from_chars reads a leading minus by itself but refuses a plus, so the plus is taken off
  // first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.size() == 1 && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so success alone is not enough: "12a"
  // parses as 12 with `end` left at the "a" and is refused here. A number beyond 64 bits arrives
  // as an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `separators` is a set of single characters, not one string. The pieces are views into `text`, so
// they must not outlive it. With ":" the text "mailbox:12" gives "mailbox" (0 to 7) and "12" (8 to
// 10), then `start` becomes 11, past the size, and the loop ends.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

// Only a stored boolean false gives false; a missing key or a value of another type reads as true.
// Use it just for settings that are on by default.
bool AppModel::boolSetting(const Settings& settings, std::string_view key) {
  auto stored = settings.object(key);
  if (stored && stored->asBool()) return *stored->asBool();
  return true;
}

std::set<MailboxRole> AppModel::searchRoles() const {
  std::set<MailboxRole> roles;
  if (boolSetting("searchIncludesTrash")) roles.insert(MailboxRole::trash);
  // Junk is off by default, unlike trash, so boolSetting() with its default of true does not fit:
  // the key must hold a stored true.
  if (auto junk = settings().object("searchIncludesJunk"); junk && junk->asBool() && *junk->asBool())
    roles.insert(MailboxRole::junk);
  return roles;
}

// Rows without an id are left out of every list. Smart mailboxes go to `smartIds` when
// unreadCopyPredicate() yields something for them and to `slowSmartIds` otherwise.
CountsRequest AppModel::countsRequest() {
  CountsRequest request;
  for (const auto& account : accounts.get()) {
    if (account.id) request.accountIds.push_back(*account.id);
  }
  // Read once, so that all smart mailboxes are judged against the same moment.
  const quenvale::Date now = clock().now();
  for (const auto& smart : smartMailboxes.get()) {
    if (!smart.id) continue;
    (smart.unreadCopyPredicate(now) ? request.smartIds : request.slowSmartIds).push_back(*smart.id);
  }
  for (const auto& mailbox : mailboxes.get()) {
    if (mailbox.id && mailbox.role == MailboxRole::inbox) request.inboxIds.push_back(*mailbox.id);
  }
  request.primaryOnly = boolSetting("showCategories");
  return request;
}

// Reads the form saveFavorites() writes, such as "mailbox:12" or "smart:3". Empty pieces are
// dropped before the count, so "mailbox::12" still reads as mailbox 12, while "mailbox:1:2" has
// three pieces and gives none.
std::optional<MailboxScope> AppModel::parseFavorite(std::string_view text) {
  auto pieces = splitDroppingEmpty(text, ":");
  if (pieces.size() != 2) return std::nullopt;
  auto id = strictInteger(pieces[1]);
  if (!id) return std::nullopt;
  if (pieces[0] == "mailbox") return MailboxScope::mailbox(*id);
  if (pieces[0] == "smart") return MailboxScope::smart(*id);
  return std::nullopt;
}

// Entries that do not parse are skipped one by one, so a bad entry does not cost the user the
// others. Order and duplicates stay as stored.
std::vector<MailboxScope> AppModel::loadFavorites() const {
  std::vector<MailboxScope> loaded;
  auto stored = settings().textList("sidebarFavorites");
  if (!stored) return loaded;
  for (const auto& text : *stored) {
    if (auto scope = parseFavorite(text)) loaded.push_back(*scope);
  }
  return loaded;
}

// Scopes of other kinds than mailbox and smart are dropped silently, as parseFavorite() has no
// form for them. The whole stored list is replaced.
void AppModel::saveFavorites(const std::vector<MailboxScope>& scopes) {
  std::vector<std::string> texts;
  for (const auto& scope : scopes) {
    if (scope.kind() == MailboxScope::Kind::mailbox) texts.push_back("mailbox:" + std::to_string(scope.id()));
    if (scope.kind() == MailboxScope::Kind::smart) texts.push_back("smart:" + std::to_string(scope.id()));
  }
  settings().set("sidebarFavorites", textListValue(texts));
}

// The range is tested on the 64-bit value before it is narrowed to int. Zero and negative numbers
// give 8765 too.
int AppModel::apiPort() const {
  const std::int64_t port = settings().integer("apiPort");
  // Ports above 65535 cannot be bound; they read like an unset port rather than wrapping.
  return port >= 1 && port <= 65535 ? static_cast<int>(port) : 8765;
}

bool AppModel::openInternetAccounts() {
  // The program is looked up on PATH; without it, or when it cannot start, the caller says so.
  // The child is not waited for: GLib detaches it, so it leaves no zombie behind.
  char program[] = "gnome-control-center";
  char panel[] = "online-accounts";
  // g_spawn_async() takes non-const strings, hence the writable arrays above, and needs the
  // closing null to find the end of the list.
  char* argv[] = {program, panel, nullptr};
  return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

Notice AppModel::onlineAccountsMissing() {
  return Notice::make(Notice::Kind::info, quenvale::localized("GNOME Settings isn\u2019t installed"),
                      quenvale::localized("Add the account in your desktop\u2019s own online-accounts settings, then "
                                          "it appears here by itself."));
}

std::string AppModel::mcpEndpoint() const { return "http://127.0.0.1:" + std::to_string(apiPort()) + "/mcp"; }

// True when each mailbox in `removals` still has the version noted there. A mailbox without a row
// counts as version 0: with {5: 0, 7: 2} noted and only {7: 3} stored, 5 matches and 7 does not,
// so the answer is false. Mailboxes absent from `removals` are not looked at.
bool AppModel::checkMailboxRemovals(const std::map<std::int64_t, std::int64_t>& removals) const {
  std::map<std::int64_t, std::int64_t> current;
  try {
    current = db_->mailboxRemovals();
  } catch (const std::exception&) {
    // Without a readable database nothing can be confirmed, so the answer is the same as for a
    // changed version.
    return false;
  }
  for (const auto& [mailboxId, version] : removals) {
    auto found = current.find(mailboxId);
    if ((found == current.end() ? 0 : found->second) != version) return false;
  }
  return true;
}

std::vector<quenvale::CalendarStore::CalendarAccount> AppModel::sortCalendarAccounts(
    std::vector<quenvale::CalendarStore::CalendarAccount> accounts, const std::vector<std::string>& order) {
  std::map<std::string, std::size_t> rank;
  // emplace() keeps the first position of an id listed twice.
  for (std::size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
  auto rankOf = [&rank](const quenvale::CalendarStore::CalendarAccount& account) {
    auto found = rank.find(account.id);
    return found == rank.end() ? std::numeric_limits<std::size_t>::max() : found->second;
  };
  // Accounts missing from `order` share the highest rank and so go last; the stable sort keeps
  // their incoming order. Order {b, a} turns a, c, b, d into b, a, c, d.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [&](const auto& a, const auto& b) { return rankOf(a) < rankOf(b); });
  return accounts;
}

std::int64_t AppModel::depth(const quenvale::Mailbox& mailbox) {
  // The empty delimiter has to be ruled out here: find() would match it at the same position
  // forever and the loop below would not end.
  if (mailbox.role || !mailbox.delimiter || mailbox.delimiter->empty()) return 0;
  const std::string& delimiter = *mailbox.delimiter;
  // "Work/Clients/North" with "/" has two delimiters, so three pieces and depth 2.
  std::int64_t pieces = 1;
  for (std::size_t at = mailbox.path.find(delimiter); at != std::string::npos;
       at = mailbox.path.find(delimiter, at + delimiter.size()))
    ++pieces;
  return pieces - 1;
}

// A known word under "markReadMode" wins. Anything else there falls through to the boolean
// "markReadOnOpen", and without that to whenOpened.
MarkReadMode AppModel::markReadMode(const Settings& s) {
  if (auto stored = s.object("markReadMode"); stored && stored->asText()) {
    const std::string& text = *stored->asText();
    if (text == "whenOpened") return MarkReadMode::whenOpened;
    if (text == "afterDelay") return MarkReadMode::afterDelay;
    if (text == "manually") return MarkReadMode::manually;
  }
  if (auto onOpen = s.object("markReadOnOpen"); onOpen && onOpen->asBool())
    return *onOpen->asBool() ? MarkReadMode::whenOpened : MarkReadMode::manually;
  return MarkReadMode::whenOpened;
}

bool AppModel::discardTo(const Settings& s) {
  auto stored = s.object("discardTo");
  return stored && stored->asText() && *stored->asText() == "archive";
}

bool AppModel::composeFormatIsPlain(const Settings& s) {
  auto stored = s.object("composeFormat");
  return stored && stored->asText() && *stored->asText() == "plain";
}

// The empty string means no copy. A stored text is returned unchecked, so it can be something
// other than "cc".
std::string AppModel::composeCopySelf(const Settings& s) {
  if (!s.boolean("composeCopySelf")) return "";
  auto stored = s.object("composeCopySelfField");
  if (!stored) return "cc";
  return stored->asText() ? *stored->asText() : std::string("cc");
}

std::vector<std::string> AppModel::composeDomains(const Settings& s) {
  std::vector<std::string> entries;
  if (!s.boolean("composeMarkDomains")) return entries;
  std::string text;
  if (auto stored = s.object("composeDomains"); stored && stored->asText()) text = *stored->asText();
  // Comma and space each separate, and the empty piece between them is dropped: "Example.org,
  // @mail.test" gives "@example.org" and "@mail.test".
  for (std::string_view piece : splitDroppingEmpty(text, ", ")) {
    std::string lower = quenvale::loweredText(piece);
    entries.push_back(lower.starts_with('@') ? lower : "@" + lower);
  }
  return entries;
}

std::int64_t AppModel::undoSendDelay(const Settings& s) {
  auto stored = s.object("undoSendDelay");
  return stored && stored->asInteger() ? *stored->asInteger() : 10;
}

// An empty list means no alert and comes from a negative number; unset or unusable values give
// {60}. So 15 and 15.0 give {15}, 15.5 gives {60}, and -1 gives {}.
std::vector<int> AppModel::defaultAlerts(const Settings& s) {
  auto stored = s.object("calendarDefaultAlert");
  if (!stored) return {60};
  std::optional<std::int64_t> minutes;
  if (stored->asInteger()) {
    minutes = *stored->asInteger();
  } else if (auto d = std::get_if<double>(&stored->value); d && std::isfinite(*d) && std::trunc(*d) == *d) {
    minutes = static_cast<std::int64_t>(*d);
  }
  if (!minutes || *minutes > std::numeric_limits<int>::max() || *minutes < std::numeric_limits<int>::min()) return {60};
  if (*minutes < 0) return {};
  return {static_cast<int>(*minutes)};
}

// Each call with an id stores the number it returns, so calling it uses that number up: 0 first,
// then 1, then 2. Without an id the answer is 0 and nothing is stored.
std::int64_t AppModel::nextInvitationSequence(Settings& s, const std::optional<std::string>& externalId) {
  if (!externalId) return 0;
  const std::string key = "invitationSequence." + *externalId;
  std::int64_t next = 0;
  if (s.has(key)) {
    const std::int64_t stored = s.integer(key);
    // Stays at the maximum, since adding one would overflow a signed integer.
    next = stored == std::numeric_limits<std::int64_t>::max() ? stored : stored + 1;
  }
  s.set(key, next);
  return next;
}

std::string AppModel::occurrenceKey(std::string_view eventId, quenvale::Instant start) {
  const double seconds = start.time_since_epoch().count();
  std::int64_t whole = 0;
  if (std::isfinite(seconds)) {
    // Converting a double outside the 64-bit range is undefined, so values are clamped at 9.2e18,
    // just under the limit of about 9.22e18. The conversion drops the fraction, so starts 100.2
    // and 100.9 make the same key; a non-finite start counts as 0.
    whole = seconds >= 9.2e18    ? std::numeric_limits<std::int64_t>::max()
            : seconds <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                 : static_cast<std::int64_t>(seconds);
  }
  return std::string(eventId) + "@" + std::to_string(whole);
}

// Titles differing only in case share a group, keyed by the lowercased title. Within a group the
// pairs keep their input order.
std::map<std::string, std::vector<AppModel::CalendarPair>> AppModel::calendarAccountsByTitle(
    const std::vector<CalendarPair>& pairs) {
  std::map<std::string, std::vector<CalendarPair>> groups;
  for (const auto& pair : pairs) groups[quenvale::unicode::lowercased(pair.first.title)].push_back(pair);
  return groups;
}

}  // namespace kestovar
