/*
 * Shows a list of files one at a time in a window of its own, with previous and next buttons and
 * keys. Every change of file goes through draw(), which discards the old content and chooses by
 * previewKind(): text is read at once, while pictures and PDFs go through startDrawing() to a
 * single worker and leave a spinner in their place. The worker touches only copied data and pixel
 * buffers; widgets are made on the main thread, where onMain() brings the result back. That result
 * is used only if the window still exists and still shows the same file, which self_,
 * drawingCancelled_ and drawn_ decide together.
 */
#include "app/window/attachment_shelf/preview_window.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/imageedit/image_edit.hpp"
#include "core/support/localized.hpp"

namespace kestovar::shelf {

using quenvale::localized;

namespace {

Gtk::Widget* notice(const std::string& title, const std::string& text, const std::string& icon) {
  auto* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(page), text.c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon.c_str());
  auto* widget = Glib::wrap(page);
  widget->set_vexpand(true);
  return widget;
}

// A page drawn off the main thread: cairo's ARGB32 (premultiplied, native-endian: BGRA in memory
// here), as poppler gives it.
struct DrawnPage {
  // Counted from zero, as in the document; kept with the pixels because pages that fail to draw
  // are left out and the list position is then no longer the page number.
  int page = 0;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::string pixels;
};
// What came of one PDF. `readable` stays false for a file that cannot be opened or needs a
// password, and `more` counts the pages that exist but are not drawn.
struct DrawnPDF {
  bool readable = false;
  std::vector<DrawnPage> pages;
  int more = 0;
};

// A picture decoded off the main thread within the image editor's bounds (refused past 100
// megapixels, decoded at no more than 8192 on its longer side): cairo's ARGB32, as for a page.
std::optional<DrawnPage> drawPicture(const std::filesystem::path& file) {
  try {
    const quenvale::Picture picture = quenvale::ImageEdit::load(file);
    // Cairo may still hold drawing back; the surface has to be flushed before its memory is read
    // directly.
    cairo_surface_flush(picture.get());
    DrawnPage page{0,
                   cairo_image_surface_get_width(picture.get()),
                   cairo_image_surface_get_height(picture.get()),
                   static_cast<std::size_t>(cairo_image_surface_get_stride(picture.get())),
                   {}};
    // Copies whole rows, padding included, so that the result outlives the surface, which is
    // released on return.
    page.pixels.assign(reinterpret_cast<const char*>(cairo_image_surface_get_data(picture.get())),
                       page.stride * static_cast<std::size_t>(page.height));
    return page;
  } catch (const quenvale::ImageEdit::EditError&) {
    return std::nullopt;
  }
}

// Reads and draws a PDF as the plan for its pages says; off the main thread, on its own copy of
// the file's name. Stops between pages once `cancelled` is set.
DrawnPDF drawPDF(const std::filesystem::path& file, const std::atomic<bool>& cancelled) {
  DrawnPDF drawn;
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
  if (!document || document->is_locked()) return drawn;
  drawn.readable = true;
  const int count = document->pages();
  std::vector<std::unique_ptr<poppler::page>> pages;
  std::vector<PageSize> sizes;
  // Only the first pdfPageLimit pages are opened at all, so a document of a thousand pages costs
  // no more here than one at the limit.
  for (int i = 0; i < std::min(count, pdfPageLimit); ++i) {
    pages.emplace_back(document->create_page(i));
    PageSize size;
    if (const auto& page = pages.back()) {
      const poppler::rectf box = page->page_rect(poppler::media_box);
      size = {box.width(), box.height()};
      // Turned a quarter, the page is drawn with its sides swapped.
      const auto turn = page->orientation();
      // An A4 page of 595 by 842 points turned to landscape is planned as 842 by 595.
      if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(size.width, size.height);
    }
    // Added even for a page that could not be opened, so that sizes[i] and pages[i] both stand for
    // page i and the plan's page numbers can index `pages`.
    sizes.push_back(size);
  }
  // Takes the full count too, since `sizes` ends at the limit and could not tell how many pages
  // lie beyond it.
  const PDFPreviewPlan plan = pdfPreviewPlan(sizes, count);
  drawn.more = plan.more;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  for (const PageDrawing& drawing : plan.pages) {
    // The empty result looks like an unreadable file but is not shown as one: startDrawing() tests
    // the same flag again before it hands anything over.
    if (cancelled.load()) return {};
    // A PDF point is 1/72 inch, so 1.5 pixels per point means drawing at 108 dpi.
    const double dpi = 72.0 * drawing.pixelsPerPoint;
    // The plan's size, exactly: poppler's own rounding may not pass the bound.
    poppler::image image = renderer.render_page(pages[static_cast<std::size_t>(drawing.page)].get(), dpi, dpi, 0, 0,
                                                drawing.width, drawing.height);
    // A page that fails is skipped and the others are still shown.
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) continue;
    DrawnPage page{drawing.page, image.width(), image.height(), static_cast<std::size_t>(image.bytes_per_row()), {}};
    page.pixels.assign(image.const_data(), page.stride * static_cast<std::size_t>(page.height));
    drawn.pages.push_back(std::move(page));
  }
  return drawn;
}

