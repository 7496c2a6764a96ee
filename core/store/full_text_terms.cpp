#include "core/store/full_text_terms.hpp"

#include <sqlite3.h>

#include <memory>

#include "core/store/store_error.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale::store {

namespace {

// The tokenizer the message index's own tokenizer wraps.
constexpr const char* wrappedTokenizerName = "unicode61";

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

// The message index's tokenizer: an instance of the wrapped one, whose tokens are folded once more.
struct WordTokenizer {
  fts5_tokenizer wrapped{};
  Fts5Tokenizer* instance = nullptr;
};

// What one call of xTokenize hands on: the caller's callback and a buffer for changed tokens.
struct WordTokenizing {
  void* context = nullptr;
  int (*token)(void*, int, const char*, int, int, int) = nullptr;
  std::string folded;
};

constexpr std::string_view dotlessI = "\xC4\xB1";  // U+0131

int foldToken(void* context, int flags, const char* token, int size, int start, int end) {
  auto& tokenizing = *static_cast<WordTokenizing*>(context);
  const std::string_view text(token, static_cast<std::size_t>(size));
  if (text.find(dotlessI) == std::string_view::npos)
    return tokenizing.token(tokenizing.context, flags, token, size, start, end);
  tokenizing.folded = unicode::dotlessIFolded(std::string(text));
  return tokenizing.token(tokenizing.context, flags, tokenizing.folded.data(),
                          static_cast<int>(tokenizing.folded.size()), start, end);
}

int createWordTokenizer(void* api, const char** arguments, int count, Fts5Tokenizer** out) {
  auto* fts = static_cast<fts5_api*>(api);
  auto tokenizer = std::make_unique<WordTokenizer>();
  void* userData = nullptr;
  if (const int rc = fts->xFindTokenizer(fts, wrappedTokenizerName, &userData, &tokenizer->wrapped); rc != SQLITE_OK)
    return rc;
  if (const int rc = tokenizer->wrapped.xCreate(userData, arguments, count, &tokenizer->instance); rc != SQLITE_OK)
    return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
  return SQLITE_OK;
}

void deleteWordTokenizer(Fts5Tokenizer* instance) {
  std::unique_ptr<WordTokenizer> tokenizer(reinterpret_cast<WordTokenizer*>(instance));
  if (tokenizer->instance) tokenizer->wrapped.xDelete(tokenizer->instance);
}

int tokenizeWords(Fts5Tokenizer* instance, void* context, int flags, const char* text, int size,
                  int (*token)(void*, int, const char*, int, int, int)) {
  auto* tokenizer = reinterpret_cast<WordTokenizer*>(instance);
  WordTokenizing tokenizing{context, token, {}};
  return tokenizer->wrapped.xTokenize(tokenizer->instance, &tokenizing, flags, text, size, foldToken);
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
    if (api->xFindTokenizer(api, wordTokenizerName, &userData, &tokenizer_) != SQLITE_OK)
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

void registerWordTokenizer(Database& db) {
  fts5_api* api = fullTextApi(db);
  fts5_tokenizer tokenizer{createWordTokenizer, deleteWordTokenizer, tokenizeWords};
  if (const int rc = api->xCreateTokenizer(api, wordTokenizerName, api, &tokenizer, nullptr); rc != SQLITE_OK)
    throw StoreError(StoreError::Kind::sqlite, rc, "The full-text tokenizer could not be registered");
}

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
