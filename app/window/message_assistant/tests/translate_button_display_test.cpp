// The translate button on a real display (run under Xvfb by tests/ui/run-gtk.sh): a click
// translates plainly, a language from the arrow's menu is stored, checked and translated into,
// and with the message's actions off only the choice is kept. In a message's header it stands in
// the right column when the header is wide, on a line of its own under the text when narrow, and
// with its symbol only where its label does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/window/message_assistant/translate_button.hpp"
#include "app/window/reader/message_header_view.hpp"
#include "app/window/tests/display_support.hpp"
#include "core/language/languages.hpp"

namespace kestovar::testing {
namespace translate_button_test {

using display::spinIdle;
using display::spinUntil;
using display::widgetsOf;
using quenvale::Message;

struct Translation {
  std::int64_t messageId;
  std::string language;
  bool operator==(const Translation&) const = default;
};

Message message(std::int64_t id) {
  Message m;
  m.id = id;
  m.subject = "Zustellung Ihrer Bestellung";
  m.fromName = "Karl Weber";
  m.fromAddress = "karl@paket.example";
  m.toAddresses = {quenvale::EmailAddress("Ada Lovelace", "ada@example.org")};
  return m;
}

struct ButtonOnScreen {
  /// `inHeader`: in a message's header, as the reading pane shows it.
  explicit ButtonOnScreen(bool enabled = true, bool inHeader = false) {
    static MainContext main(g_main_context_default());
    AppModel::Environment env;
    env.main = &main;
    env.clock = std::make_shared<SystemClock>(main);
    env.settings = Settings::inMemory();
    model = AppModel::create(quenvale::AppDatabase::inMemory(), env);
    window = new Gtk::Window();
    button = Gtk::make_managed<TranslateButton>(
        model, [this](const Message& m, const std::string& language) { runs.push_back({*m.id, language}); },
        message(7), enabled);
    if (inHeader) {
      header = Gtk::make_managed<reader::MessageHeaderView>();
      header->show(message(7), reader::HeaderSettings{});
      header->addAction(*button);
      window->set_child(*header);
    } else {
      window->set_child(*button);
    }
    window->present();
    spinUntil([this] { return button->get_mapped(); });
  }
  ~ButtonOnScreen() {
    delete window;
    spinIdle();
    model.reset();
  }

  /// Opens the arrow's menu and picks the entry for `language` as a click does.
  void choose(const std::string& language) {
    button->arrow().setOpen(true);
    spinIdle();
    button->activate_action("translate.translate-into", Glib::Variant<Glib::ustring>::create(language));
    spinIdle();
  }

  /// The entries of the open menu that show a check.
  std::vector<std::string> checked() {
    button->arrow().setOpen(true);
    spinIdle();
    std::vector<std::string> names;
    for (auto* widget : widgetsOf<Gtk::Widget>(button->arrow().popover())) {
      if (G_OBJECT_TYPE_NAME(widget->gobj()) != std::string("GtkModelButton")) continue;
      gboolean active = FALSE;
      gchar* text = nullptr;
      g_object_get(widget->gobj(), "active", &active, "text", &text, nullptr);
      if (active) names.push_back(text ? text : "");
      g_free(text);
    }
    button->arrow().setOpen(false);
    spinIdle();
    return names;
  }

  std::string stored() { return model->settings().text("translateTo").value_or(""); }

