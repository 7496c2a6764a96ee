#pragma once
// Mail shaped as users' mail is, for the benchmarks that fetch or store headers:
//  - the header shapes real mail carries: two to five Received lines, a DKIM signature (two on
//    some), ARC sets on forwarded mail, Authentication-Results, mailing-list headers on about four
//    in ten, To and Cc lists of one to dozens of people, conversations whose References grow with
//    each reply, and a few messages with very large headers (hundreds of recipients, or a long
//    References chain); about 2.5 KB of header per message on average;
//  - Message-IDs with random local parts as mail programs make them (Gmail, Outlook, Apple and
//    generic forms), and In-Reply-To and References that point at them, so that the store's keys
//    on them arrive in no order;
//  - many distinct senders: a few hundred frequent correspondents, thousands of occasional ones
//    and a long tail seen once or twice;
//  - MIME bodies: about 72% multipart (text and HTML alternatives, mixed with attachments, related
//    with inline images), a quarter of all messages naming one to three attachments;
//  - several languages and charsets: subjects, display names and bodies in ISO-2022-JP, KOI8-R,
//    ISO-8859-1, windows-1252 and UTF-8, as RFC 2047 encoded words (B and Q) in the header, with
//    about six messages in ten carrying encoded words of the first four.
// Message `i` of a seed is always the same text, whichever others are made (RFC 5322 syntax, CRLF
// lines, folded at 78 columns where real signers fold).

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestovar::bench {

/// One attachment of a realistic message, as the store keeps it.
struct RealisticAttachment {
  std::string filename;  // decoded
  std::string mimeType;
  std::int64_t size = 0;  // bytes of the encoded part
  bool isInline = false;
};

/// One message of the realistic corpus: its header fields as the store keeps them (decoded), and
/// its text.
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
  std::vector<RealisticAttachment> attachments;
  /// The body is a multipart one.
  bool multipart = false;
  /// The charsets of the encoded words in its header (upper case), none when it has none.
  std::set<std::string> encodedCharsets;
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
  template <class T, std::size_t N>
  const T& pick(const T (&list)[N]) {
    return list[next() % N];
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
inline const char* const japaneseNames[] = {"田中 太郎", "佐藤 花子", "鈴木 一郎", "高橋 美咲",
                                            "伊藤 健",   "渡辺 由美", "山本 翔",   "中村 愛"};
inline const char* const russianNames[] = {"Иван Петров",  "Ольга Смирнова", "Дмитрий Иванов",  "Анна Кузнецова",
                                           "Сергей Попов", "Мария Соколова", "Алексей Лебедев", "Елена Козлова"};
inline const char* const domains[] = {"example.com",      "example.org",      "example.net",   "mail.example.de",
                                      "corp.example.fr",  "lists.example.io", "example.co.uk", "news.example.com",
                                      "example.jp",       "mail.example.ru",  "example.es",    "uni-example.edu",
                                      "example.ch",       "shop.example.com", "example.it",    "example.nl",
                                      "team.example.dev", "example.pl",       "example.se",    "example.com.br"};
inline const char* const words[] = {"quarterly", "report",  "meeting", "agenda",   "invoice", "Grüße",    "review",
                                    "draft",     "budget",  "release", "schedule", "update",  "résumé",   "launch",
                                    "notes",     "project", "offer",   "weekly",   "summary", "proposal", "contract"};

/// The languages of the corpus, each with the charset its mail is written in (its share of the
/// conversations in `languageOf`).
enum class Language { english, latin1, windows1252, russian, japanese, unicode };

inline const char* const latin1Words[] = {"Grüße",        "Besprechung", "Übersicht",   "réunion", "résumé",
                                          "présentation", "année",       "información", "reunión", "mañana",
                                          "Straße",       "café",        "Zürich",      "señor",   "Bestätigung",
                                          "Änderung",     "reçu",        "déjà",        "Größe",   "élève"};
inline const char* const windows1252Words[] = {"Angebot – Entwurf",
                                               "„Rückmeldung“",
                                               "l’équipe",
                                               "Kosten … 2.500 €",
                                               "Œuvres",
                                               "“final” version",
                                               "naïve",
                                               "Preis: 49 €",
                                               "Zusammenfassung – Q3",
                                               "Dossier « urgent »",
                                               "Mängel",
                                               "coût",
                                               "Übergabe – Termin"};
inline const char* const russianWords[] = {"встреча",  "отчёт",  "проект", "счёт",   "договор",   "обновление",
                                           "привет",   "неделя", "бюджет", "срочно", "документы", "план",
                                           "поставка", "вопрос", "итоги",  "квартал"};
inline const char* const japaneseWords[] = {
    "会議",   "資料",     "確認",         "お願い", "予定", "報告", "来週", "打ち合わせ", "見積もり", "請求書",
    "ご連絡", "よろしく", "プロジェクト", "進捗",   "添付", "東京", "大阪", "議事録",     "発表",     "契約"};
inline const char* const unicodeWords[] = {"Łódź",    "Kraków", "✅ erledigt", "İstanbul", "Ελλάδα",
                                           "München", "naïve",  "Škoda",      "—",        "🙂",
                                           "Zürich",  "Ærø",    "Dvořák",     "Reykjavík"};

inline const char* charsetOf(Language language) {
  switch (language) {
    case Language::latin1:
      return "ISO-8859-1";
    case Language::windows1252:
      return "windows-1252";
    case Language::russian:
      return "KOI8-R";
    case Language::japanese:
      return "ISO-2022-JP";
    default:
      return "UTF-8";
  }
}

/// `utf8` in `charset`, through the C library's converters (which know every charset here).
inline std::string convert(std::string_view utf8, const std::string& charset) {
  if (charset == "UTF-8") return std::string(utf8);
  thread_local std::map<std::string, iconv_t> converters;
  auto found = converters.find(charset);
  if (found == converters.end()) {
    const std::string name = charset == "windows-1252" ? "WINDOWS-1252" : charset;
    iconv_t made = ::iconv_open(name.c_str(), "UTF-8");
    if (made == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter to " + charset);
    found = converters.emplace(charset, made).first;
  }
  iconv_t cd = found->second;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* at = out.data();
  std::size_t outLeft = out.size();
  if (::iconv(cd, &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1))
    throw std::runtime_error("text not in " + charset + ": " + std::string(utf8));
  // A stateful charset (ISO-2022-JP) goes back to ASCII at the end.
  ::iconv(cd, nullptr, nullptr, &at, &outLeft);
  out.resize(out.size() - outLeft);
  return out;
}

inline bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Whether every character of `utf8` exists in `charset`.
inline bool representable(std::string_view utf8, const std::string& charset) {
  try {
    convert(utf8, charset);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

/// The code points of UTF-8 text, each as its bytes.
inline std::vector<std::string> characters(std::string_view utf8) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    out.emplace_back(utf8.substr(at, length));
    at += length;
  }
  return out;
}

inline std::string base64(std::string_view bytes, std::size_t lineLength = 0) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += at + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += at + 2 < bytes.size() ? alphabet[group & 63] : '=';
    column += 4;
    if (lineLength && column >= lineLength && at + 3 < bytes.size()) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

inline const char hexDigits[] = "0123456789ABCDEF";

/// One RFC 2047 encoded word of `bytes` (already in `charset`).
inline std::string encodedWord(const std::string& charset, char encoding, std::string_view bytes) {
  std::string out = "=?" + charset + "?" + encoding + "?";
  if (encoding == 'B') {
    out += base64(bytes);
  } else {
    for (char c : bytes) {
      const auto u = static_cast<unsigned char>(c);
      if (c == ' ') {
        out += '_';
      } else if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' || c == '!' ||
                 c == '*' || c == '+' || c == '/') {
        out += c;
      } else {
        out += '=';
        out += hexDigits[u >> 4];
        out += hexDigits[u & 15];
      }
    }
  }
  return out + "?=";
}

/// A phrase as a header writes it: as it stands when it is ASCII, otherwise as encoded words of
/// at most 75 characters each (every word a whole sequence of the charset), folded one a line.
inline std::string headerPhrase(std::string_view utf8, const std::string& charset, char encoding) {
  if (isASCII(utf8)) return std::string(utf8);
  std::string out;
  std::string chunk;
  std::string word;
  for (const std::string& c : characters(utf8)) {
    std::string longer = encodedWord(charset, encoding, convert(chunk + c, charset));
    if (longer.size() > 75 && !chunk.empty()) {
      out += (out.empty() ? "" : "\r\n ") + word;
      chunk = c;
      word = encodedWord(charset, encoding, convert(chunk, charset));
    } else {
      chunk += c;
      word = std::move(longer);
    }
  }
  return out + (out.empty() ? "" : "\r\n ") + word;
}

/// Text as a quoted-printable body (RFC 2045 section 6.7), lines of at most 76 characters.
inline std::string quotedPrintable(std::string_view bytes) {
  std::string out;
  std::size_t column = 0;
  auto put = [&](std::string_view piece) {
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++at;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 33 && u <= 126 && c != '=') || (c == ' ' && at + 1 < bytes.size() && bytes[at + 1] != '\r')) {
      put(std::string_view(&bytes[at], 1));
    } else {
      const char escaped[3] = {'=', hexDigits[u >> 4], hexDigits[u & 15]};
      put(std::string_view(escaped, 3));
    }
  }
  return out;
}

