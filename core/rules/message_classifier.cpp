/*
 * Sorts a message into a category and priority from its sender, subject and opening text, using
 * fixed keyword lists in English and Turkish. The classifier first works out a few facts: whether
 * the sender looks automated, and whether the text sounds like security, a transaction or a
 * promotion. It then runs through an ordered chain of tests in which the first match returns, so
 * the order of the tests is the policy. Security messages come first, then mail from people, then
 * automated mail by content, and last by how often the user opens that sender. The functions keep
 * no state, so equal input gives an equal result.
 */
#include "core/rules/message_classifier.hpp"

#include <array>
#include <string_view>

#include "core/rules/rule_text.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/content_hash.hpp"

namespace quenvale {
namespace {

// Compared with the part of the address before "@", either whole or as a leading word; isAutomated
// has the exact rule. Entries must be lower case, as the address is lower-cased first. The count
// must equal the number of words, because std::array fills a shortfall with empty views, which
// would then be searched for too. The same holds for the lists below.
constexpr std::array<std::string_view, 37> automatedWords{
    "info",      "hello",    "news",          "bulten",   "bülten",
    "marketing", "updates",  "update",        "alerts",   "alert",
    "billing",   "receipts", "orders",        "order",    "shipping",
    "support",   "team",     "account",       "accounts", "service",
    "services",  "bilgi",    "bilgilendirme", "kampanya", "musterihizmetleri",
    "destek",    "contact",  "store",         "shop",     "mail",
    "email",     "notify",   "system",        "admin",    "security",
    "auto",      "automated"};

// Distinctive enough to count wherever they stand in the local part, unlike the common words
// above.
constexpr std::array<std::string_view, 13> automatedFragments{
    "noreply",      "no-reply",      "no_reply",   "donotreply", "do-not-reply", "do_not_reply", "newsletter",
    "notification", "mailer-daemon", "postmaster", "bounce",     "auto-confirm", "autoconfirm"};

// Searched for anywhere in the text, so a short entry can also turn up inside a longer word; weigh
// that before adding one. Entries are lower case with their accents composed, to agree with what
// searchText produces.
constexpr std::array<std::string_view, 21> securityPhrases{"verification code",
                                                           "security code",
                                                           "one-time",
                                                           "otp",
                                                           "2fa",
                                                           "two-factor",
                                                           "sign-in",
                                                           "sign in attempt",
                                                           "new login",
                                                           "password reset",
                                                           "reset your password",
                                                           "confirm your email",
                                                           "doğrulama kodu",
                                                           "dogrulama kodu",
                                                           "tek kullanımlık",
                                                           "güvenlik kodu",
                                                           "şifre sıfırlama",
                                                           "şifrenizi",
                                                           "giriş yapıldı",
                                                           "yeni giriş",
                                                           "onay kodu"};

constexpr std::array<std::string_view, 37> transactionWords{
    "receipt",          "invoice",        "your order",  "order confirmation",
    "order #",          "payment",        "paid",        "refund",
    "shipped",          "shipping",       "delivery",    "delivered",
    "tracking",         "booking",        "reservation", "itinerary",
    "e-ticket",         "statement",      "bill",        "subscription renewal",
    "fatura",           "makbuz",         "dekont",      "sipariş",
    "siparis",          "ödeme",          "odeme",       "kargo",
    "teslimat",         "takip numarası", "rezervasyon", "bilet",
    "ekstre",           "hesap özeti",    "iade",        "tahsilat",
    "abonelik yenileme"};

// Percentages appear in both orders: "% off" finds "20% off", while the Turkish style puts the
// sign first, as in "%20".
constexpr std::array<std::string_view, 26> promotionWords{
    "% off",        "sale",          "discount",     "deal",        "offer",    "coupon",       "promo",
    "limited time", "free shipping", "black friday", "last chance", "shop now", "new arrivals", "indirim",
    "kampanya",     "fırsat",        "firsat",       "kupon",       "kaçırma",  "son gün",      "ücretsiz kargo",
    "hemen al",     "%50",           "%30",          "%20",         "outlet"};

template <std::size_t N>
bool holdsAny(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (ruletext::contains(text, word)) return true;
  }
  return false;
}

/// The text lower-cased without a locale, a line feed, and lower-cased the Turkish way, so a
/// keyword matches in either form.
std::string searchText(std::string_view text) {
  return unicode::nfc(unicode::lowercased(text)) + "\n" + unicode::nfc(ruletext::turkishLowercased(text));
}

// Takes the first non-empty piece between "@" signs, so a stray leading one does no harm: for
// "@news@x" the first piece is empty, start moves to 1, and "news" is returned. Text without "@"
// comes back whole, and an empty address or a lone "@" gives an empty string, which fits no
// automated word.
std::string localPart(std::string_view address) {
  const std::string lowered = unicode::lowercased(address);
  std::size_t start = 0;
  while (start < lowered.size()) {
    std::size_t end = lowered.find('@', start);
    if (end == std::string::npos) end = lowered.size();
    if (end > start) return lowered.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

bool isAutomated(const ClassifierInput& input, std::string_view local) {
  if (input.isNewsletter) return true;
  for (std::string_view word : automatedWords) {
    if (local == word) return true;
    // A listed word also counts as a prefix, but only before a separator: "info.tr" is automated,
    // "information" is not, because the next character is "r". The size test keeps the index of
    // that character inside the string.
    if (local.size() > word.size() && ruletext::startsWith(local, word)) {
      const char next = local[word.size()];
      if (next == '.' || next == '-' || next == '_') return true;
    }
  }
  return holdsAny(local, automatedFragments);
}

// Marks the verdict as coming from the rules. The last argument is true for the weaker fallbacks
// in classify, where no firm sign decided.
Classification result(MailCategory category, MailPriority priority, std::string_view reason, bool uncertain) {
  return {category, priority, std::string(reason), Classification::Source::rules, uncertain};
}

}  // namespace

Classification MessageClassifier::classify(const ClassifierInput& input) {
  const std::string local = localPart(input.fromAddress);
  // Limits the keyword search to the subject and the first 600 characters of the text; words
  // further down have no influence. The space keeps the last word of the subject from running into
  // the body.
  const std::string content = input.subject + " " + unicode::prefixCharacters(input.text, 600);
  const std::string search = searchText(content);
  const bool automated = isAutomated(input, local);
  const bool security = holdsAny(search, securityPhrases);
  const bool transactional = holdsAny(search, transactionWords);
  const bool promotional = holdsAny(search, promotionWords);
  const MailPriority personal = input.isDirect ? MailPriority::normal : MailPriority::low;

  // Runs before the sender is considered, since codes and sign-in alerts usually come from
  // automated addresses. Promotional wording cancels it: "one-time sale" hits both lists and must
  // not be marked important.
  if (security && !promotional) {
    return result(MailCategory::primary, MailPriority::important, "Security code or sign-in alert", false);
  }
  // For a person, the relationship with the user outranks wording, so an invoice from someone the
  // user has replied to stays in primary.
  if (!automated) {
    if (input.hasReplied) {
      return result(MailCategory::primary, MailPriority::important, "You have replied to this sender", false);
    }
    if (input.isKnownContact) {
      return result(MailCategory::primary, MailPriority::important, "You have written to this sender", false);
    }
    // A subject that normalizing alters is taken as a sign of an ongoing conversation; one it
    // leaves as it was goes on to the weaker tests below.
    if (Threading::normalizedSubject(input.subject) != ruletext::trimSpacesTabs(input.subject)) {
      return result(MailCategory::primary, personal, "Conversation with a person", false);
    }
    if (holdsAny(searchText(input.subject), transactionWords)) {
      return result(MailCategory::transactions, MailPriority::normal, "Invoice, order or payment", true);
    }
    return result(MailCategory::primary, personal, "From a person", true);
  }
  // Must come before the plain transactional test, or advertising that mentions an order would
  // pass as a receipt: "20% off your order" hits both "% off" and "your order" and goes to
  // promotions.
  if (transactional && promotional) {
    return result(MailCategory::promotions, MailPriority::low, "Offer or advertising", false);
  }
  if (transactional) {
    return result(MailCategory::transactions, MailPriority::normal, "Invoice, order, delivery or payment", false);
  }
  if (promotional) return result(MailCategory::promotions, MailPriority::low, "Offer or advertising", false);
  // With fewer than five messages from a sender, the open count is too thin to judge by, so
  // priority stays normal: four unopened messages don't lower it, the fifth does.
  if (input.senderMessages < 5) {
    if (input.isNewsletter) {
      return result(MailCategory::updates, MailPriority::normal, "Newsletter or mailing list", false);
    }
    return result(MailCategory::updates, MailPriority::normal, "Automated notification", true);
  }
  if (input.isNewsletter) {
    if (input.senderOpened != 0) {
      return result(MailCategory::updates, MailPriority::normal, "Newsletter or mailing list", false);
    }
    return result(MailCategory::updates, MailPriority::low, "Newsletter you never open", false);
  }
  // Other automated mail follows the same opened-or-not rule as newsletters, but stays uncertain
  // either way, since no keyword or list sign backs the category.
  return result(MailCategory::updates, input.senderOpened != 0 ? MailPriority::normal : MailPriority::low,
                "Automated notification", true);
}

}  // namespace quenvale
