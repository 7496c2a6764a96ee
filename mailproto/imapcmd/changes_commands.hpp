#pragma once
// The commands of a client that keeps a mailbox selected between two looks at it (RFC 7162 with
// QRESYNC enabled): NOOP, which lets the server report what other clients changed, and UID FETCH
// with (CHANGEDSINCE n VANISHED) (section 3.2.6), which answers the messages changed since a
// mod-sequence and names those expunged since it. Both collect what the server reports of the
// mailbox on the way: the vanished UIDs (with or without EARLIER), EXISTS, EXPUNGE, HIGHESTMODSEQ,
// and whatever says that the session's view of it cannot be trusted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/imapcmd/selection_commands.hpp"
#include "mailproto/types/message_identifier_set.hpp"

namespace tarnwick {

/// The most separate UID ranges the vanished UIDs of one command may come to. VANISHED answers
/// are ranges and are kept as such (1:4294967295 is one range); a server that names more ranges
/// than this fails the command with IMAPError::fetchFailed rather than making the client hold them.
inline constexpr std::size_t maximumVanishedRanges = 100000;

/// What the server reported of the selected mailbox while commands ran.
struct MailboxChanges {
  /// The UIDs named by VANISHED, with or without EARLIER.
  MessageIdentifierSet<UID> vanished;
  /// The last EXISTS.
  std::optional<std::int64_t> exists;
  /// EXPUNGE responses (sequence numbers; a server with QRESYNC enabled sends VANISHED instead).
  std::int64_t expunges = 0;
  /// The last HIGHESTMODSEQ code, untagged or in the tagged OK.
  std::optional<std::uint64_t> highestModSequence;
  /// The largest MODSEQ of a FETCH response.
  std::optional<std::uint64_t> largestFetchedModSequence;
  /// The session's view may not be the mailbox's: an untagged NO or BAD came (Dovecot answers
  /// NOOP so, and goes on answering from the old view, once another client deleted the mailbox
  /// and made a new one of the same name), or a CLOSED or UIDVALIDITY code.
  bool doubtful = false;

  /// These changes followed by `later`.
  void append(const MailboxChanges& later);
};

/// Folds responses into MailboxChanges.
class MailboxChangeCollector {
 public:
  /// One response (FETCH pieces included). False once the vanished UIDs exceed
  /// maximumVanishedRanges ranges: the command must fail.
  bool observe(const imap::Response& response);
  /// The HIGHESTMODSEQ code of the tagged OK.
  void observeTagged(const imap::TaggedResponse& response);
  MailboxChanges take();

 private:
  VanishedUIDs vanished_;
  MailboxChanges changes_;
};

/// NOOP that answers the changes the server reported during it; FETCH responses count only for
/// their MODSEQ (a fetch after it asks for the messages).
class ChangesNoopHandler : public BaseIMAPCommandHandler<MailboxChanges> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;

 private:
  MailboxChangeCollector collector_;
};

struct ChangesNoopCommand : TaggedCommandDefaults<ChangesNoopHandler> {
  int timeout = 10;
  int timeoutSeconds() const { return timeout; }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const;
};

/// The answer of UID FETCH ... (CHANGEDSINCE n VANISHED).
struct ChangedMessageInfos {
  /// One per FETCH response, in arrival order (a later one of the same UID is newer); none of a
  /// UID reported vanished.
  std::vector<MessageInfo> infos;
  MailboxChanges changes;
};

/// The infos as FetchMessageInfoHandler assembles them, and the changes beside them.
class FetchChangedMessageInfosHandler : public BaseIMAPCommandHandler<ChangedMessageInfos> {
 public:
  explicit FetchChangedMessageInfosHandler(std::string commandTag, Completion completion = {});

 protected:
  bool processResponse(const imap::Response& response) override;

 private:
  using Infos = std::vector<MessageInfo>;
  MailboxChangeCollector collector_;
  std::shared_ptr<FetchMessageInfoHandler> infos_;
  std::optional<CommandOutcome<Infos>> infosOutcome_;
};

/// UID FETCH set (items) (CHANGEDSINCE n VANISHED); the server refuses VANISHED unless QRESYNC
/// is enabled.
struct FetchChangedMessageInfosCommand : TaggedCommandDefaults<FetchChangedMessageInfosHandler> {
  MessageIdentifierSet<UID> identifierSet;
  FetchMessageInfoOptions options;
  /// At most 2^63-1.
  std::uint64_t changedSince = 0;
  int timeout = 10;

  int timeoutSeconds() const { return timeout; }
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const;
};

}  // namespace tarnwick