  std::shared_ptr<AppModel> model;
  Gtk::Window* window = nullptr;
  TranslateButton* button = nullptr;
  reader::MessageHeaderView* header = nullptr;
  std::vector<Translation> runs;
};

std::string germanName() { return quenvale::languages::displayName("de"); }

TEST(TranslateButton, AClickTranslatesPlainlyAndAChosenLanguageIsCheckedStoredAndTranslatedInto) {
  ButtonOnScreen shown;
  EXPECT_TRUE(shown.checked().empty()) << "nothing is checked before a choice";
  display::press(shown.button->button());
  EXPECT_EQ(shown.runs, (std::vector<Translation>{{7, ""}}));

  shown.choose("de");
  EXPECT_EQ(shown.stored(), "de");
  EXPECT_EQ(shown.checked(), std::vector<std::string>{germanName()});
  // A later click still asks for a plain translation: the assistant prefers the stored choice,
  // except for a message already written in it.
  display::press(shown.button->button());
  EXPECT_EQ(shown.runs, (std::vector<Translation>{{7, ""}, {7, "de"}, {7, ""}}));

  // The next message shown is the one translated; a choice made in another window is checked.
  shown.model->settings().set("translateTo", SettingValue("fr"));
  shown.button->showMessage(message(8), true);
  EXPECT_EQ(shown.checked(), std::vector<std::string>{quenvale::languages::displayName("fr")});
  display::press(shown.button->button());
  EXPECT_EQ(shown.runs.back(), (Translation{8, ""}));
}

TEST(TranslateButton, WithTheMessagesActionsOffOnlyTheChoiceIsKept) {
  ButtonOnScreen shown(false);
  display::press(shown.button->button());
  shown.choose("de");
  EXPECT_TRUE(shown.runs.empty());
  EXPECT_EQ(shown.stored(), "de");
  EXPECT_EQ(shown.checked(), std::vector<std::string>{germanName()});
  // Allowed again (the message has loaded), the button translates.
  shown.button->showMessage(message(7), true);
  display::press(shown.button->button());
  EXPECT_EQ(shown.runs, (std::vector<Translation>{{7, ""}}));
}

std::string attribute(GMenuModel* model, int item, const char* name) {
  gchar* text = nullptr;
  if (!g_menu_model_get_item_attribute(model, item, name, "s", &text)) return "(none)";
  std::string out = text;
  g_free(text);
  return out;
}

TEST(TranslateButton, TheMenuListsTheTranslationLanguagesInOrderUnderItsHeading) {
  auto menu = translate_choice::menu("translate");
  auto* model = G_MENU_MODEL(menu->gobj());
  ASSERT_EQ(g_menu_model_get_n_items(model), 1);
  EXPECT_EQ(attribute(model, 0, "label"), "Translate Into");
  GMenuModel* section = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SECTION);
  ASSERT_NE(section, nullptr);
  const auto languages =
      quenvale::languages::translationLanguages(quenvale::languages::systemPreferredLanguages());
  ASSERT_EQ(g_menu_model_get_n_items(section), static_cast<int>(languages.size()));
  for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
    const auto& language = languages[static_cast<std::size_t>(i)];
    EXPECT_EQ(attribute(section, i, "label"), quenvale::languages::displayName(language));
    EXPECT_EQ(attribute(section, i, "target"), quenvale::languages::identifier(language));
    EXPECT_EQ(attribute(section, i, "action"), "translate.translate-into");
  }
  g_object_unref(section);
}

/// Where the button stands in a header of a given width, and what it shows.
struct Placed {
  /// Left of the header's text column (on a line of its own under the text).
  bool underText = false;
  /// Its left edge from the header's.
  double x = 0;
  bool labelShown = false;
};

TEST(TranslateButton, InAHeaderItTakesTheRightColumnWideALineOfItsOwnNarrowAndItsSymbolOnlyWhereTight) {
  ButtonOnScreen shown(true, true);
  auto* button = shown.button;
  auto* header = shown.header;
  auto* window = shown.window;

  auto placedAt = [&](int width) {
    window->set_default_size(width, 300);
    header->set_size_request(width, -1);
    spinUntil([&] { return header->get_width() == width; });
    // The header rearranges on the turn after its allocation, then allocates again.
    for (int i = 0; i < 5; ++i) {
      spinIdle();
      g_usleep(20000);
    }
    spinIdle();
    Placed placed;
    double x = 0, y = 0;
    button->translate_coordinates(*header, 0, 0, x, y);
    placed.x = x;
    placed.underText = y > 40;
    for (auto* label : widgetsOf<Gtk::Label>(*button))
      if (label->get_text().raw() == "Translate") placed.labelShown = label->get_visible();
    return placed;
  };

  const auto wide = placedAt(700);
  EXPECT_FALSE(wide.underText);
  EXPECT_GT(wide.x, 700 - button->get_width() - 2) << "at the right edge";
  EXPECT_TRUE(wide.labelShown);

  const auto narrow = placedAt(400);
  EXPECT_TRUE(narrow.underText);
  EXPECT_EQ(narrow.x, reader::MessageHeaderView::actionsIndent);
  EXPECT_TRUE(narrow.labelShown);

  // A second control in the row, so that the label is what does not fit (the recipients and the
  // date need more room than the translate button alone).
  auto* other = Gtk::make_managed<Gtk::Box>();
  other->set_size_request(200, 20);
  header->addAction(*other);
  const int labelled = reader::MessageHeaderView::actionsIndent + button->labelledWidth() + 6 + 200;
  const auto tight = placedAt(labelled - 10);
  EXPECT_TRUE(tight.underText);
  EXPECT_FALSE(tight.labelShown) << "the label goes where it does not fit after the indent";
  EXPECT_TRUE(placedAt(labelled).labelShown) << "it stays where it just fits";

  EXPECT_FALSE(placedAt(labelled - 10).labelShown);
  EXPECT_TRUE(placedAt(500).labelShown) << "and comes back where it fits";
  EXPECT_TRUE(placedAt(700).labelShown);
}

}  // namespace translate_button_test
}  // namespace kestovar::testing
