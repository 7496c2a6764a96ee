#pragma once
// The bridge program's table in the TOML configuration file of an outside assistant, which reads
// the MCP servers it may start from tables under the key `mcp_servers`.
//
// `merged` edits the text: it removes every earlier definition of the table (a header written
// with or without quotes, spaces or a comment after it, its sub-tables, dotted keys or an inline
// table under `mcp_servers`) and appends one fresh table, keeping every other byte of the file.
// `mergeIntoFile` does the same to a file on disk and only ever leaves a valid file behind.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quenvale {

class MCPConfigTOML {
 public:
  /// The table to write: `[mcp_servers.<name>]` with the command, its arguments and environment.
  struct Server {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // written in byte order of the names
    std::vector<std::string> replacing;      // earlier table names to remove as well
  };

  /// The comment line written just above the table.
  static const std::string& marker();

  /// The new text of a file whose current text is `text` (possibly empty): the file without any
  /// earlier copy of the table, then one blank line, the marker comment and the table. The file's
  /// line ends (LF or CR LF) are used for the lines added. Never fails; text that is not TOML is
  /// handled line by line, and `mergeIntoFile` refuses to save a result that does not parse.
  static std::string merged(std::string_view text, const Server& server);

  /// The value of `key` in the environment of table `name`, as the TOML reader gives it (escapes
  /// undone); nothing when the text does not parse or holds no such value.
  static std::optional<std::string> envValue(std::string_view text, std::string_view name, std::string_view key);

  /// Whether the text parses and holds the table `name` under `mcp_servers`.
  static bool hasServer(std::string_view text, std::string_view name);
  /// The table's command as the TOML reader gives it; nothing when absent or the text does not parse.
  static std::optional<std::string> serverCommand(std::string_view text, std::string_view name);

  /// Why a configuration file was left unchanged.
  class FileError : public std::runtime_error {
   public:
    enum class Kind {
      unreadable,   // the file could not be read (or is not a regular file)
      tooLarge,     // larger than any configuration file needs to be
      notTOML,      // the existing file does not parse, so editing it could only make it worse
      notJSON,      // the same for a JSON configuration file (or its top level is not an object)
      cannotMerge,  // the table cannot be added without breaking the file (for example when
                    // `mcp_servers` is itself an inline table or an array)
      unwritable,   // the new file could not be written; the old one is untouched
    };
    FileError(Kind kind, std::error_code code = {});
    Kind kind() const { return kind_; }
    std::error_code code() const { return code_; }
    /// The description shown to the user, in the user's language.
    std::string userDescription() const;

   private:
    Kind kind_;
    std::error_code code_;
  };

  /// Configuration files above this size are refused.
  static constexpr std::size_t fileLimit = 4 << 20;

  /// Merges the table into the file at `file` (created, with its folder, when missing), as
  /// ConfigFileUpdate::apply saves it: under a lock, through a temporary file of mode 0600 beside
  /// it that is flushed and renamed over the old one, keeping a stricter mode, following a
  /// symbolic link, and keeping a first copy of the file in `backupFolder` when one is given.
  /// Throws FileError.
  static void mergeIntoFile(const std::filesystem::path& file, const Server& server,
                            const std::optional<std::filesystem::path>& backupFolder = std::nullopt);
};

}  // namespace quenvale
