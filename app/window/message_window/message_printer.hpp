#pragma once
// Printing one message: its loaded page through WebKit's print operation when the message view
// has finished loading that message (the page carries the print header block, hidden on screen),
// else the header rows and the plain-text body through GTK's print operation with Pango. A
// message whose body is not downloaded, or an HTML message without a ready page and without
// plain text, is refused with the display's bell. The job is named after the subject.
//
// In a conversation every message is a card of one page, and a page prints as a whole: once that
// page has loaded, the selected card's message is printed from a page of its own, not on screen,
// made from the same document (its HTML with the print header) under the same rules.
//
// The interface tests print without a dialog: with PELWYN_UI_TEST and PELWYN_PRINT_TO set, the
// document goes to that PDF file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/window/widgets/ui_pch.hpp"
#include "core/model/message.hpp"

namespace kestovar {
class AppModel;
}

namespace kestovar::reader {
class ReaderPage;
}

namespace kestovar::message_window {

class MessagePrinter {
 public:
  MessagePrinter(const MessagePrinter&) = delete;
  MessagePrinter& operator=(const MessagePrinter&) = delete;

  /// `model` serves the parts of a conversation's card printed on a page of its own.
  explicit MessagePrinter(std::shared_ptr<AppModel> model = {});
  ~MessagePrinter();

  /// The message view's page: it reports each finished load here. Lives as long as the printer's
  /// window.
  void attach(reader::ReaderPage* page);
  /// The id of the single message whose page has finished loading, while the page still shows it.
  std::optional<std::int64_t> readyMessageId() const;
  /// Whether the page shows a conversation that has finished loading (the selected card's frame
  /// loads with the page).
  bool conversationReady() const;

  /// Prints the message over `parent` (the print dialog is attached to it when given).
  void print(const quenvale::Message& message, Gtk::Window* parent);

  /// The plain-text document, exported to a PDF file without a dialog (tests, benchmarks).
  static bool exportText(const quenvale::Message& message, const std::string& pdfFile);

 private:
  void printPage(reader::ReaderPage& page, const quenvale::Message& message, Gtk::Window* parent);
  void printCard(const quenvale::Message& message, Gtk::Window* parent);
  void cardPageLoaded();

  std::weak_ptr<AppModel> model_;
  reader::ReaderPage* page_ = nullptr;
  std::optional<std::int64_t> loadedId_;
  std::optional<std::uint64_t> loadedRequest_;
  // The page of the selected card's own, made at its first print, and the message it has loaded.
  std::unique_ptr<reader::ReaderPage> cardPage_;
  std::optional<std::int64_t> cardLoaded_;
  // The print asked for while that page loads.
  struct PendingCard {
    quenvale::Message message;
    Gtk::Window* parent = nullptr;
  };
  std::optional<PendingCard> pendingCard_;
};

}  // namespace kestovar::message_window
