/*
 * Shows a modal window in which a picture is drawn on, cropped and given an output size, then
 * written to a folder as a file. The source's pixels stay as decoded: strokes, crop and size
 * collect in edit_, with positions as fractions of the whole picture. present() decodes the source
 * on a worker thread and loadFinished() takes the result; drags then pass through geometry() into
 * edit_, refresh() brings the widgets in line with it, and draw() paints it over the picture.
 * done() hands a copy of edit_ to a second worker and reports the written file through onDone_.
 * Workers see only copies, and their answers come back on the main loop, where they look the
 * editor up through self_.
 */
#include "app/window/editor/image_editor.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/window/widgets/table_keys.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::editor {

using quenvale::ImageEdit;
using quenvale::localized;

// Only names the folder, under the user's cache directory; nothing is created here.
std::filesystem::path editedAttachmentsFolder() {
  return std::filesystem::path(g_get_user_cache_dir()) / "pelwyn" / "Edited Attachments";
}

// Red, green and blue from 0 to 1, without alpha. colorIndex_ points into this list, and the
// swatches are built and labelled in its order.
const std::vector<std::array<double, 3>>& penColors() {
  static const std::vector<std::array<double, 3>> colors{{0.96, 0.23, 0.19}, {1.0, 0.8, 0.0}, {0.2, 0.78, 0.35},
                                                         {0.0, 0.48, 1.0},   {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}};
  return colors;
}

// Line widths as fractions of the whole picture's width, so a stroke keeps its proportion at any
// zoom: 0.009 is 9 units where the full picture is shown 1000 wide.
const std::vector<double>& penWidths() {
  static const std::vector<double> widths{0.004, 0.009, 0.018};
  return widths;
}

// Works in fractions of the whole picture. Without a handle the frame moves; with one, only the
// two edges that meet at that corner move. Handles are numbered as in dragBegin(): 0 top left, 1
// top right, 2 bottom left, 3 bottom right.
ImageEdit::Rect draggedCrop(const ImageEdit::Rect& start, std::optional<int> handle, double dx, double dy) {
  if (!handle) {
    ImageEdit::Rect moved = start;
    // The frame keeps its size and stops at the picture's edge: x 0.2 and width 0.5 moved by 0.4
    // gives min(0.6, 0.5) = 0.5.
    moved.x = std::min(std::max(start.x + dx, 0.0), 1 - start.width);
    moved.y = std::min(std::max(start.y + dy, 0.0), 1 - start.height);
    return moved;
  }
  double minX = start.x, maxX = start.x + start.width, minY = start.y, maxY = start.y + start.height;
  const int i = *handle;
  // Odd handles are on the right, and from 2 up they are at the bottom. An edge stops at the
  // picture's border and 0.05 short of the opposite edge, so a frame can't turn inside out. From
  // {0.2, 0.2, 0.5, 0.5}, handle 3 dragged by (0.4, -0.6) gives maxX = 1.0 and maxY = 0.25, which
  // is {0.2, 0.2, 0.8, 0.05}.
  if (i % 2 == 1)
    maxX = std::max(start.x + 0.05, std::min(start.x + start.width + dx, 1.0));
  else
    minX = std::min(start.x + start.width - 0.05, std::max(start.x + dx, 0.0));
  if (i >= 2)
    maxY = std::max(start.y + 0.05, std::min(start.y + start.height + dy, 1.0));
  else
    minY = std::min(start.y + start.height - 0.05, std::max(start.y + dy, 0.0));
  return {minX, minY, maxX - minX, maxY - minY};
}

