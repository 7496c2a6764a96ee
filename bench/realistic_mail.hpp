#pragma once
// Mail with the header shapes real mail carries, for the benchmarks that fetch or store headers:
// two to five Received lines, a DKIM signature (two on some), ARC sets on forwarded mail,
// Authentication-Results, mailing-list headers on about four in ten, To and Cc lists of one to
// dozens of people, conversations whose References grow with each reply, and a few messages with
// very large headers (hundreds of recipients, or a long References chain). About 2.3 KB of
// header per message on average, spread as in a real inbox; bodies are short. Message `i` of a
// seed is always the same text, whichever others are made (RFC 5322 syntax, CRLF lines, folded
// at 78 columns where real signers fold).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestovar::bench {

/// One message of the realistic corpus: its header fields as the store keeps them, and its text.
struct RealisticMessage {
  std::string messageId;  // with its angle brackets
  std::string fromName;
  std::string fromAddress;
  std::vector<std::pair<std::string, std::string>> to;  // name, address
  std::vector<std::pair<std::string, std::string>> cc;
  std::string subject;
  std::int64_t unixTime = 0;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  std::optional<std::string> listUnsubscribe;
  std::optional<std::string> listUnsubscribePost;
  /// The header block, up to and including the empty line that ends it.
  std::string header;
  std::string body;
};

