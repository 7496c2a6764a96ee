#pragma once
// The parts of an e-mail address that the autoconfiguration module needs.

#include <string>
#include <string_view>

namespace autoconfig {

/// The domain: the text after the last "@" (all of it without "@"), read as the host of
/// "http://" + that text; letter case and percent-encoding kept, a port dropped.
/// Throws URLError cannotFindHost when no host results.
std::string host(std::string_view address);
/// Everything before the last "@"; throws URLError cannotFindHost without "@".
std::string local(std::string_view address);

}  // namespace autoconfig
