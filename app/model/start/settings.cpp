/*
 * Keeps typed values in a map guarded by a mutex and mirrors the map to a JSON file. The
 * constructor loads the file once; afterwards the typed readers take a copy through object(),
 * which holds the lock only for the lookup, and convert that copy unlocked. Writers change the map
 * and write the whole file under the lock, then release it and call the observers on the same
 * thread. Observers sit in a separately owned object with its own mutex, so their handles may
 * outlive the store.
 */
#include "app/model/start/settings.hpp"

#include "app/model/start/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "core/support/logger.hpp"
#include "core/sync/lowered_text.hpp"

namespace kestovar {

namespace {

const quenvale::Logger settingsLog("com.brennacott.kestovar", "settings");

std::string_view trimmedLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  return text;
}

// The leading decimal integer of a text; 0 when there is none. Saturates at the 64-bit limits.
std::int64_t leadingInteger(std::string_view text) {
  text = trimmedLeft(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return 0;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive: 2^63 against 2^63 - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < digits; ++i) {
    const unsigned digit = text[i] - '0';
    // Tested before multiplying, so the product cannot pass the limit. For a positive text,
    // 922337203685477580 followed by 7 still fits exactly, while a following 8 makes the right
    // side 922337203685477579 and saturates.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // A magnitude of 2^63 has no positive counterpart in 64 bits, so it is mapped to the minimum
  // directly instead of being negated.
  if (negative)
    return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

double leadingNumber(std::string_view text) {
  text = trimmedLeft(text);
  // strtod needs a terminated string, which a view does not promise. The copy also bounds the work
  // to 64 characters. "12.5 kg" gives 12.5, and "1e999" overflows to infinity and gives 0.
  std::string copy(text.substr(0, 64));
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() || !std::isfinite(value) ? 0.0 : value;
}

std::int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  // Casting a double outside the 64-bit range is undefined, so both ends are caught first. This
  // constant rounds to 2^63 as a double, hence the test includes equality.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool textIsTrue(std::string_view text) {
  text = trimmedLeft(text);
  // Eight characters are enough to tell the accepted words from longer texts: "yes please" is cut
  // to "yes plea" and does not match.
  const std::string lower = quenvale::loweredText(text.substr(0, 8));
  if (lower == "true" || lower == "yes" || lower == "y") return true;
  // Sign and zeros are dropped to find the first significant digit: "-007" leaves "7" and is true,
  // "0" leaves nothing and is false.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  return !text.empty() && text.front() >= '1' && text.front() <= '9';
}

// The shortest text that reads back as the same number.
std::string numberText(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

SettingValue textListValue(const std::vector<std::string>& texts) {
  SettingList list;
  list.reserve(texts.size());
  for (const auto& text : texts) list.emplace_back(text);
  return SettingValue(std::move(list));
}

std::filesystem::path Settings::defaultFile() {
  std::filesystem::path base;
  // A relative value is ignored in favour of the home folder. With HOME unset as well, the path
  // starts at the root folder.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "/") / ".config";
  }
  return base / "Pelwyn" / "settings.json";
}

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code error;
  const auto size = std::filesystem::file_size(*file_, error);
  if (error) return;  // no settings yet
  // The size is checked before reading, so an oversized file is never loaded into memory.
  if (size > maxFileBytes) {
    settingsLog.error("The settings file is too large ({} bytes); starting without settings", {quenvale::pub(size)});
    return;
  }
  std::ifstream in(*file_, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto values = settingsFromText(content);
  if (!values) {
    settingsLog.error("The settings file cannot be read; starting without settings");
    return;
  }
  values_ = std::move(*values);
}

// Uses new because the default constructor is private and out of reach for make_shared. With no
// path set, writeLocked() reports success without touching the disk.
std::shared_ptr<Settings> Settings::inMemory() { return std::shared_ptr<Settings>(new Settings()); }

// Returns a copy, since a reference into the map could be invalidated by a writer as soon as the
// lock is released.
std::optional<SettingValue> Settings::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool Settings::boolean(std::string_view key) const {
  auto value = object(key);
  if (!value) return false;
  if (auto b = value->asBool()) return *b;
  if (auto i = value->asInteger()) return *i != 0;
  if (auto d = std::get_if<double>(&value->value)) return *d != 0.0;
  if (auto t = value->asText()) return textIsTrue(*t);
  return false;
}

std::int64_t Settings::integer(std::string_view key) const {
  auto value = object(key);
  if (!value) return 0;
  if (auto i = value->asInteger()) return *i;
  if (auto b = value->asBool()) return *b ? 1 : 0;
  if (auto d = std::get_if<double>(&value->value)) return truncated(*d);
  if (auto t = value->asText()) return leadingInteger(*t);
  return 0;
}

double Settings::number(std::string_view key) const {
  auto value = object(key);
  if (!value) return 0;
  if (auto d = std::get_if<double>(&value->value)) return *d;
  if (auto i = value->asInteger()) return static_cast<double>(*i);
  if (auto b = value->asBool()) return *b ? 1 : 0;
  if (auto t = value->asText()) return leadingNumber(*t);
  return 0;
}

// Booleans, lists and dictionaries give nothing here, although integer() and number() do convert a
// Boolean.
std::optional<std::string> Settings::text(std::string_view key) const {
  auto value = object(key);
  if (!value) return std::nullopt;
  if (auto t = value->asText()) return *t;
  if (auto i = value->asInteger()) return std::to_string(*i);
  if (auto d = std::get_if<double>(&value->value)) return numberText(*d);
  return std::nullopt;
}

std::optional<std::vector<std::string>> Settings::textList(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->asList()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& element : *value->asList()) {
    auto t = element.asText();
    // One element of another kind rejects the whole list; an empty list is still a valid, empty
    // result.
    if (!t) return std::nullopt;
    texts.push_back(*t);
  }
  return texts;
}

std::optional<SettingList> Settings::list(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->asList()) return std::nullopt;
  return *value->asList();
}

