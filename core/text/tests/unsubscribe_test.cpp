/*
 * Follows an unsubscribe request from the mail headers to the network. The first tests need no
 * server: they check fromHeaders, preferred, the error text and followsRedirect. The
 * OneClickServer fixture then creates certificates, starts a Python server as a child process and
 * learns its ports through a pipe; its tests call performOneClick and read back the request log.
 * Folder, process and ports are static and shared by the whole suite, so SetUp empties the log
 * before each test, and TearDownTestSuite stops the child before it deletes the folder.
 */
#include "core/text/unsubscribe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/support/http_client.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the Python
// child gets the same environment as the test.
extern char** environ;

namespace quenvale {
namespace {

using Mailto = Unsubscribe::Mailto;

TEST(Unsubscribe, ReadsTheHeaders) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> post;
    // The values stand in the order one-click address, web address, mail address. Nothing at all
    // means that the header held no usable address.
    std::optional<Unsubscribe> expected;
  };
  const std::string oneClick = "List-Unsubscribe=One-Click";
  // A mail address is decoded twice, once with the URL path and once by fromHeaders:
  // "list%2540host" becomes "list%40host", then "list@host". In "a%2540b%25zz" the first pass
  // leaves "%zz", the second pass fails on it, and the empty result has no at sign, so the address
  // is skipped.
  const Case cases[] = {
      {"one-click with mail address", "<mailto:list@host?subject=unsubscribe>, <https://host/u/1>", oneClick,
       Unsubscribe{"https://host/u/1", "https://host/u/1", Mailto{"list@host", "unsubscribe", std::nullopt}}},
      {"no post value", "<mailto:list@host>, <https://host/u/1>", std::nullopt,
       Unsubscribe{std::nullopt, "https://host/u/1", Mailto{"list@host", std::nullopt, std::nullopt}}},
      {"post value without one-click", "<https://host/u/1>", "List-Unsubscribe=Later",
       Unsubscribe{std::nullopt, "https://host/u/1", std::nullopt}},
      {"plain http never one-click", "<http://host/u>", oneClick,
       Unsubscribe{std::nullopt, "http://host/u", std::nullopt}},
      {"upper-case scheme", "<HTTPS://host/u>", oneClick,
       Unsubscribe{"HTTPS://host/u", "HTTPS://host/u", std::nullopt}},
      {"post value with spaces and case", "<https://h/u>", "list-unsubscribe = ONE-CLICK",
       Unsubscribe{"https://h/u", "https://h/u", std::nullopt}},
      {"first web address wins", "<https://host/a>, <https://host/b>", std::nullopt,
       Unsubscribe{std::nullopt, "https://host/a", std::nullopt}},
      {"mailto without at sign skipped", "<mailto:nobody>, <mailto:list@host>", std::nullopt,
       Unsubscribe{std::nullopt, std::nullopt, Mailto{"list@host", std::nullopt, std::nullopt}}},
      {"first mail address wins", "<mailto:a@h>, <mailto:b@h>", std::nullopt,
       Unsubscribe{std::nullopt, std::nullopt, Mailto{"a@h", std::nullopt, std::nullopt}}},
      {"no angle brackets", "mailto:list@host", std::nullopt, std::nullopt},
      {"other schemes only", "<ftp://host/x>", std::nullopt, std::nullopt},
      {"unclosed bracket", "<https://host/a", std::nullopt, std::nullopt},
      {"unclosed bracket after a mail address", "<mailto:list@host>, <https://host/b", std::nullopt,
       Unsubscribe{std::nullopt, std::nullopt, Mailto{"list@host", std::nullopt, std::nullopt}}},
      {"trimmed, inner spaces removed", "< https://host/u?id=1 2 >", std::nullopt,
       Unsubscribe{std::nullopt, "https://host/u?id=12", std::nullopt}},
      {"line breaks around", "<\r\n https://host/u\r\n>", std::nullopt,
       Unsubscribe{std::nullopt, "https://host/u", std::nullopt}},
      {"upper-case query names, body", "<mailto:l@h?SUBJECT=stop%20it&Body=bye>", std::nullopt,
       Unsubscribe{std::nullopt, std::nullopt, Mailto{"l@h", "stop it", "bye"}}},
      {"query item without value", "<mailto:l@h?subject>", std::nullopt,
       Unsubscribe{std::nullopt, std::nullopt, Mailto{"l@h", std::nullopt, std::nullopt}}},
      {"address decoded twice", "<mailto:list%2540host>", std::nullopt,
       Unsubscribe{std::nullopt, std::nullopt, Mailto{"list@host", std::nullopt, std::nullopt}}},
      {"invalid escape after first decoding", "<mailto:a%2540b%25zz>", std::nullopt, std::nullopt},
      {"malformed escape", "<mailto:a@b%zz>", std::nullopt, std::nullopt},
      {"relative reference", "<//host/u>", std::nullopt, std::nullopt},
      {"characters outside URLs", "<https://host/\"x\">", std::nullopt, std::nullopt},
      {"empty brackets then address", "<>, <https://h/x>", std::nullopt,
       Unsubscribe{std::nullopt, "https://h/x", std::nullopt}},
      {"empty header", "", oneClick, std::nullopt},
      {"no header", std::nullopt, oneClick, std::nullopt},
  };
  for (const auto& c : cases) {
    // The views borrow the strings in c, which live through the call. A row without a header
    // passes nullopt, not an empty view, so both halves of the first check in fromHeaders are
    // reached.
    std::optional<std::string_view> header, post;
    if (c.header) header = *c.header;
    if (c.post) post = *c.post;
    EXPECT_EQ(Unsubscribe::fromHeaders(header, post), c.expected) << c.name;
  }
}

