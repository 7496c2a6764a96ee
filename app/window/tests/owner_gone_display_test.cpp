// Work a sheet, a view or a popover's content leaves for the main loop's next turn (an idle
// callback, a short timeout) when its owner goes first, on a real display: the owner is made, the
// user's action queues the work, the owner is destroyed at once (a window closed, the program
// quitting), then the loop runs on. Nothing may reach the gone owner: under AddressSanitizer a
// callback that still does is a use after free, and the owner's own hooks stay uncalled.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/app_model.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/calendar/event_details.hpp"
#include "app/window/calendar/tests/calendar_display_support.hpp"
#include "app/window/reader/message_header_view.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/sidebar/folder_prompts.hpp"
#include "app/window/sidebar/sidebar_view.hpp"
#include "app/window/sidebar/smart_mailbox_editor.hpp"
#include "app/window/tests/display_support.hpp"
#include "core/store/app_database.hpp"

namespace kestovar::testing {
namespace owner_gone_display_test {

using display::spinUntil;

/// Runs the loop for `ms` milliseconds, so that short timeouts fall due too.
void spinFor(int ms) {
  bool done = false;
  g_timeout_add(
      ms,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  display::spinIdle();
}

/// The shown button whose label, or whose child's label, is `label`.
Gtk::Button* button(Gtk::Widget& root, const std::string& label) {
  for (auto* candidate : display::widgetsOf<Gtk::Button>(root)) {
    if (!candidate->is_drawable()) continue;
    if (candidate->get_label().raw() == label) return candidate;
    for (auto* text : display::widgetsOf<Gtk::Label>(*candidate))
      if (text->get_text().raw() == label) return candidate;
  }
  return nullptr;
}

/// The sheet hooks of the main window, in a window of the test's own: a sheet becomes its child.
struct SheetHost {
  Gtk::Window& window;
  int closes = 0;
  std::function<void(Gtk::Widget&, const std::string&, int)> show() {
    return [this](Gtk::Widget& sheet, const std::string&, int) { window.set_child(sheet); };
  }
  std::function<void()> close() {
    return [this] {
      ++closes;
      window.unset_child();
    };
  }
};

struct World {
  std::shared_ptr<AppModel> model;
  Gtk::Window& window;
  SheetHost& sheets;
};

/// Makes the owner, acts in it and destroys it; the work it left is run afterwards.
using Scene = std::function<void(World&)>;

Scene folderPrompt(FolderPrompt prompt, std::string typed, std::string press) {
  return [=](World& world) {
    auto prompts =
        std::make_unique<FolderPrompts>(world.window, *world.model, world.sheets.show(), world.sheets.close());
    prompts->present(prompt);
    if (!typed.empty())
      for (auto* entry : display::widgetsOf<Gtk::Entry>(world.window)) entry->set_text(typed);
    auto* pressed = button(world.window, press);
    ASSERT_NE(pressed, nullptr) << press;
    // Pressing queues the sheet's closing: the window goes first.
    g_signal_emit_by_name(pressed->gobj(), "clicked");
    world.window.unset_child();
    prompts.reset();
  };
}

Scene smartEditor(std::string press) {
  return [=](World& world) {
    auto editor =
        std::make_unique<SmartMailboxEditor>(world.window, *world.model, world.sheets.show(), world.sheets.close());
    quenvale::SmartMailbox mailbox;
    mailbox.name = "Invoices";
    editor->present(mailbox);
    auto* pressed = button(world.window, press);
    ASSERT_NE(pressed, nullptr) << press;
    g_signal_emit_by_name(pressed->gobj(), "clicked");
    world.window.unset_child();
    editor.reset();
  };
}

/// The rules page with its rule editor open over it; `press` is pressed in the editor, then the
/// page goes (its settings window closed).
Scene ruleEditor(std::function<Gtk::Button*(Gtk::Window&)> press) {
  return [=](World& world) {
    auto* page = settings::makeRulesPage({world.model, {}, &world.window});
    world.window.set_child(*page);
    ASSERT_TRUE(spinUntil([&] { return page->get_mapped(); }));
    auto* add = button(world.window, "Add Rule");
    ASSERT_NE(add, nullptr);
    display::press(*add);
    // The editor's window is made in C++ (it has its wrapper): only it is wrapped.
    Gtk::Window* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* at = toplevels; at; at = at->next)
        if (const char* title = gtk_window_get_title(GTK_WINDOW(at->data));
            title && std::string_view(title) == "Edit Rule" && gtk_widget_get_mapped(GTK_WIDGET(at->data)))
          editor = Glib::wrap(GTK_WINDOW(at->data));
      g_list_free(toplevels);
      return editor != nullptr;
    }));
    auto* pressed = press(*editor);
    ASSERT_NE(pressed, nullptr);
    g_signal_emit_by_name(pressed->gobj(), "clicked");
    world.window.unset_child();  // the page's last reference
  };
}

