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

/// The tokenizer of the message index: SQLite's unicode61 (its arguments pass through) with the
/// dotless i folded to "i" like every other letter: unicode61 lower-cases "I" and the dotted
/// capital to "i" but leaves "ı" alone, so "kahvalti" never found "kahvaltı". Registered on every
/// connection as it opens; an index made with it holds folded terms.
inline constexpr const char* wordTokenizerName = "pelwyn_words";
/// The arguments the message index gives its tokenizer.
inline constexpr const char* wordTokenizerArguments = "remove_diacritics 2";

/// Registers the message index's tokenizer on the connection. Throws StoreError.
void registerWordTokenizer(Database& db);

/// The name of the connection's temporary view of the message index's vocabulary (one row per
/// term instance, in term order), created when a connection opens.
inline constexpr const char* fullTextTermsTable = "message_ft_terms";

/// The index's terms that the prefix search `"text"*` matches, in term order: the terms that
/// begin with the text's one token. Nothing when the text is not exactly one token, when more
/// than `most` terms match, or when a term would not read back as itself through a quoted
/// string; the caller then runs the prefix query.
std::optional<std::vector<std::string>> fullTextPrefixTerms(Database& db, std::string_view text, std::size_t most);

}  // namespace quenvale::store
