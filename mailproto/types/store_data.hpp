#pragma once
// The change a STORE makes to flags, the caller's choice for servers without MOVE, and the
// errors of a byte-range body fetch.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "mailproto/types/flag.hpp"

namespace tarnwick {

struct StoreData {
  enum class StoreType { add, remove, replace };

  std::vector<Flag> flags;
  StoreType storeType = StoreType::add;
};

/// What a move does on a server without MOVE (RFC 6851).
enum class MoveFallbackPolicy {
  /// COPY, then STORE +FLAGS (\Deleted), then UID EXPUNGE (or EXPUNGE without UIDPLUS).
  copyStoreExpunge,
  /// Fail with "MOVE command not supported by server".
  disabled,
};

/// The errors of a ranged part fetch. invalidResponse makes the connection unusable.
class PartialFetchError : public std::exception {
 public:
  enum class Kind { invalidResponse, invalidRange, messageNotFound, serverRejected };

  static PartialFetchError invalidResponse(std::string text) {
    return PartialFetchError(Kind::invalidResponse, std::move(text));
  }
  static PartialFetchError invalidRange() { return PartialFetchError(Kind::invalidRange, {}); }
  static PartialFetchError messageNotFound() { return PartialFetchError(Kind::messageNotFound, {}); }
  static PartialFetchError serverRejected() { return PartialFetchError(Kind::serverRejected, {}); }

  Kind kind() const { return kind_; }
  /// The payload of invalidResponse; empty otherwise.
  const std::string& text() const { return text_; }
  /// The case name, with the payload for invalidResponse: "invalidResponse(missing ...)".
  const char* what() const noexcept override { return what_.c_str(); }

  friend bool operator==(const PartialFetchError& a, const PartialFetchError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  PartialFetchError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::string what_;
};

}  // namespace tarnwick
