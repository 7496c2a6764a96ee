#pragma once
// An optional value kept on the heap, copied deeply: lets two types hold each other
// (a message part may hold the summary of an embedded message, which holds parts).

#include <memory>
#include <optional>
#include <utility>

namespace tarnwick {

template <class T>
class IndirectOptional {
 public:
  IndirectOptional() = default;
  IndirectOptional(std::nullopt_t) {}                                           // NOLINT: implicit like std::optional
  IndirectOptional(const T& value) : ptr_(std::make_unique<T>(value)) {}        // NOLINT
  IndirectOptional(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  IndirectOptional(const IndirectOptional& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  IndirectOptional(IndirectOptional&&) noexcept = default;
  IndirectOptional& operator=(const IndirectOptional& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  IndirectOptional& operator=(IndirectOptional&&) noexcept = default;
  IndirectOptional& operator=(std::nullopt_t) {
    ptr_.reset();
    return *this;
  }
  ~IndirectOptional() = default;

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }
  const T& value() const {
    if (!ptr_) throw std::bad_optional_access();
    return *ptr_;
  }
  void reset() { ptr_.reset(); }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace tarnwick