/// Which kind of person sender number `n` is, and so how their name is written.
inline Language cultureOf(std::int64_t n) {
  switch (n % 25) {
    case 0:
      return Language::japanese;
    case 1:
      return Language::russian;
    default:
      return Language::english;
  }
}

inline std::string person(std::int64_t n) {
  switch (cultureOf(n)) {
    case Language::japanese:
      return japaneseNames[(n / 25) % std::size(japaneseNames)];
    case Language::russian:
      return russianNames[(n / 25) % std::size(russianNames)];
    default:
      return std::string(givenNames[n % std::size(givenNames)]) + " " + familyNames[(n / 7) % std::size(familyNames)];
  }
}
inline std::string address(std::int64_t n) {
  static const char* const forms[] = {"user", "", ".", "_"};
  const char* form = forms[(n / 11) % std::size(forms)];
  std::string local;
  if (std::string_view(form) == "user") {
    local = "user" + std::to_string(n);
  } else {
    std::string given = givenNames[n % std::size(givenNames)];
    std::string family = familyNames[(n / 7) % std::size(familyNames)];
    std::string ascii;
    for (char c : given + form + family)
      if (static_cast<unsigned char>(c) < 0x80) ascii += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    local = ascii + std::to_string(n % 1000);
  }
  return local + "@" + domains[(n / 3) % std::size(domains)];
}
/// A correspondent: a few hundred frequent ones, thousands of occasional ones and a long tail.
inline std::int64_t correspondent(Draw& d) {
  const double kind = static_cast<double>(d.next() >> 11) * 0x1.0p-53;
  if (kind < 0.40) return d.between(1, 300);
  if (kind < 0.75) return d.between(301, 20000);
  return d.between(20001, 5'000'000);
}
/// How a sender's mail program writes the sender's name when it is not ASCII.
inline std::pair<std::string, char> nameEncoding(std::int64_t n) {
  switch (cultureOf(n)) {
    case Language::japanese:
      return {"ISO-2022-JP", 'B'};
    case Language::russian:
      return {"KOI8-R", n % 3 == 0 ? 'Q' : 'B'};
    default:
      switch (n % 10) {
        case 0:
        case 1:
          return {"ISO-8859-1", 'Q'};
        case 2:
          return {"windows-1252", 'Q'};
        case 3:
        case 4:
        case 5:
        case 6:
          return {"UTF-8", 'Q'};
        default:
          return {"UTF-8", 'B'};
      }
  }
}
/// A display name and address as a header writes them.
inline std::string mailbox(std::int64_t n, const std::string& name, const std::string& address,
                           std::set<std::string>& charsets) {
  if (isASCII(name)) return "\"" + name + "\" <" + address + ">";
  const auto [charset, encoding] = nameEncoding(n);
  std::string upper;
  for (char c : charset) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  charsets.insert(upper);
  return headerPhrase(name, charset, encoding) + " <" + address + ">";
}