namespace {

// The accent colour of the widget's style (what the desktop's theme makes it).
Gdk::RGBA accentColor(Gtk::Widget& widget) {
  // This blue stays when the theme defines no such colour, because a failed lookup leaves `color`
  // alone.
  GdkRGBA color{0.21f, 0.52f, 0.89f, 1.0f};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_lookup_color(gtk_widget_get_style_context(widget.gobj()), "accent_bg_color", &color);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return Gdk::RGBA(&color, true);
}

// Runs `work` on a thread of its own, then `answer` with its result through the main loop (where
// `answer` also goes).
template <typename Result>
void offMainThread(std::function<Result()> work, std::function<void(Result)> answer) {
  using Answer = std::pair<std::function<void(Result)>, std::optional<Result>>;
  // `work` runs and is destroyed on the worker, so it should capture copies and no widgets. It
  // must also turn its failures into a Result: an exception that leaves a thread's function ends
  // the process.
  std::thread([work = std::move(work), answer = std::move(answer)]() mutable {
    auto* held = new Answer{std::move(answer), work()};
    // GLib allows this call from any thread. The default priority puts the answer ahead of
    // ordinary idle work.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // Takes over the pair released by the worker, so the answer and everything it captured
          // are freed here on the main loop, after its single run.
          std::unique_ptr<Answer> held(static_cast<Answer*>(data));
          held->first(std::move(*held->second));
          return G_SOURCE_REMOVE;
        },
        held, nullptr);
  }).detach();
}

}  // namespace

// self_ is a shared cell holding this editor's address. Pending answers keep weak pointers to it
// instead of a bare `this`, which could outlive the editor.
ImageEditor::ImageEditor(std::filesystem::path source, std::filesystem::path folder,
                         std::function<void(const std::filesystem::path&)> onDone)
    : source_(std::move(source)),
      folder_(std::move(folder)),
      onDone_(std::move(onDone)),
      self_(std::make_shared<ImageEditor*>(this)) {
  build();
}

// Answers that arrive later find the cell gone or null and leave the editor alone. Destruction
// belongs on the main thread, where the answers make that check.
ImageEditor::~ImageEditor() { *self_ = nullptr; }

