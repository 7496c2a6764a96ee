// Signatures as tools list and choose them.

#include <algorithm>
#include <charconv>

#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/store/settings_records.hpp"
#include "core/support/collation.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {
/// Signatures by name in the user's locale, letter case ignored (the store keeps them in binary
/// order).
void sortByName(std::vector<quenvale::Signature>& list) {
  // Stable, so names that compare equal keep the order in which the caller's list had them.
  std::stable_sort(list.begin(), list.end(), [](const quenvale::Signature& a, const quenvale::Signature& b) {
    return quenvale::collation::naturalLess(a.name, b.name);
  });
}

std::vector<quenvale::Signature> signaturesByName(const quenvale::AppDatabase& db) {
  auto list = db.signatures();
  sortByName(list);
  return list;
}
}  // namespace

std::vector<SignatureInfo> MailService::signatures() const {
  // The signatures, the accounts' defaults and addresses in one read.
  struct Read {
    std::vector<quenvale::Signature> signatures;
    // Keyed by signature because one signature can be the default of several accounts; equal_range
    // below then gives them all.
    std::multimap<std::int64_t, std::int64_t> defaults;  // signature id to account id
    std::map<std::int64_t, std::string> emails;
  };
  auto read = db_->dbWriter().read([](quenvale::Database& db) {
    Read r;
    r.signatures = quenvale::fetchRecords<quenvale::Signature>(db, "SELECT * FROM signature ORDER BY name");
    // The row holds the account first and the signature second; the pair is swapped here to fit
    // the map's key.
    db.forEach("SELECT accountId, signatureId FROM accountSignature", {},
               [&](const quenvale::Row& row) { r.defaults.emplace(row.int64(1), row.int64(0)); });
    r.emails = accountEmails(db);
    return r;
  });
  sortByName(read.signatures);
  std::vector<SignatureInfo> result;
  result.reserve(read.signatures.size());
  for (const auto& signature : read.signatures) {
    // The id is dereferenced below and is what a caller passes back to choose a signature, so a
    // record without one is left out.
    if (!signature.id) continue;
    SignatureInfo info{*signature.id, signature.name, signature.plainText(), {}};
    for (auto [it, end] = read.defaults.equal_range(*signature.id); it != end; ++it) {
      // A default whose account has no entry in the address map is dropped from the list; the
      // signature itself is still returned.
      if (auto email = read.emails.find(it->second); email != read.emails.end())
        info.defaultFor.push_back(email->second);
    }
    // The query for the defaults sets no order, so sorting keeps the addresses the same from call
    // to call.
    std::sort(info.defaultFor.begin(), info.defaultFor.end());
    result.push_back(std::move(info));
  }
  return result;
}

// Text that is not blank is tried as "none", then as an id, then as a name, and throws if nothing
// fits. Missing or blank text falls back to the account's default. An empty result means no
// signature, whether asked for or for want of a default.
std::optional<quenvale::Signature> MailService::resolveSignature(const std::optional<std::string>& signature,
                                                                 std::int64_t accountId) const {
  const auto all = signaturesByName(*db_);
  std::string_view text = signature ? std::string_view(*signature) : std::string_view();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty()) {
    const std::string name(text);
    // Tested before names, so a signature that is itself called "None" can be reached only by its
    // id.
    if (quenvale::unicode::lowercased(name) == "none") return std::nullopt;
    std::string_view digits = text;
    // from_chars accepts a minus sign but no plus, so "+7" is read as 7.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The whole text must be a number: "7 days" stops at the space and is treated as a name. A
    // number that overflows or matches no id also goes on to the names, so a signature named
    // "2024" is still found.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      for (const auto& s : all)
        if (s.id == id) return s;
    }
    const std::string folded = quenvale::unicode::caseFolded(name);
    std::vector<quenvale::Signature> named;
    for (const auto& s : all)
      if (quenvale::unicode::caseFolded(s.name) == folded) named.push_back(s);
    if (named.size() == 1) return named.front();
    if (named.empty())
      throw ServiceError::invalid("No signature named \u201c" + name + "\u201d. Use list_signatures, or \"none\".");
    throw ServiceError::invalid(std::to_string(named.size()) + " signatures are named \u201c" + name +
                                "\u201d. Give its id instead (list_signatures).");
  }
  const auto defaults = db_->defaultSignatures();
  // A default that points to a signature not in the list counts as no default.
  if (auto it = defaults.find(accountId); it != defaults.end()) {
    for (const auto& s : all)
      if (s.id == it->second) return s;
  }
  return std::nullopt;
}

}  // namespace mailapi
