// Reading search text, writing it back, and reading requests in plain English and Turkish.

#include <gtest/gtest.h>

#include "core/rules/natural_search.hpp"
#include "core/rules/search_query.hpp"

namespace quenvale {
namespace search_parsing_test {

using Date = std::chrono::system_clock::time_point;
using Term = SearchQuery::Term;

// Built on the first call, so the constant `now`, which is initialised before any test runs, can
// already use it. The tests share this one calendar, which keeps expected dates independent of the
// machine's own time zone.
const SearchCalendar& calendar() {
  static const SearchCalendar cal = SearchCalendar::gregorian("Europe/Istanbul", 2);
  return cal;
}
// Dereferences the result without a check, so it is for dates the calendar can represent; an
// out-of-range year gives no date at all. A month past 12 is fine and rolls over.
Date day(int y, int m, int d) { return *calendar().date(y, m, d); }
/// Wednesday 13 March 2024, 15:30 in Istanbul.
const Date now = day(2024, 3, 13) + std::chrono::hours(15) + std::chrono::minutes(30);

std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }
// The order matters, because the filename lists are compared element by element. A query holding
// exactly this list is written back as has:image rather than as five filename: words.
const std::vector<std::string> imageExtensions = words({".jpg", ".jpeg", ".png", ".heic", ".gif"});

TEST(SearchCalendar, DaysWeeksMonthsAndOverflow) {
  // Month 13 of 2024 carries into January 2025 instead of being refused.
  EXPECT_EQ(SearchQuery::dateText(day(2024, 13, 1), calendar()), "2025-01-01");
  // 13 March 2024 is a Wednesday and the 11th is the Monday before it, so weeks here begin on
  // Monday.
  EXPECT_EQ(*calendar().startOf(SearchCalendar::Unit::week, now), day(2024, 3, 11));
  EXPECT_EQ(*calendar().startOf(SearchCalendar::Unit::month, now), day(2024, 3, 1));
  EXPECT_EQ(*calendar().startOf(SearchCalendar::Unit::year, now), day(2024, 1, 1));
  // February has no 31st, so the day is cut back to the last one of the month, the 29th in a leap
  // year.
  EXPECT_EQ(*calendar().adding(SearchCalendar::Unit::month, -1, day(2024, 3, 31)), day(2024, 2, 29));
  // A year far beyond the clock's range must give no date, not a wrapped one.
  EXPECT_FALSE(calendar().date(9'000'000'000LL, 1, 1));
  // The smallest 64-bit count has no positive counterpart, so the step must be refused before any
  // arithmetic overflows.
  EXPECT_FALSE(calendar().adding(SearchCalendar::Unit::day, std::numeric_limits<std::int64_t>::min(), now));
}

// Each row is checked three ways: the parsed fields, the canonical text written from them, and a
// second parse of that text. What is not recognised as a criterion must survive as an ordinary
// word, so nothing typed is silently lost.
TEST(SearchQuery, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    SearchQuery expected;
    // Written in a fixed order whatever order was typed: plain terms, then the criteria, then
    // exclusions. Turkish keys come back in English, so "kimden:x" becomes "from:x" and "önce:"
    // becomes "before:".
    const char* canonical;
  };
  // Starts from a default query, so a row sets just the fields its text should produce and the
  // others must still equal their defaults.
  auto q = [](auto&& fill) {
    SearchQuery query;
    fill(query);
    return query;
  };
  const Case cases[] = {
      {"", SearchQuery{}, ""},
      {"  \t\n ", SearchQuery{}, ""},
      {R"(report "from:sales team" -draft is:unread)", q([](SearchQuery& s) {
         // The quotes surround the whole of "from:sales team", yet it is still read as a sender.
         // Writing it back moves the quotes to the value.
         s.terms = {{"report", false}};
         s.from = {"sales team"};
         s.excluded = {{"draft", false}};
         s.isUnread = true;
       }),
       R"(report from:"sales team" is:unread -draft)"},
      {"FROM:Billing is:UNREAD", q([](SearchQuery& s) {
         s.from = {"Billing"};
         s.isUnread = true;
       }),
       "from:Billing is:unread"},
      {"- -x", q([](SearchQuery& s) {
         // A hyphen standing alone is a word; it excludes something only when text follows it
         // directly.
         s.terms = {{"-", false}};
         s.excluded = {{"x", false}};
       }),
       "- -x"},
      {R"(-"cold call")", q([](SearchQuery& s) {
         s.excluded = {{"cold call", true}};
       }),
       R"(-"cold call")"},
      {"has:photo", q([](SearchQuery& s) { s.filename = imageExtensions; }), "has:image"},
      {"has:resim", q([](SearchQuery& s) { s.filename = imageExtensions; }), "has:image"},
      {"has:ek", q([](SearchQuery& s) { s.hasAttachment = true; }), "has:attachment"},
      {"has:pdf has:word", q([](SearchQuery& s) {
         // Two file kinds add up in one list. That list has no short form, so it is written out
         // one extension at a time.
         s.filename = words({".pdf", ".doc", ".docx", ".pages"});
       }),
       "filename:.pdf filename:.doc filename:.docx filename:.pages"},
      {"has:video is:important", q([](SearchQuery& s) {
         s.terms = {{"has:video", false}, {"is:important", false}};
       }),
       "has:video is:important"},
      {"before:5.3.2024", q([](SearchQuery& s) { s.before = day(2024, 3, 5); }), "before:2024-03-05"},
      {"önce:2024-03-05", q([](SearchQuery& s) { s.before = day(2024, 3, 5); }), "before:2024-03-05"},
      {"before:2024/03/05 before:2024-03", q([](SearchQuery& s) {
         // Dates are read as 2024-03-05 or 5.3.2024. Slashes, a missing day or an added time leave
         // the token as a word, exactly as typed.
         s.terms = {{"before:2024/03/05", false}, {"before:2024-03", false}};
       }),
       "before:2024/03/05 before:2024-03"},
      {"after:2024-03-05T10:00", q([](SearchQuery& s) {
         s.terms = {{"after:2024-03-05T10:00", false}};
       }),
       "after:2024-03-05T10:00"},
      {"önce:99999.1.1", q([](SearchQuery& s) {
         s.terms = {{"önce:99999.1.1", false}};
       }),
       "önce:99999.1.1"},
      {"sonra:2024-03-05 before:2024-04-01", q([](SearchQuery& s) {
         s.after = day(2024, 3, 5);
         s.before = day(2024, 4, 1);
       }),
       "after:2024-03-05 before:2024-04-01"},
      {"subject:re:budget :x to:", q([](SearchQuery& s) {
         // Only the first colon separates key from value, so the subject keeps "re:budget". With
         // nothing before the colon, or nothing after it, the token stays a word.
         s.subject = {"re:budget"};
         s.terms = {{":x", false}, {"to:", false}};
       }),
       ":x to: subject:re:budget"},
      {"kimden:x kime:y konu:z durum:okunmamış durum:bayraklı dosya:a.txt", q([](SearchQuery& s) {
         s.from = {"x"};
         s.to = {"y"};
         s.subject = {"z"};
         s.isUnread = true;
         s.isFlagged = true;
         s.filename = {"a.txt"};
       }),
       "from:x to:y subject:z filename:a.txt is:unread is:flagged"},
      {"is:unread is:read", q([](SearchQuery& s) { s.isUnread = false; }), "is:read"},
      {R"(say "" "annual report")", q([](SearchQuery& s) {
         // The empty pair of quotes is a token of its own, but parsing drops it, since there is
         // nothing to search for.
         s.terms = {{"say", false}, {"annual report", true}};
       }),
       R"(say "annual report")"},
  };
  for (const Case& c : cases) {
    const SearchQuery parsed = SearchQuery::parsing(c.text, calendar());
    EXPECT_EQ(parsed, c.expected) << c.text;
    EXPECT_EQ(parsed.text(calendar()), c.canonical) << c.text;
    // A failure here means the writer lost something the parser needs, such as the quotes around a
    // value with a space.
    EXPECT_EQ(SearchQuery::parsing(parsed.text(calendar()), calendar()), parsed) << "round trip of " << c.text;
  }
}

TEST(SearchQuery, TokensKeepQuotedTextWhole) {
  using Token = SearchQuery::Token;
  // Quotes are removed from the text, and one quoted part marks the whole token as quoted.
  EXPECT_EQ(SearchQuery::tokens(R"(from:"sales team" x)"),
            (std::vector<Token>{{"from:sales team", true}, {"x", false}}));
  // A missing closing quote takes everything to the end of the text, spaces included.
  EXPECT_EQ(SearchQuery::tokens(R"("unclosed quote runs)"), (std::vector<Token>{{"unclosed quote runs", true}}));
  EXPECT_EQ(SearchQuery::tokens(R"(a "" b)"), (std::vector<Token>{{"a", false}, {"", true}, {"b", false}}));
}

// --- Requests in plain language -----------------------------------------------------------------

struct Reading {
  // The rows fill these fields by position, so moving or inserting one changes what existing rows
  // mean. Fields left out at the end keep their defaults, which assert that the request produced
  // no such criterion.
  std::vector<std::string> terms;
  std::vector<std::string> from = {};
  std::vector<std::string> to = {};
  std::optional<Date> after = std::nullopt;
  std::optional<Date> before = std::nullopt;
  std::optional<bool> isUnread = std::nullopt;
  std::optional<bool> hasAttachment = std::nullopt;
  std::vector<std::string> filename = {};
  std::optional<bool> isFlagged = std::nullopt;
};

void expectReading(const SearchQuery& q, const Reading& r, const std::string& text) {
  std::vector<std::string> terms;
  // Only the words are compared here, so a row does not say whether a term was a phrase.
  for (const Term& term : q.terms) terms.push_back(term.text);
  EXPECT_EQ(terms, r.terms) << text;
  EXPECT_EQ(q.from, r.from) << text;
  EXPECT_EQ(q.to, r.to) << text;
  EXPECT_EQ(q.after, r.after) << text;
  EXPECT_EQ(q.before, r.before) << text;
  EXPECT_EQ(q.isUnread, r.isUnread) << text;
  EXPECT_EQ(q.hasAttachment, r.hasAttachment) << text;
  EXPECT_EQ(q.filename, r.filename) << text;
  EXPECT_EQ(q.isFlagged, r.isFlagged) << text;
}

// Dates count from Wednesday 13 March 2024. A closed period runs from its first day to the first
// day after it, so "geçen hafta" is 4 to 11 March, while "son 3 gün" gives 10 March with no upper
// bound. A month without a year is the latest one already begun: "aralık" is December 2023 and
// "march" is the current March.
TEST(NaturalSearch, ReadsRequestsInEnglishAndTurkish) {
  // A Turkish case ending alone does not make a sender: "muhasebeden gelen" names one, but
  // "muhasebeden faturalar" keeps the word as a term. Numbers that cannot be used stay as words
  // too, such as the 3000 in "june 3000" or the huge count before "gün".
  const std::pair<const char*, Reading> cases[] = {
      {"geçen hafta Amazon’dan gelen okunmamış mailler", {{}, {"amazon"}, {}, day(2024, 3, 4), day(2024, 3, 11), true}},
      {"PDFs from accounting last month",
       {{}, {"accounting"}, {}, day(2024, 2, 1), day(2024, 3, 1), std::nullopt, std::nullopt, words({".pdf"})}},
      {"son 3 gün faturalar", {{"fatura"}, {}, {}, day(2024, 3, 10)}},
      {"last 2 weeks invoices", {{"invoices"}, {}, {}, day(2024, 2, 28)}},
      {"muhasebeden gelen faturalar", {{"fatura"}, {"muhasebe"}}},
      {"muhasebeden faturalar", {{"muhasebeden", "fatura"}}},
      {"muhasebeye giden dosyalar", {{}, {}, {"muhasebe"}}},
      {"muhasebe'ye giden", {{}, {}, {"muhasebe"}}},
      {"emails sent to finance", {{}, {}, {"finance"}}},
      {"emails mailed to finance", {{"mailed"}, {}, {"finance"}}},
      {"mart 2024 fatura", {{"fatura"}, {}, {}, day(2024, 3, 1), day(2024, 4, 1)}},
      {"aralık", {{}, {}, {}, day(2023, 12, 1), day(2024, 1, 1)}},
      {"may 2024", {{"may", "2024"}}},
      {R"("bu hafta")", {{"bu hafta"}}},
      {"BUGÜN İZMİR ekli", {{"izmir"}, {}, {}, day(2024, 3, 13), std::nullopt, std::nullopt, true}},
      {"dün gelen fotoğraflar",
       {{}, {}, {}, day(2024, 3, 12), day(2024, 3, 13), std::nullopt, std::nullopt, imageExtensions}},
      {"this year unread", {{}, {}, {}, day(2024, 1, 1), std::nullopt, true}},
      {"son 99999999999999999 gün", {{"son", "99999999999999999", "gün"}}},
      {"son 2 ay raporlar", {{"rapor"}, {}, {}, day(2024, 1, 13)}},
      {"işaretli sunumlar",
       {{}, {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, words({".ppt", ".pptx", ".key"}), true}},
      {"starred emails from John@X.org",
       {{}, {"john@x.org"}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, true}},
      {"invoices this week", {{"invoices"}, {}, {}, day(2024, 3, 11)}},
      {"kimden ali", {{}, {"ali"}}},
      {"eylül 1999", {{}, {}, {}, day(1999, 9, 1), day(1999, 10, 1)}},
      {"june 3000", {{"3000"}, {}, {}, day(2023, 6, 1), day(2023, 7, 1)}},
      // "from" before a date introduces the date, not a sender
      {"emails from yesterday", {{}, {}, {}, day(2024, 3, 12), day(2024, 3, 13)}},
      {"invoices from last week from ali", {{"invoices"}, {"ali"}, {}, day(2024, 3, 4), day(2024, 3, 11)}},
      {"reports from the last 3 days", {{"reports"}, {}, {}, day(2024, 3, 10)}},
      {"from march", {{}, {}, {}, day(2024, 3, 1), day(2024, 4, 1)}},
      {"from ali yesterday", {{}, {"ali"}, {}, day(2024, 3, 12), day(2024, 3, 13)}},
  };
  for (const auto& [text, reading] : cases)
    expectReading(NaturalSearch::interpret(text, now, calendar()), reading, text);
}

TEST(NaturalSearch, LongTextIsBoundedAndNeverARequest) {
  std::string text;
  // Thirteen characters repeated 40,000 times make a text of 520,000 characters, far longer than
  // any typed request.
  for (int i = 0; i < 40'000; ++i) text += "muhasebe'den ";
  EXPECT_FALSE(NaturalSearch::looksNatural(text, now, calendar()));
  const SearchQuery reading = NaturalSearch::interpret(text, now, calendar());
  // A word takes at least one character and a space, so a limit on characters also limits words to
  // about half that number.
  EXPECT_LE(reading.from.size() + reading.terms.size(), NaturalSearch::maxRequestCharacters / 2)
      << "only the first characters are read";
  // The start of an overlong text is still interpreted; it is cut short, not rejected.
  EXPECT_EQ(reading.from.front(), "muhasebe");
}

TEST(NaturalSearch, WordHelpers) {
  // Lower-cases the word and cuts the ending after the apostrophe, here the typographic one.
  // Surrounding brackets and quotation marks go as well, but a closing full stop stays.
  EXPECT_EQ(NaturalSearch::normalize("Amazon’dan"), "amazon");
  EXPECT_EQ(NaturalSearch::normalize("(İZMİR)"), "izmir");
  EXPECT_EQ(NaturalSearch::normalize("sonu."), "sonu.");
  EXPECT_EQ(NaturalSearch::normalize("«ann@x.org»"), "ann@x.org");
  EXPECT_EQ(NaturalSearch::stripPlural("faturalar"), "fatura");
  // Both the plural and the possessive vowel after it are removed.
  EXPECT_EQ(NaturalSearch::stripPlural("dosyaları"), "dosya");
  // Taking off the ending would leave just "il", so the word is kept whole.
  EXPECT_EQ(NaturalSearch::stripPlural("iller"), "iller");
  EXPECT_EQ(NaturalSearch::senderName("muhasebeden", false, "gelen"), "muhasebe");
  EXPECT_EQ(NaturalSearch::senderName("evden", false, "gelen"), std::nullopt) << "too short";
  EXPECT_EQ(NaturalSearch::recipientName("ali", true, "gelen"), std::nullopt) << "needs a sending word first";
  EXPECT_EQ(NaturalSearch::recipientName("aliye", false, "giden"), "ali");
  EXPECT_TRUE(NaturalSearch::hasApostropheSuffix("ISTANBUL'dan", "ıstanbul", {"dan"})) << "Turkish lower case";
}

// Typed search syntax, file names and a plain single word are left to ordinary search. One word is
// enough when it carries a meaning of its own, as "okunmamış" or "bugün" does, or has a plural
// ending like "faturalar".
TEST(NaturalSearch, LooksNatural) {
  const std::pair<const char*, bool> cases[] = {
      {"from:finance", false}, {"-spam", false},    {"rapor.pdf", false},  {"fatura", false},
      {"faturalar", true},     {"okunmamış", true}, {"mail", true},        {R"("bu hafta")", false},
      {"two words", true},     {"", false},         {"report .pdf", true}, {"bugün", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NaturalSearch::looksNatural(text, now, calendar()), expected) << text;
  }
}

// The model's reading is a suggestion, checked against the words of the request and completed from
// the rules' reading. Each block below covers one part of that check.
TEST(NaturalSearch, MergesModelReadingWithinTheRequest) {
  auto query = [](std::vector<Term> terms, std::vector<std::string> from = {}) {
    SearchQuery q;
    q.terms = std::move(terms);
    q.from = std::move(from);
    return q;
  };
  {  // invented keyword and sender go; senders then come from the rules (none)
    const std::string text = "okunmamış mailler";
    SearchQuery model = query({{"fatura", false}}, {"amazon"});
    // The rules read "okunmamış" as unread, which the model's query lacks, so the merged query
    // takes it from here.
    SearchQuery rules = NaturalSearch::interpret(text, now, calendar());
    SearchQuery merged = NaturalSearch::merge(model, rules, text);
    EXPECT_TRUE(merged.terms.empty());
    EXPECT_TRUE(merged.from.empty());
    EXPECT_EQ(merged.isUnread, true);
  }
  {  // a sender the rules did not find becomes a phrase term, kept when grounded
    // "Ekibi" is not a word of the request, but "ekibinden" begins with it, which is enough to
    // ground the name.
    const std::string text = "muhasebe ekibinden raporlar";
    SearchQuery merged = NaturalSearch::merge(query({}, {"Muhasebe Ekibi"}), query({}), text);
    ASSERT_EQ(merged.terms.size(), 1u);
    EXPECT_EQ(merged.terms[0], (Term{"Muhasebe Ekibi", true}));
    EXPECT_TRUE(merged.from.empty());
  }
  {  // no date word: the model's bounds go; digits count as a date word
    SearchQuery model = query({{"rapor", false}});
    // The same bound is tried against two requests: "rapor göster" has no sign of a date and loses
    // it, "rapor 2024" has digits and keeps it.
    model.after = day(2024, 1, 1);
    EXPECT_FALSE(NaturalSearch::merge(model, query({}), std::string("rapor göster")).after);
    EXPECT_TRUE(NaturalSearch::merge(model, query({}), std::string("rapor 2024")).after);
  }
  {  // grounding by prefix, covered rule terms, duplicates and filler words
    // "faturalar" is accepted because it begins with the request's word "fatura", and its
    // capitalised twin is a duplicate. The rules' "fatura" is already covered by it, and the
    // remaining words are dropped although the request contains them.
    SearchQuery model = query({{"faturalar", false}, {"Faturalar", false}, {"pdf", false}});
    SearchQuery rules = query({{"fatura", false}, {"unread", false}, {"ek", false}});
    SearchQuery merged = NaturalSearch::merge(model, rules, std::string("fatura pdf unread ek"));
    ASSERT_EQ(merged.terms.size(), 1u);
    EXPECT_EQ(merged.terms[0].text, "faturalar");
  }
  {  // two-letter keyword must be equal to a request word
    EXPECT_TRUE(NaturalSearch::isGrounded("ab", "ab cd"));
    // "abc" begins with "ab", but a prefix this short would match too many words to prove
    // anything.
    EXPECT_FALSE(NaturalSearch::isGrounded("ab", "abc"));
    EXPECT_TRUE(NaturalSearch::isGrounded("faturalar", "fatura"));
  }
  {  // without text: only fill-ins, filler and name terms removed
    // With no request text nothing can be checked for grounding, so "x" stays. "X" repeats it in
    // another case, and "amazon" repeats the sender's name.
    SearchQuery model = query({{"amazon", false}, {"x", false}, {"X", false}}, {"Amazon"});
    SearchQuery rules;
    rules.isUnread = true;
    SearchQuery merged = NaturalSearch::merge(model, rules, std::nullopt);
    EXPECT_EQ(merged.terms, (std::vector<Term>{{"x", false}}));
    EXPECT_EQ(merged.isUnread, true);
  }
}

}  // namespace search_parsing_test
}  // namespace quenvale
