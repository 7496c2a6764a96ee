#pragma once
// The terms of the message full-text index that a prefix search matches. FTS5 answers a prefix
// query by merging the whole document lists of every term that begins with the prefix before it
// returns a first row; a common word's list holds hundreds of thousands of documents. The same
// matches are the union of each term's own list, and a term's own list is read lazily, newest
// document first, so a search that needs only its newest matches reads only those.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.hpp"

namespace quenvale::store {

/// The name of the connection's temporary view of the message index's vocabulary (one row per
/// term instance, in term order), created when a connection opens.
inline constexpr const char* fullTextTermsTable = "message_ft_terms";

/// The index's terms that the prefix search `"text"*` matches, in term order: the terms that
/// begin with the text's one token. Nothing when the text is not exactly one token, when more
/// than `most` terms match, or when a term would not read back as itself through a quoted
/// string; the caller then runs the prefix query.
std::optional<std::vector<std::string>> fullTextPrefixTerms(Database& db, std::string_view text, std::size_t most);

}  // namespace quenvale::store
