#pragma once
// Observation of the state object's fields.
//
// A view draws inside Registrar::tracking(), which collects every observed field read while it
// runs; it then asks to be told, once, when one of them changes (Registrar::onNextChange). An
// assignment of an equal value stores it and announces nothing; an assignment of another value,
// and every in-place change, announces the change. Fields may also carry an action that runs
// after every assignment, equal or not (storing a setting, running a queue).
//
// Everything here is used on the main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestovar {

/// The identity of one observed field.
using FieldId = const void*;

class Registrar {
 public:
  /// What onNextChange hands back, to take the request back with cancel().
  using Ticket = std::uint64_t;

  /// Records a read of the field (for the tracking scope that runs, if any).
  void access(FieldId field);
  void willChange(FieldId field);
  void didChange(FieldId field);

  /// Runs `body` and returns the fields it read.
  std::set<FieldId> tracking(const std::function<void()>& body);
  /// Calls `changed` once, after the first change of one of `fields` (then forgets it).
  Ticket onNextChange(std::set<FieldId> fields, std::function<void()> changed);
  /// Forgets a request of onNextChange that has not been called yet (nothing once it was).
  void cancel(Ticket ticket);
  /// Calls `changed` after every change of the field until the registrar goes.
  void onEveryChange(FieldId field, std::function<void()> changed);

  /// How many changes the field announced (tests and diagnostics).
  std::uint64_t changeCount(FieldId field) const;
  /// How many onNextChange requests wait (tests and diagnostics).
  std::size_t waiting() const { return once_.size(); }
  /// Expires when the registrar goes: a view that may outlive its state object asks it before
  /// taking a request back.
  std::weak_ptr<const void> lifetime() const { return life_; }

 private:
  /// Takes the request out of every field's waiting list and returns its call.
  std::function<void()> take(Ticket ticket);

  std::vector<std::set<FieldId>*> scopes_;
  struct Once {
    std::set<FieldId> fields;
    std::function<void()> changed;
  };
  // A change looks up the requests of its field alone: a list scrolled through thousands of rows
  // leaves no requests behind that every later change of any field would walk.
  std::unordered_map<Ticket, Once> once_;
  /// For each field, the requests that wait on it, oldest first.
  std::unordered_map<FieldId, std::vector<Ticket>> waitingOn_;
  Ticket next_ = 0;
  std::multimap<FieldId, std::function<void()>> every_;
  std::map<FieldId, std::uint64_t> counts_;
  std::shared_ptr<const void> life_ = std::make_shared<int>(0);
};

/// Equality of a field's type; NeverEqual for types without one (services): every assignment
/// announces a change.
struct NeverEqual {
  template <class T>
  bool operator()(const T&, const T&) const {
    return false;
  }
};

template <class T, class Equal = std::equal_to<T>>
class Observed {
 public:
  /// Run after every assignment and in-place change, with the value held before it.
  using After = std::function<void(const T& previous)>;

  Observed(Registrar& registrar, T initial = T()) : registrar_(&registrar), value_(std::move(initial)) {}
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

  void setAfter(After after) { after_ = std::move(after); }

  const T& get() const {
    registrar_->access(this);
    return value_;
  }
  const T& operator()() const { return get(); }

  void set(T value) {
    if (Equal{}(value, value_)) {
      T previous = std::exchange(value_, std::move(value));
      if (after_) after_(previous);
      return;
    }
    registrar_->willChange(this);
    T previous = std::exchange(value_, std::move(value));
    registrar_->didChange(this);
    if (after_) after_(previous);
  }
  Observed& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  /// In-place change (append, insert, change one member): always announced.
  template <class F>
  void modify(F&& change) {
    registrar_->access(this);
    registrar_->willChange(this);
    T previous = value_;
    std::forward<F>(change)(value_);
    registrar_->didChange(this);
    if (after_) after_(previous);
  }

  /// In-place change that keeps no copy of the value before it and runs no after action: for an
  /// owner that keeps what that action derives in step itself (a long list losing a few rows).
  template <class F>
  void patch(F&& change) {
    registrar_->willChange(this);
    std::forward<F>(change)(value_);
    registrar_->didChange(this);
  }

  /// The value without recording a read (the state object's own bookkeeping).
  const T& peek() const { return value_; }
  FieldId id() const { return this; }

 private:
  Registrar* registrar_;
  T value_;
  After after_;
};

}  // namespace kestovar
