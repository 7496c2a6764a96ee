/*
 * Starts a program with posix_spawn, feeds its standard input and collects what it prints, so that
 * a test can talk to it like a client. Standard error is drained by a background thread into a
 * string guarded by a mutex, while standard output is read on the caller's thread and only when a
 * line is asked for. A test usually writes, closes the input, reads lines and then waits for the
 * exit status, which is kept once collected. The destructor kills and reaps a child whose status
 * was not collected.
 */
#include "bridge/tests/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestovar::bridge::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  // The child keeps just the three ends that dup2 places on 0, 1 and 2, as the copies lose the
  // close-on-exec flag. Had it inherited the write end of its own input, closeInput() would never
  // show it the end of input.
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // argv points into these strings, so the vector must be filled before the pointers are taken and
  // must outlive posix_spawn. The same holds for envStrings and envp.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: while it held a write end, reading that
  // pipe would never report the end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  in_ = inPipe[1];
  out_ = outPipe[0];
  int errFd = errPipe[0];
  // Draining in the background keeps the child from blocking on a full error pipe while the test
  // waits for standard output.
  errReader_ = std::thread([this, errFd] {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(errFd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(errMutex_);
      err_.append(buffer, static_cast<std::size_t>(n));
    }
    close(errFd);
    // The flag changes under the lock that guards err_, so whoever sees it set also sees the
    // complete text.
    std::lock_guard lock(errMutex_);
    errEnded_ = true;
  });
}

ChildProcess::~ChildProcess() {
  closeInput();
  // Without a status the child has not been reaped, so pid_ still belongs to it. This includes a
  // child for which wait() ran out of time.
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
  errReader_.join();
}

void ChildProcess::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A pipe may take fewer bytes than offered, so the loop goes on from the first byte not yet
    // taken.
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("write to child");
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto newline = outBuffer_.find('\n', outScanned_);
    if (newline != std::string::npos) {
      std::string line = outBuffer_.substr(0, newline);
      outBuffer_.erase(0, newline + 1);
      outScanned_ = 0;
      return line;
    }
    // The next search skips what was already looked at. With "ab" buffered and "c\nd" arriving, it
    // starts at 2, finds the line feed at 3, returns "abc" and keeps "d".
    outScanned_ = outBuffer_.size();
    if (outEnded_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the time left decides whether
    // to go on.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      outEnded_ = true;
      // A last piece without a line feed still counts as a line.
      if (!outBuffer_.empty()) outBuffer_.push_back('\n');
    } else {
      outBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

std::vector<std::string> ChildProcess::readRest(bool& reachedEnd, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  std::vector<std::string> lines;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The limit covers the whole call: each line gets the time that the earlier ones left over.
    auto line = readLine(std::max(left, std::chrono::milliseconds(1)));
    if (!line) break;
    lines.push_back(*line);
  }
  reachedEnd = outEnded_;
  return lines;
}

int ChildProcess::wait(std::chrono::milliseconds within) {
  if (status_) return *status_;
  auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The status is stored because waitpid hands it out once. A child ended by a signal is
      // stored as -1, whereas the -1 for running out of time below is not stored, so a later call
      // can still get the real status.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return *status_;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ChildProcess::errorOutput() {
  // Whatever the child wrote is in the pipe by the time it has ended; give the reader a moment.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard lock(errMutex_);
      // After two seconds the text collected so far is returned, even if the pipe has not ended.
      if (errEnded_ || std::chrono::steady_clock::now() > until) return err_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestovar-mcp-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The overload with an error code reports a failed removal without throwing, as a destructor
  // must not throw.
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is closed at the end of this statement, so the text is written before the
  // mode changes. chmod then sets the mode exactly, whatever the umask is.
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

}  // namespace kestovar::bridge::testing
