// The pages made of stored settings: General (with opening at login), Viewing (with the model's
// conversation switch and the highlight colour), Fonts & Colours (with the quote colours and their
// preview), and the two pages other parts of the application fill.
#include "app/model/app_model.hpp"
#include "app/window/api_settings/api_settings.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/reader/reading_appearance.hpp"
#include "app/window/settings/login_item.hpp"
#include "app/window/settings/settings_pages.hpp"
#include "app/window/settings/settings_widgets.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar::settings {

using quenvale::localized;
using reader::quoteColorHex;
using reader::quoteColorPalette;
using reader::ReadingAppearance;

namespace {

// The desktop's font of `key` in org.gnome.desktop.interface ("Cantarell 11" gives "Cantarell");
// empty where the desktop has no such setting.
std::string desktopFamily(const char* key) {
  // Both the schema and the key are looked up before g_settings_new runs, because GSettings ends
  // the whole program when asked for a schema or key that is not installed. On a desktop without
  // them the answer is an empty string instead.
  auto* source = g_settings_schema_source_get_default();
  if (!source) return "";
  // TRUE searches the parent sources too. The schema comes back with a reference of its own, which
  // is given up as soon as the key has been checked, ahead of either return.
  auto* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return "";
  const bool has = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  if (!has) return "";
  auto* gsettings = g_settings_new("org.gnome.desktop.interface");
  gchar* value = g_settings_get_string(gsettings, key);
  g_object_unref(gsettings);
  // The text is copied before g_free releases it, and a null becomes an empty string.
  std::string font = value ? value : "";
  g_free(value);
  auto* description = pango_font_description_from_string(font.c_str());
  const char* family = pango_font_description_get_family(description);
  // The family text belongs to the description, so it is copied into a string before the
  // description is freed. A font text that names no family gives null here and an empty result.
  std::string name = family ? family : "";
  pango_font_description_free(description);
  return name;
}

// A font family's name drawn in that family at 13 points ("System" in the interface's own font).
Gtk::Label* familySample(const std::string& family) {
  auto* label = Gtk::make_managed<Gtk::Label>(family);
  label->set_xalign(0);
  auto attributes = Pango::AttrList();
  // "System" is the entry for the interface's own font and not a family to look up, so it gets no
  // family attribute and keeps the label's font; the size below applies to it as well.
  if (family != "System") {
    auto face = Pango::Attribute::create_attr_family(family);
    attributes.insert(face);
  }
  // Pango measures sizes in units of 1/1024 point, so 13 points become 13 * 1024 = 13312.
  auto size = Pango::Attribute::create_attr_size(13 * PANGO_SCALE);
  attributes.insert(size);
  label->set_attributes(attributes);
  return label;
}

// The families come from the widget's own Pango context, so a widget must exist first; the Fonts
// page passes itself while it is being built. Sorting compares plain bytes, so capitals come
// before small letters.
std::vector<std::string> installedFamilies(Gtk::Widget& widget, bool monospaceOnly) {
  std::vector<std::string> names;
  for (const auto& family : widget.get_pango_context()->list_families())
    if (!monospaceOnly || family->is_monospace()) names.push_back(family->get_name());
  std::sort(names.begin(), names.end());
  return names;
}

// The General page: opening at login first, then the stored settings.
class GeneralPage : public Gtk::Box {
 public:
  explicit GeneralPage(const PageContext& context) : Gtk::Box(Gtk::Orientation::VERTICAL) {
    auto* page = preferencesPage(localized("General"));
    // The first group is used without a check, so generalGroups must return at least one group.
    auto groups = generalGroups();
    // Opening at login is the desktop's autostart entry: the switch shows whether it is there,
    // and after a change that could not be made it shows the truth again.
    const auto file = autostartFile();
    // Filled by switchRow with the switch inside the row. The row itself goes into the first
    // group, while the switch is kept so that the callback can correct it later.
    Gtk::Switch* login = nullptr;
    auto* row = switchRow(
        localized("Open Pelwyn at login"), opensAtLogin(file),
        [this, file](bool on) {
          // Correcting the switch below runs this callback again. Without this return, a failed
          // switching on would be followed by a request to switch off that nobody made.
          if (settingLogin_) return;
          setOpensAtLogin(file, on);
          // The entry is read again after the change, so the switch follows the file and not the
          // request. If switching on fails, on is true and actual is false, and the switch is put
          // back to off while settingLogin_ is set.
          const bool actual = opensAtLogin(file);
          if (actual != on && login_) {
            settingLogin_ = true;
            login_->set_active(actual);
            settingLogin_ = false;
          }
        },
        &login);
    login_ = login;
    // The login row is passed as the leading row of the first group; the remaining groups follow
    // in their own order with nothing added.
    addToPage(page, storedGroup(context.model, groups[0], {}, {}, row));
    for (std::size_t i = 1; i < groups.size(); ++i) addToPage(page, storedGroup(context.model, groups[i]));
    append(*wrapped(page));
    wrapped(page)->set_vexpand(true);
  }

