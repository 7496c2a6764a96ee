// Editing the MCP server table of a TOML configuration file as text, so that the user's comments,
// layout and line ends survive. The scanner reads TOML 1.0 (https://toml.io/en/v1.0.0) only as far
// as an edit needs: where each statement begins and ends, and the key path it defines.

#include "core/assistant/mcp_config_toml.hpp"

#include <algorithm>
#include <cstdio>

#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

struct Statement {
  enum class Kind {
    trivia,    // a blank line or a comment
    header,    // [table] or [[array of tables]]
    keyValue,  // key = value, the value possibly running over several lines
    other,     // a line that does not read as TOML; kept as it is
  };
  Kind kind = Kind::other;
  std::size_t begin = 0, end = 0;  // bytes of the whole lines, line end included
  std::vector<std::string> path;   // the table of a header, the key of a key/value
};

bool isBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Reads statements from the start of the text to its end. Every position it hands back is within
/// the text, and every loop moves forward, so any input is read in one pass.
class TomlScanner {
 public:
  explicit TomlScanner(std::string_view text) : s_(text), n_(text.size()) {}

  std::vector<Statement> statements() {
    std::vector<Statement> out;
    std::size_t p = 0;
    while (p < n_) {
      Statement statement = next(p);
      p = statement.end;
      out.push_back(std::move(statement));
    }
    return out;
  }

 private:
  static constexpr std::size_t failed = std::string_view::npos;
  // A value still open at the end of the text (a string or array never closed): nothing after its
  // start can read as TOML, so the scan ends there instead of trying again on every later line.
  static constexpr std::size_t unterminated = std::string_view::npos - 1;

  bool at(std::size_t p, std::string_view what) const { return p <= n_ && s_.substr(p).starts_with(what); }

  std::size_t afterLine(std::size_t p) const {
    std::size_t lf = s_.find('\n', std::min(p, n_));
    return lf == std::string_view::npos ? n_ : lf + 1;
  }

  std::size_t skipSpaces(std::size_t p) const {
    while (p < n_ && (s_[p] == ' ' || s_[p] == '\t')) ++p;
    return p;
  }

  /// Whether only an optional comment and the line end follow `p`.
  bool restIsTrivia(std::size_t p) const {
    p = skipSpaces(p);
    if (p < n_ && s_[p] == '#') return true;
    return p == n_ || s_[p] == '\n' || (s_[p] == '\r' && (p + 1 == n_ || s_[p + 1] == '\n'));
  }

  /// A basic string from its opening quote at `p`: the position after its closing quote, the
  /// decoded text in `out`, or `failed`.
  std::size_t basicString(std::size_t p, std::string* out) const {
    for (++p; p < n_; ++p) {
      char c = s_[p];
      if (c == '\n') return failed;
      if (c == '"') return p + 1;
      if (c != '\\') {
        if (out) *out += c;
        continue;
      }
      if (++p >= n_) return failed;
      char e = s_[p];
      const char* simple = nullptr;
      switch (e) {
        case 'b':
          simple = "\b";
          break;
        case 't':
          simple = "\t";
          break;
        case 'n':
          simple = "\n";
          break;
        case 'f':
          simple = "\f";
          break;
        case 'r':
          simple = "\r";
          break;
        case '"':
          simple = "\"";
          break;
        case '\\':
          simple = "\\";
          break;
        default:
          break;
      }
      if (simple) {
        if (out) *out += simple;
        continue;
      }
      std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
      if (digits == 0 || p + digits >= n_) return failed;
      unsigned long value = 0;
      for (std::size_t i = 1; i <= digits; ++i) {
        char h = s_[p + i];
        int v = isDigit(h)               ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (v < 0) return failed;
        value = value * 16 + static_cast<unsigned long>(v);
      }
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return failed;
      if (out) unicode::appendUtf8(*out, static_cast<char32_t>(value));
      p += digits;
    }
    return failed;
  }

  /// One part of a key at `p` (bare, "basic" or 'literal'); the position after it, or `failed`.
  std::size_t simpleKey(std::size_t p, std::string& out) const {
    if (p >= n_) return failed;
    if (s_[p] == '"') return basicString(p, &out);
    if (s_[p] == '\'') {
      std::size_t close = s_.find_first_of("'\n", p + 1);
      if (close == std::string_view::npos || s_[close] != '\'') return failed;
      out.assign(s_.substr(p + 1, close - p - 1));
      return close + 1;
    }
    std::size_t e = p;
    while (e < n_ && isBareKeyChar(s_[e])) ++e;
    if (e == p) return failed;
    out.assign(s_.substr(p, e - p));
    return e;
  }

