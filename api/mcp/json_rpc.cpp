// Reading and writing JSON-RPC 2.0 messages.

#include "api/mcp/json_rpc.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace mailapi::jsonrpc {

namespace {

/// The length of the well-formed UTF-8 sequence that starts at `at` (RFC 3629: no overlong
/// forms, no surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const auto follows = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return follows(at + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return follows(at + 1, low, high) && follows(at + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(at + 1, low, high) && follows(at + 2) && follows(at + 3) ? 4 : 0;
  }
  return 0;
}

/// Whether the eight bytes at `p` are all printable ASCII other than '"' and '\\': written as
/// they are. Each test says whether any byte has the property (the bit tricks give no false
/// answer to that question, whatever the byte order).
bool plainWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t control = (word - ones * 0x20) & ~word & highs;  // a byte below 0x20
  return ((word & highs) | control | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))) == 0;
}

/// Writes `text` as a JSON string: its escapes, its quotes.
void appendEscaped(std::string& out, const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  static constexpr auto plain = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
    return table;
  }();
  const std::size_t start = out.size();
  // Room for the quotes and a few escapes (the text of a JSON document has many).
  out.reserve(start + text.size() + text.size() / 8 + 2);
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Plain bytes, eight at a time, then one at a time up to the next byte to look at.
    while (i + 8 <= text.size() && plainWord(text.data() + i)) i += 8;
    while (i < text.size() && plain[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        out.resize(start);
        out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
      i += length;
      continue;
    }
    out.append(text.data() + run, i - run);
    char escape = 0;
    switch (c) {
      case '"':
      case '\\':
        escape = static_cast<char>(c);
        break;
      case '\b':
        escape = 'b';
        break;
      case '\f':
        escape = 'f';
        break;
      case '\n':
        escape = 'n';
        break;
      case '\r':
        escape = 'r';
        break;
      case '\t':
        escape = 't';
        break;
      default:
        break;
    }
    if (escape) {
      const char pair[] = {'\\', escape};
      out.append(pair, sizeof pair);
    } else {
      const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(code, sizeof code);
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

/// The texts between these lengths are written once per thread while they stay the same: a kept
/// answer (the accounts, the signatures) is the same few kilobytes of JSON, a quote every few
/// bytes, in call after call, and comparing it costs a small part of escaping it again.
constexpr std::size_t rememberedFrom = 1024, rememberedUpTo = 65536;

struct Remembered {
  std::string text;
  std::string written;
};

}  // namespace

void appendString(std::string& out, const std::string& text) {
  if (text.size() < rememberedFrom || text.size() > rememberedUpTo) {
    appendEscaped(out, text);
    return;
  }
  thread_local Remembered last;
  if (text.size() != last.text.size() || text != last.text) {
    // Nothing is remembered until the new text is written whole.
    last.text.clear();
    last.written.clear();
    appendEscaped(last.written, text);
    last.text = text;
  }
  out += last.written;
}

namespace {

void append(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, key);
        out.push_back(':');
        append(out, member);
      }
      out.push_back('}');
      return;
    }
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append(out, element);
      }
      out.push_back(']');
      return;
    }
    case Type::string:
      appendString(out, value.get_ref<const std::string&>());
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::null:
      out += "null";
      return;
    case Type::number_integer:
    case Type::number_unsigned: {
      char digits[24];
      const auto end = value.is_number_unsigned()
                           ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr
                           : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
      out.append(digits, end);
      return;
    }
    default:  // floating-point numbers and binary values, in the library's own form
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

std::size_t nestingDepth(std::string_view text, std::size_t stopAt) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > stopAt) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

