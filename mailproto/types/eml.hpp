#pragma once
// EML files: one Internet message (RFC 5322) with its MIME body (RFC 2045, RFC 2046).

#include <stdexcept>
#include <string>
#include <string_view>

#include "mailproto/types/message.hpp"

namespace tarnwick {

class EMLParserError : public std::runtime_error {
 public:
  enum class Kind { malformedHeader, invalidData, missingHeaders, headerTooLarge };
  static EMLParserError malformedHeader(const std::string& text) {
    return EMLParserError(Kind::malformedHeader, "Malformed header: " + text);
  }
  static EMLParserError invalidData() {
    return EMLParserError(Kind::invalidData, "The data is not valid RFC 822 / EML content");
  }
  static EMLParserError missingHeaders() {
    return EMLParserError(Kind::missingHeaders, "No headers found in the message");
  }
  static EMLParserError headerTooLarge(std::size_t size, std::size_t limit) {
    return EMLParserError(Kind::headerTooLarge, "A header of " + std::to_string(size) +
                                                    " bytes is larger than the limit of " + std::to_string(limit) +
                                                    " bytes");
  }
  Kind kind() const { return kind_; }
  std::string errorDescription() const { return what(); }

 private:
  EMLParserError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

class EMLSerializerError : public std::runtime_error {
 public:
  enum class Kind { missingPartData, encodingFailed };
  static EMLSerializerError missingPartData(const Section& section) {
    return EMLSerializerError(Kind::missingPartData, "Missing data for message part " + section.description());
  }
  static EMLSerializerError encodingFailed() {
    return EMLSerializerError(Kind::encodingFailed, "Failed to encode the message as UTF-8");
  }
  Kind kind() const { return kind_; }
  std::string errorDescription() const { return what(); }

 private:
  EMLSerializerError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

/// Limits of the reader; input beyond them is kept as data rather than split further.
struct EMLParserLimits {
  /// Multipart nesting below which a multipart part is no longer split (one part holds it).
  std::size_t maximumDepth = 64;
  /// Parts beyond this count are not listed.
  std::size_t maximumParts = 10000;
  /// Bytes of one header block (the message's or a part's). Real headers stay far below; a
  /// larger one fails the parse with EMLParserError::headerTooLarge rather than costing
  /// seconds and gigabytes in the field parsers.
  std::size_t maximumHeaderBytes = 1024 * 1024;
};

struct EMLParser {
  /// The header summary and the leaf parts, each with its bytes still in its transfer encoding.
  /// Throws EMLParserError::missingHeaders for input without any header.
  static Message parse(std::string_view data, const EMLParserLimits& limits = {});
};

struct EMLSerializer {
  /// The message as EML bytes; multipart structure rebuilt from the section numbers with new
  /// boundaries; every part's data written exactly as stored.
  static std::string serialize(const Message& message);
};

inline Message messageFromEML(std::string_view data) { return EMLParser::parse(data); }
inline std::string emlData(const Message& message) { return EMLSerializer::serialize(message); }

}  // namespace tarnwick
