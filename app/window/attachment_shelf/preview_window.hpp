#pragma once
// The preview of attachment files in a window of our own (the desktop has no shared preview
// panel): images in a picture (decoded off the main thread within the image editor's bounds),
// PDFs page by page through poppler (read and drawn off the main thread, within the bounds of
// `pdfPreviewPlan`), text as text. Any other file is
// named with its size and an "Open" button that hands it to the model's open, which saves instead
// of opening a file that could run a program. Left and Right (and the arrows in the header) move
// through the files; Escape and Space close the window.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/window/widgets/ui_pch.hpp"
#include "core/model/attachment.hpp"

namespace kestovar::shelf {

class PreviewWindow {
 public:
  struct Item {
    quenvale::Attachment attachment;
    std::filesystem::path file;
  };
  /// Opens the window over `parent`; `open` opens an attachment through the model; `closed` runs
  /// once when the window goes.
  PreviewWindow(Gtk::Window* parent, std::function<void(const quenvale::Attachment&)> open,
                std::function<void()> closed);
  ~PreviewWindow();
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  void show(std::vector<Item> items);
  void close();
  Gtk::Window& window() { return *window_; }

 private:
  void draw();
  // A spinner in the place of the picture or the PDF until it is drawn.
  Gtk::Widget* startDrawing(const Item& item, bool pdf);
  Gtk::Widget* noPreview(const quenvale::Attachment& attachment);
  void clearContent();

  /// The wrapper of the toolkit window, which is made in C: the toolkit does not delete it when it
  /// destroys the window (closed by the user), so it goes with this object.
  std::unique_ptr<Gtk::Window> window_;
  GtkWidget* title_ = nullptr;
  Gtk::Button* previous_ = nullptr;
  Gtk::Button* next_ = nullptr;
  Gtk::Box* content_ = nullptr;
  std::vector<Item> items_;
  std::size_t index_ = 0;
  std::function<void(const quenvale::Attachment&)> open_;
  std::function<void()> closed_;
  bool closing_ = false;
  // Counts the files drawn: what is drawn for an earlier one is dropped.
  std::uint64_t drawn_ = 0;
  std::shared_ptr<std::atomic<bool>> drawingCancelled_;
  std::shared_ptr<PreviewWindow*> self_;
};

}  // namespace kestovar::shelf
