#pragma once
// MCPTools: runs the catalogue's tools over the mail service and words their answers for a
// language model: records and lists as JSON text, changes as one sentence.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server/tool_set.hpp"
#include "api/service/mail_service.hpp"
#include "api/tools/argument_readers.hpp"
#include "api/tools/confirmation_gate.hpp"

namespace mailapi {

class MCPTools {
 public:
  /// `confirmations` holds the one-time values of the tools that ask for agreement; copies of
  /// this value share it (a new gate when none is given).
  explicit MCPTools(MailService service, std::shared_ptr<ConfirmationGate> confirmations = nullptr);

  /// The content items of one call (the scopes were checked by the caller). Throws the
  /// description of what failed. `caller` names who calls (a confirmation value is good only for
  /// the caller it was given to; held by value, as the coroutine outlives the call expression).
  asio::awaitable<nlohmann::json> call(const std::string& name, const nlohmann::json& arguments,
                                       std::string caller = {}) const;
  /// The answer text of one tool, for arguments that passed checkedArguments.
  asio::awaitable<std::string> perform(const std::string& name, const nlohmann::json& arguments,
                                       std::string caller = {}) const;
  /// The content items of a read_email call when the stored message answers it in one small
  /// read; nothing when the call needs call() (another tool, a body to download, a long body).
  std::optional<nlohmann::json> storeRead(const std::string& name, const nlohmann::json& arguments) const;
  /// The caller name of an API client.
  static std::string callerName(const std::optional<quenvale::APIClient>& client);
  /// The catalogue with this value's call, as the API server runs it.
  ToolSet toolSet() const;
  const MailService& service() const { return service_; }

  /// The arguments of a call checked against the tool's schema, in the form the dispatch reads
  /// (see checkArguments); throws the first problem. A flag colour may be named in any letter
  /// case ("Grey" too). Unknown tools' arguments are handed on as they are.
  static nlohmann::json checkedArguments(const std::string& name, const nlohmann::json& arguments);

  /// The groups a clean would choose: the given ids (an empty list chooses none), else every
  /// group with `includeOtherMailboxes`, else the sameMailbox ones; list order kept.
  static std::vector<MailService::DuplicateInfo> selectDuplicateGroups(
      const std::vector<MailService::DuplicateInfo>& groups, const std::optional<std::vector<std::string>>& ids,
      bool includeOtherMailboxes);

  /// Whether a call that asks for agreement may act: confirm=true and a confirmation value
  /// issued for this tool, caller and arguments (the value is spent either way).
  bool confirmed(const std::string& tool, const std::string& caller, const nlohmann::json& arguments) const;
  /// The sentence that hands out a new value for this call, preceded (when confirm=true came
  /// without a good value) by why nothing was done.
  std::string confirmationRequest(const std::string& tool, const std::string& caller,
                                  const nlohmann::json& arguments) const;

 private:
  /// The answer of a calendar or contact tool; nothing for the other tools.
  std::optional<std::string> performCalendarOrContact(const std::string& name, const nlohmann::json& arguments,
                                                      const std::string& caller) const;
  /// get_attachment: a text item of metadata, then the text or the picture when there is one.
  asio::awaitable<nlohmann::json> attachmentContent(const nlohmann::json& arguments) const;

  /// An answer text as read under one value of the store's commit count (see
  /// DatabaseWriter::commitCount); copies of this value share it.
  struct KeptAnswer {
    std::mutex mutex;
    std::optional<std::uint64_t> count;  ///< nothing: nothing kept
    std::string text;
  };
  /// The answer text of a tool without arguments that `read` makes from the store alone (the
  /// accounts, the signatures): made anew only after something was committed to the store.
  std::string keptText(KeptAnswer& kept, const std::function<std::string()>& read) const;

  MailService service_;
  std::shared_ptr<ConfirmationGate> confirmations_;
  std::shared_ptr<KeptAnswer> keptAccounts_ = std::make_shared<KeptAnswer>();
  std::shared_ptr<KeptAnswer> keptSignatures_ = std::make_shared<KeptAnswer>();
};

}  // namespace mailapi
