#pragma once
// Runs one coroutine to its end on a fresh io_context of the calling thread.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace kestovar::bridge::testing {

template <class T>
T runCoroutine(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

}  // namespace kestovar::bridge::testing
