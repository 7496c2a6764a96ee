#pragma once
// Printing one message: its loaded page through WebKit's print operation when the message view
// has finished loading that message (the page carries the print header block, hidden on screen),
// else the header rows and the plain-text body through GTK's print operation with Pango. A
// message whose body is not downloaded, or an HTML message without a ready page and without
// plain text, is refused with the display's bell. The job is named after the subject.
//
// The interface tests print without a dialog: with PELWYN_UI_TEST and PELWYN_PRINT_TO set, the
// document goes to that PDF file.

#include <cstdint>
#include <optional>
#include <string>

#include "app/window/shell/ui_pch.hpp"
#include "core/model/message.hpp"

namespace kestovar::reader {
class ReaderPage;
}

namespace kestovar::message_window {

class MessagePrinter {
 public:
  MessagePrinter() = default;
  MessagePrinter(const MessagePrinter&) = delete;
  MessagePrinter& operator=(const MessagePrinter&) = delete;

  /// The message view's page: it reports each finished load here. Lives as long as the printer's
  /// window.
  void attach(reader::ReaderPage* page);
  /// The id of the single message whose page has finished loading, while the page still shows it.
  std::optional<std::int64_t> readyMessageId() const;

  /// Prints the message over `parent` (the print dialog is attached to it when given).
  void print(const quenvale::Message& message, Gtk::Window* parent);

  /// The plain-text document, exported to a PDF file without a dialog (tests, benchmarks).
  static bool exportText(const quenvale::Message& message, const std::string& pdfFile);

 private:
  void printPage(const quenvale::Message& message, Gtk::Window* parent);

  reader::ReaderPage* page_ = nullptr;
  std::optional<std::int64_t> loadedId_;
};

}  // namespace kestovar::message_window
