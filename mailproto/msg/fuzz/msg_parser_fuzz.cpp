// The whole .msg import over arbitrary bytes: only MSGParserError may come out, and the import
// must stay within its part and read budgets.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mailproto/msg/msg_parser.hpp"
#include "mailproto/msg/msg_parser_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  MSGParser::Limits limits;
  limits.maxParts = 500;
  limits.maxReadBytes = 4u << 20;
  try {
    const Message message = MSGParser::parse(std::span(data, size), limits);
    if (message.parts().size() > limits.maxParts) __builtin_trap();
  } catch (const MSGParserError&) {
  }
  return 0;
}
