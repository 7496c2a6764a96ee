/*
 * Checks how MSGParser turns a .msg container into a Message with headers, addresses and numbered
 * parts. Address helpers are tested directly on strings. Whole messages come either from generated
 * fixtures or from containers that MessageWriter fills through a CfbWriter, which are then built
 * to bytes and parsed. Some tests patch directory fields in the built bytes to make storages or
 * streams share data, and check that nesting, part and read limits stop the import. Patching has
 * to follow build, since it works on the finished bytes.
 */
#include "mailproto/msg/msg_parser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <tuple>

#include "mailproto/msg/mapi_storage.hpp"
#include "mailproto/msg/msg_parser_error.hpp"
#include "mailproto/msg/tests/cfb_writer.hpp"
#include "mailproto/msg/tests/msg_fixtures.hpp"
#include "mailproto/msg/tests/rtf_compressor.hpp"
#include "mailproto/types/message.hpp"

namespace tarnwick {
namespace {

// Keeps a missing property apart from an empty one: a null pointer becomes nullopt, while "" stays
// an empty string.
std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(MSGAddressTest, EntriesFromNameAndAddress) {
  const auto mailbox = [](const char* name, const char* address) {
    return AddressListEntry::mailbox(EmailAddress(opt(name), address));
  };
  struct Row {
    const char* label;
    const char* name;
    const char* address;
    std::optional<AddressListEntry> expected;
  };
  // Both texts are trimmed first. A name equal to the address is dropped, and a blank address
  // leaves an invalid entry that holds the name. Text that is no mailbox is kept as an invalid
  // entry too, written as name <address> when there is a name, so the reader still sees it. Two
  // blank inputs give no entry.
  const Row rows[] = {
      {"name-and-address", " Alice Example\n", "\talice@example.test ", mailbox("Alice Example", "alice@example.test")},
      {"address-only", nullptr, "alice@example.test", mailbox(nullptr, "alice@example.test")},
      {"name-equals-address", "alice@example.test", "alice@example.test", mailbox(nullptr, "alice@example.test")},
      {"empty-name", "  ", "alice@example.test", mailbox(nullptr, "alice@example.test")},
      {"name-only", " Bob ", nullptr, AddressListEntry::invalid("Bob")},
      {"name-and-blank-address", "Bob", " \t", AddressListEntry::invalid("Bob")},
      {"nothing", "\n", "", std::nullopt},
      {"not-a-mailbox", "Bob", "not an address", AddressListEntry::invalid("Bob <not an address>")},
      {"control-character", nullptr, "bob\x01@example.test", AddressListEntry::invalid("bob\x01@example.test")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(MSGParser::addressEntry(opt(row.name), opt(row.address)), row.expected);
  }
}

TEST(MSGAddressTest, DisplayNamesAndSMTPTest) {
  // Splitting at the semicolons gives four pieces; two are blank after trimming and are dropped.
  // The others hold no address, so they become invalid entries and not mailboxes.
  EXPECT_EQ(
      MSGParser::displayNames(std::string(" Bob Example ; ;Carol\n;")),
      (std::vector<AddressListEntry>{AddressListEntry::invalid("Bob Example"), AddressListEntry::invalid("Carol")}));
  EXPECT_TRUE(MSGParser::displayNames(std::string()).empty());
  EXPECT_TRUE(MSGParser::displayNames(std::nullopt).empty());

  EXPECT_TRUE(MSGParser::isSMTPAddress("alice@example.test"));
  EXPECT_FALSE(MSGParser::isSMTPAddress(""));
  // Exchange directory names come in this form or with an EX: prefix, in either letter case. They
  // are no use as mail addresses, so the parser must be able to tell them apart from SMTP ones.
  EXPECT_FALSE(MSGParser::isSMTPAddress("/O=EXAMPLE/OU=FIRST ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=ALICE"));
  EXPECT_FALSE(MSGParser::isSMTPAddress("ex:/o=example"));
  EXPECT_FALSE(MSGParser::isSMTPAddress("EX:alice"));
}

}  // namespace
}  // namespace tarnwick

// ---------------------------------------------------------------------------------------------
// Whole files.

namespace tarnwick {
namespace {

using testing::ByteVector;
using testing::CfbWriter;
using P = MAPIStorage::Property;
using Seconds = std::chrono::sys_seconds;

// Builds message storages with the test writer.
struct MessageWriter {
  // Held by reference, so streams added here and calls made directly on the same writer end up in
  // one container. The writer has to outlive this struct.
  CfbWriter& w;
  static std::string tagName(std::uint32_t tag) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "__substg1.0_%08X", tag);
    return buffer;
  }
  static std::uint32_t tag(P property, std::uint16_t type) {
    return (static_cast<std::uint32_t>(property) << 16) | type;
  }
  // The text is stored as UTF-16 without a terminator. The returned index is the writer's number
  // for the new stream.
  int text(int storage, P property, const std::u16string& value) {
    return w.addStream(storage, tagName(tag(property, 0x1F)), testing::utf16le(value));
  }
  // Type 0x102 marks binary data. Tests keep the returned index to patch this stream's directory
  // entry later.
  int binary(int storage, P property, ByteVector value) {
    return w.addStream(storage, tagName(tag(property, 0x102)), std::move(value));
  }
  // Fixed records after a header of `header` bytes: (property, type, value).
  void records(int storage, std::size_t header, const std::vector<std::tuple<P, std::uint16_t, std::uint64_t>>& rs) {
    // With no records the stream is the header alone, which is how many tests close the root
    // storage.
    ByteVector out(header, 0);
    for (const auto& [property, type, value] : rs) {
      const std::size_t at = out.size();
      out.resize(at + 16, 0);
      // Bytes 4 to 7 of the record stay zero. The tag goes to offset 0 and the value to offsets 8
      // and 12, low half first.
      testing::putLE32(out, at, tag(property, type));
      testing::putLE32(out, at + 8, static_cast<std::uint32_t>(value));
      testing::putLE32(out, at + 12, static_cast<std::uint32_t>(value >> 32));
    }
    // The stream name is fixed, so a storage gets its records in a single call.
    w.addStream(storage, "__properties_version1.0", out);
  }
  // The number is written as eight upper-case hex digits, so name order equals number order: 10
  // becomes 0000000A and sorts after 00000009. Part numbers depend on that order.
  int attachment(int parent, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "__attach_version1.0_#%08X", n);
    return w.addStorage(parent, buffer);
  }
  int recipient(int parent, int n, const std::u16string& name, const std::u16string& smtp, std::uint32_t type) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "__recip_version1.0_#%08X", n);
    const int r = w.addStorage(parent, buffer);
    text(r, P::displayName, name);
    // An empty address writes no stream at all, which gives a recipient known by name alone.
    if (!smtp.empty()) text(r, P::smtpAddress, smtp);
    // Recipient storages have an 8-byte header before their records, not the 32 bytes of the root.
    records(r, 8, {{P::recipientType, 3, type}});
    return r;
  }
};

