// Address values, the RFC 5322 address-list parser and the header text written back.
#include <gtest/gtest.h>

#include "mailproto/mime/address_parser.hpp"
#include "mailproto/mime/email_address.hpp"
#include "mailproto/mime/unicode_text.hpp"

using namespace tarnwick;

namespace {

AddressListEntry invalid(std::string text) { return AddressListEntry::invalid(std::move(text)); }

// Flattens parsed entries into one string, so a table row checks kind, name, address and order in
// a single comparison. A mailbox gives M[name|address], a group G[name:...] with ";" after each
// member, and anything else I[text]. An absent name shows as "-", so a name that is really "-"
// would look the same.
std::string show(const std::vector<AddressListEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    // asMailbox() and asGroup() are null for the other kinds. What is left is taken as invalid and
    // asInvalid() is dereferenced without a check, so a further kind of entry would need its own
    // branch here.
    if (auto* m = e.asMailbox())
      out += "M[" + m->name.value_or("-") + "|" + m->address + "]";
    else if (auto* g = e.asGroup()) {
      out += "G[" + g->name + ":";
      for (const auto& member : g->members) out += member.name.value_or("-") + "|" + member.address + ";";
      out += "]";
    } else
      out += "I[" + e.asInvalid()->text + "]";
  }
  return out;
}

}  // namespace

TEST(AddressValues, ConstructionAndMailboxes) {
  // An empty name is stored as no name, but the next check shows that a single space is kept: the
  // constructor does not trim.
  EXPECT_EQ(EmailAddress("", "a@b").name, std::nullopt);
  EXPECT_EQ(EmailAddress(" ", "a@b").name, " ");
  const EmailAddress a(std::nullopt, "a@x"), b("B", "b@x"), c(std::nullopt, "c@x");
  const std::vector<AddressListEntry> list = {AddressListEntry::mailbox(a), AddressListEntry::group("G", {b, c}),
                                              invalid("junk"), AddressListEntry::mailbox(a)};
  // mailboxes() puts group members in the place of their group, leaves out invalid entries and
  // keeps duplicates, so a, G{b, c}, junk, a gives a, b, c, a.
  EXPECT_EQ(mailboxes(list), (std::vector<EmailAddress>{a, b, c, a}));
  // Member order counts in group equality.
  EXPECT_NE(AddressListEntry::group("G", {b, c}), AddressListEntry::group("G", {c, b}));
  // fromText() needs text that yields exactly one entry; two addresses or none give nullopt rather
  // than the first or an empty entry.
  EXPECT_EQ(AddressListEntry::fromText("a@x, b@x"), std::nullopt);
  EXPECT_EQ(AddressListEntry::fromText(""), std::nullopt);
  EXPECT_EQ(AddressListEntry::fromText("a@x"), AddressListEntry::mailbox(a));
}

