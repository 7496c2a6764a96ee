// A conversation row on a real display (run under Xvfb by tests/ui/run-gtk.sh) following the
// list's settings: a change stored anywhere (the Settings window writes the store) redraws a row
// already shown, with no change of its message; and the tint of the selected row's conversation
// following the selection.
#include <gtest/gtest.h>

#include "app/model/app_model.hpp"
#include "app/model/tests/model_fixture.hpp"
#include "app/window/message_list/message_row.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace {

using display::spinIdle;
using display::spinUntil;

class MessageRowSettingsTest : public ModelTest {
 protected:
  // The model's tasks run on the fixture's context, the widgets on GTK's.
  template <class Predicate>
  bool spinBoth(Predicate done) {
    return spinUntil([&] {
      runUntilIdle();
      return done();
    });
  }
};

TEST_F(MessageRowSettingsTest, AShownRowDrawsAgainWhenTheListsSettingsChangeInTheStore) {
  model();
  Observed<RowSettings> shown(model_->registrar(), RowSettings::read(*settings_));
  RowContext context;
  context.model = model_;
  context.settings = &shown;
  auto* window = new Gtk::Window();
  window->set_default_size(480, 120);
  auto* row = Gtk::make_managed<MessageRow>(context);
  row->set_valign(Gtk::Align::START);  // as tall as it asks
  window->set_child(*row);
  followRowSettings(*row, model_, shown);

  quenvale::MessageSummary summary;
  summary.id = summary.messageId = summary.threadId = 7;
  summary.subject = "Lunch on Friday";
  summary.fromName = "Anna Smith";
  summary.fromAddress = "anna@example.org";
  summary.snippet = "Shall we meet at noon?";
  summary.date = clock_->now();
  auto holder = std::make_shared<RowModel>(model_->registrar(), summary);
  row->bind(holder, summary.id, summary.threadId);
  window->present();
  ASSERT_TRUE(spinBoth([&] { return window->get_mapped() && row->get_height() > 0; }));

  auto senderPixels = [&] {
    const auto texts = row->drawnTexts();
    return texts.empty() ? 0.0 : texts.front().layout->get_font_description().get_size() / double(PANGO_SCALE);
  };
  auto previewShown = [&] {
    for (const auto& t : row->drawnTexts())
      if (t.text == summary.snippet) return true;
    return false;
  };
  EXPECT_EQ(senderPixels(), 16.0);
  EXPECT_TRUE(previewShown());
  const int height = row->get_height();

  settings_->set("listFontSize", 20);
  EXPECT_TRUE(spinBoth([&] { return senderPixels() == 22.0; })) << "the sender stays at " << senderPixels();
  EXPECT_TRUE(spinBoth([&] { return row->get_height() > height; }));
  settings_->set("listPreviewLines", 0);
  EXPECT_TRUE(spinBoth([&] { return !previewShown(); }));

  row->unbind();
  delete window;
  spinIdle();
}

class MessageRowTintTest : public MessageRowSettingsTest {};

TEST_F(MessageRowTintTest, TheSelectedRowsConversationIsTintedAsTheSelectionMoves) {
  // Rows shown and bound follow each move: listed one by one, the other rows of the selected
  // row's conversation are tinted, the selected row itself and other conversations' rows not;
  // grouped by conversation, none is. The list item that holds a row's cell carries the tint.
  model();
  SelectedThread selectedThread(model_->registrar());
  RowContext context;
  context.model = model_;
  context.selectedThread = &selectedThread;
  auto* window = new Gtk::Window();
  window->set_default_size(480, 300);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  window->set_child(*column);
  struct Shown {
    std::int64_t id, thread;
    Gtk::Widget* item = nullptr;
    MessageRow* row = nullptr;
  };
  std::vector<Shown> rows = {{1, 5}, {2, 5}, {3, 9}};
  for (auto& r : rows) {
    auto* item = Gtk::make_managed<Gtk::Box>();
    auto* cell = Gtk::make_managed<Gtk::Box>();
    r.row = Gtk::make_managed<MessageRow>(context);
    r.row->set_hexpand(true);
    cell->append(*r.row);
    item->append(*cell);
    column->append(*item);
    r.item = item;
    quenvale::MessageSummary summary;
    summary.id = summary.messageId = r.id;
    summary.threadId = r.thread;
    summary.subject = "Plans";
    summary.fromName = "Anna Smith";
    summary.fromAddress = "anna@example.org";
    summary.date = clock_->now();
    r.row->bind(std::make_shared<RowModel>(model_->registrar(), summary), r.id, r.thread);
  }
  window->present();
  ASSERT_TRUE(spinBoth([&] { return window->get_mapped(); }));

  struct Step {
    const char* what;
    std::optional<std::int64_t> selected, thread;
    bool byConversation;
    std::vector<bool> tinted;
  };
  const std::vector<Step> steps = {
      {"the first of conversation 5", 1, 5, false, {false, true, false}},
      {"the second of conversation 5", 2, 5, false, {true, false, false}},
      {"the one of conversation 9", 3, 9, false, {false, false, false}},
      {"back to conversation 5", 1, 5, false, {false, true, false}},
      {"grouped by conversation", 1, 5, true, {false, false, false}},
      {"listed one by one again, the second selected", 2, 5, false, {true, false, false}},
      {"nothing selected", std::nullopt, std::nullopt, false, {false, false, false}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    model_->organizeByConversation = step.byConversation;
    model_->selectedMessageId = step.selected;
    selectedThread.set(step.thread);
    auto tinted = [&] {
      std::vector<bool> now;
      for (const auto& r : rows) now.push_back(r.item->has_css_class("related"));
      return now;
    };
    spinBoth([&] { return tinted() == step.tinted; });
    EXPECT_EQ(tinted(), step.tinted);
  }

  for (auto& r : rows) r.row->unbind();
  delete window;
  spinIdle();
}

}  // namespace
}  // namespace kestovar::testing
