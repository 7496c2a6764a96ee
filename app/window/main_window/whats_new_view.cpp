/*
 * Builds the What's New sheet in one pass and supplies the release notes compiled into the
 * program. The constructor copies the texts it needs into labels, so the list of releases need not
 * outlive the call. Of the widgets only the Continue button is remembered, for defaultButton().
 */
#include "app/window/main_window/whats_new_view.hpp"

#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

// The text of data/whats-new.json, compiled in (whats_new_data.cpp is made by the build).
extern const char* const whatsNewJson;

const std::vector<WhatsNew>& installedReleaseNotes() {
  // Parsed on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const std::vector<WhatsNew> all = WhatsNew::parse(whatsNewJson);
  return all;
}

WhatsNewView::WhatsNewView(const std::vector<WhatsNew>& releases, std::function<void()> dismiss)
    : Gtk::Box(Gtk::Orientation::VERTICAL) {
  set_margin(28);

  auto* symbol = Gtk::make_managed<Gtk::Image>();
  symbol->set_from_icon_name("starred-symbolic");
  hideFromAccessibility(*symbol);
  symbol->set_pixel_size(34);
  symbol->add_css_class("accent");
  append(*symbol);
  auto* title = Gtk::make_managed<Gtk::Label>(localized("What’s New in Pelwyn"));
  title->add_css_class("title-1");
  title->set_wrap(true);
  title->set_justify(Gtk::Justification::CENTER);
  title->set_margin_top(8);
  append(*title);
  // An empty list leaves out the version line, so versionLine() is not asked about no releases;
  // the title and the button still appear.
  if (!releases.empty()) {
    auto* version = Gtk::make_managed<Gtk::Label>(WhatsNew::versionLine(releases));
    version->add_css_class("dim-label");
    version->set_margin_top(2);
    append(*version);
  }

  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
  rows->set_margin_top(20);
  rows->set_margin_bottom(20);
  // The items of all releases form one list without headings between them: releases with three and
  // two items give five rows, in the order passed in.
  for (const auto& release : releases) {
    for (const auto& item : release.items) {
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
      auto* icon = Gtk::make_managed<Gtk::Image>();
      icon->set_from_icon_name(item.icon);
      hideFromAccessibility(*icon);
      icon->set_pixel_size(20);
      // The fixed minimum width is larger than the 20 pixel icon, so the texts of the rows start
      // at the same place even if the icons differ in width.
      icon->set_size_request(26, -1);
      icon->set_valign(Gtk::Align::START);
      icon->add_css_class("accent");
      row->append(*icon);
      auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
      auto* heading = Gtk::make_managed<Gtk::Label>(item.title);
      heading->add_css_class("heading");
      heading->set_xalign(0);
      heading->set_wrap(true);
      lines->append(*heading);
      auto* text = Gtk::make_managed<Gtk::Label>(item.text);
      text->add_css_class("dim-label");
      text->set_wrap(true);
      text->set_xalign(0);
      lines->append(*text);
      lines->set_hexpand(true);
      row->append(*lines);
      rows->append(*row);
    }
  }
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Without horizontal scrolling the long texts have to wrap to the width of the sheet.
  scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  // The area follows the height of its rows between the two limits below: rows 300 high are shown
  // whole, rows 900 high get 360 and scroll. The button is outside the area and stays in view.
  scroll->set_propagate_natural_height(true);
  scroll->set_min_content_height(240);
  scroll->set_max_content_height(360);
  scroll->set_child(*rows);
  append(*scroll);

  continue_ = Gtk::make_managed<Gtk::Button>(localized("Continue"));
  continue_->add_css_class("suggested-action");
  continue_->add_css_class("pill");
  continue_->set_halign(Gtk::Align::CENTER);
  continue_->set_margin_top(8);
  // The handler owns the callback and does not capture the view, so it reads no member of a view
  // the callback may close.
  continue_->signal_clicked().connect([dismiss = std::move(dismiss)] {
    if (dismiss) dismiss();
  });
  append(*continue_);
}

}  // namespace kestovar
