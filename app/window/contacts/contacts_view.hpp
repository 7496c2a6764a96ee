#pragma once
// The contacts window: on the left the contacts of the chosen container, searchable, with a
// button for a new contact; on the right the selected contact's card, the editor of a new contact
// or a placeholder. Without access to the contacts a prompt takes the place of both.
//
// The list is a list view over the model's contacts: rows are made for what is on screen only,
// and a search filters them through an index made once per list, so thousands of contacts stay
// quick to open and to search. The list view's items are the list's places, not its contacts: a
// keystroke shows other contacts in the rows it has, and rows are made or destroyed only for the
// places added or taken away at the end. Rows the list keeps off screen lay out no text until they
// come into view.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/window/contacts/contacts_rules.hpp"
#include "app/window/widgets/ui_pch.hpp"
#include "app/window/widgets/watch.hpp"

namespace kestovar {

class AppModel;
class ContactCardView;
class ContactEditor;
class ContactOps;

/// What a row of the list shows of a contact.
struct ContactRowTexts {
  std::optional<std::string> initials;
  std::string name, subtitle;
};

class ContactsView : public Gtk::Box {
 public:
  /// `close` takes the window (its popover) away.
  ContactsView(std::shared_ptr<AppModel> model, std::shared_ptr<ContactOps> contacts, std::function<void()> close);
  ~ContactsView() override;

 private:
  void draw();
  void drawList();
  void filter();
  /// Shows the contacts at these places of the list, in list order. With `keepRows` the rows shown
  /// stay and show their new contacts; else they go.
  void showPlaces(std::vector<std::size_t> shown, bool keepRows);
  /// Shows in a row of the list the contact at its position (`bound`: the row is new to it).
  void showRow(Gtk::Widget& row, guint position, bool bound);
  /// The texts of the row of the contact at `place` in `cards_`, made when first shown.
  const ContactRowTexts& rowTexts(std::size_t place);
  void drawDetail();
  void drawSelection();
  void startNew();
  /// Fits the window to the main window's width: where both sides do not fit, the list or the
  /// card at a time, with Back from the card to the list.
  void fitToWindow();
  void drawSides();

  std::shared_ptr<AppModel> model_;
  std::shared_ptr<ContactOps> contacts_;
  std::function<void()> close_;
  Gtk::Stack faces_;
  Gtk::SearchEntry search_;
  /// The list view's items: one a place of the list shown (the contact at a position is that of
  /// `shown_`).
  Glib::RefPtr<Gio::ListModel> shownItems_;
  Glib::RefPtr<Gtk::SingleSelection> selection_;
  Gtk::ListView* list_ = nullptr;
  Gtk::Stack empty_;
  Gtk::Box detail_{Gtk::Orientation::VERTICAL, 0};
  Gtk::Widget* column_ = nullptr;
  Gtk::Widget* divider_ = nullptr;
  Gtk::Box* cardSide_ = nullptr;
  Gtk::Widget* backRow_ = nullptr;
  bool compact_ = false;
  bool onCard_ = false;
  /// The list the rows and the index were made from.
  std::vector<quenvale::ContactCard> cards_;
  ContactSearch index_;
  /// The rows' texts of `cards_`, by place: a contact's are made once, not at each keystroke
  /// that brings it into a row.
  std::vector<std::optional<ContactRowTexts>> rowTexts_;
  /// The rows bound to an item now, with their list items.
  std::unordered_map<Gtk::Widget*, GtkListItem*> boundRows_;
  /// The places in `cards_` of the contacts shown, in list order.
  std::vector<std::size_t> shown_;
  /// The query `shown_` was found for, and whether it was found in the list and container shown
  /// now (a query typed on from it is then searched for in `shown_` alone).
  std::string shownQuery_;
  bool narrowable_ = false;
  bool creating_ = false;
  bool selecting_ = false;
  ContactEditor* newEditor_ = nullptr;
  ContactCardView* cardView_ = nullptr;
  std::unique_ptr<Watch> watch_;
  sigc::connection rowsPlaced_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar
