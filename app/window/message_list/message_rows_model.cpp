// The list view's model of row tags and its selection (GObject in C: gtkmm has no base for
// a GtkSelectionModel of our own).
#include "app/window/message_list/message_rows_model.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "app/model/app_model.hpp"

// MARK: Row items

struct _KestovarRowItem {
  GObject parent_instance;
  gint64 tag;
};
G_DECLARE_FINAL_TYPE(KestovarRowItem, kestovar_row_item, KESTOVAR, ROW_ITEM, GObject)
G_DEFINE_TYPE(KestovarRowItem, kestovar_row_item, G_TYPE_OBJECT)
static void kestovar_row_item_class_init(KestovarRowItemClass*) {}
static void kestovar_row_item_init(KestovarRowItem* self) { self->tag = 0; }

// MARK: The model

namespace kestovar {

struct MessageRows::Impl {
  AppModel* model = nullptr;
  /// Every row listed; the first ones are announced.
  std::vector<std::int64_t> listed;
  /// The rows announced: the list view's items.
  std::vector<std::int64_t> tags;
  /// Items handed out, by position (made when first asked for).
  std::vector<GObject*> items;
  std::unordered_map<std::int64_t, std::size_t> positions;
  /// The selection as last announced.
  std::set<std::int64_t> announced;
  GObject* object = nullptr;

  void clearItems(std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (items[i]) g_object_unref(items[i]);
  }
  /// Announces a change of selection over the rows from the first to the last changed one.
  void announce(const std::set<std::int64_t>& now);
  /// Takes `shown` as the items and announces the one span that changed.
  void show(std::vector<std::int64_t> shown);
  /// Announces the listed rows up to `count` (appended at the end).
  void append(std::size_t count);
};

}  // namespace kestovar

struct _KestovarRowList {
  GObject parent_instance;
  kestovar::MessageRows::Impl* impl;
};
static void kestovar_row_list_model_init(GListModelInterface* iface);
static void kestovar_row_list_selection_init(GtkSelectionModelInterface* iface);
G_DECLARE_FINAL_TYPE(KestovarRowList, kestovar_row_list, KESTOVAR, ROW_LIST, GObject)
G_DEFINE_TYPE_WITH_CODE(KestovarRowList, kestovar_row_list, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, kestovar_row_list_model_init)
                            G_IMPLEMENT_INTERFACE(GTK_TYPE_SELECTION_MODEL, kestovar_row_list_selection_init))
static void kestovar_row_list_class_init(KestovarRowListClass*) {}
static void kestovar_row_list_init(KestovarRowList* self) { self->impl = nullptr; }

static GType kestovar_row_list_get_item_type(GListModel*) { return kestovar_row_item_get_type(); }

static guint kestovar_row_list_get_n_items(GListModel* list) {
  return static_cast<guint>(KESTOVAR_ROW_LIST(list)->impl->tags.size());
}

static gpointer kestovar_row_list_get_item(GListModel* list, guint position) {
  auto* impl = KESTOVAR_ROW_LIST(list)->impl;
  if (position >= impl->tags.size()) return nullptr;
  GObject*& item = impl->items[position];
  if (!item) {
    auto* made = static_cast<KestovarRowItem*>(g_object_new(kestovar_row_item_get_type(), nullptr));
    made->tag = impl->tags[position];
    item = G_OBJECT(made);
  }
  return g_object_ref(item);
}

static void kestovar_row_list_model_init(GListModelInterface* iface) {
  iface->get_item_type = kestovar_row_list_get_item_type;
  iface->get_n_items = kestovar_row_list_get_n_items;
  iface->get_item = kestovar_row_list_get_item;
}

static gboolean kestovar_row_list_is_selected(GtkSelectionModel* selection, guint position) {
  auto* impl = KESTOVAR_ROW_LIST(selection)->impl;
  return position < impl->tags.size() && impl->model->selectedMessageIds.peek().contains(impl->tags[position]);
}

