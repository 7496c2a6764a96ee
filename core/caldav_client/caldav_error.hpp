#pragma once
// The error of every CalDAV request and discovery step.

#include <stdexcept>
#include <string>

namespace quenvale {

class CalDAVError : public std::runtime_error {
 public:
  enum class Kind {
    http,          // the server answered with an error status (`status()`)
    notFound,      // 404, or no server found for the account
    unauthorized,  // 401 or 403
    badResponse,   // not an HTTP answer, or an answer that could not be read
  };

  static CalDAVError http(long status) { return CalDAVError(Kind::http, status); }
  static CalDAVError notFound() { return CalDAVError(Kind::notFound); }
  static CalDAVError unauthorized() { return CalDAVError(Kind::unauthorized); }
  static CalDAVError badResponse() { return CalDAVError(Kind::badResponse); }

  Kind kind() const { return kind_; }
  /// The HTTP status of a `Kind::http` error; 0 for the other kinds.
  long status() const { return status_; }
  /// The description shown to the user, in the user's language.
  std::string userDescription() const;

  bool operator==(const CalDAVError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

 private:
  explicit CalDAVError(Kind kind, long status = 0);
  Kind kind_;
  long status_;
};

}  // namespace quenvale
