#pragma once
// What the application shell decides without a window: the unread summary of the notification
// area's stand-in, the plan of new-mail notifications, the count of open popovers per window,
// the release notes shown after an update, the file an "Save As…" writes, and the texts of the
// sign-in-again sheet and the account issue bar. The window (app/window) only draws these.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/accounts/oauth.hpp"
#include "core/model/mailbox_scope.hpp"
#include "core/sync/account_issue.hpp"
#include "core/sync/sync_errors.hpp"

namespace kestovar {

class Settings;

// MARK: Unread summary (the status item's stand-in)

struct UnreadSummary {
  /// "No unread messages", or the count followed by " unread messages".
  std::string unreadLine;
  /// The count followed by " changes waiting to sync"; none when nothing waits.
  std::optional<std::string> pendingLine;
  /// The symbol of the label: "envelope.badge.fill" with unread mail, otherwise "envelope".
  std::string symbol;
  /// The count beside the symbol; none without unread mail.
  std::optional<std::string> badge;
};

/// The All Inboxes unread count of the model's smart counts (0 when it is missing).
std::int64_t allInboxesUnread(const std::unordered_map<quenvale::MailboxScope, std::int64_t>& smartCounts);
UnreadSummary unreadSummary(std::int64_t allInboxesUnread, std::int64_t pendingChanges);

// MARK: New-mail notifications

/// One notification to post. A message's notification carries its id (the actions act on it);
/// the summary of a large batch carries none, so a click on it does nothing.
struct MailNotification {
  /// "message-<id>" (a message reported twice replaces its notification), or a fresh UUID.
  std::string id;
  std::string title;
  std::string subtitle;
  std::string body;
  /// The account name: notifications of one account group together.
  std::string threadId;
  std::optional<std::int64_t> messageId;

  bool operator==(const MailNotification&) const = default;
};

/// The setting "newMailNotifications": on unless it is stored as the Boolean false.
bool newMailNotificationsOn(const Settings& settings);

/// The per-message answer of the conversation rules: true always notify, false never, none
/// follow the setting.
using ConversationAlert = std::function<std::optional<bool>(std::int64_t messageId)>;

/// The notifications for one batch: one per selected notice when fewer than four are selected,
/// otherwise one summary titled with the count whose body lists the first three.
std::vector<MailNotification> planNewMailNotifications(const std::vector<quenvale::NewMailNotice>& batch,
                                                       bool settingOn, const ConversationAlert& alert);

/// What the user answered to a notification.
enum class NotificationResponse { open, reply, markRead, remove };
/// The response of an action identifier ("reply", "markRead", "delete"; anything else opens).
NotificationResponse notificationResponse(std::string_view actionId);

// MARK: Popovers that hold back the message commands

/// Counts the popovers open in each window (by the window's identity). Main thread only.
class OpenPopovers {
 public:
  using WindowKey = const void*;

  /// The process's table.
  static OpenPopovers& shared();

  void increment(WindowKey window);
  /// Removes the entry instead of letting it fall to 0; a window without one stays without.
  void decrement(WindowKey window);
  std::int64_t count(WindowKey window) const;
  bool hasOpenPopover(WindowKey window) const { return count(window) > 0; }
  std::size_t windowsWithPopovers() const { return counts_.size(); }

 private:
  std::map<WindowKey, std::int64_t> counts_;
};

/// One popover's share of the table: counted in the window that holds its anchor while it is
/// shown, moved when the anchor moves, dropped when it closes or the anchor leaves its window.
class PopoverRegistration {
 public:
  explicit PopoverRegistration(OpenPopovers& table = OpenPopovers::shared()) : table_(table) {}
  ~PopoverRegistration() { setShown(false); }
  PopoverRegistration(const PopoverRegistration&) = delete;
  PopoverRegistration& operator=(const PopoverRegistration&) = delete;

  /// The window that holds the anchor now (none once it left every window).
  void setWindow(std::optional<OpenPopovers::WindowKey> window);
  void setShown(bool shown);
  std::optional<OpenPopovers::WindowKey> registered() const { return registered_; }

 private:
  void update();

  OpenPopovers& table_;
  std::optional<OpenPopovers::WindowKey> window_;
  bool shown_ = false;
  std::optional<OpenPopovers::WindowKey> registered_;
};

// MARK: What's New

struct WhatsNew {
  struct Item {
    std::string icon;
    std::string title;
    std::string text;
    bool operator==(const Item&) const = default;
  };
  std::int64_t build = 0;
  std::string version;
  std::vector<Item> items;
  bool operator==(const WhatsNew&) const = default;

  /// The releases of a release-notes file, largest build first; empty when anything in it is
  /// missing or of the wrong type.
  static std::vector<WhatsNew> parse(std::string_view json);
  /// A build number written as text: a whole decimal number with an optional sign, else 0.
  static std::int64_t buildNumber(std::string_view text);
  /// The build number of this program.
  static std::int64_t currentBuild();
  /// After an update: the releases after the build run last, up to this one, that have notes.
  /// Records `currentBuild` as the build run last, always.
  static std::vector<WhatsNew> releasesToShow(Settings& settings, std::int64_t currentBuild,
                                              const std::vector<WhatsNew>& all);
  /// The menu command's list: the two newest releases.
  static std::vector<WhatsNew> newest(const std::vector<WhatsNew>& all);
  /// "Version 1.2 (130)" of the first release; empty for none.
  static std::string versionLine(const std::vector<WhatsNew>& releases);
};

// MARK: Saving a message as an EML file

/// The proposed file name: the subject with "/" and ":" made "-", control characters made
/// spaces, spaces and tabs trimmed, leading dots dropped (no hidden file), at most 80
/// characters; "Message" when nothing is left; then ".eml".
std::string emlFileName(std::string_view subject);

/// The folder a save panel or Print to File starts in: the user's folder of that kind (the XDG
/// Documents or Downloads folder, `special`) where it names an existing folder, else the home
/// folder; never the program's working folder.
std::filesystem::path startFolder(const char* special, const std::filesystem::path& home);

/// Writes `bytes` to a new file beside `target`, flushes it and renames it over `target`, so a
/// failure leaves the old file (or none) and never half of the new one. Throws
/// std::system_error with the system's description.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// MARK: Signing in again

/// The issues that a new password or sign-in can solve, in the model's order.
std::vector<quenvale::AccountIssue> signInIssues(const std::vector<quenvale::AccountIssue>& issues);

/// The OAuth provider the sheet signs in with; none for a password account and for OAuth
/// accounts of providers without one (they sign in with a password).
std::optional<quenvale::OAuthProvider> reauthenticationProvider(const quenvale::Account& account);

struct ReauthenticationTexts {
  std::string title;
  std::string explanation;
};
ReauthenticationTexts reauthenticationTexts(const quenvale::AccountIssue& issue, bool oauthPath);

/// The failure text of a sign-in: a login error's sentence, otherwise the error's description.
std::string signInErrorText(const std::exception_ptr& error);

/// "Can't sign in to <address>."
std::string issueBarText(const quenvale::AccountIssue& issue);

}  // namespace kestovar
