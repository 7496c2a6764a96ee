/*
 * Builds small compound files in memory with CfbWriter, opens them as a MAPIStorage and checks the
 * typed values that come back. A property sits either in a stream whose name carries its tag in
 * hex, or in a 16-byte record of the properties stream; the helpers at the top produce both forms
 * and turn a filled writer into an opened storage. The tests cover strings and their code pages,
 * integers, dates, nested storages and the read budget. The last one reads generated .msg fixtures
 * instead and is skipped when they cannot be made.
 */
#include "mailproto/msg/mapi_storage.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/tests/cfb_writer.hpp"
#include "mailproto/msg/tests/msg_fixtures.hpp"

namespace tarnwick {
namespace {

using testing::ByteVector;
using testing::CfbWriter;
using P = MAPIStorage::Property;

// The prefix has 12 characters and the tag 8 hex digits, so with the terminator 21 of the 32 bytes
// are used. The lower flag changes the digits alone, to check that string lookup accepts either
// case.
std::string tagName(std::uint32_t tag, bool lower = false) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, lower ? "__substg1.0_%08x" : "__substg1.0_%08X", tag);
  return buffer;
}
// The property id fills the upper 16 bits and the type the lower 16: id 0x3701 with type 0x000D
// gives 0x3701000D.
std::uint32_t tag(P property, std::uint16_t type) { return (static_cast<std::uint32_t>(property) << 16) | type; }

// A properties stream: `header` zero bytes, then one 16-byte record per (tag, value).
ByteVector properties(std::size_t header, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& records) {
  // The caller passes the header length because it differs by kind of storage. With a wrong length
  // the records would be read from shifted offsets and their tags would not be found.
  ByteVector out(header, 0);
  for (const auto& [t, v] : records) {
    const std::size_t at = out.size();
    out.resize(at + 16, 0);
    testing::putLE32(out, at, t);
    testing::putLE32(out, at + 4, 0x6);
    // The value is split into two little-endian halves at offsets 8 and 12, so one 64-bit argument
    // serves both 32-bit integers and file times.
    testing::putLE32(out, at + 8, static_cast<std::uint32_t>(v));
    testing::putLE32(out, at + 12, static_cast<std::uint32_t>(v >> 32));
  }
  return out;
}

// The container bytes are built during this call, so streams must be added to the writer
// beforehand. The final true goes with the root storage, whose properties stream has a 32-byte
// header.
MAPIStorage open(CfbWriter& writer, std::shared_ptr<const CompoundFile>* keep = nullptr) {
  auto file = std::make_shared<const CompoundFile>(writer.build());
  if (keep) *keep = file;
  return MAPIStorage(file, file->root(), true);
}

ByteVector u16(std::u16string_view text) { return testing::utf16le(std::u16string(text)); }

TEST(MAPIStorageTest, StringsFromUnicodeAndEightBitStreams) {
  using namespace std::string_view_literals;
  CfbWriter w;
  // The view literal keeps both trailing NULs in the stream, and the reader has to drop them to
  // return "Hi".
  w.addStream(0, tagName(tag(P::subject, 0x001F)), u16(u"Hi\0\0"sv));
  // Nothing remains once the NULs are dropped, and the result is then nullopt, not an empty
  // string.
  w.addStream(0, tagName(tag(P::normalizedSubject, 0x001F)), u16(u"\0\0"sv));
  // D83D and DE00 combine to U+1F600. D800 is followed by x, which is no low surrogate, so it
  // becomes U+FFFD and the x is kept.
  w.addStream(0, tagName(tag(P::senderName, 0x001F)), u16(u"Z\xD83D\xDE00 \xD800x"sv));  // pair, lone high
  w.addStream(0, tagName(tag(P::body, 0x001F), true), u16(u"lower-case tag"sv));
  // The explicit length 5 keeps the trailing NUL. No code page is recorded here, so byte E9 is
  // read as windows-1252.
  w.addStream(0, tagName(tag(P::displayTo, 0x001E)), testing::bytesOf(std::string("Caf\xe9\0", 5)));
  w.addStream(0, tagName(tag(P::displayCc, 0x001E)), {});
  // Both forms present: the Unicode one wins.
  w.addStream(0, tagName(tag(P::displayBcc, 0x001E)), testing::bytesOf("eight"));
  w.addStream(0, tagName(tag(P::displayBcc, 0x001F)), u16(u"wide"));
  w.addStream(0, "__properties_version1.0", properties(32, {}));
  const MAPIStorage s = open(w);
  EXPECT_EQ(s.string(P::subject), "Hi");
  EXPECT_EQ(s.string(P::normalizedSubject), std::nullopt);
  EXPECT_EQ(s.string(P::senderName), "Z\U0001F600 \uFFFDx");
  EXPECT_EQ(s.string(P::body), "lower-case tag");
  EXPECT_EQ(s.string(P::displayTo), "Caf\u00E9");
  EXPECT_EQ(s.string(P::displayCc), std::nullopt);
  EXPECT_EQ(s.string(P::displayBcc), "wide");
  EXPECT_EQ(s.string(P::internetMessageId), std::nullopt);
  EXPECT_EQ(s.binary(P::subject), std::nullopt);  // a string is not a binary property
}

