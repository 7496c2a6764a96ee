#pragma once
// Running the calendar side's coroutines to their end from a test: spawned on the main executor,
// with the GLib main context pumped until they finish.

#include <glib.h>

#include <asio/co_spawn.hpp>

#include <exception>
#include <optional>

#include "app/model/main_context.hpp"

namespace kestovar::testing {

template <class T>
T runOnMain(MainContext& main, GMainContext* glib, asio::awaitable<T> operation) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(asio::any_io_executor(main.executor()), std::move(operation), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
    done = true;
  });
  while (!done) g_main_context_iteration(glib, TRUE);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void runOnMain(MainContext& main, GMainContext* glib, asio::awaitable<void> operation) {
  runOnMain(main, glib, [](asio::awaitable<void> op) -> asio::awaitable<bool> {
    co_await std::move(op);
    co_return true;
  }(std::move(operation)));
}

}  // namespace kestovar::testing
