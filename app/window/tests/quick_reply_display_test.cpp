// The quick reply to a notification reads its message off the main thread and opens once it is
// read; a message the store does not know opens nothing.
#include "app/window/message_window/message_windows.hpp"

#include <gtk/gtk.h>

#include "app/model/compose/compose_ops.hpp"
#include "app/model/tests/list_fixture.hpp"

namespace kestovar::testing {
namespace {

using QuickReplyWindowTest = ListTest;

// The titles of the windows open now.
std::vector<std::string> windowTitles() {
  std::vector<std::string> titles;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    titles.emplace_back(title ? title : "");
  }
  g_list_free(windows);
  return titles;
}

void closeWindowsTitled(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(w->data));
    if (shown && title == shown) gtk_window_destroy(GTK_WINDOW(w->data));
  }
  g_list_free(windows);
}

TEST_F(QuickReplyWindowTest, OpensOnceItsMessageIsReadOffTheMainThread) {
  const auto row = add(inbox, {.uid = 1, .subject = "Lunch?", .from = "ann@example.org"});
  const auto messageId = db_->dbWriter().read([&](quenvale::Database& d) {
    return *d.fetchInt64("SELECT messageId FROM messageLocation WHERE id = ?", {row});
  });
  steppedModel();
  auto compose = ComposeOps::make(model_, nullptr, nullptr, nullptr);
  const std::string title = "Reply to ann@example.org";
  const auto before = windowTitles();

  // The background executor held: no window yet; once the message is read, its window.
  openQuickReply({}, model_, compose, messageId);
  openQuickReply({}, model_, compose, messageId + 1000);
  runUntilIdle();
  EXPECT_EQ(windowTitles(), before) << "a window opened before its message was read";
  settle();
  auto after = windowTitles();
  EXPECT_EQ(std::count(after.begin(), after.end(), title), 1) << "one window, for the stored message only";
  EXPECT_EQ(after.size(), before.size() + 1);
  closeWindowsTitled(title);
  runUntilIdle();
  compose.reset();
}

}  // namespace
}  // namespace kestovar::testing
