#pragma once
// MCPTools: runs the catalogue's tools over the mail service and words their answers for a
// language model: records and lists as JSON text, changes as one sentence.

#include <asio/awaitable.hpp>

#include <string>

#include <nlohmann/json.hpp>

#include "api/server/tool_set.hpp"
#include "api/service/mail_service.hpp"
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
  /// The answer text of one tool.
  asio::awaitable<std::string> perform(const std::string& name, const nlohmann::json& arguments,
                                       std::string caller = {}) const;
  /// The caller name of an API client.
  static std::string callerName(const std::optional<quenvale::APIClient>& client);
  /// The catalogue with this value's call, as the API server runs it.
  ToolSet toolSet() const;
  const MailService& service() const { return service_; }

  // Reading arguments by their JSON kind: a value of another kind counts as not given.
  static std::optional<std::int64_t> integer(const nlohmann::json& arguments, const char* key);
  static std::optional<std::string> text(const nlohmann::json& arguments, const char* key);
  static bool boolean(const nlohmann::json& arguments, const char* key);
  /// The required integer "id"; throws "`id` is required.".
  static std::int64_t readId(const nlohmann::json& arguments);
  /// The required contact id "id": a text of at least one character; throws "`id` (a contact id)
  /// is required." for anything else.
  static std::string readContactId(const nlohmann::json& arguments);
  /// The integer elements of "ids" (others dropped); throws when none is left or more than 500.
  static std::vector<std::int64_t> readMessageIds(const nlohmann::json& arguments);
  /// A flag colour by name, any letter case ("grey" too); nothing for other texts.
  static std::optional<quenvale::FlagColor> readFlagColor(const std::optional<std::string>& text);

  /// A date-time with offset ("Z" or "+03:00", seconds and an optional fraction), else local
  /// wall-clock time ("2026-10-30T14:00[:00]", "2026-10-30 14:00") or local midnight
  /// ("2026-10-30"). Nothing for an absent, non-text or empty value; throws for other texts.
  static std::optional<quenvale::Date> readDate(const nlohmann::json* value);
  static std::optional<quenvale::Date> readDate(const nlohmann::json& arguments, const char* key);
  /// The text elements of an array, in order, untouched; other elements are skipped.
  static std::vector<std::string> readStrings(const nlohmann::json& value);
  struct LabelledValue {
    std::optional<std::string> label;
    std::string value;
    bool operator==(const LabelledValue&) const = default;
  };
  /// E-mail or phone entries: texts, or objects with a text "value" and maybe a text "label";
  /// values trimmed of spaces and tabs, empty ones and anything else skipped.
  static std::vector<LabelledValue> readLabelledValues(const nlohmann::json& value);
  /// One element of "files": {filename, content_base64}; throws when it is not that or the
  /// Base64 (white space aside) is not strict standard Base64.
  static MailService::NewFile readNewFile(const nlohmann::json& element);
  /// The optional parts of a composed message; throws only for a bad file.
  static MailService::Extras readExtras(const nlohmann::json& arguments);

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

  MailService service_;
  std::shared_ptr<ConfirmationGate> confirmations_;
};

}  // namespace mailapi
