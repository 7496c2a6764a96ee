#pragma once
// The rules behind the server object's append, draft and special-folder operations that need no
// connection: line endings of appended text, the envelope of a stored draft, and which mailboxes
// are the inbox, trash, sent, drafts, junk, archive, all-mail and flagged folders.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailproto/mime/email_address.hpp"
#include "mailproto/types/mailbox.hpp"
#include "mailproto/types/message_info.hpp"
#include "mailproto/types/namespace_response.hpp"

namespace tarnwick {

/// The header that marks a message as a draft of this library, and its value.
inline constexpr const char* draftMarkerHeaderName = "X-Uniform-Type-Identifier";
inline constexpr const char* draftMarkerHeaderValue = "com.apple.mail-draft";

/// Every CR LF, lone CR and lone LF becomes CR LF, and the text ends with exactly one CR LF
/// (one is added when it ends without a line break).
std::string normalizeLineEndingsToCRLF(std::string_view text);

/// The envelope a stored draft is submitted with.
struct DraftEnvelope {
  EmailAddress sender;
  std::vector<EmailAddress> recipients;
};

/// The sender (the first address From holds) and the recipients (To, Cc, Bcc, groups flattened)
/// of a draft; IMAPError::invalidArgument naming the first problem: no From, no usable From, no
/// recipient entry, an unparsable recipient, no recipient address.
DraftEnvelope draftEnvelope(const MessageInfo& info);

/// The special-use bits a mailbox's name implies on a server without SPECIAL-USE: the name rules
/// on the lower-cased name, then the well-known exact names, both added together. `relativeName`
/// is the name without its namespace prefix (the exact names are matched on it).
Mailbox::Info::Attributes specialUseFromName(std::string_view relativeName);

/// The special mailboxes of a listing on a server without SPECIAL-USE: entries marked \Inbox
/// (with the bits their names give) and entries whose names give a bit (with those bits added),
/// in list order; then, when none carries \Inbox, the first entry named INBOX in any case, marked.
std::vector<Mailbox::Info> specialMailboxesByName(const std::vector<Mailbox::Info>& mailboxes,
                                                  const std::optional<NamespaceResponse>& namespaces);

/// The special mailboxes of a LIST (RETURN (SPECIAL-USE)) answer: the entries with a special-use
/// bit, in the server's order; then, when none carries \Inbox, the first entry of the full
/// listing named INBOX in any case, marked.
std::vector<Mailbox::Info> specialMailboxesFromSpecialUse(const std::vector<Mailbox::Info>& specialUseListing,
                                                          const std::vector<Mailbox::Info>& mailboxes);

/// The folder of a role: the role's finder on the special mailboxes, then on every mailbox (the
/// archive: once, over both lists joined); UndefinedFolderError when neither has one.
Mailbox::Info findStandardFolder(UndefinedFolderError::Folder role, const std::vector<Mailbox::Info>& specialMailboxes,
                                 const std::vector<Mailbox::Info>& mailboxes);

}  // namespace tarnwick
