/*
 * Pins the JSON forms of the mail types by encoding values, decoding literals and comparing the
 * results, down to the exact error texts for input that fits no known form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mailproto/types/mime_json.hpp"
#include "mailproto/types/types_json.hpp"

using namespace tarnwick;
using nlohmann::json;

TEST(Coding, AddressesAndEntries) {
  EXPECT_EQ(json(EmailAddress(std::nullopt, "a@x.org")).dump(), R"({"address":"a@x.org"})");
  // An empty name is read as no name at all.
  EXPECT_EQ(json::parse(R"({"name":"","address":"a@x.org"})").get<EmailAddress>().name, std::nullopt);
  EXPECT_THROW(json::parse(R"({"name":"A"})").get<EmailAddress>(), json::exception);

  // With both keys present the mailbox wins and the group is ignored.
  const auto both = json::parse(R"({"mailbox":{"address":"a@x.org"},"group":{"name":"G","members":[]}})");
  EXPECT_EQ(both.get<AddressListEntry>(), AddressListEntry::mailbox(EmailAddress(std::nullopt, "a@x.org")));
  // A group must bring its members key.
  EXPECT_THROW(json::parse(R"({"group":{"name":"G"}})").get<AddressListEntry>(), json::exception);
  try {
    json::parse(R"({"other":1})").get<AddressListEntry>();
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_STREQ(e.what(), "An address-list entry needs a \"mailbox\", \"group\" or \"invalid\" key.");
  }
  const std::vector<AddressListEntry> entries = {AddressListEntry::group("G", {EmailAddress("B", "b@x.org")}),
                                                 AddressListEntry::invalid("junk")};
  EXPECT_EQ(json(entries).get<std::vector<AddressListEntry>>(), entries);
}

TEST(Coding, MessageIDAndAttachment) {
  EXPECT_EQ(json(MessageID("a", "x.org")).dump(), "\"<a@x.org>\"");
  EXPECT_EQ(json("<a@x.org>").get<MessageID>(), MessageID("a", "x.org"));
  try {
    json("no-at").get<MessageID>();
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_STREQ(e.what(), "Invalid Message-ID format: no-at");
  }
  // The explicit length 2 keeps the leading NUL in the data, so the bytes 00 FF become "AP8=" in
  // base64. The missing content id leaves its key out instead of writing null.
  const Attachment attachment("f.bin", "application/octet-stream", std::string("\0\xFF", 2), std::nullopt, true);
  const json coded = attachment;
  EXPECT_FALSE(coded.contains("contentID"));
  EXPECT_EQ(coded.at("data"), "AP8=");
  EXPECT_EQ(coded.get<Attachment>().data, attachment.data);
}