TEST(Unsubscribe, PrefersOneClickThenMailThenWebsite) {
  Mailto mailto{"l@h", std::nullopt, std::nullopt};
  // The extra parentheses are needed because the preprocessor does not group by braces: the commas
  // in the initializer would otherwise split the macro's arguments.
  EXPECT_EQ((Unsubscribe{"https://h/u", "https://h/u", mailto}.preferred()),
            Unsubscribe::Method(Unsubscribe::OneClick{"https://h/u"}));
  EXPECT_EQ((Unsubscribe{std::nullopt, "https://h/u", mailto}.preferred()),
            Unsubscribe::Method(Unsubscribe::Email{mailto}));
  // A plain http address is still offered as a page to open; the https condition applies to
  // one-click alone.
  EXPECT_EQ((Unsubscribe{std::nullopt, "http://h/u", std::nullopt}.preferred()),
            Unsubscribe::Method(Unsubscribe::Website{"http://h/u"}));
  EXPECT_EQ(Unsubscribe{}.preferred(), std::nullopt);
}

TEST(Unsubscribe, RejectionDescription) {
  // STREQ compares characters, whereas EQ on two C strings would compare pointers. The expected
  // text also shows that the status has replaced "%d".
  EXPECT_STREQ(UnsubscribeError::rejected(404).what(),
               "The mailing list didn't accept the request (404). Try its unsubscribe page instead.");
  EXPECT_EQ(UnsubscribeError::rejected(0).status(), 0);
}

