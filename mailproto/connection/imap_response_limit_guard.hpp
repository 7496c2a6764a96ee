#pragma once
// Bounds on what a connection accepts from an IMAP server beyond the response parser's own: the
// checked form of the parser limits, and IMAPResponseLimitGuard, the inbound handler that adds up
// the body sizes one FETCH response declares across all its sections and stops the connection
// when the sum passes the limit (an oversized body is refused before its bytes are passed on).

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "mailproto/connection/imap_pipeline.hpp"
#include "mailproto/mime/logging.hpp"
#include "mailproto/net/channel.hpp"

namespace tarnwick {

/// The largest literal size limit a connection may be given.
inline constexpr std::int64_t maximumSupportedLiteralSizeLimit = 8192;

/// Parser limits with their bounds checked: a body size limit and an attribute limit above 0 and
/// a literal size limit from 1 to maximumSupportedLiteralSizeLimit. Values out of range are a
/// programming error: the program stops.
IMAPParserLimits makeIMAPParserLimits(std::uint64_t bodySizeLimit, std::int64_t messageAttributeLimit,
                                      std::int64_t literalSizeLimit);

/// One FETCH response declared more body bytes, over all its sections, than the limit.
struct ExceededResponseBodySizeError : std::runtime_error {
  ExceededResponseBodySizeError(std::uint64_t accumulated, std::uint64_t maximum);
  std::uint64_t accumulatedCount;
  std::uint64_t maximumCount;
  std::string description() const { return what(); }
  friend bool operator==(const ExceededResponseBodySizeError& a, const ExceededResponseBodySizeError& b) {
    return a.accumulatedCount == b.accumulatedCount && a.maximumCount == b.maximumCount;
  }
};

/// Errors of the connection layer that carry no text of their own.
enum class IMAPConnectionError { disconnected, timeout };
/// The server's response could not be read.
struct IMAPParseError : std::runtime_error {
  explicit IMAPParseError(const std::string& text) : std::runtime_error("malformedResponse(" + text + ")") {}
};

class IMAPResponseLimitGuard final : public net::ChannelHandler {
 public:
  /// No limit (`bodySizeLimit` absent) turns the guard off.
  IMAPResponseLimitGuard(std::optional<std::uint64_t> bodySizeLimit, Logger logger, std::string connectionContext)
      : bodySizeLimit_(bodySizeLimit), logger_(std::move(logger)), connectionContext_(std::move(connectionContext)) {}
  /// The guard's limit for the connection's limits: none for the largest value.
  static std::optional<std::uint64_t> guardLimit(const IMAPParserLimits& limits) {
    if (limits.bodySizeLimit == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return limits.bodySizeLimit;
  }

  void channelRead(net::ChannelHandlerContext& context, std::any message) override;
  void errorCaught(net::ChannelHandlerContext& context, std::exception_ptr error) override;

  /// True for the parser's errors for an exceeded body size, attribute count or literal size, and
  /// for ExceededResponseBodySizeError.
  static bool isParserLimitError(std::exception_ptr error);

  std::uint64_t accumulated() const { return accumulated_; }

 private:
  void failConnection(net::ChannelHandlerContext& context, std::exception_ptr error, const std::string& text);

  std::optional<std::uint64_t> bodySizeLimit_;
  std::uint64_t accumulated_ = 0;
  Logger logger_;
  std::string connectionContext_;
};

}  // namespace tarnwick
