#include "app/window/message_window/message_printer.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/model/app_model.hpp"
#include "app/model/messages/reading_choices.hpp"
#include "app/model/start/shell_services.hpp"
#include "app/window/message_window/message_window_rules.hpp"
#include "app/window/reader/reader_page.hpp"
#include "app/window/reader/reading_appearance.hpp"

namespace kestovar::message_window {

namespace {

std::optional<std::string> testOutput() {
  const char* to = std::getenv("PELWYN_PRINT_TO");
  if (!std::getenv("PELWYN_UI_TEST") || !to || !*to) return std::nullopt;
  return std::string(to);
}

// What the print dialog starts from: Print to File proposes the subject as the file's name, in the
// user's Documents folder (the home folder without one), not "output" in the working folder.
// `to`: the file the interface tests print to without a dialog.
GtkPrintSettings* proposedSettings(const std::string& subject, const std::optional<std::string>& to) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  const auto folder = startFolder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
  std::string name = emlFileName(subject);
  name.resize(name.size() - 4);  // the printer adds its format's extension
  // GTK's file printer joins the folder and the name as file names: a folder, not a URI.
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, name.c_str());
  if (to) {
    gchar* uri = g_filename_to_uri(to->c_str(), nullptr, nullptr);
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
  }
  return settings;
}

// The plain document laid out in lines and cut into pages as GTK asks.
struct TextJob {
  std::string markup;
  Glib::RefPtr<Pango::Layout> layout;
  std::vector<int> pageStarts;  // the first line of each page
};

Glib::RefPtr<Gtk::PrintOperation> textOperation(const quenvale::Message& message) {
  auto operation = Gtk::PrintOperation::create();
  auto job = std::make_shared<TextJob>();
  job->markup = plainTextMarkup(message);
  operation->set_job_name(message.subject);
  operation->set_unit(Gtk::Unit::POINTS);
  operation->signal_begin_print().connect([job, op = operation.get()](const Glib::RefPtr<Gtk::PrintContext>& context) {
    job->layout = context->create_pango_layout();
    job->layout->set_width(static_cast<int>(context->get_width() * PANGO_SCALE));
    job->layout->set_wrap(Pango::WrapMode::WORD_CHAR);
    job->layout->set_markup(job->markup);
    const double pageHeight = context->get_height();
    job->pageStarts = {0};
    double top = 0;
    const int lines = job->layout->get_line_count();
    for (int i = 0; i < lines; ++i) {
      Pango::Rectangle ink, logical;
      job->layout->get_line(i)->get_extents(ink, logical);
      const double height = logical.get_height() / static_cast<double>(PANGO_SCALE);
      if (top + height > pageHeight && i > job->pageStarts.back()) {
        job->pageStarts.push_back(i);
        top = 0;
      }
      top += height;
    }
    op->set_n_pages(static_cast<int>(job->pageStarts.size()));
  });
  operation->signal_draw_page().connect([job](const Glib::RefPtr<Gtk::PrintContext>& context, int page) {
    if (!job->layout || page < 0 || static_cast<std::size_t>(page) >= job->pageStarts.size()) return;
    const int first = job->pageStarts[static_cast<std::size_t>(page)];
    const int end = static_cast<std::size_t>(page) + 1 < job->pageStarts.size()
                        ? job->pageStarts[static_cast<std::size_t>(page) + 1]
                        : job->layout->get_line_count();
    auto cr = context->get_cairo_context();
    cr->set_source_rgb(0, 0, 0);
    auto iter = job->layout->get_iter();
    double pageTop = -1;
    int index = 0;
    do {
      if (index >= first && index < end) {
        Pango::Rectangle ink, logical;
        iter.get_line_extents(ink, logical);
        const int baseline = iter.get_baseline();
        if (pageTop < 0) pageTop = logical.get_y() / static_cast<double>(PANGO_SCALE);
        cr->move_to(logical.get_x() / static_cast<double>(PANGO_SCALE),
                    baseline / static_cast<double>(PANGO_SCALE) - pageTop);
        iter.get_line()->show_in_cairo_context(cr);
      }
      ++index;
    } while (index < end && iter.next_line());
  });
  return operation;
}

}  // namespace