// Runs once, from the constructor, before there is a picture. The handlers change edit_ or an
// index and then call refresh(), and the closing setTool() gives the widgets their first state.
void ImageEditor::build() {
  window_.set_title(localized("Edit Image"));
  window_.set_default_size(680, 520);
  window_.set_size_request(680, 520);
  window_.set_modal(true);
  // Takes the close button off the title bar; Cancel, Escape and Done are the ways out offered
  // here.
  window_.set_deletable(false);
  window_.set_name("Image Editor");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  // Tools.
  auto* tools = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
  tools->set_margin(10);
  auto* selector = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  selector->add_css_class("linked");
  // One named group for the two tools, so that a screen reader says what the pair chooses.
  g_object_set(G_OBJECT(selector->gobj()), "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr);
  setAccessibleLabel(*selector, localized("Tool"));
  for (auto [button, title, icon] : {std::tuple{&drawTool_, "Draw", "document-edit-symbolic"},
                                     std::tuple{&cropTool_, "Crop", "image-crop-symbolic"}}) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    content->append(*decorativeIcon(icon));
    content->append(*Gtk::make_managed<Gtk::Label>(localized(title)));
    button->set_child(*content);
    setAccessibleLabel(*button, localized(title));
    selector->append(*button);
  }
  // Grouping makes the two toggles exclusive. The first one is activated before its handler is
  // connected, so setTool() doesn't run on a half-built window.
  cropTool_.set_group(drawTool_);
  drawTool_.set_active(true);
  drawTool_.signal_toggled().connect([this] {
    // A switch toggles both buttons, one off and one on; only the one that came on chooses the
    // tool.
    if (drawTool_.get_active()) setTool(Tool::draw);
  });
  cropTool_.signal_toggled().connect([this] {
    if (cropTool_.get_active()) setTool(Tool::crop);
  });
  tools->append(*selector);
  resetCrop_.set_label(localized("Reset Crop"));
  resetCrop_.signal_clicked().connect([this] {
    // An empty-braced Rect stands for the whole picture here, in refresh() and in geometry().
    edit_.crop = {};
    refresh();
  });
  tools->append(resetCrop_);
  auto* swatches = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  for (std::size_t i = 0; i < penColors().size(); ++i) {
    auto* swatch = Gtk::make_managed<Gtk::Button>();
    swatch->set_has_frame(false);
    auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
    // The swatch is 22 across; the selection ring reaches 3 beyond it, in the desktop's accent.
    dot->set_content_width(28);
    dot->set_content_height(28);
    dot->set_draw_func([this, i, dot](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
      const auto& c = penColors()[i];
      cr->arc(w / 2.0, h / 2.0, 11, 0, 2 * M_PI);
      cr->set_source_rgb(c[0], c[1], c[2]);
      cr->fill();
      // The outline inside its edge.
      cr->arc(w / 2.0, h / 2.0, 10.5, 0, 2 * M_PI);
      cr->set_source_rgba(0.5, 0.5, 0.5, 0.5);
      cr->set_line_width(1);
      cr->stroke();
      if (static_cast<int>(i) == colorIndex_) {
        cr->arc(w / 2.0, h / 2.0, 14 - 2.5 / 2, 0, 2 * M_PI);
        const Gdk::RGBA ring = accentColor(*dot);
        cr->set_source_rgba(ring.get_red(), ring.get_green(), ring.get_blue(), ring.get_alpha());
        cr->set_line_width(2.5);
        cr->stroke();
      }
    });
    swatch->set_child(*dot);
    setAccessibleLabel(*swatch, localized("Color ") + std::to_string(i + 1));
    swatch->signal_clicked().connect([this, i] {
      colorIndex_ = static_cast<int>(i);
      refresh();
    });
    swatches->append(*swatch);
  }
  // refresh() finds the buttons by walking this nesting: pens_, then a group, then a button whose
  // child is the dot. A pen button put at another depth would not be redrawn when the choice
  // changes.
  pens_.append(*swatches);
  auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  divider->set_size_request(-1, 22);
  divider->set_valign(Gtk::Align::CENTER);
  pens_.append(*divider);
  auto* widths = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  // These names, the dot diameters below and penWidths() are matched by index, so the three lists
  // and the loop's bound must change together. The diameters are only for show; strokes take their
  // width from penWidths().
  const char* widthNames[] = {"Thin", "Medium", "Thick"};
  const double dots[] = {6, 11, 17};
  for (int i = 0; i < 3; ++i) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_has_frame(false);
    auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
    dot->set_content_width(28);
    dot->set_content_height(28);
    dot->set_draw_func([this, i, d = dots[i]](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
      if (i == widthIndex_) {
        // A rounded square (radius 6) behind the chosen width.
        const double r = 6;
        // Starts a path with no current point, so no stray line leads into the first arc. The four
        // corner arcs run clockwise and cairo joins them with the straight sides.
        cr->begin_new_sub_path();
        cr->arc(w - r, r, r, -M_PI / 2, 0);
        cr->arc(w - r, h - r, r, 0, M_PI / 2);
        cr->arc(r, h - r, r, M_PI / 2, M_PI);
        cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
        cr->close_path();
        cr->set_source_rgba(0.5, 0.5, 0.5, 0.2);
        cr->fill();
      }
      // The width dots show the chosen colour, so picking a swatch has to redraw this group too.
      const auto& c = penColors()[colorIndex_];
      cr->arc(w / 2.0, h / 2.0, d / 2, 0, 2 * M_PI);
      cr->set_source_rgb(c[0], c[1], c[2]);
      cr->fill();
      cr->arc(w / 2.0, h / 2.0, d / 2 - 0.25, 0, 2 * M_PI);
      cr->set_source_rgba(0.5, 0.5, 0.5, 0.5);
      cr->set_line_width(0.5);
      cr->stroke();
    });
    button->set_child(*dot);
    setAccessibleLabel(*button, localized(widthNames[i]));
    button->signal_clicked().connect([this, i] {
      widthIndex_ = i;
      refresh();
    });
    widths->append(*button);
  }
  pens_.append(*widths);
  tools->append(pens_);
  // An empty box that takes the spare width and so pushes Undo to the far end.
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_hexpand(true);
  tools->append(*space);
  undo_.set_icon_name("edit-undo-symbolic");
  nameWithHelp(undo_, localized("Undo"), localized("Undo"));
  undo_.signal_clicked().connect([this] { undoStroke(); });
  tools->append(undo_);
  tableShortcuts(window_, inCompose,
                 {{"image.undo",
                   [this] {
                     undoStroke();
                     return true;
                   }}},
                 Gtk::ShortcutScope::MANAGED, KeyBinding::widget);
  column->append(*tools);
  column->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  // The canvas.
  auto* area = Gtk::make_managed<Gtk::Overlay>();
  area->set_vexpand(true);
  canvas_.set_margin(16);
  canvas_.set_hexpand(true);
  canvas_.set_vexpand(true);
  canvas_.set_name("Image Canvas");
  canvas_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) { draw(cr, w, h); });
  auto drag = Gtk::GestureDrag::create();
  drag->signal_drag_begin().connect([this](double x, double y) { dragBegin(x, y); });
  drag->signal_drag_update().connect([this](double dx, double dy) { dragUpdate(dx, dy); });
  drag->signal_drag_end().connect([this](double, double) { dragEnd(); });
  canvas_.add_controller(drag);
  area->set_child(canvas_);
  // While the picture is decoded.
  progress_.set_size_request(32, 32);
  progress_.set_halign(Gtk::Align::CENTER);
  progress_.set_valign(Gtk::Align::CENTER);
  setAccessibleLabel(progress_, localized("Loading"));
  progress_.set_visible(false);
  area->add_overlay(progress_);
  // A source that cannot be shown: the empty state says why.
  failed_ = ADW_STATUS_PAGE(adw_status_page_new());
  adw_status_page_set_icon_name(failed_, "image-missing-symbolic");
  gtk_widget_set_visible(GTK_WIDGET(failed_), false);
  area->add_overlay(*Glib::wrap(GTK_WIDGET(failed_)));
  column->append(*area);
  column->append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
  // Size, Cancel, Done.
  auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  bottom->set_margin(12);
  std::vector<Glib::ustring> sizes;
  // The items follow the order of allSizes(), which lets the selected index serve as an index into
  // it.
  for (auto size : ImageEdit::allSizes()) sizes.push_back(ImageEdit::title(size));
  size_ = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(sizes));
  // Selected before the handler is connected, so edit_.size isn't set from here: this index has to
  // name the size that edit_ starts with.
  size_->set_selected(3);
  nameWithHelp(*size_, localized("Image Size"), localized("Image Size"));
  size_->property_selected().signal_changed().connect([this] {
    const guint index = size_->get_selected();
    // With nothing selected GTK reports a position far beyond the list; the check then leaves the
    // size as it was.
    if (index < ImageEdit::allSizes().size()) edit_.size = ImageEdit::allSizes()[index];
    refresh();
  });
  bottom->append(*size_);
  auto* fill = Gtk::make_managed<Gtk::Box>();
  fill->set_hexpand(true);
  bottom->append(*fill);
  cancel_.set_label(localized("Cancel"));
  cancel_.signal_clicked().connect([this] { close(); });
  done_.set_label(localized("Done"));
  done_.add_css_class("suggested-action");
  done_.signal_clicked().connect([this] { done(); });
  bottom->append(cancel_);
  bottom->append(done_);
  column->append(*bottom);
  window_.set_child(*column);
  // Enter activates Done.
  window_.set_default_widget(done_);
  cancelOnEscape(window_, [this] { close(); });
  setTool(Tool::draw);
}

