// Fuzz target for BODYSTRUCTURE: parse, write back, parse again, and require the same value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mailproto/imap/body_structure.hpp"
#include "mailproto/imap/detail/grammar.hpp"

// Treats grammar, end-of-input and limit errors from the first parse as normal refusals of random
// bytes. The second parse stands outside the try, so an exception there escapes and is reported as
// a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick::imap;
  ParserLimits limits;
  limits.nestingDepthLimit = 16;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  BodyStructure first;
  try {
    detail::Cursor cursor(input, limits);
    first = detail::parseBodyStructure(cursor, true);
  } catch (const detail::GrammarError&) {
    return 0;
  } catch (const detail::NeedMore&) {
    return 0;
  } catch (const detail::LimitError&) {
    return 0;
  }
  std::string written = writeBodyStructure(first);
  detail::Cursor again(written, limits);
  BodyStructure second = detail::parseBodyStructure(again, true);  // must not throw
  // Leftover bytes trap too, since a parse that stops early could still yield an equal value.
  if (!again.atEnd() || !(second == first)) __builtin_trap();
  return 0;
}
