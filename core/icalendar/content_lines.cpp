// Content lines and text values: unfolding, splitting, TEXT and parameter values, folding.

#include <algorithm>

#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {

// Cuts the text at each LF and joins a piece that starts with a space or tab to the line before,
// dropping that one character: "SUMMARY:Lun", CR LF, " ch" becomes "SUMMARY:Lunch". Blank lines
// stay in the result as empty strings, which contentLine turns into no value.
std::vector<std::string> CalendarObject::unfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string piece;
  bool collectedAny = false;
  auto finishPiece = [&](std::string& p) {
    // Without collectedAny, a text that opens with a space would call back() on an empty list;
    // such a first piece becomes a line of its own, space included.
    if (!p.empty() && (p[0] == ' ' || p[0] == '\t') && collectedAny) {
      lines.back().append(p, 1, std::string::npos);
    } else {
      lines.push_back(std::move(p));
      collectedAny = true;
    }
    // A moved-from string has unspecified content, so it is cleared before the next piece is
    // gathered.
    p.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF ends the piece
    if (c == '\n') {
      finishPiece(piece);
      continue;
    }
    piece.push_back(c);
  }
  // The last piece has no LF to end it. Text that ends in a line break therefore yields one more,
  // empty line, and empty text yields exactly one.
  finishPiece(piece);
  return lines;
}

// Splits at the first colon outside quotes, then splits the part before it at semicolons outside
// quotes. ATTENDEE;CN="Team: A";RSVP=TRUE:x gives the name ATTENDEE, CN as Team: A without its
// quotes, RSVP as TRUE and the value x. The value stays escaped.
std::optional<CalendarObject::ContentLine> CalendarObject::contentLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  bool inQuotes = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      inQuotes = !inQuotes;
    } else if (line[i] == ':' && !inQuotes) {
      colon = i;
      break;
    }
  }
  // A quote that is never closed hides every colon after it, so such a line ends here as well.
  if (colon == std::string_view::npos) return std::nullopt;
  ContentLine out;
  out.value = std::string(line.substr(colon + 1));
  const std::string_view head = line.substr(0, colon);
  std::vector<std::string> parts(1);
  inQuotes = false;
  for (char c : head) {
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == ';' && !inQuotes) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  out.name = ical::upper(parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // Leading equals signs are skipped, so "=CN=x" still sets CN. A part with no name, no equals
    // sign or nothing after it is dropped, and a repeated parameter keeps its last value.
    const std::size_t nameStart = part.find_first_not_of('=');
    if (nameStart == std::string::npos) continue;
    const std::size_t equals = part.find('=', nameStart);
    if (equals == std::string::npos || equals + 1 >= part.size()) continue;
    // The value is what follows; a value made only of '=' still counts as text.
    out.params[ical::upper(std::string_view(part).substr(nameStart, equals - nameStart))] = part.substr(equals + 1);
  }
  return out;
}

std::optional<std::pair<std::map<std::string, std::string>, std::string>> CalendarObject::property(
    std::string_view name, const std::vector<ContentLine>& lines) {
  for (const auto& line : lines) {
    // The comparison is exact and contentLine stores names in upper case, so callers must ask in
    // upper case. The first match wins.
    if (line.name == name) return std::make_pair(line.params, line.value);
  }
  return std::nullopt;
}

