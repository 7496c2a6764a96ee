/*
 * Keeps a grid of tiles in step with one message's attachments and passes opening, saving,
 * dragging and previewing on to ShelfActions. show() filters the records and, when the files
 * differ, rebuild() fills the header and buildTiles() makes tiles through addTile(), each of which
 * ends in configure(), the one place that writes a tile's text, icon and ring. Position ties
 * everything together: tile i, grid child i and shown_[i] are the same file, though tiles_ may be
 * shorter than shown_ while later tiles wait for idle time. Download progress comes in through a
 * Watch and repaints the existing tiles. Mapping and unmapping the widget start and stop the
 * fetching ahead.
 */
#include "app/window/attachment_shelf/attachment_shelf.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/model/app_model.hpp"
#include "app/model/messages/attachment_ops.hpp"
#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "app/window/widgets/watch.hpp"
#include "core/support/localized.hpp"

namespace kestovar::shelf {

using quenvale::Attachment;
using quenvale::localized;

namespace {

// The provider is added for the whole display, so one is enough for all shelves; the static flag
// keeps each new shelf from stacking another copy of the same rules.
void installShelfStyles() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(R"css(
.pelwyn-shelf-grid { background: none; }
.pelwyn-shelf-grid > flowboxchild { padding: 0; border-radius: 8px; border: 1.5px solid transparent;
  background-color: alpha(@window_fg_color, 0.06); }
.pelwyn-shelf-grid > flowboxchild:selected { background-color: alpha(@accent_bg_color, 0.18);
  border-color: @accent_bg_color; color: @window_fg_color; }
.pelwyn-shelf-tile { min-width: 230px; min-height: 48px; }
.pelwyn-shelf-total { opacity: 0.4; }
)css");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The identity of a list for show(): ids in order, so {3, 5} and {5, 3} count as different lists
// and {3, 5} with changed records counts as the same.
std::vector<std::optional<std::int64_t>> idsOf(const std::vector<Attachment>& attachments) {
  std::vector<std::optional<std::int64_t>> ids;
  ids.reserve(attachments.size());
  for (const auto& a : attachments) ids.push_back(a.id);
  return ids;
}

// GIO hands over a new reference to the icon, and Glib::wrap without a copy adopts it, so nothing
// has to be released here.
Glib::RefPtr<Gio::Icon> iconFor(const Attachment& attachment) {
  GIcon* icon = g_content_type_get_icon(contentType(attachment).c_str());
  return Glib::wrap(icon);
}

}  // namespace

// Borrowed pointers to widgets that the grid owns, plus the ring's state. `child` is null once
// rebuild() has begun to take the tile out, so code that uses it tests it first. The struct lives
// on the heap because the ring's draw function keeps its address, which must not move when tiles_
// grows.
struct AttachmentShelf::TileWidgets {
  Gtk::FlowBoxChild* child = nullptr;
  Gtk::Image* icon = nullptr;
  Gtk::DrawingArea* ring = nullptr;
  Gtk::Label* name = nullptr;
  Gtk::Label* detail = nullptr;
  double ringValue = 0;
};

AttachmentShelf::AttachmentShelf(std::shared_ptr<AppModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), model_(std::move(model)) {
  installShelfStyles();
  set_name("attachment-shelf");
  // The header's texts are dimmed, its total size more so; the "Save All" button keeps its
  // strength beside them.
  auto* paperclip = decorativeIcon("mail-attachment-symbolic");
  paperclip->add_css_class("dim-label");
  header_.append(*paperclip);
  count_.add_css_class("dim-label");
  header_.append(count_);
  total_.add_css_class("pelwyn-shelf-total");
  header_.append(total_);
  status_.set_hexpand(true);
  status_.set_xalign(0);
  // A status that says why a file cannot be had is read whole: it wraps, and only a window too
  // narrow for three lines of it shortens it.
  status_.set_wrap(true);
  status_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  status_.set_lines(3);
  status_.set_ellipsize(Pango::EllipsizeMode::END);
  status_.add_css_class("dim-label");
  header_.append(status_);
  auto* saveContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  saveContent->append(*decorativeIcon("document-save-symbolic"));
  saveContent->append(*Gtk::make_managed<Gtk::Label>(localized("Save All")));
  saveAll_.set_child(*saveContent);
  saveAll_.add_css_class("flat");
  // Saves everything shown, whatever is selected; shown_ is read at the click, so the handler
  // stays right after show() has replaced the list.
  saveAll_.signal_clicked().connect([this] { save(shown_); });
  header_.append(saveAll_);
  header_.add_css_class("caption");
  append(header_);

  grid_.set_selection_mode(Gtk::SelectionMode::MULTIPLE);
  grid_.set_activate_on_single_click(false);
  grid_.set_homogeneous(true);
  grid_.set_row_spacing(tileSpacing);
  grid_.set_column_spacing(tileSpacing);
  grid_.set_min_children_per_line(1);
  // GTK's own limit is seven children to a line; the higher one lets a wide window decide how many
  // tiles fit.
  grid_.set_max_children_per_line(64);
  grid_.set_valign(Gtk::Align::START);
  grid_.add_css_class("pelwyn-shelf-grid");
  setAccessibleLabel(grid_, localized("Attachments"));
  scroller_.set_child(grid_);
  // Without horizontal scrolling the grid gets the scroller's width and has to wrap its tiles into
  // rows. Passing on the natural height then makes a shelf with one row only one row high.
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller_.set_propagate_natural_height(true);
  // At most three rows show; further ones scroll inside.
  scroller_.set_max_content_height(3 * tileHeight + 2 * tileSpacing);
  setAccessibleLabel(scroller_, localized("Attachments"));
  append(scroller_);
  // actions_ is made further down; the handler can rely on it because the grid has no tiles, and
  // so no selection to change, until show() is called.
  grid_.signal_selected_children_changed().connect([this] { actions_->follow(selection()); });

  // Double click (the grid's activation; its keys are ours): the selection when the tile is in
  // it, else the tile alone.
  grid_.signal_child_activated().connect([this](Gtk::FlowBoxChild* child) {
    if (!child) return;
    // Tiles are appended in shelf order, so the child's index in the grid is also the file's index
    // in shown_.
    const int index = child->get_index();
    if (index < 0 || static_cast<std::size_t>(index) >= shown_.size()) return;
    std::vector<Attachment> targets;
    for (auto i : doubleClickTargets(static_cast<std::size_t>(index), selectedIndices()))
      if (i < shown_.size()) targets.push_back(shown_[i]);
    open(targets);
  });
  // Right click: the menu for the selection, or for the tile alone when it is not selected.
  auto secondary = Gtk::GestureClick::create();
  secondary->set_button(GDK_BUTTON_SECONDARY);
  secondary->signal_pressed().connect([this](int, double x, double y) {
    auto indices = menuSelection(tileAt(x, y), selectedIndices());
    if (!indices) return;
    // A single target becomes the selection, so that the highlighted tile and the file the menu
    // acts on agree.
    if (indices->size() == 1) selectOnly(indices->front());
    showMenu(*indices, Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
  });
  grid_.add_controller(secondary);
  auto keys = Gtk::EventControllerKey::create();
  // In the capture phase the shelf sees a key before the focused tile and the grid do; otherwise
  // GTK's own bindings for Return and Space would take them to activate or select a tile.
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect([this](guint key, guint, Gdk::ModifierType state) { return onKey(key, state); },
                                     false);
  grid_.add_controller(keys);

  // Made after the grid is set up, and given the shelf's status line through `say`, so that its
  // messages appear in the header.
  actions_ = std::make_unique<ShelfActions>(model_, grid_);
  actions_->say = [this](const std::string& text) { say(text); };

  auto drag = Gtk::DragSource::create();
  drag->set_actions(Gdk::DragAction::COPY);
  drag->signal_prepare().connect([this](double x, double y) { return prepareDrag(x, y); }, false);
  grid_.add_controller(drag);

  // The files are fetched ahead only while the shelf is on screen (its preview goes with it too:
  // ShelfActions).
  mapped_ = signal_map().connect([this] {
    if (!prefetch_) startPrefetch();
  });
  unmapped_ = signal_unmap().connect([this] { stopPrefetch(); });

  auto ops = model_->attachmentOps;
  watch_ = std::make_unique<Watch>(model_->registrar(), [this] {
    auto ops = model_->attachmentOps;
    if (!ops) return;
    // Progress is narrowed to the files shown and compared with what the tiles already show, so a
    // change that concerns only other messages' files repaints nothing.
    auto progress = shownProgress(shown_, ops->attachmentProgress.get());
    if (progress == progress_) return;
    progress_ = std::move(progress);
    refreshTiles();
  });
  // Hidden until rebuild() has something to show; this also holds back the map signal and with it
  // any fetching.
  set_visible(false);
}

AttachmentShelf::~AttachmentShelf() {
  *self_ = nullptr;
  // The handlers go first, since they use members that are about to be destroyed and the base
  // widget may still be unmapped afterwards. With the unmap handler gone, the fetching has to be
  // stopped by hand below.
  mapped_.disconnect();
  unmapped_.disconnect();
  building_.disconnect();
  statusTimer_.disconnect();
  stopPrefetch();
  watch_.reset();
  // The menu leaves the grid here: the grid, a member, is finalized without its destroy signal
  // reaching our handlers, and would be finalized with the menu still inside it.
  actions_.reset();
}

// Replaces the list and rebuilds only when the ids or their order differ. The new records are
// stored in either case, so that opening and saving work on the latest ones even when the tiles
// stay.
void AttachmentShelf::show(const std::vector<Attachment>& attachments) {
  auto shown = shownAttachments(attachments);
  const bool same = idsOf(shown) == idsOf(shown_);
  shown_ = std::move(shown);
  if (same && !tiles_.empty()) return;  // new records, same files: the tiles and the prefetch stay
  // From empty to empty there are no tiles to keep, but nothing to build either.
  if (same && shown_.empty()) return;
  stopPrefetch();
  rebuild();  // a shelf that comes on screen here starts fetching the new files
  if (watch_) watch_->run();
  // A shelf that was already on screen gets no new map signal, so the fetching is started here.
  // When rebuild() has just made it visible, the map handler may have done so already, which the
  // test on prefetch_ detects.
  if (get_mapped() && !prefetch_) startPrefetch();
}

void AttachmentShelf::rebuild() {
  set_visible(!shown_.empty());
  const auto head = header(shown_);
  count_.set_text(head.count);
  total_.set_text(head.total);
  saveAll_.set_visible(head.saveAll);
  nameWithHelp(saveAll_, localized("Save All"), head.saveAllHelp);
  // A message about the previous files, and the timer that would clear it, go with them.
  say("");
  // The tiles only: the context menu is a child of the grid too. A selected tile going tells the
  // grid's selection handler, which reads the tiles: each tile forgets its child before the child
  // goes (and is freed).
  for (auto& tile : tiles_)
    if (auto* child = std::exchange(tile->child, nullptr)) grid_.remove(*child);
  building_.disconnect();
  tiles_.clear();
  auto ops = model_->attachmentOps;
  // Set before any tile is built, because addTile() configures each tile from progress_. Without
  // attachment operations there is no progress to show.
  progress_ = ops ? shownProgress(shown_, ops->attachmentProgress.peek()) : std::map<std::int64_t, double>{};
  // The rows on screen at once are built now; the rest, scrolled out of sight, a few at a time
  // between frames, so that a long shelf neither delays its first frame nor holds the main loop.
  buildTiles(firstTiles);
}

// Adds up to `count` more tiles and queues itself for the rest. With 40 files the first call ends
// at min(40, 0 + 18) = 18 tiles, the next at 30 and the last at min(40, 42) = 40, after which
// nothing more is queued.
void AttachmentShelf::buildTiles(std::size_t count) {
  building_.disconnect();
  const std::size_t end = std::min(shown_.size(), tiles_.size() + count);
  while (tiles_.size() < end) addTile(tiles_.size());
  if (tiles_.size() < shown_.size())
    building_ = Glib::signal_idle().connect(
        [this] {
          // The call queues the next round itself if tiles remain; returning false then ends only
          // this one. Idle priority lies below GTK's redrawing, so frames come first.
          buildTiles(laterTiles);
          return false;
        },
        Glib::PRIORITY_DEFAULT_IDLE);
}

// Expects i to be tiles_.size(), since the tile is appended to both the grid and tiles_; any other
// value would break the match of positions.
void AttachmentShelf::addTile(std::size_t i) {
  auto tile = std::make_unique<TileWidgets>();
  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  root->add_css_class("pelwyn-shelf-tile");
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  tile->icon = Gtk::make_managed<Gtk::Image>();
  tile->icon->set_pixel_size(30);
  tile->icon->set_margin_start(8);
  hideFromAccessibility(*tile->icon);
  overlay->set_child(*tile->icon);
  tile->ring = Gtk::make_managed<Gtk::DrawingArea>();
  tile->ring->set_content_width(22);
  tile->ring->set_content_height(22);
  tile->ring->set_halign(Gtk::Align::CENTER);
  tile->ring->set_valign(Gtk::Align::CENTER);
  tile->ring->set_margin_start(8);
  TileWidgets* raw = tile.get();
  tile->ring->set_draw_func([raw](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    // Half the line's width lies outside the radius: at 22 pixels r is 9 and the 3-pixel line
    // reaches 10.5, still inside the 11 available.
    const double r = std::min(width, height) / 2.0 - 2;
    auto color = raw->ring->get_style_context()->get_color();
    cr->set_line_width(3);
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.2);
    cr->arc(width / 2.0, height / 2.0, r, 0, 2 * M_PI);
    cr->stroke();
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.9);
    // Cairo counts angles clockwise from three o'clock, so the arc starts at -π/2, the top. A
    // ringValue of 0.25 ends it at 0, a quarter turn on.
    cr->arc(width / 2.0, height / 2.0, r, -M_PI / 2, -M_PI / 2 + 2 * M_PI * raw->ringValue);
    cr->stroke();
  });
  hideFromAccessibility(*tile->ring);
  overlay->add_overlay(*tile->ring);
  root->append(*overlay);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
  texts->set_valign(Gtk::Align::CENTER);
  texts->set_margin_end(10);
  tile->name = Gtk::make_managed<Gtk::Label>();
  tile->name->set_xalign(0);
  tile->name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  tile->name->set_max_width_chars(22);
  tile->detail = Gtk::make_managed<Gtk::Label>();
  tile->detail->set_xalign(0);
  tile->detail->add_css_class("dim-label");
  tile->detail->add_css_class("caption");
  texts->append(*tile->name);
  texts->append(*tile->detail);
  root->append(*texts);
  grid_.append(*root);
  // The flow box wraps what is appended in a child of its own; that wrapper, not `root`, is what
  // can be selected, removed and given a tooltip.
  tile->child = dynamic_cast<Gtk::FlowBoxChild*>(root->get_parent());
  tiles_.push_back(std::move(tile));
  // Comes after push_back, because configure() ignores an index that tiles_ does not have yet.
  configure(i);
}

