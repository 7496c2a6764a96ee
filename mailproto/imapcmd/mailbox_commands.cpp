/*
 * Encodes the mailbox management commands and turns the server's answers into typed results or
 * IMAPError values. A command's toTaggedCommand() writes the line through a CommandBuilder, after
 * validate() has had the chance to refuse bad arguments, and the matching handler then reads the
 * responses. The LIST and STATUS handlers gather untagged data under lock_ and hand it over only
 * at their own tagged OK. statusAttributes() picks the STATUS items from the server's
 * capabilities, and fromWire() reads the same items back.
 */
#include "mailproto/imapcmd/mailbox_commands.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "mailproto/types/identification.hpp"
#include "mailproto/types/imap_error.hpp"

namespace tarnwick {

// Copies each well-formed sequence whole and writes one U+FFFD for each byte that cannot start
// one. After a bad byte the scan advances by a single byte, so valid text behind a broken sequence
// survives: E2 82 41 gives two U+FFFD and then "A".
std::string repairedUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char c = byte(i);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    // The lead byte fixes the length and the smallest code point that length may carry. C0 and C1
    // could only begin overlong forms, and F5 to FF begin nothing up to U+10FFFF; they and stray
    // continuation bytes keep length 0 and so count as invalid.
    if (c < 0x80)
      length = 1;
    else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      minimum = 0x10000;
    }
    // A sequence cut off by the end of the input fails here, before the loop could read past the
    // last byte.
    bool valid = length > 0 && i + length <= n;
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F and 0x07 for lengths 2,
    // 3 and 4. For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
    std::uint32_t cp = length == 1 ? c : (c & (0x7F >> length));
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80)
        valid = false;
      else
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Well-shaped bytes can still be illegal: E0 80 80 decodes to 0, under the 0x800 minimum for
    // three bytes, and ED A0 80 decodes to the surrogate U+D800.
    if (valid && length > 1 && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Equal bytes return at once without ICU. Otherwise the NFC forms are compared, so C3 A9 equals
// "e" followed by CC 81. Letter case still counts: "Work" and "work" differ. If ICU cannot supply
// its NFC instance, the texts are reported as different.
bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  auto normal = [&](std::string_view text) {
    icu::UnicodeString out;
    UErrorCode s = U_ZERO_ERROR;
    nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), out,
                   s);
    return out;
  };
  return normal(a) == normal(b);
}

// ---- CREATE / DELETE / RENAME ----

void CreateMailboxHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  // CREATE, DELETE and RENAME replace only the refusal path, each with its own error kind; a
  // tagged OK takes the inherited route.
  fail(IMAPError::createFailed(printedStatus(response)));
}
void DeleteMailboxHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::deleteFailed(printedStatus(response)));
}
void RenameMailboxHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::renameFailed(printedStatus(response)));
}

void DeleteMailboxCommand::validate() const { refuseIf(mailboxName.empty(), "Mailbox name must not be empty"); }

void RenameMailboxCommand::validate() const {
  refuseIf(from.empty() || to.empty(), "Source and destination mailbox names must not be empty");
  refuseIf(canonicallyEqual(from, to), "Source and destination mailbox names must differ");
}

imap::EncodedCommand CreateMailboxCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("CREATE").mailbox(mailboxName);
  return builder.finish();
}
imap::EncodedCommand DeleteMailboxCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("DELETE").mailbox(mailboxName);
  return builder.finish();
}
imap::EncodedCommand RenameMailboxCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("RENAME").mailbox(from).mailbox(to);
  return builder.finish();
}

// ---- CLOSE / UNSELECT ----

bool CloseHandler::processResponse(const imap::Response& response) {
  // The tagged response is handled here instead of in the OK and error hooks, which gives refusals
  // their own wording. Anything else goes to the shared untagged handling, whose verdict is
  // returned unchanged.
  if (!isOwnTagged(response)) return IMAPCommandHandler::handleUntaggedResponse(response);
  const auto& tagged = *response.get<imap::TaggedResponse>();
  if (tagged.status == imap::Status::ok) {
    BaseIMAPCommandHandler::handleTaggedOKResponse(tagged);
  } else {
    fail(IMAPError::commandFailed(statusWord(tagged.status) + " response: " + tagged.text.wireText()));
  }
  return true;
}

