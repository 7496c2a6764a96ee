#pragma once
// Opening a mailbox: SELECT, EXAMINE and SELECT with QRESYNC (RFC 7162), and the accumulator that
// folds the server's untagged responses into a Mailbox::Selection.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/mailbox.hpp"

namespace tarnwick {

struct MailboxSelectionAccumulator {
  Mailbox::Selection selection;

  void applyResponseCode(const imap::ResponseCode& code);
  /// EXISTS, RECENT and FLAGS; other responses are ignored.
  void applyMailboxData(const imap::Response& response);
  /// Lowers the message count by `count`, never below 0.
  void removeVanished(std::int64_t count);
};

/// The UIDs of VANISHED responses during one selection, as an ordered map of ranges: adding a
/// range costs a lookup plus the ranges it merges, in whatever order the server sends them, and
/// tells how many of its UIDs are new.
class VanishedUIDs {
 public:
  std::int64_t add(const imap::SequenceSet& set);
  MessageIdentifierSet<UID> set() const;
  void clear() { ranges_.clear(); }
  std::size_t rangeCount() const { return ranges_.size(); }

 private:
  std::map<std::int64_t, std::int64_t> ranges_;  // lower -> upper, disjoint and not touching
};

/// The result of SELECT or EXAMINE.
class SelectHandler : public BaseIMAPCommandHandler<Mailbox::Selection> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  MailboxSelectionAccumulator accumulator_;
  VanishedUIDs vanished_;
};

/// The result of SELECT ... (QRESYNC (uidvalidity modseq)): the selection, the UIDs reported
/// vanished and the flags of messages changed since the mod-sequence.
class ResyncSelectHandler : public BaseIMAPCommandHandler<Mailbox::ResyncSelection> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  struct ResyncFetchRecord {
    std::optional<UID> uid;
    std::optional<std::vector<Flag>> flags;
  };
  void handleFetchEvent(const imap::Response& response);

  MailboxSelectionAccumulator accumulator_;
  // VANISHED (EARLIER) ranges as they came; made into a set once, at the end (a server may send
  // them in any order over any number of responses).
  std::vector<IndexSet::Range> vanishedEarlier_;
  VanishedUIDs vanished_;
  // Flags of every FETCH; those of vanished UIDs are dropped at the end, in one pass.
  std::unordered_map<UID, std::vector<Flag>> changedFlags_;
  std::optional<ResyncFetchRecord> pendingFetch_;
};

struct SelectMailboxCommand : TaggedCommandDefaults<SelectHandler> {
  /// The name as the server listed it (see mailbox_names.hpp for names typed by the user).
  std::string mailboxName;
  int timeout = 30;

  int timeoutSeconds() const { return timeout; }
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct ExamineMailboxCommand : TaggedCommandDefaults<SelectHandler> {
  std::string mailboxName;
  int timeout = 30;

  int timeoutSeconds() const { return timeout; }
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

struct ResyncSelectMailboxCommand : TaggedCommandDefaults<ResyncSelectHandler> {
  std::string mailboxName;
  UIDValidity uidValidity;
  std::uint64_t modificationSequence = 0;
  int timeout = 30;

  int timeoutSeconds() const { return timeout; }
  /// Name not empty, UIDVALIDITY not 0, mod-sequence in 1...2^63-1, in that order.
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions options = {}) const;
};

/// Flags of a FLAGS list or PERMANENTFLAGS code: system flags matched without regard to case,
/// anything else custom as sent.
std::vector<Flag> flagsFromWire(const std::vector<std::string>& texts);

}  // namespace tarnwick
