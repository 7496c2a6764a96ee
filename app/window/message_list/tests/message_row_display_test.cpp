// A conversation row on a real display (run under Xvfb by tests/ui/run-gtk.sh) following the
// list's settings: a change stored anywhere (the Settings window writes the store) redraws a row
// already shown, with no change of its message.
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

}  // namespace
}  // namespace kestovar::testing