 private:
  // Not owned: the switch lives in the widget tree. It stays null until its row has been made,
  // which is why the callback tests it.
  Gtk::Switch* login_ = nullptr;
  // Set while the code itself moves the switch, so that this move is not taken for the user's.
  bool settingLogin_ = false;
};

class ViewingPage : public Gtk::Box {
 public:
  explicit ViewingPage(const PageContext& context) : Gtk::Box(Gtk::Orientation::VERTICAL), model_(context.model) {
    auto* page = preferencesPage(localized("Viewing"));
    // The mode the model applies at present is handed in as the default of the mark-read row, so
    // the row shows the real behaviour even while its key is not stored.
    const auto groups = viewingGroups(AppModel::markReadMode(model_->settings()));
    for (const auto& table : groups) {
      // Filled by the row callback given to storedGroup and read right after that call. The
      // callback refers to this local variable, so it must not be kept beyond the loop step.
      GtkWidget* highlightRow = nullptr;
      GtkWidget* leading = nullptr;
      // The group is recognised by this exact title. If the title changed, the conversation switch
      // would not be made and organize_ would stay null.
      if (table.title == "Conversations") {
        // The model's own switch, stored by the model; first in its group.
        Gtk::Switch* toggle = nullptr;
        leading = switchRow(
            localized("Organize by conversation"), model_->organizeByConversation.peek(),
            [this](bool on) {
              // Assigning only a different value keeps the watch below, which also moves this
              // switch, from writing the model's value back to it.
              if (model_->organizeByConversation.peek() != on) model_->organizeByConversation = on;
            },
            &toggle);
        organize_ = toggle;
      }
      auto* group = storedGroup(
          model_, table,
          [this](const std::string& key) {
            // The colour button is greyed or enabled as soon as the highlight switch changes,
            // without rebuilding the group.
            if (key == "highlightRelated") colour_.set_sensitive(model_->settings().boolean("highlightRelated"));
          },
          [&highlightRow](const std::string& key, GtkWidget* row) {
            if (key == "highlightRelated") highlightRow = row;
          },
          leading);
      if (highlightRow) {
        // The highlight's colour beside its switch, usable while the highlight is on.
        const auto stored = model_->settings().text(highlightColorKey).value_or(std::string(highlightColorDefault));
        const auto rgb = readHexColor(stored);
        Gdk::RGBA colour;
        colour.set_rgba(rgb.red, rgb.green, rgb.blue, 1.0);
        colour_.set_rgba(colour);
        colour_.set_use_alpha(false);
        colour_.set_valign(Gtk::Align::CENTER);
        setAccessibleLabel(colour_, localized("Colour"));
        // The colour button is a button inside a box: the inner one is what is focused and pressed.
        for (auto* inner = colour_.get_first_child(); inner; inner = inner->get_next_sibling())
          if (GTK_IS_BUTTON(inner->gobj())) setAccessibleLabel(*inner, localized("Colour"));
        // A missing key counts as on, in line with the highlight's default, so the colour can be
        // chosen in a new installation.
        colour_.set_sensitive(
            model_->settings().has("highlightRelated") ? model_->settings().boolean("highlightRelated") : true);
        // GTK sends color-set when the user picks a colour and not when set_rgba is called, so
        // showing a stored colour does not store it again.
        colour_.signal_color_set().connect([this] {
          const auto picked = colour_.get_rgba();
          model_->settings().set(highlightColorKey,
                                 hexColorText({picked.get_red(), picked.get_green(), picked.get_blue()}));
        });
        adw_action_row_add_suffix(ADW_ACTION_ROW(highlightRow), GTK_WIDGET(colour_.gobj()));
      }
      addToPage(page, group);
    }
    // Keeps the button in step when the colour is stored from somewhere else, such as a second
    // settings window. Other keys are left to the groups' own rows.
    followSettings(*this, model_, [this](const std::string& key) {
      if (key != highlightColorKey) return;
      const auto rgb =
          readHexColor(model_->settings().text(highlightColorKey).value_or(std::string(highlightColorDefault)));
      Gdk::RGBA colour;
      colour.set_rgba(rgb.red, rgb.green, rgb.blue, 1.0);
      colour_.set_rgba(colour);
    });
    // Moves the switch when the model's value changes elsewhere. The test before set_active avoids
    // a needless change, and also covers a page on which the conversation group was not found.
    watch_ = std::make_unique<Watch>(model_->registrar(), [this] {
      const bool on = model_->organizeByConversation.get();
      if (organize_ && organize_->get_active() != on) organize_->set_active(on);
    });
    append(*wrapped(page));
    wrapped(page)->set_vexpand(true);
  }

