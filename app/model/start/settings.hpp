#pragma once
// The user's settings ("user defaults"): typed values under lowerCamelCase keys, kept in
// $XDG_CONFIG_HOME/Pelwyn/settings.json (default ~/.config/Pelwyn).
//
// Each value keeps its kind: Boolean, integer, floating-point number, text, list or dictionary
// (lists and dictionaries hold values of any kind). Readers come in two sorts:
// - object(): the stored value as it is, for the "when it is a Boolean" tests of the model;
// - the accessors boolean(), integer(), number(), text(), textList(), list(), dictionary(),
//   which convert between kinds the way the settings' readers expect (see each).
//
// Every change is written at once: the whole file is written to a temporary file in the same
// folder (mode 0600), flushed to disk and renamed over the old one, so a crash leaves either the
// old or the new settings, never a torn file. The folder is created with mode 0700.
// All operations may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestovar {

struct SettingValue;
using SettingList = std::vector<SettingValue>;
using SettingDictionary = std::map<std::string, SettingValue, std::less<>>;

struct SettingValue {
  std::variant<bool, std::int64_t, double, std::string, SettingList, SettingDictionary> value;

  SettingValue() : value(false) {}
  SettingValue(bool v) : value(v) {}
  SettingValue(int v) : value(std::int64_t{v}) {}
  SettingValue(std::int64_t v) : value(v) {}
  SettingValue(double v) : value(v) {}
  SettingValue(std::string v) : value(std::move(v)) {}
  SettingValue(std::string_view v) : value(std::string(v)) {}
  SettingValue(const char* v) : value(std::string(v)) {}
  SettingValue(SettingList v) : value(std::move(v)) {}
  SettingValue(SettingDictionary v) : value(std::move(v)) {}

  bool isBool() const { return std::holds_alternative<bool>(value); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(value); }
  bool isText() const { return std::holds_alternative<std::string>(value); }
  const bool* asBool() const { return std::get_if<bool>(&value); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value); }
  const std::string* asText() const { return std::get_if<std::string>(&value); }
  const SettingList* asList() const { return std::get_if<SettingList>(&value); }
  const SettingDictionary* asDictionary() const { return std::get_if<SettingDictionary>(&value); }

  bool operator==(const SettingValue&) const = default;
};

/// A list of texts as a setting value.
SettingValue textListValue(const std::vector<std::string>& texts);

class Settings {
 public:
  /// $XDG_CONFIG_HOME/Pelwyn/settings.json, or ~/.config/Pelwyn/settings.json when that variable
  /// is unset or not absolute.
  static std::filesystem::path defaultFile();

  /// Reads `file` (a missing, unreadable or damaged file gives no settings; the damaged file is
  /// replaced at the first change).
  explicit Settings(std::filesystem::path file);
  /// Settings kept in memory only (tests, screenshot runs).
  static std::shared_ptr<Settings> inMemory();

  /// The stored value, or nothing.
  std::optional<SettingValue> object(std::string_view key) const;
  bool has(std::string_view key) const { return object(key).has_value(); }

  /// The Boolean accessor: a Boolean as stored; a number is true when it is not zero; a text
  /// is true for "true", "yes" or "y" in any letter case or when it begins with a digit 1-9
  /// (after an optional sign, spaces and zeros), false otherwise; missing or anything else: false.
  bool boolean(std::string_view key) const;
  /// The integer accessor: an integer as stored; a floating-point number cut toward zero (kept
  /// within 64 bits); a Boolean as 1 or 0; a text by its leading decimal integer (after spaces,
  /// an optional sign; "12 apples" is 12, "apples" is 0); missing or anything else: 0.
  std::int64_t integer(std::string_view key) const;
  /// The same for floating-point numbers.
  double number(std::string_view key) const;
  /// A text as stored; a number in its decimal form; anything else or missing: nothing.
  std::optional<std::string> text(std::string_view key) const;
  /// A list whose every element is a text; nothing for anything else.
  std::optional<std::vector<std::string>> textList(std::string_view key) const;
  std::optional<SettingList> list(std::string_view key) const;
  std::optional<SettingDictionary> dictionary(std::string_view key) const;

  /// Stores the value and writes the file. A failed write keeps the value in memory and returns
  /// false (the next change tries again).
  bool set(std::string_view key, SettingValue value);
  bool remove(std::string_view key);

  /// Calls `changed` with the key after each change of what is stored (a value set that differs
  /// from the one stored, a stored key removed), on the writer's thread once the store is free
  /// again (it may read the settings), until the returned handle goes. A call already under way on
  /// another thread when the handle goes may still finish.
  std::shared_ptr<void> observe(std::function<void(const std::string& key)> changed);

  const std::optional<std::filesystem::path>& file() const { return file_; }

  /// The largest file read (a bigger one is treated as damaged).
  static constexpr std::uintmax_t maxFileBytes = 8 * 1024 * 1024;

 private:
  Settings() = default;
  bool writeLocked();
  void notify(const std::string& key);

  struct Observers;
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  SettingDictionary values_;
  std::shared_ptr<Observers> observers_;
};

}  // namespace kestovar
