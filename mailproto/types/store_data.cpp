/*
 * Composes the what() text once, at construction, so that what() can return a pointer into the
 * object without building a string in a noexcept function.
 */
#include "mailproto/types/store_data.hpp"

namespace tarnwick {

PartialFetchError::PartialFetchError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  switch (kind_) {
    case Kind::invalidResponse:
      what_ = "invalidResponse(" + text_ + ")";
      break;
    case Kind::invalidRange:
      what_ = "invalidRange";
      break;
    case Kind::messageNotFound:
      what_ = "messageNotFound";
      break;
    case Kind::serverRejected:
      what_ = "serverRejected";
      break;
  }
}

}  // namespace tarnwick