 private:
  std::shared_ptr<AppModel> model_;
  // A member and not a managed widget: the page owns it, and the highlight's row merely shows it.
  Gtk::ColorButton colour_;
  Gtk::Switch* organize_ = nullptr;
  // The watch's function uses the page and the model. Being declared last, it is destroyed first,
  // while both of them still exist.
  std::unique_ptr<Watch> watch_;
};

class FontsPage : public Gtk::Box {
 public:
  explicit FontsPage(const PageContext& context) : Gtk::Box(Gtk::Orientation::VERTICAL), model_(context.model) {
    auto& settings = model_->settings();
    // Two lists are needed: message text may use any installed family, while the fixed-width
    // choices are checked against the monospace ones alone.
    const auto installed = installedFamilies(*this, false);
    const auto monospace = installedFamilies(*this, true);
    const auto desktopMono = desktopFamily("monospace-font-name");
    // Wanted families that are not installed are dropped and the desktop's own face is offered as
    // well. A desktop that names no monospace font gets the generic name "Monospace", so there is
    // still a face to offer.
    const auto fixed = offeredFamilies(fixedFamiliesWanted, monospace, desktopMono.empty() ? "Monospace" : desktopMono);
    const auto message = offeredFamilies(messageFamiliesWanted, installed, desktopFamily("document-font-name"));
    // Where this system lacks the named fixed-width face, the desktop's monospace face is what
    // the page shows while nothing is stored (showing it writes nothing).
    const auto fixedShown =
        shownFamily(settings, "fixedFontFamily", "Menlo", monospace, fixed.empty() ? "" : fixed.back());

    auto* page = preferencesPage(localized("Fonts & Colours"));
    // Taken by copy, because the fallback of one row is changed before its group is built.
    for (auto table : fontGroups(message, fixed)) {
      for (auto& row : table.rows)
        if (row.key == "fixedFontFamily") row.fallback = fixedShown;
      // A change of a font row redraws the preview, since family and size both show there.
      addToPage(page, storedGroup(model_, table, [this](const std::string&) { drawPreview(); },
                                  [](const std::string& key, GtkWidget* row) {
                                    // Each family's name drawn in that family at 13 points.
                                    if (key == "messageFontFamily" || key == "fixedFontFamily")
                                      drawComboEntries(row, [](Gtk::Box& entry, guint, const std::string& name) {
                                        entry.append(*familySample(name));
                                      });
                                  }));
    }

    // Colours: the switch, the three levels' colours, the preview.
    auto* colours = preferencesGroup(localized("Colours"));
    // Describes the switch for shownToggle, which takes the default, on, from here while nothing
    // is stored. The row is built by hand because it must also grey the three level rows.
    const auto colourRow =
        SettingRow{SettingRow::Kind::toggle, "colorQuotedText", "Colour quoted text", true, {}, false};
    addToGroup(colours, switchRow(
                            localized("Colour quoted text"), shownToggle(settings, colourRow),
                            [this](bool on) {
                              // The value is stored before the preview is drawn, because
                              // drawPreview reads the settings and not the switch. While showing_
                              // is set the value is already stored, and writing it again is left
                              // out.
                              if (!showing_) model_->settings().set("colorQuotedText", on);
                              for (auto* level : levels_) gtk_widget_set_sensitive(level, on);
                              drawPreview();
                            },
                            &colourSwitch_));
    const std::vector<std::string> titles = {"Level one color", "Level two color", "Level three color"};
    std::vector<std::string> labels;
    // The labels keep the palette's order, so a row's index is also the colour's index in the
    // palette. The callback, the dots and the code that follows the settings all count on this.
    for (const auto& colour : quoteColorPalette()) labels.push_back(localized(colour.title));
    for (std::size_t level = 0; level < 3; ++level) {
      const auto key = quoteColorKeys[level];
      const auto stored = settings.text(key).value_or(quoteColorDefaults[level]);
      // A stored id that the palette does not have leaves this empty, so the row starts without a
      // chosen colour and the stored text stays as it is.
      std::optional<std::size_t> selected;
      for (std::size_t i = 0; i < quoteColorPalette().size(); ++i)
        if (quoteColorPalette()[i].id == stored) selected = i;
      auto* row = comboRow(localized(titles[level]), labels, selected, [this, key](std::size_t index) {
        // What is stored is the colour's id and not its position; at() throws if an index outside
        // the palette ever arrives.
        if (!showing_) model_->settings().set(key, std::string(quoteColorPalette().at(index).id));
        drawPreview();
      });
      // Each colour's name after a 12-point dot of the colour.
      drawComboEntries(row, [](Gtk::Box& entry, guint position, const std::string& name) {
        // GTK can report an invalid, very large position for an item that is not in the list; such
        // an entry shows its name without a dot.
        if (position < quoteColorPalette().size()) {
          auto* dot = Gtk::make_managed<Gtk::Image>(colorDot(quoteColorPalette()[position].hex, 12));
          dot->set_pixel_size(12);
          // The name beside the dot already says the colour, so a screen reader has no use for the
          // picture.
          hideFromAccessibility(*dot);
          entry.append(*dot);
        }
        entry.append(*Gtk::make_managed<Gtk::Label>(name));
      });
      // Sets the starting state; later changes come through the switch's callback above.
      gtk_widget_set_sensitive(row, shownToggle(settings, colourRow));
      // The position in levels_ is the level's number, and is used with quoteColorKeys to find the
      // row to update.
      levels_.push_back(row);
      addToGroup(colours, row);
    }
    preview_.set_orientation(Gtk::Orientation::VERTICAL);
    preview_.set_spacing(10);
    preview_.add_css_class("card");
    preview_.set_margin_top(12);
    for (auto& line : lines_) {
      line.set_margin_start(12);
      line.set_margin_end(12);
      preview_.append(line);
    }
    lines_[0].set_margin_top(12);
    lines_[2].set_margin_bottom(12);
    addToGroup(colours, preview_);
    addToPage(page, colours);
    drawPreview();
    // Colours chosen in another window show here too (the stored groups follow by themselves).
    followSettings(*this, model_, [this, colourRow](const std::string& key) {
      // Moving the switch or a combo row runs its callback, which would store the value once more.
      // The flag holds that back until all rows are up to date.
      showing_ = true;
      if (key == colourRow.key) {
        const bool on = shownToggle(model_->settings(), colourRow);
        // Moving the switch also greys or enables the level rows, through its own callback.
        if (colourSwitch_ && colourSwitch_->get_active() != on) colourSwitch_->set_active(on);
      }
      for (std::size_t level = 0; level < 3; ++level) {
        if (key != quoteColorKeys[level]) continue;
        const auto stored = model_->settings().text(key).value_or(quoteColorDefaults[level]);
        // The row is moved only if it shows another colour. An id that is not in the palette
        // leaves the selection as it was.
        for (std::size_t i = 0; i < quoteColorPalette().size(); ++i)
          if (quoteColorPalette()[i].id == stored &&
              adw_combo_row_get_selected(ADW_COMBO_ROW(levels_[level])) != static_cast<guint>(i))
            adw_combo_row_set_selected(ADW_COMBO_ROW(levels_[level]), static_cast<guint>(i));
      }
      showing_ = false;
      // Runs for whatever key has changed, so fonts and sizes set in another window reach the
      // preview too.
      drawPreview();
    });
    append(*wrapped(page));
    wrapped(page)->set_vexpand(true);
  }

