/*
 * Parses without exceptions: broken JSON yields a discarded value, which is no object either, so
 * one check covers both; an "error" that is null or a string passes as an ordinary event.
 */
#include "core/ai/event_decoder.hpp"

namespace quenvale {

nlohmann::json EventDecoder::decode(std::string_view payload, const std::string& provider) {
  auto event = nlohmann::json::parse(payload, nullptr, false);
  if (!event.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  auto error = event.find("error");
  if (error != event.end() && error->is_object()) {
    auto message = error->find("message");
    throw AIFailure::http(provider, 500,
                          message != error->end() && message->is_string() ? message->get<std::string>() : "");
  }
  return event;
}

}  // namespace quenvale