// Drawings run one at a time on a worker of their own, in the order asked: one that a preview
// asked for and no longer wants (closed, or moved on to another file) is dropped before it starts,
// so that previews opened and closed leave at most the drawing in progress to end its page
// (poppler cannot stop inside one), never one busy core and one thread each.
void drawInTurn(std::function<void()> work) {
  // Made on first use and kept for the life of the process. One thread at most is what makes the
  // jobs run in order.
  static GThreadPool* const pool = g_thread_pool_new(
      +[](gpointer data, gpointer) {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        (*job)();
      },
      nullptr, 1, FALSE, nullptr);
  // The queue carries a bare pointer, so the job is moved to the heap here and the worker's
  // unique_ptr frees it once it has run.
  g_thread_pool_push(pool, new std::function<void()>(std::move(work)), nullptr);
}

// Runs `done` on the main thread.
void onMain(std::function<void()> done) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(done)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Moves the pixels out of `page`, which can therefore be turned into a texture only once. The
// bytes object refers to the moved string without copying it and deletes it when the last user
// lets go. The data pointer is taken after the move, since moving a string can change where its
// characters lie.
Glib::RefPtr<Gdk::Texture> pageTexture(DrawnPage& page) {
  auto* kept = new std::string(std::move(page.pixels));
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->data(), kept->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, kept);
  // The stride is passed along because a row may be longer than width times four bytes.
  return Gdk::MemoryTexture::create(page.width, page.height, Gdk::MemoryTexture::Format::B8G8R8A8_PREMULTIPLIED,
                                    Glib::wrap(bytes), page.stride);
}

Gtk::Widget* picturePreview(DrawnPage& drawn) {
  auto* picture = Gtk::make_managed<Gtk::Picture>(pageTexture(drawn));
  // Lets a picture larger than the window scale down to fit, its proportions kept by CONTAIN,
  // instead of forcing the window to grow.
  picture->set_can_shrink(true);
  picture->set_content_fit(Gtk::ContentFit::CONTAIN);
  picture->set_hexpand(true);
  picture->set_vexpand(true);
  setAccessibleLabel(*picture, localized("Image preview"));
  return picture;
}

