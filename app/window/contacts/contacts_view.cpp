#include "app/window/contacts/contacts_view.hpp"

#include <pango/pangocairo.h>

#include "app/model/app_model.hpp"
#include "app/model/calendar/contact_ops.hpp"
#include "app/window/calendar/calendar_context.hpp"
#include "app/window/contacts/contact_avatar.hpp"
#include "app/window/contacts/contact_card_view.hpp"
#include "app/window/contacts/contact_editor.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

// MARK: The list's places

// The list view's items: one a place of the list shown, made when first asked for and kept, so
// that a longer or shorter list adds or takes away items at its end only (GObject in C: gtkmm
// has no base for a list model of our own).
struct _KestovarContactPlaces {
  GObject parent_instance;
  guint count;
  GPtrArray* items;
};
static void kestovar_contact_places_model_init(GListModelInterface* iface);
G_DECLARE_FINAL_TYPE(KestovarContactPlaces, kestovar_contact_places, KESTOVAR, CONTACT_PLACES, GObject)
G_DEFINE_TYPE_WITH_CODE(KestovarContactPlaces, kestovar_contact_places, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, kestovar_contact_places_model_init))
static void kestovar_contact_places_finalize(GObject* object) {
  g_ptr_array_unref(KESTOVAR_CONTACT_PLACES(object)->items);
  G_OBJECT_CLASS(kestovar_contact_places_parent_class)->finalize(object);
}
static void kestovar_contact_places_class_init(KestovarContactPlacesClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kestovar_contact_places_finalize;
}
static void kestovar_contact_places_init(KestovarContactPlaces* self) {
  self->count = 0;
  self->items = g_ptr_array_new_with_free_func(g_object_unref);
}
static GType kestovar_contact_places_get_item_type(GListModel*) { return G_TYPE_OBJECT; }
static guint kestovar_contact_places_get_n_items(GListModel* list) { return KESTOVAR_CONTACT_PLACES(list)->count; }
static gpointer kestovar_contact_places_get_item(GListModel* list, guint position) {
  auto* self = KESTOVAR_CONTACT_PLACES(list);
  if (position >= self->count) return nullptr;
  while (self->items->len <= position) g_ptr_array_add(self->items, g_object_new(G_TYPE_OBJECT, nullptr));
  return g_object_ref(g_ptr_array_index(self->items, position));
}
static void kestovar_contact_places_model_init(GListModelInterface* iface) {
  iface->get_item_type = kestovar_contact_places_get_item_type;
  iface->get_n_items = kestovar_contact_places_get_n_items;
  iface->get_item = kestovar_contact_places_get_item;
}

namespace kestovar {

using quenvale::ContactCard;
using quenvale::localized;

namespace {

Gtk::Widget* emptyPage(const std::string& title, const std::string& description, const char* icon) {
  auto* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
  if (!description.empty()) adw_status_page_set_description(ADW_STATUS_PAGE(page), description.c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon);
  gtk_widget_add_css_class(page, "compact");
  auto* widget = Glib::wrap(page);
  widget->set_vexpand(true);
  widget->set_hexpand(true);
  nameScroller(*widget, title, false);
  return widget;
}

// The height of a line of text in `font` as `widget` lays it out. Pango's metrics shape a sample
// text to find it, too dear to ask again for each of the rows a keystroke brings in: the heights of
// the few fonts asked for are kept, with what their contexts shape with.
int lineHeightOf(Gtk::Widget& widget, const Pango::FontDescription& font) {
  struct Known {
    Pango::FontDescription font;
    const void* fontMap;
    const void* language;
    double resolution;
    int height;
  };
  static std::vector<Known> known;
  PangoContext* context = widget.get_pango_context()->gobj();
  const void* fontMap = pango_context_get_font_map(context);
  const void* language = pango_context_get_language(context);
  const double resolution = pango_cairo_context_get_resolution(context);
  for (const auto& k : known)
    if (k.fontMap == fontMap && k.language == language && k.resolution == resolution && k.font == font) return k.height;
  auto metrics = widget.get_pango_context()->get_metrics(font);
  const int height = (metrics.get_ascent() + metrics.get_descent() + PANGO_SCALE - 1) / PANGO_SCALE;
  if (known.size() >= 8) known.erase(known.begin());
  known.push_back({font, fontMap, language, resolution, height});
  return height;
}

// One row of the list: the avatar, the name and a second line. The row draws all three itself and
// takes its height from the font, not from its text: a keystroke can bring a couple of hundred
// contacts into the rows the list keeps, of which a few are on screen, and a label measures its
// text as it is set, a child widget costs its making and taking apart with the row. A row off the
// list's visible part lays out no text: it is drawn when it comes into view (`showIfDeferred`).
class ContactRow : public Gtk::Widget {
 public:
  ContactRow() : Glib::ObjectBase("PelwynContactRow") {}
  /// Shows the contact at `place` in the list, with its texts.
  void show(std::size_t place, const ContactRowTexts& texts) {
    place_ = place;
    initials_ = texts.initials;
    name_ = texts.name;
    subtitle_ = texts.subtitle;
    queue_draw();
  }
  const std::string& name() const { return name_; }
  /// The place in the list of the contact shown (none: no contact yet).
  std::size_t place() const { return place_; }
  /// Draws the row now that `list` shows it, when it was left undrawn off screen.
  void showIfDeferred(Gtk::Widget& list) {
    if (deferred_ && onScreen(list)) {
      deferred_ = false;
      queue_draw();
    }
  }