void AttachmentShelf::configure(std::size_t index) {
  if (index >= tiles_.size() || index >= shown_.size()) return;
  auto& tile = *tiles_[index];
  const auto& attachment = shown_[index];
  const auto look = shelf::tile(attachment, progressOf(attachment, progress_));
  tile.icon->set(iconFor(attachment));
  tile.icon->set_opacity(look.iconOpacity);
  tile.name->set_text(attachment.filename);
  tile.detail->set_text(sizeText(decodedSize(attachment)));
  tile.ring->set_visible(look.ring);
  tile.ringValue = look.ringValue;
  // The draw function reads ringValue only when GTK draws, and a changed number alone does not
  // make it draw again.
  tile.ring->queue_draw();
  if (tile.child) {
    tile.child->set_tooltip_text(look.tooltip);
    setAccessibleLabel(*tile.child, attachment.filename + ", " + sizeText(decodedSize(attachment)));
    // The label already begins with the file name, so a tooltip that says no more than that is not
    // given to a screen reader a second time.
    setAccessibleDescription(*tile.child, look.tooltip == attachment.filename ? std::string() : look.tooltip);
  }
}

// Covers the tiles built so far; those still waiting take the current progress_ when addTile()
// configures them.
void AttachmentShelf::refreshTiles() {
  for (std::size_t i = 0; i < tiles_.size(); ++i) configure(i);
}

