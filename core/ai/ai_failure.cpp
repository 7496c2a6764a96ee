/*
 * Turns a failure into the sentence the user reads, and digs the provider's own words out of an
 * error body. The constructor builds the sentence once, so what() only hands out a stored string.
 */
#include "core/ai/ai_failure.hpp"

#include <nlohmann/json.hpp>

#include "core/support/localized.hpp"

namespace quenvale {

namespace {

// Replaces the first marker only; a text without the marker comes back unchanged, so the value is
// then missing from it.
std::string substitute(std::string text, std::string_view marker, const std::string& value) {
  std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
  return text;
}

}  // namespace

AIFailure::AIFailure(Kind kind, std::string name, int status, std::string message)
    : kind_(kind), name_(std::move(name)), status_(status), message_(std::move(message)) {
  // Runs in the body because errorDescription() reads the members initialised above.
  description_ = errorDescription();
}

std::string AIFailure::errorDescription() const {
  const std::string& n = name_;
  switch (kind_) {
    case Kind::http:
      // The relay words its own errors for the user, so they are shown unchanged.
      if (n == "Pelwyn Cloud AI" && !message_.empty()) return message_;
      // Tested before the message, so a rejected key gives this hint even when the provider sent
      // words of its own. A 429 with the message "slow down" skips the next case and reads
      // "ChatGPT: slow down".
      if (status_ == 401 || status_ == 403) {
        return substitute(localized("%@ didn't accept the API key. Check it in Settings \u203a AI & API."), "%@", n);
      }
      if ((status_ == 402 || status_ == 429) && message_.empty()) {
        return substitute(localized("%@ says the account is over its limit or out of credit."), "%@", n);
      }
      if (!message_.empty()) return n + ": " + message_;
      return substitute(substitute(localized("%@ answered with error %d."), "%@", n), "%d", std::to_string(status_));
    case Kind::refused:
      return substitute(localized("%@ declined this request."), "%@", n);
    case Kind::empty:
      return substitute(localized("%@ returned no text."), "%@", n);
    case Kind::unreachable:
      return substitute(localized("No model answered at %@. Start Ollama or LM Studio's server, or check the address "
                                  "in Settings \u203a AI & API."),
                        "%@", n);
    case Kind::tooLong:
      return substitute(localized("%@ sent a longer answer than Pelwyn accepts."), "%@", n);
  }
  return {};
}

std::string providerErrorMessage(std::string_view body) {
  // With exceptions off, unreadable JSON gives a discarded value, which is not an object and so
  // ends as the empty text.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return {};
  auto error = parsed.find("error");
  if (error == parsed.end()) return {};
  if (error->is_object()) {
    auto message = error->find("message");
    if (message != error->end() && message->is_string()) return message->get<std::string>();
    return {};
  }
  if (error->is_string()) return error->get<std::string>();
  return {};
}

}  // namespace quenvale
