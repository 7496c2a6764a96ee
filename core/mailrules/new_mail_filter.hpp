#pragma once
// Carrying out the user's blocked-sender, junk and rule settings: on each batch of new inbox
// mail as the sync engine stores it, and on messages the user chooses. Every change is made in
// the store at once; the matching server action goes to the queue, naming the copy's place on
// the server as it was before the change.
//
// The sync engine owns one NewMailFilter and calls it from its own executor, one operation at a
// time, as it does its other work.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/mailrules/server_actions.hpp"
#include "core/rules/filter_planner.hpp"
#include "core/store/app_database.hpp"

namespace quenvale {

class NewMailFilter {
 public:
  /// The user's contact addresses (lower case).
  using ContactAddressProvider = std::function<asio::awaitable<std::set<std::string>>()>;
  /// Called after the rules changed stored mail on request.
  using ChangeHandler = std::function<asio::awaitable<void>()>;

  NewMailFilter(std::shared_ptr<AppDatabase> db, std::shared_ptr<ServerActionQueue> queue,
                asio::any_io_executor executor);

  void setContactAddressProvider(ContactAddressProvider provider) { contactAddresses_ = std::move(provider); }
  void setOnChange(ChangeHandler handler) { onChange_ = std::move(handler); }

  /// Plans and applies the settings for new inbox messages; `spamIds` are those whose headers
  /// carried a spam verdict. Returns the messages moved out of the inbox. Never fails: a failure
  /// is logged and ends the run; the changes made before it stay, and the messages moved before
  /// it are still returned. After a run that got through, a replay of the queue is started and
  /// not awaited (after a failure the queued actions wait for the next replay).
  asio::awaitable<std::set<std::int64_t>> filterNewMail(std::vector<std::int64_t> messageIds,
                                                        std::set<std::int64_t> spamIds);
  /// Applies the rules alone to chosen messages wherever they lie (not in trash or junk);
  /// returns how many had a plan with a step. Throws the store's error at the first failure.
  asio::awaitable<std::int64_t> applyRules(std::vector<std::int64_t> messageIds);
  /// Carries out one plan; true when the message was moved. Throws the store's error.
  bool applyFilterSteps(const std::vector<FilterStep>& steps, std::int64_t messageId, bool inboxOnly);

 private:
  std::shared_ptr<AppDatabase> db_;
  std::shared_ptr<ServerActionQueue> queue_;
  asio::any_io_executor executor_;
  ContactAddressProvider contactAddresses_;
  ChangeHandler onChange_;
};

}  // namespace quenvale
