// Header look-up and the wire form of answers.

#include "api/http/http_message.hpp"

namespace mailapi {

// Compares header names, reads and sets header fields, and turns an answer into HTTP/1.1 bytes.
// Every name comparison goes through this function, which folds only A to Z and so does not depend
// on the locale; other bytes must match exactly. serialize builds on serializeHead, which takes
// the phrase from reasonPhrase when the answer has none, drops fields whose names fail
// isFieldName, and settles the framing fields itself whatever the handler set.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
  // Searches from the back so that the last duplicate wins: with X: 1 followed by X: 2 the result
  // is 2. Callers that must refuse duplicates can ask headerCount first.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (equalsIgnoringCase(it->first, name)) return it->second;
  return std::nullopt;
}

std::size_t HTTPRequest::headerCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& field : headers)
    if (equalsIgnoringCase(field.first, name)) ++count;
  return count;
}

// Overwrites the first field of that name in place, keeping its position and the spelling of its
// name; otherwise appends. Calling it twice with one name therefore leaves one field.
HTTPResponse& HTTPResponse::setHeader(std::string name, std::string value) {
  for (auto& field : headers) {
    if (equalsIgnoringCase(field.first, name)) {
      field.second = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Searches from the front, unlike the request's look-up, and so finds the same field setHeader
// would overwrite.
std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  for (const auto& field : headers)
    if (equalsIgnoringCase(field.first, name)) return field.second;
  return std::nullopt;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Still gives a usable status line: 302, for instance, goes out as "302 Unknown".
      return "Unknown";
  }
}

bool isFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Spaces, colons, control characters and bytes outside ASCII all fail, so a name that passes
    // cannot end early or start another field.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

namespace {
// A value must not end the field early: CR and LF never reach the wire (RFC 9110 section 5.5).
void appendFieldValue(std::string& out, std::string_view value) {
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
}
}  // namespace

std::string serialize(const HTTPResponse& response, bool closing) {
  std::string out = serializeHead(response, closing);
  out += response.body;
  return out;
}

// The body is not appended but its size is still declared, so whoever sends this head must follow
// it with exactly those bytes.
std::string serializeHead(const HTTPResponse& response, bool closing) {
  // Only a reservation: 4 covers the colon, space and line end of a field, and a low estimate
  // costs a reallocation, nothing more.
  std::size_t size = 96 + response.reason.size();
  for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  if (response.reason.empty()) {
    out += reasonPhrase(response.status);
  } else {
    // A custom phrase is filtered like a field value, so "a\r\nb" goes out as "ab" and cannot
    // begin a new line.
    appendFieldValue(out, response.reason);
  }
  out += "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    // Connection is written from the closing flag alone, and Transfer-Encoding would contradict
    // the declared length of a body sent as it is.
    if (!isFieldName(name) || equalsIgnoringCase(name, "Connection") || equalsIgnoringCase(name, "Transfer-Encoding"))
      continue;
    if (equalsIgnoringCase(name, "Content-Length")) {
      // The length on the wire is always the body's: a wrong one would desynchronise the
      // connection.
      hasLength = true;
      // A handler's value of 5 with a 12-byte body goes out as 12.
      out.append(name).append(": ").append(std::to_string(response.body.size())).append("\r\n");
      continue;
    }
    out.append(name).append(": ");
    appendFieldValue(out, value);
    out += "\r\n";
  }
  // An empty body gets an explicit 0, so the client does not wait for more.
  if (!hasLength) out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  if (closing) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace mailapi