// The button is greyed out when there are no strokes, but the shortcut calls this directly, and
// pop_back() on an empty vector is undefined.
void ImageEditor::undoStroke() {
  if (!edit_.strokes.empty()) edit_.strokes.pop_back();
  refresh();
}

void ImageEditor::dragBegin(double x, double y) {
  // Later drag signals carry offsets from this point rather than positions, so dragUpdate() adds
  // them to it.
  dragX_ = x;
  dragY_ = y;
  const Geometry g = geometry(canvas_.get_width(), canvas_.get_height());
  if (!picture_ || g.fw <= 0 || g.fh <= 0) return;
  if (tool_ == Tool::draw) {
    // The stroke keeps its own colour and width, so choosing another pen later doesn't alter it.
    current_ = ImageEdit::Stroke{
        {}, {penColors()[colorIndex_].begin(), penColors()[colorIndex_].end()}, penWidths()[widthIndex_]};
    // From canvas units to a fraction of the whole picture, even when only a crop is on show: with
    // fx = -400 and fw = 800, a press at x = 200 is stored as 0.75.
    current_->points.push_back({(x - g.fx) / g.fw, (y - g.fy) / g.fh});
  } else {
    // A handle within 19 points of a corner, else the frame when inside it.
    const double cx = g.fx + edit_.crop.x * g.fw, cy = g.fy + edit_.crop.y * g.fh;
    const double cw = edit_.crop.width * g.fw, ch = edit_.crop.height * g.fh;
    cropHandle_.reset();
    cropDragging_ = false;
    const double corners[4][2] = {{cx, cy}, {cx + cw, cy}, {cx, cy + ch}, {cx + cw, cy + ch}};
    // The reach is a square of 19 either way around each corner. On a frame so small that these
    // squares overlap, the lowest number wins.
    for (int i = 0; i < 4; ++i) {
      if (std::abs(x - corners[i][0]) <= 19 && std::abs(y - corners[i][1]) <= 19) {
        cropHandle_ = i;
        cropDragging_ = true;
        break;
      }
    }
    // A press inside the frame leaves cropHandle_ empty, which draggedCrop() reads as a move. A
    // press outside leaves cropStart_ empty, and dragUpdate() then changes no crop.
    if (!cropDragging_ && x >= cx && x <= cx + cw && y >= cy && y <= cy + ch) cropDragging_ = true;
    if (cropDragging_) cropStart_ = edit_.crop;
  }
  canvas_.queue_draw();
}

