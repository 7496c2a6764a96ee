#pragma once
// Helpers for the parser tests: run bytes through a parser in chunks and render the result as
// one line per event, with adjacent body byte pieces joined (their split follows the chunking).

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/imap/response_parser.hpp"

namespace tarnwick::imap::testing {

inline std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

/// Feeds `wire` in pieces of `chunk` bytes and renders every event. Body bytes appear as
/// FETCH-BODY-BYTES "<content>" (joined); errors as ERROR <kind>.
inline std::vector<std::string> eventsOf(std::string_view wire, std::size_t chunk = SIZE_MAX,
                                         ParserLimits limits = {}) {
  ResponseParser parser(limits);
  CollectingSink sink;
  for (std::size_t at = 0; at < wire.size(); at += chunk) {
    parser.feed(wire.substr(at, std::min(chunk, wire.size() - at)), sink);
  }
  std::vector<std::string> out;
  std::string pendingBytes;
  bool inBytes = false;
  auto flush = [&]() {
    if (inBytes) out.push_back("FETCH-BODY-BYTES \"" + printable(pendingBytes) + "\"");
    pendingBytes.clear();
    inBytes = false;
  };
  for (const auto& item : sink.items) {
    if (const auto* error = std::get_if<ParseError>(&item)) {
      flush();
      out.push_back(std::string("ERROR ") + toString(error->kind));
      continue;
    }
    const auto& response = std::get<Response>(item);
    if (const auto* bytes = response.get<FetchBodyBytes>()) {
      pendingBytes += bytes->bytes;
      inBytes = true;
      continue;
    }
    flush();
    out.push_back(describe(response));
  }
  flush();
  return out;
}

}  // namespace tarnwick::imap::testing