static GtkBitset* kestovar_row_list_get_selection_in_range(GtkSelectionModel* selection, guint position, guint count) {
  auto* impl = KESTOVAR_ROW_LIST(selection)->impl;
  GtkBitset* set = gtk_bitset_new_empty();
  const auto& selected = impl->model->selectedMessageIds.peek();
  if (selected.empty()) return set;
  const std::size_t end = std::min<std::size_t>(impl->tags.size(), std::size_t{position} + count);
  // The smaller side is walked: a few selected rows in a long range, or a short range.
  if (selected.size() < end - std::min<std::size_t>(position, end)) {
    for (std::int64_t tag : selected) {
      auto found = impl->positions.find(tag);
      if (found != impl->positions.end() && found->second >= position && found->second < end)
        gtk_bitset_add(set, static_cast<guint>(found->second));
    }
  } else {
    for (std::size_t i = position; i < end; ++i)
      if (selected.contains(impl->tags[i])) gtk_bitset_add(set, static_cast<guint>(i));
  }
  return set;
}

static gboolean kestovar_row_list_set_selection(GtkSelectionModel* selection, GtkBitset* selected, GtkBitset* mask) {
  auto* impl = KESTOVAR_ROW_LIST(selection)->impl;
  const auto size = static_cast<guint>(impl->tags.size());
  std::set<std::int64_t> now = impl->model->selectedMessageIds.peek();
  // A change over every row (a click, "select all") leaves nothing selected but what it says;
  // ids of rows not shown (beyond the rows shown, or in a collapsed conversation) go too.
  if (size > 0 && gtk_bitset_get_size(mask) >= size && gtk_bitset_contains(mask, 0) &&
      gtk_bitset_contains(mask, size - 1) && gtk_bitset_get_size_in_range(mask, 0, size - 1) == size) {
    now.clear();
    GtkBitsetIter iter;
    guint position = 0;
    for (gboolean more = gtk_bitset_iter_init_first(&iter, selected, &position); more && position < size;
         more = gtk_bitset_iter_next(&iter, &position))
      now.insert(impl->tags[position]);
    // Every row announced selected ("select all"): the rows still to come are selected too.
    if (now.size() == size) now.insert(impl->listed.begin() + size, impl->listed.end());
  } else {
    GtkBitsetIter iter;
    guint position = 0;
    for (gboolean more = gtk_bitset_iter_init_first(&iter, mask, &position); more && position < size;
         more = gtk_bitset_iter_next(&iter, &position)) {
      if (gtk_bitset_contains(selected, position))
        now.insert(impl->tags[position]);
      else
        now.erase(impl->tags[position]);
    }
  }
  impl->model->selectedMessageIds = now;
  impl->announce(impl->model->selectedMessageIds.peek());
  return TRUE;
}

static void kestovar_row_list_selection_init(GtkSelectionModelInterface* iface) {
  iface->is_selected = kestovar_row_list_is_selected;
  iface->get_selection_in_range = kestovar_row_list_get_selection_in_range;
  iface->set_selection = kestovar_row_list_set_selection;
}

namespace kestovar {

namespace {

/// Where two lists of rows differ: the rows they share at the start, and how many rows in between
/// the first has and the second has instead (their common end stays too).
struct ChangedSpan {
  std::size_t prefix = 0;
  std::size_t removed = 0;
  std::size_t added = 0;
};

ChangedSpan changedSpan(const std::vector<std::int64_t>& old, const std::vector<std::int64_t>& now) {
  std::size_t prefix = 0;
  while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
         old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
    ++suffix;
  return {prefix, old.size() - prefix - suffix, now.size() - prefix - suffix};
}

}  // namespace

void MessageRows::Impl::announce(const std::set<std::int64_t>& now) {
  std::optional<std::size_t> first, last;
  auto note = [&](std::int64_t tag) {
    auto found = positions.find(tag);
    if (found == positions.end()) return;
    first = first ? std::min(*first, found->second) : found->second;
    last = last ? std::max(*last, found->second) : found->second;
  };
  std::vector<std::int64_t> changed;
  std::set_symmetric_difference(announced.begin(), announced.end(), now.begin(), now.end(),
                                std::back_inserter(changed));
  announced = now;
  for (std::int64_t tag : changed) note(tag);
  if (first)
    gtk_selection_model_selection_changed(GTK_SELECTION_MODEL(object), static_cast<guint>(*first),
                                          static_cast<guint>(*last - *first + 1));
}

MessageRows::MessageRows(AppModel& model) : impl_(new Impl) {
  impl_->model = &model;
  auto* list = static_cast<KestovarRowList*>(g_object_new(kestovar_row_list_get_type(), nullptr));
  list->impl = impl_;
  impl_->object = G_OBJECT(list);
  impl_->announced = model.selectedMessageIds.peek();
}

MessageRows::~MessageRows() {
  KESTOVAR_ROW_LIST(impl_->object)->impl = nullptr;
  impl_->clearItems(0, impl_->items.size());
  g_object_unref(impl_->object);
  delete impl_;
}

GListModel* MessageRows::listModel() const { return G_LIST_MODEL(impl_->object); }

void MessageRows::Impl::show(std::vector<std::int64_t> shown) {
  auto& old = tags;
  const auto [prefix, removed, added] = changedSpan(old, shown);
  if (removed == 0 && added == 0) return;
  clearItems(prefix, removed);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(prefix),
              items.begin() + static_cast<std::ptrdiff_t>(prefix + removed));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(prefix), added, nullptr);
  old = std::move(shown);
  positions.clear();
  positions.reserve(old.size());
  for (std::size_t i = 0; i < old.size(); ++i) positions.emplace(old[i], i);
  // The selection as the rows now show it; rows that came in selected are drawn so by binding.
  announced = model->selectedMessageIds.peek();
  g_list_model_items_changed(G_LIST_MODEL(object), static_cast<guint>(prefix), static_cast<guint>(removed),
                             static_cast<guint>(added));
}