TEST(AddressParser, Table) {
  // The name labels a failing row, and expected is written in the notation of show().
  struct Case {
    const char* name;
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"blank", "  \t ", ""},
      {"commas-and-comments", " , (c) ,, ", ""},
      {"bare", "user@example.com", "M[-|user@example.com]"},
      {"cfws-around-at-and-dots", "user (x) @ example (y) . com", "M[-|user@example.com]"},
      {"comment-name", "user@example.com (John Doe)", "M[John Doe|user@example.com]"},
      {"first-nonempty-comment", "user@example.com () (Second) (Third)", "M[Second|user@example.com]"},
      {"comment-before-gives-no-name", "(Before) user@example.com", "M[-|user@example.com]"},
      {"name-addr", "John Doe <john@example.com>", "M[John Doe|john@example.com]"},
      {"folded-name", "John\r\n Doe <john@example.com>", "M[John Doe|john@example.com]"},
      {"angle-then-comment", "<john@example.com> (Comment)", "M[-|john@example.com]"},
      {"quoted-comma", "\"Doe, John\" <john@example.com>", "M[Doe, John|john@example.com]"},
      {"unquoted-comma", "Doe, John <john@example.com>", "I[Doe]M[John|john@example.com]"},
      {"encoded-name", "=?utf-8?q?J=C3=B6rg?= <j@example.com>", "M[J\xC3\xB6rg|j@example.com]"},
      {"encoded-run", "=?utf-8?q?a?= =?utf-8?q?b?= <j@x.org>", "M[ab|j@x.org]"},
      {"encoded-glued-stays", "x=?utf-8?q?a?= <j@x.org>", "M[x=?utf-8?q?a?=|j@x.org]"},
      {"dot-in-phrase", "John Q. Public <jqp@x.org>", "M[John Q. Public|jqp@x.org]"},
      {"group", "Team: a@x.org, B <b@x.org>;", "G[Team:-|a@x.org;B|b@x.org;]"},
      {"empty-group", "Undisclosed recipients:;", "G[Undisclosed recipients:]"},
      {"group-then-mailbox", "G: a@x.org;, c@x.org", "G[G:-|a@x.org;]M[-|c@x.org]"},
      {"group-missing-semicolon", "G: a@x.org, b@x.org", "G[G:-|a@x.org;-|b@x.org;]"},
      {"group-name-only", "G:", "G[G:]"},
      {"quoted-local", "\"john doe\"@x.org", "M[-|\"john doe\"@x.org]"},
      {"needless-quotes", "\"john\"@x.org", "M[-|john@x.org]"},
      {"domain-literal", "a@[192.168.0.1]", "M[-|a@[192.168.0.1]]"},
      {"obsolete-route", "<@route.example,@other:user@x.org>", "M[-|user@x.org]"},
      {"obsolete-local", "john . doe@x.org", "M[-|john.doe@x.org]"},
      {"lenient-name-with-at", "john@x.org <JOHN@x.org>", "M[john@x.org|JOHN@x.org]"},
      {"name-spells-other-address", "evil@x.org <good@y.org>", "I[evil@x.org <good@y.org>]"},
      {"lenient-specials-in-name", "John [Sales] <j@x.org>", "M[John [Sales]|j@x.org]"},
      {"unterminated-comment", "a@x.org, (open", "M[-|a@x.org]I[(open]"},
      {"trailing-crlf", "a@x.org\r\n", "I[a@x.org\r\n]"},
      {"invalid-encoded", "=?utf-8?q?caf=C3=A9?=", "I[caf\xC3\xA9]"},
      {"invalid-quoted", "\"just text\"", "I[just text]"},
      {"nested-comment", "a@x.org (outer (inner) text)", "M[outer (inner) text|a@x.org]"},
      {"garbage", "@@@, ok@x.org", "I[@@@]M[-|ok@x.org]"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(AddressParser::parseAddressList(c.input)), c.expected) << c.name;
}

TEST(AddressParser, SingleMailbox) {
  // Here the unquoted comma belongs to the name. parseAddressList() splits the same text into two
  // entries, so the two functions are not interchangeable.
  EXPECT_EQ(AddressParser::parseMailbox("Doe, John <john@example.com>"), EmailAddress("Doe, John", "john@example.com"));
  EXPECT_EQ(AddressParser::parseMailbox("evil@x.org <good@y.org>"), std::nullopt);
  EXPECT_EQ(AddressParser::parseMailbox("john@x.org <JOHN@x.org>"), EmailAddress("john@x.org", "JOHN@x.org"));
  // A group is refused even when it holds exactly one member.
  EXPECT_EQ(AddressParser::parseMailbox("G: a@x.org;"), std::nullopt);
  EXPECT_EQ(AddressParser::parseMailbox("not an address"), std::nullopt);
  // Blanks around the address are dropped before the result is compared.
  EXPECT_EQ(EmailAddress::fromText(" a@x.org "), EmailAddress(std::nullopt, "a@x.org"));
}