imap::EncodedCommand CloseCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("CLOSE").finish();
}
imap::EncodedCommand UnselectCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  return imap::CommandBuilder(tag, options).word("UNSELECT").finish();
}

// ---- LIST ----

void ListCommandHandler::responseReceived(const imap::Response& response) {
  // This override takes over the whole response path, so it must itself skip a handler already
  // removed, match the tag and, after success or failure alike, mark the handler completed.
  if (isRemoved()) return;
  if (isOwnTagged(response)) {
    const auto& tagged = *response.get<imap::TaggedResponse>();
    if (tagged.status == imap::Status::ok) {
      warnOnClientBug(tagged);
      std::vector<Mailbox::Info> infos;
      {
        std::lock_guard guard(lock_);
        infos.reserve(mailboxes_.size());
        for (const auto& entry : mailboxes_) {
          std::optional<std::string> delimiter;
          if (entry.delimiter) {
            // The byte as a code point: 0x80 and above become that Latin-1 character.
            const auto byte = static_cast<unsigned char>(*entry.delimiter);
            // ASCII is one UTF-8 byte; a higher value needs two, so 0xE9 becomes C3 A9. An entry
            // without a delimiter leaves the optional empty.
            if (byte < 0x80)
              delimiter = std::string(1, static_cast<char>(byte));
            else
              delimiter = std::string{static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
          }
          infos.emplace_back(repairedUTF8(entry.mailbox),
                             Mailbox::Info::Attributes::fromListAttributes(entry.attributes), std::move(delimiter));
        }
      }
      succeedWithResult(std::move(infos));
    } else {
      fail(IMAPError::commandFailed("List command failed"));
    }
    markCompletedAndRemove();
    return;
  }
  // LSUB answers share the ListData type and are left out, so that subscriptions do not mix with
  // the LIST result.
  if (const auto* list = response.get<imap::ListData>(); list && !list->lsub) {
    std::lock_guard guard(lock_);
    mailboxes_.push_back(*list);
  }
}

imap::EncodedCommand ListCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("LIST").string("").listMailbox(wildcard);
  // RETURN belongs to the extended LIST syntax. Without options it is omitted, which keeps the
  // command in the basic form for servers that lack the extension.
  if (!returnOptions.empty()) {
    builder.word("RETURN").openList();
    for (auto option : returnOptions) {
      switch (option) {
        case ListReturnOption::specialUse:
          builder.word("SPECIAL-USE");
          break;
        case ListReturnOption::subscribed:
          builder.word("SUBSCRIBED");
          break;
        case ListReturnOption::children:
          builder.word("CHILDREN");
          break;
      }
    }
    builder.closeList();
  }
  return builder.finish();
}

// ---- STATUS ----

const char* wireName(StatusAttribute attribute) {
  // These spellings must match the ones fromWire() compares, or a requested item would come back
  // unread. With no default branch, a compiler can warn about an enumerator that has no case.
  switch (attribute) {
    case StatusAttribute::messages:
      return "MESSAGES";
    case StatusAttribute::recent:
      return "RECENT";
    case StatusAttribute::uidNext:
      return "UIDNEXT";
    case StatusAttribute::uidValidity:
      return "UIDVALIDITY";
    case StatusAttribute::unseen:
      return "UNSEEN";
    case StatusAttribute::size:
      return "SIZE";
    case StatusAttribute::highestModSeq:
      return "HIGHESTMODSEQ";
    case StatusAttribute::appendLimit:
      return "APPENDLIMIT";
    case StatusAttribute::mailboxID:
      return "MAILBOXID";
  }
  return "";
}

