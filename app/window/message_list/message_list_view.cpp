// The message column of the main window.
#include "app/window/message_list/message_list_view.hpp"

#include "app/model/app_model.hpp"
#include "app/model/lists/list_filter.hpp"
#include "app/model/lists/mail_reminders.hpp"
#include "app/model/lists/vip_list.hpp"
#include "app/model/messages/message_ops.hpp"
#include "app/window/message_list/dragged_rows.hpp"
#include "app/window/message_list/list_bars.hpp"
#include "app/window/message_list/list_bars_rules.hpp"
#include "app/window/message_list/list_style.hpp"
#include "app/window/message_list/message_context_menu.hpp"
#include "app/window/message_list/message_rows_model.hpp"
#include "app/window/message_list/remind_me_sheet.hpp"
#include "app/window/message_list/thread_row.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/window_rules.hpp"
#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

// Conversation rows the list let go of with their items, kept for the items it makes next: the
// list view makes its items anew when every row changes (another mailbox chosen), and a row is
// about forty widgets. GTK 4.8's list view keeps up to 200 items around the rows it shows, so
// the pool holds a whole list's rows: the next mailbox's rows are those of the one before. A cell
// holds a reference of its own on its row, so that the row outlives the cell (GTK takes an item's
// child away before the factory's teardown, and the cell's children go as it is disposed); the
// cell gives that reference to the pool as it goes.
class RowPool {
 public:
  RowPool() = default;
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;
  ~RowPool() {
    for (auto* row : rows_) g_object_unref(row->gobj());
  }
  /// Puts a kept row in `cell`, else a new one; the caller holds a reference on it.
  MessageRow* appendTo(Gtk::Widget& cell, RowContext& context) {
    if (rows_.empty()) {
      auto* made = Gtk::make_managed<MessageRow>(context);
      made->set_hexpand(true);
      made->insert_at_end(cell);
      g_object_ref(made->gobj());
      return made;
    }
    auto* row = rows_.back();
    rows_.pop_back();
    row->insert_at_end(cell);  // the pool's reference is the caller's now
    return row;
  }
  /// Keeps an unbound row out of any cell, with the caller's reference on it; false when full
  /// (the reference stays the caller's).
  bool keep(MessageRow& row) {
    if (rows_.size() >= limit) return false;
    if (row.get_parent()) row.unparent();
    rows_.push_back(&row);
    return true;
  }

 private:
  static constexpr std::size_t limit = 256;
  std::vector<MessageRow*> rows_;
};

namespace {

// The widget a list item holds: the row of a conversation or of one of its messages, whichever
// the bound item is (each made when first needed, then reused).
//
// GTK's signal factory unbinds an item and binds it again whenever its selection or position
// changes, not only when it shows another row. An unbound row stays as it is until the main
// loop's next turn: bound again to the row it shows, it is left alone (no new watches, no draw,
// no change of its style classes, its hover kept); else it lets go of its row then.
//
// The cell is a plain widget, not a box: GTK's list view moves its items among its children as
// it scrolls, which restyles each of the 200 items it keeps, and with them every descendant whose
// style the theme's rules tie to an ancestor's place among its siblings; the theme ties boxes to
// it, a plain widget not.
class RowCell : public Gtk::Widget {
 public:
  RowCell(RowContext& context, std::weak_ptr<RowPool> pool) : context_(context), pool_(std::move(pool)) {
    set_layout_manager(Gtk::BinLayout::create());
    unparentChildrenOnDestroy(*this, [this] { giveBack(); });
  }
  ~RowCell() override {
    pendingUnbind_.disconnect();
    if (message_) g_object_unref(std::exchange(message_, nullptr)->gobj());
  }

