#pragma once
// FETCH commands that read what the server knows about messages without their bodies: message
// summaries (MessageInfo), body structures, MIME headers of chosen parts, and the Gmail
// attributes X-GM-MSGID, X-GM-THRID and X-GM-LABELS. The identifier type decides FETCH (sequence
// numbers) or UID FETCH (UIDs). Every body item is a PEEK item, so no fetch here sets \Seen.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/types/fetch_options.hpp"
#include "mailproto/types/imap_error.hpp"
#include "mailproto/types/message_identifier_set.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/protocol_conversions.hpp"
#include "mailproto/types/section.hpp"

namespace tarnwick {

/// One untagged FETCH of a Gmail attribute fetch; any field may be missing.
struct GmailAttributeRecord {
  std::optional<UID> uid;
  std::optional<std::uint64_t> messageID;
  std::optional<std::uint64_t> threadID;
  std::vector<std::string> labels;
  friend bool operator==(const GmailAttributeRecord&, const GmailAttributeRecord&) = default;
};

/// A Date header or ENVELOPE date: RFC 5322 forms with or without weekday and zone, two-digit
/// years, a trailing comment, zone abbreviations (UT, GMT, EST ... HST) and any letter case of
/// month and weekday names. Nothing when the text does not read whole or names a year outside
/// 1700-2260.
std::optional<std::chrono::system_clock::time_point> parseHeaderDate(std::string_view text);
/// Every "<...>" of the text that splits as a message id, in order.
std::vector<MessageID> parseMessageIDs(std::string_view text);
/// INTERNALDATE as a point in time; none outside the years 1700-2260, which the clock cannot hold.
std::optional<std::chrono::system_clock::time_point> timePoint(const imap::InternalDate& date);

/// What a fetched header section (BODY[HEADER] or HEADER.FIELDS) adds to a summary: the fields
/// the envelope left out (subject, the five address lists, Message-ID, date, In-Reply-To; the
/// last of each name), References (the last one) and every other field but those ten, in
/// `additionalFields` by name (the last of each) and in `additionalHeaderFields` in order.
/// With `keptFields`, only the other fields whose name (trimmed, ASCII letters in lower case)
/// it accepts are added; the ten are read all the same.
using HeaderFieldFilter = bool (*)(std::string_view name);
void mergeFetchedHeader(std::string_view section, MessageInfo& target, HeaderFieldFilter keptFields = nullptr);

/// Helpers shared by every FETCH command.
namespace fetchwire {
/// "FETCH set" or "UID FETCH set".
void prefix(imap::CommandBuilder& builder, bool uid, const imap::SequenceSet& set);
/// The part path of a section in decimal joined by dots; throws IMAPError::invalidArgument for a
/// number outside 0...4294967295.
std::string sectionPath(const Section& section);
std::vector<std::uint32_t> sectionNumbers(const Section& section);
}  // namespace fetchwire

/// One MessageInfo per untagged FETCH response, in arrival order.
class FetchMessageInfoHandler : public BaseIMAPCommandHandler<std::vector<MessageInfo>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;
  /// The extra header fields the summaries keep (see mergeFetchedHeader); all without one.
  FetchMessageInfoHandler(std::string commandTag, Completion completion, HeaderFieldFilter keptFields)
      : BaseIMAPCommandHandler(std::move(commandTag), std::move(completion)), keptFields_(keptFields) {}

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;

 private:
  void accumulate(const imap::Response& response);
  void apply(const imap::FetchAttribute& attribute, MessageInfo& info);
  void mergeHeaderLiteral();

  std::vector<MessageInfo> messageInfos_;
  std::unordered_map<std::uint32_t, std::size_t> firstInfoOfSequenceNumber_;  ///< index into messageInfos_
  std::optional<SequenceNumber> currentSequenceNumber_;
  std::string currentHeaderLiteral_;
  bool collectingThreadingHeaders_ = false;
  HeaderFieldFilter keptFields_ = nullptr;
};

/// The flattened parts of the last body structure received.
class FetchStructureHandler : public BaseIMAPCommandHandler<std::vector<MessagePart>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;

 private:
  std::optional<imap::BodyStructure> bodyStructure_;
};

/// The raw MIME header bytes of each requested section the server sent.
class FetchMIMEHeadersHandler : public BaseIMAPCommandHandler<std::unordered_map<Section, std::string>> {
 public:
  FetchMIMEHeadersHandler(std::string commandTag, const std::vector<Section>& sections, Completion completion = {});

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  std::map<std::vector<std::uint32_t>, Section> requested_;
  std::unordered_map<Section, std::string> headers_;
  std::optional<Section> current_;
};

