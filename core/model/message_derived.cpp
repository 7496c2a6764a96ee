// The fields a message derives from its headers and body: preview snippet, content hash and
// unsubscribe methods (text engine underneath).

#include "core/model/message.hpp"
#include "core/support/unicode_text.hpp"
#include "core/text/content_hash.hpp"
#include "core/text/snippet_text.hpp"

namespace quenvale {

// Cleaning and collapsing come before the cut, so `limit` counts characters of the finished text
// and not white space that would vanish anyway.
std::string Message::makeSnippet(std::string_view text, std::size_t limit) {
  // Headers stored without a body (every message of a backfill) have nothing to clean.
  if (text.empty()) return {};
  // Working on code points lets white space of several bytes, such as U+2003, be recognised.
  const std::u32string cleaned = unicode::toUtf32(SnippetText::clean(text));
  std::u32string joined;
  joined.reserve(cleaned.size());
  bool pendingSpace = false;
  for (char32_t c : cleaned) {
    if (unicode::isWhiteSpace(c)) {
      // A run of white space is only noted here and written once another character follows.
      // Leading runs find `joined` empty and trailing ones are never written: " a \n b " gives "a
      // b".
      pendingSpace = !joined.empty();
      continue;
    }
    if (pendingSpace) joined.push_back(U' ');
    pendingSpace = false;
    joined.push_back(c);
  }
  return unicode::prefixCharacters(unicode::toUtf8(joined), limit);
}

// The derived values are read from `m`, not from the parameters, which have been moved from by
// then.
Message Message::make(std::optional<std::int64_t> id, std::int64_t accountId,
                      std::optional<std::string> messageIdHeader, std::string subject, const EmailAddress& from,
                      std::vector<EmailAddress> to, std::vector<EmailAddress> cc, Date date,
                      std::optional<std::string> bodyText, std::int64_t size, bool hasAttachments, bool isNewsletter,
                      std::optional<std::string> inReplyTo, std::vector<std::string> referenceIds) {
  Message m;
  m.id = id;
  m.accountId = accountId;
  m.messageIdHeader = std::move(messageIdHeader);
  m.subject = std::move(subject);
  m.fromName = from.name;
  m.fromAddress = from.address;
  m.toAddresses = std::move(to);
  m.ccAddresses = std::move(cc);
  m.date = date;
  m.bodyText = std::move(bodyText);
  m.size = size;
  m.hasAttachments = hasAttachments;
  m.isNewsletter = isNewsletter;
  m.inReplyTo = std::move(inReplyTo);
  m.referenceIds = std::move(referenceIds);
  // A body that is present but empty still counts as loaded.
  m.isBodyLoaded = m.bodyText.has_value();
  // For snippet and hash an absent body equals an empty one; only `isBodyLoaded` tells them apart.
  const std::string body = m.bodyText.value_or(std::string());
  m.snippet = makeSnippet(body, 600);
  std::vector<std::string> toList;
  for (const auto& a : m.toAddresses) toList.push_back(a.address);
  // Only the bare To addresses go in; names and Cc do not affect the hash.
  m.contentHash = ContentHash::compute(m.fromAddress, toList, m.date, m.subject, body);
  return m;
}

std::optional<Unsubscribe> Message::unsubscribe() const {
  std::optional<std::string_view> header, post;
  if (listUnsubscribe) header = *listUnsubscribe;
  if (listUnsubscribePost) post = *listUnsubscribePost;
  return Unsubscribe::fromHeaders(header, post);
}

}  // namespace quenvale
