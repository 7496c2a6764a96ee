/*
 * Collects inbound response texts under a count and a size limit, joins them into one trace entry
 * on flush, and turns outbound values into log text by their stored type.
 */
#include "mailproto/mime/mail_logger.hpp"

#include "crosssupport/text_encoding.hpp"

namespace tarnwick {

void MailLogger::bufferInboundResponse(std::string_view text) {
  const auto length = static_cast<std::int64_t>(text.size());
  // A dropped text does not close the buffer: with 65000 octets held, one of 600 is dropped, yet a
  // later one of 500 still fits.
  if (inboundBuffer.size() < maximumBufferedResponses && inboundBufferByteCount + length <= maximumBufferedBytes) {
    inboundBuffer.emplace_back(text);
    inboundBufferByteCount += length;
  } else {
    ++droppedInboundResponseCount;
  }
}

void MailLogger::flushInboundBuffer() {
  if (inboundBuffer.empty() && droppedInboundResponseCount == 0) return;
  if (inboundLogger.admits(LogLevel::trace)) {
    std::string entry;
    for (std::size_t i = 0; i < inboundBuffer.size(); ++i) {
      if (i != 0) entry += ", ";
      entry += inboundBuffer[i];
    }
    // Two texts and three drops give "a, b, <3 responses omitted>".
    if (droppedInboundResponseCount > 0) {
      if (!entry.empty()) entry += ", ";
      entry += '<';
      entry += std::to_string(droppedInboundResponseCount);
      entry += " responses omitted>";
    }
    inboundLogger.log(LogLevel::trace, entry);
  }
  inboundBuffer.clear();
  inboundBufferByteCount = 0;
  droppedInboundResponseCount = 0;
}

std::string MailLogger::describeOutbound(const std::any& data) {
  // These casts match the exact stored type: a shared_ptr to a class derived from WireDescribable
  // falls through to the type name at the end.
  if (auto* buffer = std::any_cast<ByteBuffer>(&data)) return crosssupport::utf8Lossy(buffer->bytes);
  if (std::any_cast<FileRegion>(&data)) return "<file region>";
  if (auto* text = std::any_cast<std::string>(&data)) return *text;
  if (auto* literal = std::any_cast<const char*>(&data)) return *literal;
  if (auto* value = std::any_cast<std::shared_ptr<WireDescribable>>(&data))
    return *value ? (*value)->wireDescription() : "nil";
  return std::string("<") + data.type().name() + ">";
}

}  // namespace tarnwick