// Stops any earlier run first, so a shelf has at most one. prefetch_ then stays set until
// stopPrefetch(), even if all files have arrived, which keeps the map handler from starting a
// second run.
void AttachmentShelf::startPrefetch() {
  stopPrefetch();
  prefetch_ = prefetch(*model_, shown_);
}

// May be called when nothing runs. The cancellation is sent before the reference is dropped, since
// afterwards the shelf could no longer reach that run.
void AttachmentShelf::stopPrefetch() {
  if (prefetch_) prefetch_->emit(asio::cancellation_type::terminal);
  prefetch_.reset();
}

// Takes the grid's own coordinates, as the controllers attached to the grid report them. The gaps
// between tiles give nullopt.
std::optional<std::size_t> AttachmentShelf::tileAt(double x, double y) {
  auto* child = grid_.get_child_at_pos(static_cast<int>(x), static_cast<int>(y));
  if (!child) return std::nullopt;
  const int index = child->get_index();
  if (index < 0 || static_cast<std::size_t>(index) >= shown_.size()) return std::nullopt;
  return static_cast<std::size_t>(index);
}

std::vector<std::size_t> AttachmentShelf::selectedIndices() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tiles_.size(); ++i)
    if (tiles_[i]->child && tiles_[i]->child->is_selected()) out.push_back(i);
  return out;
}