namespace realistic {

/// A small counter-based generator: the same (seed, message, stream) gives the same numbers.
class Draw {
 public:
  Draw(std::uint64_t seed, std::uint64_t message) : state_(mix(seed * 0x9E3779B97F4A7C15ull ^ mix(message + 1))) {}
  std::uint64_t next() { return mix(state_ += 0x9E3779B97F4A7C15ull); }
  /// Uniform in [low, high].
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  /// Log-normal with the given median and spread (sigma of the underlying normal).
  double logNormal(double median, double sigma) {
    const double u1 = (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53;
    const double u2 = static_cast<double>(next() >> 11) * 0x1.0p-53;
    const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    return median * std::exp(sigma * normal);
  }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

inline const char* const givenNames[] = {"Anna",   "Björn", "Chloé",  "David", "Elif", "Farid",  "Grace", "Hiro",
                                         "Ingrid", "Jamal", "Kasia",  "Lars",  "Mei",  "Nuno",   "Olga",  "Pablo",
                                         "Quinn",  "Rosa",  "Sanjay", "Tomás", "Ulla", "Viktor", "Wen",   "Yusuf"};
inline const char* const familyNames[] = {
    "Andersson", "Becker", "Chen",   "Dubois",   "Eriksen", "Fischer", "García", "Hoffmann", "Ivanova", "Jensen",
    "Kowalski",  "Larsen", "Moreau", "Nakamura", "Okafor",  "Petrov",  "Rossi",  "Schmidt",  "Tanaka",  "Weber"};
inline const char* const domains[] = {"example.com",     "example.org",      "example.net",   "mail.example.de",
                                      "corp.example.fr", "lists.example.io", "example.co.uk", "news.example.com"};
inline const char* const words[] = {"quarterly", "report",  "meeting", "agenda",   "invoice", "Grüße",    "review",
                                    "draft",     "budget",  "release", "schedule", "update",  "résumé",   "launch",
                                    "notes",     "project", "offer",   "weekly",   "summary", "proposal", "contract"};

inline std::string person(std::int64_t n) {
  return std::string(givenNames[n % std::size(givenNames)]) + " " + familyNames[(n / 7) % std::size(familyNames)];
}
inline std::string address(std::int64_t n) {
  return "user" + std::to_string(n) + "@" + domains[(n / 3) % std::size(domains)];
}
inline std::string base64Run(Draw& d, std::size_t length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(length, 'A');
  for (char& c : out) c = alphabet[d.next() % 64];
  return out;
}
/// A tag=value list folded as signers fold it: the b= value in runs of 72 after a tab.
inline void signature(std::string& out, Draw& d, const std::string& name, const std::string& tags, std::size_t bytes) {
  out += name + ": " + tags + " b=";
  const std::string value = base64Run(d, bytes);
  for (std::size_t at = 0; at < value.size(); at += 72) out += "\r\n\t " + value.substr(at, 72);
  out += "\r\n";
}
/// An address list folded one entry a line.
inline void addressList(std::string& out, const char* name,
                        const std::vector<std::pair<std::string, std::string>>& people) {
  out += name;
  out += ": ";
  for (std::size_t k = 0; k < people.size(); ++k) {
    if (k) out += ",\r\n ";
    out += "\"" + people[k].first + "\" <" + people[k].second + ">";
  }
  out += "\r\n";
}
inline std::string messageIdOf(std::uint64_t seed, std::int64_t i) {
  return "<CA+" + std::to_string(seed % 1000) + "x" + std::to_string(i) + "-q7ZmVfE3hGk@mail.example.com>";
}
inline std::string dateText(std::int64_t unixTime) {
  static const char* const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t days1970 = unixTime / 86400;
  const std::int64_t secs = unixTime % 86400;
  const char* weekday = days[days1970 % 7];
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  days1970 += 719468;
  const std::int64_t era = days1970 / 146097;
  const std::int64_t doe = days1970 - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %lld %s %lld %02lld:%02lld:%02lld +0000", weekday, static_cast<long long>(day),
                months[month - 1], static_cast<long long>(year), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return text;
}

}  // namespace realistic

/// Message `i` (from 1) of the corpus of `seed`. Conversations are runs of consecutive messages
/// (one to twelve long); each reply cites the conversation so far, up to twenty ids.
inline RealisticMessage realisticMessage(std::uint64_t seed, std::int64_t i) {
  using namespace realistic;
  // Conversation boundaries come from draws of their own, so that message i knows its place
  // without making the ones before it.
  auto startsConversation = [&](std::int64_t n) { return n <= 1 || Draw(seed ^ 0xC0FFEE, n).chance(0.35); };
  std::int64_t first = i;
  while (first > 1 && i - first < 11 && !startsConversation(first)) --first;
  Draw d(seed, static_cast<std::uint64_t>(i));
  Draw conversation(seed ^ 0x5EED, static_cast<std::uint64_t>(first));

  RealisticMessage m;
  m.messageId = messageIdOf(seed, i);
  const std::int64_t sender = d.between(1, 4000);
  m.fromName = person(sender);
  m.fromAddress = address(sender);
  m.unixTime = 1'600'000'000 + i * 300 + d.between(0, 299);
  std::string topic;
  for (int w = 0, n = static_cast<int>(conversation.between(3, 9)); w < n; ++w)
    topic += (w ? " " : "") + std::string(words[conversation.next() % std::size(words)]);
  m.subject = (i > first ? "Re: " : "") + topic;
  for (std::int64_t r = std::max(first, i - 20); r < i; ++r) m.references.push_back(messageIdOf(seed, r));
  if (i > first) m.inReplyTo = m.references.back();

  const bool list = conversation.chance(0.4);
  const bool huge = d.chance(0.003);
  // Recipients: usually a few, sometimes dozens; a very large header names hundreds.
  const auto recipients = [&](double median, double sigma) {
    return std::max<std::int64_t>(0, std::llround(d.logNormal(median, sigma)) - 1);
  };
  const std::int64_t toCount = huge && d.chance(0.5) ? d.between(250, 600) : 1 + recipients(1.3, 1.0);
  const std::int64_t ccCount = d.chance(0.3) ? recipients(2.5, 1.1) : 0;
  for (std::int64_t k = 0; k < toCount; ++k) {
    const std::int64_t who = d.between(1, 4000);
    m.to.emplace_back(person(who), address(who));
  }
  for (std::int64_t k = 0; k < ccCount; ++k) {
    const std::int64_t who = d.between(1, 4000);
    m.cc.emplace_back(person(who), address(who));
  }
  if (huge && m.to.size() < 250)
    for (std::int64_t r = 1; r <= d.between(150, 300); ++r)
      m.references.insert(m.references.begin(), messageIdOf(seed ^ 77, r));

  const std::string mx = "mx" + std::to_string(d.between(1, 9)) + ".example.test";
  const std::string senderDomain = m.fromAddress.substr(m.fromAddress.find('@') + 1);
  const std::string date = dateText(m.unixTime);
  std::string& h = m.header;
  h.reserve(4096);
  h += "Delivered-To: me@example.test\r\n";
  const int hops = static_cast<int>(d.chance(0.2) ? d.between(4, 5) : d.chance(0.6) ? 2 : 3);
  for (int hop = 0; hop < hops; ++hop) {
    h += "Received: from mail-" + std::to_string(d.between(1, 99)) + "." + senderDomain + " (mail-" +
         std::to_string(d.between(1, 99)) + "." + senderDomain + " [198.51.100." + std::to_string(d.between(1, 254)) +
         "])\r\n        by " + (hop ? "relay" + std::to_string(hop) + "." + senderDomain : mx) +
         " (Postfix) with ESMTPS id " + base64Run(d, 12) + "\r\n        for <me@example.test>; " + date + "\r\n";
    if (d.chance(0.1))
      h += "X-Received: by 2002:a05:6902:" + std::to_string(d.between(100, 999)) + " with SMTP id " + base64Run(d, 24) +
           ";\r\n        " + date + "\r\n";
  }
  h += "Return-Path: <" + m.fromAddress + ">\r\n";
  const bool forwarded = (list && d.chance(0.25)) || d.chance(0.03);
  if (forwarded) {
    const int sets = list && d.chance(0.2) ? 2 : 1;
    for (int set = sets; set >= 1; --set) {
      const std::string n = std::to_string(set);
      signature(h, d, "ARC-Seal",
                "i=" + n + "; a=rsa-sha256; t=" + std::to_string(m.unixTime) + "; cv=" + (set > 1 ? "pass" : "none") +
                    ";\r\n        d=" + senderDomain + "; s=arc-20240605;",
                340);
      signature(h, d, "ARC-Message-Signature",
                "i=" + n + "; a=rsa-sha256; c=relaxed/relaxed; d=" + senderDomain +
                    "; s=arc-20240605;\r\n        h=to:subject:message-id:date:from:mime-version:dkim-signature;\r\n"
                    "        bh=" +
                    base64Run(d, 43) + "=;\r\n       ",
                340);
      h += "ARC-Authentication-Results: i=" + n + "; " + mx + ";\r\n       dkim=pass header.i=@" + senderDomain +
           " header.s=s" + std::to_string(d.between(1, 9)) + " header.b=" + base64Run(d, 8) + ";\r\n       spf=pass (" +
           mx + ": domain of " + m.fromAddress + " designates 198.51.100." + std::to_string(d.between(1, 254)) +
           " as permitted sender) smtp.mailfrom=" + m.fromAddress +
           ";\r\n       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=" + senderDomain + "\r\n";
    }
  }
  h += "Authentication-Results: " + mx + ";\r\n       dkim=pass header.i=@" + senderDomain + " header.s=s" +
       std::to_string(d.between(1, 9)) + " header.b=" + base64Run(d, 8) +
       ";\r\n       spf=pass smtp.mailfrom=" + m.fromAddress +
       ";\r\n       dmarc=pass (p=NONE) header.from=" + senderDomain + "\r\n";
  const int signatures = d.chance(0.15) ? 0 : d.chance(0.1) ? 2 : 1;
  for (int s = 0; s < signatures; ++s)
    signature(h, d, "DKIM-Signature",
              "v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n        d=" +
                  (s ? std::string("bounce.example.net") : senderDomain) + "; s=s" + std::to_string(d.between(1, 9)) +
                  "; t=" + std::to_string(m.unixTime) + "; x=" + std::to_string(m.unixTime + 604800) +
                  ";\r\n        h=from:to:cc:subject:date:message-id:references:in-reply-to:mime-version\r\n"
                  "         :content-type:list-id:list-unsubscribe;\r\n        bh=" +
                  base64Run(d, 43) + "=;\r\n       ",
              d.chance(0.4) ? 172 : 344);
  h += "MIME-Version: 1.0\r\n";
  h += "From: \"" + m.fromName + "\" <" + m.fromAddress + ">\r\n";
  addressList(h, "To", m.to);
  if (!m.cc.empty()) addressList(h, "Cc", m.cc);
  h += "Date: " + date + "\r\n";
  h += "Message-ID: " + m.messageId + "\r\n";
  if (m.inReplyTo) h += "In-Reply-To: " + *m.inReplyTo + "\r\n";
  if (!m.references.empty()) {
    h += "References:";
    for (const auto& id : m.references) h += " " + id + "\r\n";
  }
  h += "Subject: " + m.subject + "\r\n";
  if (list) {
    const std::string name = "team" + std::to_string(first % 40);
    m.listUnsubscribe = "<mailto:" + name +
                        "-unsubscribe@lists.example.io?subject=unsubscribe>,\r\n <https://lists.example.io/u/" + name +
                        "?token=" + base64Run(d, 32) + ">";
    m.listUnsubscribePost = "List-Unsubscribe=One-Click";
    h += "List-Id: \"The " + name + " list\" <" + name + ".lists.example.io>\r\n";
    h += "List-Unsubscribe: " + *m.listUnsubscribe + "\r\n";
    h += "List-Unsubscribe-Post: " + *m.listUnsubscribePost + "\r\n";
    h += "List-Archive: <https://lists.example.io/archive/" + name + ">\r\n";
    h += "List-Post: <mailto:" + name + "@lists.example.io>\r\n";
    h += "List-Help: <mailto:" + name + "-request@lists.example.io?subject=help>\r\n";
    h += "Precedence: list\r\n";
    h += "X-BeenThere: " + name + "@lists.example.io\r\n";
  }
  if (d.chance(0.5))
    h += "X-Mailer: Example Mail " + std::to_string(d.between(1, 20)) + "." + std::to_string(d.between(0, 9)) + "\r\n";
  if (d.chance(0.3))
    h += "X-Spam-Status: No, score=-" + std::to_string(d.between(0, 9)) + "." + std::to_string(d.between(0, 9)) +
         " required=5.0 tests=DKIM_SIGNED,DKIM_VALID,DKIM_VALID_AU,SPF_PASS\r\n";
  h += "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";

  m.body = "Hello,\r\n\r\n";
  for (int line = 0, n = static_cast<int>(d.between(1, 6)); line < n; ++line) {
    for (int w = 0; w < 10; ++w) m.body += std::string(words[d.next() % std::size(words)]) + (w < 9 ? " " : ".\r\n");
  }
  m.body += "\r\n-- \r\n" + m.fromName + "\r\n";
  return m;
}

/// Writes message `i` of the corpus of `seed` as a file's text.
inline void writeRealisticMessage(std::ostream& out, std::uint64_t seed, std::int64_t i) {
  const RealisticMessage m = realisticMessage(seed, i);
  out << m.header << m.body;
}

}  // namespace kestovar::bench
