/*
 * Runs the SMTP client against a peer whose replies the test sends by hand, on a clock the test
 * advances. A test calls make, starts an operation on the server's executor as a future, answers
 * its commands through peer, and then reads the result or the error. The test must follow the
 * client's order of commands, because reading a line waits for the client to send it.
 */
#pragma once
// A scripted SMTP peer on 127.0.0.1 for replies a real server does not give on demand, and the
// SMTPServer it talks to, with a manual clock for every timeout.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>
#include <future>
#include <thread>

#include "mailproto/net/tests/loopback_server.hpp"
#include "mailproto/smtp/smtp_server.hpp"

namespace tarnwick::testing {

// The mutex is needed because records arrive from the server's thread while the test reads them.
class CapturingLog : public LogHandler {
 public:
  void write(const std::string& label, LogLevel, std::string_view message) override {
    std::lock_guard guard(mutex_);
    lines_.push_back(label + " " + std::string(message));
  }
  // Returns a copy, so callers can loop over it without holding the lock.
  std::vector<std::string> lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  bool contains(std::string_view text) const {
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Waits for the operation and returns its exception, or null on success. This uses up the future,
// so it can be asked once.
template <class T>
std::exception_ptr failureOf(std::future<T>& f) {
  try {
    f.get();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Returns the failure as an E. Success or an exception of another type throws instead, which fails
// the test with the reason in its message.
template <class E, class T>
E errorOf(std::future<T>& f) {
  auto e = failureOf(f);
  if (!e) throw std::runtime_error("the operation succeeded");
  try {
    std::rethrow_exception(e);
  } catch (const E& typed) {
    return typed;
  } catch (const std::exception& other) {
    throw std::runtime_error(std::string("another error: ") + other.what());
  }
}

class ScriptedSMTPTest : public ::testing::Test {
 protected:
  static constexpr const char* kCapabilities = "250-fake.example\r\n250-8BITMIME\r\n250-SIZE 100000\r\n250 HELP\r\n";

  void make(MailTransportSecurity security = MailTransportSecurity::plainText,
            SMTPSubmissionTimeouts timeouts = SMTPSubmissionTimeouts::standard(), int port = 0) {
    SMTPServerEnvironment environment;
    environment.clock = clock;
    environment.logLevel = LogLevel::trace;
    environment.wireLogLevel = LogLevel::trace;
    environment.logHandler = log;
    server = std::make_unique<SMTPServer>(
        "127.0.0.1", port ? port : peer.port(), security, MailCertificateVerificationPolicy::fullVerification,
        MailTLSMinimumVersion::tlsv12, 1, timeouts, SMTPServer::defaultClientIdentity, environment);
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> operation) {
    return asio::co_spawn(server->executor(), std::move(operation), asio::use_future);
  }
  template <class T>
  std::future<T> startCancellable(asio::awaitable<T> operation) {
    return asio::co_spawn(server->executor(), std::move(operation),
                          asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  }
  void cancelOperation() {
    // Posted to the executor because a cancellation signal is not thread-safe and the operation
    // runs there.
    asio::post(server->executor(), [this] { cancel.emit(asio::cancellation_type::terminal); });
  }

  std::string line() { return peer.receiveUntil("\r\n"); }
  void expectLine(const std::string& expected) { EXPECT_EQ(line(), expected + "\r\n"); }

  void connect(const std::string& capabilities = kCapabilities) {
    // Started before accept, which waits for the client to dial in.
    auto done = start(server->connect());
    peer.accept();
    peer.send("220 fake.example ESMTP\r\n");
    expectLine("EHLO [127.0.0.1]");
    peer.send(capabilities);
    done.get();
  }

  /// Moves the clock on in steps until the operation ends (each step far below any timeout).
  template <class T>
  void advanceUntilDone(std::future<T>& f, double seconds) {
    // A step is a hundredth of the given time and 150 steps reach 1.5 times it: 5 seconds give
    // steps of 50 ms and at most 7.5 s.
    const auto step = std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e7));
    for (int i = 0; i < 150; ++i) {
      if (f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return;
      clock->advance(step);
      // Gives the client real time to set a timer or to act on one that has fired.
      f.wait_for(std::chrono::milliseconds(2));
    }
  }

  net::testing::LoopbackServer peer;
  std::shared_ptr<net::ManualClock> clock = std::make_shared<net::ManualClock>();
  std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
  asio::cancellation_signal cancel;
  // Declared last and so destroyed first, while the peer and the cancellation signal still exist.
  std::unique_ptr<SMTPServer> server;
};

}  // namespace tarnwick::testing
