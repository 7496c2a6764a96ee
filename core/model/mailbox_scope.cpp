/*
 * Supplies the text identifier of a scope and its hash, which mixes the kind with whichever value
 * that kind carries.
 */
#include "core/model/mailbox_scope.hpp"

#include "core/model/hashing.hpp"

namespace quenvale {

const std::string& MailboxScope::identifier() const {
  // Static, so the returned reference stays valid after the call when the scope holds no string.
  static const std::string empty;
  return std::holds_alternative<std::string>(value_) ? std::get<std::string>(value_) : empty;
}

}  // namespace quenvale

std::size_t std::hash<quenvale::MailboxScope>::operator()(const quenvale::MailboxScope& s) const noexcept {
  using Kind = quenvale::MailboxScope::Kind;
  // Hashing the kind first gives `mailbox(5)` and `smart(5)` different starting seeds although
  // both carry 5.
  std::size_t seed = quenvale::hashing::of(static_cast<int>(s.kind()));
  switch (s.kind()) {
    case Kind::mailbox:
    case Kind::accountFlagged:
    case Kind::smart:
      quenvale::hashing::addOne(seed, s.id());
      break;
    case Kind::role:
      quenvale::hashing::addOne(seed, std::string(rawValue(s.mailboxRole())));
      break;
    case Kind::flagColor:
      quenvale::hashing::addOne(seed, rawValue(s.color()));
      break;
    case Kind::calendarAccount:
    case Kind::calendarItem:
    case Kind::contactContainer:
      quenvale::hashing::addOne(seed, s.identifier());
      break;
    // The remaining kinds carry no value, so the kind alone decides their hash.
    default:
      break;
  }
  return seed;
}
