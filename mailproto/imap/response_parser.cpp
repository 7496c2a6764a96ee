// Framing: splits the byte stream into units (a response's lines and small literals) and body
// section literals, applies the size limits, and hands units to the grammar.

#include "mailproto/imap/response_parser.hpp"

#include <algorithm>
#include <cstring>

#include "mailproto/imap/detail/grammar.hpp"

namespace tarnwick::imap {

using detail::FetchParser;
using detail::UnitShape;

namespace {

// "{123}", "{123+}" or "~{123}" at the end of a line: the literal's declared size. Sizes too
// large for 64 bits come back as the largest value, which every limit refuses.
std::optional<std::uint64_t> literalAtEnd(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  std::size_t end = line.size() - 1;
  if (end > 0 && line[end - 1] == '+') --end;
  std::size_t start = end;
  while (start > 0 && detail::isDigit(line[start - 1])) --start;
  if (start == end || start == 0 || line[start - 1] != '{') return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < end; ++i) {
    unsigned digit = static_cast<unsigned>(line[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// Whether the text before a literal announcement can be a body section item ("BODY[...]",
// "BODY[...]<n>", "BINARY[...]", "RFC822", "RFC822.HEADER", "RFC822.TEXT"). Only then is the
// FETCH grammar asked whether the literal is streamed; every other literal is a small one. This
// keeps ENVELOPE and BODYSTRUCTURE strings sent as literals from re-running the grammar.
bool mayAnnounceBodyValue(std::string_view line) {
  std::size_t brace = line.rfind('{');
  if (brace == std::string_view::npos) return false;
  std::string_view before = line.substr(0, brace);
  if (!before.empty() && before.back() == '~') before.remove_suffix(1);
  if (before.empty() || before.back() != ' ') return false;
  before.remove_suffix(1);
  if (!before.empty() && before.back() == '>') return true;
  if (!before.empty() && before.back() == ']') return true;
  for (std::string_view word : {"RFC822", "RFC822.HEADER", "RFC822.TEXT"}) {
    if (before.size() > word.size() && detail::equalsIgnoringCase(before.substr(before.size() - word.size()), word)) {
      char c = before[before.size() - word.size() - 1];
      if (c == ' ' || c == '(') return true;
    }
  }
  return false;
}

// Whether a unit that starts with `head` is an untagged SEARCH, SORT or ESEARCH answer, whose
// size grows with the mailbox (searchResponseLimit). `head` may be cut short: the keyword must
// be complete and followed by a space or the end of what is there.
bool startsSearchAnswer(std::string_view head) {
  if (head.size() < 2 || head[0] != '*' || head[1] != ' ') return false;
  head.remove_prefix(2);
  for (std::string_view word : {"SEARCH", "SORT", "ESEARCH"}) {
    if (head.size() >= word.size() && detail::equalsIgnoringCase(head.substr(0, word.size()), word) &&
        (head.size() == word.size() || head[word.size()] == ' '))
      return true;
  }
  return false;
}

// How often one FETCH item may be parsed again from its start because a literal inside it was
// announced. Past this the item's literals are read as small literals without asking the
// grammar, so a hostile server cannot make parsing quadratic.
constexpr int kMaxItemRetries = 16;

}  // namespace

struct ResponseParser::State {
  enum class Mode { line, literal, bodyLiteral, failed };

  ParserLimits limits;
  Mode mode = Mode::line;

  std::string unit;           // the current unit: lines (without the final line end) and literals
  std::size_t lineStart = 0;  // where the line being read begins in `unit`
  bool unitOpen = false;      // bytes of a unit have arrived
  bool shapeKnown = false;
  UnitShape shape = UnitShape::other;
  bool skipping = false;  // a malformed response is being discarded up to its end
  std::uint64_t literalRemaining = 0;

  FetchParser fetch;
  std::size_t fetchPosition = 0;
  std::size_t retriedItemStart = 0;  // start of the FETCH item last cut by a literal
  int itemRetries = 0;

  std::uint64_t offset = 0;  // bytes consumed from the stream
  std::uint64_t unitStartOffset = 0;
  std::uint64_t responseNumber = 0;

  void feed(const char* data, std::size_t size, ResponseSink& sink);
  void lineComplete(ResponseSink& sink);
  void closeUnit();
  void report(ResponseSink& sink, ParseError::Kind kind, std::string detail);
  void malformed(ResponseSink& sink, std::string detail, std::optional<std::uint64_t> literal);
  bool runFetch(ResponseSink& sink, bool final, std::optional<std::uint64_t> literal);
  void appendToUnit(ResponseSink& sink, const char* data, std::size_t size);
  bool skipLiteral(ResponseSink& sink, std::uint64_t size);
  std::size_t unitLimit(const char* data, std::size_t size) const;
};

// The literal of a response that is being discarded is skipped, not held, but a size past
// every limit would make the rest of the stream vanish into it: that is a limit error.
bool ResponseParser::State::skipLiteral(ResponseSink& sink, std::uint64_t size) {
  const std::uint64_t largest = std::max<std::uint64_t>(limits.bodySizeLimit, limits.literalSizeLimit);
  if (size > largest) {
    report(sink, ParseError::Kind::literalTooLarge,
           "literal of " + std::to_string(size) + " bytes in a malformed response exceeds the limit of " +
               std::to_string(largest));
    return false;
  }
  skipping = true;
  unit.clear();
  lineStart = 0;
  literalRemaining = size;
  mode = Mode::literal;
  return true;
}

// The limit for the unit being collected, `data` about to be appended to it.
std::size_t ResponseParser::State::unitLimit(const char* data, std::size_t size) const {
  if (lineStart != 0 || limits.searchResponseLimit <= limits.bufferLimit) return limits.bufferLimit;
  char head[12];
  const std::size_t fromUnit = std::min(unit.size(), sizeof head);
  std::memcpy(head, unit.data(), fromUnit);
  const std::size_t fromData = std::min(size, sizeof head - fromUnit);
  std::memcpy(head + fromUnit, data, fromData);
  return startsSearchAnswer(std::string_view(head, fromUnit + fromData)) ? limits.searchResponseLimit
                                                                         : limits.bufferLimit;
}

void ResponseParser::State::report(ResponseSink& sink, ParseError::Kind kind, std::string detail) {
  ParseError error;
  error.kind = kind;
  error.detail = std::move(detail);
  error.responseNumber = responseNumber;
  error.streamOffset = unitStartOffset;
  if (error.isLimitError()) {
    mode = Mode::failed;
    unit.clear();
    unit.shrink_to_fit();
  }
  sink.onError(error);
}

void ResponseParser::State::closeUnit() {
  unit.clear();
  lineStart = 0;
  unitOpen = false;
  shapeKnown = false;
  skipping = false;
  fetchPosition = 0;
  itemRetries = 0;
  fetch.reset();
}

// A grammar error: report it, then discard the rest of the response. When the line that failed
// announced a literal, its bytes are skipped too.
void ResponseParser::State::malformed(ResponseSink& sink, std::string detail, std::optional<std::uint64_t> literal) {
  report(sink, ParseError::Kind::malformedResponse, std::move(detail));
  fetch.reset();
  fetchPosition = 0;
  if (literal) {
    skipLiteral(sink, *literal);
  } else {
    closeUnit();
  }
}

void ResponseParser::State::appendToUnit(ResponseSink& sink, const char* data, std::size_t size) {
  if (skipping) {
    // Only the line's tail matters (a literal announcement); keep memory flat.
    unit.append(data, size);
    if (unit.size() > 64) unit.erase(0, unit.size() - 32);
    lineStart = 0;
    return;
  }
  const std::size_t limit = unitLimit(data, size);
  if (size > limit - std::min(unit.size(), limit)) {
    report(sink, ParseError::Kind::bufferLimitExceeded, "response is longer than " + std::to_string(limit) + " bytes");
    return;
  }
  unit.append(data, size);
}

bool ResponseParser::State::runFetch(ResponseSink& sink, bool final, std::optional<std::uint64_t> literal) {
  auto emit = [&sink](Response&& response) { sink.onResponse(std::move(response)); };
  try {
    auto outcome = fetch.advance(unit, final, limits, emit, fetchPosition);
    switch (outcome) {
      case FetchParser::Outcome::finished:
        closeUnit();
        return true;
      case FetchParser::Outcome::bodyLiteral:
        literalRemaining = fetch.literalSize();
        mode = Mode::bodyLiteral;
        unit.clear();
        lineStart = 0;
        fetchPosition = 0;
        itemRetries = 0;
        return true;
      case FetchParser::Outcome::needMore:
        if (fetchPosition == retriedItemStart) {
          ++itemRetries;
        } else {
          retriedItemStart = fetchPosition;
          itemRetries = 1;
        }
        return false;
    }
  } catch (const detail::GrammarError& error) {
    malformed(sink, "malformed FETCH response: " + error.detail, literal);
  } catch (const detail::LimitError& error) {
    report(sink, error.kind, error.detail);
  }
  return true;
}

void ResponseParser::State::lineComplete(ResponseSink& sink) {
  if (unit.size() > lineStart && unit.back() == '\r') unit.pop_back();
  std::string_view line(unit.data() + lineStart, unit.size() - lineStart);

  if (!shapeKnown) {
    shapeKnown = true;
    shape = skipping ? UnitShape::other : detail::classifyFirstLine(line);
  }
  std::optional<std::uint64_t> literal;
  if (shape != UnitShape::status && shape != UnitShape::continuation) literal = literalAtEnd(line);

  // NUL is never valid outside a literal (RFC 3501 CHAR); refusing it here keeps it out of
  // every text the grammar hands on.
  if (!skipping && std::memchr(line.data(), 0, line.size()) != nullptr) {
    malformed(sink, "NUL byte outside a body section literal", literal);
    return;
  }

  if (literal) {
    // Decided before `unit` grows: `line` points into it.
    const bool mayStream = shape == UnitShape::fetch && itemRetries < kMaxItemRetries && mayAnnounceBodyValue(line);
    if (skipping) {
      skipLiteral(sink, *literal);
      return;
    }
    if (unit.size() + 2 > limits.bufferLimit) {
      report(sink, ParseError::Kind::bufferLimitExceeded,
             "response is longer than " + std::to_string(limits.bufferLimit) + " bytes");
      return;
    }
    unit += "\r\n";
    lineStart = unit.size();
    if (mayStream) {
      if (runFetch(sink, false, literal)) return;  // streamed, or reported
    }
    // Inside a FETCH response a literal that is not streamed (an ENVELOPE subject or
    // reference list, a BODYSTRUCTURE string) is real mail and may be longer than the
    // literal limit; what bounds its memory there is the response buffer, checked as its
    // bytes arrive. Elsewhere (mailbox names, ID values) the literal limit holds.
    const bool boundedByBuffer = shape == UnitShape::fetch;
    if (boundedByBuffer && *literal > limits.bufferLimit - std::min(unit.size(), limits.bufferLimit)) {
      report(sink, ParseError::Kind::bufferLimitExceeded,
             "response is longer than " + std::to_string(limits.bufferLimit) + " bytes");
      return;
    }
    if (!boundedByBuffer && *literal > limits.literalSizeLimit) {
      report(sink, ParseError::Kind::literalTooLarge,
             "literal of " + std::to_string(*literal) + " bytes exceeds the limit of " +
                 std::to_string(limits.literalSizeLimit));
      return;
    }
    literalRemaining = *literal;
    mode = Mode::literal;
    return;
  }

  // The unit is complete.
  if (skipping) {
    closeUnit();
    return;
  }
  if (shape == UnitShape::fetch) {
    runFetch(sink, true, std::nullopt);
    if (mode != Mode::failed) closeUnit();
    return;
  }
  detail::Cursor cursor(unit, limits);
  try {
    Response response = detail::parseResponse(cursor);
    closeUnit();
    sink.onResponse(std::move(response));
  } catch (const detail::GrammarError& error) {
    malformed(sink, "malformed response: " + error.detail, std::nullopt);
  } catch (const detail::NeedMore&) {
    malformed(sink, "malformed response: it ends early", std::nullopt);
  } catch (const detail::LimitError& error) {
    report(sink, error.kind, error.detail);
  }
}

void ResponseParser::State::feed(const char* data, std::size_t size, ResponseSink& sink) {
  std::size_t i = 0;
  while (i < size && mode != Mode::failed) {
    if (!unitOpen) {
      unitOpen = true;
      unitStartOffset = offset;
      ++responseNumber;
    }
    switch (mode) {
      case Mode::line: {
        const void* found = std::memchr(data + i, '\n', size - i);
        std::size_t take =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - (data + i)) + 1 : size - i;
        std::size_t content = found ? take - 1 : take;
        appendToUnit(sink, data + i, content);
        i += take;
        offset += take;
        if (mode == Mode::failed) return;
        if (found) lineComplete(sink);
        break;
      }
      case Mode::literal: {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(literalRemaining, size - i));
        if (!skipping) appendToUnit(sink, data + i, take);
        i += take;
        offset += take;
        literalRemaining -= take;
        if (mode == Mode::failed) return;
        if (literalRemaining == 0) mode = Mode::line;
        break;
      }
      case Mode::bodyLiteral: {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(literalRemaining, size - i));
        if (take > 0) sink.onResponse(Response{FetchBodyBytes{std::string(data + i, take)}});
        i += take;
        offset += take;
        literalRemaining -= take;
        if (literalRemaining == 0) {
          sink.onResponse(Response{FetchBodyEnd{}});
          fetch.bodyLiteralDone();
          mode = Mode::line;
        }
        break;
      }
      case Mode::failed:
        return;
    }
    // A literal of zero bytes ends at once.
    if (mode == Mode::literal && literalRemaining == 0) mode = Mode::line;
  }
}

ResponseParser::ResponseParser(ParserLimits limits) : state_(std::make_unique<State>()) { state_->limits = limits; }
ResponseParser::~ResponseParser() = default;
ResponseParser::ResponseParser(ResponseParser&&) noexcept = default;
ResponseParser& ResponseParser::operator=(ResponseParser&&) noexcept = default;

void ResponseParser::feed(std::span<const std::uint8_t> bytes, ResponseSink& sink) {
  state_->feed(reinterpret_cast<const char*>(bytes.data()), bytes.size(), sink);
}

void ResponseParser::feed(std::string_view bytes, ResponseSink& sink) {
  state_->feed(bytes.data(), bytes.size(), sink);
}

bool ResponseParser::failed() const { return state_->mode == State::Mode::failed; }
std::size_t ResponseParser::bufferedBytes() const { return state_->unit.size(); }
const ParserLimits& ResponseParser::limits() const { return state_->limits; }

}  // namespace tarnwick::imap
