// Escaping plain text as HTML, and reading the common entities back.

#include "core/text/html_entities.hpp"

namespace quenvale::html {

// Works byte by byte, so multi-byte UTF-8 sequences pass through unchanged. The apostrophe is not
// escaped: the result fits element text and double-quoted attribute values, not single-quoted
// ones.
std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Unlike escapeText, this leaves double quotes alone and turns each line feed into a break, so the
// result is for element content only. A carriage return is copied as it is.
std::string plainTextAsHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\n':
        out += "<br>";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string decodeCommonEntities(std::string_view text) {
  struct Entity {
    std::string_view name;
    char text;
  };
  // Names match exactly, case and semicolon included; the no-break space becomes an ordinary
  // space.
  static constexpr Entity entities[] = {{"&nbsp;", ' '}, {"&lt;", '<'},    {"&gt;", '>'}, {"&quot;", '"'},
                                        {"&#39;", '\''}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  // A single pass that never rereads its output: "&amp;lt;" gives "&lt;", not "<".
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& entity : entities) {
        // Near the end substr returns a shorter piece, so a cut-off entity fails to match and is
        // copied literally.
        if (text.substr(i, entity.name.size()) == entity.name) {
          out += entity.text;
          i += entity.name.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

}  // namespace quenvale::html