 protected:
  static constexpr int avatarSize = 30, spacing = 10, margin = 2, lineSpacing = 1;

  Pango::FontDescription font(bool small) const {
    auto font = const_cast<ContactRow*>(this)->get_pango_context()->get_font_description();
    if (small) font.set_size(9 * PANGO_SCALE);
    return font;
  }
  int lineHeight(bool small) const { return lineHeightOf(*const_cast<ContactRow*>(this), font(small)); }
  int linesHeight() const { return lineHeight(false) + (subtitle_.empty() ? 0 : lineSpacing + lineHeight(true)); }
  bool onScreen(Gtk::Widget& list) {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(gobj(), list.gobj(), &bounds)) return true;
    return bounds.origin.y < static_cast<float>(list.get_height()) && bounds.origin.y + bounds.size.height > 0;
  }

  void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    if (orientation == Gtk::Orientation::VERTICAL)
      minimum = natural = std::max(avatarSize, linesHeight()) + 2 * margin;
    else
      minimum = natural = avatarSize + spacing;
    minimumBaseline = naturalBaseline = -1;
  }
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    auto* list = get_ancestor(GTK_TYPE_LIST_VIEW);
    if (list && !onScreen(*list)) {
      deferred_ = true;
      return;
    }
    deferred_ = false;
    auto* s = snapshot->gobj();
    gtk_snapshot_save(s);
    graphene_point_t at = GRAPHENE_POINT_INIT(0, static_cast<float>((get_height() - avatarSize) / 2));
    gtk_snapshot_translate(s, &at);
    drawAvatar(*this, s, initials_, avatarSize);
    gtk_snapshot_restore(s);
    const int x = avatarSize + spacing, width = std::max(get_width() - x, 1);
    float y = static_cast<float>(get_height() - linesHeight()) / 2;
    const Gdk::RGBA color = foregroundOf(*this);
    auto line = [&](const std::string& text, bool small, const Gdk::RGBA& in) {
      auto layout = create_pango_layout(text);
      layout->set_font_description(font(small));
      layout->set_width(width * PANGO_SCALE);
      layout->set_ellipsize(Pango::EllipsizeMode::END);
      drawLayout(s, layout->gobj(), static_cast<float>(x), y, in);
      y += static_cast<float>(lineHeight(small) + lineSpacing);
    };
    line(name_, false, color);
    if (subtitle_.empty()) return;
    Gdk::RGBA dim = color;
    dim.set_alpha(color.get_alpha() * 0.55f);
    line(subtitle_, true, dim);
  }

 private:
  std::size_t place_ = static_cast<std::size_t>(-1);
  std::optional<std::string> initials_;
  std::string name_, subtitle_;
  bool deferred_ = false;
};

}  // namespace

namespace {

// The window's size beside a wide main window, and the least width it narrows to.
constexpr int fullWidth = 660;
constexpr int fullHeight = 500;
constexpr int narrowestWidth = 300;

}  // namespace

