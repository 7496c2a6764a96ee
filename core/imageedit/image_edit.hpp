#pragma once
// An edit of a picture attachment before it is sent: a crop, freehand strokes drawn over it and an
// output size, all in fractions of the whole picture so that a preview of any size can show them.
// The operations decide which files may be edited, decode a picture upright and bounded in size,
// compute the output's size, render the edited picture and write it to a new file. The source
// file is never changed.
//
// Plain values and synchronous, stateless operations: any thread (the editor saves off the main
// thread). Decoding and encoding through gdk-pixbuf, drawing through cairo.

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenvale {

/// A decoded picture: an ARGB32 cairo image surface, upright.
using Picture = std::shared_ptr<cairo_surface_t>;

struct ImageEdit {
  struct Rect {
    double x = 0, y = 0, width = 1, height = 1;
    bool operator==(const Rect&) const = default;
  };
  struct PixelRect {
    long x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
  };
  struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
  };
  struct Stroke {
    /// Fractions of the whole uncropped picture's width and height, from its top-left corner.
    std::vector<Point> points;
    /// Red, green, blue and optionally alpha, 0 to 1; missing components read as 1.
    std::vector<double> color;
    /// A fraction of the picture's width.
    double width = 0.009;
    bool operator==(const Stroke&) const = default;
  };
  enum class Size { small, medium, large, actual };

  class EditError : public std::runtime_error {
   public:
    /// `tooLarge`: the file declares more pixels than a picture may have to be edited.
    enum class Kind { unreadable, unwritable, tooLarge };
    explicit EditError(Kind kind);
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  /// The part kept, in fractions of the picture, y downwards.
  Rect crop;
  std::vector<Stroke> strokes;
  Size size = Size::actual;

  bool operator==(const ImageEdit&) const = default;

  static const std::vector<Size>& allSizes();
  static std::string title(Size size);
  static std::string rawValue(Size size);
  static std::optional<Size> sizeNamed(std::string_view rawValue);
  /// The longest side of the output; none for `actual`.
  static std::optional<int> maxDimension(Size size);

  /// Whether a file may be edited, by its name's extension alone: pictures, not SVG nor PDF.
  static bool canEdit(const std::filesystem::path& file);
  /// The picture upright (its orientation tag applied), no larger than 8192 pixels on its longer
  /// side, decoded at that size rather than decoded whole and then made smaller. Throws EditError
  /// tooLarge when the file declares more than 100 million pixels, unreadable when it cannot be
  /// decoded.
  static Picture load(const std::filesystem::path& file);

  /// No crop, no strokes, actual size.
  bool isEmpty() const;
  /// The crop in pixels of a `width` x `height` picture, within it.
  PixelRect cropRect(long width, long height) const;
  /// The output's width and height in whole pixels (each at least 1).
  std::pair<long, long> outputSize(long width, long height) const;
  /// The edited picture. Throws EditError unwritable (an empty crop, no memory for the bitmap).
  Picture apply(const Picture& picture) const;
  /// Renders the edit of `source` into a new folder (a fresh UUID) inside `folder`, under the
  /// source's name: JPEG (quality 85) keeping the extension when the source is a JPEG, else PNG
  /// with "png". Folders are made private to the user (0700). Returns the new file.
  static std::filesystem::path write(const ImageEdit& edit, const std::filesystem::path& source,
                                     const std::filesystem::path& folder);
};

}  // namespace quenvale
