#pragma once
// Registrable domains from the public suffix list, through libpsl, which reads wildcard ("*")
// and exception ("!") rules and picks the longest matching rule (the list's own algorithm). The
// list is Debian's copy (package publicsuffix), kept up to date by the system; nothing is
// downloaded.

#include <memory>
#include <string>
#include <string_view>

namespace autoconfig {

struct RegistrableDomain {
  std::string domain;  ///< the suffix plus one label
  std::string host;
  std::string suffix;
  bool operator==(const RegistrableDomain&) const = default;
};

class SuffixList {
 public:
  /// The system's list (the newest of libpsl's built-in data and /usr/share/publicsuffix).
  /// Throws URLError cannotDecodeContentData when no list can be loaded.
  static std::shared_ptr<const SuffixList> load();
  /// A list in the public suffix list's text format. Throws URLError cannotDecodeRawData when
  /// the bytes are not UTF-8 and cannotDecodeContentData when they hold no rule.
  static std::shared_ptr<const SuffixList> parse(std::string_view data);

  ~SuffixList();
  SuffixList(const SuffixList&) = delete;
  SuffixList& operator=(const SuffixList&) = delete;

  /// The registrable domain of `host` (letter case ignored, a trailing dot dropped). Throws
  /// URLError dnsLookupFailed when the host is itself a public suffix or not a domain name.
  RegistrableDomain registrableDomain(std::string_view host) const;

 private:
  explicit SuffixList(void* context, bool owned) : context_(context), owned_(owned) {}
  void* context_;
  bool owned_;
};

/// load() then registrableDomain(host).domain.
std::string domain(std::string_view host);

}  // namespace autoconfig
