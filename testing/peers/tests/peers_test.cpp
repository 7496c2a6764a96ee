/*
 * Checks the peers environment from both sides: the first test needs the running fixture and
 * connects to its servers, while the second feeds the parser a bad file and then a missing one.
 */
#include "testing/peers/peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace kestovar::testing {
namespace {

// Success shows only that something listens on the port; no protocol data is exchanged.
bool acceptsConnection(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(Peers, EveryServerOfTheFixtureListensOnLoopback) {
  const Peers& p = peers();
  EXPECT_EQ(p.host, "127.0.0.1");
  for (int port :
       {p.imapPort, p.imapsPort, p.oauthPort, p.submissionPort, p.smtpsPort, p.limitedSubmissionPort, p.caldavPort}) {
    EXPECT_TRUE(acceptsConnection(p.host, port)) << "port " << port;
  }
  EXPECT_TRUE(acceptsConnection(p.imapTrimmedHost, p.imapTrimmedPort));
  EXPECT_TRUE(acceptsConnection(p.imapCondstoreHost, p.imapCondstorePort));
  EXPECT_TRUE(acceptsConnection(p.imapBasicHost, p.imapBasicPort));
  EXPECT_TRUE(acceptsConnection(p.imapUIDPlusHost, p.imapUIDPlusPort));
  EXPECT_EQ(p.imapTrimmedHost, "127.0.0.2");
  EXPECT_TRUE(std::filesystem::exists(p.caFile));
  EXPECT_TRUE(std::filesystem::exists(p.otherCaFile));
  EXPECT_EQ(p.alice.user, "alice@example.test");
  EXPECT_EQ(p.bob.token, "tok-bob");
  // Asserted rather than expected, since the lines below index into the pool.
  ASSERT_EQ(p.pool.size(), 300u);
  EXPECT_EQ(p.pool[0].user, "test01@example.test");
  // Numbers start at 01, so index 63 holds test64.
  EXPECT_EQ(p.pool[63].token, "tok-test64");
  EXPECT_EQ(p.pool[99].user, "test100@example.test");
}

TEST(Peers, EnvFileWithoutAPortIsRefusedByName) {
  const auto file = std::filesystem::temp_directory_path() / ("peers-bad-" + std::to_string(::getpid()) + ".env");
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is parsed. The valid host line lets parsing get as far as IMAP_PORT.
  std::ofstream(file) << "PEERS_HOST=127.0.0.1\nIMAP_PORT=notaport\n";
  try {
    (void)Peers::fromEnvFile(file);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("IMAP_PORT"), std::string::npos) << e.what();
  }
  std::filesystem::remove(file);
  // With the file gone, the same call now fails on opening it.
  EXPECT_THROW((void)Peers::fromEnvFile(file), std::runtime_error);
}

}  // namespace
}  // namespace kestovar::testing
