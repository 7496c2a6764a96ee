/*
 * Finds stored copies of one message and carries out the clean-up. findDuplicates reads the
 * candidate copies in one query, gives each a text key and collects equal keys. A set of two or
 * more copies yields a group for each folder that holds several of them, and at most one group
 * across folders, built from the first copy of each folder. UID order and rank() decide which copy
 * is proposed for keeping. That search leaves the store unchanged; resolveDuplicates takes the
 * groups, works from the flags recorded in them, and makes the changes.
 */
#include "core/mailrules/duplicates.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/model/json_forms.hpp"
#include "core/rules/rule_text.hpp"
#include "core/support/logger.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {
namespace {

// One copy of a message in one folder, joined with the folder, account and message columns that
// the key and the later tests need. findDuplicates groups pointers to these rows, so the vector
// that owns them must not change while it runs.
struct Row_ {
  std::int64_t locationId = 0, messageId = 0, mailboxId = 0;
  std::optional<std::int64_t> uid;
  bool isSeen = false, isFlagged = false;
  std::string mailboxName;
  std::optional<std::string> role;
  std::int64_t accountId = 0;
  std::string provider, accountEmail, subject, fromAddress;
  std::optional<std::string> fromName;
  std::optional<std::string> toAddresses;
  Date date{};
};

// Takes the place of a missing UID in comparisons: as the largest value it puts such a copy after
// those of equal standing that have a UID.
constexpr std::int64_t noUID = std::numeric_limits<std::int64_t>::max();

// Makes order, letter case and display names irrelevant: recipients "B, a" and "a, b" both give
// "a,b". A missing list gives an empty part.
std::string recipientsPart(const std::optional<std::string>& json) {
  if (!json) return {};
  std::vector<std::string> addresses;
  try {
    for (const EmailAddress& a : parseAddressList(*json)) addresses.push_back(unicode::lowercased(a.address));
  } catch (const std::exception&) {
    // A list that cannot be parsed enters the key as its raw text, so one bad row does not stop
    // the whole search.
    return *json;
  }
  std::sort(addresses.begin(), addresses.end());
  std::string out;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ",";
    out += addresses[i];
  }
  return out;
}

// Joins the words with single spaces and drops white space at both ends: "  Re:   Hello " becomes
// "Re: Hello". An empty word is not flushed, which is why a run of spaces adds nothing.
std::string collapsedWhiteSpace(std::string_view subject) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (char32_t c : unicode::toUtf32(subject)) {
    if (unicode::isWhiteSpace(c)) {
      flush();
    } else {
      unicode::appendUtf8(word, c);
    }
  }
  // The last word has no white space after it to flush it.
  flush();
  return out;
}

// Copies count as duplicates when these texts are equal. The account id is part of the key, so
// copies in different accounts do not meet. The date is cut to whole seconds: 10.2 s and 10.9 s
// agree, 10.9 s and 11.0 s do not. Letter case in the subject still counts.
std::string duplicateKey(const Row_& row) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(row.date.time_since_epoch()).count();
  const std::string separator = "\x1F";
  return std::to_string(row.accountId) + separator + unicode::lowercased(row.fromAddress) + separator +
         recipientsPart(row.toAddresses) + separator + std::to_string(seconds) + separator +
         collapsedWhiteSpace(row.subject);
}

DuplicateGroup::Copy copyOf(const Row_& row) {
  std::string name = row.mailboxName;
  if (row.role && !row.role->empty()) {
    name = *row.role;
    // The cast matters because toupper is undefined for negative char values; the test for an
    // empty role above keeps name[0] in range.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  }
  return {row.locationId, row.messageId, row.mailboxId, name, row.isSeen, row.isFlagged};
}

// Folders without the "sent" role are judged by name. The words are stems matched anywhere in the
// lower-cased name, so "Gesendete Objekte" is recognised by "gesendet".
bool looksSent(const Row_& row) {
  if (row.role == "sent") return true;
  const std::string lowered = ruletext::turkishLowercased(row.mailboxName);
  for (std::string_view word : {"sent", "gönderil", "gonderil", "gesendet", "envoy", "enviad", "inviat"}) {
    if (ruletext::contains(lowered, word)) return true;
  }
  return false;
}

// The lowest rank is kept across folders: a folder without a role (0) wins over the archive (1),
// which wins over any other role (2), such as the inbox.
int rank(const Row_& row) {
  if (!row.role) return 0;
  return *row.role == "archive" ? 1 : 2;
}

const Logger& dedupLog() {
  static const Logger log("com.brennacott.kestovar", "dedup");
  return log;
}

}  // namespace

