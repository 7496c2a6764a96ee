#pragma once
// The picture editor: a sheet in which the user draws freehand strokes in one of six colours and
// three widths, crops with a frame and its handles, and picks an output size, before a picture is
// sent. It never changes the source file: Done has a new file written (off the main thread) into a
// fresh private folder under `folder`, and hands its path to `onDone`.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/window/widgets/ui_pch.hpp"
#include "core/imageedit/image_edit.hpp"

namespace kestovar::editor {

/// The folder edited pictures are written under: "Edited Attachments" in the user's cache
/// folder, private to the user (0700; ImageEdit::write makes it so).
std::filesystem::path editedAttachmentsFolder();

/// The pen colours (sRGB) and widths (fractions of the picture's width) of the draw tool.
const std::vector<std::array<double, 3>>& penColors();
const std::vector<double>& penWidths();

/// The crop after a drag of the frame (`handle` none) or of the corner handle 0 top-left,
/// 1 top-right, 2 bottom-left, 3 bottom-right, by (dx, dy) in fractions of the picture, from the
/// crop `start` as it was when the drag began. The crop stays inside the picture and at least
/// 0.05 of its width and height.
quenvale::ImageEdit::Rect draggedCrop(const quenvale::ImageEdit::Rect& start, std::optional<int> handle, double dx,
                                      double dy);

class ImageEditor {
 public:
  enum class Tool { draw, crop };

  ImageEditor(std::filesystem::path source, std::filesystem::path folder,
              std::function<void(const std::filesystem::path&)> onDone);
  ~ImageEditor();
  ImageEditor(const ImageEditor&) = delete;
  ImageEditor& operator=(const ImageEditor&) = delete;

  /// Shows the sheet over `parent` (modal); decoding starts now, off the main thread, and the
  /// canvas area shows a progress indicator until the picture or the reason it cannot be shown
  /// comes back.
  void present(Gtk::Window* parent);
  Gtk::Window& window() { return window_; }

  const quenvale::ImageEdit& edit() const { return edit_; }
  Tool tool() const { return tool_; }
  bool loaded() const { return picture_ != nullptr; }
  /// The decode is still running: neither the picture nor why it failed is known.
  bool loading() const { return !picture_ && !loadError_; }
  bool saving() const { return saving_; }
  /// Called when the sheet closes (Cancel, Done, or a finished save): the owner then destroys the
  /// editor, on a later turn of the main loop, and its window goes with it. Without it the window
  /// hides.
  std::function<void()> closed;

  void setTool(Tool tool);
  /// What the canvas's drag gesture does, in the canvas's coordinates: a stroke with the draw
  /// tool; moving the crop's frame or one of its handles with the crop tool.
  void dragBegin(double x, double y);
  void dragUpdate(double dx, double dy);
  void dragEnd();
  /// Where the picture is shown in the canvas (x, y, width, height); empty before it loaded.
  std::array<double, 4> pictureFrame() const;

 private:
  /// Undo (its button and Ctrl+Z): the newest stroke goes.
  void undoStroke();
  void build();
  void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  void refresh();
  void done();
  void close();
  /// The decode's answer, on the main thread.
  void loadFinished(quenvale::Picture picture, std::optional<std::string> error);
  struct Geometry {
    double rx = 0, ry = 0, rw = 0, rh = 0;  // the fitted picture (visible part)
    double fx = 0, fy = 0, fw = 0, fh = 0;  // where the whole picture would lie
  };
  Geometry geometry(int width, int height) const;

  std::filesystem::path source_;
  std::filesystem::path folder_;
  std::function<void(const std::filesystem::path&)> onDone_;
  quenvale::Picture picture_;
  std::optional<std::string> loadError_;
  quenvale::ImageEdit edit_;
  Tool tool_ = Tool::draw;
  int colorIndex_ = 0;
  int widthIndex_ = 1;
  std::optional<quenvale::ImageEdit::Stroke> current_;
  std::optional<quenvale::ImageEdit::Rect> cropStart_;
  std::optional<int> cropHandle_;
  bool cropDragging_ = false;
  double dragX_ = 0, dragY_ = 0;
  bool saving_ = false;

  Gtk::Window window_;
  Gtk::ToggleButton drawTool_;
  Gtk::ToggleButton cropTool_;
  Gtk::Button resetCrop_;
  Gtk::Box pens_{Gtk::Orientation::HORIZONTAL, 14};
  Gtk::Button undo_;
  Gtk::DrawingArea canvas_;
  Gtk::Spinner progress_;
  AdwStatusPage* failed_ = nullptr;
  Gtk::DropDown* size_ = nullptr;
  Gtk::Button cancel_;
  Gtk::Button done_;
  std::shared_ptr<ImageEditor*> self_;
};

}  // namespace kestovar::editor
