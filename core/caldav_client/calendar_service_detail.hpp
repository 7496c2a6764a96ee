#pragma once
// Pieces shared by the calendar service's source files. Pulls in Asio: include only in them.

#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>

#include "core/caldav_client/calendar_service.hpp"
#include "core/support/logger.hpp"

namespace quenvale {

namespace detail {

inline const Logger& log() {
  static const Logger logger("com.brennacott.kestovar", "caldav");
  return logger;
}

/// A decimal signed 64-bit integer filling the whole text.
inline std::optional<std::int64_t> decimalInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// The text parses and one of its events has attendees.
inline bool hasInvitees(std::string_view ics, const Calendar& calendar) {
  const auto object = CalendarObject::parse(ics, calendar);
  if (!object) return false;
  for (const auto& component : object->components) {
    if (!component->attendeeEmails.empty()) return true;
  }
  return false;
}

/// The first event without a recurrence identifier.
inline const CalendarObject::Component* master(const CalendarObject& object) {
  for (const auto& component : object.components) {
    if (!component->recurrenceId) return component.get();
  }
  return nullptr;
}

}  // namespace detail

/// A stored event row read once: kept while the row's change stamp stays the same (the text can
/// change under the same entity tag).
struct CalDAVService::ParsedEvent {
  CalDAVEventRecord row;
  std::int64_t changeStamp = 0;
  std::optional<CalendarObject> object;  ///< absent when the text does not parse
  /// No occurrence starts before `earliest` or ends after `latest` (infinite for open rules).
  Instant earliest{};
  Instant latest{};
  /// The events of the last range listed, made for `listedCalendar`; the views ask for the same
  /// days again and again.
  std::optional<std::pair<Instant, Instant>> listedRange;
  CalendarStore::CalendarInfo listedCalendar;
  std::vector<CalendarStore::Event> listedEvents;
};

// Runs blocking work (network requests) on the worker pool and resumes on the service's strand
// with its result or its exception. Not a coroutine itself on purpose: GCC 12 destroys a temporary
// argument of a coroutine called inside a co_await expression twice, and `co_await blocking([..]
// { ... })` is the natural way to write this.
template <class F>
auto CalDAVService::blocking(F work) -> asio::awaitable<decltype(work())> {
  using T = decltype(work());
  static_assert(std::is_default_constructible_v<T>, "blocking work must give a default-constructible value");
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
      [this, work = std::move(work)](auto handler) mutable {
        // The guard keeps the service's event loop running while the work is away on the pool.
        auto guard = asio::prefer(strand_.get_inner_executor(), asio::execution::outstanding_work.tracked);
        asio::post(*workers_,
                   [this, work = std::move(work), handler = std::move(handler), guard = std::move(guard)]() mutable {
                     std::exception_ptr failure;
                     T result{};
                     try {
                       result = work();
                     } catch (...) {
                       failure = std::current_exception();
                     }
                     asio::post(strand_, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                       std::move(handler)(failure, std::move(result));
                     });
                   });
      },
      asio::use_awaitable);
}

}  // namespace quenvale