void MessageRows::Impl::append(std::size_t count) {
  const std::size_t from = tags.size();
  count = std::min(count, listed.size()) - std::min(count, from);
  if (count == 0) return;
  for (std::size_t i = from; i < from + count; ++i) {
    tags.push_back(listed[i]);
    positions.emplace(listed[i], i);
  }
  items.resize(tags.size(), nullptr);
  announced = model->selectedMessageIds.peek();
  g_list_model_items_changed(G_LIST_MODEL(object), static_cast<guint>(from), 0, static_cast<guint>(count));
}

void MessageRows::update(std::vector<std::int64_t> tags, std::size_t firstRows) {
  const auto& old = impl_->listed;
  const auto [prefix, removed, added] = changedSpan(old, tags);
  // Another list: the rows on the screen go (or there were none), many others come.
  const bool anotherList =
      prefix < firstRows && added > firstRows && removed >= std::min(firstRows, old.size() - prefix);
  std::size_t count = tags.size();
  if (anotherList)
    count = firstRows;
  else if (impl_->tags.size() < old.size())  // still growing: it goes on from where it was
    count = std::min(tags.size(), impl_->tags.size());
  impl_->listed = std::move(tags);
  impl_->show(
      std::vector<std::int64_t>(impl_->listed.begin(), impl_->listed.begin() + static_cast<std::ptrdiff_t>(count)));
}

bool MessageRows::grow(std::size_t count) {
  impl_->append(impl_->tags.size() + count);
  return impl_->tags.size() < impl_->listed.size();
}

bool MessageRows::reveal(std::optional<std::int64_t> tag) {
  if (!tag) {
    impl_->append(impl_->listed.size());
    return true;
  }
  if (impl_->positions.contains(*tag)) return true;
  auto at = std::find(impl_->listed.begin(), impl_->listed.end(), *tag);
  if (at == impl_->listed.end()) return false;
  impl_->append(static_cast<std::size_t>(at - impl_->listed.begin()) + 1);
  return true;
}

void MessageRows::selectionChanged() { impl_->announce(impl_->model->selectedMessageIds.get()); }

std::size_t MessageRows::size() const { return impl_->tags.size(); }

std::size_t MessageRows::listed() const { return impl_->listed.size(); }

std::int64_t MessageRows::tagAt(std::size_t position) const { return impl_->tags.at(position); }

std::optional<std::size_t> MessageRows::position(std::int64_t tag) const {
  auto found = impl_->positions.find(tag);
  return found == impl_->positions.end() ? std::nullopt : std::optional(found->second);
}

std::int64_t MessageRows::tagOf(GObject* item) {
  return item && G_TYPE_CHECK_INSTANCE_TYPE(item, kestovar_row_item_get_type()) ? KESTOVAR_ROW_ITEM(item)->tag : 0;
}

}  // namespace kestovar
