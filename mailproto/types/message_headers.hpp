#pragma once
// The header summary of a message from its header fields.

#include "mailproto/mime/header_fields.hpp"
#include "mailproto/types/message_info.hpp"

namespace tarnwick {

/// A MessageInfo from a header map with lower-case names: subject (encoded words decoded), the
/// five address lists, date, Message-ID, and every other field except content-type,
/// content-transfer-encoding and mime-version in `additionalFields` (none when nothing is left).
/// In-Reply-To and References stay in `additionalFields`.
MessageInfo messageInfoFromHeaders(const HeaderMap& headers);

}  // namespace tarnwick