  void bind(std::int64_t tag) {
    if (pendingUnbind_.connected()) {
      pendingUnbind_.disconnect();
      if (tag == tag_ && showsCurrentRow()) return;
      unbindNow();
    }
    tag_ = tag;
    if (tag > 0) {
      auto row = context_.model->rowModel(tag);
      if (!row) return;
      if (!message_) {
        auto pool = pool_.lock();
        if (!pool) return;
        message_ = pool->appendTo(*this, context_);
      }
      if (thread_) thread_->set_visible(false);
      message_->set_visible(true);
      message_->bind(row, tag, row->summary.peek().threadId);
    } else {
      if (!thread_) {
        thread_ = Gtk::make_managed<ThreadRow>(context_);
        thread_->set_hexpand(true);
        thread_->insert_at_end(*this);
      }
      if (message_) message_->set_visible(false);
      thread_->set_visible(true);
      thread_->bind(tag);
    }
  }
  void unbind() {
    if (pendingUnbind_.connected()) return;
    pendingUnbind_ = Glib::signal_idle().connect([this] {
      unbindNow();
      return false;
    });
  }
  std::int64_t tag() const { return tag_; }
  /// Gives the conversation row to the pool as the cell goes.
  void giveBack() {
    pendingUnbind_.disconnect();
    auto* row = std::exchange(message_, nullptr);
    if (!row) return;
    row->unbind();
    auto pool = pool_.lock();
    if (!pool || !pool->keep(*row)) g_object_unref(row->gobj());
  }

 private:
  void unbindNow() {
    if (message_) message_->unbind();
    if (thread_) thread_->unbind();
  }
  // Whether the row shown is bound to the tag's row as the model holds it now.
  bool showsCurrentRow() const {
    if (tag_ > 0) return message_ && message_->get_visible() && message_->bound(context_.model->rowModel(tag_));
    return tag_ < 0 && thread_ && thread_->get_visible() && thread_->tag() == tag_;
  }

  RowContext& context_;
  std::weak_ptr<RowPool> pool_;
  std::int64_t tag_ = 0;
  MessageRow* message_ = nullptr;
  ThreadRow* thread_ = nullptr;
  sigc::connection pendingUnbind_;
};

// How far above the last row shown a row coming into view asks for more.
constexpr std::size_t rowsAheadAsked = 100;

// The rows of a new list after its first screen, announced each frame: each costs the frame
// its binding and measuring (about a millisecond on two busy cores, drawn by cairo).
constexpr std::size_t rowsGrownPerFrame = 4;
// The height of the shortest row, for a list that shows none yet.
constexpr int shortestRow = 32;

RowCell* cellIn(Gtk::Widget* widget, Gtk::Widget* stop) {
  for (auto* w = widget; w && w != stop; w = w->get_parent())
    if (auto* cell = dynamic_cast<RowCell*>(w)) return cell;
  return nullptr;
}

}  // namespace

