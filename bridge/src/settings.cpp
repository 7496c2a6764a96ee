/*
 * Builds the bridge's settings from the command line and the environment. Each setting goes
 * through resolve, which tries the option first and then the variable, and passes both through the
 * same trimming and checks. The arguments and the environment map are parameters, so only
 * processEnvironment touches the process itself.
 */
#include "bridge/src/settings.hpp"

#include <unistd.h>
#include <charconv>

namespace kestovar::bridge {

std::optional<std::string> optionValue(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      // The first match decides: a name in last place yields none.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace {

// Length of the horizontal space character that starts `text`, 0 when it starts with something else.
// Tab and the characters of Unicode category Zs.
std::size_t leadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text[0] == ' ' || text[0] == '\t') return 1;
  if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) == 0xA0) return 2;  // U+00A0
  if (text.size() >= 3) {
    // Decodes a three-byte UTF-8 sequence; the value counts only if the bit patterns tested next
    // hold. E3 80 80 gives 0x3000, the ideographic space.
    unsigned cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if ((byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
      if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000) return 3;
    }
  }
  return 0;
}

std::size_t trailingSpaceLength(std::string_view text) {
  for (std::size_t n : {1, 2, 3}) {
    // The last n bytes must be exactly one space character. For text ending in C2 A0, n = 1 sees a
    // bare A0 and fails, then n = 2 matches. Without the equality, " x" would match at n = 2
    // through its leading space.
    if (text.size() >= n && leadingSpaceLength(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

// An accepted setting text: trimmed, not empty, and not an unexpanded "${...}" placeholder from
// an assistant's configuration file.
std::optional<std::string> accepted(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string text = trimHorizontal(*raw);
  if (text.empty() || text.find("${") != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> resolve(const std::vector<std::string>& args, std::string_view option,
                                   const Environment& env, const std::string& variable) {
  // An option that is blank or an unexpanded placeholder counts as not given, so the variable
  // still gets its turn.
  if (auto fromOption = accepted(optionValue(args, option))) return fromOption;
  auto it = env.find(variable);
  if (it != env.end()) return accepted(it->second);
  return std::nullopt;
}

}  // namespace

std::string trimHorizontal(std::string_view text) {
  while (std::size_t n = leadingSpaceLength(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpaceLength(text)) text.remove_suffix(n);
  return std::string(text);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Digits are read as a negative number so that the smallest 64-bit value fits.
  std::int64_t value = 0;
  for (char c : text) {
    int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. At -922337203685477580 a digit 8
    // still fits and gives INT64_MIN, while a 9 is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign has no positive 64-bit form, and negating INT64_MIN
    // would overflow.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

Settings resolveSettings(const std::vector<std::string>& args, const Environment& env) {
  Settings settings;
  settings.givenToken = resolve(args, "--token", env, "KESTOVAR_TOKEN");
  if (auto portText = resolve(args, "--port", env, "KESTOVAR_PORT")) {
    // Text that is not an integer falls back to the default port instead of failing.
    settings.port = parseInteger(*portText).value_or(defaultPort);
  }
  settings.clientName = resolve(args, "--app", env, "KESTOVAR_APP").value_or("");
  return settings;
}

Environment processEnvironment() {
  Environment env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // Split at the first "=", so a value may contain more of them: "A=b=c" gives "A" and "b=c".
    // emplace keeps the first entry when a name occurs twice.
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

}  // namespace kestovar::bridge
