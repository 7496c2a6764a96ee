// Token endpoint answers from any server, and stored token texts: read or refused with the
// documented errors, never a crash, and never an expiry the clock could not hold.
//
// Input: a first byte (bit 0: the HTTP status is 400 instead of 200; bit 1: a refresh token to
// fall back on), then the body, which is also read as the stored form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/accounts/oauth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using quenvale::OAuthTokens;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const long status = data[0] & 1 ? 400 : 200;
  const std::optional<std::string> fallback = data[0] & 2 ? std::optional<std::string>("R") : std::nullopt;
  const quenvale::Date now{std::chrono::seconds(1'800'000'000)};
  try {
    const OAuthTokens tokens = quenvale::OAuthProvider::tokensFromAnswer(status, body, fallback, [&] { return now; });
    if (tokens.expiresAt < now || tokens.expiresAt > now + OAuthTokens::longestLifetime) __builtin_trap();
    // What was read can be stored and read back.
    const OAuthTokens stored = OAuthTokens::fromJSONText(tokens.jsonText());
    if (stored.accessToken != tokens.accessToken || stored.refreshToken != tokens.refreshToken) __builtin_trap();
  } catch (const quenvale::OAuthError&) {
  } catch (const std::invalid_argument&) {
  }
  try {
    const OAuthTokens tokens = OAuthTokens::fromJSONText(body);
    (void)tokens.jsonText();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
