#pragma once
// Counting and cutting text by user-perceived characters (extended grapheme clusters), the unit in
// which every length and limit of text sent to a language model is given.
//
// Both functions read the UTF-8 bytes in place, so cutting a large body costs only the characters
// it keeps. Ill-formed UTF-8 reads as one replacement character for each ill-formed sequence and is
// never split: the cut always falls between whole clusters of the original bytes.

#include <cstddef>
#include <string_view>

namespace quenvale::characters {

/// The first `count` user-perceived characters of `text`: a prefix of its bytes (the whole text
/// when it is shorter). The view points into `text`.
std::string_view leading(std::string_view text, std::size_t count);

/// The number of user-perceived characters of `text`, counting no further than `stopAt` (a text
/// longer than that gives `stopAt`).
std::size_t count(std::string_view text, std::size_t stopAt = static_cast<std::size_t>(-1));

}  // namespace quenvale::characters
