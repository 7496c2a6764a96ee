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
      : std::runtime_error(kind == Kind::notFound ? "Not found: " + payload : payload),
        kind_(kind),
        payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

}  // namespace mailapi
