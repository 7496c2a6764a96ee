/*
 * Renders a body structure as a text tree by walking it depth first. The recursive writer appends
 * a node's finished line to a shared vector before it descends, so parents precede their children.
 * Indent and part path are passed down as copies, which keeps siblings independent, and the public
 * function joins the lines at the end.
 */
#include "mailproto/types/body_structure_text.hpp"

#include <vector>

namespace tarnwick {
namespace {

std::string pathText(const std::vector<std::int64_t>& path) {
  if (path.empty()) return " \u2190 part: (entire message, unnumbered)";
  std::string out = " \u2190 part ";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(path[i]);
  }
  return out;
}

// Lower case, as media types are conventionally shown (the codec keeps the server's case).
std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string mediaLabel(const imap::BodyStructure& body) {
  if (body.isMultipart) return "multipart/" + lowered(body.subtype);
  return lowered(body.type) + "/" + lowered(body.subtype);
}

// Depth is bounded by the response parser's nesting limit.
void writeNode(const imap::BodyStructure& body, const std::string& prefix, bool isLast,
               const std::vector<std::int64_t>& path, std::vector<std::string>& lines) {
  lines.push_back(prefix + (isLast ? "\u2514\u2500\u2500 " : "\u251C\u2500\u2500 ") + mediaLabel(body) +
                  pathText(path));
  // Four columns wide like the branch mark, so children line up under it. The bar is drawn only
  // while later siblings of this node still follow.
  const std::string childPrefix = prefix + (isLast ? "    " : "\u2502   ");
  if (body.isMultipart) {
    for (std::size_t i = 0; i < body.parts.size(); ++i) {
      std::vector<std::int64_t> childPath = path;
      // Part numbers count from 1: the second child of part 2 is 2.2.
      childPath.push_back(static_cast<std::int64_t>(i + 1));
      writeNode(body.parts[i], childPrefix, i + 1 == body.parts.size(), childPath, lines);
    }
  } else if (body.isMessage() && !body.parts.empty()) {
    const imap::BodyStructure& inner = body.parts.front();
    std::vector<std::int64_t> innerPath = path;
    // A multipart inside an embedded message adds no number: below message part 2 its children are
    // 2.1 and 2.2. A single-part body has no such children, so it takes 2.1 itself.
    if (!inner.isMultipart) innerPath.push_back(1);
    writeNode(inner, childPrefix, true, innerPath, lines);
  }
}

}  // namespace

std::string bodyStructureTreeText(const imap::BodyStructure& body) {
  std::vector<std::string> lines;
  writeNode(body, "", true, {}, lines);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tarnwick
