#pragma once
// MCPTools: runs the catalogue's tools over the mail service and words their answers for a
// language model: records and lists as JSON text, changes as one sentence.

#include <asio/awaitable.hpp>

#include <string>

#include <nlohmann/json.hpp>

#include "api/server/tool_set.hpp"
#include "api/service/mail_service.hpp"

namespace mailapi {

class MCPTools {
 public:
  explicit MCPTools(MailService service);

  /// The content items of one call (the scopes were checked by the caller). Throws the
  /// description of what failed.
  asio::awaitable<nlohmann::json> call(const std::string& name, const nlohmann::json& arguments) const;
  /// The answer text of one tool.
  asio::awaitable<std::string> perform(const std::string& name, const nlohmann::json& arguments) const;
  /// The catalogue with this value's call, as the API server runs it.
  ToolSet toolSet() const;

  // Reading arguments by their JSON kind: a value of another kind counts as not given.
  static std::optional<std::int64_t> integer(const nlohmann::json& arguments, const char* key);
  static std::optional<std::string> text(const nlohmann::json& arguments, const char* key);
  static bool boolean(const nlohmann::json& arguments, const char* key);
  /// The required integer "id"; throws "`id` is required.".
  static std::int64_t readId(const nlohmann::json& arguments);
  /// The integer elements of "ids" (others dropped); throws when none is left or more than 500.
  static std::vector<std::int64_t> readMessageIds(const nlohmann::json& arguments);
  /// A flag colour by name, any letter case ("grey" too); nothing for other texts.
  static std::optional<quenvale::FlagColor> readFlagColor(const std::optional<std::string>& text);

 private:
  /// get_attachment: a text item of metadata, then the text or the picture when there is one.
  asio::awaitable<nlohmann::json> attachmentContent(const nlohmann::json& arguments) const;

  MailService service_;
};

}  // namespace mailapi
