#pragma once
// The capability entries of an EHLO reply.

#include <string>
#include <vector>

namespace tarnwick {

/// One entry per "250-"/"250 " line after the first, keyword and parameters together as the
/// server wrote them; an "AUTH " line gives "AUTH" and one "AUTH <mechanism>" entry each.
std::vector<std::string> parseSMTPCapabilities(const std::string& ehloReply);

}  // namespace tarnwick