void ImageEditor::dragUpdate(double dx, double dy) {
  const Geometry g = geometry(canvas_.get_width(), canvas_.get_height());
  if (g.fw <= 0 || g.fh <= 0) return;
  if (tool_ == Tool::draw && current_) {
    current_->points.push_back({(dragX_ + dx - g.fx) / g.fw, (dragY_ + dy - g.fy) / g.fh});
  } else if (tool_ == Tool::crop && cropStart_) {
    // Worked out from the frame at the press, not from the last update: a drag that ran past a
    // limit and comes back gives the earlier frame again.
    edit_.crop = draggedCrop(*cropStart_, cropHandle_, dx / g.fw, dy / g.fh);
  }
  refresh();
}

void ImageEditor::dragEnd() {
  // The stroke joins edit_ only now, so one undo removes a whole drag. A press without movement
  // leaves a stroke of one point, which draw() shows as a dot.
  if (current_) edit_.strokes.push_back(std::move(*current_));
  current_.reset();
  cropStart_.reset();
  cropDragging_ = false;
  refresh();
}

// Where the visible part of the picture lies on the canvas, as x, y, width and height in canvas
// units.
std::array<double, 4> ImageEditor::pictureFrame() const {
  const Geometry g = geometry(canvas_.get_width(), canvas_.get_height());
  return {g.rx, g.ry, g.rw, g.rh};
}

