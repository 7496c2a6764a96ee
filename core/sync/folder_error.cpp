/*
 * Words the folder failures and checks or builds the names that create and rename work with. One
 * switch yields the sentence for each kind and runs twice: at construction for what(), and again
 * on each description() call, which therefore follows a later change of language while what()
 * keeps its first text.
 */
#include "core/sync/folder_error.hpp"

#include "core/support/localized.hpp"
#include "core/sync/localized_format.hpp"

namespace quenvale {

namespace {

std::string describe(FolderError::Kind kind, const std::string& name) {
  switch (kind) {
    case FolderError::Kind::alreadyExists:
      return localizedFormat("A mailbox named \u201C%1$s\u201D already exists.", {name});
    case FolderError::Kind::accountNotFound:
      return localized("The account no longer exists.");
    case FolderError::Kind::invalidName:
      return localized("Enter a mailbox name without the folder separator character.");
    case FolderError::Kind::specialMailbox:
      return localized("Inbox, Sent, Drafts, Trash, Junk and Archive can\u2019t be renamed or deleted.");
  }
  return {};
}

// ASCII white space only, so a no-break space at either end of a name stays part of it.
bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// The base is initialized before the members, so describe reads the name before it is moved into
// name_.
FolderError::FolderError(Kind kind, std::string name)
    : std::runtime_error(describe(kind, name)), kind_(kind), name_(std::move(name)) {}

FolderError FolderError::alreadyExists(const std::string& name) { return FolderError(Kind::alreadyExists, name); }
FolderError FolderError::accountNotFound() { return FolderError(Kind::accountNotFound, {}); }
FolderError FolderError::invalidName() { return FolderError(Kind::invalidName, {}); }
FolderError FolderError::specialMailbox() { return FolderError(Kind::specialMailbox, {}); }

std::string FolderError::description() const { return describe(kind_, name_); }

std::string validatedFolderName(std::string_view entered, const std::optional<std::string>& delimiter) {
  while (!entered.empty() && isTrimmed(static_cast<unsigned char>(entered.front()))) entered.remove_prefix(1);
  while (!entered.empty() && isTrimmed(static_cast<unsigned char>(entered.back()))) entered.remove_suffix(1);
  if (entered.empty()) throw FolderError::invalidName();
  // An empty delimiter would be found at position 0 of any name and refuse them all, so it counts
  // as unknown.
  if (delimiter && !delimiter->empty() && entered.find(*delimiter) != std::string_view::npos)
    throw FolderError::invalidName();
  return std::string(entered);
}

std::string renamedFolderPath(std::string_view oldPath, const std::optional<std::string>& delimiter,
                              std::string_view name) {
  std::string prefix;
  if (delimiter && !delimiter->empty()) {
    // With "/" the path "Work/2023/Old" has its last delimiter at 9, so the prefix is "Work/2023/"
    // and the new name "New" gives "Work/2023/New".
    if (auto at = oldPath.rfind(*delimiter); at != std::string_view::npos)
      prefix = std::string(oldPath.substr(0, at + delimiter->size()));
  }
  return prefix + std::string(name);
}

}  // namespace quenvale
