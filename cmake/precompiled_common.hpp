#pragma once
// The standard, JSON and Asio headers most files of this project include, precompiled once for
// the libraries and programs of the sanitizer test build (cmake/Kestovar.cmake) and into the test
// and toolkit headers. A unit that loads them parses none of them and instantiates no template
// the header's own code already did.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace kestovar_precompiled {
// Never called: the uses of JSON most files make, so that the precompiled header instantiates
// their templates (the conversions' type traits above all) once instead of every unit again.
inline void jsonUses(nlohmann::json& value, const std::string& text, std::string_view view) {
  value = nlohmann::json::parse(text);
  value = nlohmann::json::parse(view, nullptr, false);
  value = nlohmann::json::object();
  value = nlohmann::json::array();
  value = {{"a", 1}, {"b", "text"}, {"c", true}, {"d", text}};
  value["a"] = 1;
  value["b"] = "text";
  value["c"] = true;
  value["d"] = text;
  value["e"] = std::int64_t{1};
  value["f"] = std::uint64_t{1};
  value["g"] = 1.5;
  value["h"] = nullptr;
  value["i"] = std::vector<std::string>{text};
  value["j"] = std::string(view);
  value.push_back(value);
  value.push_back(text);
  value.emplace_back(1);
  std::string s = value.get<std::string>();
  s = value.value("k", std::string());
  s = value.value("k", "");
  s += value.dump();
  s += value.dump(2);
  std::int64_t n = value.get<std::int64_t>() + value.value("k", std::int64_t{0});
  n += value.get<int>() + value.value("k", 0);
  n += static_cast<std::int64_t>(value.get<std::uint64_t>());
  bool b = value.get<bool>() || value.value("k", false) || value.contains("k") || value.is_object() ||
           value.is_array() || value.is_string() || value.is_number_integer() || value.is_boolean() ||
           value.is_null() || value.empty() || value == value;
  double d = value.get<double>();
  auto list = value.get<std::vector<std::string>>();
  for (auto& [key, item] : value.items()) s += key + item.dump();
  for (const auto& item : value) s += item.dump();
  if (auto it = value.find("k"); it != value.end()) s += it->dump();
  (void)value.at("k");
  (void)value.size();
  (void)n, (void)b, (void)d, (void)list;
}
}  // namespace kestovar_precompiled

namespace kestovar_precompiled {
// Never called either: the coroutine machinery most asynchronous files instantiate.
inline asio::awaitable<void> waitOnce(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::use_awaitable);
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}
inline asio::awaitable<bool> answerOnce() { co_return true; }
inline asio::awaitable<std::string> textOnce() { co_return std::string(); }
inline void asioUses(asio::io_context& context, asio::steady_timer& timer, asio::cancellation_signal& signal) {
  asio::co_spawn(context, waitOnce(timer), asio::detached);
  asio::co_spawn(context.get_executor(), waitOnce(timer),
                 asio::bind_cancellation_slot(signal.slot(), asio::detached));
  auto answer = asio::co_spawn(context, answerOnce(), asio::use_future);
  auto text = asio::co_spawn(context, textOnce(), asio::use_future);
  asio::co_spawn(context, [&]() -> asio::awaitable<void> { co_await waitOnce(timer); }, asio::detached);
  asio::post(context, [] {});
  asio::any_io_executor executor = context.get_executor();
  asio::post(executor, [] {});
  (void)answer, (void)text;
}
}  // namespace kestovar_precompiled
