/*
 * Runs a Python DNS server as a child process for the lifetime of one object. The constructor
 * writes the zone to a temporary file, forks, and waits on a pipe for the port number the child
 * prints. stop() ends and reaps the child and removes the file, from the destructor as well as
 * after a failed start.
 */
#include "testing/dns/dns_test_server.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestovar::testing {

DNSTestServer::DNSTestServer(const std::string& zoneJSON) {
  char pattern[] = "/tmp/kestovar-dns-zone-XXXXXX";
  const int zoneFd = mkstemp(pattern);
  if (zoneFd < 0) throw std::runtime_error("cannot create a zone file for the DNS test server");
  close(zoneFd);
  zoneFile_ = pattern;
  // The temporary stream is flushed and closed at the end of this statement, so the zone is
  // written before the child starts.
  std::ofstream(zoneFile_) << zoneJSON;

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("cannot create a pipe for the DNS test server");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the DNS test server");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
    // Covers a parent that died before prctl took effect, when no signal would come.
    if (getppid() != parent) _exit(1);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const std::string zone = zoneFile_.string();
    execl("/usr/bin/python3", "python3", KESTOVAR_DNS_SERVER_SCRIPT, zone.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held this end open, read could not report end of file if the child exited
  // early.
  close(out[1]);

  // The server prints its port once it listens.
  std::string line;
  pollfd fd{out[0], POLLIN, 0};
  // The 20 seconds apply to each wait, not to the whole start.
  while (line.find('\n') == std::string::npos && poll(&fd, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0 || port_ > 65535) {
    // A throwing constructor does not run the destructor, so clean up here.
    stop();
    throw std::runtime_error("the DNS test server did not start (is python3-dnslib installed?): " + line);
  }
}

DNSTestServer::~DNSTestServer() { stop(); }

void DNSTestServer::stop() {
  // Passing -1 to kill would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::error_code ignored;
  if (!zoneFile_.empty()) std::filesystem::remove(zoneFile_, ignored);
}

}  // namespace kestovar::testing