Gtk::Widget* pdfPages(DrawnPDF& drawn) {
  auto* pages = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  pages->set_margin(12);
  for (DrawnPage& page : drawn.pages) {
    auto* picture = Gtk::make_managed<Gtk::Picture>(pageTexture(page));
    // Unlike a picture, a page keeps the size it was drawn at and is scrolled, so its text stays
    // legible.
    picture->set_can_shrink(false);
    picture->set_halign(Gtk::Align::CENTER);
    picture->add_css_class("card");
    setAccessibleLabel(*picture, quenvale::localizedCount("Page %lld", "Page %lld", page.page + 1));
    pages->append(*picture);
  }
  if (drawn.more > 0) {
    auto* more = Gtk::make_managed<Gtk::Label>(quenvale::localizedCount(
        "%lld more page: open the file to read it", "%lld more pages: open the file to read them", drawn.more));
    more->add_css_class("dim-label");
    pages->append(*more);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_child(*pages);
  scroller->set_vexpand(true);
  setAccessibleLabel(*scroller, localized("PDF preview"));
  return scroller;
}

// Runs on the main thread, which the limit on the bytes read keeps short. Null means that the file
// could not be opened, and draw() then shows the "No preview" page.
Gtk::Widget* textPreview(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::string text(previewTextLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the limit fills only part of the buffer; the rest is cut off, and an empty
  // file gives an empty view.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A text buffer accepts only valid UTF-8. The file may use another encoding, and the limit may
  // fall inside a character: if only the first byte of a two-byte "é" was read, that byte becomes
  // a replacement character.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  auto* view = Gtk::make_managed<Gtk::TextView>();
  view->get_buffer()->set_text(valid);
  g_free(valid);
  view->set_editable(false);
  view->set_monospace(true);
  view->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  view->set_left_margin(12);
  view->set_right_margin(12);
  view->set_top_margin(12);
  view->set_bottom_margin(12);
  setAccessibleLabel(*view, localized("Text preview"));
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_child(*view);
  scroller->set_vexpand(true);
  return scroller;
}

}  // namespace

// `open` is called by the button on the "No preview" page, `closed` when the window is asked to
// close. Either may be empty.
PreviewWindow::PreviewWindow(Gtk::Window* parent, std::function<void(const quenvale::Attachment&)> open,
                             std::function<void()> closed)
    : open_(std::move(open)), closed_(std::move(closed)), self_(std::make_shared<PreviewWindow*>(this)) {
  window_.reset(newAdwWindow());
  window_->set_default_size(720, 640);
  if (parent) window_->set_transient_for(*parent);
  // Closing destroys the window instead of hiding it, which is why later uses test window_->gobj()
  // first.
  window_->set_hide_on_close(false);
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  auto* header = adw_header_bar_new();
  title_ = adw_window_title_new("", "");
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), title_);
  previous_ = Gtk::make_managed<Gtk::Button>();
  previous_->set_icon_name("go-previous-symbolic");
  nameWithHelp(*previous_, localized("Previous File"), localized("Previous File"));
  next_ = Gtk::make_managed<Gtk::Button>();
  next_->set_icon_name("go-next-symbolic");
  nameWithHelp(*next_, localized("Next File"), localized("Next File"));
  adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(previous_->gobj()));
  adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(next_->gobj()));
  box->append(*Glib::wrap(header));
  content_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
  content_->set_vexpand(true);
  box->append(*content_);
  adw_window_set_content(ADW_WINDOW(window_->gobj()), GTK_WIDGET(box->gobj()));

  previous_->signal_clicked().connect([this] {
    if (index_ > 0) --index_;
    draw();
  });
  next_->signal_clicked().connect([this] {
    if (index_ + 1 < items_.size()) ++index_;
    draw();
  });
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        if (key == GDK_KEY_Escape || key == GDK_KEY_space) {
          close();
          return true;
        }
        // At either end of the list the arrow key is not taken and goes on to other handlers; the
        // index stays within items_.
        if (key == GDK_KEY_Left && index_ > 0) {
          --index_;
          draw();
          return true;
        }
        if (key == GDK_KEY_Right && index_ + 1 < items_.size()) {
          ++index_;
          draw();
          return true;
        }
        return false;
      },
      false);
  window_->add_controller(keys);
  window_->signal_close_request().connect(
      [this] {
        // However often closing is asked for, `closed_` runs once. Returning false lets GTK go on
        // and close the window.
        if (!closing_) {
          closing_ = true;
          if (closed_) closed_();
        }
        return false;
      },
      false);
}

// Destroying the object does not call `closed_`. The flag set here is shared with the worker, so
// it can be read there after this object is gone, and a result already on its way finds no window.
PreviewWindow::~PreviewWindow() {
  *self_ = nullptr;
  if (drawingCancelled_) drawingCancelled_->store(true);
  closing_ = true;
  // Closed by the user, the window is gone already and its wrapper holds nothing.
  if (window_->gobj()) window_->destroy();
}

// Goes through the close request, as the window's own close button does, so `closed_` is told.
void PreviewWindow::close() {
  if (window_->gobj()) window_->close();
}

// Starts at the first file, and an open window is reused for the new list. An empty list leaves
// things as they are, so draw() has a file to show.
void PreviewWindow::show(std::vector<Item> items) {
  if (items.empty()) return;
  items_ = std::move(items);
  index_ = 0;
  draw();
  window_->present();
}