TEST(AddressParser, TextsPastTheLimitAreNotReadButKept) {
  // A long list is read whole; past the limit nothing is parsed (a few hundred megabytes of To
  // header would cost gigabytes) and the text is kept as it was.
  std::string list;
  // Each round adds 15 bytes, so the list is 60,000 bytes and must stay within maximumTextLength
  // for the count below to hold. It ends in a comma, and the empty item after that comma must not
  // become entry 4001.
  for (int i = 0; i < 4000; ++i) list += "a@example.org, ";
  const auto read = AddressParser::parseAddressList(list);
  // The size is asserted first because back() on an empty vector is undefined.
  ASSERT_EQ(read.size(), 4000u);
  ASSERT_NE(read.back().asMailbox(), nullptr);

  // The loop runs while the size is still at the limit or below, so the result is at least one
  // byte past it, whatever the limit is set to.
  std::string over;
  while (over.size() <= AddressParser::maximumTextLength) over += list;
  const auto refused = AddressParser::parseAddressList(over);
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_NE(refused[0].asInvalid(), nullptr);
  EXPECT_EQ(refused[0].asInvalid()->text, over);
  // The quoted name alone holds as many bytes as the limit, so the quotes and the address push a
  // well-formed mailbox over it. The refusal comes from length, not syntax.
  EXPECT_EQ(AddressParser::parseMailbox("\"" + std::string(AddressParser::maximumTextLength, 'q') + "\" <a@b.c>"),
            std::nullopt);
  // An unclosed quote makes one invalid entry, read once.
  const auto unclosed = AddressParser::parseAddressList("\"" + std::string(64 * 1024, 'q'));
  ASSERT_EQ(unclosed.size(), 1u);
  EXPECT_EQ(unclosed[0].kind(), AddressListEntry::Kind::invalid);
}

TEST(AddressHeaderText, Table) {
  struct Case {
    const char* name;
    EmailAddress address;
    // wire is what headerText(false) returns, in pure ASCII; utf8 is what headerText(true)
    // returns, where non-ASCII letters may stay as they are.
    std::string wire, utf8;
  };
  // Names made of plain words stay bare; a dot, a comma or a double space forces quotes. Double
  // quotes inside a name give an encoded word on the wire and backslash escapes in the UTF-8 form.
  // A control character is encoded in both forms: bytes 61 01 62 become YQFi. That literal is
  // split because \x01b would be read as one longer hex escape. An address the parser would not
  // return in that spelling, such as one with needless quotes, is encoded whole.
  const std::vector<Case> cases = {
      {"bare", {std::nullopt, "a@x.org"}, "a@x.org", "a@x.org"},
      {"plain-name", {"John Doe", "a@x.org"}, "John Doe <a@x.org>", "John Doe <a@x.org>"},
      {"dot", {"John Q. Doe", "a@x.org"}, "\"John Q. Doe\" <a@x.org>", "\"John Q. Doe\" <a@x.org>"},
      {"comma", {"Doe, John", "a@x.org"}, "\"Doe, John\" <a@x.org>", "\"Doe, John\" <a@x.org>"},
      {"two-spaces", {"A  B", "a@x.org"}, "\"A  B\" <a@x.org>", "\"A  B\" <a@x.org>"},
      {"non-ascii", {"J\xC3\xB6rg", "a@x.org"}, "=?UTF-8?B?SsO2cmc=?= <a@x.org>", "J\xC3\xB6rg <a@x.org>"},
      {"non-ascii-punct", {"J\xC3\xB6rg!", "a@x.org"}, "=?UTF-8?B?SsO2cmch?= <a@x.org>", "\"J\xC3\xB6rg!\" <a@x.org>"},
      {"quote", {"Say \"hi\"", "a@x.org"}, "=?UTF-8?B?U2F5ICJoaSI=?= <a@x.org>", "\"Say \\\"hi\\\"\" <a@x.org>"},
      {"control",
       {"a\x01"
        "b",
        "a@x.org"},
       "=?UTF-8?B?YQFi?= <a@x.org>",
       "=?UTF-8?B?YQFi?= <a@x.org>"},
      {"not-an-address",
       {std::nullopt, "not an address"},
       "=?UTF-8?B?bm90IGFuIGFkZHJlc3M=?=",
       "=?UTF-8?B?bm90IGFuIGFkZHJlc3M=?="},
      {"needless-quotes",
       {std::nullopt, "\"john\"@x.org"},
       "=?UTF-8?B?ImpvaG4iQHgub3Jn?=",
       "=?UTF-8?B?ImpvaG4iQHgub3Jn?="},
      {"domain-literal", {std::nullopt, "a@[10.0.0.1]"}, "a@[10.0.0.1]", "a@[10.0.0.1]"},
      {"needed-quotes", {std::nullopt, "\"a b\"@x.org"}, "\"a b\"@x.org", "\"a b\"@x.org"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.address.headerText(false), c.wire) << c.name;
    EXPECT_EQ(c.address.headerText(true), c.utf8) << c.name;
  }
  EXPECT_EQ(AddressListEntry::group("Team", {}).headerText(false), "Team:;");
  // An empty group name is written as a pair of quotes, so that a phrase still stands before the
  // colon.
  EXPECT_EQ(AddressListEntry::group("", {EmailAddress(std::nullopt, "a@x.org")}).headerText(false), "\"\": a@x.org;");
  EXPECT_EQ(AddressListEntry::group("Team", {EmailAddress(std::nullopt, "a@x.org"), EmailAddress("B", "b@x.org")})
                .description(),
            "Team: a@x.org, B <b@x.org>;");
  EXPECT_EQ(invalid("@@@").headerText(false), "@@@");
  // Written bare, this text would read back as a mailbox. It is therefore quoted in the UTF-8 form
  // and encoded on the wire, whereas @@@ above can stand as it is.
  EXPECT_EQ(invalid("a@x.org").headerText(true), "\"a@x.org\"");
  EXPECT_EQ(invalid("a@x.org").headerText(false), "=?UTF-8?B?YUB4Lm9yZw==?=");
  EXPECT_EQ(invalid("").headerText(false), "\"\"");
}