void ImageEditor::present(Gtk::Window* parent) {
  if (parent) window_.set_transient_for(*parent);
  window_.present();
  progress_.set_visible(true);
  progress_.start();
  refresh();
  struct Loaded {
    quenvale::Picture picture;
    std::optional<std::string> error;
  };
  // A large picture takes a while to decode (ImageEdit::load bounds its size): off the main
  // thread; a sheet closed meanwhile takes no answer.
  std::weak_ptr<ImageEditor*> alive = self_;
  offMainThread<Loaded>(
      [source = source_] {
        // A failure travels back as text, since an exception can't cross from the worker to the
        // main loop by itself.
        try {
          return Loaded{ImageEdit::load(source), std::nullopt};
        } catch (const std::exception& error) {
          return Loaded{nullptr, std::string(error.what())};
        }
      },
      [alive](Loaded loaded) {
        auto self = alive.lock();
        if (self && *self) (*self)->loadFinished(std::move(loaded.picture), std::move(loaded.error));
      });
}

// On failure picture_ stays empty, which keeps Done greyed out and makes draw() and dragBegin() do
// nothing; the message takes the canvas's place.
void ImageEditor::loadFinished(quenvale::Picture picture, std::optional<std::string> error) {
  progress_.stop();
  progress_.set_visible(false);
  if (picture) {
    picture_ = std::move(picture);
  } else {
    loadError_ = error.value_or(std::string());
    adw_status_page_set_title(failed_, loadError_->c_str());
    gtk_widget_set_visible(GTK_WIDGET(failed_), true);
    canvas_.set_visible(false);
  }
  refresh();
}

// Called by the toggles and also sets them. Each is touched only when it disagrees with `tool`, so
// the nested call that its signal makes finds nothing left to change and the recursion ends.
void ImageEditor::setTool(Tool tool) {
  tool_ = tool;
  if ((tool == Tool::draw) != drawTool_.get_active()) drawTool_.set_active(tool == Tool::draw);
  if ((tool == Tool::crop) != cropTool_.get_active()) cropTool_.set_active(tool == Tool::crop);
  refresh();
}

// The one place that derives the widgets' state from tool_, edit_, picture_ and saving_; whatever
// changes one of these calls it afterwards.
void ImageEditor::refresh() {
  resetCrop_.set_visible(tool_ == Tool::crop);
  resetCrop_.set_sensitive(!(edit_.crop == ImageEdit::Rect{}));
  pens_.set_visible(tool_ == Tool::draw);
  undo_.set_sensitive(!edit_.strokes.empty());
  // Off until the picture is decoded, and again while a save runs.
  done_.set_sensitive(picture_ && !saving_);
  // The swatches and the width buttons, each in its group.
  for (auto* group = pens_.get_first_child(); group; group = group->get_next_sibling())
    for (auto* child = group->get_first_child(); child; child = child->get_next_sibling())
      if (auto* button = dynamic_cast<Gtk::Button*>(child))
        if (auto* dot = button->get_child()) dot->queue_draw();
  if (picture_ && size_) {
    // The size items name the output's pixels, which follow the crop.
    auto list = std::dynamic_pointer_cast<Gtk::StringList>(size_->get_model());
    const long W = cairo_image_surface_get_width(picture_.get()), H = cairo_image_surface_get_height(picture_.get());
    for (std::size_t i = 0; list && i < ImageEdit::allSizes().size(); ++i) {
      // A copy of the edit with each size in turn, so every item shows what it would give with the
      // present crop, whichever size is selected.
      ImageEdit sized = edit_;
      sized.size = ImageEdit::allSizes()[i];
      const auto [w, h] = sized.outputSize(W, H);
      const std::string title =
          ImageEdit::title(sized.size) + " (" + std::to_string(w) + " \u00d7 " + std::to_string(h) + ")";
      if (list->get_string(i).raw() != title) {
        // Replacing the selected item can move the selection, which runs the size handler and,
        // through it, refresh() again. Titles already replaced compare equal, so that nesting
        // ends; putting the selection back also puts edit_.size back.
        const guint selected = size_->get_selected();
        list->splice(i, 1, {title});
        if (size_->get_selected() != selected) size_->set_selected(selected);
      }
    }
  }
  canvas_.queue_draw();
}