MessagePrinter::MessagePrinter(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

MessagePrinter::~MessagePrinter() = default;

void MessagePrinter::attach(reader::ReaderPage* page) {
  page_ = page;
  if (!page_) return;
  page_->page().loaded = [this] {
    if (!page_) return;
    loadedId_ = page_->singleMessageId();
    loadedRequest_ = page_->requests();
  };
}

std::optional<std::int64_t> MessagePrinter::readyMessageId() const {
  // A page out of sight may have let its message go (an empty document in its place).
  if (!page_ || !loadedId_ || page_->singleMessageId() != loadedId_ || page_->page().letGoOf()) return std::nullopt;
  return loadedId_;
}

bool MessagePrinter::conversationReady() const {
  return page_ && page_->showsConversation() && loadedRequest_ == page_->requests();
}

bool MessagePrinter::exportText(const quenvale::Message& message, const std::string& pdfFile) {
  auto operation = textOperation(message);
  operation->set_export_filename(pdfFile);
  try {
    return operation->run(Gtk::PrintOperation::Action::EXPORT) != Gtk::PrintOperation::Result::ERROR;
  } catch (const Glib::Error&) {
    return false;
  }
}

void MessagePrinter::print(const quenvale::Message& message, Gtk::Window* parent) {
  const bool conversation = page_ && page_->showsConversation();
  const bool ready = conversation ? conversationReady() : message.id && readyMessageId() == message.id;
  switch (printPath(message, ready)) {
    case PrintPath::refuse:
      if (parent)
        parent->error_bell();
      else if (auto display = Gdk::Display::get_default())
        display->beep();
      return;
    case PrintPath::page:
      if (conversation)
        printCard(message, parent);
      else
        printPage(*page_, message, parent);
      return;
    case PrintPath::text:
      break;
  }
  if (auto to = testOutput()) {
    exportText(message, *to);
    return;
  }
  auto operation = textOperation(message);
  GtkPrintSettings* settings = proposedSettings(message.subject, std::nullopt);
  gtk_print_operation_set_print_settings(operation->gobj(), settings);
  g_object_unref(settings);
  GError* error = nullptr;
  gtk_print_operation_run(operation->gobj(), GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, parent ? parent->gobj() : nullptr,
                          &error);
  if (error) g_error_free(error);
}

void MessagePrinter::printCard(const quenvale::Message& message, Gtk::Window* parent) {
  auto model = model_.lock();
  if (!model || !message.id) {
    if (parent) parent->error_bell();
    return;
  }
  if (!cardPage_) {
    cardPage_ = std::make_unique<reader::ReaderPage>(model);
    cardPage_->page().loaded = [this] { cardPageLoaded(); };
  }
  // Loaded already (printed before): printed at once.
  if (cardLoaded_ == message.id && cardPage_->singleMessageId() == message.id) {
    pendingCard_.reset();
    printPage(*cardPage_, message, parent);
    return;
  }
  cardLoaded_.reset();
  pendingCard_ = PendingCard{message, parent};
  const auto& settings = model->settings();
  // The message's own remote-content choice (an allowance given on its card alone is not known here).
  cardPage_->showMessage(message, reading::remoteContentAllowed(settings, message, false),
                         reader::ReadingAppearance::read(settings), printHeaderHTML(message));
}

void MessagePrinter::cardPageLoaded() {
  cardLoaded_ = cardPage_->singleMessageId();
  if (!pendingCard_ || cardLoaded_ != pendingCard_->message.id) return;
  const PendingCard pending = std::move(*pendingCard_);
  pendingCard_.reset();
  printPage(*cardPage_, pending.message, pending.parent);
}

void MessagePrinter::printPage(reader::ReaderPage& page, const quenvale::Message& message, Gtk::Window* parent) {
  WebKitWebView* view = page.page().view();
  // The job is named after the page's title: the subject, set in our script world for printing.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "title", g_variant_new_string(message.subject.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "token", g_variant_new_string(page.restToken().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "bound", g_variant_new_int32(reader::ReaderPage::restWaitMs));
  GtkWindow* owner = parent ? parent->gobj() : nullptr;
  auto to = testOutput();
  g_object_ref(view);
  // A long message still coming in pieces is printed once the page holds all of it (the marker
  // named by our token only: the mail may write one), and after a bound whatever has come.
  page.page().call(
      "if (window.pelwynRest) await Promise.race([pelwynRest.complete(token), "
      "new Promise((done) => setTimeout(done, bound))]); document.title = title;",
      g_variant_builder_end(&arguments), [view, owner, to, subject = message.subject](JSCValue*) {
        WebKitPrintOperation* operation = webkit_print_operation_new(view);
        GtkPrintSettings* settings = proposedSettings(subject, to);
        webkit_print_operation_set_print_settings(operation, settings);
        g_object_unref(settings);
        if (to)
          webkit_print_operation_print(operation);
        else
          webkit_print_operation_run_dialog(operation, owner);
        // The operation keeps itself alive until the job is done.
        g_object_unref(operation);
        g_object_unref(view);
      });
}

}  // namespace kestovar::message_window
