#pragma once
// Body downloads: the raw message (BODY.PEEK[]) and one body section (BODY.PEEK[section]),
// optionally a byte range of it (RFC 3501 partial fetch "<origin.count>").
//
// Both modes take the answer for the requested message only. Servers send unsolicited FETCH
// responses (flag changes of other messages) in the middle of a command, so the handler matches
// each FETCH response against the requested identifier and section and ignores the others; a
// message the server does not report is PartialFetchError::messageNotFound, never empty bytes.
// The ranged mode also checks the literal strictly against the request (origin, length, one
// literal only) and reports every deviation as a PartialFetchError.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mailproto/imapcmd/command.hpp"
#include "mailproto/imapcmd/fetch_commands.hpp"
#include "mailproto/types/store_data.hpp"

namespace tarnwick {

/// Which message a part fetch expects.
struct PartialFetchIdentifier {
  enum class Kind { uid, sequenceNumber, latestUID, latestSequenceNumber };
  Kind kind = Kind::uid;
  std::uint32_t value = 0;

  static PartialFetchIdentifier uid(std::uint32_t v) { return {Kind::uid, v}; }
  static PartialFetchIdentifier sequenceNumber(std::uint32_t v) { return {Kind::sequenceNumber, v}; }
  /// The identifier a command for `id` expects: `latest` (4294967295, "*") becomes latestUID or
  /// latestSequenceNumber.
  template <MessageIdentifier Id>
  static PartialFetchIdentifier of(Id id) {
    if (id == Id::latest()) return {Id::isUID ? Kind::latestUID : Kind::latestSequenceNumber, 0};
    return {Id::isUID ? Kind::uid : Kind::sequenceNumber, id.value};
  }
  friend bool operator==(const PartialFetchIdentifier&, const PartialFetchIdentifier&) = default;
};

struct PartialFetchRequest {
  PartialFetchIdentifier identifier;
  /// Part numbers; empty for the whole message.
  std::vector<std::uint32_t> section;
  std::int64_t offset = 0;
  std::int64_t count = 0;
};

/// A closed byte range, first and last byte included.
struct ByteRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

class FetchPartHandler : public BaseIMAPCommandHandler<std::string> {
 public:
  /// Unranged: the whole section `section` of the expected message.
  FetchPartHandler(std::string commandTag, PartialFetchIdentifier expected, std::vector<std::uint32_t> section,
                   Completion completion = {});
  /// Ranged: exactly the requested window, checked.
  FetchPartHandler(std::string commandTag, PartialFetchRequest request, Completion completion = {});

 protected:
  bool processResponse(const imap::Response& response) override;
  void handleTaggedOKResponse(const imap::TaggedResponse& response) override;
  void handleTaggedErrorResponse(const imap::TaggedResponse& response) override;
  bool handleUntaggedResponse(const imap::Response& response) override;

 private:
  enum class Match { yes, no, undecided };
  Match matchState() const;
  void resetResponseState();
  void uidRule(std::uint32_t uid);
  void unrangedEvent(const imap::Response& response);
  void rangedEvent(const imap::Response& response);
  void problem(const std::string& text);
  void literalCheck(const imap::SectionSpec& section, std::optional<std::uint32_t> origin, std::uint64_t size,
                    bool nil);
  void endOfResponse();

  PartialFetchIdentifier expected_;
  std::vector<std::uint32_t> section_;
  std::optional<PartialFetchRequest> partialRequest_;

  std::string partData_;
  // the FETCH response being read
  std::optional<std::uint32_t> currentSequence_;
  std::optional<std::uint32_t> currentUID_;
  bool currentIncludesExpectedUID_ = false;
  std::string currentData_;
  std::optional<std::uint64_t> currentDeclaredCount_;
  int currentBodyCount_ = 0;
  bool currentNil_ = false;
  std::optional<PartialFetchError> currentError_;
  bool collectingBody_ = false;
  // over the whole command
  int matchedCount_ = 0;
  bool sawBodyGroup_ = false;
  bool sawMatchingGroup_ = false;
  bool sawNilSection_ = false;
  std::optional<PartialFetchError> validationError_;
};

template <MessageIdentifier Id>
struct FetchRawMessageCommand : TaggedCommandDefaults<FetchPartHandler> {
  Id identifier;
  int timeoutSeconds() const { return 10; }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    imap::CommandBuilder builder(tag, encoder);
    fetchwire::prefix(builder, Id::isUID, *protocolSet(MessageIdentifierSet<Id>(identifier)));
    return builder.token("(BODY.PEEK[])").finish();
  }
  std::shared_ptr<FetchPartHandler> makeHandler(std::string commandTag,
                                                FetchPartHandler::Completion completion = {}) const {
    return std::make_shared<FetchPartHandler>(std::move(commandTag), PartialFetchIdentifier::of(identifier),
                                              std::vector<std::uint32_t>{}, std::move(completion));
  }
};

template <MessageIdentifier Id>
struct FetchMessagePartCommand : TaggedCommandDefaults<FetchPartHandler> {
  Id identifier;
  Section section;
  std::optional<ByteRange> range;

  int timeoutSeconds() const { return 60; }
  void validate() const {
    fetchwire::sectionNumbers(section);
    refuseIf(range && range->last < range->first, "Byte range must not end before it starts");
  }
  imap::EncodedCommand toTaggedCommand(std::string_view tag, imap::EncoderOptions encoder = {}) const {
    imap::CommandBuilder builder(tag, encoder);
    fetchwire::prefix(builder, Id::isUID, *protocolSet(MessageIdentifierSet<Id>(identifier)));
    std::string item = "(BODY.PEEK[" + fetchwire::sectionPath(section) + "]";
    if (range)
      item += "<" + std::to_string(range->first) + "." +
              std::to_string(static_cast<std::uint64_t>(range->last) - range->first + 1) + ">";
    return builder.token(item + ")").finish();
  }
  std::shared_ptr<FetchPartHandler> makeHandler(std::string commandTag,
                                                FetchPartHandler::Completion completion = {}) const {
    auto numbers = fetchwire::sectionNumbers(section);
    if (!range)
      return std::make_shared<FetchPartHandler>(std::move(commandTag), PartialFetchIdentifier::of(identifier),
                                                std::move(numbers), std::move(completion));
    PartialFetchRequest request{PartialFetchIdentifier::of(identifier), std::move(numbers), range->first,
                                static_cast<std::int64_t>(range->last) - range->first + 1};
    return std::make_shared<FetchPartHandler>(std::move(commandTag), std::move(request), std::move(completion));
  }
};

/// The range a session asks for when it wants `count` bytes from `start`; PartialFetchError
/// invalidRange when either lies outside 0...4294967295, the count is 0 or the last byte would
/// pass 4294967295.
ByteRange partialFetchRange(std::int64_t start, std::int64_t count);

}  // namespace tarnwick
