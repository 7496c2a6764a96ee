/*
 * Chooses the recipients of a reply and hashes addresses and messages. A reply takes its lists
 * from whether the sender is one of the user's own addresses, then drops duplicates across both
 * lists. Addresses are compared lower-cased throughout, while the values returned keep their
 * original spelling and name. The message hash covers the same fields as the defaulted equality,
 * so a field added to one belongs in the other.
 */
#include "core/model/message.hpp"

#include "core/model/hashing.hpp"
#include "core/support/unicode_text.hpp"

namespace quenvale {

namespace {

std::string lowerAddress(const EmailAddress& a) { return unicode::lowercased(a.address); }

}  // namespace

Message::ReplyRecipients Message::replyRecipients(const std::unordered_set<std::string>& own, bool all) const {
  std::unordered_set<std::string> ownLower;
  for (const auto& o : own) ownLower.insert(unicode::lowercased(o));
  auto isOwn = [&](const EmailAddress& a) { return ownLower.count(lowerAddress(a)) > 0; };
  auto keep = [&](const std::vector<EmailAddress>& list) {
    std::vector<EmailAddress> kept;
    for (const auto& a : list)
      if (!isOwn(a)) kept.push_back(a);
    return kept;
  };

  ReplyRecipients result;
  bool decided = false;
  // Answering one's own mail means writing on to those it went to. When To holds only own
  // addresses, reply-all moves Cc up to To, while a plain reply stays undecided and falls through
  // to the sender.
  if (ownLower.count(unicode::lowercased(fromAddress))) {
    auto to = keep(toAddresses);
    if (!to.empty()) {
      result.to = std::move(to);
      if (all) result.cc = keep(ccAddresses);
      decided = true;
    } else if (all) {
      auto cc = keep(ccAddresses);
      if (!cc.empty()) {
        result.to = std::move(cc);
        decided = true;
      }
    }
  }
  if (!decided) {
    // Reply-To is taken as it stands, own addresses included; an empty list counts like an absent
    // one.
    if (replyToAddresses && !replyToAddresses->empty())
      result.to = *replyToAddresses;
    else
      result.to = {from()};
    if (all) {
      std::vector<EmailAddress> both = toAddresses;
      both.insert(both.end(), ccAddresses.begin(), ccAddresses.end());
      result.cc = keep(both);
    }
  }

  // One set serves both lists, so To must go first: an address found in To and Cc stays in To
  // only.
  std::unordered_set<std::string> seen;
  auto dedupe = [&](std::vector<EmailAddress>& list) {
    std::vector<EmailAddress> out;
    for (auto& a : list)
      if (seen.insert(lowerAddress(a)).second) out.push_back(std::move(a));
    list = std::move(out);
  };
  dedupe(result.to);
  dedupe(result.cc);
  return result;
}

}  // namespace quenvale

std::size_t std::hash<quenvale::EmailAddress>::operator()(const quenvale::EmailAddress& a) const noexcept {
  return quenvale::hashing::of(a.name, a.address);
}

std::size_t std::hash<quenvale::Message>::operator()(const quenvale::Message& m) const noexcept {
  using quenvale::hashing::of;
  std::size_t seed = of(m.id, m.accountId, m.messageIdHeader, m.threadId, m.inReplyTo, m.referenceIds, m.subject,
                        m.fromName, m.fromAddress);
  quenvale::hashing::combine(seed, of(m.toAddresses, m.ccAddresses, m.replyToAddresses));
  quenvale::hashing::combine(
      seed, of(m.date, m.snippet, m.size, m.hasAttachments, m.bodyText, m.bodyHTML, m.isBodyLoaded, m.contentHash,
               m.isNewsletter, m.listUnsubscribe, m.listUnsubscribePost));
  return seed;
}