std::optional<SettingDictionary> Settings::dictionary(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

// Ids only grow, so observers are called in the order they were added. Each call is shared so that
// notify() can keep it alive after its handle has removed it from the map.
struct Settings::Observers {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::shared_ptr<const std::function<void(const std::string&)>>> calls;
};

bool Settings::set(std::string_view key, SettingValue value) {
  bool written = false;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    // Must be decided before the value is moved into the map. Kinds count as well: the integer 1
    // replacing the number 1.0 is a change.
    changed = found == values_.end() || !(found->second == value);
    values_.insert_or_assign(std::string(key), std::move(value));
    // Runs even for an equal value, which lets a repeated set() retry a write that failed earlier.
    written = writeLocked();
  }
  // The lock has to be released by now: notify() takes the same non-recursive mutex.
  if (changed) notify(std::string(key));
  return written;
}

bool Settings::remove(std::string_view key) {
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    // Removing a missing key succeeds without a write or a notification.
    if (found == values_.end()) return true;
    values_.erase(found);
    written = writeLocked();
  }
  notify(std::string(key));
  return written;
}

std::shared_ptr<void> Settings::observe(std::function<void(const std::string& key)> changed) {
  std::shared_ptr<Observers> observers;
  {
    std::lock_guard lock(mutex_);
    if (!observers_) observers_ = std::make_shared<Observers>();
    observers = observers_;
  }
  std::lock_guard lock(observers->mutex);
  const std::uint64_t id = observers->next++;
  observers->calls.emplace(id, std::make_shared<const std::function<void(const std::string&)>>(std::move(changed)));
  std::weak_ptr<Observers> weak = observers;
  // A shared pointer runs its deleter even when it holds null, so the handle is nothing but this
  // clean-up. The weak pointer turns it into a no-op once the store and its observers are gone.
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto held = weak.lock()) {
      std::lock_guard lock(held->mutex);
      held->calls.erase(id);
    }
  });
}

void Settings::notify(const std::string& key) {
  std::shared_ptr<Observers> observers;
  {
    std::lock_guard lock(mutex_);
    observers = observers_;
  }
  if (!observers) return;
  // Called outside both locks, so that an observer may read, write or stop observing.
  std::vector<std::shared_ptr<const std::function<void(const std::string&)>>> calls;
  {
    std::lock_guard lock(observers->mutex);
    for (const auto& [id, call] : observers->calls) calls.push_back(call);
  }
  // Writers on two threads may get here in either order, so an observer that needs the current
  // value should read it rather than count on the order of calls.
  for (const auto& call : calls) (*call)(key);
}

// The caller holds mutex_, which keeps the values steady and the writes to this file in sequence.
bool Settings::writeLocked() {
  if (!file_) return true;
  const std::filesystem::path folder = file_->parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    settingsLog.error("The settings folder cannot be created: {}", {quenvale::pub(error.message())});
    return false;
  }
  ::chmod(folder.c_str(), 0700);
  const std::string content = settingsText(values_);
  // The temporary file sits in the target's folder because rename replaces a file atomically only
  // within one file system.
  std::string temporary = (folder / ".settings.json.XXXXXX").string();
  // mkstemp creates the file with mode 0600, exclusively: no existing file or link is followed.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    settingsLog.error("The settings cannot be written: {}", {quenvale::pub(std::strerror(errno))});
    return false;
  }
  ::fchmod(fd, 0600);
  std::size_t written = 0;
  bool ok = true;
  // write() may accept only part of the data or be interrupted by a signal, so it is repeated from
  // the first unwritten byte.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename; otherwise a crash could leave the new name pointing at
  // incomplete content.
  ok = ok && ::fsync(fd) == 0;
  // close() comes first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), file_->c_str()) == 0;
  if (!ok) {
    settingsLog.error("The settings cannot be written: {}", {quenvale::pub(std::strerror(errno))});
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is durable only once the folder's entry is on disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open the folder does not count as a failed write, as the new file is already in
  // place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace kestovar
