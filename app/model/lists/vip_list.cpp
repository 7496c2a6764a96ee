// The VIP senders and their smart mailbox.
#include "app/model/lists/vip_list.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/model/app_model.hpp"
#include "app/model/off_main.hpp"
#include "core/store/app_database.hpp"
#include "core/support/localized.hpp"
#include "core/support/unicode_text.hpp"

namespace kestovar {

namespace {

// Keeps the VIP senders in three places: the observed fields, a JSON text in the settings, and a
// smart mailbox in the store. add and remove edit a copy of the list, assign it back and call
// save, which derives everything else from `senders`. The settings are written at once, while the
// mailbox is written by a single background loop that two flags control. The store is read again
// into the model once that loop ends.
constexpr std::string_view vipStoredKey = "vipSenders";

// Text of blanks alone returns early, since substr would throw on npos. For " ab\t" first is 1 and
// last is 2, so two characters are taken from position 1.
std::string vipTrimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// An empty name counts as no name. The result refers into `sender` and lives no longer than it.
const std::string& vipDisplayKey(const VIPSender& sender) {
  return sender.name && !sender.name->empty() ? *sender.name : sender.address;
}

// Compares display keys as the user's language sorts them, ignoring case.
void sortVIPsByDisplayKey(std::vector<VIPSender>& senders) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !collator) {
    // Without a collator the folded texts are compared byte by byte, so the list is still sorted,
    // though not by the locale's rules.
    std::stable_sort(senders.begin(), senders.end(), [](const VIPSender& a, const VIPSender& b) {
      return quenvale::unicode::caseFolded(vipDisplayKey(a)) < quenvale::unicode::caseFolded(vipDisplayKey(b));
    });
    return;
  }
  // Folded first: some locales (the POSIX one) order capitals apart from small letters.
  collator->setStrength(icu::Collator::SECONDARY);
  std::stable_sort(senders.begin(), senders.end(), [&](const VIPSender& a, const VIPSender& b) {
    UErrorCode order = U_ZERO_ERROR;
    return collator->compareUTF8(quenvale::unicode::caseFolded(vipDisplayKey(a)),
                                 quenvale::unicode::caseFolded(vipDisplayKey(b)), order) == UCOL_LESS;
  });
}

}  // namespace

VIPList::VIPList(std::shared_ptr<Settings> settings, Registrar& registrar)
    : senders(registrar), addresses(registrar), settings_(std::move(settings)) {
  auto stored = settings_->text(vipStoredKey);
  if (!stored) return;
  try {
    const auto json = nlohmann::json::parse(*stored);
    if (!json.is_array()) return;
    std::vector<VIPSender> read;
    for (const auto& entry : json) {
      VIPSender sender;
      // A missing or non-text address throws, which abandons the whole list: the fields are
      // assigned only after every entry has been read.
      sender.address = entry.at("address").get<std::string>();
      if (entry.contains("name")) sender.name = entry.at("name").get<std::string>();
      read.push_back(std::move(sender));
    }
    std::set<std::string> set;
    // The addresses are collected before `read` is moved into `senders`.
    for (const auto& sender : read) set.insert(sender.address);
    senders = std::move(read);
    addresses = std::move(set);
  } catch (const std::exception&) {
    // An unreadable list starts empty; the next save replaces it.
  }
}

void VIPList::add(const std::string& address, std::optional<std::string> name, AppModel& model) {
  const std::string normal = vipTrimmed(quenvale::unicode::lowercased(address));
  // An address already listed keeps its old name; the new one is ignored and nothing is saved.
  if (normal.find('@') == std::string::npos || addresses.peek().contains(normal)) return;
  auto list = senders.peek();
  list.push_back({normal, std::move(name)});
  sortVIPsByDisplayKey(list);
  senders = std::move(list);
  save(model);
}

void VIPList::remove(const std::string& address, AppModel& model) {
  const std::string lowered = quenvale::unicode::lowercased(address);
  auto list = senders.peek();
  std::erase_if(list, [&](const VIPSender& sender) { return sender.address == lowered; });
  senders = std::move(list);
  save(model);
}

