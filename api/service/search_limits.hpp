#pragma once
// How much one search may ask for. Every free word of a search is read from the full-text index
// as a set of its own, and the cost of a search grows faster than the number of its words: a
// search of a few hundred words keeps a core busy for seconds, one of thousands for minutes.
// What a person searches for fits far within these.

#include <cstddef>

namespace mailapi {

/// The longest search text, in characters.
inline constexpr std::size_t maxSearchCharacters = 2000;
/// The most words, phrases and field filters (from:, has:, after: ...) of one search.
inline constexpr std::size_t maxSearchParts = 32;

}  // namespace mailapi
