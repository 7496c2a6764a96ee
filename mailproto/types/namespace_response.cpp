/*
 * Maps mailbox names to and from the namespaces a server reports, and words the error for a
 * standard folder that is not defined. The three lists are flattened by all() into one order,
 * which the lookups and the LIST patterns walk. Resolving a name for the server adds a prefix, and
 * taking a relative name removes one. Both trim the name first and treat an empty prefix as
 * matching nothing, so a server with a bare root namespace leaves names as they are apart from
 * trimming.
 */
#include "mailproto/types/namespace_response.hpp"

#include <algorithm>
#include <array>

#include "mailproto/types/detail/text_pieces.hpp"
#include "mailproto/types/detail/unicode.hpp"

namespace tarnwick {
namespace {

// The range from \n to \r also takes in vertical tab and form feed.
bool isTrimmed(char32_t c) {
  return c == U'\t' || (c >= U'\n' && c <= U'\r') || c == U'\u0085' || c == U'\u2028' || c == U'\u2029' ||
         detail::isSpaceSeparator(c);
}

// Works on code points rather than bytes, so a multi-byte space is removed whole and never cut in
// the middle of its UTF-8 sequence. Text of white space only gives an empty string, which the
// callers test for.
std::string trimmed(std::string_view text) {
  const std::u32string cps = detail::toUtf32(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && isTrimmed(cps[b])) ++b;
  while (e > b && isTrimmed(cps[e - 1])) --e;
  return detail::toUtf8(std::u32string_view(cps).substr(b, e - b));
}

using detail::startsWith;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<Namespace> NamespaceResponse::all() const {
  std::vector<Namespace> out = personal;
  out.insert(out.end(), otherUsers.begin(), otherUsers.end());
  out.insert(out.end(), shared.begin(), shared.end());
  return out;
}

std::string NamespaceResponse::resolveMailboxPath(std::string_view name) const {
  const std::string t = trimmed(name);
  if (t.empty()) return std::string(name);
  if (detail::caseInsensitiveEqual(t, "INBOX")) return "INBOX";
  // Names inside other users' or shared namespaces must be kept too; otherwise the personal prefix
  // would be put in front of a path that is already complete.
  for (const auto& ns : all())
    if (!ns.prefix.empty() && startsWith(t, ns.prefix)) return t;
  if (!personal.empty() && !personal.front().prefix.empty()) {
    const Namespace& first = personal.front();
    const std::string delimiter = first.delimiter.value_or("");
    // The delimiter goes in only when the prefix lacks it: "INBOX" with "." and "INBOX." with "."
    // both turn "Work" into "INBOX.Work".
    if (!delimiter.empty() && !endsWith(first.prefix, delimiter)) return first.prefix + delimiter + t;
    return first.prefix + t;
  }
  return t;
}

std::vector<std::string> NamespaceResponse::listingPatterns(std::string_view pattern) const {
  const auto namespaces = all();
  if (namespaces.empty()) return {std::string(pattern)};
  std::vector<std::string> result;
  auto add = [&](std::string text) {
    // The linear search keeps patterns in the order of their namespaces, which a sorted set would
    // lose.
    if (text.empty() || std::find(result.begin(), result.end(), text) != result.end()) return;
    result.push_back(std::move(text));
  };
  for (const auto& ns : namespaces) {
    if (ns.prefix.empty()) {
      add(std::string(pattern));
      continue;
    }
    add(ns.prefix + std::string(pattern));
    // "INBOX.*" does not match the mailbox "INBOX" itself, so the wildcard patterns also list the
    // bare root: prefix "INBOX." gives "INBOX.*" and "INBOX".
    if (pattern == "*" || pattern == "%") {
      std::string root = ns.prefix;
      if (ns.delimiter && !ns.delimiter->empty() && endsWith(root, *ns.delimiter)) {
        // Drop the last character (the delimiter), whole UTF-8 sequence included.
        std::size_t cut = root.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(root[cut]) & 0xC0) == 0x80) --cut;
        root.erase(cut);
      }
      add(std::move(root));
    }
  }
  if (!result.empty()) return result;
  if (!pattern.empty()) return {std::string(pattern)};
  return {};
}

std::string NamespaceResponse::relativeMailboxName(std::string_view path) const {
  const std::string t = trimmed(path);
  if (t.empty()) return std::string(path);
  auto namespaces = all();
  // Longest prefix first (in characters); equal lengths keep their order.
  std::stable_sort(namespaces.begin(), namespaces.end(), [](const Namespace& a, const Namespace& b) {
    return detail::toUtf32(a.prefix).size() > detail::toUtf32(b.prefix).size();
  });
  // With prefixes "INBOX." and "INBOX.Shared.", the path "INBOX.Shared.Team" gives "Team", not
  // "Shared.Team". A path equal to a prefix gives an empty name.
  for (const auto& ns : namespaces)
    if (!ns.prefix.empty() && startsWith(t, ns.prefix)) return t.substr(ns.prefix.size());
  return t;
}

std::string UndefinedFolderError::description() const {
  // Indexed by the enumerator's value, so the order must follow enum Folder; a new folder needs an
  // entry here and in what().
  static constexpr std::array<const char*, 6> names{"Inbox", "Trash", "Archive", "Sent", "Drafts", "Junk"};
  return std::string("Standard folder '") + names[static_cast<std::size_t>(folder_)] +
         "' is not defined. Call listSpecialUseMailboxes() first to detect special folders.";
}

const char* UndefinedFolderError::what() const noexcept {
  // Built once and kept for the life of the program, so the returned pointer stays valid even
  // after the exception object is gone. Returning c_str() of a fresh description() would dangle.
  static const std::array<std::string, 6> texts = {
      UndefinedFolderError(inbox).description(),   UndefinedFolderError(trash).description(),
      UndefinedFolderError(archive).description(), UndefinedFolderError(sent).description(),
      UndefinedFolderError(drafts).description(),  UndefinedFolderError(junk).description(),
  };
  return texts[static_cast<std::size_t>(folder_)].c_str();
}

}  // namespace tarnwick
