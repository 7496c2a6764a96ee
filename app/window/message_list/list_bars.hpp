#pragma once
// The bars the message list stacks above its rows, each shown by the list while its condition
// holds: the smart search bar (how a request in everyday language was understood), the category
// bar of the inboxes, and the quick filter's "Filtered by" bar.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/window/message_list/list_bars_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class AppModel;

/// "Understanding your search…" while the request is read, then one chip per filter, "Edit
/// Filters" (the filters into the search field) and "Exact Words" (the words as typed).
class SmartSearchBar : public Gtk::Box {
 public:
  explicit SmartSearchBar(std::shared_ptr<AppModel> model);

 private:
  void draw();
  std::shared_ptr<AppModel> model_;
  Gtk::Label* understanding_ = nullptr;
  Gtk::Widget* chips_ = nullptr;
  Gtk::Spinner* spinner_ = nullptr;
  Gtk::Box* buttons_ = nullptr;
  std::vector<std::string> shownChips_;
  std::unique_ptr<Watch> watch_;
};

/// One capsule per mail category: its symbol, its unread count, and its name when chosen; the
/// chosen one fills the bar's free width. Its menu hides the bar.
class CategoryBar : public Gtk::Box {
 public:
  /// `hidden` runs after "Hide Categories" stored the setting.
  CategoryBar(std::shared_ptr<AppModel> model, std::function<void()> hidden);

 private:
  void draw();
  std::shared_ptr<AppModel> model_;
  std::function<void()> hidden_;
  std::vector<Gtk::Button*> buttons_;
  /// Each button's look as drawn: a button is drawn again only when its look changes (an inbox
  /// shown again redraws the bar with the same counts).
  std::vector<std::optional<CategoryButtonLook>> shown_;
  std::unique_ptr<Watch> watch_;
};

/// "Filtered by:" and a menu of the criteria (the last one cannot be turned off); a change while
/// the filter is on reloads the list. While the list is read further for matches it says so.
class FilteredByBar : public Gtk::Box {
 public:
  explicit FilteredByBar(std::shared_ptr<AppModel> model);

 private:
  void draw();
  std::shared_ptr<AppModel> model_;
  Gtk::MenuButton* menu_ = nullptr;
  Gtk::Box* reading_ = nullptr;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  /// The criteria the menu shows (none: not drawn yet).
  std::optional<std::set<ListFilterCriterion>> shownCriteria_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kestovar
