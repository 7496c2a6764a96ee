#pragma once
// Runs a program as a child with pipes on its standard input, output and error.

#include <sys/types.h>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestovar::bridge::testing {

class ChildProcess {
 public:
  // Starts `program` with `args` and exactly the environment `env`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write(const std::string& text);
  void closeInput();

  // The next line of standard output without its line feed; none at the end of output or when
  // no line arrives `within`.
  std::optional<std::string> readLine(std::chrono::milliseconds within = std::chrono::seconds(10));
  // The remaining lines up to the end of output; `reachedEnd` tells whether it came `within`.
  std::vector<std::string> readRest(bool& reachedEnd, std::chrono::milliseconds within = std::chrono::seconds(10));

  // Waits for the child to end; its exit status, or -1 when it was killed or did not end `within`.
  int wait(std::chrono::milliseconds within = std::chrono::seconds(15));
  // Everything the child wrote to standard error (complete once it has ended).
  std::string errorOutput();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string outBuffer_;
  std::size_t outScanned_ = 0;  // bytes of outBuffer_ known to hold no line feed
  bool outEnded_ = false;
  std::thread errReader_;
  std::mutex errMutex_;
  bool errEnded_ = false;
  std::string err_;
  std::optional<int> status_;
};

// A temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text, unsigned mode = 0644);

}  // namespace kestovar::bridge::testing