/// The reader of plain JSON text behind `parse`: it gives up (false) at the first thing it does
/// not read itself, and the library reads the whole text again.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool read(nlohmann::json& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    return at_ == end_;
  }

 private:
  void skipSpace() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  bool value(nlohmann::json& out, std::size_t depth) {
    if (at_ == end_ || depth >= maxDepth) return false;
    switch (*at_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        std::string text;
        if (!plainText(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return word("true", out, true);
      case 'f':
        return word("false", out, false);
      case 'n':
        return word("null", out, nullptr);
      default:
        return number(out);
    }
  }

  template <class T>
  bool word(std::string_view spelling, nlohmann::json& out, T value) {
    if (static_cast<std::size_t>(end_ - at_) < spelling.size() || std::string_view(at_, spelling.size()) != spelling)
      return false;
    at_ += spelling.size();
    out = value;
    return true;
  }

  /// A text of printable ASCII without escapes.
  bool plainText(std::string& out) {
    const char* start = ++at_;
    while (at_ < end_ && *at_ != '"') {
      const auto c = static_cast<unsigned char>(*at_);
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++at_;
    }
    if (at_ == end_) return false;
    out.assign(start, at_);
    ++at_;
    return true;
  }

  /// An integer of up to 18 digits: unsigned when not negative, as the library reads it.
  bool number(nlohmann::json& out) {
    const bool negative = *at_ == '-';
    const char* digits = negative ? at_ + 1 : at_;
    const char* past = digits;
    while (past < end_ && *past >= '0' && *past <= '9') ++past;
    const auto count = past - digits;
    if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
    if (past < end_ && (*past == '.' || *past == 'e' || *past == 'E')) return false;
    std::uint64_t magnitude = 0;
    for (const char* d = digits; d < past; ++d) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
    if (negative) {
      out = -static_cast<std::int64_t>(magnitude);
    } else {
      out = magnitude;
    }
    at_ = past;
    return true;
  }

  bool object(nlohmann::json& out, std::size_t depth) {
    ++at_;
    out = nlohmann::json::object();
    auto& members = out.get_ref<nlohmann::json::object_t&>();
    skipSpace();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    while (true) {
      skipSpace();
      std::string key;
      if (at_ == end_ || *at_ != '"' || !plainText(key)) return false;
      skipSpace();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skipSpace();
      // A key given twice is left to the library's rule.
      const auto [member, made] = members.try_emplace(std::move(key));
      if (!made || !value(member->second, depth + 1)) return false;
      skipSpace();
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        return true;
      }
      if (*at_++ != ',') return false;
    }
  }

  bool array(nlohmann::json& out, std::size_t depth) {
    ++at_;
    out = nlohmann::json::array();
    auto& elements = out.get_ref<nlohmann::json::array_t&>();
    skipSpace();
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    while (true) {
      skipSpace();
      if (!value(elements.emplace_back(), depth + 1)) return false;
      skipSpace();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_++ != ',') return false;
    }
  }

  const char* at_;
  const char* end_;
};

}  // namespace

nlohmann::json parse(std::string_view text) {
  nlohmann::json value;
  if (PlainReader(text).read(value)) return value;
  return nlohmann::json::parse(text, nullptr, false);
}

namespace {
bool isValidId(const nlohmann::json& id) {
  // Strings and integers; null is allowed by JSON-RPC for answers to unreadable requests. A
  // number with a fraction or beyond 64 bits (read as a double) is not a usable id.
  return id.is_string() || id.is_number_integer() || id.is_null();
}
}  // namespace

ReadResult read(std::string_view body) {
  if (nestingDepth(body, maxDepth) > maxDepth)
    return {std::nullopt, Refusal{invalidRequest, "Invalid Request: nested too deeply", nullptr}};
  nlohmann::json value = parse(body);
  if (value.is_discarded()) return {std::nullopt, Refusal{parseError, "Parse error", nullptr}};
  return readParsed(std::move(value));
}

ReadResult readParsed(nlohmann::json value) {
  if (value.is_array())
    return {std::nullopt, Refusal{invalidRequest, "Invalid Request: batches are not supported", nullptr}};
  if (!value.is_object()) return {std::nullopt, Refusal{invalidRequest, "Invalid Request", nullptr}};

  nlohmann::json id = nullptr;
  const bool hasId = value.contains("id");
  if (hasId) {
    auto& given = value["id"];
    if (!isValidId(given)) return {std::nullopt, Refusal{invalidRequest, "Invalid Request: bad id", nullptr}};
    id = std::move(given);
  }
  auto refuse = [&](std::string message) {
    return ReadResult{std::nullopt, Refusal{invalidRequest, std::move(message), id}};
  };
  const auto version = value.find("jsonrpc");
  if (version == value.end() || !version->is_string() || *version != "2.0")
    return refuse("Invalid Request: jsonrpc must be \"2.0\"");

  Message message;
  message.id = id;
  const auto method = value.find("method");
  if (method == value.end()) {
    if (hasId && (value.contains("result") || value.contains("error"))) {
      message.kind = Message::Kind::response;
      return {std::move(message), std::nullopt};
    }
    return refuse("Invalid Request: no method");
  }
  if (!method->is_string()) return refuse("Invalid Request: method must be a string");
  message.method = method->get<std::string>();
  if (const auto params = value.find("params"); params != value.end()) {
    if (!params->is_object() && !params->is_array()) return refuse("Invalid Request: params must be an object");
    message.params = std::move(*params);
  }
  message.kind = hasId ? Message::Kind::request : Message::Kind::notification;
  return {std::move(message), std::nullopt};
}

nlohmann::json result(const nlohmann::json& id, nlohmann::json value) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

nlohmann::json error(const nlohmann::json& id, int code, std::string message) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

std::string text(const nlohmann::json& value) {
  std::string out;
  append(out, value);
  return out;
}

std::string resultText(const nlohmann::json& id, const nlohmann::json& value) {
  // The keys in the order the message's object keeps them.
  std::string out = R"({"id":)";
  append(out, id);
  out += R"(,"jsonrpc":"2.0","result":)";
  append(out, value);
  out.push_back('}');
  return out;
}

}  // namespace mailapi::jsonrpc