std::string_view rawValue(DuplicateGroup::Kind kind) {
  return kind == DuplicateGroup::Kind::sameMailbox ? "sameMailbox" : "otherMailboxes";
}

std::vector<DuplicateGroup> findDuplicates(const AppDatabase& db) {
  const std::vector<Row_> rows = db.dbWriter().read([](Database& d) {
    // The explicit NULL test is needed: in SQL, NULL NOT IN (...) is not true, so folders without
    // a role would otherwise drop out.
    return d.fetchAll<Row_>(
        "SELECT l.id AS locationId, l.messageId, l.mailboxId, l.uid, l.isSeen, l.isFlagged,\n"
        "       b.name AS mailboxName, b.role, b.accountId, a.provider, a.email AS accountEmail,\n"
        "       m.subject, m.fromAddress, m.fromName, m.toAddresses, m.date\n"
        "FROM messageLocation l\n"
        "JOIN mailbox b ON b.id = l.mailboxId\n"
        "JOIN account a ON a.id = b.accountId\n"
        "JOIN message m ON m.id = l.messageId\n"
        "WHERE a.isDemo = 0 AND (b.role IS NULL OR b.role NOT IN ('trash', 'junk', 'drafts', 'all'))",
        {}, [](const Row& r) {
          Row_ row;
          row.locationId = r.int64("locationId");
          row.messageId = r.int64("messageId");
          row.mailboxId = r.int64("mailboxId");
          row.uid = r.optionalInt64("uid");
          row.isSeen = r.boolean("isSeen");
          row.isFlagged = r.boolean("isFlagged");
          row.mailboxName = r.optionalText("mailboxName").value_or("");
          row.role = r.optionalText("role");
          row.accountId = r.int64("accountId");
          row.provider = r.optionalText("provider").value_or("");
          row.accountEmail = r.optionalText("accountEmail").value_or("");
          row.subject = r.optionalText("subject").value_or("");
          row.fromAddress = r.optionalText("fromAddress").value_or("");
          row.fromName = r.optionalText("fromName");
          row.toAddresses = r.optionalText("toAddresses");
          row.date = r.date("date");
          return row;
        });
  });

  // Key groups in the order their first row was read.
  std::unordered_map<std::string, std::size_t> keyIndex;
  std::vector<std::pair<std::string, std::vector<const Row_*>>> byKey;
  for (const Row_& row : rows) {
    std::string key = duplicateKey(row);
    // byKey.size() is the position the new entry is about to take, so the index and the vector
    // stay in step. For a known key emplace leaves the stored position alone.
    auto [it, inserted] = keyIndex.emplace(key, byKey.size());
    if (inserted) byKey.push_back({std::move(key), {}});
    byKey[it->second].second.push_back(&row);
  }

  std::vector<DuplicateGroup> groups;
  std::int64_t sameCount = 0, otherCount = 0;
  for (const auto& [key, members] : byKey) {
    if (members.size() < 2) continue;
    // The copy read first supplies the account, subject, sender and date shown for every group of
    // this key.
    const Row_& reference = *members.front();
    auto base = [&](DuplicateGroup::Kind kind, std::string id) {
      DuplicateGroup group;
      group.id = std::move(id);
      group.kind = kind;
      group.accountId = reference.accountId;
      group.subject = reference.subject;
      group.from = reference.fromName ? *reference.fromName : reference.fromAddress;
      group.date = reference.date;
      return group;
    };
    std::vector<std::pair<std::int64_t, std::vector<const Row_*>>> folders;
    for (const Row_* row : members) {
      auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == row->mailboxId; });
      if (it == folders.end()) {
        folders.push_back({row->mailboxId, {row}});
      } else {
        it->second.push_back(row);
      }
    }
    // Lowest UID first, then lowest location id: UIDs 7, none and 3 sort as 3, 7, none, so the
    // copy with UID 3 is kept and the other two become extras.
    auto byUID = [](const Row_* x, const Row_* y) {
      const auto ux = x->uid.value_or(noUID), uy = y->uid.value_or(noUID);
      return ux != uy ? ux < uy : x->locationId < y->locationId;
    };
    std::vector<const Row_*> representatives;
    for (auto& [mailboxId, list] : folders) {
      std::sort(list.begin(), list.end(), byUID);
      // Taken before the size test, so a folder with a single copy still counts in the comparison
      // across folders.
      representatives.push_back(list.front());
      if (list.size() < 2) continue;
      DuplicateGroup group =
          base(DuplicateGroup::Kind::sameMailbox, "sameMailbox|" + key + "|" + std::to_string(mailboxId));
      group.keep = copyOf(*list.front());
      for (std::size_t i = 1; i < list.size(); ++i) group.extras.push_back(copyOf(*list[i]));
      groups.push_back(std::move(group));
      ++sameCount;
    }
    if (representatives.size() < 2) continue;
    // Gmail shows one message in a folder for each of its labels, so copies across folders are
    // normal there. Groups within one folder have already been added at this point.
    if (reference.provider == "gmail") continue;
    // Account and lower-cased sender are both in the key, so this test on the reference holds for
    // all members. Mail from the account's own address gets no group across folders.
    if (unicode::lowercased(reference.fromAddress) == unicode::lowercased(reference.accountEmail)) continue;
    if (std::any_of(representatives.begin(), representatives.end(), [](const Row_* r) { return looksSent(*r); })) {
      continue;
    }
    // Rank goes before UID, since UIDs are numbered separately in each folder and serve here just
    // as a tie-break. With copies in the inbox, the archive and a folder without a role, the last
    // is kept.
    std::stable_sort(representatives.begin(), representatives.end(), [&](const Row_* x, const Row_* y) {
      if (rank(*x) != rank(*y)) return rank(*x) < rank(*y);
      return x->uid.value_or(noUID) < y->uid.value_or(noUID);
    });
    DuplicateGroup group = base(DuplicateGroup::Kind::otherMailboxes, "otherMailboxes|" + key + "|x");
    group.keep = copyOf(*representatives.front());
    for (std::size_t i = 1; i < representatives.size(); ++i) group.extras.push_back(copyOf(*representatives[i]));
    groups.push_back(std::move(group));
    ++otherCount;
  }
  dedupLog().info("duplicates: {} locations scanned, {} same-mailbox, {} other-mailbox groups",
                  {pub(static_cast<std::int64_t>(rows.size())), pub(sameCount), pub(otherCount)});
  // Both kinds of group from one key carry the same date, and the stable sort leaves the
  // same-mailbox group ahead of the other.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const DuplicateGroup& x, const DuplicateGroup& y) { return x.date > y.date; });
  return groups;
}