// The same bytes CF F0 E8 are Cyrillic in code page 1251 and accented Latin letters in 1252, so
// the result shows which page was chosen. internetCodepage is tried first, then messageCodepage,
// then windows-1252. A stored 0 counts as not set, and 0xFFFFFFFF, which is -1 as a signed number,
// also ends at the default.
TEST(MAPIStorageTest, EightBitStringsFollowTheCodePage) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> records;
    std::string subject;
  };
  const Row rows[] = {
      {"internet-1251",
       {{tag(P::internetCodepage, 3), 1251}, {tag(P::messageCodepage, 3), 1252}},
       "\u041F\u0440\u0438"},
      {"message-1251", {{tag(P::messageCodepage, 3), 1251}}, "\u041F\u0440\u0438"},
      {"internet-0-falls-to-message",
       {{tag(P::internetCodepage, 3), 0}, {tag(P::messageCodepage, 3), 1251}},
       "\u041F\u0440\u0438"},
      {"negative", {{tag(P::internetCodepage, 3), 0xFFFFFFFF}}, "\u00CF\u00F0\u00E8"},
      {"none", {}, "\u00CF\u00F0\u00E8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CfbWriter w;
    w.addStream(0, tagName(tag(P::subject, 0x001E)), testing::bytesOf("\xcf\xf0\xe8"));
    w.addStream(0, "__properties_version1.0", properties(32, row.records));
    EXPECT_EQ(open(w).string(P::subject), row.subject);
  }
  // A code page that cannot read the bytes: windows-1252 takes over.
  CfbWriter w;
  // 65001 is UTF-8, where E9 opens a three-byte sequence. The input ends right after it, so
  // decoding as UTF-8 cannot succeed.
  w.addStream(0, tagName(tag(P::subject, 0x001E)), testing::bytesOf("caf\xe9"));
  w.addStream(0, "__properties_version1.0", properties(32, {{tag(P::internetCodepage, 3), 65001}}));
  EXPECT_EQ(open(w).string(P::subject), "caf\u00E9");
}

TEST(MAPIStorageTest, FixedRecordsAfterTheHeader) {
  // 31 bytes in the top-level storage: the header alone, no records.
  {
    CfbWriter w;
    // One byte short of the 32-byte header: the lookup must give nullopt and not fail.
    ByteVector stream(31, 0);
    w.addStream(0, "__properties_version1.0", stream);
    EXPECT_EQ(open(w).int32(P::attachMethod), std::nullopt);
  }
  // 48 bytes: exactly one record, from bytes 32 to 47; a later record with the same tag wins.
  {
    CfbWriter w;
    w.addStream(0, "__properties_version1.0", properties(32, {{tag(P::attachMethod, 3), 7}}));
    EXPECT_EQ(open(w).int32(P::attachMethod), 7);
    CfbWriter w2;
    // The second value also checks the sign: 0xFFFFFFFE read as a signed 32-bit integer is -2.
    ByteVector twice = properties(32, {{tag(P::attachMethod, 3), 7}, {tag(P::attachMethod, 3), 0xFFFFFFFE}});
    twice.resize(twice.size() + 15, 0);  // a trailing partial record is ignored
    w2.addStream(0, "__properties_version1.0", twice);
    EXPECT_EQ(open(w2).int32(P::attachMethod), -2);
  }
  // After the header 15 bytes remain, one too few for a record.
  EXPECT_EQ(MAPIStorage::parseFixedProperties(ByteVector(47, 0), 32).size(), 0u);
}