// A one-click request comes from untrusted mail: it may follow a redirect only within its own
// https host and port.
TEST(OneClickRedirect, StaysOnTheSameHttpsHostAndPort) {
  // No port is written, so the origin is compared as "lists.example.com:443". That is why a target
  // with ":443" matches and one with ":8443" does not; path, query, userinfo and the case of the
  // host play no part.
  const std::string from = "https://lists.example.com/unsubscribe?id=1";
  struct Case {
    const char* to;
    bool followed;
  } cases[] = {
      {"https://lists.example.com/done", true},
      {"https://LISTS.example.COM:443/other?x=1", true},
      {"https://lists.example.com:8443/done", false},
      {"https://tracker.example.net/done", false},
      {"https://lists.example.com.evil.test/done", false},
      {"https://evil.test@lists.example.com/done", true},  // userinfo, same host
      {"https://lists.example.com@evil.test/done", false},
      {"http://lists.example.com/done", false},
      {"ftp://lists.example.com/done", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Unsubscribe::followsRedirect(from, c.to), c.followed) << c.to;
  // Neither URL has an https origin, so both look-ups give nothing, and two empty optionals
  // compare equal. The separate test of the first origin in followsRedirect is what turns this
  // into false.
  EXPECT_FALSE(Unsubscribe::followsRedirect("http://lists.example.com/", "http://lists.example.com/done"));
}

// A list server over HTTPS on 127.0.0.1 with a certificate from a CA made for this test
// alone, plus a second server that redirects point to.
class OneClickServer : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. It returns normally only after the server has
  // printed its ports, so no test connects too early.
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, not
    // a pointer to a literal.
    char folderTemplate[] = "/tmp/unsubscribe-test-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    folder_ = folderTemplate;
    const std::string script =
        "set -e; cd '" + folder_ +
        "'\n"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=Unsubscribe Test CA' -keyout ca.key -out ca.pem "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign\n"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' "
        "-keyout server.key -out server.csr\n"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext.cnf\n"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext.cnf -out server.pem\n";
    // The parentheses make the redirection cover the output of all the commands, not just the last
    // one.
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << "openssl failed";

    // Without the variable, the script is looked up relative to the working directory.
    const char* source = std::getenv("KESTOVAR_SOURCE_DIR");
    std::string serverScript = std::string(source ? source : ".") + "/core/text/tests/unsubscribe_server.py";
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    // argv keeps pointers into these strings and serverScript, so they must live until posix_spawn
    // has returned.
    std::string cert = folder_ + "/server.pem", key = folder_ + "/server.key", log = folder_ + "/requests.log";
    const char* argv[] = {"/usr/bin/python3", serverScript.c_str(), cert.c_str(), key.c_str(), log.c_str(), nullptr};
    // The result is an error number and is checked only after the actions are destroyed and the
    // write end is closed, because a failing ASSERT returns at once.
    int spawned = posix_spawn(&serverPid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept its write end open, fgets would see no end of file when the child exits
    // without a line, and the test would hang.
    close(output[1]);
    ASSERT_EQ(spawned, 0);
    FILE* lines = fdopen(output[0], "r");
    char line[128] = {};
    // Blocks until the server has written its line or exited.
    ASSERT_NE(fgets(line, sizeof line, lines), nullptr) << "server did not start";
    // Closes output[0] as well, since the stream took the descriptor over.
    fclose(lines);
    ASSERT_EQ(std::sscanf(line, "READY %d %d", &listPort_, &targetPort_), 2) << line;
  }

  static void TearDownTestSuite() {
    // The guard matters: kill with the initial value of -1 would signal every process that this
    // user may signal.
    if (serverPid_ > 0) {
      kill(serverPid_, SIGTERM);
      // Waiting reaps the child and makes sure that it has ended before its log folder goes away.
      waitpid(serverPid_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Truncating the file makes requests() count just what the current test has sent. The temporary
  // stream is closed at the end of the statement.
  void SetUp() override { std::ofstream(folder_ + "/requests.log", std::ios::trunc); }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(listPort_) + path; }

  static std::string listEndpoint() { return "127.0.0.1:" + std::to_string(listPort_); }

  /// A session that trusts the test CA and may reach the list server, the one local endpoint
  /// it names; every other local address stays refused.
  static HTTPSession session() {
    HTTPSession::Options options;
    options.caFile = folder_ + "/ca.pem";
    options.reachableLocalEndpoints = {listEndpoint()};
    return HTTPSession(options);
  }

  // Reads one JSON object per line in log order. An empty log gives an empty vector, and a line
  // that is not JSON throws and fails the test.
  static std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> result;
    std::ifstream log(folder_ + "/requests.log");
    for (std::string line; std::getline(log, line);) result.push_back(nlohmann::json::parse(line));
    return result;
  }

  // Gives the status carried by the rejection, or -1 when the request was accepted, a value no
  // HTTP status can have. An HTTPError is not caught here, so a transport failure fails the test
  // instead of passing for a rejection.
  static int rejectedStatus(const std::string& path) {
    HTTPSession trusting = session();
    try {
      Unsubscribe::performOneClick(url(path), &trusting);
    } catch (const UnsubscribeError& error) {
      return error.status();
    }
    return -1;
  }

  static inline std::string folder_;
  // -1 until the server has been spawned.
  static inline pid_t serverPid_ = -1;
  static inline int listPort_ = 0;
  // Port of the second server, which must receive no request in these tests.
  static inline int targetPort_ = 0;
};

TEST_F(OneClickServer, AcceptedRequestIsTheRfc8058Post) {
  HTTPSession trusting = session();
  ASSERT_NO_THROW(Unsubscribe::performOneClick(url("/accept"), &trusting));
  // The second request goes through the same session on purpose: a cookie kept from the first
  // answer would show up here.
  ASSERT_NO_THROW(Unsubscribe::performOneClick(url("/accept"), &trusting));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/accept");
    EXPECT_EQ(request["contentType"], "application/x-www-form-urlencoded");
    EXPECT_EQ(request["body"], "List-Unsubscribe=One-Click");
    EXPECT_TRUE(request["cookie"].is_null()) << "a cookie set by the first answer came back";
  }
}

