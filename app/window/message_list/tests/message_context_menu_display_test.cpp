// The message list's context menu opens once its message's importance is read off the main
// thread, labelled by it; an opening still waiting for its read gives way to a later one.
#include "app/window/message_list/message_context_menu.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "app/model/messages/message_ops.hpp"
#include "app/model/tests/list_fixture.hpp"

namespace kestovar::testing {
namespace {

using MessageContextMenuTest = ListTest;

// The labels of a menu's items, its sections' and submenus' included.
void labelsOf(GMenuModel* menu, std::vector<std::string>& labels) {
  for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
    gchar* label = nullptr;
    if (g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) labels.emplace_back(label);
    g_free(label);
    for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
      if (GMenuModel* inner = g_menu_model_get_item_link(menu, i, link)) {
        labelsOf(inner, labels);
        g_object_unref(inner);
      }
    }
  }
}

std::vector<std::string> labelsOf(MessageContextMenu& menu) {
  std::vector<std::string> labels;
  if (auto model = menu.popover().get_menu_model()) labelsOf(model->gobj(), labels);
  return labels;
}

bool has(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST_F(MessageContextMenuTest, OpensOnceTheImportanceIsReadOffTheMainThreadWithItsLabel) {
  const auto plain = add(inbox, {.uid = 1});
  const auto important = add(inbox, {.uid = 2});
  const auto messageOf = [&](std::int64_t row) {
    return db_->dbWriter().read([&](quenvale::Database& d) {
      return *d.fetchInt64("SELECT messageId FROM messageLocation WHERE id = ?", {row});
    });
  };
  db_->saveClassifications({{messageOf(important),
                             {quenvale::MailCategory::primary, quenvale::MailPriority::important, "",
                              quenvale::Classification::Source::user, false}},
                            {messageOf(plain),
                             {quenvale::MailCategory::primary, quenvale::MailPriority::low, "",
                              quenvale::Classification::Source::user, false}}});
  AppModel& m = steppedModel();
  m.organizeByConversation = false;
  m.messages = db_->messages(quenvale::MailboxScope::mailbox(inbox), std::nullopt, false, false, std::nullopt,
                             quenvale::MessageSort::date, true, {}, std::nullopt, -1);
  m.messageOps = MessageOps::make(model_, model_->listSink(), nullptr);
  auto* window = new Gtk::Window();
  auto* list = Gtk::make_managed<Gtk::Box>();
  window->set_child(*list);
  window->present();
  {
    MessageContextMenu menu(model_, *list);
    int menusGiven = 0;
    menu.popover().property_menu_model().signal_changed().connect([&] { ++menusGiven; });

    // The background executor held: the menu is not open yet, and opens once the read is done.
    menu.open(important, 1, 1);
    runUntilIdle();
    EXPECT_EQ(menusGiven, 0) << "the menu opened before the importance was read";
    EXPECT_FALSE(menu.popover().get_visible());
    settle();
    EXPECT_EQ(menusGiven, 1);
    EXPECT_TRUE(menu.popover().get_visible());
    EXPECT_TRUE(has(labelsOf(menu), "Mark as Not Important"));
    menu.popover().popdown();

    // Two openings before either read lands: only the later one opens, with its own label.
    menu.open(important, 1, 1);
    menu.open(plain, 1, 1);
    settle();
    EXPECT_EQ(menusGiven, 2);
    const auto labels = labelsOf(menu);
    EXPECT_TRUE(has(labels, "Mark as Important") && !has(labels, "Mark as Not Important"));
    menu.popover().popdown();
  }
  delete window;
  runUntilIdle();
}

}  // namespace
}  // namespace kestovar::testing
