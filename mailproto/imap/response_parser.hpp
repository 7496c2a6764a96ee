#pragma once
// The push parser for server responses. Bytes go in as they arrive from the socket (any
// chunking, one byte at a time included); typed responses come out through a sink. The parser
// never reads a socket and keeps at most one response's lines and small literals in memory
// (ParserLimits::bufferLimit); body section literals are streamed as FetchBodyBytes pieces.
//
// Framing (lines and literals, framing.cpp) is apart from the grammar (grammar.cpp,
// fetch_grammar.cpp): the framer collects a response until its final line end, or, inside a
// FETCH response, until a body section literal, and hands that unit to the grammar.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "mailproto/imap/limits.hpp"
#include "mailproto/imap/parse_error.hpp"
#include "mailproto/imap/response.hpp"

namespace tarnwick::imap {

/// Receives what the parser produces, in wire order, on the thread that calls feed().
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual void onResponse(Response&& response) = 0;
  /// A malformed response was skipped (parsing goes on with the next one), or a limit was
  /// exceeded (the parser then refuses all further input: see ResponseParser::failed()).
  virtual void onError(const ParseError& error) = 0;
};

/// A sink that keeps everything, for tests and simple callers.
class CollectingSink : public ResponseSink {
 public:
  using Item = std::variant<Response, ParseError>;
  void onResponse(Response&& response) override { items.emplace_back(std::move(response)); }
  void onError(const ParseError& error) override { items.emplace_back(error); }
  std::vector<Item> items;
};

class ResponseParser {
 public:
  explicit ResponseParser(ParserLimits limits = {});
  ~ResponseParser();
  ResponseParser(ResponseParser&&) noexcept;
  ResponseParser& operator=(ResponseParser&&) noexcept;

  /// Parses as much as the bytes allow and delivers every complete response (and every FETCH
  /// event) to the sink before returning. Bytes after an incomplete response are kept for the
  /// next call. After a limit error the call does nothing (failed() is true).
  void feed(std::span<const std::uint8_t> bytes, ResponseSink& sink);
  void feed(std::string_view bytes, ResponseSink& sink);

  /// True once a limit error was reported; the stream cannot be trusted after it.
  bool failed() const;

  /// Bytes of the current, incomplete response held by the parser.
  std::size_t bufferedBytes() const;

  const ParserLimits& limits() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::imap
