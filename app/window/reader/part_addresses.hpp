#pragma once
// "cid:" addresses of a page, tied to the message they belong to. One page may show many
// messages (a conversation), and a Content-ID names a part only within its own message, while a
// request for a part tells only which view asked. So before a message's HTML goes into a page,
// every "cid:" address in its tags and style sheets is given a token of that message
// ("cid:<token>/<content id>"), and the page's part source answers a request only for a token it
// handed out; a message cannot name another message's part, since it cannot know the token.

#include <optional>
#include <string>
#include <string_view>

namespace kestovar::reader {

/// `html` with every "cid:" address inside a tag or a style element scoped by `token` (32
/// lower-case hexadecimal digits). Text, comments and other raw text stay as they are.
std::string scopePartAddresses(std::string_view html, std::string_view token);

struct PartAddress {
  /// The token the address carries, when it carries one.
  std::optional<std::string> token;
  /// The Content-ID, percent-decoded (empty when it does not decode).
  std::string contentId;
  bool operator==(const PartAddress&) const = default;
};
/// Reads a requested address ("cid:..." as the page asks for it).
PartAddress parsePartAddress(std::string_view address);

/// A fresh token.
std::string newPartToken();

}  // namespace kestovar::reader
