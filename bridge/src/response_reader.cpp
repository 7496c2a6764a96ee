/*
 * Parses one HTTP response incrementally as a state machine. feed appends bytes to buffer_ and
 * step consumes them from pos_ on, changing phase_ until it needs more bytes, is done or meets
 * invalid input. parseHead picks the phase that follows the head, and with it the way the body is
 * framed. The caller feeds until the state is done or invalid, calls finish if the connection ends
 * first, and takes the response once it is done.
 */
#include "bridge/src/response_reader.hpp"

#include <algorithm>
#include <optional>

namespace kestovar::bridge {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow 64 bits. Signs, spaces and lists
  // such as "5, 5" are refused as non-digits.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

ResponseReader::State ResponseReader::feed(std::string_view bytes) {
  buffer_.append(bytes);
  return step();
}

ResponseReader::State ResponseReader::finish() {
  // Only a body without a declared length may end with the connection. In any other unfinished
  // phase the answer was cut short, so it is invalid.
  if (phase_ == Phase::untilClose) phase_ = Phase::done;
  return phase_ == Phase::done ? State::done : State::invalid;
}

bool ResponseReader::parseHead(std::string_view head) {
  // Status line (RFC 9112 section 4): HTTP-version SP status-code SP [reason-phrase]
  auto lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 200" is the shortest line accepted, at 12 characters: the space is at index 8 and
  // the code at 9 to 11. The size test comes first because the indexing relies on it.
  if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ') return false;
  auto code = parseDecimal(statusLine.substr(9, 3));
  if (!code || *code < 100 || *code > 599 || (statusLine.size() > 12 && statusLine[12] != ' ')) return false;
  response_.status = static_cast<int>(*code);

  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool transferCoded = false;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "content-length")) {
      auto length = parseDecimal(value);
      // A repeated Content-Length is accepted only when it states the same number, since two
      // different lengths would leave the end of the body undecided.
      if (!length || (contentLength && *contentLength != *length)) return false;
      contentLength = length;
    } else if (equalsIgnoringCase(name, "transfer-encoding")) {
      transferCoded = true;
      // Chunked is the final coding when the list ends with it (RFC 9112 section 6.3).
      auto comma = value.rfind(',');
      std::string_view last = trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
      chunked = equalsIgnoringCase(last, "chunked");
    }
  }

  int status = response_.status;
  // These statuses carry no body, whatever the headers say. For a 1xx, step replaces this done
  // with a new head phase.
  if (status < 200 || status == 204 || status == 304) {
    phase_ = Phase::done;
  } else if (transferCoded) {
    // Transfer-Encoding is tested before Content-Length and so overrides it when both are present.
    // If chunked is not the last coding, only the end of the connection marks the end of the body.
    phase_ = chunked ? Phase::chunkSize : Phase::untilClose;
  } else if (contentLength) {
    remaining_ = *contentLength;
    phase_ = remaining_ == 0 ? Phase::done : Phase::lengthBody;
  } else {
    phase_ = Phase::untilClose;
  }
  return true;
}

ResponseReader::State ResponseReader::step() {
  for (;;) {
    // This view points into buffer_ and is made anew on each pass, because pos_ moves and the
    // erase below invalidates it.
    std::string_view available(buffer_.data() + pos_, buffer_.size() - pos_);
    switch (phase_) {
      case Phase::head: {
        auto end = available.find("\r\n\r\n");
        if (end == std::string_view::npos) {
          // The limit also applies to a head that has not ended yet, so an endless one cannot grow
          // the buffer without bound.
          if (available.size() > maxHeadBytes) return State::invalid;
          return State::needMore;
        }
        // The head is passed with the line break of its last line but without the empty line, so
        // parseHead meets no empty header line.
        if (end + 4 > maxHeadBytes || !parseHead(available.substr(0, end + 2))) return State::invalid;
        pos_ += end + 4;
        // An interim answer (1xx) comes before the final one; 101 would switch protocols, which
        // this client never asks for.
        if (response_.status < 200) {
          if (response_.status == 101) return State::invalid;
          phase_ = Phase::head;
          // Drops the interim status. pos_ is already past that head, so a final answer in the
          // same bytes is read on the next pass.
          response_ = HttpResponse{};
        }
        continue;
      }
      case Phase::lengthBody:
      case Phase::chunkData: {
        // The minimum is taken in 64 bits before narrowing, so it never exceeds the bytes at hand.
        // With 5 remaining and 3 available, 3 are appended and 2 stay awaited.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available.size()));
        response_.body.append(available.substr(0, take));
        pos_ += take;
        remaining_ -= take;
        if (remaining_ > 0) break;
        phase_ = phase_ == Phase::lengthBody ? Phase::done : Phase::chunkDataEnd;
        continue;
      }
      case Phase::chunkDataEnd:
        // A lone CR stays in the buffer, as pos_ has not moved, and is compared once the next byte
        // arrives.
        if (available.size() < 2) break;
        if (available.substr(0, 2) != "\r\n") return State::invalid;
        pos_ += 2;
        phase_ = Phase::chunkSize;
        continue;
      case Phase::chunkSize: {
        // chunk-size [ chunk-ext ] CRLF (RFC 9112 section 7.1)
        auto end = available.find("\r\n");
        if (end == std::string_view::npos) {
          if (available.size() > 4096) return State::invalid;
          break;
        }
        std::string_view line = available.substr(0, end);
        std::uint64_t size = 0;
        std::size_t digits = 0;
        for (char c : line) {
          int value = (c >= '0' && c <= '9')                 ? c - '0'
                      : (lower(c) >= 'a' && lower(c) <= 'f') ? lower(c) - 'a' + 10
                                                             : -1;
          // Leaves only the digit loop, so an extension is ignored: "1A;x=1" gives 1 * 16 + 10 =
          // 26.
          if (value < 0) break;
          // Fifteen hex digits stay below 2^60, so size cannot overflow.
          if (++digits > 15) return State::invalid;
          size = size * 16 + static_cast<unsigned>(value);
        }
        if (digits == 0) return State::invalid;
        pos_ += end + 2;
        remaining_ = size;
        phase_ = size == 0 ? Phase::trailers : Phase::chunkData;
        continue;
      }
      case Phase::trailers: {
        auto end = available.find("\r\n");
        if (end == std::string_view::npos) {
          if (available.size() > maxHeadBytes) return State::invalid;
          break;
        }
        pos_ += end + 2;
        // Trailer fields are skipped unread; the empty line, found at offset 0, ends the response.
        if (end == 0) phase_ = Phase::done;
        continue;
      }
      case Phase::untilClose:
        response_.body.append(available);
        pos_ += available.size();
        break;
      case Phase::done:
        return State::done;
    }
    // Waiting for more bytes: drop what has been consumed.
    buffer_.erase(0, pos_);
    // The unconsumed bytes now start the buffer, so the next step must read from 0.
    pos_ = 0;
    return State::needMore;
  }
}

}  // namespace kestovar::bridge