 private:
  // One bar of a quote level: a filled rectangle 2 points wide and 22 high, 8 points before
  // what follows it.
  static Gtk::Widget* quoteBar(const Gdk::RGBA& colour) {
    auto* bar = Gtk::make_managed<Gtk::DrawingArea>();
    bar->set_content_width(2);
    bar->set_content_height(22);
    bar->set_margin_end(8);
    bar->set_valign(Gtk::Align::CENTER);
    hideFromAccessibility(*bar);
    // The colour is captured by value, because GTK calls this function later, whenever the bar has
    // to be painted.
    bar->set_draw_func([colour](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
      cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
      cr->rectangle(0, 0, width, height);
      cr->fill();
    });
    return bar;
  }

  // Rebuilds the three lines from the stored settings, so a callback must store its value before
  // calling this. It is cheap enough to run on every change: a line holds at most three bars and
  // one text.
  void drawPreview() {
    const auto appearance = ReadingAppearance::read(model_->settings());
    const std::vector<std::string> texts = {localized("Level One"), localized("Level Two"), localized("Level Three")};
    // "System" becomes an empty name, which leaves font_family out of the markup so that the label
    // keeps the interface's font.
    const std::string family = appearance.messageFontFamily == "System" ? std::string() : appearance.messageFontFamily;
    // With colouring off the bars are the secondary colour at 40 %, the texts the primary colour.
    Gdk::RGBA off("#8e8e93");
    off.set_alpha(0.4);
    for (std::size_t n = 0; n < 3; ++n) {
      // The old bars and text are removed first, or each redraw would add another set; being
      // managed, they are freed once they leave the line.
      auto& line = lines_[n];
      while (auto* child = line.get_first_child()) line.remove(*child);
      // Line n has n + 1 bars, as nested quotes do: the third line (n = 2) has bars in the colours
      // of levels one, two and three, and its text takes the colour of level three.
      for (std::size_t k = 0; k <= n; ++k)
        line.append(*quoteBar(appearance.colorQuotedText ? Gdk::RGBA(quoteColorHex(appearance.quoteColors[k])) : off));
      std::string span = "<span";
      // A family name can hold characters such as & that would break the markup, so it is escaped,
      // as the text itself is below.
      if (!family.empty()) span += " font_family=\"" + Glib::Markup::escape_text(family).raw() + "\"";
      // Markup sizes are in 1/1024 point as well: 14 points give 14336. The cast drops any
      // fraction left after multiplying.
      span += " size=\"" + std::to_string(static_cast<int>(appearance.messageFontSize * 1024)) + "\"";
      if (appearance.colorQuotedText) span += " foreground=\"" + quoteColorHex(appearance.quoteColors[n]) + "\"";
      auto* text = Gtk::make_managed<Gtk::Label>();
      text->set_markup(span + ">" + Glib::Markup::escape_text(texts[n]).raw() + "</span>");
      text->set_xalign(0);
      line.append(*text);
    }
  }

