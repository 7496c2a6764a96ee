#pragma once
// The server's namespaces (RFC 2342) and the rules that map mailbox names onto them; the quota
// of a quota root (RFC 9208); the error for a standard folder the server does not have.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct Namespace {
  /// The prefix as the server reports it, e.g. "INBOX." or "".
  std::string prefix;
  /// The hierarchy delimiter (one character, UTF-8); none for NIL.
  std::optional<std::string> delimiter;
};

struct NamespaceResponse {
  std::vector<Namespace> personal;
  std::vector<Namespace> otherUsers;
  std::vector<Namespace> shared;

  /// personal, then otherUsers, then shared.
  std::vector<Namespace> all() const;

  /// The server path for a mailbox name: trimmed; INBOX in any case becomes "INBOX"; a name
  /// inside a namespace is kept; otherwise the first personal prefix (and its delimiter) is put
  /// in front. A name of white space only is returned unchanged.
  std::string resolveMailboxPath(std::string_view name) const;
  /// The LIST patterns that cover every namespace for one pattern, without duplicates.
  std::vector<std::string> listingPatterns(std::string_view pattern) const;
  /// The path without its namespace prefix (the longest matching prefix wins), trimmed.
  std::string relativeMailboxName(std::string_view path) const;
};

struct QuotaResource {
  /// As sent, e.g. "STORAGE" (in units of 1024 octets) or "MESSAGE".
  std::string resourceName;
  std::int64_t usage = 0;
  std::int64_t limit = 0;
  friend bool operator==(const QuotaResource&, const QuotaResource&) = default;
};

struct Quota {
  /// Empty when the server's bytes are not valid UTF-8.
  std::string quotaRoot;
  std::vector<QuotaResource> resources;
  friend bool operator==(const Quota&, const Quota&) = default;
};

/// A standard folder that neither the special-use list nor the full list provides.
class UndefinedFolderError : public std::exception {
 public:
  enum Folder { inbox, trash, archive, sent, drafts, junk };

  UndefinedFolderError(Folder folder) : folder_(folder) {}  // NOLINT: implicit, like an enum
  Folder folder() const { return folder_; }

  /// "Standard folder 'Trash' is not defined. Call listSpecialUseMailboxes() first to detect
  /// special folders."
  std::string description() const;
  const char* what() const noexcept override;

  friend bool operator==(const UndefinedFolderError& a, const UndefinedFolderError& b) {
    return a.folder_ == b.folder_;
  }

 private:
  Folder folder_;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::UndefinedFolderError> {
  std::size_t operator()(const tarnwick::UndefinedFolderError& e) const noexcept {
    return std::hash<int>{}(static_cast<int>(e.folder()));
  }
};
