// The one JSON form of the service's records and the error descriptions.

#include <gtest/gtest.h>

#include "api/service/mail_records.hpp"

namespace mailapi {
namespace {

Date at(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

TEST(MailRecordsJson, ItemKeysSortedOptionalsLeftOutAndFlagColoursNamed) {
  MessageItem item;
  item.id = 7;
  item.threadId = 7;
  item.date = at(1'793'358'000) + std::chrono::milliseconds(999);  // 2026-10-30T11:00:00.999
  item.from = "ann@x.org";
  item.subject = "a/b";
  item.mailbox = "Inbox";
  item.account = "a@example.org";
  item.flag = flagName(false, 3);
  const std::string text = jsonText(item);
  EXPECT_EQ(text,
            "{\"account\":\"a@example.org\",\"date\":\"2026-10-30T11:00:00Z\",\"from\":\"ann@x.org\","
            "\"hasAttachments\":false,\"id\":7,\"mailbox\":\"Inbox\",\"snippet\":\"\",\"subject\":\"a/b\","
            "\"threadId\":7,\"unread\":false}");
}

TEST(MailRecordsJson, FlagNames) {
  struct Case {
    bool flagged;
    std::int64_t number;
    std::optional<std::string> name;
  };
  for (const Case& c : {Case{false, 3, std::nullopt}, Case{true, 0, "red"}, Case{true, 4, "blue"},
                        Case{true, 6, "gray"}, Case{true, 9, "red"}, Case{true, -1, "red"}}) {
    EXPECT_EQ(flagName(c.flagged, c.number), c.name) << c.flagged << " " << c.number;
  }
}

TEST(MailRecordsJson, MailboxWithoutRoleHasNoRoleKey) {
  EXPECT_EQ(jsonText(MailboxInfo{3, "Projects", "Work/Projects", std::nullopt, 0, 2}),
            "{\"id\":3,\"name\":\"Projects\",\"path\":\"Work/Projects\",\"total\":2,\"unread\":0}");
  EXPECT_EQ(jsonText(AttachmentInfo{std::nullopt, "x.pdf", "application/pdf", 10}),
            "{\"filename\":\"x.pdf\",\"mimeType\":\"application/pdf\",\"size\":10}");
}

TEST(MailRecordsJson, EmptySummaryKeepsAllEightKeys) {
  EXPECT_EQ(jsonText(InboxSummary{}),
            "{\"accounts\":[],\"flagged\":0,\"receivedToday\":0,\"topUnreadSenders\":[],\"unreadByCategory\":{},"
            "\"unreadImportant\":0,\"unreadInInboxes\":0,\"unreadNewsletters\":0}");
}

TEST(MailRecordsJson, DetailWithClassification) {
  MessageDetail detail;
  detail.id = 1;
  detail.threadId = 1;
  detail.date = at(0);
  detail.category = "updates";
  detail.priority = "important";
  detail.classificationReason = "r";
  detail.attachments = {AttachmentInfo{5, "a.txt", "text/plain", 1}};
  const auto json = nlohmann::json::parse(jsonText(detail));
  EXPECT_EQ(json["date"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(json["classificationReason"], "r");
  EXPECT_EQ(json["attachments"][0]["id"], 5);
  EXPECT_FALSE(json.contains("flag"));
  EXPECT_EQ(json.size(), 17u);
}

TEST(MailRecordsJson, DatesBeforeTheEpochRoundTowardsThePast) {
  EXPECT_EQ(isoDateText(at(-1) + std::chrono::milliseconds(500)), "1969-12-31T23:59:59Z");
}

TEST(MailRecordsJson, BrokenUtf8IsReplacedNotFatal) {
  MessageItem item;
  item.subject = std::string("caf\xe9");
  const auto json = nlohmann::json::parse(jsonText(item));
  EXPECT_EQ(json["subject"], "caf\xef\xbf\xbd");
}

TEST(ServiceErrorTest, Descriptions) {
  EXPECT_EQ(ServiceError::notFound("message 42").description(), "Not found: message 42");
  EXPECT_EQ(ServiceError::notFound("message 42").payload(), "message 42");
  EXPECT_EQ(ServiceError::invalid("Pick one mailbox.").description(), "Pick one mailbox.");
  EXPECT_EQ(ServiceError::invalid("x").kind(), ServiceError::Kind::invalid);
}

}  // namespace
}  // namespace mailapi
