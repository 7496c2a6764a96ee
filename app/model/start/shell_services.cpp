#include "app/model/start/shell_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <system_error>

#include "app/model/start/build_number.hpp"
#include "app/model/start/settings.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::AccountIssue;
using quenvale::localized;

// MARK: Unread summary

std::int64_t allInboxesUnread(const std::unordered_map<quenvale::MailboxScope, std::int64_t>& smartCounts) {
  const auto found = smartCounts.find(quenvale::MailboxScope::role(quenvale::MailboxRole::inbox));
  return found == smartCounts.end() ? 0 : found->second;
}

UnreadSummary unreadSummary(std::int64_t unread, std::int64_t pendingChanges) {
  UnreadSummary summary;
  if (unread != 0) {
    summary.unreadLine = quenvale::localizedCount("%lld unread message", "%lld unread messages", unread);
  } else {
    summary.unreadLine = localized("No unread messages");
  }
  if (pendingChanges >= 1)
    summary.pendingLine =
        quenvale::localizedCount("%lld change waiting to sync", "%lld changes waiting to sync", pendingChanges);
  if (unread >= 1) {
    summary.symbol = "envelope.badge.fill";
    summary.badge = std::to_string(unread);
  } else {
    summary.symbol = "envelope";
  }
  return summary;
}

// MARK: New-mail notifications

bool newMailNotificationsOn(const Settings& settings) {
  const auto value = settings.object("newMailNotifications");
  if (!value || !value->isBool()) return true;
  return *value->asBool();
}

namespace {

std::string freshUUID() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char bytes[16];
  for (auto& b : bytes) b = static_cast<unsigned char>(byte(device));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4 (RFC 4122)
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

std::vector<MailNotification> planNewMailNotifications(const std::vector<quenvale::NewMailNotice>& batch,
                                                       bool settingOn, const ConversationAlert& alert) {
  std::vector<const quenvale::NewMailNotice*> selected;
  for (const auto& notice : batch) {
    std::optional<bool> answer;
    if (alert) answer = alert(notice.messageId);
    if (answer.value_or(settingOn)) selected.push_back(&notice);
  }
  std::vector<MailNotification> planned;
  if (selected.empty()) return planned;
  if (selected.size() < 4) {
    for (const auto* notice : selected) {
      planned.push_back({"message-" + std::to_string(notice->messageId), notice->sender, notice->subject,
                         notice->accountName, notice->accountName, notice->messageId});
    }
    return planned;
  }
  MailNotification summary;
  summary.id = freshUUID();
  summary.title =
      quenvale::localizedCount("%lld new message", "%lld new messages", static_cast<long long>(selected.size()));
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) summary.body += '\n';
    summary.body += selected[i]->sender + ": " + selected[i]->subject;
  }
  planned.push_back(std::move(summary));
  return planned;
}

NotificationResponse notificationResponse(std::string_view actionId) {
  if (actionId == "reply") return NotificationResponse::reply;
  if (actionId == "markRead") return NotificationResponse::markRead;
  if (actionId == "delete") return NotificationResponse::remove;
  return NotificationResponse::open;
}

// MARK: Popovers

OpenPopovers& OpenPopovers::shared() {
  static OpenPopovers table;
  return table;
}

void OpenPopovers::increment(WindowKey window) { ++counts_[window]; }

void OpenPopovers::decrement(WindowKey window) {
  const auto found = counts_.find(window);
  if (found == counts_.end()) return;
  if (found->second <= 1) {
    counts_.erase(found);
  } else {
    --found->second;
  }
}

std::int64_t OpenPopovers::count(WindowKey window) const {
  const auto found = counts_.find(window);
  return found == counts_.end() ? 0 : found->second;
}

void PopoverRegistration::setWindow(std::optional<OpenPopovers::WindowKey> window) {
  window_ = window;
  update();
}

void PopoverRegistration::setShown(bool shown) {
  shown_ = shown;
  update();
}

void PopoverRegistration::update() {
  if (shown_ && window_) {
    if (registered_ == window_) return;
    if (registered_) table_.decrement(*registered_);
    table_.increment(*window_);
    registered_ = window_;
    return;
  }
  if (registered_) {
    table_.decrement(*registered_);
    registered_.reset();
  }
}

// MARK: What's New

