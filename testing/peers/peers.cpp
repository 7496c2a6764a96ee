/*
 * Turns the KEY=VALUE file that describes the running test peers into a Peers value. fromEnvFile()
 * collects the lines in a map and then fills the fields through helpers that throw with the file
 * and key when an entry is missing or is no port. peers() keeps one loaded result for the whole
 * process behind a mutex.
 */
#include "testing/peers/peers.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kestovar::testing {
namespace {

std::string require(const std::map<std::string, std::string>& values, const std::string& key,
                    const std::filesystem::path& file) {
  auto it = values.find(key);
  // An empty value counts as missing, so callers can rely on non-empty text.
  if (it == values.end() || it->second.empty()) {
    throw std::runtime_error("peers env file " + file.string() + " has no " + key);
  }
  return it->second;
}

int requirePort(const std::map<std::string, std::string>& values, const std::string& key,
                const std::filesystem::path& file) {
  const std::string text = require(values, key, file);
  std::size_t used = 0;
  int port = 0;
  try {
    port = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // `used` must cover the whole text: "143x" parses as 143 with three of four characters used, and
  // is refused. After an exception `used` is 0, which cannot match because require() never returns
  // empty text.
  if (used != text.size() || port <= 0 || port > 65535) {
    throw std::runtime_error("peers env file " + file.string() + ": " + key + " is not a port: " + text);
  }
  return port;
}

// Drops empty parts, so "a,,b," gives "a" and "b".
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) parts.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::string tokenFor(const std::string& user) { return "tok-" + user.substr(0, user.find('@')); }

}  // namespace

Peers Peers::fromEnvFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    throw std::runtime_error("cannot read peers env file " + file.string() +
                             "; the peers are started by the CTest fixture 'peers' (ctest -R peers.up) "
                             "or by testing/peers/peers-up.sh DIR with KESTOVAR_PEERS_ENV=DIR/peers.env");
  }
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a value may contain more of them. A repeated key keeps its last
    // value.
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }

  Peers p;
  // Keys are checked in this order, and the first bad one is the one the exception names.
  p.host = require(values, "PEERS_HOST", file);
  p.imapPort = requirePort(values, "IMAP_PORT", file);
  p.imapsPort = requirePort(values, "IMAPS_PORT", file);
  p.oauthPort = requirePort(values, "OAUTH_PORT", file);
  p.submissionPort = requirePort(values, "SUBMISSION_PORT", file);
  p.smtpsPort = requirePort(values, "SMTPS_PORT", file);
  p.limitedSubmissionPort = requirePort(values, "SMTP_LIMITED_PORT", file);
  p.limitedSubmissionSize = std::stoll(require(values, "SMTP_LIMITED_SIZE", file));
  p.caldavPort = requirePort(values, "CALDAV_PORT", file);
  p.caldavsPort = requirePort(values, "CALDAVS_PORT", file);
  p.xandikosPort = requirePort(values, "XANDIKOS_PORT", file);
  p.imapTrimmedHost = require(values, "IMAP_TRIMMED_HOST", file);
  p.imapTrimmedPort = requirePort(values, "IMAP_TRIMMED_PORT", file);
  p.imapCondstoreHost = require(values, "IMAP_CONDSTORE_HOST", file);
  p.imapCondstorePort = requirePort(values, "IMAP_CONDSTORE_PORT", file);
  p.imapBasicHost = require(values, "IMAP_BASIC_HOST", file);
  p.imapBasicPort = requirePort(values, "IMAP_BASIC_PORT", file);
  p.imapUIDPlusHost = require(values, "IMAP_UIDPLUS_HOST", file);
  p.imapUIDPlusPort = requirePort(values, "IMAP_UIDPLUS_PORT", file);
  p.caFile = require(values, "PEERS_CA", file);
  p.otherCaFile = require(values, "PEERS_OTHER_CA", file);
  p.smtpOutDir = require(values, "SMTP_OUT", file);
  p.maildirRoot = require(values, "MAILDIR_ROOT", file);
  p.alice = {require(values, "ALICE_USER", file), require(values, "ALICE_PASSWORD", file),
             require(values, "ALICE_TOKEN", file)};
  p.bob = {require(values, "BOB_USER", file), require(values, "BOB_PASSWORD", file),
           require(values, "BOB_TOKEN", file)};
  const std::string poolPassword = require(values, "POOL_PASSWORD", file);
  for (const std::string& user : splitCommas(require(values, "POOL_USERS", file))) {
    // Pool users share one password and get derived tokens, while alice and bob have theirs in the
    // file.
    p.pool.push_back({user, poolPassword, tokenFor(user)});
  }
  return p;
}

const Peers& peers() {
  static std::mutex mutex;
  static std::optional<Peers> loaded;
  // Held during loading, so threads that call together parse the file once. If loading throws,
  // `loaded` stays empty and the next call tries again. Once set it is not replaced, so returned
  // references stay valid.
  std::lock_guard lock(mutex);
  if (!loaded) {
    const char* override = std::getenv("KESTOVAR_PEERS_ENV");
    // A variable that is set but empty falls back to the built-in path.
    loaded = Peers::fromEnvFile(override && *override ? override : KESTOVAR_PEERS_ENV_FILE);
  }
  return *loaded;
}

}  // namespace kestovar::testing