TEST_F(OneClickServer, NotFoundIsRejected) {
  HTTPSession trusting = session();
  try {
    Unsubscribe::performOneClick(url("/missing"), &trusting);
    // Without this line, a call that returns normally would skip the catch block and the test
    // would pass.
    FAIL() << "no error";
  } catch (const UnsubscribeError& error) {
    EXPECT_EQ(error, UnsubscribeError::rejected(404));
    EXPECT_STREQ(error.what(), "The mailing list didn't accept the request (404). Try its unsubscribe page instead.");
  }
}

TEST_F(OneClickServer, RedirectsToPlainHttpOrLocalAddressesAreNotFollowed) {
  // A redirect that is not followed is reported with its own status, whether followsRedirect turns
  // the target down or send refuses its address on the next hop. "/no-location" is rejected
  // because there is no target to follow.
  EXPECT_EQ(rejectedStatus("/to-http"), 302);
  EXPECT_EQ(rejectedStatus("/to-loopback"), 307);
  EXPECT_EQ(rejectedStatus("/to-localhost"), 308);  // a name that resolves to loopback
  EXPECT_EQ(rejectedStatus("/no-location"), 302);
  // Back to the list server itself, the one local endpoint the session may reach, is followed.
  EXPECT_EQ(rejectedStatus("/to-self"), -1);
  for (const auto& request : requests()) EXPECT_EQ(request["server"], "list") << request.dump();
  // The four rejected paths make one request each, and "/to-self" makes two, the first one and the
  // followed one.
  EXPECT_EQ(requests().size(), 6u);
}

// The first request is the sender's choice as much as a redirect is: an address inside the
// user's machine or network is refused before any connection, whether written as a number or
// as a name that resolves to one.
TEST_F(OneClickServer, TheFirstRequestToALocalAddressIsRefused) {
  // The test CA is known to this session too, so a failure cannot be blamed on the certificate;
  // what is missing is the permission to reach a local endpoint.
  HTTPSession::Options trustOnly;
  trustOnly.caFile = folder_ + "/ca.pem";
  const HTTPSession withoutAllowance(trustOnly);
  // The permission covers one exact host and port. The table therefore tries another address with
  // the same port, and the same address with another port.
  const HTTPSession allowingTheList = session();
  struct Case {
    const char* name;
    std::string url;
    const HTTPSession* session;
  };
  const std::string port = std::to_string(listPort_);
  const std::vector<Case> cases = {
      {"loopback-address", url("/accept"), &withoutAllowance},
      {"name-resolving-to-loopback", "https://localhost:" + port + "/accept", &withoutAllowance},
      {"another-loopback-address", "https://127.0.0.2:" + port + "/accept", &allowingTheList},
      {"the-other-server", "https://127.0.0.1:" + std::to_string(targetPort_) + "/hit", &allowingTheList},
  };
  for (const auto& c : cases) {
    try {
      Unsubscribe::performOneClick(c.url, c.session);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const HTTPError& error) {
      // On the first hop performOneClick passes the HTTPError on unchanged. Only after a redirect
      // would it turn a refused address into a rejection.
      EXPECT_EQ(error.kind(), HTTPError::Kind::refusedAddress) << c.name << ": " << error.what();
    }
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(OneClickServer, UntrustedCertificateIsATransportError) {
  HTTPSession::Options systemStore;  // it does not know the test CA
  // Allowing the endpoint lets the request get past the address check and reach the TLS handshake,
  // which is what this test is about.
  systemStore.reachableLocalEndpoints = {listEndpoint()};
  const HTTPSession untrusting(systemStore);
  try {
    Unsubscribe::performOneClick(url("/accept"), &untrusting);
    FAIL() << "no error";
  } catch (const HTTPError& error) {
    EXPECT_EQ(error.kind(), HTTPError::Kind::tls) << error.what();
  }
  // The handshake fails before the HTTP request is sent, so the server has nothing to log.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quenvale
