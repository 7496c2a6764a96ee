/*
 * Checks parser limits before a connection uses them, and closes a connection whose FETCH response
 * announces too many body bytes. Inbound responses pass through channelRead, which keeps a running
 * total between calls; errors from handlers nearer the socket arrive in errorCaught. Both end in
 * failConnection when a limit was passed, which logs, hands the error on and closes, while other
 * traffic is forwarded unchanged.
 */
#include "mailproto/connection/imap_response_limit_guard.hpp"

#include <cstdio>
#include <cstdlib>

#include "mailproto/imap/response.hpp"

namespace tarnwick {

IMAPParserLimits makeIMAPParserLimits(std::uint64_t bodySizeLimit, std::int64_t messageAttributeLimit,
                                      std::int64_t literalSizeLimit) {
  // The upper bound is inclusive: a literal limit of 8192 is accepted, 8193 aborts.
  if (bodySizeLimit == 0 || messageAttributeLimit <= 0 || literalSizeLimit < 1 ||
      literalSizeLimit > maximumSupportedLiteralSizeLimit) {
    std::fprintf(stderr, "IMAPParserLimits out of range: body %llu, attributes %lld, literal %lld\n",
                 static_cast<unsigned long long>(bodySizeLimit), static_cast<long long>(messageAttributeLimit),
                 static_cast<long long>(literalSizeLimit));
    std::abort();
  }
  IMAPParserLimits limits;
  limits.bodySizeLimit = bodySizeLimit;
  limits.messageAttributeLimit = messageAttributeLimit;
  limits.literalSizeLimit = literalSizeLimit;
  return limits;
}

ExceededResponseBodySizeError::ExceededResponseBodySizeError(std::uint64_t accumulated, std::uint64_t maximum)
    : std::runtime_error("FETCH response declared " + std::to_string(accumulated) +
                         " bytes of body data across its sections, exceeding the configured limit of " +
                         std::to_string(maximum)),
      accumulatedCount(accumulated),
      maximumCount(maximum) {}

void IMAPResponseLimitGuard::channelRead(net::ChannelHandlerContext& context, std::any message) {
  // Without a limit the pointer stays null and the message is forwarded uninspected; the pointer
  // form of any_cast also gives null, not an exception, for another type.
  const auto* response = bodySizeLimit_ ? std::any_cast<imap::Response>(&message) : nullptr;
  if (response) {
    if (response->is<imap::FetchStart>() || response->is<imap::FetchStartUID>() || response->is<imap::FetchFinish>()) {
      accumulated_ = 0;
    } else if (const auto* begin = response->get<imap::FetchBodyBegin>()) {
      if (begin->size > 0) {
        // The sum saturates instead of wrapping: with 10 counted, a size of the largest value
        // would wrap to 9 and pass the check.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - accumulated_;
        accumulated_ = begin->size > room ? std::numeric_limits<std::uint64_t>::max() : accumulated_ + begin->size;
      }
      // Reaching the limit exactly is allowed: with a limit of 100, sections of 60 and 40 pass and
      // one more byte fails. The response that crosses it is not forwarded.
      if (accumulated_ > *bodySizeLimit_) {
        const ExceededResponseBodySizeError error(accumulated_, *bodySizeLimit_);
        failConnection(context, std::make_exception_ptr(error), error.description());
        return;
      }
    }
  }
  context.fireChannelRead(std::move(message));
}

void IMAPResponseLimitGuard::errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) {
  if (!isParserLimitError(error)) {
    context.fireErrorCaught(error);
    return;
  }
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  failConnection(context, error, text);
}

void IMAPResponseLimitGuard::failConnection(net::ChannelHandlerContext& context, std::exception_ptr error,
                                            const std::string& text) {
  if (logger_.admits(LogLevel::warning))
    logger_.log(LogLevel::warning, connectionContext_ + " Parser limit exceeded, closing connection: " + text);
  // The error goes on before the close is requested, so later handlers learn the cause first.
  context.fireErrorCaught(error);
  (void)context.close();
}

bool IMAPResponseLimitGuard::isParserLimitError(std::exception_ptr error) {
  if (!error) return false;
  try {
    // Rethrowing is how the type behind an exception_ptr is found; codec errors of another kind
    // give false.
    std::rethrow_exception(error);
  } catch (const ExceededResponseBodySizeError&) {
    return true;
  } catch (const IMAPCodecError& e) {
    return e.kind() == IMAPCodecError::Kind::parserLimit;
  } catch (...) {
    return false;
  }
}

}  // namespace tarnwick