// Queues the drawing and returns a spinner for the meantime. draw() must have raised drawn_ and
// cancelled the previous drawing before, because the new number and a new flag are taken here.
Gtk::Widget* PreviewWindow::startDrawing(const Item& item, bool pdf) {
  // Poppler's error handler is one for the whole process, so it is set once; its default would
  // print messages about damaged files to stderr.
  static const bool quiet = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)quiet;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  drawingCancelled_ = cancelled;
  const std::uint64_t shown = drawn_;
  // A weak reference, so a waiting job does not keep the window's marker alive. It is locked only
  // on the main thread.
  std::weak_ptr<PreviewWindow*> alive = self_;
  struct Drawn {
    std::optional<DrawnPDF> pdf;
    std::optional<DrawnPage> picture;
  };
  // Everything the job needs is copied into it, since items_ may be replaced by another show()
  // while it waits.
  drawInTurn([file = item.file, cancelled, pdf, alive, shown, item] {
    if (cancelled->load()) return;
    auto drawn = std::make_shared<Drawn>();
    if (pdf)
      drawn->pdf = drawPDF(file, *cancelled);
    else
      drawn->picture = drawPicture(file);
    if (cancelled->load()) return;
    onMain([alive, shown, cancelled, item, drawn] {
      const auto self = alive.lock();
      PreviewWindow* window = self ? *self : nullptr;
      // Checked on arrival, because the user may have moved on after the worker finished. If file
      // one was drawn as number 1 and the next file raised drawn_ to 2, the late result is dropped
      // and does not replace the newer content.
      if (!window || cancelled->load() || window->drawn_ != shown) return;
      window->clearContent();
      // A locked or damaged PDF and a picture that could not be decoded both end on the "No
      // preview" page.
      Gtk::Widget* content = drawn->pdf && drawn->pdf->readable ? pdfPages(*drawn->pdf)
                             : drawn->picture                   ? picturePreview(*drawn->picture)
                                                                : window->noPreview(item.attachment);
      window->content_->append(*content);
    });
  });
  // The result cannot overtake the spinner: it is delivered on the main thread, which is still
  // busy in draw() until the spinner is in place.
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_spinning(true);
  spinner->set_size_request(32, 32);
  spinner->set_halign(Gtk::Align::CENTER);
  spinner->set_valign(Gtk::Align::CENTER);
  spinner->set_vexpand(true);
  setAccessibleLabel(*spinner, pdf ? localized("Loading PDF preview") : localized("Loading image preview"));
  return spinner;
}

void PreviewWindow::clearContent() {
  while (auto* child = content_->get_first_child()) content_->remove(*child);
}

Gtk::Widget* PreviewWindow::noPreview(const quenvale::Attachment& attachment) {
  auto* page =
      notice(attachment.filename, sizeText(decodedSize(attachment)) + " — " + localized("No preview for this file"),
             "text-x-generic-symbolic");
  auto* open = Gtk::make_managed<Gtk::Button>(localized("Open"));
  open->set_halign(Gtk::Align::CENTER);
  open->add_css_class("pill");
  // The attachment is captured by value, so the button still opens the right file after the list
  // has changed.
  open->signal_clicked().connect([this, attachment] {
    if (open_) open_(attachment);
  });
  adw_status_page_set_child(ADW_STATUS_PAGE(page->gobj()), GTK_WIDGET(open->gobj()));
  return page;
}

void PreviewWindow::draw() {
  // A picture or PDF still being drawn for the file shown before is no longer wanted.
  ++drawn_;
  if (drawingCancelled_) drawingCancelled_->store(true);
  drawingCancelled_.reset();
  clearContent();
  if (items_.empty()) return;
  const Item& item = items_[std::min(index_, items_.size() - 1)];
  const auto& attachment = item.attachment;
  // With five files the second reads "2 / 5"; a single file gets no position and no buttons.
  const std::string position =
      items_.size() > 1 ? std::to_string(index_ + 1) + " / " + std::to_string(items_.size()) : std::string();
  adw_window_title_set_title(ADW_WINDOW_TITLE(title_), attachment.filename.c_str());
  adw_window_title_set_subtitle(ADW_WINDOW_TITLE(title_), position.c_str());
  window_->set_title(attachment.filename);
  previous_->set_visible(items_.size() > 1);
  next_->set_visible(items_.size() > 1);
  previous_->set_sensitive(index_ > 0);
  next_->set_sensitive(index_ + 1 < items_.size());

  Gtk::Widget* shown = nullptr;
  switch (previewKind(attachment)) {
    case Preview::image:
      shown = startDrawing(item, false);
      break;
    case Preview::pdf:
      shown = startDrawing(item, true);
      break;
    case Preview::text:
      shown = textPreview(item.file);
      break;
    case Preview::none:
      break;
  }
  // Catches both a kind without a preview and a text file that could not be read.
  if (!shown) shown = noPreview(attachment);
  content_->append(*shown);
}

}  // namespace kestovar::shelf
