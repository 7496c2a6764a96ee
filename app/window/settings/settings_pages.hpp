#pragma once
// The settings window's pages, each made once when the window first shows it.

#include <memory>

#include "app/window/settings/settings_window.hpp"
#include "app/window/widgets/ui_pch.hpp"

namespace kestovar::settings {

struct PageContext {
  std::shared_ptr<AppModel> model;
  SettingsHooks hooks;
  /// The settings window (the parent of the pages' dialogs).
  Gtk::Window* window = nullptr;
};

Gtk::Widget* makeGeneralPage(const PageContext& context);
Gtk::Widget* makeViewingPage(const PageContext& context);
Gtk::Widget* makeFontsPage(const PageContext& context);
Gtk::Widget* makeAccountsPage(const PageContext& context);
Gtk::Widget* makeJunkPage(const PageContext& context);
Gtk::Widget* makeRulesPage(const PageContext& context);
Gtk::Widget* makeSignaturesPage(const PageContext& context);
/// The pages that other parts of the application own and fill: the compose window's settings
/// and the AI & API page (APISettings). The composing page says so until it is built.
Gtk::Widget* makeComposingSlot(const PageContext& context);
Gtk::Widget* makeAISlot(const PageContext& context);
/// The Composing page (composing_page.cpp).
Gtk::Widget* makeComposingPage(const PageContext& context);

/// A GTK widget that holds a libadwaita widget made through the C API.
Gtk::Widget* wrapped(GtkWidget* widget);

}  // namespace kestovar::settings
