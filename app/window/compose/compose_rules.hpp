#pragma once
// What the compose window decides without a display: its title, when Send is possible, the
// recipients outside the user's organisation, the From menu's entries, the settings a new window
// applies to its draft, the recipient tokens of an address line (copy, cut, paste), the completion
// list of an address being typed, and drafts made from `mailto:` links and from a sent message
// (send again). The outgoing message is the window's `ComposeSession`'s.
//
// Pure functions of their arguments; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "core/model/account.hpp"
#include "core/model/email_address.hpp"
#include "core/model/message.hpp"

namespace kestovar::compose {

// MARK: The window

/// The draft's subject as it stands, or "New Message" when it is empty.
std::string windowTitle(const std::string& subject);
/// Send is possible: not sending already, an account, and at least one address in To, Cc or Bcc.
bool canSend(const ComposeDraft& draft, bool isSending);
/// The addresses of To, Cc and Bcc (lower-cased, without names, in order, repeats kept) that end
/// with none of the organisation's domains; empty when no domain is listed.
std::vector<std::string> outsideAddresses(const ComposeDraft& draft, const std::vector<std::string>& domains);
/// "Name – address" when the name is set and differs from the address ignoring case, else the address.
std::string accountTitle(const quenvale::Account& account);
/// The accounts a message may be sent from: every account but the demo ones, in order.
std::vector<quenvale::Account> senderAccounts(const std::vector<quenvale::Account>& accounts);
/// Whether the picture editor opens the file: a picture by its name's extension, not SVG or PDF.
bool canEditImage(std::string_view fileName);
/// The undo delay a send waits: the setting, or 0 when it is negative.
std::int64_t sendDelay(std::int64_t setting);

struct ComposeSettings {
  /// "composeDefaultFrom": an account id, 0 for none.
  std::int64_t defaultFrom = 0;
  bool quoteOriginal = true;
  /// "" when the own address is not copied, else the field ("bcc" means Bcc, anything else Cc).
  std::string copySelfField;
};
/// The settings a window applies to its draft when it opens: the default sender for new messages,
/// no quote in replies when quoting is off, the own address copied; then the first account that
/// is not a demo one when the draft still has none. A reopened draft (restoredHTML) keeps its
/// sender, quote and recipients; it only gets an account when it has none.
void applyComposeDefaults(ComposeDraft& draft, const std::vector<quenvale::Account>& accounts,
                          const ComposeSettings& settings);

// MARK: Recipient tokens

/// One entry as a token's text: an entry that reads as exactly one address becomes its normal
/// form ("Name <address>" with the name cleaned, or the bare address); anything else stays as
/// typed, trimmed.
std::string normalizedToken(std::string_view entry);
/// A recipients line as token texts, in order; empty entries dropped.
std::vector<std::string> tokensFromLine(std::string_view line);
/// Token texts as a recipients line: trimmed, empty ones dropped, joined with ", ".
std::string lineFromTokens(const std::vector<std::string>& tokens);
/// Whether a token reads as exactly one address (drawn as a token; others as plain text).
bool isAddressToken(std::string_view token);
/// What a token shows: the cleaned display name, else the address; other text as it is. A name
/// that holds an at sign is shown with the address ("a@b.example <c@d.example>").
std::string tokenLabel(std::string_view token);

/// The tokens after a copy or a cut of the selected ones (indexes into `tokens`), and the text
/// the clipboard receives (the selected tokens joined with ", "; empty when none is selected).
/// A copy leaves the tokens as they were; only a cut removes the selected ones.
struct TokenClip {
  std::vector<std::string> tokens;
  std::string clipboard;
};
TokenClip copyTokens(const std::vector<std::string>& tokens, const std::vector<std::size_t>& selected);
TokenClip cutTokens(const std::vector<std::string>& tokens, const std::vector<std::size_t>& selected);
/// Pasted text inserted as tokens at `at` (clamped to the end).
std::vector<std::string> pasteTokens(std::vector<std::string> tokens, std::size_t at, std::string_view text);

/// Tokens dragged from one recipient line into another: `dropped` (the dragged text) is added as
/// tokens at the end, and the source line loses them (a move) when the drag came from another
/// line, the dropped tokens are exactly the ones it dragged, and the user did not ask for a copy
/// (Alt held). A drop back into its own line adds nothing and moves nothing.
struct TokenDrop {
  std::vector<std::string> tokens;
  bool movesFromSource = false;
};
TokenDrop dropTokens(const std::vector<std::string>& tokens, std::string_view dropped,
                     const std::vector<std::string>& dragged, bool fromOtherLine, bool copying);
/// The tokens without the removed texts: for each in order, the first equal token goes.
std::vector<std::string> withoutTokens(std::vector<std::string> tokens, const std::vector<std::string>& removed);

// MARK: Completion

struct Completion {
  /// What the list shows: the address, "address (Name)" when the address begins with what was
  /// typed, else "Name — address".
  std::string title;
  /// What the token becomes when it is chosen.
  std::string token;
  /// The suggestion behind the title.
  quenvale::EmailAddress address;
  bool operator==(const Completion&) const = default;
};
struct CompletionList {
  std::vector<Completion> items;
  /// The first item whose title begins with what was typed (ignoring case), or none.
  std::optional<std::size_t> selected;
};
/// The completion list for `partial` (the token being typed) over the suggestions; titles that
/// repeat keep their first suggestion.
CompletionList completionList(std::string_view partial, const std::vector<quenvale::EmailAddress>& suggestions);

/// Where the entry being typed before `caret` (a byte offset) begins in a plain address line:
/// after the last "," or ";" before the caret, past spaces and tabs, never beyond the caret.
std::size_t partialEntryStart(std::string_view text, std::size_t caret);
/// The line with its last entry in the completed form when that entry (trimmed) is one of the
/// titles last offered, else the line unchanged: a title left in the line by a click in the list,
/// or still there as editing ends, becomes "Name <address>, ".
std::string resolvedLastEntry(std::string_view text, const std::vector<Completion>& offered);

// MARK: Drafts from elsewhere

/// A new draft from a `mailto:` link (RFC 6068): the path's addresses and "to", "cc", "bcc",
/// "subject" and "body" fields, percent-decoded; other fields (headers such as In-Reply-To) are
/// ignored. None for another scheme.
std::optional<ComposeDraft> draftFromMailto(std::string_view link);

/// "Send Again": a new message with the sent one's recipients, subject and text.
ComposeDraft sendAgainDraft(const quenvale::Message& message);

}  // namespace kestovar::compose