// Gives two rectangles on the canvas: r, the visible part, centred and as large as fits, and f,
// where the whole picture would lie at that scale. For a 1000 by 500 picture cropped to its right
// half on a 400 by 400 canvas, the scale is 0.8, r is 400 by 400 at (0, 0), and f is 800 by 400 at
// (-400, 0).
ImageEditor::Geometry ImageEditor::geometry(int width, int height) const {
  Geometry g;
  if (!picture_) return g;
  // The crop tool shows the whole picture, so that the frame can be dragged outwards again; r and
  // f then coincide.
  const ImageEdit::Rect visible = tool_ == Tool::crop ? ImageEdit::Rect{} : edit_.crop;
  const double w = visible.width * cairo_image_surface_get_width(picture_.get());
  const double h = visible.height * cairo_image_surface_get_height(picture_.get());
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return g;
  const double s = std::min(width / w, height / h);
  g.rw = w * s;
  g.rh = h * s;
  g.rx = (width - g.rw) / 2;
  g.ry = (height - g.rh) / 2;
  g.fw = g.rw / visible.width;
  g.fh = g.rh / visible.height;
  g.fx = g.rx - visible.x * g.fw;
  g.fy = g.ry - visible.y * g.fh;
  return g;
}

void ImageEditor::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  const Geometry g = geometry(width, height);
  if (!picture_ || g.rw <= 0) return;
  cairo_t* c = cr->cobj();
  cairo_save(c);
  // Hides what lies outside the crop: both the picture and the strokes are placed by the full
  // frame f, which can reach far beyond r.
  cairo_rectangle(c, g.rx, g.ry, g.rw, g.rh);
  cairo_clip(c);
  // The scale from picture pixels to canvas units is for the surface alone; strokes are placed in
  // canvas units below.
  cairo_save(c);
  cairo_translate(c, g.fx, g.fy);
  cairo_scale(c, g.fw / cairo_image_surface_get_width(picture_.get()),
              g.fh / cairo_image_surface_get_height(picture_.get()));
  cairo_set_source_surface(c, picture_.get(), 0, 0);
  cairo_paint(c);
  cairo_restore(c);
  // With round caps cairo paints a line of no length as a dot, so a stroke of one point is
  // visible.
  cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
  auto strokeOf = [&](const ImageEdit::Stroke& stroke) {
    if (stroke.points.empty()) return;
    // Pen colours have three components; the missing alpha is filled with 1, opaque.
    std::vector<double> color = stroke.color;
    while (color.size() < 4) color.push_back(1);
    cairo_set_source_rgba(c, color[0], color[1], color[2], color[3]);
    // At fw = 800 the thick pen is 0.018 * 800 = 14.4 wide. At fw = 200 the thin one would be 0.8
    // and is raised to 1, so it stays visible.
    cairo_set_line_width(c, std::max(g.fw * stroke.width, 1.0));
    cairo_move_to(c, g.fx + stroke.points[0].x * g.fw, g.fy + stroke.points[0].y * g.fh);
    if (stroke.points.size() == 1) cairo_line_to(c, g.fx + stroke.points[0].x * g.fw, g.fy + stroke.points[0].y * g.fh);
    for (const auto& p : stroke.points) cairo_line_to(c, g.fx + p.x * g.fw, g.fy + p.y * g.fh);
    cairo_stroke(c);
  };
  for (const auto& stroke : edit_.strokes) strokeOf(stroke);
  if (current_) strokeOf(*current_);
  // Ends the clip to the picture before the handles are drawn: they are centred on the frame's
  // corners and would lose whatever lies outside the picture.
  cairo_restore(c);
  if (tool_ != Tool::crop) return;
  // The crop: the rest shaded, a white frame, four handles.
  const double cx = g.rx + edit_.crop.x * g.rw, cy = g.ry + edit_.crop.y * g.rh;
  const double cw = edit_.crop.width * g.rw, ch = edit_.crop.height * g.rh;
  // The frame lies inside the outer rectangle, so its area is enclosed twice and the even-odd rule
  // leaves it unshaded.
  cairo_set_fill_rule(c, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(c, g.rx, g.ry, g.rw, g.rh);
  cairo_rectangle(c, cx, cy, cw, ch);
  cairo_set_source_rgba(c, 0, 0, 0, 0.5);
  cairo_fill(c);
  cairo_set_source_rgb(c, 1, 1, 1);
  cairo_set_line_width(c, 2);
  cairo_rectangle(c, cx + 1, cy + 1, std::max(0.0, cw - 2), std::max(0.0, ch - 2));
  cairo_stroke(c);
  for (auto [x, y] : {std::pair{cx, cy}, {cx + cw, cy}, {cx, cy + ch}, {cx + cw, cy + ch}}) {
    // A soft shadow of radius 1 around the handle, black at a third, not offset.
    cairo_pattern_t* shadow = cairo_pattern_create_radial(x, y, 8, x, y, 10);
    // The fade runs from radius 8 to 10, and the white disc of radius 9 covers its inner half.
    // What shows is the ring from 9 to 10, fading from about 0.165 to nothing.
    cairo_pattern_add_color_stop_rgba(shadow, 0, 0, 0, 0, 0.33);
    cairo_pattern_add_color_stop_rgba(shadow, 1, 0, 0, 0, 0);
    cairo_arc(c, x, y, 10, 0, 2 * M_PI);
    cairo_set_source(c, shadow);
    cairo_fill(c);
    cairo_pattern_destroy(shadow);
    cairo_arc(c, x, y, 9, 0, 2 * M_PI);
    cairo_set_source_rgb(c, 1, 1, 1);
    cairo_fill(c);
  }
}