MessageListView::MessageListView(std::shared_ptr<AppModel> model, MessageListHooks hooks)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      model_(std::move(model)),
      selectedThread_(model_->registrar()),
      rowSettings_(model_->registrar(), RowSettings::read(model_->settings())) {
  add_css_class("message-list");
  setAccessibleLabel(*this, localized("Messages"));
  pool_ = std::make_shared<RowPool>();
  context_.model = model_;
  context_.selectedThread = &selectedThread_;
  context_.settings = &rowSettings_;
  context_.act = [this](std::int64_t tag, const std::string& action) { act(tag, action); };
  applyListStyle(rowSettings_.peek());
  followRowSettings(*this, model_, rowSettings_);
  rows_ = std::make_unique<MessageRows>(*model_);
  mailboxes_ = hooks.mailboxes;
  actions_ = std::make_unique<MessageListActions>(model_, std::move(hooks));
  actions_->remindLater = [this](const quenvale::MessageSummary& row) {
    presentRemindMeLater(model_, row, dynamic_cast<Gtk::Window*>(get_root()));
  };

  bars_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  smartSearch_ = Gtk::make_managed<SmartSearchBar>(model_);
  categories_ = Gtk::make_managed<CategoryBar>(model_, [this] {
    // The categories split the inbox's counts as well as its list.
    model_->refreshCountsAndList();
    if (surroundings_) surroundings_->run();
  });
  filteredBy_ = Gtk::make_managed<FilteredByBar>(model_);
  bars_->append(*smartSearch_);
  bars_->append(*categories_);
  bars_->append(*filteredBy_);
  append(*bars_);

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_vexpand(true);
  scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller_->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  setAccessibleLabel(*scroller_, localized("Message rows"));
  auto factory = Gtk::SignalListItemFactory::create();
  list_ = Glib::wrap(GTK_LIST_VIEW(gtk_list_view_new(GTK_SELECTION_MODEL(g_object_ref(rows_->listModel())),
                                                     GTK_LIST_ITEM_FACTORY(g_object_ref(factory->gobj())))));
  list_->set_show_separators(true);
  list_->set_single_click_activate(false);
  list_->set_enable_rubberband(false);
  setAccessibleLabel(*list_, localized("Message list"));
  scroller_->set_child(*list_);
  overlay->set_child(*scroller_);

  loading_ = Gtk::make_managed<Gtk::Spinner>();
  loading_->set_halign(Gtk::Align::CENTER);
  loading_->set_valign(Gtk::Align::CENTER);
  loading_->set_visible(false);
  setAccessibleLabel(*loading_, localized("Loading"));
  overlay->add_overlay(*loading_);
  readingMore_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  readingMore_->add_css_class("reading-more");
  readingMore_->add_css_class("osd");
  readingMore_->set_halign(Gtk::Align::CENTER);
  readingMore_->set_valign(Gtk::Align::END);
  readingMore_->set_margin_bottom(8);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_spinning(true);
  readingMore_->append(*spinner);
  readingMore_->append(*Gtk::make_managed<Gtk::Label>(localized("Loading more messages…")));
  readingMore_->set_visible(false);
  readingMore_->set_can_target(false);
  overlay->add_overlay(*readingMore_);
  auto* emptyHost = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  emptyHost->set_visible(false);
  empty_ = emptyHost;
  overlay->add_overlay(*emptyHost);
  append(*overlay);

  // Factory: one cell per list item, bound to whichever row the item shows.
  factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* cell = Gtk::make_managed<RowCell>(context_, pool_);
    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::MOVE);
    drag->signal_prepare().connect(
        [this, cell](double, double) -> Glib::RefPtr<Gdk::ContentProvider> {
          // The locations of the dragged rows: the row alone, or the selection when it is part
          // of it; the sidebar's mailboxes take them. They are read off the main thread.
          if (!cell->tag()) return {};
          return draggedRowsContent(*model_, mailboxes_, cell->tag());
        },
        false);
    cell->add_controller(drag);
    item->set_child(*cell);
  });
  factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* cell = dynamic_cast<RowCell*>(item->get_child());
    if (!cell) return;
    auto* object = static_cast<GObject*>(gtk_list_item_get_item(item->gobj()));
    cell->bind(MessageRows::tagOf(object));
    // A row near the last one shown came into view: 200 more rows, or a longer read at the end
    // of those read (asked once per bind burst). Asked for while the view is still well above
    // the end, the rows come in below it and nothing on the screen moves.
    if (item->get_position() + rowsAheadAsked >= rows_->listed() && !moreAsked_) {
      moreAsked_ = true;
      std::weak_ptr<bool> alive = alive_;
      Glib::signal_idle().connect_once([this, alive] {
        if (alive.expired()) return;
        moreAsked_ = false;
        model_->showMoreRows();
      });
    }
  });
  factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* cell = dynamic_cast<RowCell*>(item->get_child())) cell->unbind();
  });
  // Return and a double click open the selected messages.
  list_->signal_activate().connect([this](guint) { actions_->openSelected(); });
  menu_ = std::make_unique<MessageContextMenu>(model_, *list_);
  menu_->assistantAvailable = actions_->available("assistant-summarize");
  menu_->handOffAvailable = actions_->available("handoff-summarize");
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_SECONDARY);
  click->signal_pressed().connect([this](int, double x, double y) {
    if (auto tag = tagAt(x, y)) openContextMenu(*tag, x, y);
  });
  list_->add_controller(click);
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType state) {
        const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
        if (key == GDK_KEY_Menu || (key == GDK_KEY_F10 && shift)) {
          auto tag = focusedTag();
          if (!tag) return false;
          double x = 24, y = 24;
          if (auto* root = get_root()) {
            if (auto* focus = root->get_focus()) {
              double fx = 0, fy = 0;
              if (focus->translate_coordinates(*list_, 0, 0, fx, fy)) {
                x = fx + 24;
                y = fy + focus->get_height() / 2.0;
              }
            }
          }
          openContextMenu(*tag, x, y);
          return true;
        }
        if (key == GDK_KEY_Right || key == GDK_KEY_Left) {
          auto tag = focusedTag();
          const auto summary = tag ? model_->summary(*tag) : std::nullopt;
          if (!summary || *tag < 0 || summary->threadCount < 2) return false;
          const bool expanded = model_->expandedThreads.peek().contains(summary->threadId);
          if (expanded == (key == GDK_KEY_Right)) return false;
          model_->toggleThread(*summary);
          return true;
        }
        return false;
      },
      false);
  list_->add_controller(keys);
  // The rows are one stop of the window: Tab goes on past them, the arrows move among them.
  tabLeaves(*list_);

  rowsWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawRows(); });
  selectionWatch_ = std::make_unique<Watch>(model_->registrar(), [this] { drawSelection(); });
  surroundings_ = std::make_unique<Watch>(model_->registrar(), [this] { drawSurroundings(); });
  reminders_ = std::make_unique<Watch>(model_->registrar(), [this] { drawReminders(); });

  // The VIP smart mailbox is made again when the list has VIPs and the store lost it.
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired() && model_->vipList) model_->vipList->syncSmartMailbox(*model_);
  });
}