  /// A dotted key at `p`; the position after it (spaces after it skipped), or `failed`.
  std::size_t key(std::size_t p, std::vector<std::string>& path) const {
    while (true) {
      p = skipSpaces(p);
      std::string part;
      p = simpleKey(p, part);
      if (p == failed) return failed;
      path.push_back(std::move(part));
      p = skipSpaces(p);
      if (p < n_ && s_[p] == '.') {
        ++p;
        continue;
      }
      return p;
    }
  }

  /// The end of a multi-line string whose body starts at `p`, closed by three `quote`s (up to two
  /// more quotes may end its body), or `unterminated`.
  std::size_t multiLineString(std::size_t p, char quote) const {
    const std::string close(3, quote);
    while (p < n_) {
      if (quote == '"' && s_[p] == '\\') {
        p += 2;
        continue;
      }
      if (at(p, close)) {
        p += 3;
        for (int extra = 0; extra < 2 && p < n_ && s_[p] == quote; ++extra) ++p;
        return p;
      }
      ++p;
    }
    return unterminated;
  }

  /// A value at `p` (a string, a number, a date, an array or inline table over any number of
  /// lines); the position after it, `failed`, or `unterminated`.
  std::size_t value(std::size_t p) const {
    int depth = 0;
    while (true) {
      while (p < n_) {
        char c = s_[p];
        if (c == ' ' || c == '\t') {
          ++p;
        } else if (depth > 0 && (c == '\n' || c == '\r')) {
          ++p;
        } else if (depth > 0 && c == '#') {
          std::size_t lf = s_.find('\n', p);
          p = lf == std::string_view::npos ? n_ : lf;
        } else {
          break;
        }
      }
      if (p >= n_) return unterminated;
      char c = s_[p];
      if (at(p, "\"\"\"")) {
        p = multiLineString(p + 3, '"');
      } else if (c == '"') {
        p = basicString(p, nullptr);
      } else if (at(p, "'''")) {
        p = multiLineString(p + 3, '\'');
      } else if (c == '\'') {
        std::size_t close = s_.find_first_of("'\n", p + 1);
        p = close == std::string_view::npos || s_[close] != '\'' ? failed : close + 1;
      } else if (c == '[' || c == '{') {
        ++depth;
        ++p;
        continue;
      } else if (c == ']' || c == '}') {
        if (depth == 0) return failed;
        --depth;
        ++p;
      } else if (c == ',' || c == '=') {
        if (depth == 0) return failed;
        ++p;
        continue;
      } else {
        std::size_t start = p;
        while (p < n_ && std::string_view(" \t\r\n,]}#=").find(s_[p]) == std::string_view::npos) ++p;
        // A date and a time may be separated by a space (1979-05-27 07:32:00).
        if (p - start == 10 && s_[start + 4] == '-' && s_[start + 7] == '-' && p + 1 < n_ && s_[p] == ' ' &&
            isDigit(s_[p + 1])) {
          ++p;
          while (p < n_ && std::string_view(" \t\r\n,]}#=").find(s_[p]) == std::string_view::npos) ++p;
        }
      }
      if (p == failed || p == unterminated) return p;
      if (depth == 0) return p;
    }
  }

  Statement next(std::size_t p) const {
    Statement st;
    st.begin = p;
    std::size_t q = skipSpaces(p);
    if (restIsTrivia(q)) {
      st.kind = Statement::Kind::trivia;
      st.end = afterLine(q);
      return st;
    }
    st.end = afterLine(q);  // for a line that does not read as TOML
    if (s_[q] == '[') {
      bool array = at(q, "[[");
      std::size_t r = key(q + (array ? 2 : 1), st.path);
      if (r == failed || !at(r, array ? "]]" : "]") || !restIsTrivia(r + (array ? 2 : 1))) {
        st.path.clear();
        return st;
      }
      st.kind = Statement::Kind::header;
      return st;
    }
    std::size_t r = key(q, st.path);
    if (r != failed && r < n_ && s_[r] == '=') {
      std::size_t after = value(r + 1);
      if (after == unterminated) {
        st.end = n_;
      } else if (after != failed && restIsTrivia(after)) {
        st.kind = Statement::Kind::keyValue;
        st.end = afterLine(after);
        return st;
      }
    }
    st.path.clear();
    return st;
  }