struct Case {
  const char* name;
  Scene scene;
  /// How long the loop runs after the owner went (its longest timeout, and more).
  int waitMs = 50;
};

std::vector<Case> cases() {
  quenvale::Mailbox old;
  old.id = 7;
  old.name = "Old";
  std::vector<Case> all = {
      {"NewMailboxCancelled", folderPrompt(FolderPrompt::create(1, std::nullopt), "", "Cancel")},
      {"NewMailboxCreated", folderPrompt(FolderPrompt::create(1, std::nullopt), "Invoices", "OK")},
      {"MailboxRenamed", folderPrompt(FolderPrompt::rename(old), "New", "Rename")},
      {"SmartMailboxCancelled", smartEditor("Cancel")},
      {"SmartMailboxSaved", smartEditor("OK")},
      {"SmartMailboxConditionAdded", smartEditor("Add Condition")},
      {"RuleEditorCancelledAsThePageGoes", ruleEditor([](Gtk::Window& editor) { return button(editor, "Cancel"); })},
      {"RuleConditionAddedAsThePageGoes", ruleEditor([](Gtk::Window& editor) -> Gtk::Button* {
         for (auto* candidate : display::widgetsOf<Gtk::Button>(editor))
           if (candidate->get_icon_name() == "list-add-symbolic" && candidate->is_drawable()) return candidate;
         return nullptr;
       })},
      {"HeaderRearrangedForANewWidth",
       [](World& world) {
         auto* header = Gtk::make_managed<reader::MessageHeaderView>();
         world.window.set_child(*header);
         ASSERT_TRUE(spinUntil([&] { return header->get_mapped() && header->get_width() > 0; }));
         // Allocated across the width where the date and the actions move: they move next turn.
         const bool wide = header->get_width() >= reader::MessageHeaderView::wideFrom;
         header->size_allocate(Gtk::Allocation(0, 0, wide ? 300 : 900, 200), -1);
         world.window.unset_child();  // the last reference: the header goes
       }},
      {"SidebarAskedForANewSmartMailbox",
       [](World& world) {
         world.model->requestNewSmartMailbox = true;
         auto sidebar = std::make_unique<SidebarView>(world.model);
         int asked = 0;
         sidebar->requests.editSmart = [&asked](const quenvale::SmartMailbox&) { ++asked; };
         sidebar.reset();
         display::spinIdle();
         EXPECT_EQ(asked, 0) << "a gone sidebar opened the editor";
       }},
      {"SidebarAskedForTheContacts",
       [](World& world) {
         world.model->requestContacts = true;
         auto sidebar = std::make_unique<SidebarView>(world.model);
         sidebar.reset();
       }},
      {"RecurringEventDeletedAsTheCalendarGoes",
       [](World& world) {
         auto context = std::make_unique<CalendarContext>(world.model);
         quenvale::CalendarStore::Event event;
         event.id = "weekly";
         event.title = "Weekly";
         event.isRecurring = true;
         int closes = 0;
         auto* details = makeEventDetails(*context, event, {[&closes] { ++closes; }, nullptr}, false);
         world.window.set_child(*details);
         ASSERT_TRUE(spinUntil([&] { return details->get_mapped(); }));
         auto* remove = button(world.window, "Delete Event\u2026");
         ASSERT_NE(remove, nullptr);
         g_signal_emit_by_name(remove->gobj(), "clicked");
         EXPECT_EQ(closes, 1);
         world.window.unset_child();
         context.reset();
       },
       400},
  };
  return all;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OwnerGone : public ::testing::TestWithParam<Case> {};

TEST_P(OwnerGone, WorkLeftForTheNextTurnNeverReachesIt) {
  auto model = testing::displayModel();
  auto* window = new Gtk::Window();
  window->set_default_size(700, 500);
  window->present();
  ASSERT_TRUE(spinUntil([&] { return window->get_mapped(); }));
  SheetHost sheets{*window};
  World world{model, *window, sheets};
  GetParam().scene(world);
  const int closesWhenGone = sheets.closes;
  spinFor(GetParam().waitMs);
  EXPECT_EQ(sheets.closes, closesWhenGone) << "a gone owner closed its sheet";
  window->destroy();
  delete window;
  display::spinIdle();
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerGone, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace owner_gone_display_test
}  // namespace kestovar::testing
