#pragma once
// The failure of a folder operation of the sync engine (create, rename, delete, erase, export),
// and the checks of a new folder name.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenvale {

class FolderError : public std::runtime_error {
 public:
  enum class Kind { alreadyExists, accountNotFound, invalidName, specialMailbox };

  /// "A mailbox named “<name>” already exists."
  static FolderError alreadyExists(const std::string& name);
  /// "The account no longer exists." (also for a folder that no longer exists)
  static FolderError accountNotFound();
  /// "Enter a mailbox name without the folder separator character."
  static FolderError invalidName();
  /// "Inbox, Sent, Drafts, Trash, Junk and Archive can’t be renamed or deleted."
  static FolderError specialMailbox();

  Kind kind() const { return kind_; }
  /// The folder name of alreadyExists.
  const std::string& name() const { return name_; }
  /// The user-facing sentence in the current language.
  std::string description() const;

 private:
  FolderError(Kind kind, std::string name);
  Kind kind_;
  std::string name_;
};

/// The entered name trimmed of white space and line breaks; throws FolderError::invalidName when
/// nothing is left or the name holds the delimiter (when one is known).
std::string validatedFolderName(std::string_view entered, const std::optional<std::string>& delimiter);

/// The path of a renamed folder: the old path up to and including its last delimiter (nothing
/// without a delimiter or when the path holds none), then the new name.
std::string renamedFolderPath(std::string_view oldPath, const std::optional<std::string>& delimiter,
                              std::string_view name);

}  // namespace quenvale
