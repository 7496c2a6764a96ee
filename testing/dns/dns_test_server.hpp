#pragma once
// A loopback DNS server for one test (testing/dns/dns-server.py): started with a zone in JSON, it
// answers SRV, TXT, MX and A questions on 127.0.0.1 over UDP and TCP on a free port, and stops when
// the object is destroyed (or when the test process dies). See dns-server.py for the zone format.
//
//   DNSTestServer dns(R"({"records": [{"name": "example.test", "type": "MX",
//                                      "preference": 10, "exchange": "mx.example.test"}]})");
//   DNSService resolver({.servers = dns.serverAddress()});

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace kestovar::testing {

class DNSTestServer {
 public:
  /// Starts the server; throws std::runtime_error when it does not come up.
  explicit DNSTestServer(const std::string& zoneJSON);
  ~DNSTestServer();
  DNSTestServer(const DNSTestServer&) = delete;
  DNSTestServer& operator=(const DNSTestServer&) = delete;

  int port() const { return port_; }
  /// "127.0.0.1:PORT", the form a resolver's server list takes.
  std::string serverAddress() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void stop();

  std::filesystem::path zoneFile_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kestovar::testing
