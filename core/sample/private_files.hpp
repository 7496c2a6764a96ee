#pragma once
// Files the application writes for itself outside its data folder (the screenshot invitation,
// the demo picture) under fixed names. A fixed name in the shared temporary folder would let
// another local user plant a link there and have us write through it, or read what we wrote, so
// such files go to a folder of this user alone, and are written without following links: a new
// file under a random name, created exclusively, then renamed over the fixed name.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenvale {

/// A private folder or file that could not be made safely. what() is a sentence for the user.
struct PrivateFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace PrivateFiles {

/// This user's folder for temporary files of the application: "Pelwyn" in $XDG_RUNTIME_DIR when
/// that is set to an absolute path, else "pelwyn-" and the user id in the system's temporary
/// folder ($TMPDIR or /tmp). See `folderIn`.
std::filesystem::path temporaryFolder();

/// `base`/`name`, made with mode 0700 when missing. An existing entry must be a real folder (not
/// a link) owned by this user; a folder of ours that others may read is narrowed to 0700.
/// Throws PrivateFileError otherwise.
std::filesystem::path folderIn(const std::filesystem::path& base, std::string_view name);

/// Writes `bytes` as `folder`/`name` (mode 0600), replacing an existing entry of that name, a
/// link included, without writing through it. `folder` is checked as `folderIn` checks it.
/// Throws PrivateFileError; no partly written file is left under `name`.
std::filesystem::path write(const std::filesystem::path& folder, std::string_view name, std::string_view bytes);

}  // namespace PrivateFiles

}  // namespace quenvale