MailboxStatusRecord MailboxStatusRecord::fromWire(const imap::StatusData& data) {
  MailboxStatusRecord record;
  for (const auto& item : data.items) {
    // Counts are stored signed, so a value above INT64_MAX is capped there instead of turning
    // negative. The mod-sequence is taken from item.value directly and keeps its full range.
    const auto value = static_cast<std::int64_t>(std::min<std::uint64_t>(item.value, INT64_MAX));
    if (item.name == "MESSAGES")
      record.messageCount = value;
    else if (item.name == "RECENT")
      record.recentCount = value;
    // UIDNEXT and UIDVALIDITY past 32 bits are ignored, never cut to their low bits.
    else if (item.name == "UIDNEXT" && item.value <= 4294967295ULL)
      record.uidNext = UID(static_cast<std::uint32_t>(item.value));
    else if (item.name == "UIDVALIDITY" && item.value <= 4294967295ULL)
      record.uidValidity = UIDValidity(static_cast<std::uint32_t>(item.value));
    else if (item.name == "UNSEEN")
      record.unseenCount = value;
    else if (item.name == "SIZE")
      record.size = value;
    else if (item.name == "HIGHESTMODSEQ")
      record.highestModSequence = item.value;
    else if (item.name == "APPENDLIMIT")
      record.appendLimit = value;
    else if (item.name == "MAILBOXID")
      record.mailboxID = item.text;
  }
  return record;
}

Mailbox::Status MailboxStatusRecord::toMailboxStatus() const {
  Mailbox::Status status;
  status.messageCount = messageCount;
  status.recentCount = recentCount;
  status.unseenCount = unseenCount;
  status.uidNext = uidNext;
  status.uidValidity = uidValidity;
  status.size = size;
  if (highestModSequence) status.highestModSequence = static_cast<std::int64_t>(*highestModSequence);
  return status;
}

std::vector<StatusAttribute> statusAttributes(const std::vector<Capability>& capabilities) {
  // Only the capability's letters are raised, so name must be given in capitals: "condstore" then
  // matches "CONDSTORE". The length test keeps the index into name within bounds.
  auto has = [&](std::string_view name) {
    return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
      if (c.size() != name.size()) return false;
      for (std::size_t i = 0; i < c.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(c[i])) != name[i]) return false;
      return true;
    });
  };
  std::vector<StatusAttribute> items{StatusAttribute::messages, StatusAttribute::recent, StatusAttribute::unseen,
                                     StatusAttribute::uidNext, StatusAttribute::uidValidity};
  if (has("CONDSTORE")) items.push_back(StatusAttribute::highestModSeq);
  if (has("OBJECTID")) items.push_back(StatusAttribute::mailboxID);
  if (has("STATUS=SIZE")) items.push_back(StatusAttribute::size);
  if (std::any_of(capabilities.begin(), capabilities.end(),
                  [](const Capability& c) { return c == "APPENDLIMIT" || c.rfind("APPENDLIMIT=", 0) == 0; }))
    items.push_back(StatusAttribute::appendLimit);
  return items;
}

bool StatusHandler::handleUntaggedResponse(const imap::Response& response) {
  if (const auto* status = response.get<imap::StatusData>()) {
    std::lock_guard guard(lock_);
    // Replaces the whole record: if several STATUS responses arrive, the last one wins and items
    // found only in an earlier one are gone.
    mailboxInfo_ = MailboxStatusRecord::fromWire(*status);
  }
  return false;
}

void StatusHandler::handleTaggedOKResponse(const imap::TaggedResponse& response) {
  warnOnClientBug(response);
  // A tagged OK with no STATUS response before it still succeeds, with a record in which every
  // item is absent.
  MailboxStatusRecord record;
  {
    std::lock_guard guard(lock_);
    record = mailboxInfo_;
  }
  succeedWithResult(std::move(record));
}

void StatusHandler::handleTaggedErrorResponse(const imap::TaggedResponse& response) {
  fail(IMAPError::commandFailed("STATUS command failed: " + printedStatus(response)));
}

void StatusCommand::validate() const {
  refuseIf(mailboxName.empty(), "Mailbox name cannot be empty");
  // The STATUS syntax needs at least one item between the parentheses, so an empty list could not
  // form a valid command.
  refuseIf(attributes.empty(), "At least one attribute must be requested");
}

imap::EncodedCommand StatusCommand::toTaggedCommand(std::string_view tag, imap::EncoderOptions options) const {
  imap::CommandBuilder builder(tag, options);
  builder.word("STATUS").mailbox(mailboxName).openList();
  for (auto attribute : attributes) builder.word(wireName(attribute));
  return builder.closeList().finish();
}

}  // namespace tarnwick