Message parseBytes(const ByteVector& bytes, const MSGParser::Limits& limits = {}) {
  return MSGParser::parse(bytes, limits);
}

std::string sectionOf(const MessagePart& part) { return part.section.description(); }

std::vector<std::string> texts(const std::vector<AddressListEntry>& entries) { return displayTexts(entries); }

// Returns a copy of the exception, so a test can check its kind, detail and text. Other exception
// types pass through and fail the test.
MSGParserError parseError(const ByteVector& bytes, const MSGParser::Limits& limits = {}) {
  try {
    parseBytes(bytes, limits);
  } catch (const MSGParserError& e) {
    return e;
  }
  // Reached when parsing succeeded where an error was expected; this exception then fails the
  // test.
  throw std::runtime_error("expected MSGParserError");
}

TEST(MSGParserTest, RefusesWhatIsNotAContainer) {
  // A hundred x bytes lack the container signature. That is reported as a kind of its own, apart
  // from a container that is recognised but damaged.
  const MSGParserError e = parseError(ByteVector(100, 'x'));
  EXPECT_EQ(e.kind(), MSGParserError::Kind::notACompoundFile);
  EXPECT_EQ(std::string(e.what()), "The data is not an Outlook .msg (OLE2 compound file) container");
}

TEST(MSGParserTest, PlainMessageWithRecipientStorages) {
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  const Message m = parseBytes(testing::readMSGFixture("plain.msg"));
  const MessageInfo& h = m.header();
  EXPECT_EQ(h.subject, "Quarterly r\u00E9sum\u00E9");
  EXPECT_EQ(texts(h.fromAddresses), std::vector<std::string>{"Alice Example <alice@example.test>"});
  EXPECT_EQ(texts(h.toAddresses), std::vector<std::string>{"Bob Example <bob@example.test>"});
  EXPECT_EQ(texts(h.ccAddresses), std::vector<std::string>{"Carol Example <carol@example.test>"});
  EXPECT_TRUE(h.bccAddresses.empty());
  ASSERT_TRUE(h.date.has_value());
  // 1705312800 is 10:00 UTC on 15 January 2024.
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(*h.date), Seconds{std::chrono::seconds{1705312800}});
  EXPECT_EQ(h.messageId, MessageID("plain1", "example.test"));
  // A file has no place in a mailbox, so the sequence number is 0 and there is no UID.
  EXPECT_EQ(h.sequenceNumber.value, 0u);
  EXPECT_FALSE(h.uid.has_value());
  EXPECT_FALSE(h.additionalFields.has_value());
  ASSERT_EQ(m.parts().size(), 1u);
  const MessagePart& body = m.parts()[0];
  EXPECT_EQ(sectionOf(body), "1");
  EXPECT_EQ(body.contentType, "text/plain; charset=utf-8");
  // The body is handed over as decoded UTF-8 text, so it is labelled 8bit and not with the
  // encoding of some transport.
  EXPECT_EQ(body.encoding, "8bit");
  EXPECT_EQ(body.disposition, std::nullopt);
  EXPECT_EQ(body.data, "Hello from a .msg file\r\nSecond line\r\n");
  // The header lists the parts too, and its count must agree with that of the message.
  EXPECT_EQ(h.parts.size(), 1u);

  // The free entry point, beside messageFromEML, gives the same value.
  const ByteVector file = testing::readMSGFixture("plain.msg");
  const Message same = messageFromMSG(file);
  EXPECT_EQ(same.header().subject, h.subject);
  EXPECT_EQ(same.parts().at(0).data, body.data);
  EXPECT_THROW(messageFromMSG(ByteVector(100, 'x')), MSGParserError);
}

