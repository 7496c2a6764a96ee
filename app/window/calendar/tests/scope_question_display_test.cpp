// The calendar's questions about a repeating event on a display (run under Xvfb by
// tests/ui/run-gtk.sh): a question follows the model's value it asks about, answers for the value
// it was shown for, and every way out of it, its window's going too, empties that value.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/window/calendar/recurring_delete_dialog.hpp"
#include "app/window/tests/display_support.hpp"

namespace kestovar::testing {
namespace scope_question_test {

using display::spinIdle;
using display::spinUntil;

struct Answer {
  std::string response;
  std::string value;
};

QuestionText textFor(const std::string& value) {
  return {"Delete " + value + "?", "This is a repeating event.", {{"this", "Only This"}, {"cancel", "Cancel"}}};
}

struct Fixture {
  Registrar registrar;
  Observed<std::optional<std::string>> pending{registrar};
  std::vector<Answer> answers;
  Gtk::Window* window = new Gtk::Window();
  Gtk::Label* anchor = Gtk::make_managed<Gtk::Label>("calendar");
  std::unique_ptr<ScopeQuestion<std::string>> question;

  Fixture() {
    adw_init();
    window->set_child(*anchor);
    window->present();
    spinUntil([&] { return window->get_mapped(); });
    question = std::make_unique<ScopeQuestion<std::string>>(registrar, nullptr, pending, *anchor, textFor,
                                                            [this](const std::string& response, std::string value) {
                                                              answers.push_back({response, value});
                                                            });
  }
  ~Fixture() {
    question.reset();
    delete window;
    spinIdle();
  }
  std::string heading() const {
    auto* dialog = question ? question->dialog() : nullptr;
    return dialog ? adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialog)) : "";
  }
};

TEST(ScopeQuestion, AnswersForTheValueItWasShownFor) {
  Fixture f;
  EXPECT_EQ(f.question->dialog(), nullptr);
  f.pending = std::string("Team sync");
  ASSERT_TRUE(spinUntil([&] { return f.heading() == "Delete Team sync?"; }));
  // Another request while it is open asks about that one instead.
  f.pending = std::string("Planning");
  ASSERT_TRUE(spinUntil([&] { return f.heading() == "Delete Planning?"; }));
  // The value changes again, and the button is pressed before the question could follow it: the
  // answer is for the question the user read.
  f.pending = std::string("Standup");
  adw_message_dialog_response(ADW_MESSAGE_DIALOG(f.question->dialog()), "this");
  ASSERT_EQ(f.answers.size(), 1u);
  EXPECT_EQ(f.answers[0].response, "this");
  EXPECT_EQ(f.answers[0].value, "Planning");
  // Emptied before the answer ran: a second request can ask again at once.
  EXPECT_FALSE(f.pending.peek());
  spinIdle();
  EXPECT_EQ(f.question->dialog(), nullptr);
  f.pending = std::string("Review");
  EXPECT_TRUE(spinUntil([&] { return f.heading() == "Delete Review?"; }));
}

TEST(ScopeQuestion, EveryWayOutEmptiesTheValue) {
  enum class Way { escape, valueEmptied, questionGone, windowGone };
  const struct {
    const char* name;
    Way way;
  } cases[] = {{"Escape", Way::escape},
               {"the value emptied elsewhere", Way::valueEmptied},
               {"the question gone with its screen", Way::questionGone},
               {"the window gone", Way::windowGone}};
  for (const auto& c : cases) {
    Fixture f;
    f.pending = std::string("Team sync");
    ASSERT_TRUE(spinUntil([&] { return f.question->dialog() != nullptr; })) << c.name;
    // Followed without a reference of its own: a dialog kept past its window would let go of the
    // freed window when it goes at last.
    GtkWidget* dialog = f.question->dialog();
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
    switch (c.way) {
      case Way::escape:
        gtk_window_close(GTK_WINDOW(dialog));
        break;
      case Way::valueEmptied:
        f.pending = std::nullopt;
        break;
      case Way::questionGone:
        f.question.reset();
        break;
      case Way::windowGone:
        delete f.window;
        f.window = nullptr;
        break;
    }
    EXPECT_TRUE(spinUntil([&] { return !dialog || !gtk_widget_get_visible(dialog); })) << c.name;
    if (dialog) g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
    EXPECT_FALSE(f.pending.peek()) << c.name;
    for (const auto& answer : f.answers) EXPECT_EQ(answer.response, "cancel") << c.name;
    // Nothing comes back by itself.
    spinIdle();
    EXPECT_FALSE(f.question && f.question->dialog()) << c.name;
  }
}

}  // namespace scope_question_test
}  // namespace kestovar::testing
