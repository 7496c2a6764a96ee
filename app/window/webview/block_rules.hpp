#pragma once
// The content rules that keep a page of ours from fetching anything the user did not allow, as
// the JSON that WebKit compiles into a rule list. Decided without a display.
//
// Every list starts by blocking every load, whatever its scheme (http, https, ftp, file, ws and
// any scheme a later engine may learn); then it lets through what a page of ours may always load
// (the message's own parts by "cid:", "data:" and our own page documents) and, where the user
// allowed remote content, http and https, for the whole page or only for the frames of the
// messages that were allowed; a link's "ping" is never sent. A page is never loaded without its list: a list that does
// not compile leaves the page unloaded (see WebPage), so nothing here can fail open.

#include <cstdint>
#include <string>
#include <vector>

namespace kestovar::web {

/// The scheme of our own page documents (a conversation and the frames of its cards).
inline constexpr const char* pageScheme = "pelwyn-page";
/// The scheme of the message's own parts (RFC 2392).
inline constexpr const char* partScheme = "cid";

struct BlockRules {
  enum class Remote {
    /// Nothing from the network (the default).
    blocked,
    /// http and https for the whole page.
    allowed,
    /// http and https only for frames whose address begins with one of `frames`.
    someFrames,
  };
  Remote remote = Remote::blocked;
  /// Address prefixes of the frames that may load remote content (Remote::someFrames).
  std::vector<std::string> frames;

  static BlockRules blocked() { return {}; }
  static BlockRules allowed() { return {Remote::allowed, {}}; }
  static BlockRules forFrames(std::vector<std::string> prefixes);

  /// The rule list's JSON (content-blocker form).
  std::string json() const;
  /// The identifier the compiled list is kept under: "kestovar.block-remote" for the default,
  /// "kestovar.allow-remote" when remote content is allowed, and one derived from the frames.
  std::string identifier() const;

  bool operator==(const BlockRules&) const = default;
};

/// `text` with every character that a content-rule regular expression gives a meaning to
/// escaped, so that it matches itself.
std::string escapeRulePattern(const std::string& text);

}  // namespace kestovar::web
