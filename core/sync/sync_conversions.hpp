#pragma once
// The sync engine's conversions of what the server sends into what the store takes. They use no
// engine state, no network and no coroutines of their own (SyncEngine inherits them; code that
// must build without coroutines includes this header alone): the roles of a fetched MIME structure's parts and
// the attachment records made from it, the plan and the result of fetching the readable bodies
// of many messages at once, and the header record of one fetched message.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/date.hpp"
#include "core/model/email_address.hpp"
#include "core/store/sync_values.hpp"
#include "mailproto/types/fetch_options.hpp"
#include "mailproto/types/flag.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/message_part.hpp"

namespace quenvale {

/// The readable body of one message: its text/plain and text/html parts as text.
struct FetchedBody {
  std::optional<std::string> text;
  std::optional<std::string> html;

  bool operator==(const FetchedBody&) const = default;
};

/// The stateless half of SyncEngine (core/sync/sync_engine.hpp).
class SyncConversions {
 public:
  /// The message information asked for in every header fetch: envelope, internal date, flags,
  /// size, body structure and the complete header.
  static constexpr tarnwick::FetchMessageInfoOptions headerFetchOptions{
      tarnwick::FetchMessageInfoOptions::envelope,      tarnwick::FetchMessageInfoOptions::internalDate,
      tarnwick::FetchMessageInfoOptions::flags,         tarnwick::FetchMessageInfoOptions::size,
      tarnwick::FetchMessageInfoOptions::bodyStructure, tarnwick::FetchMessageInfoOptions::fullHeader};

  // --- MIME part roles and attachment records

  /// An attachment part is marked as one, is a calendar, is a named non-text part, or is none
  /// of text, multipart and message; every other part is a body candidate.
  static bool isAttachmentPart(const tarnwick::MessagePart& part);
  /// The attachment records of a structure's attachment parts, in part order.
  static std::vector<SyncedAttachment> attachments(const std::vector<tarnwick::MessagePart>& parts);
  /// The record of one part. Its file name is always one safe to write to disk: a name from
  /// the mail is cleaned, a missing or unusable one replaced by "part_" and the section.
  static SyncedAttachment syncedAttachment(const tarnwick::MessagePart& part);

  // --- The body fetch

  /// One section of one message to fetch.
  struct PartRequest {
    std::int64_t uid = 0;
    tarnwick::Section section;
    bool operator==(const PartRequest&) const = default;
  };
  /// What a pipelined fetch answers: per UID, the fetched (section, bytes) items.
  using FetchedParts = std::map<std::int64_t, std::vector<std::pair<tarnwick::Section, std::string>>>;

  /// The chosen body parts of each message and the sections to fetch for them.
  struct BodyFetchPlan {
    struct Choice {
      std::optional<tarnwick::MessagePart> text;
      std::optional<tarnwick::MessagePart> html;
    };
    std::map<std::int64_t, Choice> choices;
    /// Per message in the given order, the text part before the HTML part.
    std::vector<PartRequest> requests;
  };

  /// For each message with a UID, its first text/plain and first text/html body candidates. A
  /// UID given twice is planned once, from its first message.
  static BodyFetchPlan planBodyFetch(const std::vector<tarnwick::MessageInfo>& infos);
  /// The bodies read from a fetch's answer: an entry for each planned UID that was answered,
  /// each side decoded by its part's charset (absent when not fetched or not decodable).
  static std::map<std::int64_t, FetchedBody> fetchedBodies(const BodyFetchPlan& plan, const FetchedParts& answer);

  // --- Header records

  /// The record the store takes for one fetched message; nothing for a message without UID or
  /// with \Deleted. A message without any date is dated `now`.
  static std::optional<SyncedHeader> syncedHeader(const tarnwick::MessageInfo& info, Date now);
  static std::optional<SyncedHeader> syncedHeader(const tarnwick::MessageInfo& info);
  /// Whether syncedHeader reads the extra header field of this name (the list fields and those
  /// that carry a spam verdict): a fetch for records alone keeps only those
  /// (IMAPServer::fetchMessageInfosBulk's keptFields).
  static bool readsHeaderField(std::string_view name);
  /// The mailboxes of an address list in order: groups give their members, invalid entries
  /// nothing.
  static std::vector<EmailAddress> addresses(const std::vector<tarnwick::AddressListEntry>& entries);
  /// \Seen, \Answered, \Flagged and \Deleted as fields, \Draft dropped, any other flag kept as a
  /// keyword in the server's order.
  static SyncedFlags syncedFlags(const std::vector<tarnwick::Flag>& flags);
};

}  // namespace quenvale
