#pragma once
// Content fingerprints of messages and the reply/forward-prefix-free form of subjects.
//
// Both results are stored and compared across releases, so every step is exact and must
// not change: see the .cpp for the field rules.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

namespace ContentHash {

/// A fingerprint of a message's content, independent of the mailbox that holds it and of
/// server identifiers: 64 lower-case hexadecimal characters (SHA-256).
///
/// `from` is the sender address, `to` the addresses of the To recipients in list order (no
/// names, no Cc), `subject` the raw subject and `body` the body text, or the empty text when
/// the body is not loaded (so a message's hash changes once its body arrives). The date only
/// counts to the whole second. Never fails.
std::string compute(std::string_view from, const std::vector<std::string>& to,
                    std::chrono::system_clock::time_point date, std::string_view subject, std::string_view body);

/// The same, with the date as seconds since 1970-01-01T00:00:00Z (with a fraction).
std::string compute(std::string_view from, const std::vector<std::string>& to, double secondsSince1970,
                    std::string_view subject, std::string_view body);

}  // namespace ContentHash

namespace Threading {

/// The subject without its leading reply and forward prefixes ("Re:", "Fwd:", "AW:", "SV:",
/// "İLT:" ...), any number of them, with counters such as "Re[2]:" allowed. Keeps the case,
/// inner spacing and trailing characters of the rest; only blanks are trimmed from the ends
/// of the input. Never fails.
std::string normalizedSubject(std::string_view subject);

}  // namespace Threading

}  // namespace quenvale
