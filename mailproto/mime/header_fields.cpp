#include "mailproto/mime/header_fields.hpp"

#include <algorithm>
#include <optional>

#include "crosssupport/text_encoding.hpp"
#include "mailproto/mime/unicode_text.hpp"

namespace tarnwick {

std::string decodeHeaderBlock(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t start = 0;
  while (true) {
    const auto end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (crosssupport::isValidUTF8(line))
      out.append(line);
    else
      out += crosssupport::latin1ToUTF8(line);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string_view trimmingSpacesAndTabs(std::string_view text) { return trimSpacesAndTabs(text); }

namespace {

/// The lines of a text one at a time, each without its LF and a CR before it.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  /// The next line, or nothing after the last.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const auto end = text_.find('\n', start_);
    std::string_view line = text_.substr(start_, end == std::string_view::npos ? std::string_view::npos : end - start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end == std::string_view::npos)
      done_ = true;
    else
      start_ = end + 1;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  bool done_ = false;
};

// Fields of a header block, each unfolded: its continuation lines joined to it with one space.
// A line without a colon is skipped (its continuation lines still go to the field before it),
// unless it is a name folded before its colon, "Name" then " : value" (the obsolete syntax of
// RFC 5322 section 4.5).
// With `wanted`, a field whose name it refuses is passed over whole: its value is not put
// together and the sink does not see it.
template <typename Sink, typename Wanted>
void readFields(std::string_view headerText, Sink&& sink, Wanted&& wanted) {
  bool haveField = false;
  std::string name, value;
  auto endField = [&] {
    if (haveField) sink(name, trimSpacesAndTabs(value));
    haveField = false;
  };
  LineReader lines(headerText);
  std::optional<std::string_view> current = lines.next();
  while (current) {
    const std::string_view line = *current;
    current = lines.next();
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      // Continuation lines before the first field, or of a field passed over, go nowhere: every
      // field starts its value afresh.
      if (!haveField) continue;
      value += ' ';
      value.append(trimSpacesAndTabs(line));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      const bool oneWord = line.find_first_of(" \t") == std::string_view::npos;
      const auto next = current ? trimSpacesAndTabs(*current) : std::string_view();
      if (!oneWord || next.empty() || next.front() != ':' || current->front() == ':') continue;
      endField();
      name = asciiLowercased(line);
      haveField = wanted(std::string_view(name));
      if (haveField) value.assign(next.substr(1));
      current = lines.next();
      continue;
    }
    endField();
    // Lowering ASCII letters moves no white space: the name is trimmed first and lowered where it is.
    name.assign(trimWhiteSpaceAndNewlines(line.substr(0, colon)));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    haveField = wanted(std::string_view(name));
    if (haveField) value.assign(line.substr(colon + 1));
  }
  endField();
}

template <typename Sink>
void readFields(std::string_view headerText, Sink&& sink) {
  readFields(headerText, std::forward<Sink>(sink), [](std::string_view) { return true; });
}

template <typename Wanted>
void visitHeaderFields(std::string_view bytes, Wanted&& wanted, const HeaderFieldVisitor& visit) {
  // Decoding such octets only drops the CR of each CR LF (and a CR at the very end), which the
  // split into lines drops as well.
  bool inPlace = true;
  for (auto at = bytes.find('\r'); inPlace && at != std::string_view::npos; at = bytes.find('\r', at + 1))
    inPlace = at + 1 == bytes.size() || bytes[at + 1] == '\n';
  if (inPlace && crosssupport::isValidUTF8(bytes)) {
    readFields(bytes, visit, wanted);
    return;
  }
  readFields(decodeHeaderBlock(bytes), visit, wanted);
}

}  // namespace

HeaderFieldList parseHeaderFields(std::string_view headerText) {
  HeaderFieldList fields;
  readFields(headerText, [&](std::string& name, std::string_view value) {
    fields.emplace_back(std::move(name), std::string(value));
  });
  return fields;
}

void forEachHeaderField(std::string_view bytes, const HeaderFieldVisitor& visit) {
  visitHeaderFields(
      bytes, [](std::string_view) { return true; }, visit);
}

void forEachHeaderField(std::string_view bytes, const HeaderFieldNameFilter& wanted, const HeaderFieldVisitor& visit) {
  visitHeaderFields(bytes, wanted, visit);
}

HeaderFieldList parseHeaderBlock(std::string_view bytes) {
  HeaderFieldList fields;
  forEachHeaderField(bytes, [&](std::string& name, std::string_view value) {
    fields.emplace_back(std::move(name), std::string(value));
  });
  return fields;
}

HeaderMap parseHeaders(std::string_view headerText) {
  HeaderMap map;
  readFields(headerText, [&](std::string& name, std::string_view value) {
    map.insert_or_assign(std::move(name), std::string(value));
  });
  return map;
}

std::pair<std::string_view, std::string_view> splitHeaderAndBody(std::string_view bytes) {
  if (!bytes.empty() && bytes[0] == '\n') return {bytes.substr(0, 0), bytes.substr(1)};
  if (bytes.size() >= 2 && bytes[0] == '\r' && bytes[1] == '\n') return {bytes.substr(0, 0), bytes.substr(2)};
  const auto lfLf = bytes.find("\n\n");
  const auto lfCrLf = bytes.find("\n\r\n");
  std::size_t at;
  std::size_t length;
  if (lfLf == std::string_view::npos && lfCrLf == std::string_view::npos) return {bytes, bytes.substr(bytes.size())};
  if (lfCrLf == std::string_view::npos || (lfLf != std::string_view::npos && lfLf < lfCrLf)) {
    at = lfLf;
    length = 2;
  } else {
    at = lfCrLf;
    length = 3;
  }
  std::size_t headerEnd = at;
  if (at > 0 && bytes[at - 1] == '\r') --headerEnd;
  return {bytes.substr(0, headerEnd), bytes.substr(at + length)};
}

}  // namespace tarnwick