std::vector<WhatsNew> WhatsNew::parse(std::string_view json) {
  std::vector<WhatsNew> releases;
  try {
    const auto document = nlohmann::json::parse(json);
    if (!document.is_array()) return {};
    for (const auto& release : document) {
      if (!release.is_object()) return {};
      const auto& build = release.at("build");
      if (!build.is_number_integer()) return {};
      WhatsNew notes;
      notes.build = build.get<std::int64_t>();
      notes.version = release.at("version").get<std::string>();
      const auto& items = release.at("items");
      if (!items.is_array()) return {};
      for (const auto& item : items) {
        notes.items.push_back({item.at("icon").get<std::string>(), item.at("title").get<std::string>(),
                               item.at("text").get<std::string>()});
      }
      releases.push_back(std::move(notes));
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  std::stable_sort(releases.begin(), releases.end(),
                   [](const WhatsNew& a, const WhatsNew& b) { return a.build > b.build; });
  return releases;
}

std::int64_t WhatsNew::buildNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::int64_t WhatsNew::currentBuild() {
  const char* built = builtNumberText();
  return built ? buildNumber(built) : 0;
}

std::vector<WhatsNew> WhatsNew::releasesToShow(Settings& settings, std::int64_t current,
                                               const std::vector<WhatsNew>& all) {
  const std::int64_t last = settings.integer("lastOpenedBuild");
  settings.set("lastOpenedBuild", current);
  std::vector<WhatsNew> shown;
  if (last <= 0 || last >= current) return shown;
  for (const auto& release : all) {
    if (release.build > last && release.build <= current && !release.items.empty()) shown.push_back(release);
  }
  return shown;
}

std::vector<WhatsNew> WhatsNew::newest(const std::vector<WhatsNew>& all) {
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, all.size()))};
}

std::string WhatsNew::versionLine(const std::vector<WhatsNew>& releases) {
  if (releases.empty()) return {};
  return localized("Version ") + releases.front().version + " (" + std::to_string(releases.front().build) + ")";
}

// MARK: EML files

namespace {

/// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

char32_t decodeAt(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default:
      return byte(0);
  }
}

/// Marks that join the character before them into one user-perceived character.
bool extendsCharacter(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

std::filesystem::path startFolder(const char* special, const std::filesystem::path& home) {
  std::error_code error;
  if (special && *special && std::filesystem::is_directory(special, error)) return special;
  return home;
}

std::string emlFileName(std::string_view subject) {
  std::string name;
  name.reserve(subject.size());
  for (std::size_t i = 0; i < subject.size();) {
    const auto length = std::min(sequenceLength(static_cast<unsigned char>(subject[i])), subject.size() - i);
    const char c = subject[i];
    if (length == 1 && (c == '/' || c == ':')) {
      name += '-';
    } else if (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) && c != '\t') {
      // A line break or other control character in a file name only makes trouble later.
      name += ' ';
    } else {
      name.append(subject.substr(i, length));
    }
    i += length;
  }
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return localized("Message") + ".eml";
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  // A leading dot would hide the file; "." and ".." are no names at all.
  const auto visible = name.find_first_not_of('.');
  name = visible == std::string::npos ? std::string() : name.substr(visible);
  if (name.empty()) return localized("Message") + ".eml";

  std::size_t characters = 0, cut = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto length = std::min(sequenceLength(static_cast<unsigned char>(name[i])), name.size() - i);
    const bool joins = i > 0 && extendsCharacter(decodeAt(name, i, length));
    if (!joins) {
      if (characters == 80) break;
      ++characters;
    }
    i += length;
    cut = i;
  }
  return name.substr(0, cut) + ".eml";
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), target.string());
  const auto fail = [&](int code) {
    ::close(fd);
    ::unlink(pattern.c_str());
    throw std::system_error(code, std::generic_category(), target.string());
  };
  // mkstemp makes the file 0600; a saved message gets the mode of any file the user saves.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(pattern.c_str());
    throw std::system_error(code, std::generic_category(), target.string());
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(pattern.c_str());
    throw std::system_error(code, std::generic_category(), target.string());
  }
}

// MARK: Signing in again

std::vector<AccountIssue> signInIssues(const std::vector<AccountIssue>& issues) {
  std::vector<AccountIssue> shown;
  for (const auto& issue : issues) {
    if (issue.needsSignIn()) shown.push_back(issue);
  }
  return shown;
}

std::optional<quenvale::OAuthProvider> reauthenticationProvider(const quenvale::Account& account) {
  if (account.authType != quenvale::AuthType::oauth2) return std::nullopt;
  return quenvale::OAuthProvider::forProvider(account.provider);
}

ReauthenticationTexts reauthenticationTexts(const AccountIssue& issue, bool oauthPath) {
  ReauthenticationTexts texts;
  texts.title = localized("Sign in to ") + issue.account.displayName;
  if (issue.kind == AccountIssue::Kind::missingCredentials) {
    texts.explanation =
        localized("The password for this account isn't in the keyring on this computer. Enter it here.");
  } else if (issue.kind == AccountIssue::Kind::authenticationFailed && oauthPath) {
    texts.explanation =
        localized("Access to this account was withdrawn or expired. Sign in again to keep receiving mail.");
  } else {
    texts.explanation = localized(
        "The server no longer accepts the saved password. If you changed it or created a new app password, "
        "enter it here.");
  }
  return texts;
}

std::string signInErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const quenvale::LoginError& login) {
    return login.description();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return localized("The sign-in failed.");
  }
}

std::string issueBarText(const AccountIssue& issue) {
  return localized("Can't sign in to ") + issue.account.email + ".";
}

}  // namespace kestovar