class FetchGmailAttributesHandler : public BaseIMAPCommandHandler<std::vector<GmailAttributeRecord>> {
 public:
  using BaseIMAPCommandHandler::BaseIMAPCommandHandler;

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;

 private:
  std::vector<GmailAttributeRecord> attributes_;
};

namespace detail {
std::string messageInfoItems(FetchMessageInfoOptions options,
                             const std::optional<std::vector<std::string>>& headerFields);
void validateHeaderFields(const std::optional<std::vector<std::string>>& headerFields);
}  // namespace detail

template <MessageIdentifier Id>
struct FetchMessageInfoCommand : TaggedCommandDefaults<FetchMessageInfoHandler> {
  MessageIdentifierSet<Id> identifierSet;
  FetchMessageInfoOptions options;
  std::optional<std::vector<std::string>> headerFields;
  /// CHANGEDSINCE (RFC 7162), at most 2^63-1.
  std::optional<std::uint64_t> changedSince;
  int timeout = 10;
  /// The extra header fields the summaries keep (see mergeFetchedHeader); all without one.
  HeaderFieldFilter keptFields = nullptr;

  int timeoutSeconds() const { return timeout; }
  std::shared_ptr<FetchMessageInfoHandler> makeHandler(std::string commandTag,
                                                       FetchMessageInfoHandler::Completion completion = {}) const {
    return std::make_shared<FetchMessageInfoHandler>(std::move(commandTag), std::move(completion), keptFields);
  }
  void validate() const {
    if (identifierSet.isEmpty()) throw IMAPError::emptyIdentifierSet();
    detail::validateHeaderFields(headerFields);
    refuseIf(changedSince && *changedSince > 9223372036854775807ULL, "CHANGEDSINCE must be in 0...Int64.max");
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    imap::CommandBuilder builder(tag, encoder);
    fetchwire::prefix(builder, Id::isUID, *protocolSet(identifierSet));
    builder.token(detail::messageInfoItems(options, headerFields));
    if (changedSince) builder.token("(CHANGEDSINCE " + std::to_string(*changedSince) + ")");
    return builder.finish();
  }
};

template <MessageIdentifier Id>
struct FetchStructureCommand : TaggedCommandDefaults<FetchStructureHandler> {
  Id identifier;
  int timeoutSeconds() const { return 10; }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    imap::CommandBuilder builder(tag, encoder);
    fetchwire::prefix(builder, Id::isUID, *protocolSet(MessageIdentifierSet<Id>(identifier)));
    return builder.token("(BODYSTRUCTURE)").finish();
  }
};

template <MessageIdentifier Id>
struct FetchMIMEHeadersCommand : TaggedCommandDefaults<FetchMIMEHeadersHandler> {
  Id identifier;
  std::vector<Section> sections;

  int timeoutSeconds() const { return 30; }
  void validate() const {
    if (sections.empty()) throw IMAPError::fetchFailed("No sections to fetch MIME headers for");
    for (const auto& section : sections) {
      refuseIf(section.numbers.empty(), "A MIME header needs a part number");
      fetchwire::sectionPath(section);
    }
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    imap::CommandBuilder builder(tag, encoder);
    fetchwire::prefix(builder, Id::isUID, *protocolSet(MessageIdentifierSet<Id>(identifier)));
    std::string items = "(";
    for (const auto& section : sections) {
      if (items.size() > 1) items += ' ';
      const auto path = fetchwire::sectionPath(section);
      items += "BODY.PEEK[" + path + (path.empty() ? "" : ".") + "MIME]";
    }
    return builder.token(items + ")").finish();
  }
  std::shared_ptr<FetchMIMEHeadersHandler> makeHandler(std::string commandTag,
                                                       FetchMIMEHeadersHandler::Completion completion = {}) const {
    return std::make_shared<FetchMIMEHeadersHandler>(std::move(commandTag), sections, std::move(completion));
  }
};

struct FetchGmailAttributesCommand : TaggedCommandDefaults<FetchGmailAttributesHandler> {
  MessageIdentifierSet<UID> identifierSet;
  int timeout = 10;

  int timeoutSeconds() const { return timeout; }
  void validate() const {
    if (identifierSet.isEmpty()) throw IMAPError::emptyIdentifierSet();
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const;
};

}  // namespace tarnwick
