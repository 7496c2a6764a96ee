/*
 * Classifies a stored exception by rethrowing it inside a try block and letting the catch clauses
 * match its type; two error types are split further by their kind(). Clauses are tried from top to
 * bottom, so a class derived from another listed one has to stay above it.
 */
#include "mailproto/connection/imap_failure.hpp"

#include <system_error>

#include "mailproto/connection/imap_pipeline.hpp"
#include "mailproto/connection/imap_response_limit_guard.hpp"
#include "mailproto/imapcmd/idle_noop.hpp"
#include "mailproto/imapcmd/pipelined_dispatcher.hpp"
#include "mailproto/net/errors.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick {

IMAPFailureKind imapFailureKind(std::exception_ptr error) {
  if (!error) return IMAPFailureKind::answered;
  try {
    std::rethrow_exception(error);
  } catch (const IMAPError& e) {
    switch (e.kind()) {
      case IMAPError::Kind::connectionFailed:
      case IMAPError::Kind::timeout:
      case IMAPError::Kind::greetingFailed:
        return IMAPFailureKind::transport;
      // A kind added to IMAPError later lands here, so breaksIMAPConnection() reports false for it
      // until it gets its own case.
      default:
        return IMAPFailureKind::answered;
    }
  } catch (const net::ChannelError&) {
    return IMAPFailureKind::transport;
  } catch (const net::EventLoopError&) {
    return IMAPFailureKind::transport;
  } catch (const std::system_error&) {
    return IMAPFailureKind::transport;  // the socket layer's own errors
  } catch (const IMAPCodecError&) {
    return IMAPFailureKind::protocol;
  } catch (const ExceededResponseBodySizeError&) {
    return IMAPFailureKind::protocol;
  } catch (const IMAPProtocolError&) {
    return IMAPFailureKind::protocol;
  } catch (const PipelinedFetchRoutingError&) {
    return IMAPFailureKind::protocol;
  } catch (const PartialFetchError& e) {
    return e.kind() == PartialFetchError::Kind::invalidResponse ? IMAPFailureKind::protocol : IMAPFailureKind::answered;
  } catch (...) {
    // Errors of unlisted types, including ones not derived from std::exception, count as the
    // caller's own.
    return IMAPFailureKind::answered;
  }
}

}  // namespace tarnwick