  std::shared_ptr<AppModel> model_;
  Gtk::Switch* colourSwitch_ = nullptr;
  bool showing_ = false;  ///< set while a value stored elsewhere is shown
  // Pointers to the three combo rows, which the widget tree owns. Empty until the rows are made,
  // in which case the switch's loop does nothing.
  std::vector<GtkWidget*> levels_;
  Gtk::Box preview_;
  /// The three lines of the preview: a level's bars, then its text.
  Gtk::Box lines_[3];
};

// A page whose settings another part of the application provides.
Gtk::Box* slotPage(const std::string& title, const std::string& text, const std::string& icon) {
  auto* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(page), text.c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon.c_str());
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  box->append(*wrapped(page));
  wrapped(page)->set_vexpand(true);
  return box;
}

}  // namespace

// The three pages are managed widgets, so the caller does not delete them: the container they are
// put into takes them over.
Gtk::Widget* makeGeneralPage(const PageContext& context) { return Gtk::make_managed<GeneralPage>(context); }
Gtk::Widget* makeViewingPage(const PageContext& context) { return Gtk::make_managed<ViewingPage>(context); }
Gtk::Widget* makeFontsPage(const PageContext& context) { return Gtk::make_managed<FontsPage>(context); }

// Takes the context to match the other page makers but does not use it, since this page shows a
// title, a sentence and an icon.
Gtk::Widget* makeComposingSlot(const PageContext&) {
  return slotPage(localized("Composing"), localized("The settings of new messages are set here."),
                  "document-edit-symbolic");
}

Gtk::Widget* makeAISlot(const PageContext& context) { return Gtk::make_managed<APISettings>(context.model); }

}  // namespace kestovar::settings
