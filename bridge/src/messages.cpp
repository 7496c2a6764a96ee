/*
 * Sorts JSON-RPC messages by their method and turns what the application sent back into text the
 * assistant can match to its request. Each function parses its input afresh and keeps nothing
 * between calls, so they can be called in any order. Received text is parsed without exceptions:
 * unparsable text becomes a discarded value, which fails the same is_object tests as a batch does.
 */
#include "bridge/src/messages.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace kestovar::bridge {

namespace {

// Keeps the members in the order received, so that a re-serialised answer reads as the original.
using Json = nlohmann::ordered_json;

Json parse(std::string_view text) { return Json::parse(text, nullptr, false); }

// Indent -1 keeps the output on one line. The replace handler writes U+FFFD for invalid UTF-8,
// where the default one would throw; parsed input is valid already, but the text put into an error
// answer need not be.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

namespace {

template <std::size_t N>
bool methodIsOneOf(std::string_view message, const std::array<std::string_view, N>& methods) {
  Json value = parse(message);
  if (!value.is_object()) return false;
  auto method = value.find("method");
  if (method == value.end() || !method->is_string()) return false;
  // The reference points into value, so value has to outlive the comparisons below. They are exact
  // and case-sensitive.
  const auto& name = method->get_ref<const std::string&>();
  for (auto listed : methods) {
    if (name == listed) return true;
  }
  return false;
}

}  // namespace

bool isOpenMethod(std::string_view message) {
  static constexpr std::array<std::string_view, 4> openMethods = {"initialize", "notifications/initialized",
                                                                  "tools/list", "ping"};
  return methodIsOneOf(message, openMethods);
}

bool isReadOnlyMethod(std::string_view message) {
  static constexpr std::array<std::string_view, 8> readOnlyMethods = {
      "initialize",     "ping",         "tools/list", "resources/list", "resources/templates/list",
      "resources/read", "prompts/list", "prompts/get"};
  return methodIsOneOf(message, readOnlyMethods);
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

std::string jsonRPCErrorWithId(const nlohmann::json& id, int code, std::string_view text) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  // The id and the answer are different json types, one sorting its members and one keeping their
  // order, so the id crosses over as text.
  answer["id"] = Json::parse(id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  answer["error"] = Json{{"code", code}, {"message", std::string(text)}};
  return compact(answer);
}

namespace {

bool isResponse(const Json& value) {
  // value() throws on anything but an object, so the object test comes first. A missing "jsonrpc"
  // reads as null, which differs from "2.0".
  return value.is_object() && value.contains("id") && value.value("jsonrpc", Json()) == "2.0" &&
         (value.contains("result") || value.contains("error"));
}

/// The text an HTTP error's body carries: the application's {"error": text}, else the body itself
/// when it is short readable text, else nothing.
std::string errorText(const Json& body, std::string_view raw) {
  if (body.is_object())
    if (const auto error = body.find("error"); error != body.end() && error->is_string())
      return error->get<std::string>();
  // JSON without a string under "error" yields no text, as does a raw body of more than 300 bytes.
  if (!body.is_discarded() || raw.size() > 300) return {};
  std::string text;
  for (const char c : raw)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) text.push_back(c);
  return text;
}

}  // namespace

std::optional<std::string> answerFor(std::string_view message, int status, std::string_view body) {
  if (body.empty()) return std::nullopt;
  Json answer = parse(body);
  const Json request = parse(message);
  const auto id = request.is_object() ? request.find("id") : request.end();
  const bool hasId = request.is_object() && id != request.end();
  if (isResponse(answer)) {
    // A refusal of a message whose id the application could not read still answers that message.
    if (answer["id"].is_null() && answer.contains("error") && hasId && !id->is_null()) {
      answer["id"] = *id;
      return compact(answer);
    }
    return std::string(body);
  }
  // Checked only after the response case, so a proper response is passed on even when the message
  // had no id.
  if (!hasId) return std::nullopt;
  std::string text = errorText(answer, body);
  std::string said = "Pelwyn answered with an error (HTTP " + std::to_string(status) + ")";
  if (status >= 200 && status < 300)
    said = "Pelwyn's answer was not a JSON-RPC message (HTTP " + std::to_string(status) + ")";
  // With status 503, the body {"error":"busy"} gives a message ending in "(HTTP 503): busy";
  // without usable text it ends in "(HTTP 503).".
  return jsonRPCErrorWithId(*id, -32000, text.empty() ? said + "." : said + ": " + text);
}

std::string outputLine(std::string_view answer) {
  std::string line(answer);
  if (answer.find('\n') != std::string_view::npos) {
    // JSON strings cannot hold a raw line feed, so line feeds in valid JSON are only layout and
    // compact leaves none.
    Json value = parse(answer);
    if (!value.is_discarded()) line = compact(value);
  }
  line.push_back('\n');
  return line;
}

}  // namespace kestovar::bridge
