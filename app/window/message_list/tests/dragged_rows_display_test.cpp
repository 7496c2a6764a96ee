// A drag of message rows: its text, the dragged rows' locations, is read off the main thread,
// and a reader that asks for it sooner is answered once it is read.
#include "app/window/message_list/dragged_rows.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "app/model/messages/mailbox_ops.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/list_fixture.hpp"

namespace kestovar::testing {
namespace {

using DraggedRowsTest = ListTest;

struct Read {
  bool done = false;
  bool written = false;
};

TEST_F(DraggedRowsTest, TheTextIsReadOffTheMainThreadAndAReaderWaitsForIt) {
  const auto first = add(inbox, {.uid = 1});
  const auto second = add(inbox, {.uid = 2});
  AppModel& m = steppedModel();
  m.organizeByConversation = false;
  m.selectedScope = quenvale::MailboxScope::mailbox(inbox);
  m.messages = db_->messages(quenvale::MailboxScope::mailbox(inbox), std::nullopt, false, false, std::nullopt,
                             quenvale::MessageSort::date, true, {}, std::nullopt, -1);
  auto messages = MessageOps::make(model_, model_->listSink(), nullptr);
  m.messageOps = messages;
  auto mailboxes = MailboxOps::make(model_, {nullptr, messages, nullptr, nullptr, nullptr, {}});
  m.selectedMessageIds = std::set<std::int64_t>{first, second};

  // The background executor held: the content is there at once, its text not yet.
  auto content = draggedRowsContent(m, mailboxes, second);
  ASSERT_TRUE(content);
  runUntilIdle();
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  EXPECT_FALSE(gdk_content_provider_get_value(content->gobj(), &value, nullptr));
  GOutputStream* stream = g_memory_output_stream_new_resizable();
  Read read;
  gdk_content_provider_write_mime_type_async(
      content->gobj(), "text/plain;charset=utf-8", stream, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<Read*>(data);
        read->written = gdk_content_provider_write_mime_type_finish(GDK_CONTENT_PROVIDER(source), result, nullptr);
        read->done = true;
      },
      &read);
  runUntilIdle();
  EXPECT_FALSE(read.done);

  // Once free, the waiting reader and the value both have the selection's locations.
  settle();
  runUntil([&] { return read.done; });
  ASSERT_TRUE(read.written);
  auto* memory = G_MEMORY_OUTPUT_STREAM(stream);
  const std::string text(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                         g_memory_output_stream_get_data_size(memory));
  auto ids = AppModel::draggedLocationIds({text});
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{first, second})) << text;
  ASSERT_TRUE(gdk_content_provider_get_value(content->gobj(), &value, nullptr));
  EXPECT_EQ(std::string(g_value_get_string(&value)), text);
  g_value_unset(&value);
  g_object_unref(stream);
}

}  // namespace
}  // namespace kestovar::testing
