/*
 * Translates flag colours into server keywords and builds the texts that describe failed server
 * steps.
 */
#include "core/offline/server_action_types.hpp"

namespace quenvale {

namespace {

const char* const colorBits[] = {"$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"};

// Colour number 5 is binary 101: with present true the result is bits 0 and 2, with false it is
// bit 1. The two lists together always cover all three keywords.
std::vector<std::string> keywords(FlagColor color, bool present) {
  const auto number = static_cast<std::int64_t>(color);
  std::vector<std::string> result;
  for (int bit = 0; bit < 3; ++bit)
    if (((number >> bit) & 1) == (present ? 1 : 0)) result.emplace_back(colorBits[bit]);
  return result;
}

/// The first `count` characters of UTF-8 text (a cut byte sequence is not produced).
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t index = 0;
  std::size_t characters = 0;
  while (index < text.size() && characters < count) {
    const auto lead = static_cast<unsigned char>(text[index]);
    // The lead byte gives the sequence length; a stray continuation byte counts as one character,
    // so the loop always advances.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    index = std::min(text.size(), index + length);
    ++characters;
  }
  return text.substr(0, index);
}

}  // namespace

std::vector<std::string> colorKeywords(FlagColor color) { return keywords(color, true); }
std::vector<std::string> otherColorKeywords(FlagColor color) { return keywords(color, false); }

// The base class is initialised before underlying_, so the text is read before it is moved from.
MoveUncertain::MoveUncertain(std::string underlying)
    : std::runtime_error("The server may have moved the messages (" + firstCharacters(underlying, 200) + ")"),
      underlying_(std::move(underlying)) {}

// The pointer must not be null.
std::string failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quenvale
