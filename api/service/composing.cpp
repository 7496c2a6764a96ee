// Drafts and sending for tools: a tool's description of a message becomes an OutgoingMessage
// that the sync engine saves in Drafts or submits.

#include <sys/stat.h>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/support/crypto.hpp"
#include "core/support/regex.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/html_entities.hpp"

namespace mailapi {

using quenvale::EmailAddress;
using quenvale::OutgoingMessage;

namespace {

/// Most mail servers refuse messages over about 25 MB; counted in decimal bytes before encoding.
constexpr std::uint64_t attachmentLimit = 25'000'000;

/// HTML that shows an image by Content-ID: such a part cannot be carried by a tool's message.
bool refersToInlineImage(std::string_view html) {
  // Matches an image attribute with spaces, either quote or none before `cid:`, so `SRC =
  // 'cid:logo'` counts. The word `cid:` in running text or in an `href` does not. Both patterns
  // are static and built on the first call only.
  static const quenvale::Regex attribute(R"((src|background)\s*=\s*["']?\s*cid:)", quenvale::Regex::caseInsensitive);
  // Covers images set from CSS, such as `url("cid:bg")` in a style attribute or a style block,
  // which the attribute pattern misses.
  static const quenvale::Regex styleURL(R"(url\(\s*["']?\s*cid:)", quenvale::Regex::caseInsensitive);
  return attribute.matchesAnywhere(html) || styleURL.matchesAnywhere(html);
}

/// The date as the user's locale writes it in full, with a short time, in local time.
std::string longDateShortTime(quenvale::Date date) {
  // ICU hands over a raw pointer that the caller must delete, hence the unique_ptr. It can be
  // null, and then the ISO form of the date is used below.
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kLong, icu::DateFormat::kShort, icu::Locale::getDefault()));
  // ICU's UDate counts milliseconds since 1970 as a double, so the date's finer ticks are dropped
  // here.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  if (!format) return isoDateText(date);
  icu::UnicodeString text;
  format->format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// One line for the "To:" row of a forwarded block; an empty list gives an empty string, without a
// stray comma.
std::string joinedEntries(const std::vector<EmailAddress>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    if (!out.empty()) out += ", ";
    out += OutgoingMessage::entry(address.name, address.address);
  }
  return out;
}

// Uses the same form for each address as joinedEntries, but keeps the addresses apart for the
// lists of a SendPreview.
std::vector<std::string> entries(const std::vector<EmailAddress>& addresses) {
  std::vector<std::string> out;
  for (const auto& address : addresses) out.push_back(OutgoingMessage::entry(address.name, address.address));
  return out;
}

/// Creates the folder for this call's uploads, readable only by the user.
std::filesystem::path makeTemporaryFolder() {
  const auto folder = std::filesystem::temp_directory_path() / ("PelwynAI-" + quenvale::randomUUIDString());
  // mkdir sets the mode as it creates the folder, so there is no moment when others could open it.
  // It also fails when the path already exists, where create_directory would quietly accept the
  // folder it found.
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw std::filesystem::filesystem_error("Couldn\u2019t create a folder for the attachments", folder,
                                            std::error_code(errno, std::generic_category()));
  return folder;
}

void writeNewFile(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, and a failure there, such as a full disk, shows only in the
  // stream's state afterwards. Testing before the close would miss it.
  out.close();
  if (!out)
    throw std::filesystem::filesystem_error("Couldn\u2019t write an attachment", path,
                                            std::make_error_code(std::errc::io_error));
}

}  // namespace

// Builds the error and leaves the throw to the caller, here prepareMessage once it has settled on
// an account.
ServiceError MailService::demoAccountError(const quenvale::Account& account) {
  return ServiceError::invalid("\u201c" + account.email +
                               "\u201d is a demo account with sample mail and no mail server: nothing can be saved "
                               "to it or sent from it. Choose one of the user's own accounts (account_id from "
                               "list_accounts).");
}

void MailService::removeTemporaryFolder(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  // With an error code, remove_all reports a failed deletion instead of throwing it. The callers'
  // handlers can then rethrow the error they caught, and a message already sent or saved is not
  // reported as failed over a leftover file.
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
}

// Maps a mailbox and UID to the id of the stored message, empty when there is no such row.
// createDraft therefore syncs the Drafts mailbox before it asks.
std::optional<std::int64_t> MailService::draftMessageId(std::int64_t mailboxId, std::int64_t uid) const {
  return db_->dbWriter().read([&](quenvale::Database& db) {
    return db.fetchInt64("SELECT messageId FROM messageLocation WHERE mailboxId = ? AND uid = ?", {mailboxId, uid});
  });
}

// Returns the paths to attach, in the order requested ids, forwarded attachments, uploads, and the
// temporary folder when there were uploads. The caller then owns that folder and must remove it,
// but only after the message has been saved or sent, since the paths point into it. Downloaded
// files lie outside it.
asio::awaitable<std::pair<std::vector<std::filesystem::path>, std::optional<std::filesystem::path>>>
MailService::gatherAttachments(const Extras& extras, const std::optional<quenvale::Message>& forwarded) const {
  std::vector<std::int64_t> ids = extras.attachmentIds;
  if (forwarded && forwarded->id) {
    co_await engine_->ensureAttachments(*forwarded->id);
    // Inline parts are left out because the forwarded block is built from the plain body text,
    // which has no place to show them.
    for (const auto& attachment : db_->attachments(*forwarded->id))
      if (!attachment.isInline && attachment.id) ids.push_back(*attachment.id);
  }
  std::vector<std::filesystem::path> files;
  std::unordered_set<std::int64_t> taken;
  std::uint64_t total = 0;
  for (const auto id : ids) {
    // An attachment that is both asked for and part of the forwarded message is attached and
    // counted once: ids 7 and 9 with a forwarded 9 and 12 give 7, 9, 12.
    if (!taken.insert(id).second) continue;
    if (!db_->attachment(id)) throw ServiceError::notFound("attachment " + std::to_string(id));
    auto file = co_await engine_->downloadAttachment(id);
    std::error_code unreadable;
    const auto size = std::filesystem::file_size(file, unreadable);
    // On failure file_size returns the largest value of its type, which would wrap the total, so a
    // size is added only when it was read.
    if (!unreadable) total += size;
    files.push_back(std::move(file));
  }
  // Uploads are counted before any is written, so a refusal leaves no folder behind. Exactly
  // 25,000,000 bytes pass; one more is refused.
  for (const auto& upload : extras.files) total += upload.data.size();
  if (total > attachmentLimit)
    throw ServiceError::invalid("Attachments are over 25 MB together; most mail servers refuse that.");
  if (extras.files.empty()) co_return std::pair{files, std::optional<std::filesystem::path>()};

  const auto folder = makeTemporaryFolder();
  // Until this function returns, the caller does not know the folder exists, so a failed write has
  // to remove it here.
  try {
    for (std::size_t n = 0; n < extras.files.size(); ++n) {
      // A numbered folder per upload keeps two files of the same name apart.
      const auto sub = folder / std::to_string(n);
      std::filesystem::create_directories(sub);
      // The second upload named a.pdf becomes 1/a.pdf in the folder. Only the last part is shown
      // in the preview, so the number stays hidden there.
      const auto path = sub / safeFileName(extras.files[n].filename);
      writeNewFile(path, extras.files[n].data);
      files.push_back(path);
    }
  } catch (...) {
    removeTemporaryFolder(folder);
    throw;
  }
  co_return std::pair{files, std::optional<std::filesystem::path>(folder)};
}

// Turns a Composition into a message ready for the engine. The checks on addresses, account,
// forwarded body and signature all come before gatherAttachments, so a refusal by them downloads
// no attachment and leaves no temporary folder. On return the caller owns the folder in the
// result.
asio::awaitable<MailService::PreparedMessage> MailService::prepareMessage(const Composition& c,
                                                                          bool requiresRecipient) const {
  // Refused as it arrives: the address parser would keep it inside an address, and only the
  // mail server would refuse it, after the user had agreed to send.
  const auto refuseNul = [](const char* name, const std::optional<std::string>& field) {
    if (field && field->find('\0') != std::string::npos)
      throw ServiceError::invalid(std::string("`") + name + "` can't hold a NUL character.");
  };
  refuseNul("to", c.to);
  refuseNul("cc", c.cc);
  refuseNul("bcc", c.extras.bcc);
  std::optional<quenvale::Message> replied;
  if (c.replyTo) {
    replied = db_->message(*c.replyTo);
    if (!replied) throw ServiceError::notFound("message " + std::to_string(*c.replyTo));
  }
  std::optional<quenvale::Message> forwarded;
  if (c.extras.forwardId) {
    forwarded = db_->message(*c.extras.forwardId);
    if (!forwarded) throw ServiceError::notFound("message " + std::to_string(*c.extras.forwardId));
  }

  std::optional<quenvale::Account> account;
  if (c.accountId) {
    // Another account than the one asked for would send or file the message where the user did
    // not mean it to go.
    account = db_->account(*c.accountId);
    if (!account) throw ServiceError::notFound("account " + std::to_string(*c.accountId));
  }
  // Without an account asked for, the replied message's account is used, then the forwarded one's,
  // then the first real account. When a message is both a reply and a forward, the reply decides.
  if (!account && (replied || forwarded)) account = db_->account(replied ? replied->accountId : forwarded->accountId);
  const auto accounts = db_->realAccounts();
  if (!account && !accounts.empty()) account = accounts.front();
  if (!account || !account->id) throw ServiceError::invalid("No mail account to use.");
  if (account->isDemo) throw demoAccountError(*account);

  auto to = OutgoingMessage::addresses(c.to);
  auto cc = OutgoingMessage::addresses(c.cc.value_or(""));
  if (replied) {
    std::unordered_set<std::string> own;
    for (const auto& a : accounts) own.insert(quenvale::unicode::lowercased(a.email));
    own.insert(quenvale::unicode::lowercased(account->email));
    auto recipients = replied->replyRecipients(own, c.extras.replyAll);
    // A written `to` replaces the computed recipients, while the Cc of a reply to all is added to
    // the written `cc`. Repeats are removed below.
    if (to.empty()) to = std::move(recipients.to);
    if (c.extras.replyAll) cc.insert(cc.end(), recipients.cc.begin(), recipients.cc.end());
  }
  // An address keeps its first place: To before Cc before Bcc, letter case ignored.
  std::unordered_set<std::string> seen;
  // `seen` is shared by the three calls below, so their order decides which list keeps an address.
  // Someone in both To and Bcc stays in To only.
  const auto unique = [&](std::vector<EmailAddress> list) {
    std::vector<EmailAddress> kept;
    for (auto& address : list)
      if (seen.insert(quenvale::unicode::lowercased(address.address)).second) kept.push_back(std::move(address));
    return kept;
  };
  to = unique(std::move(to));
  cc = unique(std::move(cc));
  auto bcc = unique(OutgoingMessage::addresses(c.extras.bcc.value_or("")));
  // A draft may wait for its recipients; a `to` that was written must hold one.
  if (to.empty() && (requiresRecipient || !quenvale::unicode::trimmedWhiteSpace(c.to).empty()))
    throw ServiceError::invalid("`to` has no valid address.");

  // Both versions grow side by side: each block added to one must be added to the other. The HTML
  // is dropped at the end if nothing needs it.
  std::string text = c.body;
  std::string html = c.extras.htmlBody ? *c.extras.htmlBody : quenvale::html::plainTextAsHTML(c.body);

  if (forwarded && forwarded->id) {
    if (!forwarded->bodyText) co_await engine_->loadBody(*forwarded->id);
    // `forwarded` is a copy read before the body was loaded, so it is read again. The message may
    // also have gone during the wait, hence the second test for empty.
    forwarded = db_->message(*forwarded->id);
    if (!forwarded || !forwarded->bodyText)
      throw ServiceError::invalid("Couldn\u2019t read the message to forward. Try again when Pelwyn is online.");
    // Written once as plain text and converted for the HTML version, so the forwarded message's
    // own HTML is not carried over.
    const std::string block = "---------- Forwarded message ----------\nFrom: " +
                              OutgoingMessage::entry(forwarded->fromName, forwarded->fromAddress) +
                              "\nDate: " + longDateShortTime(forwarded->date) + "\nSubject: " + forwarded->subject +
                              "\nTo: " + joinedEntries(forwarded->toAddresses) + "\n\n" + *forwarded->bodyText;
    text += "\n\n" + block;
    html += "<br><br>" + quenvale::html::plainTextAsHTML(block);
  }

  const auto signature = resolveSignature(c.extras.signature, *account->id);
  if (c.extras.htmlBody && refersToInlineImage(*c.extras.htmlBody))
    throw ServiceError::invalid(
        "html_body shows inline images (cid:), which can't be attached here. Use an image URL, or attach the image "
        "with attachment_ids or files.");
  if (signature && refersToInlineImage(signature->html))
    throw ServiceError::invalid("The signature \u201c" + signature->name +
                                "\u201d has inline images (cid:) that can't be added here. Choose another signature "
                                "or \"none\", or save it as a draft from Pelwyn.");
  if (signature) {
    text += "\n\n" + signature->plainText();
    html += "<br><br><div class=\"pelwyn-signature\">" + signature->html + "</div>";
  }

  auto [files, folder] = co_await gatherAttachments(c.extras, forwarded);

  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  std::optional<std::int64_t> replyToMessageId;
  if (replied) {
    inReplyTo = replied->messageIdHeader;
    references = replied->referenceIds;
    // The reply's references are the parent's list plus the parent's own id: a parent C that
    // refers to A and B gives A, B, C. Mail programs build threads from this order. A forward
    // alone sets none of these fields.
    if (replied->messageIdHeader) references.push_back(*replied->messageIdHeader);
    replyToMessageId = replied->id;
  }
  OutgoingMessage message(*account->id, std::move(to), std::move(cc), std::move(bcc), c.subject, std::move(text),
                          std::move(files), std::move(inReplyTo), std::move(references), replyToMessageId);
  // Plain text only unless something needs the HTML part.
  if (signature || c.extras.htmlBody || forwarded) message.htmlBody = std::move(html);
  co_return PreparedMessage{std::move(message), std::move(*account), std::move(folder)};
}

// The returned id stays empty when the engine gives no UID, the account has no Drafts mailbox, or
// the draft's row is not found; the draft counts as saved all the same.
asio::awaitable<MailService::SavedDraft> MailService::createDraft(const Composition& composition) const {
  auto prepared = co_await prepareMessage(composition, false);
  try {
    const auto uid = co_await engine_->saveDraft(prepared.message);
    SavedDraft saved{prepared.account.email, std::nullopt};
    std::optional<quenvale::Mailbox> drafts;
    for (auto& box : db_->mailboxes())
      if (box.accountId == *prepared.account.id && box.role == quenvale::MailboxRole::drafts) {
        drafts = std::move(box);
        break;
      }
    if (drafts && drafts->id) {
      try {
        co_await engine_->syncMailboxNow(*drafts, prepared.account);
      } catch (...) {
        // The draft is saved; only its id may stay unknown.
      }
      // Asked even after a failed sync, since the row may be there anyway.
      if (uid) saved.id = draftMessageId(*drafts->id, *uid);
    }
    removeTemporaryFolder(prepared.temporaryFolder);
    co_return saved;
  } catch (...) {
    removeTemporaryFolder(prepared.temporaryFolder);
    throw;
  }
}

// Does the full preparation, downloads included, with or without `confirm`, so the preview is read
// from the very message that would be sent. Without `confirm` nothing is sent.
asio::awaitable<SendPreview> MailService::sendEmail(const Composition& composition, bool confirm) const {
  auto prepared = co_await prepareMessage(composition, true);
  try {
    const auto& m = prepared.message;
    SendPreview preview;
    preview.from = prepared.account.email;
    preview.to = entries(m.to);
    preview.cc = entries(m.cc);
    preview.bcc = entries(m.bcc);
    preview.subject = m.subject;
    preview.body = m.textBody;
    // Shown only when the caller wrote HTML. A signature or a forwarded block also gives the
    // message an HTML part, but then the preview holds just the text.
    if (composition.extras.htmlBody) preview.htmlBody = m.htmlBody;
    // prepareMessage returns only the message, account and folder, so the signature's name is
    // looked up again, as are the subjects below.
    if (auto signature = resolveSignature(composition.extras.signature, *prepared.account.id))
      preview.signature = signature->name;
    for (const auto& file : m.attachments) preview.attachments.push_back(file.filename().string());
    if (composition.replyTo)
      if (auto replied = db_->message(*composition.replyTo)) preview.inReplyTo = replied->subject;
    if (composition.extras.forwardId)
      if (auto forwarded = db_->message(*composition.extras.forwardId)) preview.forwarding = forwarded->subject;
    // Sending comes after the preview is filled, so an error while building it stops the message
    // from going out. The folder must last until the send has finished, as the attachments are
    // paths into it.
    if (confirm) co_await engine_->send(prepared.message);
    removeTemporaryFolder(prepared.temporaryFolder);
    co_return preview;
  } catch (...) {
    removeTemporaryFolder(prepared.temporaryFolder);
    throw;
  }
}

}  // namespace mailapi
