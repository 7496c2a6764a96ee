/*
 * Turns the bytes of an item file into a Message by walking its storages from the root. parse
 * wraps a copy of the bytes in a compound file and gives it to an Importer, where messageInfo
 * gathers the headers and parts gathers bodies and attachments. An attachment that holds a message
 * goes through the same two methods one level deeper. The visited flags, part count and read
 * budget live in the Importer and span that recursion, so a storage has to be claimed before it is
 * opened. The static MSGParser functions build the address entries.
 */
#include "mailproto/msg/msg_parser.hpp"

#include <algorithm>
#include <memory>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/header_fields.hpp"
#include "mailproto/mime/message_id.hpp"
#include "mailproto/mime/unicode_text.hpp"
#include "mailproto/msg/compound_file.hpp"
#include "mailproto/msg/mapi_storage.hpp"
#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/rtf_deencapsulation.hpp"
#include "mailproto/types/message.hpp"
#include "mailproto/types/message_headers.hpp"

namespace tarnwick {
namespace {

using P = MAPIStorage::Property;
using SectionNumbers = std::vector<std::int64_t>;

// MS-OXCMSG 2.2.2.9: PidTagAttachMethod of an attachment that is an embedded message.
constexpr std::int32_t attachEmbeddedMessage = 5;
// MS-OXCMSG 2.2.2.18: PidTagAttachFlags bit "rendered in the body".
constexpr std::int32_t attachFlagRenderedInBody = 0x4;
// Embedded messages are opened while the holding message's depth is at most this (the top level
// is 0): eight levels at most.
constexpr int maxEmbeddedDepth = 7;

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The prefix is taken by value, so the caller's section stays as it was: {2} with 3 gives {2, 3}.
SectionNumbers appended(SectionNumbers prefix, std::int64_t number) {
  prefix.push_back(number);
  return prefix;
}

// Changes A to Z alone, independent of the locale; bytes of multi-byte characters pass through
// unchanged.
std::string lowercasedASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One run of the importer: the visited storages and the part count span the whole file, so a
// storage linked into several places of the tree is read once, and no file can multiply its
// parts beyond the limit.
class Importer {
 public:
  // file_ is declared before visited_ and so is initialised first; visited_ must read the member,
  // since the parameter has been moved from by then.
  Importer(std::shared_ptr<const CompoundFile> file, const MSGImportLimits& limits, std::uint64_t maxReadBytes)
      : file_(std::move(file)),
        maxParts_(limits.maxParts),
        budget_(maxReadBytes),
        visited_(file_->entries().size(), false) {}

  Message run() {
    // The root is marked first so that an entry leading back to it is refused like any other
    // repeat.
    claim(file_->root());
    // Storages keep a plain pointer to budget_, so none of them may outlive this Importer.
    const MAPIStorage root(file_, file_->root(), true, &budget_);
    MessageInfo header = messageInfo(root);
    std::vector<MessagePart> parts = this->parts(root, {}, 0);
    // The list is copied here because the header and the Message each hold one.
    header.parts = parts;
    return Message(std::move(header), std::move(parts));
  }

 private:
  // False when the storage was already read somewhere in this import.
  bool claim(const CompoundFile::Entry& entry) {
    // An index beyond the directory is treated as already read, which also keeps the lookup inside
    // the vector.
    if (entry.index >= visited_.size() || visited_[entry.index]) return false;
    visited_[entry.index] = true;
    return true;
  }

  void add(std::vector<MessagePart>& parts, MessagePart part) {
    // Counts before storing: with a limit of 2 the third part throws, and the whole import fails
    // instead of being cut short.
    if (++partCount_ > maxParts_) {
      throw MSGParserError::malformedContainer("more than " + std::to_string(maxParts_) + " parts");
    }
    parts.push_back(std::move(part));
  }

  MessageInfo messageInfo(const MAPIStorage& storage);
  void addRecipients(const MAPIStorage& storage, MessageInfo& info);
  std::vector<MessagePart> parts(const MAPIStorage& storage, const SectionNumbers& prefix, int depth);
  std::optional<MessagePart> htmlPart(const MAPIStorage& storage, const SectionNumbers& section);
  void addAttachmentParts(const MAPIStorage& attachment, const SectionNumbers& section, int depth,
                          std::vector<MessagePart>& parts);