MessageListView::~MessageListView() {
  *alive_ = false;
  if (growing_) gtk_widget_remove_tick_callback(GTK_WIDGET(list_->gobj()), growing_);
  rowsWatch_.reset();
  selectionWatch_.reset();
  surroundings_.reset();
  reminders_.reset();
  menu_.reset();
}

void MessageListView::installActions(Gtk::Widget& window) { actions_->install(window); }

void MessageListView::drawRows() {
  rows_->update(listedRowTags(*model_), rowsOnScreen());
  if (rows_->size() < rows_->listed()) growRows();
}

std::size_t MessageListView::rowsOnScreen() const {
  int rowHeight = 0;
  for (GtkWidget* item = gtk_widget_get_first_child(GTK_WIDGET(list_->gobj())); item;
       item = gtk_widget_get_next_sibling(item)) {
    const int height = gtk_widget_get_height(item);
    if (height > 0 && (rowHeight == 0 || height < rowHeight)) rowHeight = height;
  }
  if (rowHeight == 0) rowHeight = shortestRow;
  int height = scroller_->get_height();
  if (height <= 0) height = 1000;  // not laid out yet
  return static_cast<std::size_t>(height / rowHeight) + 3;
}

void MessageListView::growRows() {
  if (growing_) return;
  growing_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(list_->gobj()),
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* self = static_cast<MessageListView*>(data);
        // Another list, taken by the model since the last draw: it is drawn in this frame
        // rather than the old one grown (the draw waits for an idle turn, which may come after
        // the frame).
        auto anotherList = [self] {
          const auto& entries = self->model_->listEntries.peek();
          return !entries.empty() && (self->rows_->size() == 0 || self->rows_->tagAt(0) != entries.front().id);
        };
        bool growNow = true;
        if (anotherList()) {
          self->rowsWatch_->run();
          growNow = anotherList();  // a first entry the rows leave out
        }
        if (growNow && self->rows_->grow(rowsGrownPerFrame)) return G_SOURCE_CONTINUE;
        if (self->rows_->size() < self->rows_->listed()) return G_SOURCE_CONTINUE;
        self->growing_ = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void MessageListView::drawSelection() {
  const auto& selected = model_->selectedMessageIds.get();
  rows_->selectionChanged();
  const auto current = model_->selectedMessageId.get();
  std::optional<std::int64_t> thread;
  if (current) {
    if (*current < 0) {
      thread = model_->threadId(*current);
    } else if (auto row = model_->rowModel(*current)) {
      thread = row->summary.peek().threadId;
    }
  }
  selectedThread_.set(thread);
  // A due reminder ends once its message was selected and the selection moved on.
  if (lastSelected_ != current) {
    const auto previous = std::exchange(lastSelected_, current);
    if (previous && model_->reminders) {
      if (auto summary = model_->summary(*previous)) model_->reminders->clearIfDue(*summary);
    }
    // A selection made elsewhere (a command, the next message after a move) is brought into view.
    if (current && selected.size() == 1 && !gtk_widget_get_focus_child(GTK_WIDGET(list_->gobj())) &&
        !list_->has_focus()) {
      rows_->reveal(*current);
      if (auto position = rows_->position(*current))
        gtk_widget_activate_action(GTK_WIDGET(list_->gobj()), "list.scroll-to-item", "u",
                                   static_cast<guint>(*position));
    }
  }
}

bool MessageListView::focusSelectedRow() {
  auto current = model_->selectedMessageId.peek();
  if (!current || !rows_->position(*current)) {
    const auto& entries = model_->listEntries.peek();
    if (entries.empty()) return false;
    current = entries.front().id;
    model_->selectedMessageIds = std::set<std::int64_t>{*current};
    model_->selectedMessageId = *current;
  }
  rows_->reveal(*current);
  const auto position = rows_->position(*current);
  if (!position) return false;
  list_->grab_focus();
  // Scrolling to the row also gives it the keyboard.
  gtk_widget_activate_action(GTK_WIDGET(list_->gobj()), "list.scroll-to-item", "u", static_cast<guint>(*position));
  return true;
}

void MessageListView::drawSurroundings() {
  AppModel& model = *model_;
  const bool searching = model.isSearching();
  const bool filtering = model.filterUnread.get();
  BarFacts facts;
  facts.searching = searching;
  facts.smartQuery = model.smartQuery.get().has_value();
  facts.interpreting = model.isInterpreting.get();
  facts.showsCategories = model.showsCategories();
  facts.filtering = filtering;
  const auto bars = listBars(facts);
  smartSearch_->set_visible(bars.smartSearch);
  categories_->set_visible(bars.categories);
  filteredBy_->set_visible(bars.filteredBy);

  EmptyListFacts empty;
  empty.hasEntries = !model.listEntries.get().empty();
  empty.loading = model.isLoadingList.get();
  empty.searching = searching;
  empty.searchText = model.searchText.get();
  empty.filtering = filtering;
  if (model.quickFilter) empty.criteriaSummary = criteriaSummary(model.quickFilter->criteria.get());
  const auto look = emptyListLook(empty);
  using Kind = EmptyListLook::Kind;
  loading_->set_visible(look.kind == Kind::loading);
  loading_->set_spinning(look.kind == Kind::loading);
  auto* host = static_cast<Gtk::Box*>(empty_);
  while (auto* child = host->get_first_child()) host->remove(*child);
  host->set_visible(look.kind == Kind::noResults || look.kind == Kind::filtered || look.kind == Kind::noMessages);
  if (host->get_visible()) {
    auto* page = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(page), look.title.c_str());
    if (!look.description.empty()) adw_status_page_set_description(ADW_STATUS_PAGE(page), look.description.c_str());
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), std::string(iconName(look.symbol)).c_str());
    auto* widget = Glib::wrap(page);
    widget->set_vexpand(true);
    nameScroller(*widget, look.title, false);
    if (look.action) {
      auto* button = Gtk::make_managed<Gtk::Button>(*look.action);
      button->add_css_class("pill");
      button->set_halign(Gtk::Align::CENTER);
      button->signal_clicked().connect([this] { model_->filterUnread = false; });
      adw_status_page_set_child(ADW_STATUS_PAGE(page), GTK_WIDGET(button->gobj()));
    }
    host->append(*widget);
  }
  readingMore_->set_visible(model.readingMore.get() && !filtering);
}

