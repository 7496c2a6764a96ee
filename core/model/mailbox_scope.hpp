#pragma once
// What a message list shows: one mailbox, all mailboxes of a role, a virtual mailbox, a smart
// mailbox, or one of the calendar and contact views that share the sidebar. A small value used
// as a map key; never stored.

#include <cstdint>
#include <string>
#include <variant>

#include "core/model/mailbox.hpp"
#include "core/model/message_location.hpp"

namespace quenvale {

class MailboxScope {
 public:
  /// The sixteen cases, numbered as they are hashed.
  enum class Kind {
    mailbox,
    role,
    flagged,
    accountFlagged,
    smart,
    flagColor,
    important,
    unread,
    today,
    attachments,
    everywhere,
    calendar,
    calendarAccount,
    calendarItem,
    contacts,
    contactContainer,
  };

  static MailboxScope mailbox(std::int64_t mailboxId) { return {Kind::mailbox, mailboxId}; }
  static MailboxScope role(MailboxRole role) { return {Kind::role, role}; }
  static MailboxScope flagged() { return {Kind::flagged, std::monostate{}}; }
  static MailboxScope accountFlagged(std::int64_t accountId) { return {Kind::accountFlagged, accountId}; }
  static MailboxScope smart(std::int64_t smartMailboxId) { return {Kind::smart, smartMailboxId}; }
  static MailboxScope flagColor(FlagColor color) { return {Kind::flagColor, color}; }
  static MailboxScope important() { return {Kind::important, std::monostate{}}; }
  static MailboxScope unread() { return {Kind::unread, std::monostate{}}; }
  static MailboxScope today() { return {Kind::today, std::monostate{}}; }
  static MailboxScope attachments() { return {Kind::attachments, std::monostate{}}; }
  static MailboxScope everywhere() { return {Kind::everywhere, std::monostate{}}; }
  static MailboxScope calendar() { return {Kind::calendar, std::monostate{}}; }
  static MailboxScope calendarAccount(std::string identifier) { return {Kind::calendarAccount, std::move(identifier)}; }
  static MailboxScope calendarItem(std::string identifier) { return {Kind::calendarItem, std::move(identifier)}; }
  static MailboxScope contacts() { return {Kind::contacts, std::monostate{}}; }
  static MailboxScope contactContainer(std::string identifier) {
    return {Kind::contactContainer, std::move(identifier)};
  }

  Kind kind() const { return kind_; }
  /// The id of `mailbox`, `accountFlagged` and `smart`; 0 for other cases.
  std::int64_t id() const { return std::holds_alternative<std::int64_t>(value_) ? std::get<std::int64_t>(value_) : 0; }
  /// The role of a `role` scope (inbox for other cases).
  MailboxRole mailboxRole() const {
    return std::holds_alternative<MailboxRole>(value_) ? std::get<MailboxRole>(value_) : MailboxRole::inbox;
  }
  /// The colour of a `flagColor` scope (red for other cases).
  FlagColor color() const {
    return std::holds_alternative<FlagColor>(value_) ? std::get<FlagColor>(value_) : FlagColor::red;
  }
  /// The identifier of `calendarAccount`, `calendarItem` and `contactContainer`; empty otherwise.
  const std::string& identifier() const;

  bool isCalendar() const {
    return kind_ == Kind::calendar || kind_ == Kind::calendarAccount || kind_ == Kind::calendarItem;
  }
  bool isContacts() const { return kind_ == Kind::contacts || kind_ == Kind::contactContainer; }
  /// True when the scope selects mail (neither a calendar nor a contacts view).
  bool selectsMail() const { return !isCalendar() && !isContacts(); }

  bool operator==(const MailboxScope&) const = default;

 private:
  using Value = std::variant<std::monostate, std::int64_t, MailboxRole, FlagColor, std::string>;
  MailboxScope(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
};

}  // namespace quenvale

template <>
struct std::hash<quenvale::MailboxScope> {
  std::size_t operator()(const quenvale::MailboxScope& s) const noexcept;
};