inline std::string base64Run(Draw& d, std::size_t length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(length, 'A');
  for (char& c : out) c = alphabet[d.next() % 64];
  return out;
}
inline std::string hexRun(Draw& d, std::size_t length, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out(length, '0');
  for (char& c : out) c = digits[d.next() % 16];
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
                        const std::vector<std::pair<std::string, std::string>>& people,
                        const std::vector<std::int64_t>& who, std::set<std::string>& charsets) {
  out += name;
  out += ": ";
  for (std::size_t k = 0; k < people.size(); ++k) {
    if (k) out += ",\r\n ";
    out += mailbox(who[k], people[k].first, people[k].second, charsets);
  }
  out += "\r\n";
}
/// The Message-ID of message `i`: a random local part as one of four kinds of mail program makes
/// it (the same for the same seed and message).
inline std::string messageIdOf(std::uint64_t seed, std::int64_t i) {
  Draw d(seed ^ 0x1D5EED, static_cast<std::uint64_t>(i));
  switch (d.next() % 4) {
    case 0: {
      std::string local = "CA" + base64Run(d, 1) + base64Run(d, 44);
      for (char& c : local)
        if (c == '/') c = '_';
      return "<" + local + "@mail.gmail.com>";
    }
    case 1: {
      const std::string host = "AM" + std::to_string(d.between(0, 9)) + "PR0" + std::to_string(d.between(1, 9)) + "MB" +
                               std::to_string(d.between(1000, 9999));
      return "<" + host + hexRun(d, 32, true) + "@" + host + ".eurprd0" + std::to_string(d.between(1, 9)) +
             ".prod.outlook.com>";
    }
    case 2:
      return "<" + hexRun(d, 8, true) + "-" + hexRun(d, 4, true) + "-" + hexRun(d, 4, true) + "-" + hexRun(d, 4, true) +
             "-" + hexRun(d, 12, true) + "@" + domains[d.next() % std::size(domains)] + ">";
    default:
      return "<" + std::to_string(1'600'000'000 + i * 300) + "." + hexRun(d, 16) + "@" +
             domains[d.next() % std::size(domains)] + ">";
  }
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

/// The language of a conversation: English 48%, ISO-8859-1 14%, windows-1252 10%, Russian 9%,
/// Japanese 10%, other UTF-8 9%.
inline Language languageOf(Draw& conversation) {
  const std::int64_t roll = conversation.between(0, 99);
  if (roll < 48) return Language::english;
  if (roll < 62) return Language::latin1;
  if (roll < 72) return Language::windows1252;
  if (roll < 81) return Language::russian;
  if (roll < 91) return Language::japanese;
  return Language::unicode;
}

/// A word of a language (English words for English; each other language mixes in English ones).
inline std::string wordOf(Draw& d, Language language) {
  const bool own = language != Language::english && d.chance(0.6);
  if (!own) {
    // Russian and Japanese mail mixes in plain English words only.
    const bool plain = language == Language::russian || language == Language::japanese;
    std::string word = d.pick(words);
    while (plain && !isASCII(word)) word = d.pick(words);
    return word;
  }
  switch (language) {
    case Language::latin1:
      return d.pick(latin1Words);
    case Language::windows1252:
      return d.pick(windows1252Words);
    case Language::russian:
      return d.pick(russianWords);
    case Language::japanese:
      return d.pick(japaneseWords);
    default:
      return d.pick(unicodeWords);
  }
}

/// A topic of a few words in the language, at least one of them its own.
inline std::string topicOf(Draw& conversation, Language language) {
  std::string topic;
  const int n = static_cast<int>(conversation.between(3, 8));
  const int own = static_cast<int>(conversation.between(0, n - 1));
  for (int w = 0; w < n; ++w) {
    std::string word;
    if (w == own && language != Language::english) {
      Draw again(conversation.next(), 1);
      do word = wordOf(again, language);
      while (isASCII(word));
    } else {
      word = wordOf(conversation, language);
    }
    topic += (w ? (language == Language::japanese ? "" : " ") : "") + word;
  }
  return topic;
}

inline std::string paragraphOf(Draw& d, Language language, int sentences) {
  std::string out;
  for (int s = 0; s < sentences; ++s) {
    for (int w = 0, n = static_cast<int>(d.between(6, 14)); w < n; ++w) {
      out += wordOf(d, language);
      out += w + 1 < n ? (language == Language::japanese ? "、" : " ") : (language == Language::japanese ? "。" : ".");
    }
    out += language == Language::japanese ? "" : " ";
  }
  return out;
}

/// A MIME leaf part: its header lines and encoded content.
struct Part {
  std::string header;
  std::string content;
};

inline Part textPart(Draw& d, Language language, const std::string& plain, bool html) {
  const std::string charset = charsetOf(language);
  const std::string bytes = convert(plain, charset);
  Part part;
  part.header = std::string("Content-Type: ") + (html ? "text/html" : "text/plain") + "; charset=\"" + charset + "\"";
  if (!html && d.chance(0.1)) part.header += "; format=flowed";
  part.header += "\r\n";
  if (charset == "ISO-2022-JP") {
    part.header += "Content-Transfer-Encoding: 7bit\r\n";
    part.content = bytes;
  } else if (isASCII(bytes) && d.chance(0.7)) {
    part.header += "Content-Transfer-Encoding: 7bit\r\n";
    part.content = bytes;
  } else if (d.chance(0.45)) {
    part.header += "Content-Transfer-Encoding: quoted-printable\r\n";
    part.content = quotedPrintable(bytes);
  } else if (d.chance(0.6)) {
    part.header += "Content-Transfer-Encoding: base64\r\n";
    part.content = base64(bytes, 76);
  } else {
    part.header += "Content-Transfer-Encoding: 8bit\r\n";
    part.content = bytes;
  }
  return part;
}

inline std::string htmlOf(const std::string& charset, const std::vector<std::string>& paragraphs,
                          const std::optional<std::string>& image) {
  std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
                     "\"></head>\r\n<body><div style=\"font-family: Arial, sans-serif; font-size: 14px\">\r\n";
  for (const auto& p : paragraphs) html += "<p>" + p + "</p>\r\n";
  if (image) html += "<p><img src=\"cid:" + *image + "\" alt=\"\" width=\"320\"></p>\r\n";
  return html + "</div></body></html>\r\n";
}

struct AttachmentKind {
  const char* name;
  const char* type;
};
inline const AttachmentKind attachmentKinds[] = {
    {"Rechnung_2024-03.pdf", "application/pdf"},
    {"Präsentation Q3.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"見積書.pdf", "application/pdf"},
    {"Отчёт за квартал.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"IMG_4021.JPG", "image/jpeg"},
    {"scan0042.pdf", "application/pdf"},
    {"invite.ics", "text/calendar"},
    {"budget-2025.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"notes.txt", "text/plain"},
    {"photo.png", "image/png"},
    {"archive.zip", "application/zip"},
    {"contrat signé.pdf", "application/pdf"},
    {"Angebot – final.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"会議資料.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
};

/// An attachment part: a name written as RFC 2231 or as an encoded word where it is not ASCII.
inline Part attachmentPart(Draw& d, RealisticMessage& m, std::set<std::string>& charsets) {
  const AttachmentKind& kind = d.pick(attachmentKinds);
  const std::string name = kind.name;
  std::string nameParameter;
  if (isASCII(name)) {
    nameParameter = "name=\"" + name + "\"";
  } else if (d.chance(0.5)) {
    // RFC 2231: the name percent-encoded in UTF-8.
    std::string encoded;
    for (char c : name) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '.' || c == '-' ||
          c == '_') {
        encoded += c;
      } else {
        encoded += '%';
        encoded += hexDigits[u >> 4];
        encoded += hexDigits[u & 15];
      }
    }
    nameParameter = "name*=UTF-8''" + encoded;
  } else {
    const bool japanese = name.find("見") != std::string::npos || name.find("会") != std::string::npos;
    const bool russian = name.find("Отчёт") != std::string::npos;
    const std::string charset = japanese ? "ISO-2022-JP" : russian ? "KOI8-R" : "UTF-8";
    charsets.insert(charset);
    std::string word = headerPhrase(name, charset, 'B');
    for (std::size_t at; (at = word.find("\r\n ")) != std::string::npos;) word.replace(at, 3, " ");
    nameParameter = "name=\"" + word + "\"";
  }
  const auto bytes = static_cast<std::size_t>(std::clamp(d.logNormal(6000, 1.0), 300.0, 98000.0));
  Part part;
  part.content = base64Run(d, (bytes + 2) / 3 * 4);
  for (std::size_t at = 76; at < part.content.size(); at += 78) part.content.insert(at, "\r\n");
  std::string filenameParameter = nameParameter;
  filenameParameter.replace(0, 4, "filename");
  part.header = std::string("Content-Type: ") + kind.type + ";\r\n\t" + nameParameter +
                "\r\nContent-Disposition: attachment;\r\n\t" + filenameParameter +
                "\r\nContent-Transfer-Encoding: base64\r\n";
  m.attachments.push_back({name, kind.type, static_cast<std::int64_t>(part.content.size()), false});
  return part;
}

inline std::string boundaryOf(Draw& d) {
  return "----=_Part_" + std::to_string(d.between(1, 999999)) + "_" + hexRun(d, 12);
}

inline std::string multipartOf(const std::string& boundary, const std::vector<std::string>& parts) {
  std::string out = "This is a multi-part message in MIME format.\r\n";
  for (const auto& part : parts) out += "\r\n--" + boundary + "\r\n" + part;
  return out + "\r\n--" + boundary + "--\r\n";
}

inline std::string entityOf(const Part& part) { return part.header + "\r\n" + part.content; }

/// The body of a message and the Content-Type (and transfer encoding) lines of its header.
inline std::pair<std::string, std::string> bodyOf(Draw& d, RealisticMessage& m, Language language,
                                                  const std::string& signoff, std::set<std::string>& charsets) {
  std::vector<std::string> paragraphs;
  for (int p = 0, n = static_cast<int>(d.between(1, 4)); p < n; ++p)
    paragraphs.push_back(paragraphOf(d, language, static_cast<int>(d.between(1, 4))));
  std::string plain = language == Language::japanese ? "お世話になっております。\r\n\r\n" : "Hello,\r\n\r\n";
  for (const auto& p : paragraphs) plain += p + "\r\n\r\n";
  // A name the body's charset cannot write is signed with the address instead.
  plain += "-- \r\n" + (representable(signoff, charsetOf(language)) ? signoff : m.fromAddress) + "\r\n";

  // 28% a single text part; the rest multipart: alternatives 40%, mixed with attachments 25%,
  // related with an inline image 7%.
  const std::int64_t roll = d.between(0, 99);
  if (roll < 28) {
    const Part text = textPart(d, language, plain, false);
    return {text.header, text.content};
  }
  m.multipart = true;
  const std::string charset = charsetOf(language);
  auto alternative = [&](const std::optional<std::string>& image) {
    const std::string boundary = boundaryOf(d);
    const Part text = textPart(d, language, plain, false);
    const Part html = textPart(d, language, htmlOf(charset, paragraphs, image), true);
    return std::pair{"Content-Type: multipart/alternative;\r\n\tboundary=\"" + boundary + "\"\r\n",
                     multipartOf(boundary, {entityOf(text), entityOf(html)})};
  };
  if (roll < 68) return alternative(std::nullopt);
  if (roll < 93) {
    const std::string boundary = boundaryOf(d);
    std::vector<std::string> parts;
    if (d.chance(0.6)) {
      const auto [header, body] = alternative(std::nullopt);
      parts.push_back(header + "\r\n" + body);
    } else {
      parts.push_back(entityOf(textPart(d, language, plain, false)));
    }
    for (int k = 0, n = d.chance(0.7) ? 1 : static_cast<int>(d.between(2, 3)); k < n; ++k)
      parts.push_back(entityOf(attachmentPart(d, m, charsets)));
    return {"Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n", multipartOf(boundary, parts)};
  }
  const std::string boundary = boundaryOf(d);
  const std::string contentId = "image001.png@" + hexRun(d, 8) + "." + hexRun(d, 8);
  const auto [header, body] = alternative(contentId);
  Part image;
  const auto bytes = static_cast<std::size_t>(std::clamp(d.logNormal(4000, 0.8), 200.0, 60000.0));
  image.content = base64Run(d, (bytes + 2) / 3 * 4);
  for (std::size_t at = 76; at < image.content.size(); at += 78) image.content.insert(at, "\r\n");
  image.header =
      "Content-Type: image/png;\r\n\tname=\"image001.png\"\r\nContent-Disposition: inline;\r\n\t"
      "filename=\"image001.png\"\r\nContent-ID: <" +
      contentId + ">\r\nContent-Transfer-Encoding: base64\r\n";
  m.attachments.push_back({"image001.png", "image/png", static_cast<std::int64_t>(image.content.size()), true});
  return {
      "Content-Type: multipart/related;\r\n\ttype=\"multipart/alternative\";\r\n\tboundary=\"" + boundary + "\"\r\n",
      multipartOf(boundary, {header + "\r\n" + body, entityOf(image)})};
}

}  // namespace realistic

/// Message `i` (from 1) of the corpus of `seed`. Conversations are runs of consecutive messages
/// (one to twelve long), each in one language; each reply cites the conversation so far, up to
/// twenty ids.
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
  std::set<std::string>& charsets = m.encodedCharsets;
  m.messageId = messageIdOf(seed, i);
  const std::int64_t sender = correspondent(d);
  m.fromName = person(sender);
  m.fromAddress = address(sender);
  m.unixTime = 1'600'000'000 + i * 300 + d.between(0, 299);
  const Language language = languageOf(conversation);
  const std::string topic = topicOf(conversation, language);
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
  std::vector<std::int64_t> toWho;
  std::vector<std::int64_t> ccWho;
  for (std::int64_t k = 0; k < toCount; ++k) {
    const std::int64_t who = correspondent(d);
    toWho.push_back(who);
    m.to.emplace_back(person(who), address(who));
  }
  for (std::int64_t k = 0; k < ccCount; ++k) {
    const std::int64_t who = correspondent(d);
    ccWho.push_back(who);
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
  h += "From: " + mailbox(sender, m.fromName, m.fromAddress, charsets) + "\r\n";
  addressList(h, "To", m.to, toWho, charsets);
  if (!m.cc.empty()) addressList(h, "Cc", m.cc, ccWho, charsets);
  h += "Date: " + date + "\r\n";
  h += "Message-ID: " + m.messageId + "\r\n";
  if (m.inReplyTo) h += "In-Reply-To: " + *m.inReplyTo + "\r\n";
  if (!m.references.empty()) {
    h += "References:";
    for (const auto& id : m.references) h += " " + id + "\r\n";
  }
  {
    // Subjects go in the conversation's charset; a few mail programs write UTF-8 whatever the
    // language, and Latin-1 text is written with Q, the rest with B.
    std::string charset = charsetOf(language);
    if (language != Language::japanese && d.chance(0.08)) charset = "UTF-8";
    const char encoding = language == Language::latin1 || language == Language::windows1252 ? 'Q' : 'B';
    const bool reply = i > first;
    const std::string phrase = headerPhrase(topic, charset, encoding);
    if (!isASCII(topic)) {
      std::string upper;
      for (char c : charset) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      charsets.insert(upper);
    }
    h += "Subject: " + std::string(reply ? "Re: " : "") + phrase + "\r\n";
  }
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
  auto [contentType, body] = bodyOf(d, m, language, m.fromName, charsets);
  h += contentType + "\r\n";
  m.body = std::move(body);
  return m;
}

/// The flags of message `i` as a Maildir file name writes them: about 8% unread, 10% answered
/// and 2% flagged.
inline std::string realisticMaildirFlags(std::uint64_t seed, std::int64_t i) {
  realistic::Draw d(seed ^ 0xF1A6, static_cast<std::uint64_t>(i));
  std::string flags;
  if (d.chance(0.02)) flags += 'F';
  if (d.chance(0.10)) flags += 'R';
  if (!d.chance(0.08)) flags += 'S';
  return flags;
}

/// Writes message `i` of the corpus of `seed` as a file's text.
inline void writeRealisticMessage(std::ostream& out, std::uint64_t seed, std::int64_t i) {
  const RealisticMessage m = realisticMessage(seed, i);
  out << m.header << m.body;
}

/// The traits of the first `count` messages of a corpus, as shares of them.
struct RealisticTraits {
  std::int64_t messages = 0;
  double multipart = 0;
  double withAttachments = 0;
  /// With encoded words in ISO-2022-JP, KOI8-R, ISO-8859-1 or windows-1252.
  double encodedWords = 0;
  std::int64_t distinctSenders = 0;
  double meanBytes = 0;
};

inline RealisticTraits realisticTraits(std::uint64_t seed, std::int64_t count) {
  RealisticTraits traits;
  std::set<std::string> senders;
  std::int64_t multipart = 0, attachments = 0, encoded = 0;
  double bytes = 0;
  for (std::int64_t i = 1; i <= count; ++i) {
    const RealisticMessage m = realisticMessage(seed, i);
    multipart += m.multipart;
    attachments += std::any_of(m.attachments.begin(), m.attachments.end(),
                               [](const RealisticAttachment& a) { return !a.isInline; });
    encoded += std::any_of(m.encodedCharsets.begin(), m.encodedCharsets.end(), [](const std::string& charset) {
      return charset == "ISO-2022-JP" || charset == "KOI8-R" || charset == "ISO-8859-1" || charset == "WINDOWS-1252";
    });
    senders.insert(m.fromAddress);
    bytes += static_cast<double>(m.header.size() + m.body.size());
  }
  const double n = static_cast<double>(std::max<std::int64_t>(count, 1));
  traits.messages = count;
  traits.multipart = static_cast<double>(multipart) / n;
  traits.withAttachments = static_cast<double>(attachments) / n;
  traits.encodedWords = static_cast<double>(encoded) / n;
  traits.distinctSenders = static_cast<std::int64_t>(senders.size());
  traits.meanBytes = bytes / n;
  return traits;
}

inline void printRealisticTraits(const char* label, const RealisticTraits& t) {
  std::printf(
      "%s: %lld messages, %.0f%% multipart, %.0f%% with attachments, %.0f%% with encoded words in ISO-2022-JP, "
      "KOI8-R, ISO-8859-1 or windows-1252, %lld distinct senders, %.0f bytes a message\n",
      label, static_cast<long long>(t.messages), 100 * t.multipart, 100 * t.withAttachments, 100 * t.encodedWords,
      static_cast<long long>(t.distinctSenders), t.meanBytes);
}

}  // namespace kestovar::bench