void MessageListView::drawReminders() {
  if (!model_->reminders) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> due;
  for (const auto& r : model_->reminders->dueList())
    due.emplace_back(r.messageId, std::chrono::duration_cast<std::chrono::seconds>(r.date.time_since_epoch()).count());
  const bool first = !lastDue_;
  if (!first && *lastDue_ == due) return;
  lastDue_ = std::move(due);
  // Reminders that fall due (or end) change the order of the inboxes.
  if (!first) model_->reloadList(true);
}

std::optional<std::int64_t> MessageListView::tagAt(double x, double y) {
  auto* picked = list_->pick(x, y, Gtk::PickFlags::DEFAULT);
  if (auto* cell = cellIn(picked, list_)) return cell->tag();
  // A pick that lands on the list item's own padding: its child is the cell.
  for (auto* w = picked; w && w != list_; w = w->get_parent())
    if (auto* cell = dynamic_cast<RowCell*>(w->get_first_child())) return cell->tag();
  return std::nullopt;
}

std::optional<std::int64_t> MessageListView::focusedTag() {
  auto* root = get_root();
  auto* focus = root ? root->get_focus() : nullptr;
  if (!focus) return std::nullopt;
  if (auto* cell = cellIn(focus, list_)) return cell->tag();
  if (auto* cell = dynamic_cast<RowCell*>(focus->get_first_child())) return cell->tag();
  return std::nullopt;
}

void MessageListView::openContextMenu(std::int64_t tag, double x, double y) { menu_->open(tag, x, y); }

void MessageListView::act(std::int64_t tag, const std::string& action) {
  activate_action(MessageListActions::detailedName(action), MessageListActions::target(tag));
}

}  // namespace kestovar
