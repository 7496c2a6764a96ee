#pragma once
// The token holder: the token a message is sent with, pairing with the application when there is
// none, and the tokens file. One per process; it runs on the bridge's one thread, so its fields
// change only between waits.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/src/reaching.hpp"
#include "bridge/src/waiting.hpp"

namespace kestovar::bridge {

inline constexpr const char* deniedText = "Pelwyn didn't allow access.";

class Tokens {
 public:
  struct Options {
    bool givenTokenMode = false;
    std::string pairingName;
    std::optional<std::filesystem::path> file;
    std::chrono::milliseconds pairTimeout{600'000};
    // Why the application could not be started, when that is known: said with the failure.
    std::function<std::optional<std::string>()> startProblem{};
  };

  // Loads the saved token for the pairing name unless a token was given at start.
  Tokens(asio::any_io_executor executor, Reaching& reaching, Options options);

  // The token from pairing or from the file; none in given-token mode.
  const std::optional<std::string>& paired() const { return paired_; }
  // Why the last pairing gave no token.
  const std::optional<std::string>& failure() const { return failure_; }

  // A token from the pairing in flight, or from a new one; none when pairing failed.
  asio::awaitable<std::optional<std::string>> token();

  // After the application rejected `rejected`: forgets it when it is the paired token, and pairs.
  asio::awaitable<std::optional<std::string>> replaceRejected(const std::string& rejected);

  // The pairing started at launch; asks only while there is no token.
  asio::awaitable<void> startupPairing();

 private:
  asio::awaitable<std::optional<std::string>> pair();
  asio::awaitable<void> runPairing(std::shared_ptr<Pending<std::optional<std::string>>> pending);

  asio::any_io_executor executor_;
  Reaching& reaching_;
  Options options_;
  std::optional<std::string> paired_;
  std::shared_ptr<Pending<std::optional<std::string>>> pairing_;
  std::optional<std::string> failure_;
};

}  // namespace kestovar::bridge
