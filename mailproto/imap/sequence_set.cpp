/*
 * Writes sequence sets as wire text and reads them back through the cursor used for responses,
 * turning its grammar exceptions into an empty result.
 */
#include "mailproto/imap/sequence_set.hpp"

#include "mailproto/imap/detail/cursor.hpp"

namespace tarnwick::imap {

namespace {
void appendNumber(std::string& out, std::uint32_t value) {
  if (value == kSequenceStar)
    out += '*';
  else
    out += std::to_string(value);
}
}  // namespace

std::string SequenceSet::toWire() const {
  std::string out;
  for (const auto& range : ranges) {
    if (!out.empty()) out += ',';
    appendNumber(out, range.first);
    // Bounds keep their stored order: {5,2} gives "5:2", and two star bounds give a single "*".
    if (range.last != range.first) {
      out += ':';
      appendNumber(out, range.last);
    }
  }
  return out;
}

std::optional<SequenceSet> SequenceSet::parse(std::string_view text) {
  ParserLimits limits;
  detail::Cursor cursor(text, limits);
  try {
    SequenceSet set = cursor.sequenceSet();
    // Text left after a valid set refuses the whole input.
    if (!cursor.atEnd()) return std::nullopt;
    return set;
  } catch (const detail::GrammarError&) {
    // No more input can follow here, so text that ends early is as invalid as malformed text.
    return std::nullopt;
  } catch (const detail::NeedMore&) {
    return std::nullopt;
  }
}

}  // namespace tarnwick::imap
