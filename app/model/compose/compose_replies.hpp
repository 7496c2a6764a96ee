#pragma once
// Replies, replies to all and forwards of a stored message, and a stored message opened again as
// an editable one. Pure: no store, no network; they depend on their arguments and the locale.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/compose/compose_draft.hpp"
#include "core/model/date.hpp"
#include "core/model/email_address.hpp"
#include "core/model/message.hpp"

namespace kestovar {

/// The date of attribution lines and forwarded headers (the message list's long date text: day,
/// month name, year, hour and minute in the user's locale and time zone).
using DateText = std::function<std::string(quenvale::Date)>;
/// A locale-independent long date in local time ("2 June 2025 at 10:00"): what is used when the
/// caller gives none.
std::string plainLongDateText(quenvale::Date date);

/// A reply (reply to all) or forward of `message`: recipients, sending account (the account the
/// message was addressed to, else the one it is stored in), "Re: " or "Fwd: " before the subject
/// without its prefixes, threading headers, the quote with its attribution or forwarded header.
/// `own`: the user's addresses lower-cased; `accountIds`: lower-cased account address to id.
ComposeDraft makeResponse(ComposeDraft::Kind kind, const quenvale::Message& message, const std::set<std::string>& own,
                          const std::map<std::string, std::int64_t>& accountIds, const DateText& dateText = {});
/// The message opened again exactly as it was (a stored draft with its server UID, or a sent
/// message to send again without one): fields, cleaned HTML (else its text as HTML), threading,
/// and the message as the source of its inline images.
ComposeDraft makeFromMessage(const quenvale::Message& message, std::optional<std::int64_t> draftUID);

/// Header text of addresses: each as OutgoingMessage::entry writes it, joined by ", ".
std::string addressListText(const std::vector<quenvale::EmailAddress>& addresses);
/// The lines of a text, cut at LF, CR, CR LF (one break), VT, FF, U+0085, U+2028 and U+2029;
/// empty lines stay, so "" gives one empty line and a trailing break an empty last line.
std::vector<std::string> textLines(std::string_view text);
/// The text as the editor's HTML: "&", "<", ">" escaped, each line a div, an empty one
/// "<div><br></div>".
std::string htmlFromText(std::string_view text);

}  // namespace kestovar