ContactsView::ContactsView(std::shared_ptr<AppModel> model, std::shared_ptr<ContactOps> contacts,
                           std::function<void()> close)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      model_(std::move(model)),
      contacts_(std::move(contacts)),
      close_(std::move(close)) {
  installCalendarStyle();
  set_size_request(fullWidth, fullHeight);
  setAccessibleLabel(*this, localized("Contacts"));
  // No privacy pane to open on this desktop: the prompt says what is missing and has no button.
  faces_.add(*emptyPage(localized("No Access to Contacts"),
                        localized("Pelwyn cannot reach the address books of this computer. Start the desktop's "
                                  "contacts service to see and edit your contacts here."),
                        "avatar-default-symbolic"),
             "access");

  auto* split = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  column->set_size_request(280, -1);
  column->set_hexpand(false);
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  header->set_margin(10);
  search_.set_hexpand(true);
  search_.signal_search_changed().connect([this] { filter(); });
  // Escape empties the field, and in an empty field closes the popover the view is shown in
  // (the field takes the key, which would otherwise never reach the popover).
  search_.signal_stop_search().connect([this] {
    if (!search_.get_text().empty()) {
      search_.set_text("");
      return;
    }
    if (auto* popover = dynamic_cast<Gtk::Popover*>(get_ancestor(GTK_TYPE_POPOVER))) popover->popdown();
  });
  header->append(search_);
  auto* add = Gtk::make_managed<Gtk::Button>();
  add->set_icon_name("list-add-symbolic");
  nameWithHelp(*add, localized("New Contact"), localized("New Contact"));
  add->signal_clicked().connect([this] { startNew(); });
  header->append(*add);
  column->append(*header);

  // The places of the list, each an item that stays: a keystroke shows other contacts in the rows
  // of the places kept and adds or takes away places at the end only.
  shownItems_ = Glib::wrap(G_LIST_MODEL(g_object_new(kestovar_contact_places_get_type(), nullptr)));
  selection_ = Gtk::SingleSelection::create(shownItems_);
  selection_->set_autoselect(false);
  selection_->set_can_unselect(true);
  selection_->property_selected_item().signal_changed().connect([this] {
    if (selecting_) return;
    const guint position = selection_->get_selected();
    const auto chosen = position < shown_.size() ? std::optional(cards_[shown_[position]].id) : std::nullopt;
    if (model_->selectedContactId.peek() != chosen) model_->selectedContactId = chosen;
    // In a narrow window a contact chosen in the list is shown in place of the list.
    if (compact_ && chosen) {
      onCard_ = true;
      drawSides();
    }
  });
  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect(
      [](const Glib::RefPtr<Gtk::ListItem>& item) { item->set_child(*Gtk::make_managed<ContactRow>()); });
  factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* row = dynamic_cast<ContactRow*>(item->get_child())) {
      boundRows_[row] = item->gobj();
      showRow(*row, item->get_position(), true);
    }
  });
  factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* row = dynamic_cast<ContactRow*>(item->get_child())) boundRows_.erase(row);
  });
  list_ = Gtk::make_managed<Gtk::ListView>(selection_, factory);
  list_->add_css_class("navigation-sidebar");
  // Rows left undrawn off screen are drawn in the frame that brings them into view (a scroll, or a
  // keystroke that moves them up), once the list has placed them.
  list_->signal_realize().connect([this] {
    rowsPlaced_ = list_->get_frame_clock()->signal_layout().connect(
        [this] {
          for (auto* child = list_->get_first_child(); child; child = child->get_next_sibling())
            if (auto* row = dynamic_cast<ContactRow*>(child->get_first_child())) row->showIfDeferred(*list_);
        },
        true);
  });
  list_->signal_unrealize().connect([this] { rowsPlaced_.disconnect(); });
  setAccessibleLabel(*list_, localized("Contacts"));
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  setAccessibleLabel(*scroller, localized("Contacts"));
  scroller->set_child(*list_);
  scroller->set_vexpand(true);
  scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_child(*scroller);
  empty_.add(*Gtk::make_managed<Gtk::Box>(), "none");
  empty_.add(*emptyPage(localized("No Contacts"),
                        localized("Contacts you add here or in the Contacts app appear in this list."),
                        "system-users-symbolic"),
             "no-contacts");
  empty_.add(*emptyPage(localized("No Results Found"), localized("Try a different search."), "system-search-symbolic"),
             "no-results");
  empty_.set_can_target(false);
  overlay->add_overlay(empty_);
  column->append(*overlay);
  split->append(*column);
  column_ = column;
  divider_ = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  split->append(*divider_);
  detail_.set_hexpand(true);
  detail_.set_vexpand(true);
  cardSide_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  cardSide_->set_hexpand(true);
  auto* backRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  backRow->set_margin(6);
  auto* back = Gtk::make_managed<Gtk::Button>();
  back->set_icon_name("go-previous-symbolic");
  back->add_css_class("flat");
  back->set_tooltip_text(localized("Back"));
  setAccessibleLabel(*back, localized("Back"));
  back->signal_clicked().connect([this] {
    onCard_ = false;
    drawSides();
    list_->grab_focus();
  });
  backRow->append(*back);
  backRow->set_visible(false);
  backRow_ = backRow;
  cardSide_->append(*backRow);
  cardSide_->append(detail_);
  split->append(*cardSide_);
  // A contact chosen again in the list (a click, Return) comes back from the list alone to its card.
  list_->signal_activate().connect([this](guint) {
    if (compact_ && model_->selectedContactId.peek()) {
      onCard_ = true;
      drawSides();
    }
  });
  auto clicked = Gtk::GestureClick::create();
  clicked->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  clicked->signal_released().connect([this](int, double, double) {
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired() || !compact_ || !model_->selectedContactId.peek()) return;
      onCard_ = true;
      drawSides();
    });
  });
  list_->add_controller(clicked);
  faces_.add(*split, "split");
  faces_.set_vexpand(true);
  append(faces_);

  // The contacts are read when the window comes on screen with none loaded yet.
  signal_map().connect([this] {
    fitToWindow();
    if (contacts_ && contacts_->contactList.peek().empty()) {
      auto ops = contacts_;
      model_->spawn([ops]() -> asio::awaitable<void> { co_await ops->reloadContacts(); });
    }
  });
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] { draw(); });
}

