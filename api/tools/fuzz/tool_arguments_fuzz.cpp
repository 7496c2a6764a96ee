// A tool call's arguments as an AI client may send them: the first byte picks the tool, the rest
// is the arguments' JSON. Checking them against the tool's schema never fails, the checked form
// passes the check again unchanged, and the readers take whatever passed, refusing only with the
// service's own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/service/service_error.hpp"
#include "api/tools/argument_check.hpp"
#include "api/tools/argument_readers.hpp"
#include "api/tools/tool_catalogue.hpp"

namespace {

void readEverything(const nlohmann::json& arguments) {
  using namespace mailapi::tool_arguments;
  const auto attempt = [](auto&& read) {
    try {
      read();
    } catch (const mailapi::ServiceError&) {
    }
  };
  for (const char* key : {"from", "to", "start", "end"}) attempt([&] { readDate(arguments, key); });
  attempt([&] { readId(arguments); });
  attempt([&] { readContactId(arguments); });
  attempt([&] { readMessageIds(arguments); });
  attempt([&] { readExtras(arguments); });
  readFlagColor(text(arguments, "color"));
  for (const char* key : {"emails", "phones", "add_emails", "add_phones"})
    if (const auto it = arguments.find(key); it != arguments.end()) readLabelledValues(*it);
  for (const char* key : {"remove_emails", "remove_phones", "groups"})
    if (const auto it = arguments.find(key); it != arguments.end()) readStrings(*it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& tools = mailapi::catalogue::definitions();
  const auto& schema = tools[data[0] % tools.size()].description["inputSchema"];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto arguments = nlohmann::json::parse(text, nullptr, false);
  if (arguments.is_discarded() || !arguments.is_object()) return 0;
  const auto checked = mailapi::checkArguments(schema, arguments);
  if (checked.problem) {
    if (checked.problem->empty()) std::abort();
    return 0;
  }
  const auto again = mailapi::checkArguments(schema, checked.arguments);
  if (again.problem || again.arguments != checked.arguments) std::abort();
  readEverything(checked.arguments);
  return 0;
}
