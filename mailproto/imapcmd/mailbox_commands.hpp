#pragma once
// Mailbox management: CREATE, DELETE, RENAME, LIST (RETURN options of RFC 5258, SPECIAL-USE of
// RFC 6154), STATUS, CLOSE and UNSELECT (RFC 3691).

#include <optional>
#include <string>
#include <vector>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/mailbox.hpp"

namespace tarnwick {

class CreateMailboxHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

class DeleteMailboxHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

class RenameMailboxHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

/// CLOSE and UNSELECT: a refusal is "NO response: " or "BAD response: " and the response text.
class CloseHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  bool processResponse(const imap::Response& response) override;
};
class UnselectHandler : public CloseHandler {
 public:
  using CloseHandler::CloseHandler;
};

/// The LIST entries as Mailbox::Info values, in arrival order. Names are the server's bytes read
/// as UTF-8 (invalid sequences replaced), not decoded from modified UTF-7: they are what later
/// commands must send back (displayMailboxName gives the text to show).
class ListCommandHandler : public BaseIMAPCommandHandler<std::vector<Mailbox::Info>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;
  void responseReceived(const imap::Response& response) override;

 private:
  std::vector<imap::ListData> mailboxes_;
};

/// STATUS items (RFC 3501, RFC 7162, RFC 7889, RFC 8438, RFC 8474).
enum class StatusAttribute {
  messages,
  recent,
  uidNext,
  uidValidity,
  unseen,
  size,
  highestModSeq,
  appendLimit,
  mailboxID
};
const char* wireName(StatusAttribute attribute);

/// What a STATUS response reported; items the server did not report are absent.
struct MailboxStatusRecord {
  std::optional<std::int64_t> messageCount;
  std::optional<std::int64_t> recentCount;
  std::optional<UID> uidNext;
  std::optional<UIDValidity> uidValidity;
  std::optional<std::int64_t> unseenCount;
  std::optional<std::int64_t> size;
  std::optional<std::uint64_t> highestModSequence;
  std::optional<std::int64_t> appendLimit;
  std::optional<std::string> mailboxID;

  static MailboxStatusRecord fromWire(const imap::StatusData& data);
  Mailbox::Status toMailboxStatus() const;
};

/// The items to ask STATUS for on a server with these capabilities: MESSAGES, RECENT, UNSEEN,
/// UIDNEXT and UIDVALIDITY always (all base IMAP4rev1 items), then HIGHESTMODSEQ with CONDSTORE,
/// MAILBOXID with OBJECTID, SIZE with STATUS=SIZE and APPENDLIMIT with APPENDLIMIT.
std::vector<StatusAttribute> statusAttributes(const std::vector<Capability>& capabilities);

class StatusHandler : public BaseIMAPCommandHandler<MailboxStatusRecord> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  MailboxStatusRecord mailboxInfo_;
};

struct CreateMailboxCommand : TaggedCommandDefaults<CreateMailboxHandler> {
  std::string mailboxName;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct DeleteMailboxCommand : TaggedCommandDefaults<DeleteMailboxHandler> {
  std::string mailboxName;
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct RenameMailboxCommand : TaggedCommandDefaults<RenameMailboxHandler> {
  std::string from;
  std::string to;
  /// Both names present; the names differ also under Unicode canonical equivalence.
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

enum class ListReturnOption { specialUse, subscribed, children };

struct ListCommand : TaggedCommandDefaults<ListCommandHandler> {
  int timeout = 30;
  std::string wildcard = "*";
  std::vector<ListReturnOption> returnOptions;

  int timeoutSeconds() const { return timeout; }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct StatusCommand : TaggedCommandDefaults<StatusHandler> {
  std::string mailboxName;
  std::vector<StatusAttribute> attributes;
  int timeout = 30;

  int timeoutSeconds() const { return timeout; }
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct CloseCommand : TaggedCommandDefaults<CloseHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct UnselectCommand : TaggedCommandDefaults<UnselectHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

/// True when the two texts are equal under Unicode canonical equivalence (NFC of both).
bool canonicallyEqual(std::string_view a, std::string_view b);
/// Bytes read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace tarnwick
