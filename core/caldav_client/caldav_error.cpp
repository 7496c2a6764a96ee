/*
 * Gives an English sentence for each kind of calendar failure. The sentence serves both as the
 * exception's what() text and, for kinds without a status, as the catalogue key of the translation
 * shown to users.
 */
#include "core/caldav_client/caldav_error.hpp"

#include "core/support/localized.hpp"

namespace quenvale {

namespace {

std::string englishText(CalDAVError::Kind kind, long status) {
  switch (kind) {
    case CalDAVError::Kind::http:
      return "The calendar server answered with an error (" + std::to_string(status) + ").";
    case CalDAVError::Kind::notFound:
      return "No calendar server was found for this account.";
    case CalDAVError::Kind::unauthorized:
      return "The calendar server didn't accept the account's password.";
    case CalDAVError::Kind::badResponse:
      return "The calendar server sent an answer Pelwyn doesn't understand.";
  }
  return {};
}

}  // namespace

// A status passed with a kind other than http is stored as 0, so operator== compares such errors
// by kind alone.
CalDAVError::CalDAVError(Kind kind, long status)
    : std::runtime_error(englishText(kind, status)), kind_(kind), status_(kind == Kind::http ? status : 0) {}

std::string CalDAVError::userDescription() const {
  if (kind_ == Kind::http) {
    // The catalogue key holds a placeholder for the status.
    std::string text = localized("The calendar server answered with an error (%lld).");
    const std::size_t at = text.find("%lld");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(status_));
    return text;
  }
  // Rewording englishText changes the lookup key, so the catalogue has to change with it.
  return localized(englishText(kind_, status_));
}

}  // namespace quenvale
