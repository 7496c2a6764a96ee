#pragma once
// The links from outside (a message, an invitation, a model's answer) that the program hands to
// the desktop to open: only the schemes a browser or a mail program handles. Any other scheme
// would start whatever the desktop registered for it (a file manager for file:, a share for
// smb:, a game launcher for steam:) with an address someone else wrote.

#include <cstddef>
#include <string_view>

namespace quenvale {

/// Whether the address's scheme (before its first colon) is `scheme`, in any case.
inline bool hasLinkScheme(std::string_view address, std::string_view scheme) {
  if (address.size() <= scheme.size() || address[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = address[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

/// Whether it is a web link (http or https).
inline bool isWebLink(std::string_view address) {
  return hasLinkScheme(address, "http") || hasLinkScheme(address, "https");
}

/// Whether a link from outside may be opened on the desktop: http, https and mailto only.
inline bool isOpenableLink(std::string_view address) { return isWebLink(address) || hasLinkScheme(address, "mailto"); }

}  // namespace quenvale
