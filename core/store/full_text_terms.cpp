#include "core/store/full_text_terms.hpp"

#include <sqlite3.h>

#include "core/store/store_error.hpp"

namespace quenvale::store {

namespace {

// The tokenizer the message index was created with (its arguments are below).
constexpr const char* tokenizerName = "unicode61";

fts5_api* fullTextApi(Database& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  if (!api) throw StoreError(StoreError::Kind::sqlite, SQLITE_ERROR, "The full-text engine is not available");
  return api;
}

int collectToken(void* context, int flags, const char* token, int size, int, int) {
  // Colocated tokens (synonyms at the same place) never come from this tokenizer; a text that
  // yields them is read as more than one token.
  (void)flags;
  static_cast<std::vector<std::string>*>(context)->emplace_back(token, static_cast<std::size_t>(size));
  return SQLITE_OK;
}

/// The message index's tokenizer, created once for the texts of one search: the tokens of a
/// text as it makes them of a quoted string in a MATCH query.
class QueryTokenizer {
 public:
  explicit QueryTokenizer(Database& db) {
    fts5_api* api = fullTextApi(db);
    void* userData = nullptr;
    if (api->xFindTokenizer(api, tokenizerName, &userData, &tokenizer_) != SQLITE_OK)
      throw StoreError(StoreError::Kind::sqlite, SQLITE_ERROR, "The full-text tokenizer is not available");
    const char* arguments[] = {"remove_diacritics", "2"};
    if (const int rc = tokenizer_.xCreate(userData, arguments, 2, &instance_); rc != SQLITE_OK)
      throw StoreError(StoreError::Kind::sqlite, rc, "The full-text tokenizer could not be created");
  }
  ~QueryTokenizer() { tokenizer_.xDelete(instance_); }
  QueryTokenizer(const QueryTokenizer&) = delete;
  QueryTokenizer& operator=(const QueryTokenizer&) = delete;

  std::vector<std::string> tokens(std::string_view text) const {
    std::vector<std::string> tokens;
    const int rc = tokenizer_.xTokenize(instance_, &tokens, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, text.data(),
                                        static_cast<int>(text.size()), collectToken);
    if (rc != SQLITE_OK) throw StoreError(StoreError::Kind::sqlite, rc, "The search text could not be tokenized");
    return tokens;
  }

 private:
  fts5_tokenizer tokenizer_{};
  Fts5Tokenizer* instance_ = nullptr;
};

}  // namespace

std::optional<std::vector<std::string>> fullTextPrefixTerms(Database& db, std::string_view text, std::size_t most) {
  const QueryTokenizer tokenizer(db);
  const std::vector<std::string> tokens = tokenizer.tokens(text);
  if (tokens.size() != 1 || tokens.front().empty()) return std::nullopt;
  const std::string& prefix = tokens.front();
  // The first term at or after the prefix, then each next one: the smallest text after a
  // term is the term followed by a zero byte. Each look-up reads one instance of one term.
  const std::string next = std::string("SELECT term FROM temp.") + fullTextTermsTable + " WHERE term >= ? LIMIT 1";
  std::vector<std::string> terms;
  std::string from = prefix;
  while (true) {
    const auto term = db.fetchText(next, {from});
    if (!term || term->compare(0, prefix.size(), prefix) != 0) break;
    if (terms.size() == most) return std::nullopt;
    // Each term is searched through a quoted string, which the tokenizer reads again: a
    // term that would not come back as itself is left to the prefix query.
    if (const auto again = tokenizer.tokens(*term); again.size() != 1 || again.front() != *term) return std::nullopt;
    terms.push_back(*term);
    from = *term;
    from.push_back('\0');
  }
  return terms;
}

}  // namespace quenvale::store
