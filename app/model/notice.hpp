#pragma once
// A transient banner posted by the state object: its kind, texts and actions. Two notices are
// the same banner when their ids are equal, whatever their texts.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/model/date.hpp"

namespace kestovar {

struct Notice {
  enum class Kind { success, info, warning, failure };
  struct Countdown {
    quenvale::Date due;
    /// The title for the remaining whole seconds.
    std::function<std::string(std::int64_t)> title;
  };

  /// A fresh random id (UUID text).
  std::string id;
  Kind kind = Kind::info;
  std::string title;
  std::optional<std::string> message;
  std::optional<std::string> actionTitle;
  std::optional<std::string> secondaryTitle;
  std::function<void()> action;
  std::function<void()> secondaryAction;
  bool isSticky = false;
  std::optional<Countdown> countdown;

  /// A notice with a new id.
  static Notice make(Kind kind, std::string title, std::optional<std::string> message = std::nullopt,
                     bool isSticky = false);

  friend bool operator==(const Notice& a, const Notice& b) { return a.id == b.id; }
};

}  // namespace kestovar
