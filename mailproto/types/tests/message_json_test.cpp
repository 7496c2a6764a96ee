/*
 * Converts message summaries, parts and whole messages to JSON and back. Writing has one fixed
 * form, while reading also accepts shorter or plain-text forms of addresses and references, so the
 * tests cover both the exact output and the tolerated input. Wrong types and missing required keys
 * must throw, whereas some malformed identifiers are dropped quietly. An embedded message summary
 * sits inside a part, which makes the reader recursive.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mailproto/types/message_json.hpp"
#include "mailproto/types/mime_json.hpp"

namespace tarnwick {
namespace {

using nlohmann::json;

TEST(MessageInfoJson, MinimalValue) {
  const json j = MessageInfo(SequenceNumber(3));
  // The list keys are written even when empty, but an absent single value such as "from" has no
  // key at all.
  for (const char* key : {"fromAddresses", "replyToAddresses", "toAddresses", "ccAddresses", "bccAddresses", "replyTo",
                          "to", "cc", "bcc", "flags", "parts"})
    EXPECT_EQ(j.at(key), json::array()) << key;
  EXPECT_FALSE(j.contains("from"));
  EXPECT_FALSE(j.contains("uid"));
  EXPECT_EQ(j.at("sequenceNumber"), 3);

  const MessageInfo back = json::parse(R"({"sequenceNumber":3})").get<MessageInfo>();
  EXPECT_TRUE(back.toAddresses.empty());
  EXPECT_TRUE(back.flags.empty());
  EXPECT_FALSE(back.subject.has_value());
  EXPECT_FALSE(back.references.has_value());
  // sequenceNumber is the one key a summary cannot do without, as the parse above with nothing
  // else shows.
  EXPECT_ANY_THROW(json::parse(R"({"subject":"x"})").get<MessageInfo>());
}

TEST(MessageInfoJson, FullRoundTrip) {
  MessageInfo info(SequenceNumber(9));
  info.uid = UID(77);
  info.subject.emplace("Gr\u00FC\u00DFe");
  info.setFrom("J\u00F6rg <j@x.org>");
  // A group rather than a plain mailbox, so the structured address form has to survive the round
  // trip too.
  info.setTo({"Team: a@x.org;"});
  // 250 ms becomes the fraction .25, which a double holds exactly, so the comparisons below can
  // demand equality.
  info.date = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000250));
  info.internalDate = std::chrono::system_clock::time_point(std::chrono::seconds(1700000001));
  info.messageId = MessageID("abc", "x.org");
  info.references = std::vector<MessageID>{MessageID("r1", "x.org"), MessageID("r2", "x.org")};
  info.flags = {Flag::seen, Flag::custom("$Label1")};
  // The data holds a zero byte and 0xFF, which is not valid UTF-8. Written raw as a JSON string it
  // would make dump() throw. The explicit length 2 keeps the zero byte from ending the string.
  MessagePart pdf(Section{2}, "application/pdf", "attachment", "BASE64", "a.pdf", "<c@x>", 120,
                  std::string("\x00\xff", 2));
  MessageInfo inner(SequenceNumber(0));
  inner.subject = "inner";
  pdf.embeddedMessageInfo = inner;
  info.parts = {pdf};
  info.additionalFields = std::map<std::string, std::string>{{"list-id", "<l.x.org>"}};
  info.additionalHeaderFields = std::vector<HeaderField>{HeaderField("List-ID", "<l.x.org>")};
  info.size = 4096;

  const json j = info;
  EXPECT_EQ(j.at("from"), "J\u00F6rg <j@x.org>");
  EXPECT_EQ(j.at("messageId"), "<abc@x.org>");
  EXPECT_EQ(j.at("date"), 1700000000.25);
  // Going through text rather than reading j directly also tests that the value can be serialised
  // and parsed.
  const MessageInfo back = json::parse(j.dump()).get<MessageInfo>();
  EXPECT_EQ(back.uid, UID(77));
  EXPECT_EQ(back.subject, info.subject);
  EXPECT_EQ(back.fromAddresses, info.fromAddresses);
  EXPECT_EQ(back.toAddresses, info.toAddresses);
  EXPECT_EQ(back.date, info.date);
  EXPECT_EQ(back.internalDate, info.internalDate);
  EXPECT_EQ(back.messageId, info.messageId);
  EXPECT_EQ(back.references, info.references);
  EXPECT_EQ(back.flags, info.flags);
  ASSERT_EQ(back.parts.size(), 1u);
  EXPECT_EQ(back.parts[0].data, pdf.data);
  EXPECT_EQ(back.parts[0].size, 120);
  EXPECT_EQ(back.parts[0].embeddedMessageInfo->subject, "inner");
  EXPECT_EQ(back.additionalFields, info.additionalFields);
  EXPECT_EQ(back.additionalHeaderFields, info.additionalHeaderFields);
  EXPECT_EQ(back.size, 4096);
}

TEST(MessageInfoJson, LenientReading) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t fromCount;
    std::size_t toCount;
  };
  const std::vector<Case> cases = {
      {"from string of two", R"({"sequenceNumber":1,"from":"a@x.org, b@x.org"})", 2, 0},
      {"from array of two strings", R"({"sequenceNumber":1,"from":["a@x.org, b@x.org","c@x.org, d@x.org"]})", 4, 0},
      {"structured wins", R"({"sequenceNumber":1,"toAddresses":[],"to":["a@x.org"]})", 0, 0},
      {"to as one string", R"({"sequenceNumber":1,"to":"a@x.org"})", 0, 1},
  };
  // A string may hold several addresses, and so may each string of an array: two strings of two
  // give four. The structured key wins whenever it is present, so an empty "toAddresses" hides the
  // address in "to".
  for (const auto& c : cases) {
    const MessageInfo info = json::parse(c.text).get<MessageInfo>();
    EXPECT_EQ(info.fromAddresses.size(), c.fromCount) << c.name;
    EXPECT_EQ(info.toAddresses.size(), c.toCount) << c.name;
  }
  const auto noAt =
      json::parse(R"({"sequenceNumber":1,"messageId":"no-at-sign","inReplyTo":"<a@b>"})").get<MessageInfo>();
  // A string that is no message id is dropped, but a value of another type, as in the last check,
  // is an error.
  EXPECT_FALSE(noAt.messageId.has_value());
  EXPECT_EQ(noAt.inReplyTo, MessageID("a", "b"));
  EXPECT_ANY_THROW(json::parse(R"({"sequenceNumber":1,"messageId":5})").get<MessageInfo>());

  // Pastes the argument in as raw JSON, so callers must supply the quotes or brackets themselves.
  auto refs = [](const char* value) {
    return json::parse(std::string(R"({"sequenceNumber":1,"references":)") + value + "}").get<MessageInfo>().references;
  };
  // In an array the malformed entry is skipped and its neighbours are kept.
  EXPECT_EQ(refs(R"(["<a@x>","bad","<b@x>"])"), (std::vector<MessageID>{MessageID("a", "x"), MessageID("b", "x")}));
  // An empty array stays a present, empty list, unlike null, which gives no list.
  EXPECT_EQ(refs(R"([])"), std::vector<MessageID>{});
  // The \r\n here is a JSON escape that the parser turns into a real line break, as in a folded
  // header.
  EXPECT_EQ(refs(R"("<a@x> <b@x>\r\n <c@x>")")->size(), 3u);
  EXPECT_FALSE(refs(R"("")").has_value());
  EXPECT_FALSE(refs("null").has_value());
  EXPECT_ANY_THROW(refs("7"));
  EXPECT_ANY_THROW(json::parse(R"({"sequenceNumber":1,"flags":"seen"})").get<MessageInfo>());
  // The structured key takes no plain string; that leniency belongs to "to".
  EXPECT_ANY_THROW(json::parse(R"({"sequenceNumber":1,"toAddresses":"a@x.org"})").get<MessageInfo>());
}

TEST(MessageJson, PartsAndMessage) {
  const json pj = MessagePart(Section{1, 2}, "text/plain");
  // Comparing the whole object also proves that unset optional fields add no keys.
  EXPECT_EQ(pj, json::parse(R"({"section":{"numbers":[1,2]},"contentType":"text/plain"})"));
  EXPECT_ANY_THROW(json::parse(R"({"section":{"numbers":[1]}})").get<MessagePart>());
  EXPECT_ANY_THROW(json::parse(R"({"section":{"numbers":[1]},"contentType":"x","size":"1"})").get<MessagePart>());

  Message m(MessageInfo(SequenceNumber(2)), {MessagePart(Section{1}, "text/plain")});
  const json mj = m;
  EXPECT_TRUE(mj.contains("header"));
  const Message back = mj.get<Message>();
  EXPECT_EQ(back.header().sequenceNumber, SequenceNumber(2));
  ASSERT_EQ(back.parts().size(), 1u);
  EXPECT_EQ(back.parts()[0].contentType, "text/plain");
  // Unlike in a summary, "parts" is required in a message.
  EXPECT_ANY_THROW(json::parse(R"({"header":{"sequenceNumber":1}})").get<Message>());

  // Nesting of embedded messages is bounded instead of recursing without limit.
  std::string deep = R"({"sequenceNumber":0})";
  for (int i = 0; i < 200; ++i)
    deep =
        R"({"sequenceNumber":0,"parts":[{"section":{"numbers":[1]},"contentType":"message/rfc822","embeddedMessageInfo":)" +
        deep + "}]}";
  // 200 levels lie beyond the limit, so the reader must stop with its own error before the nesting
  // exhausts the stack.
  EXPECT_THROW(json::parse(deep).get<MessageInfo>(), DecodingError);
}

}  // namespace
}  // namespace tarnwick
