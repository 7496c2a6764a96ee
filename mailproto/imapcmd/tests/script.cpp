/*
 * Turns the exception a command handler ended with into plain strings, so that tests can compare
 * failures with EXPECT_EQ. One function gives a short key naming the error's type and kind, the
 * other its message. Both rethrow the pointer, as that is how the type behind it can be recovered,
 * and treat a null pointer as no error.
 */
#include "mailproto/imapcmd/tests/script.hpp"

namespace tarnwick::testing {

namespace {
const char* kindName(IMAPError::Kind kind) {
  // Indexed by the numeric value of the kind, so the entries must stand in the same order as the
  // enumerators of IMAPError::Kind, with one for each. A kind added in the middle needs its name
  // at the same place, or later kinds are reported under the wrong name.
  static const char* names[] = {"greetingFailed",
                                "loginFailed",
                                "selectFailed",
                                "logoutFailed",
                                "fetchFailed",
                                "connectionFailed",
                                "invalidArgument",
                                "commandFailed",
                                "searchCharsetNotSupported",
                                "createFailed",
                                "deleteFailed",
                                "renameFailed",
                                "copyFailed",
                                "storeFailed",
                                "expungeFailed",
                                "moveFailed",
                                "moveFailedAfterPossiblePartialCompletion",
                                "moveFailedAfterPartialCompletion",
                                "moveFallbackFailedAfterCopy",
                                "malformedCopyUIDAfterTaggedOK",
                                "commandNotSupported",
                                "authFailed",
                                "unsupportedAuthMechanism",
                                "appendLimitExceeded",
                                "timeout",
                                "emptyIdentifierSet"};
  return names[static_cast<int>(kind)];
}
}  // namespace

std::string errorKey(std::exception_ptr error) {
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    // The specific types are caught before std::exception, because the first matching handler
    // wins.
    return std::string("IMAPError.") + kindName(e.kind());
  } catch (const PartialFetchError& e) {
    return std::string("PartialFetchError.") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

std::string errorText(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace tarnwick::testing