std::optional<std::string> CalendarObject::text(std::string_view name, const std::vector<ContentLine>& lines) {
  for (const auto& line : lines) {
    if (line.name == name) {
      std::string value = unescapeText(line.value);
      // The first line of that name decides: if it is empty the result is absent, even when a
      // later one has text.
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

// Works in one pass, taking each backslash together with the character after it. Two backslashes
// followed by n thus become one backslash and an n, not a line break.
std::string CalendarObject::unescapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 'N') {
        out.push_back('\n');
        ++i;
        continue;
      }
      if (next == ',' || next == ';' || next == '\\') {
        out.push_back(next);
        ++i;
        continue;
      }
      // An unknown escape keeps both characters; a lone backslash at the very end is kept by the
      // plain copy below.
      out.push_back(c);
      out.push_back(next);
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Undoes the caret encoding that parameterValue writes. The flag pairs each caret with the next
// character, so "^^n" gives "^n" rather than a caret and a line break.
std::string CalendarObject::decodeParameterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool caret = false;
  for (char c : value) {
    if (caret) {
      caret = false;
      if (c == 'n' || c == 'N') {
        out.push_back('\n');
      } else if (c == '\'') {
        out.push_back('"');
      } else if (c == '^') {
        out.push_back('^');
      } else {
        out.push_back('^');
        out.push_back(c);
      }
    } else if (c == '^') {
      caret = true;
    } else {
      out.push_back(c);
    }
  }
  // A caret at the end has no partner and would otherwise be lost.
  if (caret) out.push_back('^');
  return out;
}

Invitation::Person CalendarObject::person(const std::map<std::string, std::string>& params, std::string_view value) {
  Invitation::Person person;
  // Every "mailto:" goes, in any case.
  std::string email;
  email.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    if (value.size() - i >= 7 && ical::equalsIgnoringCase(value.substr(i, 7), "mailto:")) {
      i += 7;
      continue;
    }
    email.push_back(value[i++]);
  }
  person.email = std::move(email);
  // The caret encoding is the outer layer, so it comes off before the backslash escapes.
  if (auto cn = params.find("CN"); cn != params.end()) person.name = unescapeText(decodeParameterValue(cn->second));
  if (auto status = params.find("PARTSTAT"); status != params.end()) person.status = status->second;
  return person;
}

std::string CalendarObject::escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case ';':
        out += "\\;";
        break;
      case ',':
        out += "\\,";
        break;
      case '\n':
        out += "\\n";
        break;
      // A carriage return is no character a TEXT value may hold (RFC 5545 3.3.11): a line break
      // written as CR LF or as a lone CR is escaped like any other line break.
      case '\r':
        out += "\\n";
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Turns CR LF and lone CR into LF first, so that one case below encodes every line break. The text
// Team; "A" comes out as "Team; ^'A^'" with the outer quotes added because of the semicolon.
std::string CalendarObject::parameterValue(std::string_view value) {
  std::string lf;
  lf.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r') {
      lf.push_back('\n');
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else {
      lf.push_back(value[i]);
    }
  }
  std::string out;
  out.reserve(lf.size() + 2);
  bool needsQuotes = false;
  for (char c : lf) {
    switch (c) {
      case '^':
        out += "^^";
        break;
      case '\n':
        out += "^n";
        break;
      case '"':
        out += "^'";
        break;
      default:
        // Unquoted, a colon or semicolon would make contentLine end the parameter early.
        if (c == ':' || c == ';' || c == ',') needsQuotes = true;
        out.push_back(c);
    }
  }
  return needsQuotes ? "\"" + out + "\"" : out;
}

std::string CalendarObject::foldLines(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / 70 * 3);
  std::size_t length = 0;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t scalar = ical::utf8ScalarLength(line, i);
    // Keeps each output line to 75 bytes without its line break and never cuts inside a character.
    // The space that opens a continuation counts, hence the restart at 1: 150 ASCII characters are
    // split into 75, 74 and 1.
    if (length + scalar >= 76) {
      out += "\r\n ";
      length = 1;
    }
    out.append(line.substr(i, scalar));
    length += scalar;
    i += scalar;
  }
  return out;
}

std::string CalendarObject::joinedText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += foldLines(line);
    // The last line is ended too, so unfolding the result gives one extra empty line.
    out += "\r\n";
  }
  return out;
}

// Writes the preferred parameters first, in their fixed order, then the rest in map order. The
// value is appended as it stands, so text must be escaped beforehand; folding is left to
// joinedText.
std::string CalendarObject::contentLineText(std::string_view name, const std::map<std::string, std::string>& params,
                                            std::string_view value) {
  static const char* const kPreferred[] = {"CN", "ROLE", "PARTSTAT", "RSVP", "CUTYPE"};
  std::string out(name);
  auto append = [&](const std::string& key, const std::string& v) {
    out += ';';
    out += key;
    out += '=';
    out += ical::quotedIfNeeded(v);
  };
  for (const char* key : kPreferred) {
    if (auto found = params.find(key); found != params.end()) append(found->first, found->second);
  }
  for (const auto& entry : params) {  // std::map orders by code point
    const std::string& key = entry.first;
    // Skips what the first loop has already handled, or those parameters would appear twice.
    if (std::find_if(std::begin(kPreferred), std::end(kPreferred), [&](const char* p) { return key == p; }) !=
        std::end(kPreferred)) {
      continue;
    }
    append(key, entry.second);
  }
  out += ':';
  out += value;
  return out;
}

}  // namespace quenvale
