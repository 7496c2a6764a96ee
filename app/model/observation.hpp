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
#include <utility>
#include <vector>

namespace kestovar {

/// The identity of one observed field.
using FieldId = const void*;

class Registrar {
 public:
  /// Records a read of the field (for the tracking scope that runs, if any).
  void access(FieldId field);
  void willChange(FieldId field);
  void didChange(FieldId field);

  /// Runs `body` and returns the fields it read.
  std::set<FieldId> tracking(const std::function<void()>& body);
  /// Calls `changed` once, after the first change of one of `fields` (then forgets it).
  void onNextChange(std::set<FieldId> fields, std::function<void()> changed);
  /// Calls `changed` after every change of the field until the registrar goes.
  void onEveryChange(FieldId field, std::function<void()> changed);

  /// How many changes the field announced (tests and diagnostics).
  std::uint64_t changeCount(FieldId field) const;

 private:
  std::vector<std::set<FieldId>*> scopes_;
  struct Once {
    std::set<FieldId> fields;
    std::function<void()> changed;
  };
  std::vector<Once> once_;
  std::multimap<FieldId, std::function<void()>> every_;
  std::map<FieldId, std::uint64_t> counts_;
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