TEST(MSGParserTest, HTMLBodyAndFileAttachments) {
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  const Message m = parseBytes(testing::readMSGFixture("html_attach.msg"));
  ASSERT_EQ(m.parts().size(), 3u);
  const MessagePart& html = m.parts()[0];
  EXPECT_EQ(sectionOf(html), "1");
  EXPECT_EQ(html.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(html.data, "<html><body><p>See <b>attached</b></p><img src=\"cid:img1@example.test\"></body></html>");
  const MessagePart& pdf = m.parts()[1];
  EXPECT_EQ(sectionOf(pdf), "2");
  EXPECT_EQ(pdf.contentType, "application/pdf");
  EXPECT_EQ(pdf.disposition, "inline");  // rendered-in-body flag, no disposition text
  EXPECT_EQ(pdf.filename, "report.pdf");
  // The identifier has no angle brackets, so it matches the cid: link in the HTML body above
  // directly.
  EXPECT_EQ(pdf.contentId, "img1@example.test");
  EXPECT_EQ(pdf.size, 7000);
  // Attachment data is the raw stream, so no transfer encoding is named, unlike the text body of
  // the plain message.
  EXPECT_EQ(pdf.encoding, std::nullopt);
  ASSERT_TRUE(pdf.data.has_value());
  EXPECT_EQ(pdf.data->size(), 7000u);
  const MessagePart& notes = m.parts()[2];
  EXPECT_EQ(sectionOf(notes), "3");
  EXPECT_EQ(notes.filename, "notes.txt");
  EXPECT_EQ(notes.disposition, "attachment");
  EXPECT_EQ(notes.contentId, std::nullopt);
  EXPECT_EQ(notes.data, "line one\r\nline two\r\n");
  EXPECT_EQ(texts(m.header().toAddresses), std::vector<std::string>{"Bob Example <bob@example.test>"});
}

TEST(MSGParserTest, RTFOnlyBodyBecomesHTML) {
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  // The message has no HTML property of its own. The markup is recovered from the RTF body, so the
  // part is labelled as HTML in UTF-8 and takes section 1.
  const Message m = parseBytes(testing::readMSGFixture("rtf_only.msg"));
  ASSERT_EQ(m.parts().size(), 1u);
  EXPECT_EQ(sectionOf(m.parts()[0]), "1");
  EXPECT_EQ(m.parts()[0].contentType, "text/html; charset=utf-8");
  EXPECT_EQ(m.parts()[0].data, "<html><p><b>caf\u00E9</b></p></html>");
}

TEST(MSGParserTest, EmbeddedMessageWithItsOwnParts) {
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  const Message m = parseBytes(testing::readMSGFixture("embedded.msg"));
  std::vector<std::string> layout;
  // Section and type are joined into one text per part, so a single comparison checks both the
  // order and the numbering. Parts of the embedded message extend its number, 2.1 and 2.2, and the
  // outer count then goes on with 3.
  for (const MessagePart& p : m.parts()) layout.push_back(sectionOf(p) + " " + p.contentType);
  EXPECT_EQ(layout, (std::vector<std::string>{"1 text/plain; charset=utf-8", "2 message/rfc822",
                                              "2.1 text/plain; charset=utf-8", "2.2 text/plain",
                                              "3 application/octet-stream"}));
  const MessagePart& embedded = m.parts()[1];
  EXPECT_EQ(embedded.disposition, "attachment");
  EXPECT_EQ(embedded.filename, "Inner.msg");  // no name properties: the inner subject
  // The embedded message has no bytes of its own to offer: its header is in embeddedMessageInfo
  // and its content follows as separate parts.
  EXPECT_EQ(embedded.data, std::nullopt);
  ASSERT_TRUE(embedded.embeddedMessageInfo.has_value());
  EXPECT_EQ(embedded.embeddedMessageInfo->subject, "Inner");
  EXPECT_EQ(texts(embedded.embeddedMessageInfo->fromAddresses),
            std::vector<std::string>{"Dave Example <dave@example.test>"});
  // The inner message was sent one hour before the outer time used elsewhere, so a date taken from
  // the wrong message would show.
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(*embedded.embeddedMessageInfo->date),
            Seconds{std::chrono::seconds{1705312800 - 3600}});
  EXPECT_EQ(m.parts()[2].data, "Inner body\r\n");
  EXPECT_EQ(m.parts()[3].filename, "inner.txt");
  EXPECT_EQ(m.parts()[4].filename, "after.bin");
  EXPECT_EQ(m.parts()[4].size, 3);
}