// States are only added to the kept copy, not cleared: if it is unread and unflagged, with one
// extra read and another flagged, it goes into both toSee and toFlag.
DuplicateResolution resolveDuplicates(const AppDatabase& db, const std::vector<DuplicateGroup>& groups) {
  std::vector<std::int64_t> toFlag, toSee, extras;
  for (const DuplicateGroup& group : groups) {
    const bool anyFlagged =
        std::any_of(group.extras.begin(), group.extras.end(), [](const auto& c) { return c.isFlagged; });
    const bool anySeen = std::any_of(group.extras.begin(), group.extras.end(), [](const auto& c) { return c.isSeen; });
    if (anyFlagged && !group.keep.isFlagged) toFlag.push_back(group.keep.locationId);
    if (anySeen && !group.keep.isSeen) toSee.push_back(group.keep.locationId);
    for (const auto& copy : group.extras) extras.push_back(copy.locationId);
  }
  DuplicateResolution result;
  if (!extras.empty()) result.server = db.serverLocations(extras);
  if (!toFlag.empty()) result.flagged = db.serverLocations(toFlag);
  if (!toSee.empty()) result.seen = db.serverLocations(toSee);
  if (!toFlag.empty()) db.setFlagged(true, toFlag);
  if (!toSee.empty()) db.setSeen(true, toSee);
  result.moved = db.move(extras, MailboxRole::trash);
  return result;
}

}  // namespace quenvale