  std::string_view s_;
  std::size_t n_;
};

/// A basic string's body: backslash and double quote escaped, and the control characters TOML
/// does not allow in a string (all but tab) written as escapes.
std::string escaped(std::string_view value) {
  std::string out;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

/// A key as written: bare when it can be, else quoted.
std::string keyText(std::string_view key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), isBareKeyChar)) return std::string(key);
  return "\"" + escaped(key) + "\"";
}

std::string_view lineEndOf(std::string_view text) {
  std::size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string_view trimmedLine(std::string_view line) {
  std::size_t b = line.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return line.substr(b, line.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

const std::string& MCPConfigTOML::marker() {
  static const std::string text = "# Added by Pelwyn (Settings \u203A AI & API). Remove this table to disconnect.";
  return text;
}

std::string MCPConfigTOML::merged(std::string_view text, const Server& server) {
  std::vector<std::string> names = server.replacing;
  names.push_back(server.name);
  auto ours = [&](const std::vector<std::string>& path) {
    return path.size() >= 2 && path[0] == "mcp_servers" &&
           std::find(names.begin(), names.end(), path[1]) != names.end();
  };

  const std::vector<Statement> statements = TomlScanner(text).statements();
  std::vector<bool> keep(statements.size(), true);
  std::vector<std::string> table;  // the table the lines below the last header belong to
  bool dropping = false;
  std::vector<std::size_t> trivia;  // blank and comment lines inside a table being removed
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Statement& st = statements[i];
    switch (st.kind) {
      case Statement::Kind::trivia:
        if (dropping) trivia.push_back(i);
        break;
      case Statement::Kind::header:
        // Comments just above a header belong to it: those of the next table stay.
        trivia.clear();
        table = st.path;
        dropping = ours(st.path);
        if (dropping) {
          keep[i] = false;
          // Our own marker above an earlier copy would be left describing whatever table comes
          // next; it goes with the copy.
          if (i > 0 && statements[i - 1].kind == Statement::Kind::trivia &&
              trimmedLine(text.substr(statements[i - 1].begin, statements[i - 1].end - statements[i - 1].begin)) ==
                  marker())
            keep[i - 1] = false;
        }
        break;
      case Statement::Kind::keyValue: {
        std::vector<std::string> full = table;
        full.insert(full.end(), st.path.begin(), st.path.end());
        if (dropping || ours(full)) keep[i] = false;
        if (dropping)
          for (std::size_t t : trivia) keep[t] = false;
        trivia.clear();
        break;
      }
      case Statement::Kind::other:
        trivia.clear();
        break;
    }
  }

  std::string kept;
  for (std::size_t i = 0; i < statements.size(); ++i)
    if (keep[i]) kept.append(text.substr(statements[i].begin, statements[i].end - statements[i].begin));
  // Blank lines at the end go; the last line keeps its own bytes and line end.
  std::size_t last = kept.find_last_not_of(" \t\r\n");
  if (last == std::string::npos) {
    kept.clear();
  } else if (std::size_t lf = kept.find('\n', last); lf != std::string::npos) {
    kept.resize(lf + 1);
  }

  // The lines added end as the kept lines do (as the file did when nothing is kept), so merging the
  // result again gives it back unchanged.
  const std::string_view eol = kept.find('\n') != std::string::npos ? lineEndOf(kept) : lineEndOf(text);
  std::string out = std::move(kept);
  if (!out.empty()) {
    if (!out.ends_with('\n')) out += eol;
    out += eol;
  }
  out += marker();
  out += eol;
  out += "[mcp_servers." + keyText(server.name) + "]";
  out += eol;
  out += "command = \"" + escaped(server.command) + "\"";
  out += eol;
  if (!server.args.empty()) {
    out += "args = [";
    for (std::size_t i = 0; i < server.args.size(); ++i) out += (i ? ", \"" : "\"") + escaped(server.args[i]) + "\"";
    out += "]";
    out += eol;
  }
  if (!server.env.empty()) {
    out += "env = { ";
    bool first = true;
    for (const auto& [name, value] : server.env) {
      out += (first ? "" : ", ") + keyText(name) + " = \"" + escaped(value) + "\"";
      first = false;
    }
    out += " }";
    out += eol;
  }
  return out;
}

}  // namespace quenvale