std::vector<Attachment> AttachmentShelf::selection() const {
  std::vector<Attachment> out;
  for (auto i : selectedIndices())
    if (i < shown_.size()) out.push_back(shown_[i]);
  return out;
}

void AttachmentShelf::selectOnly(std::size_t index) {
  if (index >= tiles_.size() || !tiles_[index]->child) return;
  grid_.unselect_all();
  grid_.select_child(*tiles_[index]->child);
}

// Without `at`, the menu was asked for by key and points at the first selected tile, its place
// translated into the grid's coordinates. An empty selection opens no menu.
void AttachmentShelf::showMenu(const std::vector<std::size_t>& indices, std::optional<Gdk::Rectangle> at) {
  std::vector<Attachment> targets;
  for (auto i : indices)
    if (i < shown_.size()) targets.push_back(shown_[i]);
  if (targets.empty()) return;
  if (!at) {
    auto* child = tiles_[indices.front()]->child;
    if (!child) return;
    double x = 0, y = 0;
    child->translate_coordinates(grid_, 0, 0, x, y);
    at = Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), child->get_width(), child->get_height());
  }
  actions_->showMenu(targets, shown_, *at);
}

// True keeps the key from going any further, even when the selection is empty and nothing happens;
// false leaves it to the grid. A plain "o" or F10 is therefore passed on, and both cases of the
// letter are listed because Shift or Caps Lock changes the key value.
bool AttachmentShelf::onKey(guint key, Gdk::ModifierType state) {
  const bool control = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
  const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
  switch (key) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      open(selection());
      return true;
    case GDK_KEY_space:
      togglePreview(selection());
      return true;
    case GDK_KEY_o:
    case GDK_KEY_O:
      if (!control) return false;
      open(selection());
      return true;
    case GDK_KEY_Menu:
      showMenu(selectedIndices(), std::nullopt);
      return true;
    case GDK_KEY_F10:
      if (!shift) return false;
      showMenu(selectedIndices(), std::nullopt);
      return true;
    default:
      return false;
  }
}

