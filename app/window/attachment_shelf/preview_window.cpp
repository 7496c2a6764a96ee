#include "app/window/attachment_shelf/preview_window.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <fstream>
#include <memory>

#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/widgets/ui_helpers.hpp"
#include "core/support/localized.hpp"

namespace kestovar::shelf {

using quenvale::localized;

namespace {

// Pages of a PDF shown at most; a longer one says how many more it has.
constexpr int pdfPageLimit = 30;
// Rendered at this many dots an inch (a page of A4 about 600 px wide).
constexpr double pdfResolution = 72.0;

Gtk::Widget* notice(const std::string& title, const std::string& text, const std::string& icon) {
  auto* page = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
  adw_status_page_set_description(ADW_STATUS_PAGE(page), text.c_str());
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon.c_str());
  auto* widget = Glib::wrap(page);
  widget->set_vexpand(true);
  return widget;
}

Gtk::Widget* imagePreview(const std::filesystem::path& file) {
  try {
    auto texture = Gdk::Texture::create_from_file(Gio::File::create_for_path(file.string()));
    auto* picture = Gtk::make_managed<Gtk::Picture>(texture);
    picture->set_can_shrink(true);
    picture->set_content_fit(Gtk::ContentFit::CONTAIN);
    picture->set_hexpand(true);
    picture->set_vexpand(true);
    setAccessibleLabel(*picture, localized("Image preview"));
    return picture;
  } catch (const Glib::Error&) {
    return nullptr;
  }
}

Glib::RefPtr<Gdk::Texture> pageTexture(poppler::page& page) {
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  poppler::image image = renderer.render_page(&page, pdfResolution * 1.5, pdfResolution * 1.5);
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return {};
  const auto stride = static_cast<gsize>(image.bytes_per_row());
  auto bytes = Glib::Bytes::create(image.const_data(), stride * static_cast<gsize>(image.height()));
  // poppler's ARGB32 is cairo's: premultiplied, native-endian (BGRA in memory here).
  return Gdk::MemoryTexture::create(image.width(), image.height(), Gdk::MemoryTexture::Format::B8G8R8A8_PREMULTIPLIED,
                                    bytes, stride);
}

Gtk::Widget* pdfPreview(const std::filesystem::path& file) {
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
  if (!document || document->is_locked()) return nullptr;
  auto* pages = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  pages->set_margin(12);
  const int count = document->pages();
  for (int i = 0; i < std::min(count, pdfPageLimit); ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    auto texture = pageTexture(*page);
    if (!texture) continue;
    auto* picture = Gtk::make_managed<Gtk::Picture>(texture);
    picture->set_can_shrink(false);
    picture->set_halign(Gtk::Align::CENTER);
    picture->add_css_class("card");
    setAccessibleLabel(*picture, quenvale::localizedCount("Page %lld", "Page %lld", i + 1));
    pages->append(*picture);
  }
  if (count > pdfPageLimit) {
    auto* more = Gtk::make_managed<Gtk::Label>(quenvale::localizedCount("%lld more page: open the file to read it",
                                                                        "%lld more pages: open the file to read them",
                                                                        count - pdfPageLimit));
    more->add_css_class("dim-label");
    pages->append(*more);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_child(*pages);
  scroller->set_vexpand(true);
  setAccessibleLabel(*scroller, localized("PDF preview"));
  return scroller;
}

Gtk::Widget* textPreview(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::string text(previewTextLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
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

PreviewWindow::PreviewWindow(Gtk::Window* parent, std::function<void(const quenvale::Attachment&)> open,
                             std::function<void()> closed)
    : open_(std::move(open)), closed_(std::move(closed)) {
  window_ = Glib::wrap(GTK_WINDOW(adw_window_new()));
  window_->set_default_size(720, 640);
  if (parent) window_->set_transient_for(*parent);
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
        if (!closing_) {
          closing_ = true;
          if (closed_) closed_();
        }
        return false;
      },
      false);
}

PreviewWindow::~PreviewWindow() {
  closing_ = true;
  if (window_) window_->destroy();
}

void PreviewWindow::close() {
  if (window_) window_->close();
}

void PreviewWindow::show(std::vector<Item> items) {
  if (items.empty()) return;
  items_ = std::move(items);
  index_ = 0;
  draw();
  window_->present();
}

void PreviewWindow::draw() {
  while (auto* child = content_->get_first_child()) content_->remove(*child);
  if (items_.empty()) return;
  const Item& item = items_[std::min(index_, items_.size() - 1)];
  const auto& attachment = item.attachment;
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
      shown = imagePreview(item.file);
      break;
    case Preview::pdf:
      shown = pdfPreview(item.file);
      break;
    case Preview::text:
      shown = textPreview(item.file);
      break;
    case Preview::none:
      break;
  }
  if (!shown) {
    auto* page =
        notice(attachment.filename, sizeText(decodedSize(attachment)) + " — " + localized("No preview for this file"),
               "text-x-generic-symbolic");
    auto* open = Gtk::make_managed<Gtk::Button>(localized("Open"));
    open->set_halign(Gtk::Align::CENTER);
    open->add_css_class("pill");
    open->signal_clicked().connect([this, attachment] {
      if (open_) open_(attachment);
    });
    adw_status_page_set_child(ADW_STATUS_PAGE(page->gobj()), GTK_WIDGET(open->gobj()));
    shown = page;
  }
  content_->append(*shown);
}

}  // namespace kestovar::shelf
