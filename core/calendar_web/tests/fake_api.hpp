#pragma once
// A loopback HTTPS server standing in for a web calendar API, reached under a test host name
// with the tests' own CA, and the session that reaches it.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/support/http_client.hpp"
#include "testing/https/https_server.hpp"

namespace quenvale::testing {

struct FakeAPI {
  kestovar::testing::HTTPSTestServer server;
  std::shared_ptr<const HTTPSession> session;

  explicit FakeAPI(kestovar::testing::HTTPSTestServer::Handler handler, std::size_t maxBodyBytes = 4 * 1024 * 1024)
      : server(std::move(handler)),
        session(std::make_shared<const HTTPSession>(
            HTTPSession::Options{.caFile = kestovar::testing::TestCertificates::shared().caFile.string(),
                                 .maxBodyBytes = maxBodyBytes,
                                 .connectTo = {server.connectTo("calendar.example.test")}})) {}

  static constexpr const char* origin = "https://calendar.example.test";
};

/// The error of type E that `f` throws, if any.
template <class E, class F>
std::optional<E> errorOf(F&& f) {
  try {
    f();
  } catch (const E& error) {
    return error;
  }
  return std::nullopt;
}

/// `stored` with the members of a JSON request body put over it, as a PATCH answer shows it.
inline std::string patched(nlohmann::json stored, const std::string& body) {
  const nlohmann::json changes = nlohmann::json::parse(body);
  for (const auto& [key, value] : changes.items()) stored[key] = value;
  return stored.dump();
}

inline kestovar::testing::HTTPReply json(int status, std::string body,
                                         std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {status, std::move(body), "application/json", std::move(headers)};
}

}  // namespace quenvale::testing
