/*
 * Pins the JSON form of the mail value types and what reading it accepts or refuses. Writing is
 * compared with literal JSON, so a renamed key fails here even where a round trip would still
 * succeed. Most refusals are checked without naming the exception, since reading may throw
 * DecodingError or one of the JSON library's own; the modification-sequence limit is also checked
 * for its key and message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mailproto/types/types_json.hpp"

namespace tarnwick {
namespace {

using nlohmann::json;

// Goes through serialised text rather than the in-memory value alone, so the parser classifies
// numbers afresh, as it would for stored data.
template <class T>
T roundTrip(const T& value) {
  return json::parse(json(value).dump()).get<T>();
}

TEST(TypesJson, IdentifiersAreBareNumbers) {
  EXPECT_EQ(json(UID(42)), json(42));
  // 4294967295 is the largest 32-bit value; it must be accepted and equal latest(). One more,
  // 4294967296, is among the refused inputs below.
  EXPECT_EQ(roundTrip(SequenceNumber(4294967295u)), SequenceNumber::latest());
  EXPECT_EQ(json::parse("7").get<UIDValidity>(), UIDValidity(7));
  for (const char* bad : {"\"42\"", "4294967296", "-1", "1.5", "{}", "null"})
    EXPECT_ANY_THROW(json::parse(bad).get<UID>()) << bad;
}

TEST(TypesJson, FlagsColoursSectionsHeaderFields) {
  EXPECT_EQ(json(Flag::seen), json("seen"));
  EXPECT_EQ(json::parse("\"SEEN\"").get<Flag>(), Flag::seen);
  EXPECT_EQ(json::parse("\"Work\"").get<Flag>().customText(), "Work");
  // The coded form is only the description text, so a custom flag spelt like a system flag comes
  // back as the system flag.
  EXPECT_EQ(json(Flag::custom("seen")).get<Flag>(), Flag::seen);
  EXPECT_EQ(roundTrip(MailFlagColor(MailFlagColor::purple)), MailFlagColor::purple);
  EXPECT_ANY_THROW(json("Red").get<MailFlagColor>());

  EXPECT_EQ(json(Section{1, 2}), json::parse(R"({"numbers":[1,2]})"));
  EXPECT_EQ(json::parse(R"({"numbers":[1,2]})").get<Section>(), Section(std::string_view("1.2")));
  EXPECT_TRUE(json::parse(R"({"numbers":[]})").get<Section>().numbers.empty());
  EXPECT_ANY_THROW(json::parse(R"({"other":[1]})").get<Section>());
  EXPECT_ANY_THROW(json::parse(R"({"numbers":["1"]})").get<Section>());

  // The name loses its surrounding spaces and matches in another case, and the folded value (CR
  // LF, then a space) becomes "a b".
  EXPECT_EQ(json::parse(R"({"name":" List-ID ","value":"a\r\n b"})").get<HeaderField>(), HeaderField("list-id", "a b"));
  EXPECT_ANY_THROW(json::parse(R"({"name":"x"})").get<HeaderField>());
}

TEST(TypesJson, MailboxValues) {
  using namespace Mailbox;
  const Info info("INBOX.Sent", Info::Attributes{Info::Attributes::sent, Info::Attributes::hasNoChildren}, ".");
  const json j = info;
  // 516 is 512 + 4, one bit for each of the two attributes.
  EXPECT_EQ(j, json::parse(R"({"name":"INBOX.Sent","attributes":516,"hierarchyDelimiter":"."})"));
  const Info back = j.get<Info>();
  EXPECT_EQ(back.name(), "INBOX.Sent");
  EXPECT_EQ(back.attributes().rawValue, 516);
  // 49152 is 32768 + 16384, the top two bits of the 16-bit value; both must survive reading.
  EXPECT_FALSE(json::parse(R"({"name":"x","attributes":49152})").get<Info>().hierarchyDelimiter().has_value());
  EXPECT_EQ(json::parse(R"({"name":"x","attributes":49152})").get<Info>().attributes().rawValue, 49152);
  EXPECT_ANY_THROW(json::parse(R"({"name":"x"})").get<Info>());

  Selection s;
  s.messageCount = 3;
  s.uidValidity = UIDValidity(9);
  s.uidNext = UID(4);
  s.availableFlags = {Flag::seen, Flag::custom("$Junk")};
  json sj = s;
  EXPECT_FALSE(sj.contains("highestModSequence"));
  Selection sb = sj.get<Selection>();
  EXPECT_FALSE(sb.highestModSequence.has_value());
  EXPECT_EQ(sb.availableFlags, s.availableFlags);
  EXPECT_EQ(sb.uidNext, UID(4));
  // 2^63 - 1, the last value accepted. The next one, 2^63, still fits an unsigned 64-bit number,
  // so only the explicit limit can refuse it.
  sj["highestModSequence"] = 9223372036854775807ULL;
  EXPECT_EQ(sj.get<Selection>().highestModSequence, 9223372036854775807ULL);
  sj["highestModSequence"] = 9223372036854775808ULL;
  try {
    (void)sj.get<Selection>();
    FAIL() << "accepted a 64-bit modification sequence";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.key(), "highestModSequence");
    EXPECT_NE(std::string(e.what()).find("Modification sequence must fit in the protocol's 63-bit range"),
              std::string::npos);
  }
  sj.erase("isReadOnly");
  EXPECT_ANY_THROW(sj.get<Selection>());

  Status st;
  st.messageCount = 12;
  st.uidNext = UID(100);
  const json stj = st;
  // Fields that were not set leave no key at all, neither null nor zero.
  EXPECT_EQ(stj, json::parse(R"({"messageCount":12,"uidNext":100})"));
  const Status stb = stj.get<Status>();
  EXPECT_EQ(stb.messageCount, 12);
  EXPECT_FALSE(stb.recentCount.has_value());
  EXPECT_FALSE(stb.highestModSequence.has_value());
}

TEST(TypesJson, AppendResultAndQuota) {
  EXPECT_EQ(json(AppendResult{}), json::parse(R"({"uids":[]})"));
  // Keys the reader does not know, such as "extra", are ignored.
  const AppendResult a = json::parse(R"({"uidValidity":5,"uids":[7,8],"extra":1})").get<AppendResult>();
  EXPECT_EQ(a.uidValidity, UIDValidity(5));
  EXPECT_EQ(a.firstUID(), UID(7));
  EXPECT_ANY_THROW(json::parse(R"({"uidValidity":5})").get<AppendResult>());

  const Quota q{"", {{"STORAGE", 10, 512}, {"MESSAGE", 2, 1000}}};
  const json qj = q;
  EXPECT_EQ(qj, json::parse(R"({"quotaRoot":"","resources":[{"resourceName":"STORAGE","usage":10,"limit":512},
                                {"resourceName":"MESSAGE","usage":2,"limit":1000}]})"));
  EXPECT_EQ(roundTrip(q), q);
  EXPECT_ANY_THROW(json::parse(R"({"quotaRoot":"r"})").get<Quota>());
  EXPECT_ANY_THROW(
      json::parse(R"({"quotaRoot":"r","resources":[{"resourceName":"S","usage":"1","limit":2}]})").get<Quota>());
}

}  // namespace
}  // namespace tarnwick