TEST(MSGParserTest, TransportHeadersWinOverProperties) {
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  const Message m = parseBytes(testing::readMSGFixture("headers.msg"));
  const MessageInfo& h = m.header();
  EXPECT_EQ(h.subject, "Header subject");
  EXPECT_EQ(texts(h.fromAddresses), std::vector<std::string>{"Alice Example <alice@example.test>"});
  EXPECT_EQ(texts(h.toAddresses), std::vector<std::string>{"Bob Example <bob@example.test>"});
  EXPECT_EQ(texts(h.replyToAddresses), std::vector<std::string>{"replies@example.test"});
  EXPECT_EQ(h.messageId, MessageID("headers1", "example.test"));
  ASSERT_TRUE(h.date.has_value());
  EXPECT_EQ(std::chrono::time_point_cast<std::chrono::seconds>(*h.date), Seconds{std::chrono::seconds{1705312800}});
  // These fields have no source in a .msg file. They stay zero, empty or unset even when transport
  // headers are present.
  EXPECT_EQ(h.sequenceNumber.value, 0u);
  EXPECT_TRUE(h.flags.empty());
  EXPECT_FALSE(h.size.has_value());
  EXPECT_FALSE(h.additionalHeaderFields.has_value());
}

TEST(MSGParserTest, EightBitStringsInTheMessageCodePage) {
  KESTOVAR_REQUIRE_MSG_FIXTURES();
  const Message m = parseBytes(testing::readMSGFixture("eightbit.msg"));
  EXPECT_EQ(m.header().subject, "\u041F\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(texts(m.header().fromAddresses), std::vector<std::string>{"\u0410\u043D\u043D\u0430 <anna@example.test>"});
  ASSERT_EQ(m.parts().size(), 1u);
  // The body goes through the same code page as the subject and sender, and the part holds it as
  // UTF-8.
  EXPECT_EQ(m.parts()[0].data, "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440\r\n");
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Files built byte by byte, for the cases OLE::Storage_Lite cannot express.
class MSGEdgeTest : public ::testing::Test {
 protected:
  // Declared before m, which keeps a reference to it: members are constructed in this order and
  // destroyed in reverse.
  CfbWriter w;
  MessageWriter m{w};
  // The sector size is given as a power of two: 9 means 512 bytes and 12 means 4096.
  Message parse(unsigned shift = 9, const MSGParser::Limits& limits = {}) {
    return MSGParser::parse(w.build(shift), limits);
  }
};

TEST_F(MSGEdgeTest, FourKibibyteSectors) {
  m.text(0, P::body, u"big sectors");
  const int a = m.attachment(0, 0);
  // 5000 bytes do not fit one 4096-byte sector, so reading them back means following a chain. The
  // value 0x5A is the letter Z expected below.
  m.binary(a, P::attachDataBinary, ByteVector(5000, 0x5A));
  m.text(a, P::attachLongFilename, u"blob.bin");
  m.records(a, 8, {{P::attachMethod, 3, 1}});
  m.records(0, 32, {});
  const Message msg = parse(12);
  ASSERT_EQ(msg.parts().size(), 2u);
  EXPECT_EQ(msg.parts()[0].data, "big sectors");
  EXPECT_EQ(msg.parts()[1].data, std::string(5000, 'Z'));
}

TEST_F(MSGEdgeTest, AddressesFromDisplayTextsAndSenderProperties) {
  m.text(0, P::displayTo, u"Bob Example; ;Carol Example;");
  m.text(0, P::displayCc, u"Dan");
  // The sender has a name but no SMTP address: one of the addresses below is an Exchange name, the
  // other starts with eX: in mixed case. From is therefore an invalid entry with the name alone.
  m.text(0, P::senderName, u"Exchange User");
  m.text(0, P::senderEmailAddress, u"/O=EXAMPLE/OU=EXCHANGE/CN=RECIPIENTS/CN=USER");
  m.text(0, P::sentRepresentingEmailAddress, u"eX:whoever");
  // A recipient storage for Cc only: Display-Cc is then not used; To still is.
  m.recipient(0, 0, u"Erin", u"erin@example.test", 2);
  // Type 2 with a flag bit set is not Cc.
  m.recipient(0, 1, u"Frank", u"frank@example.test", 0x10000002);
  m.records(0, 32, {});
  const Message msg = parse();
  EXPECT_EQ(texts(msg.header().fromAddresses), std::vector<std::string>{"Exchange User"});
  EXPECT_EQ(msg.header().fromAddresses[0].kind(), AddressListEntry::Kind::invalid);
  // The type is compared as a whole, so 0x10000002 is not 2 and Frank counts as a To recipient.
  // Once a recipient storage supplies To, the names in displayTo are not used.
  EXPECT_EQ(texts(msg.header().toAddresses), std::vector<std::string>{"Frank <frank@example.test>"});
  EXPECT_EQ(texts(msg.header().ccAddresses), std::vector<std::string>{"Erin <erin@example.test>"});

  // A fresh writer is needed because the first already holds recipient storages. Here there are
  // none, so To comes from displayTo, and with no sender name the Exchange address gives no From
  // entry.
  CfbWriter w2;
  MessageWriter m2{w2};
  m2.text(0, P::displayTo, u"Bob Example; ;Carol Example;");
  m2.text(0, P::senderEmailAddress, u"/O=EXAMPLE/CN=USER");
  m2.records(0, 32, {});
  const Message only = MSGParser::parse(w2.build());
  EXPECT_TRUE(only.header().fromAddresses.empty());
  EXPECT_EQ(only.header().toAddresses, (std::vector<AddressListEntry>{AddressListEntry::invalid("Bob Example"),
                                                                      AddressListEntry::invalid("Carol Example")}));
}

TEST_F(MSGEdgeTest, PropertiesFillWhatTheHeadersLeaveOut) {
  // The Subject header is present but blank. It counts as left out, so the subject is taken from
  // the property; the other header ends up in the additional fields.
  m.text(0, P::transportMessageHeaders, u"X-Mailer: Outlook\r\nSubject: \r\n");
  m.text(0, P::normalizedSubject, u"From the normalized subject");
  m.text(0, P::senderName, u"Alice");
  m.text(0, P::senderSmtpAddress, u"alice@example.test");
  // The blanks and angle brackets around the id must be removed before it is split into its two
  // halves.
  m.text(0, P::internetMessageId, u" <id@example.test> ");
  m.records(0, 32, {{P::clientSubmitTime, 0x40, 116'444'736'000'000'000ull}});
  const Message msg = parse();
  EXPECT_EQ(msg.header().subject, "From the normalized subject");
  EXPECT_EQ(texts(msg.header().fromAddresses), std::vector<std::string>{"Alice <alice@example.test>"});
  EXPECT_EQ(msg.header().messageId, MessageID("id", "example.test"));
  EXPECT_TRUE(msg.header().date.has_value());
  ASSERT_TRUE(msg.header().additionalFields.has_value());
  // Field names are stored in lower case, so X-Mailer is looked up as x-mailer.
  EXPECT_EQ(msg.header().additionalFields->at("x-mailer"), "Outlook");
}

TEST_F(MSGEdgeTest, DatesFallBackToDeliveryTime) {
  // A submit time of 0 means that none is set, so the delivery time is used. Its value is exactly
  // the Unix epoch, which must count as a real date and not as missing.
  m.records(0, 32, {{P::clientSubmitTime, 0x40, 0}, {P::messageDeliveryTime, 0x40, 116'444'736'000'000'000ull}});
  const Message msg = parse();
  ASSERT_TRUE(msg.header().date.has_value());
  EXPECT_EQ(*msg.header().date, std::chrono::system_clock::time_point{});
}

TEST_F(MSGEdgeTest, HTMLStringAndRTFForms) {
  struct Row {
    const char* name;
    // Each row fills the root storage through this callback; the loop below adds the properties
    // stream and parses.
    std::function<void(MessageWriter&)> build;
    std::vector<std::string> parts;  // "section contentType disposition"
  };
  // RTF that wraps HTML becomes an HTML part, and plain RTF is passed on as an inline
  // application/rtf part. RTF made from text gives no part, even with no body present. Unreadable
  // RTF, or RTF whose HTML is empty, is left out without an error.
  const Row rows[] = {
      {"html-string", [](MessageWriter& mw) { mw.text(0, P::html, u"<p>x</p>"); }, {"1 text/html; charset=utf-8 -"}},
      {"rtf-plain",
       [](MessageWriter& mw) { mw.binary(0, P::rtfCompressed, testing::compressRTF("{\\rtf1 plain}")); },
       {"1 application/rtf inline"}},
      {"rtf-fromtext-no-body",
       [](MessageWriter& mw) { mw.binary(0, P::rtfCompressed, testing::compressRTF("{\\rtf1\\fromtext x}")); },
       {}},
      {"rtf-unknown-magic",
       [](MessageWriter& mw) {
         ByteVector bad = testing::compressRTF("{\\rtf1 x}");
         // Offset 8 holds the field that names the compression type. Changing its first byte makes
         // the type unknown while the rest stays as it was.
         bad[8] = 'X';
         mw.binary(0, P::rtfCompressed, bad);
       },
       {}},
      {"rtf-html-empty",
       [](MessageWriter& mw) { mw.binary(0, P::rtfCompressed, testing::compressRTF("{\\rtf1\\fromhtml1 }")); },
       {}},
      {"body-then-rtf-html",
       [](MessageWriter& mw) {
         // Text and HTML are both kept, with the text first as section 1.
         mw.text(0, P::body, u"text");
         mw.binary(0, P::rtfCompressed, testing::compressRTF("{\\rtf1\\fromhtml1 {\\*\\htmltag0 <p>}}"));
       },
       {"1 text/plain; charset=utf-8 -", "2 text/html; charset=utf-8 -"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new writer for each row keeps the streams of earlier rows out of the container.
    CfbWriter writer;
    MessageWriter mw{writer};
    row.build(mw);
    mw.records(0, 32, {});
    const Message msg = MSGParser::parse(writer.build());
    std::vector<std::string> got;
    for (const MessagePart& p : msg.parts())
      got.push_back(sectionOf(p) + " " + p.contentType + " " + p.disposition.value_or("-"));
    EXPECT_EQ(got, row.parts);
  }
}

TEST_F(MSGEdgeTest, AttachmentNamesIdsAndDispositions) {
  struct Att {
    std::u16string cid, disposition;
    std::optional<std::uint32_t> flags;
    // Tells whether a data stream is written. The parser makes no part for a file attachment
    // without one.
    bool data;
  };
  // The number follows the attachment's position, so one without data still uses up section 1 and
  // the first part is section 2. The disposition is the first piece before the semicolon, in lower
  // case; when it is blank, the flags decide, with 4 giving inline and 0 attachment. Angle
  // brackets are stripped repeatedly, so <<id@x>> gives id@x, and <> leaves no id.
  const Att atts[] = {
      {u"", u"", std::nullopt, false},               // no data: no part, section 1 used
      {u"<>", u"Inline; creation-date=x", 0, true},  // section 2
      {u"<<id@x>>", u"", 4, true},                   // section 3
      {u"", u" ;x", 0, true},                        // section 4: empty first piece
  };
  for (int i = 0; i < 4; ++i) {
    const int a = m.attachment(0, i);
    if (!atts[i].cid.empty()) m.text(a, P::attachContentId, atts[i].cid);
    if (!atts[i].disposition.empty()) m.text(a, P::attachDisposition, atts[i].disposition);
    if (atts[i].data) m.binary(a, P::attachDataBinary, testing::bytesOf("data"));
    std::vector<std::tuple<P, std::uint16_t, std::uint64_t>> records{{P::attachMethod, 3, 1}};
    // Without a value no record is written, which is a different input from flags stored as 0.
    if (atts[i].flags) records.emplace_back(P::attachFlags, 3, *atts[i].flags);
    m.records(a, 8, records);
  }
  m.records(0, 32, {});
  const Message msg = parse();
  ASSERT_EQ(msg.parts().size(), 3u);
  EXPECT_EQ(sectionOf(msg.parts()[0]), "2");
  EXPECT_EQ(msg.parts()[0].disposition, "inline");
  EXPECT_EQ(msg.parts()[0].contentId, std::nullopt);
  EXPECT_EQ(msg.parts()[0].contentType, "application/octet-stream");
  EXPECT_EQ(sectionOf(msg.parts()[1]), "3");
  EXPECT_EQ(msg.parts()[1].disposition, "inline");
  EXPECT_EQ(msg.parts()[1].contentId, "id@x");
  EXPECT_EQ(sectionOf(msg.parts()[2]), "4");
  EXPECT_EQ(msg.parts()[2].disposition, "attachment");
}

// Embedded messages nest to eight levels; the ninth is a file attachment without data.
TEST_F(MSGEdgeTest, EmbeddingDepthIsBounded) {
  // The storage that receives the next level. It starts at the root and moves into the new
  // embedded message at the end of each round, so ten levels are nested.
  int holder = 0;
  for (int level = 0; level < 10; ++level) {
    m.text(holder, P::body, u"level");
    const int a = m.attachment(holder, 0);
    // Method 5 marks the attachment as an embedded message, whose content is in a storage and not
    // in a data stream.
    m.records(a, 8, {{P::attachMethod, 3, 5}});
    holder = w.addStorage(a, "__substg1.0_3701000D");
  }
  m.records(0, 32, {});
  const Message msg = parse();
  std::size_t embedded = 0;
  std::size_t deepest = 0;
  for (const MessagePart& p : msg.parts()) {
    if (p.contentType == "message/rfc822") ++embedded;
    // In each message the body is 1 and the attachment 2. The eighth embedded message has eight
    // numbers, 2.2.2.2.2.2.2.2, and its body adds a ninth.
    deepest = std::max(deepest, p.section.numbers.size());
  }
  EXPECT_EQ(embedded, 8u);
  EXPECT_EQ(deepest, 9u);  // the body of the eighth embedded message
}

// Embedded storages whose child links point back into their parent's tree: each storage is
// read once in the whole import, so k attachments cannot expand to k^8 parts.
TEST_F(MSGEdgeTest, StoragesLinkedBackIntoTheirParentAreReadOnce) {
  const int k = 6;
  std::vector<int> attachments, embedded;
  for (int i = 0; i < k; ++i) {
    const int a = m.attachment(0, i);
    m.records(a, 8, {{P::attachMethod, 3, 5}});
    const int e = w.addStorage(a, "__substg1.0_3701000D");
    m.text(e, P::subject, u"loop");
    attachments.push_back(a);
    embedded.push_back(e);
  }
  m.text(0, P::body, u"top");
  m.records(0, 32, {});
  // The links are changed in the finished bytes, because the writer itself would build a proper
  // tree.
  ByteVector bytes = w.build();
  // The root's first child hangs all attachments by right links; point every embedded
  // message's child at the first attachment, so each embedded message "holds" all k.
  for (int e : embedded) w.setDirectoryField(bytes, e, 76, static_cast<std::uint32_t>(attachments[0]));
  const Message msg = MSGParser::parse(bytes);
  // The bound is 13 for six attachments: the top body and at most two parts per attachment.
  // Without the rule of reading once, each level would multiply the parts by six.
  EXPECT_LE(msg.parts().size(), static_cast<std::size_t>(1 + 2 * k));
  std::size_t rfc822 = 0;
  for (const MessagePart& p : msg.parts()) rfc822 += p.contentType == "message/rfc822";
  // Reading once must not lose content: each of the six embedded messages still appears.
  EXPECT_EQ(rfc822, static_cast<std::size_t>(k));
}

// Every attachment storage claiming the whole directory as its children would make the walk
// quadratic in the file's size; listing entries counts against the read budget.
TEST_F(MSGEdgeTest, StoragesClaimingTheWholeDirectoryRunOutOfBudget) {
  const int n = 3000;
  std::vector<int> attachments;
  for (int i = 0; i < n; ++i) attachments.push_back(m.attachment(0, i));
  ByteVector bytes = w.build();
  // Each attachment now has the first one as its child, and the right links from there lead on
  // through the others.
  for (int a : attachments) w.setDirectoryField(bytes, a, 76, static_cast<std::uint32_t>(attachments[0]));
  MSGParser::Limits limits;
  // 8 MiB covers 65,536 directory records of 128 bytes, about 21 listings of 3000 entries, so the
  // import ends early.
  limits.maxReadBytes = 8u << 20;  // n * n directory records would be 1.1 GB
  const MSGParserError e = parseError(bytes, limits);
  EXPECT_EQ(e.kind(), MSGParserError::Kind::malformedContainer);
  // The text is checked to be sure that the read limit ended the import and not some other fault
  // in the directory.
  EXPECT_NE(e.detail().find("bytes read"), std::string::npos);
}

TEST_F(MSGEdgeTest, PartAndByteBudgetsEndTheImportWithAClearError) {
  for (int i = 0; i < 5; ++i) {
    const int a = m.attachment(0, i);
    m.binary(a, P::attachDataBinary, ByteVector(3000, 1));
    m.records(a, 8, {{P::attachMethod, 3, 1}});
  }
  m.records(0, 32, {});
  const ByteVector bytes = w.build();
  // With the default limits the same bytes give five parts, so the errors below come from the
  // lowered limits alone.
  EXPECT_EQ(MSGParser::parse(bytes).parts().size(), 5u);

  MSGParser::Limits parts;
  // The import fails as a whole at the fourth part; it does not return the first three.
  parts.maxParts = 3;
  EXPECT_EQ(parseError(bytes, parts).errorDescription(), "Malformed .msg container: more than 3 parts");

  MSGParser::Limits reads;
  // The five data streams hold 15,000 bytes together, more than this limit even before directory
  // records are counted.
  reads.maxReadBytes = 10'000;
  EXPECT_EQ(parseError(bytes, reads).errorDescription(),
            "Malformed .msg container: more than 10000 bytes read from the file's streams");
}

// Many attachment streams pointing at one large chain: the default read budget stops the copies.
TEST_F(MSGEdgeTest, StreamsSharingOneChainCannotMultiplyTheFile) {
  const int n = 40;
  std::vector<int> streams;
  const int first = m.attachment(0, 0);
  // This stream alone is large, 262,144 bytes. Its chain is the one that the others are pointed at
  // later.
  streams.push_back(m.binary(first, P::attachDataBinary, ByteVector(256 << 10, 7)));
  for (int i = 1; i < n; ++i) {
    const int a = m.attachment(0, i);
    streams.push_back(m.binary(a, P::attachDataBinary, ByteVector(4096, 7)));
  }
  ByteVector bytes = w.build();
  // The start sector is read from the layout after build, using the index that the writer returned
  // for the stream.
  const std::uint32_t start = w.layout().streamStart[static_cast<std::size_t>(streams[0])];
  for (int s : streams) {
    // Offset 116 of a directory entry is the start sector and 120 the size. Both must change: with
    // the old size of 4096, just the beginning of the long chain would be read.
    w.setDirectoryField(bytes, s, 116, start);
    w.setDirectoryField(bytes, s, 120, 256u << 10);
  }
  MSGParser::Limits limits;
  // 4 MiB equals 16 copies of 256 KiB. The directory records count as well, so the limit is passed
  // long before the 40 streams are read.
  limits.maxReadBytes = 4ull << 20;  // a file of 420 KB may not turn into 10 MB of copies
  EXPECT_EQ(parseError(bytes, limits).kind(), MSGParserError::Kind::malformedContainer);
}

}  // namespace
}  // namespace tarnwick
