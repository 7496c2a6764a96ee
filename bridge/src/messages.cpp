#include "bridge/src/messages.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace kestovar::bridge {

namespace {

// Keeps the members in the order received, so that a re-serialised answer reads as the original.
using Json = nlohmann::ordered_json;

Json parse(std::string_view text) { return Json::parse(text, nullptr, false); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool isOpenMethod(std::string_view message) {
  static constexpr std::array<std::string_view, 4> openMethods = {"initialize", "notifications/initialized",
                                                                  "tools/list", "ping"};
  Json value = parse(message);
  if (!value.is_object()) return false;
  auto method = value.find("method");
  if (method == value.end() || !method->is_string()) return false;
  const auto& name = method->get_ref<const std::string&>();
  for (auto open : openMethods) {
    if (name == open) return true;
  }
  return false;
}

std::optional<std::string> jsonRPCError(std::string_view message, std::string_view text) {
  Json value = parse(message);
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = *id;
  answer["error"] = Json{{"code", -32000}, {"message", std::string(text)}};
  return compact(answer);
}

std::string outputLine(std::string_view answer) {
  std::string line(answer);
  if (answer.find('\n') != std::string_view::npos) {
    Json value = parse(answer);
    if (!value.is_discarded()) line = compact(value);
  }
  line.push_back('\n');
  return line;
}

}  // namespace kestovar::bridge
