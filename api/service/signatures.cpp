// Signatures as tools list and choose them.

#include <algorithm>
#include <charconv>

#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/support/collation.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {
/// Signatures by name in the user's locale, letter case ignored (the store keeps them in binary
/// order).
std::vector<quenvale::Signature> signaturesByName(const quenvale::AppDatabase& db) {
  auto list = db.signatures();
  std::stable_sort(list.begin(), list.end(), [](const quenvale::Signature& a, const quenvale::Signature& b) {
    return quenvale::collation::naturalLess(a.name, b.name);
  });
  return list;
}
}  // namespace

std::vector<SignatureInfo> MailService::signatures() const {
  const auto defaults = db_->defaultSignatures();
  const auto emails = accountEmails();
  std::vector<SignatureInfo> result;
  for (const auto& signature : signaturesByName(*db_)) {
    if (!signature.id) continue;
    SignatureInfo info{*signature.id, signature.name, signature.plainText(), {}};
    for (const auto& [accountId, signatureId] : defaults) {
      if (signatureId != *signature.id) continue;
      if (auto email = emails.find(accountId); email != emails.end()) info.defaultFor.push_back(email->second);
    }
    std::sort(info.defaultFor.begin(), info.defaultFor.end());
    result.push_back(std::move(info));
  }
  return result;
}

std::optional<quenvale::Signature> MailService::resolveSignature(const std::optional<std::string>& signature,
                                                                 std::int64_t accountId) const {
  const auto all = signaturesByName(*db_);
  std::string_view text = signature ? std::string_view(*signature) : std::string_view();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty()) {
    const std::string name(text);
    if (quenvale::unicode::lowercased(name) == "none") return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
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
  if (auto it = defaults.find(accountId); it != defaults.end()) {
    for (const auto& s : all)
      if (s.id == it->second) return s;
  }
  return std::nullopt;
}

}  // namespace mailapi