// Without any edit no file is written and onDone_ isn't called; the window just closes.
void ImageEditor::done() {
  if (edit_.isEmpty()) return close();
  // Keeps a second activation from starting another save. saving_ is cleared by the answer,
  // whether the save worked or failed.
  if (saving_ || !picture_) return;
  saving_ = true;
  refresh();
  std::weak_ptr<ImageEditor*> alive = self_;
  struct Saved {
    std::optional<std::filesystem::path> file;
    std::string error;
  };
  // The file work runs off the main thread on a copy of the edit. A save already running goes on
  // after the sheet closed.
  offMainThread<Saved>(
      [edit = edit_, source = source_, folder = folder_] {
        try {
          return Saved{ImageEdit::write(edit, source, folder), {}};
        } catch (const std::exception& error) {
          return Saved{std::nullopt, error.what()};
        }
      },
      [alive, onDone = onDone_](Saved saved) {
        auto self = alive.lock();
        ImageEditor* editor = self && *self ? *self : nullptr;
        if (saved.file) {
          if (onDone) onDone(*saved.file);
          if (editor) {
            editor->saving_ = false;
            editor->close();
          }
        } else if (editor) {
          // The window stays open with the edit intact and Done is enabled again, so the save can
          // be retried.
          editor->saving_ = false;
          editor->refresh();
          auto* alert = adw_message_dialog_new(editor->window_.gobj(), localized("Couldn\u2019t Save the Image").c_str(),
                                               saved.error.c_str());
          adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(alert), "ok", localized("OK").c_str());
          gtk_window_present(GTK_WINDOW(alert));
        }
      });
}

// Cancel, Escape, Done without an edit and a finished save all end here. `closed` is the owner's
// hook; when it isn't set, the window is only hidden.
void ImageEditor::close() {
  // An owner destroys the editor on a later turn of the main loop. Hidden until then, its window
  // would still be listed to assistive technologies, and GTK 4.8 crashes answering their
  // questions about a hidden window: it goes as a whole instead.
  if (closed)
    closed();
  else
    window_.set_visible(false);
}

}  // namespace kestovar::editor
