#pragma once
// The one error type of the store. SQLite failures carry SQLite's extended result code and
// message; record decoding failures (a missing or NULL required column, a value of the wrong
// kind, malformed JSON) carry code 0 and kind `decoding`.

#include <stdexcept>
#include <string>

namespace quenvale {

class StoreError : public std::runtime_error {
 public:
  enum class Kind { sqlite, decoding, misuse };

  StoreError(Kind kind, int code, const std::string& message, std::string sql = {})
      : std::runtime_error(message), kind_(kind), code_(code), sql_(std::move(sql)) {}

  Kind kind() const { return kind_; }
  /// SQLite's extended result code (for example 2067, SQLITE_CONSTRAINT_UNIQUE); 0 otherwise.
  int code() const { return code_; }
  /// The primary result code (code & 0xff).
  int primaryCode() const { return code_ & 0xff; }
  /// The statement that failed, when there was one.
  const std::string& sql() const { return sql_; }

  static StoreError decoding(const std::string& message) { return {Kind::decoding, 0, message}; }

 private:
  Kind kind_;
  int code_;
  std::string sql_;
};

}  // namespace quenvale