// A file time counts 100-nanosecond steps from 1601. The Unix epoch lies 11,644,473,600 seconds
// later, hence the constant 116,444,736,000,000,000, and a Unix time is added to it after
// multiplying by 10,000,000. Zero means that no date is set.
TEST(MAPIStorageTest, FileTimes) {
  using namespace std::chrono;
  struct Row {
    const char* name;
    std::uint64_t filetime;
    std::optional<sys_seconds> expected;
  };
  const Row rows[] = {
      {"zero", 0, std::nullopt},
      {"unix-epoch", 116'444'736'000'000'000ull, sys_seconds{}},
      {"2024-01-15", 116'444'736'000'000'000ull + 1'705'312'800ull * 10'000'000ull,
       sys_seconds{seconds{1'705'312'800}}},
      {"1601", 1, std::nullopt},  // representable in the file, not by the system clock
      {"beyond-9999", 0xFFFFFFFFFFFFFFFFull, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CfbWriter w;
    w.addStream(0, "__properties_version1.0", properties(32, {{tag(P::clientSubmitTime, 0x40), row.filetime}}));
    const auto date = open(w).date(P::clientSubmitTime);
    if (row.expected) {
      ASSERT_TRUE(date.has_value());
      // The clock may tick finer than a second, so the result is cut to whole seconds before it is
      // compared.
      EXPECT_EQ(time_point_cast<seconds>(*date), *row.expected);
    } else {
      EXPECT_EQ(date, std::nullopt);
    }
  }
}

TEST(MAPIStorageTest, SubstoragesAndEmbeddedMessage) {
  CfbWriter w;
  // Directory order differs from name order.
  const int r1 = w.addStorage(0, "__recip_version1.0_#00000001");
  // Added second but expected first below: substorages are returned in name order, not in
  // directory order.
  const int r0 = w.addStorage(0, "__recip_version1.0_#00000000");
  w.addStream(r1, tagName(tag(P::displayName, 0x1F)), u16(u"second"));
  w.addStream(r0, tagName(tag(P::displayName, 0x1F)), u16(u"first"));
  // Recipient storages have an 8-byte header.
  w.addStream(r0, "__properties_version1.0", properties(8, {{tag(P::recipientType, 3), 2}}));
  const int a0 = w.addStorage(0, "__attach_version1.0_#00000000");
  const int embedded = w.addStorage(a0, "__substg1.0_3701000D");
  w.addStream(embedded, tagName(tag(P::subject, 0x1F)), u16(u"inner"));
  // Embedded message storages have a 24-byte header.
  w.addStream(embedded, "__properties_version1.0", properties(24, {{tag(P::internetCodepage, 3), 1251}}));
  const int a1 = w.addStorage(0, "__attach_version1.0_#00000001");
  w.addStorage(a1, "__substg1.0_3701000d");
  // The suffix is not a hex tag. Such a stream must be passed over without making the storage fail
  // to open.
  w.addStream(0, "__substg1.0_zz", u16(u"ignored"));

  const MAPIStorage s = open(w);
  const auto recipients = s.substorages(MAPIStorage::recipientPrefix);
  ASSERT_EQ(recipients.size(), 2u);
  EXPECT_EQ(recipients[0].string(P::displayName), "first");
  EXPECT_EQ(recipients[0].int32(P::recipientType), 2);
  EXPECT_EQ(recipients[1].string(P::displayName), "second");
  // This recipient has no properties stream, so its integers are missing and its text encoding is
  // the windows-1252 default.
  EXPECT_EQ(recipients[1].int32(P::recipientType), std::nullopt);
  EXPECT_EQ(recipients[1].textEncoding(), crosssupport::TextEncoding::windows1252());

  const auto attachments = s.substorages(MAPIStorage::attachmentPrefix);
  ASSERT_EQ(attachments.size(), 2u);
  const auto message = attachments[0].embeddedMessage();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->string(P::subject), "inner");
  EXPECT_EQ(message->int32(P::internetCodepage), 1251);
  // addStorage returns the directory index, which identifies the storage independently of its
  // name.
  EXPECT_EQ(message->entry().index, static_cast<std::uint32_t>(embedded));
  // The name is compared as text: a lower-case "d" is not the embedded message.
  EXPECT_FALSE(attachments[1].embeddedMessage().has_value());
  EXPECT_TRUE(s.substorages("__nothing").empty());
}

TEST(MAPIStorageTest, ReadsCountAgainstABudget) {
  CfbWriter w;
  w.addStream(0, tagName(tag(P::subject, 0x1F)), u16(u"twelve chars"));  // 24 bytes
  w.addStream(0, "__properties_version1.0", properties(32, {}));         // 32 bytes
  auto file = std::make_shared<const CompoundFile>(w.build());
  // The limit lies between one read and two: opening costs 2 * 128 + 32 = 288 bytes, the first
  // read of the subject brings it to 312, and a second would need 336. Reading the same stream
  // again is charged again.
  ReadBudget budget(316);
  const MAPIStorage s(file, file->root(), true, &budget);
  EXPECT_EQ(budget.used(), 2 * 128u + 32u);  // two directory records listed, the properties stream
  EXPECT_EQ(s.string(P::subject), "twelve chars");
  EXPECT_EQ(budget.used(), 312u);
  try {
    (void)s.string(P::subject);
    FAIL() << "expected the budget to run out";
  } catch (const MSGParserError& e) {
    EXPECT_EQ(e.errorDescription(), "Malformed .msg container: more than 316 bytes read from the file's streams");
  }
}

// Files written by another implementation of the container (OLE::Storage_Lite): balanced
// directory trees, the mini stream, and a 7000-byte attachment in regular sectors.
TEST(MAPIStorageTest, ReadsFilesWrittenByOLEStorageLite) {
  // This has to come before the first fixture is read, because it leaves the test when the
  // fixtures are missing.
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  auto plain = std::make_shared<const CompoundFile>(testing::readMSGFixture("plain.msg"));
  const MAPIStorage message(plain, plain->root(), true);
  EXPECT_EQ(message.string(P::subject), "Quarterly r\u00E9sum\u00E9");
  EXPECT_EQ(message.string(P::body), "Hello from a .msg file\r\nSecond line\r\n");
  EXPECT_EQ(message.int32(P::internetCodepage), 65001);
  EXPECT_TRUE(message.date(P::clientSubmitTime).has_value());
  const auto recipients = message.substorages(MAPIStorage::recipientPrefix);
  ASSERT_EQ(recipients.size(), 2u);
  EXPECT_EQ(recipients[1].string(P::smtpAddress), "carol@example.test");
  EXPECT_EQ(recipients[1].int32(P::recipientType), 2);

  auto html = std::make_shared<const CompoundFile>(testing::readMSGFixture("html_attach.msg"));
  // The parent storage is a temporary, so the attachments are used after it is gone, while html
  // still holds the container.
  const auto attachments = MAPIStorage(html, html->root(), true).substorages(MAPIStorage::attachmentPrefix);
  ASSERT_EQ(attachments.size(), 2u);
  const auto pdf = attachments[0].binary(P::attachDataBinary);
  ASSERT_TRUE(pdf.has_value());
  ASSERT_EQ(pdf->size(), 7000u);
  // The expected bytes run 3, 10, 17 and so on, wrapping at 256. The index is printed with a
  // failure to locate the first wrong byte.
  for (std::size_t i = 0; i < pdf->size(); ++i) ASSERT_EQ((*pdf)[i], (i * 7 + 3) % 256) << i;
  EXPECT_EQ(attachments[0].int32(P::attachFlags), 4);
  EXPECT_EQ(attachments[1].binary(P::attachDataBinary), testing::bytesOf("line one\r\nline two\r\n"));

  auto eightBit = std::make_shared<const CompoundFile>(testing::readMSGFixture("eightbit.msg"));
  const MAPIStorage cyrillic(eightBit, eightBit->root(), true);
  EXPECT_EQ(cyrillic.string(P::subject), "\u041F\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(cyrillic.string(P::senderName), "\u0410\u043D\u043D\u0430");
}

}  // namespace
}  // namespace tarnwick
