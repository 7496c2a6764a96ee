#pragma once
// The MIME layout of a fetched message's parts when it is written out: each part's header block
// and the multipart structure its section numbers describe.

#include <string>
#include <vector>

#include "mailproto/types/message_part.hpp"

namespace tarnwick {

/// The header block of one part: Content-Type (with name), Content-Transfer-Encoding,
/// Content-Disposition (with filename), Content-ID; each line ends in CR LF.
std::string mimePartHeader(const MessagePart& part);
/// "alternative" only for alternative renderings (text/* parts of distinct types, none an
/// attachment); "related" when a part has a content id; else "mixed".
std::string multipartSubtype(const std::vector<MessagePart>& parts);
/// The same over parts held elsewhere (no copies).
std::string multipartSubtype(const std::vector<const MessagePart*>& parts);
/// Parts grouped by the first number of their section (each part alone when all are one level).
std::vector<std::vector<MessagePart>> groupPartsBySection(const std::vector<MessagePart>& parts);

}  // namespace tarnwick
