#pragma once
// Runs chat coroutines to completion on a private event loop against a loopback provider.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/ai/ai_chat.hpp"
#include "core/ai/tests/provider_server.hpp"

namespace quenvale::testing {

struct ChatFixture : ::testing::Test {
  asio::io_context io;

  template <class T>
  T run(asio::awaitable<T> operation) {
    auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.restart();
    io.run();
    return result.get();
  }

  static std::shared_ptr<AISession> sessionFor(const ProviderServer& server) {
    auto session = std::make_shared<AISession>();
    session->endpoints = {server.baseURL(), server.baseURL()};
    session->chatTimeout = std::chrono::seconds(10);
    session->listTimeout = std::chrono::seconds(10);
    return session;
  }

  /// The reader's whole text after each value of the stream.
  static asio::awaitable<std::vector<std::string>> values(AnswerStream stream) {
    std::vector<std::string> all;
    AnswerText text;
    while (auto change = co_await stream.next()) {
      text.apply(*change);
      all.push_back(text.text());
    }
    co_return all;
  }

  /// An update that keeps the reader's whole text after each change in `texts`.
  static AIChat::Update recording(std::vector<std::string>& texts) {
    auto text = std::make_shared<AnswerText>();
    return [text, &texts](AnswerChange change) -> asio::awaitable<void> {
      text->apply(change);
      texts.push_back(text->text());
      co_return;
    };
  }

  /// A port on loopback where nothing listens.
  static int closedPort();
};

}  // namespace quenvale::testing