TEST(AddressHeaderText, RoundTripsThroughParser) {
  // Each value would change meaning if written unprotected: the comma would split the list, the
  // parentheses would read as a comment, and =?not?x?word?= has the outline of an encoded word.
  const std::vector<EmailAddress> addresses = {
      {"Doe, John", "john@example.com"}, {"J\xC3\xB6rg M\xC3\xBCller", "j@x.org"},
      {"Say \"hi\"", "s@x.org"},         {std::nullopt, "\"a b\"@x.org"},
      {"=?not?x?word?=", "w@x.org"},     {"(paren)", "p@x.org"},
  };
  for (const auto& address : addresses) {
    const auto entries = AddressParser::parseAddressList(address.headerText(false));
    // One entry is required before entries[0] is touched; a badly protected name could give
    // several.
    ASSERT_EQ(entries.size(), 1u) << address.headerText(false);
    EXPECT_EQ(entries[0], AddressListEntry::mailbox(address)) << address.headerText(false);
  }
}

// Dot-atoms and control characters are read on bytes while the text is ASCII: the answers are
// those of the code points, for ASCII, UTF-8, broken UTF-8 and controls anywhere.
TEST(AddressCharacters, BytesAnswerAsCodePoints) {
  // The NUL is added through std::string(1, '\0') because a plain literal would end there when
  // converted. The c1 row is split so that the c of control is not taken into the hex escape.
  const std::vector<std::string> texts = {
      "",
      "a",
      "example.test",
      "first.last",
      ".leading",
      "trailing.",
      "double..dot",
      "with space",
      "tab\there",
      "line\nend",
      "nul" + std::string(1, '\0') + "inside",
      "del\x7F",
      "\x1F",
      "specials()<>[]:;@\\,\"",
      "all!#$%&'*+-/=?^_`{|}~",
      "caf\xC3\xA9.example",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
      "c1\xC2\x85"
      "control",
      "nbsp\xC2\xA0",
      "broken\xC3",
      "\xFF\xFE",
      "\xC3(",
      "ascii\x01then\xC3\xA9",
      "\xE6\x97\xA5\xE6\x9C\xAC.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
      "emoji\xF0\x9F\x98\x80",
      "overlong\xC0\xAF",
      "surrogate\xED\xA0\x80",
  };
  for (const std::string& text : texts) {
    const std::u32string scalars = toScalars(text);
    // The argument type picks the overload: std::string takes the byte version, u32string_view the
    // code point version, which serves as the reference.
    EXPECT_EQ(isDotAtom(text), isDotAtom(std::u32string_view(scalars))) << text;
    EXPECT_EQ(containsControlCharacter(text), containsControlCharacter(std::u32string_view(scalars))) << text;
  }
}