ContactsView::~ContactsView() {
  *alive_ = false;
  rowsPlaced_.disconnect();
  watch_.reset();
}

void ContactsView::fitToWindow() {
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  const int width = window ? window->get_width() : 0;
  const int height = window ? window->get_height() : 0;
  const bool compact = width > 0 && width < fullWidth + 60;
  // The window keeps a margin inside the main window's edges (its arrow and shadow).
  set_size_request(compact ? std::max(narrowestWidth, width - 24) : fullWidth,
                   height > 0 ? std::min(fullHeight, std::max(360, height - 120)) : fullHeight);
  if (compact != compact_) {
    compact_ = compact;
    onCard_ = compact && model_->selectedContactId.peek().has_value();
  }
  drawSides();
}

void ContactsView::drawSides() {
  column_->set_visible(!compact_ || !onCard_);
  column_->set_hexpand(compact_);
  divider_->set_visible(!compact_);
  cardSide_->set_visible(!compact_ || onCard_);
  backRow_->set_visible(compact_);
}

void ContactsView::draw() {
  if (!contacts_) return;
  const auto allowed = contacts_->contactsAllowed.get();
  faces_.set_visible_child(allowed == false ? "access" : "split");
  const auto& list = contacts_->contactList.get();
  contacts_->contactContainers.get();
  contacts_->contactContainerId.get();
  contacts_->contactIdsInContainer.get();
  model_->selectedContactId.get();
  if (list != cards_) {
    cards_ = list;
    index_ = ContactSearch(cards_);
    rowTexts_.assign(cards_.size(), std::nullopt);
    // A new list: the rows go, and the filter below shows the new contacts in new ones.
    showPlaces({}, false);
  }
  // The container or the list may have changed: the next filter reads the whole list.
  narrowable_ = false;
  filter();
  drawDetail();
}

void ContactsView::filter() {
  if (!contacts_) return;
  const std::string query = search_.get_text();
  // A query typed on from the one shown is searched for among the contacts it found.
  auto shown = narrowable_ && ContactSearch::narrows(shownQuery_, query)
                   ? index_.matching(shown_, query)
                   : index_.visible(cards_, contacts_->contactIdsInContainer.peek(), query);
  shownQuery_ = query;
  narrowable_ = true;
  showPlaces(std::move(shown), true);
  const std::string title = contactListTitle(contacts_->contactContainerId.peek(), contacts_->contactContainers.peek());
  g_object_set(search_.gobj(), "placeholder-text", contactSearchPlaceholder(title, shown_.size()).c_str(), nullptr);
  setAccessibleLabel(search_, contactSearchPlaceholder(title, shown_.size()));
  // The empty state tests the query as typed, spaces included.
  if (!shown_.empty() || contacts_->contactsAllowed.peek() != true)
    empty_.set_visible_child("none");
  else
    empty_.set_visible_child(query.empty() ? "no-contacts" : "no-results");
  drawSelection();
}

