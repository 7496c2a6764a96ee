#pragma once
// The error of every mail service operation and of the tools' argument readers, with a
// description meant for the AI client.

#include <stdexcept>
#include <string>

namespace mailapi {

class ServiceError : public std::runtime_error {
 public:
  enum class Kind { notFound, invalid };

  /// An id or name given by the caller matched nothing; described as "Not found: " + `what`.
  static ServiceError notFound(std::string what) { return ServiceError(Kind::notFound, std::move(what)); }
  /// An argument or the store's state does not allow the operation; `sentence` is the description.
  static ServiceError invalid(std::string sentence) { return ServiceError(Kind::invalid, std::move(sentence)); }

  Kind kind() const { return kind_; }
  /// The text the error carries (without "Not found: ").
  const std::string& payload() const { return payload_; }
  /// The user-facing description (also what()).
  std::string description() const { return what(); }

 private:
  ServiceError(Kind kind, std::string payload)
      : std::runtime_error(shown(kind == Kind::notFound ? "Not found: " + payload : payload)),
        kind_(kind),
        payload_(std::move(payload)) {}
  /// A NUL the caller's text brought in is written as \0: the description is read up to its
  /// first NUL (what()), and would end there.
  static std::string shown(std::string text) {
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2))
      text.replace(at, 1, "\\0");
    return text;
  }
  Kind kind_;
  std::string payload_;
};

}  // namespace mailapi