namespace {

// Brings the store's VIP smart mailbox in step with `senders`, on the background executor: the
// mailbox is found in the store, so a rename made meanwhile is kept and no second one is made.
std::optional<std::string> writeVIPMailbox(quenvale::AppDatabase& db, const std::vector<VIPSender>& senders,
                                           const std::string& name) {
  // Success gives no value, failure the error's text, so a store exception never reaches the
  // coroutine that runs the write loop.
  try {
    std::optional<quenvale::SmartMailbox> existing;
    for (auto& box : db.smartMailboxes())
      if (box.syncId == VIPList::smartMailboxSyncId) existing = std::move(box);
    if (!senders.empty()) {
      // An existing mailbox is copied with its id and name, so `name` serves only a newly made
      // one; the conditions are rebuilt from the list.
      quenvale::SmartMailbox box =
          existing ? *existing : quenvale::SmartMailbox::make(std::nullopt, name, false, {}, 0);
      box.syncId = VIPList::smartMailboxSyncId;
      box.matchAll = false;
      box.conditions.clear();
      for (const auto& sender : senders)
        box.conditions.push_back(quenvale::SmartCondition::make(
            quenvale::SmartCondition::Field::from, quenvale::SmartCondition::Operator::contains, sender.address));
      db.saveSmartMailbox(box);
    } else if (existing && existing->id) {
      db.deleteSmartMailbox(*existing->id);
    }
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

}  // namespace

void VIPList::save(AppModel& model) {
  // Both address sets are rebuilt from the list at each save, so they cannot drift from it.
  std::set<std::string> set;
  for (const auto& sender : senders.peek()) set.insert(sender.address);
  addresses = set;
  model.vipAddresses = std::move(set);

  auto json = nlohmann::json::array();
  for (const auto& sender : senders.peek()) {
    // The doubled braces make an object with one member, not an array of two texts. The name is
    // left out when there is none, which the constructor reads back as no name.
    nlohmann::json entry = {{"address", sender.address}};
    if (sender.name) entry["name"] = *sender.name;
    json.push_back(std::move(entry));
  }
  settings_->set(vipStoredKey, json.dump());

  // The list is left at once when its mailbox is about to go.
  if (senders.peek().empty()) {
    const auto existing = findSmartMailbox(model);
    if (existing && existing->id && model.selectedScope.peek() == quenvale::MailboxScope::smart(*existing->id))
      model.selectedScope = quenvale::MailboxScope::role(quenvale::MailboxRole::inbox);
  }
  // The store is written off the main thread, one write at a time: a change made while one is
  // under way is written after it, from the list as it is then.
  mailboxWanted_ = true;
  // A running loop will see the flag set above. If two saves arrive during one write, both return
  // here and a single further write covers them, with the later list.
  if (mailboxWriting_) return;
  mailboxWriting_ = true;
  model.spawn([weak = model.weak_from_this(), self = model.vipList]() -> asio::awaitable<void> {
    while (self->mailboxWanted_) {
      // Cleared before the list is copied, so a save made during the wait sets it again and brings
      // another round.
      self->mailboxWanted_ = false;
      auto model = weak.lock();
      if (!model) break;
      // The list and name are copied here, on the main thread, so the background write never
      // touches the observed fields.
      std::function<std::optional<std::string>()> write = [db = model->db(), senders = self->senders.peek(),
                                                           name = quenvale::localized("VIP")] {
        return writeVIPMailbox(*db, senders, name);
      };
      const auto background = model->environment().background;
      model.reset();  // not held while the write waits its turn
      const auto failure = co_await runOffMain<std::optional<std::string>>(background, std::move(write));
      model = weak.lock();
      if (!model) break;
      if (failure) model->errorMessage = *failure;
    }
    // Nothing suspends between the loop's last test and this line, so a save on the main thread
    // cannot fall between them and go unwritten.
    self->mailboxWriting_ = false;
    if (auto model = weak.lock()) co_await model->reloadStore();
  });
}

std::optional<quenvale::SmartMailbox> VIPList::findSmartMailbox(AppModel& model) const {
  for (const auto& box : model.smartMailboxes.peek())
    if (box.syncId == smartMailboxSyncId) return box;
  return std::nullopt;
}

void VIPList::syncSmartMailbox(AppModel& model) {
  // Until the store is reloaded the model may still lack a mailbox already being made. Calling
  // again then only asks for another write, which finds that mailbox in the store and makes no
  // second one.
  if (senders.peek().empty() || findSmartMailbox(model)) return;
  save(model);
}

std::optional<bool> VIPList::isVIP(const std::set<std::string>& addresses, const quenvale::AppDatabase& db,
                                   std::int64_t messageId) {
  if (addresses.empty()) return std::nullopt;
  try {
    const auto message = db.message(messageId);
    // The sender is lower-cased to match the form add stores. A message not found and a failed
    // read both end as no value.
    if (message && addresses.contains(quenvale::unicode::lowercased(message->fromAddress))) return true;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace kestovar