  std::shared_ptr<const CompoundFile> file_;
  std::size_t maxParts_;
  std::size_t partCount_ = 0;
  ReadBudget budget_;
  std::vector<bool> visited_;
};

// Internet headers come first because they replace the whole info; the properties afterwards fill
// just the fields still empty. Each block below keeps that order of preference.
MessageInfo Importer::messageInfo(const MAPIStorage& storage) {
  MessageInfo info;
  if (auto headers = storage.string(P::transportMessageHeaders); headers && !headers->empty()) {
    // Read as the header section of an EML file is read.
    info = messageInfoFromHeaders(parseHeaders(*headers));
  }
  if (!info.subject || info.subject->empty()) {
    // string() never yields an empty text, so a blank subject falls through to the normalized one.
    info.subject = storage.string(P::subject);
    if (!info.subject) info.subject = storage.string(P::normalizedSubject);
  }
  if (info.fromAddresses.empty()) {
    if (auto sender = MSGParser::sender(storage)) info.fromAddresses = {*sender};
  }
  if (!info.date) {
    info.date = storage.date(P::clientSubmitTime);
    if (!info.date) info.date = storage.date(P::messageDeliveryTime);
  }
  if (!info.messageId) {
    if (auto text = storage.string(P::internetMessageId)) {
      // An identifier that cannot be split into its two components leaves the message without one.
      if (auto split = MessageID::splitComponents(*text)) info.messageId = MessageID(split->first, split->second);
    }
  }
  addRecipients(storage, info);
  return info;
}

void Importer::addRecipients(const MAPIStorage& storage, MessageInfo& info) {
  std::vector<AddressListEntry> to, cc, bcc;
  for (const CompoundFile::Entry& entry : storage.substorageEntries(MAPIStorage::recipientPrefix)) {
    // Recipient storages are claimed like the others, so one linked into two messages is listed
    // for the first that reaches it.
    if (!claim(entry)) continue;
    const MAPIStorage recipient = storage.substorage(entry);
    std::optional<std::string> address = recipient.string(P::smtpAddress);
    if (!address) {
      // The general address property may hold a directory name instead of a mail address, hence
      // the filter. If it fails, address stays empty and the display name alone can still form an
      // entry.
      if (auto email = recipient.string(P::emailAddress); email && MSGParser::isSMTPAddress(*email)) address = email;
    }
    auto entryValue = MSGParser::addressEntry(recipient.string(P::displayName), address);
    if (!entryValue) continue;
    // MS-OXOMSG 2.2.3.1: compared as a whole, so flag bits send a recipient to To.
    switch (recipient.int32(P::recipientType).value_or(1)) {
      case 2:
        cc.push_back(std::move(*entryValue));
        break;
      case 3:
        bcc.push_back(std::move(*entryValue));
        break;
      default:
        to.push_back(std::move(*entryValue));
        break;
    }
  }
  // Each row pairs a header list with the recipients collected for it and the display text used as
  // a last resort.
  const std::pair<std::vector<AddressListEntry>*, std::pair<std::vector<AddressListEntry>*, P>> lists[] = {
      {&info.toAddresses, {&to, P::displayTo}},
      {&info.ccAddresses, {&cc, P::displayCc}},
      {&info.bccAddresses, {&bcc, P::displayBcc}},
  };
  for (const auto& [target, source] : lists) {
    // The choice is made per list: if the headers supplied To but no Cc, To is kept and Cc comes
    // from the recipient storages, or from the display text when those gave none.
    if (!target->empty()) continue;
    *target =
        !source.first->empty() ? std::move(*source.first) : MSGParser::displayNames(storage.string(source.second));
  }
}

// Sections are numbered from 1 under the prefix in the order body, rich body, attachments. For a
// message embedded at section 3 with both bodies, they are 3.1 and 3.2, and its first attachment
// is 3.3.
std::vector<MessagePart> Importer::parts(const MAPIStorage& storage, const SectionNumbers& prefix, int depth) {
  std::vector<MessagePart> result;
  std::int64_t next = 1;
  if (auto body = storage.string(P::body); body && !body->empty()) {
    add(result, MessagePart(Section(appended(prefix, next++)), "text/plain; charset=utf-8", std::nullopt, "8bit",
                            std::nullopt, std::nullopt, std::nullopt, std::move(*body)));
  }
  // The number is advanced only after a part came back, so a message without a rich body leaves no
  // gap.
  if (auto html = htmlPart(storage, appended(prefix, next))) {
    ++next;
    add(result, std::move(*html));
  }
  for (const CompoundFile::Entry& entry : storage.substorageEntries(MAPIStorage::attachmentPrefix)) {
    // Here the number is used up even if the attachment yields no part: when the second of three
    // was read elsewhere, the others still keep the positions they have in the file.
    const SectionNumbers section = appended(prefix, next++);
    if (!claim(entry)) continue;  // already read elsewhere in this file
    addAttachmentParts(storage.substorage(entry), section, depth, result);
  }
  return result;
}

// Tries the HTML property as binary, then as a string, then the compressed RTF. Having none of
// them is normal and gives no part.
std::optional<MessagePart> Importer::htmlPart(const MAPIStorage& storage, const SectionNumbers& section) {
  std::optional<std::string> html;
  if (auto binary = storage.binary(P::html)) {
    html = asText(*binary);
  } else {
    html = storage.string(P::html);
  }
  if (html && !html->empty()) {
    return MessagePart(Section(section), "text/html; charset=utf-8", std::nullopt, "8bit", std::nullopt, std::nullopt,
                       std::nullopt, std::move(*html));
  }
  const auto compressed = storage.binary(P::rtfCompressed);
  if (!compressed) return std::nullopt;
  std::vector<std::uint8_t> rtf;
  try {
    // One byte past what the budget allows, so that a body too large fails the import.
    const std::uint64_t allowed = budget_.remaining() + 1;
    rtf = RTFDeencapsulation::decompress(*compressed,
                                         static_cast<std::size_t>(std::min<std::uint64_t>(allowed, SIZE_MAX)));
  } catch (const MSGParserError&) {
    return std::nullopt;  // a damaged RTF body only costs the message its rich body
  }
  // This stands outside the try block on purpose: an exceeded budget must end the import, while an
  // MSGParserError from decompress is swallowed above.
  budget_.consume(rtf.size());
  if (rtf.empty()) return std::nullopt;
  switch (RTFDeencapsulation::encapsulation(rtf)) {
    case RTFDeencapsulation::Encapsulation::html: {
      std::string text = RTFDeencapsulation::htmlFromRTF(rtf);
      if (text.empty()) return std::nullopt;
      return MessagePart(Section(section), "text/html; charset=utf-8", std::nullopt, "8bit", std::nullopt, std::nullopt,
                         std::nullopt, std::move(text));
    }
    case RTFDeencapsulation::Encapsulation::text:
      return std::nullopt;  // the plain text comes from the body property
    case RTFDeencapsulation::Encapsulation::none:
      break;
  }
  // RTF that encapsulates neither HTML nor text is the rich body itself and is passed on as it is.
  return MessagePart(Section(section), "application/rtf", "inline", std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, asText(rtf));
}

void Importer::addAttachmentParts(const MAPIStorage& attachment, const SectionNumbers& section, int depth,
                                  std::vector<MessagePart>& parts) {
  std::optional<std::string> filename = attachment.string(P::attachLongFilename);
  if (!filename) filename = attachment.string(P::attachFilename);
  std::optional<std::string> contentId;
  if (auto cid = attachment.string(P::attachContentId)) {
    // Strips the angle brackets: in "<a@b>" the first other character is at 1 and the last at 3,
    // so three characters, "a@b", remain. A value made only of brackets gives no content
    // identifier.
    const std::size_t first = cid->find_first_not_of("<>");
    if (first != std::string::npos) contentId = cid->substr(first, cid->find_last_not_of("<>") - first + 1);
  }

  // A missing method compares unequal. When the method differs, the depth is exceeded or the
  // embedded storage was already claimed, control falls through to the binary data below.
  if (attachment.int32(P::attachMethod) == attachEmbeddedMessage && depth <= maxEmbeddedDepth) {
    if (auto entry = attachment.embeddedMessageEntry(); entry && claim(*entry)) {
      const MAPIStorage embedded = *attachment.embeddedMessage();
      MessageInfo info = messageInfo(embedded);
      // An unnamed embedded message is called after its subject: "Report" becomes "Report.msg".
      if (!filename && info.subject) filename = *info.subject + ".msg";
      add(parts, MessagePart(Section(section), "message/rfc822", "attachment", std::nullopt, filename, contentId,
                             std::nullopt, std::nullopt, std::move(info)));
      // These parts were counted by add when the inner call created them; going through add again
      // would count them twice against the limit. They follow their message/rfc822 part directly.
      for (MessagePart& inner : this->parts(embedded, section, depth + 1)) parts.push_back(std::move(inner));
      return;
    }
  }

  auto data = attachment.binary(P::attachDataBinary);
  // An attachment with no bytes, or an embedded message that could not be opened and has no data
  // stream, yields no part.
  if (!data) return;
  std::string disposition;
  if (auto text = attachment.string(P::attachDisposition)) {
    // Parameters after the first semicolon are cut off: "Inline; filename=x" becomes "inline".
    // Without a semicolon, find returns npos and substr takes the whole text.
    disposition = lowercasedASCII(trimSpacesAndTabs(std::string_view(*text).substr(0, text->find(';'))));
  }
  if (disposition.empty()) {
    const auto flags = attachment.int32(P::attachFlags);
    // Without a stated disposition the flags decide; absent flags mean "attachment".
    disposition = flags && (*flags & attachFlagRenderedInBody) ? "inline" : "attachment";
  }
  std::string contentType = attachment.string(P::attachMimeTag).value_or("application/octet-stream");
  const auto size = static_cast<std::int64_t>(data->size());
  add(parts, MessagePart(Section(section), std::move(contentType), std::move(disposition), std::nullopt,
                         std::move(filename), std::move(contentId), size, asText(*data)));
}

}  // namespace

Message MSGParser::parse(std::span<const std::uint8_t> data, const Limits& limits) {
  auto file = std::make_shared<const CompoundFile>(std::vector<std::uint8_t>(data.begin(), data.end()));
  // A limit of 0 selects the default, which grows with the file: 1 MiB of input allows 64 + 4 = 68
  // MiB of reads.
  const std::uint64_t maxRead =
      limits.maxReadBytes != 0 ? limits.maxReadBytes : (64ull << 20) + 4ull * static_cast<std::uint64_t>(data.size());
  return Importer(std::move(file), limits, maxRead).run();
}

bool MSGParser::isSMTPAddress(const std::string& address) {
  // A test by exclusion: "/O=ORG/CN=ANN" and "ex:ann" are refused, but text with no @ sign passes.
  // Whether it parses as a mailbox is decided in addressEntry.
  return !address.empty() && address.front() != '/' && !startsWithIgnoringASCIICase(address, "EX:");
}

std::optional<AddressListEntry> MSGParser::addressEntry(const std::optional<std::string>& name,
                                                        const std::optional<std::string>& address) {
  std::optional<std::string> trimmedName;
  if (name) trimmedName = std::string(trimWhiteSpaceAndNewlines(*name));
  const std::string trimmedAddress = address ? std::string(trimSpacesAndTabs(*address)) : std::string();
  if (trimmedAddress.empty()) {
    if (trimmedName && !trimmedName->empty()) return AddressListEntry::invalid(*trimmedName);
    return std::nullopt;
  }
  // A name that is blank or merely repeats the address is dropped, so the entry does not show the
  // same text twice.
  if (trimmedName && (trimmedName->empty() || *trimmedName == trimmedAddress)) trimmedName.reset();
  std::optional<EmailAddress> parsed;
  if (!containsControlCharacter(trimmedAddress)) parsed = AddressParser::parseMailbox(trimmedAddress);
  // An address with control characters, or one the parser refuses, is kept as text together with
  // the name instead of being lost.
  if (!parsed) return AddressListEntry::invalid(mailboxText(trimmedName, trimmedAddress));
  // Only the bare address is taken from the parsed mailbox; the display name comes from the name
  // argument.
  return AddressListEntry::mailbox(EmailAddress(trimmedName, parsed->address));
}

std::vector<AddressListEntry> MSGParser::displayNames(const std::optional<std::string>& text) {
  std::vector<AddressListEntry> entries;
  if (!text) return entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    // Blank pieces are skipped: "Ann; ;Bob" gives two entries, Ann and Bob. For the last piece
    // semicolon is npos, so substr takes all that is left.
    const std::string_view piece = trimWhiteSpaceAndNewlines(rest.substr(0, semicolon));
    if (!piece.empty()) entries.push_back(AddressListEntry::invalid(std::string(piece)));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return entries;
}

std::optional<AddressListEntry> MSGParser::sender(const MAPIStorage& message) {
  // Name and address are looked up separately, so the name may come from the sender and the
  // address from the represented one.
  std::optional<std::string> name = message.string(P::senderName);
  if (!name) name = message.string(P::sentRepresentingName);
  std::optional<std::string> address = message.string(P::senderSmtpAddress);
  if (!address) address = message.string(P::sentRepresentingSmtpAddress);
  // The SMTP properties above are taken as they are; these two may hold directory names and count
  // only if they pass isSMTPAddress.
  for (P property : {P::senderEmailAddress, P::sentRepresentingEmailAddress}) {
    if (address) break;
    if (auto candidate = message.string(property); candidate && isSMTPAddress(*candidate)) address = candidate;
  }
  return addressEntry(name, address);
}

}  // namespace tarnwick
