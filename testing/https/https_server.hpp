#pragma once
// A small HTTPS server on 127.0.0.1 for tests that need a web peer no real server can stand in
// for (an OAuth token endpoint, a mail autoconfiguration host). One thread, one connection at a
// time, every answer closes its connection. Its certificate comes from a test CA made once per
// process, naming localhost, 127.0.0.1 and the test domains below; clients trust `caFile` and
// reach a test domain through HTTPSession::Options::connectTo.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestovar::testing {

struct TestCertificates {
  std::filesystem::path caFile;
  std::filesystem::path certificateFile;
  std::filesystem::path keyFile;
  /// Made once per build tree (openssl command line) and kept in it. The server
  /// certificate names localhost, 127.0.0.1, and every name under "example.test",
  /// "example.org.test", "mx-host.test" and "ispdb.test" (one wildcard level) and those
  /// names themselves.
  static const TestCertificates& shared();
};

struct HTTPExchange {
  std::string method;
  std::string target;                          ///< path and query as requested
  std::string host;                            ///< the Host header
  std::map<std::string, std::string> headers;  ///< names lower-cased
  std::string body;
};

struct HTTPReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};  ///< sent after the content type
};

class HTTPSTestServer {
 public:
  using Handler = std::function<HTTPReply(const HTTPExchange&)>;

  explicit HTTPSTestServer(Handler handler);
  ~HTTPSTestServer();
  HTTPSTestServer(const HTTPSTestServer&) = delete;
  HTTPSTestServer& operator=(const HTTPSTestServer&) = delete;

  int port() const { return port_; }
  /// "https://127.0.0.1:PORT"
  std::string baseURL() const;
  /// The connectTo entry that sends `host`:443 here.
  std::string connectTo(const std::string& host) const;
  std::vector<HTTPExchange> requests() const;

 private:
  void serve();
  void handle(int fd);

  Handler handler_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  void* context_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<HTTPExchange> requests_;
  std::thread thread_;
};

}  // namespace kestovar::testing