void ContactsView::showPlaces(std::vector<std::size_t> shown, bool keepRows) {
  // The list view's items are places: the rows of the places both lists have show their new
  // contacts, and only the places beyond the shorter list are added or taken away, so that the list
  // view makes or destroys rows only for those.
  if (keepRows && shown == shown_) return;
  shown_ = std::move(shown);
  auto* places = KESTOVAR_CONTACT_PLACES(shownItems_->gobj());
  auto resize = [places](guint count) {
    const guint had = places->count;
    places->count = count;
    if (count < had) g_list_model_items_changed(G_LIST_MODEL(places), count, had - count, 0);
    if (count > had) g_list_model_items_changed(G_LIST_MODEL(places), had, 0, count - had);
  };
  selecting_ = true;
  if (!keepRows) resize(0);
  resize(static_cast<guint>(shown_.size()));
  selecting_ = false;
  // The rows still bound show what their places hold now (the rows of places taken away went).
  for (auto [row, item] : boundRows_) showRow(*row, gtk_list_item_get_position(item), false);
}

void ContactsView::showRow(Gtk::Widget& widget, guint position, bool bound) {
  auto& row = static_cast<ContactRow&>(widget);
  if (position >= shown_.size()) return;
  const std::size_t place = shown_[position];
  if (!bound && row.place() == place) return;
  const ContactRowTexts& texts = rowTexts(place);
  // The labels are set again only for another name: each setting is a message on the
  // accessibility bus.
  const bool renamed = bound || row.name() != texts.name;
  row.show(place, texts);
  if (!renamed) return;
  // Read by screen readers as the contact's name, the list's row as well as what it holds.
  gtk_accessible_update_property(GTK_ACCESSIBLE(row.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, texts.name.c_str(), -1);
  if (auto* item = row.get_parent())
    gtk_accessible_update_property(GTK_ACCESSIBLE(item->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, texts.name.c_str(), -1);
}

const ContactRowTexts& ContactsView::rowTexts(std::size_t place) {
  auto& texts = rowTexts_[place];
  if (!texts)
    texts = ContactRowTexts{avatarInitials(cards_[place]), cards_[place].displayName(),
                            contactRowSubtitle(cards_[place]).value_or("")};
  return *texts;
}

void ContactsView::drawSelection() {
  const auto& selected = model_->selectedContactId.peek();
  guint position = GTK_INVALID_LIST_POSITION;
  if (selected) {
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      if (cards_[shown_[i]].id == *selected) {
        position = static_cast<guint>(i);
        break;
      }
    }
  }
  if (selection_->get_selected() == position) return;
  selecting_ = true;
  selection_->set_selected(position);
  selecting_ = false;
}

void ContactsView::drawDetail() {
  if (creating_) return;
  const auto& selected = model_->selectedContactId.peek();
  const ContactCard* card = nullptr;
  if (selected) {
    for (const auto& c : cards_)
      if (c.id == *selected) {
        card = &c;
        break;
      }
  }
  if (card && cardView_ && cardView_->card().id == card->id && (cardView_->editing() || cardView_->card() == *card))
    return;
  if (!card && !cardView_ && detail_.get_first_child()) return;
  while (auto* child = detail_.get_first_child()) detail_.remove(*child);
  cardView_ = nullptr;
  newEditor_ = nullptr;
  if (card) {
    std::weak_ptr<bool> alive = alive_;
    cardView_ = Gtk::make_managed<ContactCardView>(model_, contacts_, *card, close_);
    detail_.append(*cardView_);
    return;
  }
  detail_.append(*emptyPage(localized("No Contact Selected"), "", "avatar-default-symbolic"));
}

void ContactsView::startNew() {
  if (creating_) return;
  creating_ = true;
  if (compact_) {
    onCard_ = true;
    drawSides();
  }
  while (auto* child = detail_.get_first_child()) detail_.remove(*child);
  cardView_ = nullptr;
  std::weak_ptr<bool> alive = alive_;
  auto finish = [this, alive] {
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      creating_ = false;
      newEditor_ = nullptr;
      while (auto* child = detail_.get_first_child()) detail_.remove(*child);
      drawDetail();
    });
  };
  newEditor_ =
      Gtk::make_managed<ContactEditor>(ContactCard{}, true, finish, [this, alive, finish](const ContactCard& card) {
        if (!contacts_ || !newEditor_) return;
        newEditor_->setSaving(true);
        model_->spawn([this, alive, finish, card, ops = contacts_]() -> asio::awaitable<void> {
          auto saved = co_await ops->saveNewContact(card);
          if (alive.expired() || !newEditor_) co_return;
          if (!saved.card) {
            // What was typed stays, with the reason above it.
            newEditor_->setSaving(false);
            newEditor_->showError(saved.failure);
            co_return;
          }
          model_->selectedContactId = saved.card->id;
          finish();
        });
      });
  newEditor_->set_vexpand(true);
  detail_.append(*newEditor_);
}

}  // namespace kestovar
