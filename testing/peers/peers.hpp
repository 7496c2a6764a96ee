#pragma once
// Where the test peers started by the CTest fixture "peers" listen (testing/peers/peers-up.sh).
//
// A test that talks to Dovecot, the SMTP sink, Radicale or Xandikos is registered with
// `kestovar_test(NAME ... LIBS kestovar_peers_testing FIXTURES peers)` and reads everything here;
// nothing is hard-coded, since every build tree runs its own peers on ports picked at start.
// All servers listen on 127.0.0.1 only; their certificate names "localhost" and 127.0.0.1.

#include <filesystem>
#include <string>
#include <vector>

namespace kestovar::testing {

struct PeerUser {
  std::string user;  // full login name, e.g. "alice@example.test"
  std::string password;
  std::string token;  // an OAuth access token the IMAP server accepts for XOAUTH2/OAUTHBEARER
};

struct Peers {
  std::string host;                     // "127.0.0.1"
  int imapPort = 0;                     // IMAP, STARTTLS advertised
  int imapsPort = 0;                    // IMAP over implicit TLS
  int oauthPort = 0;                    // token-introspection endpoint used by Dovecot
  int submissionPort = 0;               // SMTP submission, STARTTLS required before AUTH/MAIL
  int smtpsPort = 0;                    // SMTP submission over implicit TLS
  int limitedSubmissionPort = 0;        // as submissionPort, but announcing "SIZE limitedSubmissionSize"
  long long limitedSubmissionSize = 0;  // and refusing larger messages (552)
  int caldavPort = 0;                   // Radicale (plain HTTP)
  int caldavsPort = 0;                  // the same Radicale store over TLS
  int xandikosPort = 0;                 // Xandikos (plain HTTP, no authentication)
  // The same Dovecot (same users and mail) on further loopback addresses, plain text only (log in
  // with MailTransportSecurity plainText), advertising fewer extensions:
  std::string imapTrimmedHost;  // "127.0.0.2": neither MOVE nor UIDPLUS
  int imapTrimmedPort = 0;
  std::string imapCondstoreHost;  // "127.0.0.3": CONDSTORE but not QRESYNC
  int imapCondstorePort = 0;
  std::string imapBasicHost;  // "127.0.0.4": neither CONDSTORE nor QRESYNC
  int imapBasicPort = 0;
  std::string imapUIDPlusHost;  // "127.0.0.5": UIDPLUS without MOVE
  int imapUIDPlusPort = 0;
  std::filesystem::path caFile;       // the CA that signed every server certificate
  std::filesystem::path otherCaFile;  // a CA that signed nothing (for "unknown CA" tests)
  std::filesystem::path smtpOutDir;   // the SMTP sink writes NNNNNN.eml + NNNNNN.json here (the
                                      // JSON holds the envelope, MAIL FROM parameters included)
  std::filesystem::path maildirRoot;  // Dovecot homes: <root>/<user>/Maildir
  PeerUser alice;
  PeerUser bob;
  // test01..test300@example.test, the same password; a test that changes server state should take
  // one of these for itself (by a fixed index per test), since the suite runs tests in parallel.
  std::vector<PeerUser> pool;

  // Parses an env file of KEY=VALUE lines; throws std::runtime_error naming what is missing.
  static Peers fromEnvFile(const std::filesystem::path& file);
};

// The peers of this build tree, read once from the env file that the fixture writes (or from the
// file named by $KESTOVAR_PEERS_ENV). Throws std::runtime_error with a hint when the peers are not
// running, e.g. when a test program is started by hand without the fixture.
const Peers& peers();

}  // namespace kestovar::testing
