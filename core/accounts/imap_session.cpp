/*
 * Tells whether a failure broke the IMAP connection; null never does.
 */
#include "core/accounts/imap_session.hpp"

#include "mailproto/connection/imap_failure.hpp"

namespace quenvale {

bool isConnectionError(std::exception_ptr error) { return error && tarnwick::breaksIMAPConnection(error); }

}  // namespace quenvale
