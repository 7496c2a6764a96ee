#pragma once
// The save panel, the desktop and the unsubscribe confirmation as the mailbox operations' tests
// answer them, and the moves of running a task on the model's main loop.

#include <asio/co_spawn.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/tests/launch_fakes.hpp"

namespace kestovar::testing {

inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

/// The save panel: records the proposed names; answers `answer`, or waits for `gate` first.
class Panel : public FileChooser {
 public:
  asio::awaitable<std::optional<SaveChoice>> chooseSaveFile(std::string proposedName) override {
    proposed.push_back(proposedName);
    if (gate) co_await gate->pass();
    co_return answer;
  }
  asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(std::string,
                                                                     std::optional<std::filesystem::path>) override {
    co_return std::nullopt;
  }
  std::vector<std::string> proposed;
  std::optional<SaveChoice> answer;
  std::shared_ptr<Gate> gate;
};

class Desktop : public Launcher {
 public:
  bool openFile(const std::filesystem::path&) override { return true; }
  bool openLink(const std::string& url) override {
    links.push_back(url);
    return true;
  }
  void showInFolder(const std::filesystem::path& file) override { shown.push_back(file); }
  std::vector<std::string> links;
  std::vector<std::filesystem::path> shown;
};

class Confirmation : public MailboxPrompts {
 public:
  asio::awaitable<bool> confirmUnsubscribeMail(UnsubscribeMail mail) override {
    shown.push_back(mail);
    co_return answer;
  }
  std::vector<UnsubscribeMail> shown;
  bool answer = true;
};

/// Dispatches the test's main loop until the condition holds.
using LoopUntil = std::function<void(const std::function<bool()>&)>;

/// Runs a task on the model's main executor until it ends; the task's failure is thrown.
template <class T>
T runOnMain(const LoopUntil& loopUntil, AppModel& model, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(asio::any_io_executor(model.executor()), std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
    done = true;
  });
  loopUntil([&] { return done; });
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void runOnMain(const LoopUntil& loopUntil, AppModel& model, asio::awaitable<void> task) {
  runOnMain(loopUntil, model, [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(task)));
}

}  // namespace kestovar::testing
