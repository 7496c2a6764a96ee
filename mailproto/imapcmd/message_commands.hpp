#pragma once
// Commands that change messages: STORE of flags, COPY, MOVE (RFC 6851), EXPUNGE and UID EXPUNGE
// (RFC 4315), APPEND; and the COPY/STORE/UID EXPUNGE fall-back for servers without MOVE.
// COPY, MOVE and APPEND collect the UIDPLUS evidence (COPYUID, APPENDUID).

#include <optional>
#include <string>
#include <vector>

#include "mailproto/imap/internal_date.hpp"
#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/command_results.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/protocol_conversions.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick {

/// The wire form of a flag: \Seen, \Answered, \Flagged, \Deleted, \Draft, or a keyword's text.
/// Throws IMAPError::invalidArgument for a custom flag that is not a valid flag keyword: sending
/// a stand-in would change or match the wrong keyword.
std::string wireFlag(const Flag& flag);
std::vector<std::string> wireFlags(const std::vector<Flag>& flags);

class StoreHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

class ExpungeHandler : public BaseIMAPCommandHandler<Empty> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

/// The COPYUID of the tagged OK, or none.
class CopyHandler : public BaseIMAPCommandHandler<std::optional<CopyUID>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

/// The COPYUID of the tagged OK, else the one of an untagged OK, else none; conflicting or
/// malformed evidence fails the command, and a refused MOVE says whether some messages moved.
class MoveHandler : public BaseIMAPCommandHandler<std::optional<CopyUID>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  std::optional<CopyUID> retainedCopyUID_;
  std::optional<std::string> malformedCopyUIDReason_;
};

class AppendHandler : public BaseIMAPCommandHandler<AppendResult> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
};

/// A COPYUID response code as a CopyUID, or the description of what is wrong with it.
struct CopyUIDReading {
  std::optional<CopyUID> copyUID;
  std::optional<std::string> problem;
};
CopyUIDReading readCopyUID(const imap::ResponseCode& code);

template <MessageIdentifier Id>
struct StoreCommand : TaggedCommandDefaults<StoreHandler> {
  MessageIdentifierSet<Id> identifierSet;
  StoreData data;

  void validate() const {
    if (identifierSet.isEmpty()) throw IMAPError::emptyIdentifierSet();
    wireFlags(data.flags);
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    imap::CommandBuilder builder(tag, encoder);
    if (Id::isUID) builder.word("UID");
    builder.word("STORE").sequenceSet(*protocolSet(identifierSet));
    builder.token(data.storeType == StoreData::StoreType::add      ? "+FLAGS"
                  : data.storeType == StoreData::StoreType::remove ? "-FLAGS"
                                                                   : "FLAGS");
    return builder.flagList(wireFlags(data.flags)).finish();
  }
};

template <MessageIdentifier Id, class Handler, const char* Word>
struct TransferCommand : TaggedCommandDefaults<Handler> {
  MessageIdentifierSet<Id> identifierSet;
  /// The destination as the server listed it.
  std::string destinationMailbox;

  void validate() const {
    if (identifierSet.isEmpty()) throw IMAPError::emptyIdentifierSet();
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    imap::CommandBuilder builder(tag, encoder);
    if (Id::isUID) builder.word("UID");
    builder.word(Word).sequenceSet(*protocolSet(identifierSet)).mailbox(destinationMailbox);
    return builder.finish();
  }
};

inline constexpr char kCopyWord[] = "COPY";
inline constexpr char kMoveWord[] = "MOVE";

template <MessageIdentifier Id>
using CopyCommand = TransferCommand<Id, CopyHandler, kCopyWord>;

template <MessageIdentifier Id>
struct MoveCommand : TransferCommand<Id, MoveHandler, kMoveWord> {
  /// The MOVE's own CopyUID checked against the requested set (IMAPError
  /// malformedCopyUIDAfterTaggedOK when it names a UID that was not asked for).
  std::optional<CopyUID> verifiedCopyUID(const std::optional<CopyUID>& copyUID) const {
    if (!copyUID) return copyUID;
    if (auto complaint = CopyUID::verifyAgainstRequest(*copyUID, this->identifierSet))
      throw IMAPError::malformedCopyUIDAfterTaggedOK(*complaint);
    return copyUID;
  }
  /// A partial-completion error whose CopyUID fails the check becomes a possible partial completion.
  IMAPError unverifiedCopyUIDError(const IMAPError& error) const {
    if (error.kind() != IMAPError::Kind::moveFailedAfterPartialCompletion || !error.copyUID()) return error;
    if (auto complaint = CopyUID::verifyAgainstRequest(*error.copyUID(), this->identifierSet))
      return IMAPError::moveFailedAfterPossiblePartialCompletion("MOVE returned unverified COPYUID evidence (" +
                                                                 *complaint + "): " + error.text());
    return error;
  }
};

struct ExpungeCommand : TaggedCommandDefaults<ExpungeHandler> {
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const;
};

/// UID EXPUNGE set (RFC 4315): removes exactly these messages, even when others carry \Deleted.
struct UIDExpungeCommand : TaggedCommandDefaults<ExpungeHandler> {
  MessageIdentifierSet<UID> identifierSet;
  void validate() const {
    if (identifierSet.isEmpty()) throw IMAPError::emptyIdentifierSet();
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const;
};

/// APPEND mailbox [(flags)] [date-time] literal. The message goes as one literal; the codec
/// waits for the server's "+" unless LITERAL+ is in use (CommandWriter).
struct AppendCommand : TaggedCommandDefaults<AppendHandler> {
  std::string mailboxName;
  std::string message;
  std::vector<Flag> flags;
  std::optional<imap::InternalDate> internalDate;

  int timeoutSeconds() const { return 30; }
  void validate() const;
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const;
};

/// The steps of a move on a server without usable MOVE, and what their failures mean.
class MoveFallbackPlan {
 public:
  enum class Step { copy, storeDeleted, uidExpunge, expunge };

  /// MOVE is used when the server has MOVE (and, for UIDs, UIDPLUS as well).
  static bool usesMove(const std::vector<Capability>& capabilities, bool uid);
  /// COPY, STORE +FLAGS (\Deleted), then UID EXPUNGE of the moved UIDs when the set is UIDs and
  /// the server has UIDPLUS, otherwise EXPUNGE of the whole mailbox.
  static std::vector<Step> steps(const std::vector<Capability>& capabilities, bool uid);
  /// The error of a step after a successful COPY: moveFallbackFailedAfterCopy with the COPY's
  /// CopyUID, or moveFailedAfterPossiblePartialCompletion when the COPY reported none.
  static IMAPError failureAfterCopy(const std::optional<CopyUID>& copyUID, const std::exception_ptr& stepError);
};

}  // namespace tarnwick