void AttachmentShelf::open(const std::vector<Attachment>& attachments) { actions_->open(attachments); }

void AttachmentShelf::save(const std::vector<Attachment>& attachments) { actions_->save(attachments); }

void AttachmentShelf::togglePreview(const std::vector<Attachment>& attachments) {
  actions_->togglePreview(attachments);
}

void AttachmentShelf::say(const std::string& text) {
  status_.set_text(text);
  // Empty, the line is left out of what a screen reader reads (it would be read by its type's name).
  gtk_accessible_update_state(GTK_ACCESSIBLE(status_.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, text.empty(), -1);
  // Each message gets its own eight seconds: one set 5 seconds after another is cleared at 13
  // seconds, not at 8 by the older timer. The timer clears the line through say(""), which stops
  // here without starting a new one.
  statusTimer_.disconnect();
  if (text.empty()) return;
  statusTimer_ = Glib::signal_timeout().connect_seconds(
      [this] {
        say("");
        return false;
      },
      8);
}

Glib::RefPtr<Gdk::ContentProvider> AttachmentShelf::prepareDrag(double x, double y) {
  auto index = tileAt(x, y);
  // Empty content tells GTK that no drag begins, as when the press lands between tiles.
  if (!index) return {};
  std::vector<Attachment> dragged;
  // Follows the double click's rule, so dragging a selected tile takes the whole selection along
  // and dragging another takes that tile alone.
  for (auto i : doubleClickTargets(*index, selectedIndices()))
    if (i < shown_.size()) dragged.push_back(shown_[i]);
  return actions_->dragContent(dragged);
}

}  // namespace kestovar::shelf
