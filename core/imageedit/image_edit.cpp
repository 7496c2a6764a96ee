/*
 * Turns a picture file and a set of edits into a new image file on disk. The path runs through
 * write: load checks the declared size, decodes, turns the picture upright and bounds it, apply
 * draws the crop and strokes onto a fresh cairo surface, and the result goes back to a pixbuf to
 * be encoded. Two helpers convert between gdk-pixbuf's straight RGB(A) bytes and cairo's
 * premultiplied 32-bit words. The geometry is layered: cropRect gives whole pixels, outputSize
 * scales them, and apply relies on both, so a change in rounding reaches the saved picture.
 * Failures to decode, draw or encode surface as EditError.
 */
#include "core/imageedit/image_edit.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "core/support/localized.hpp"

namespace quenvale {

namespace {

// Bounds the longer side of a decoded picture. At 8192 x 8192 and 4 bytes a pixel, one surface
// takes at most 256 MiB.
constexpr int largestSide = 8192;
// The most pixels a source may declare. Decoders that cannot scale while they read (PNG, GIF,
// TIFF...) hold the whole picture before it is made smaller: 100 megapixels are 400 MB of RGBA.
constexpr long long mostSourcePixels = 100'000'000;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold in a non-ASCII name.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Drops the dot but keeps the letter case, because write reuses the extension as it was spelled
// ("JPG" stays "JPG"). A name without an extension gives an empty string.
std::string extensionOf(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  return extension.empty() ? extension : extension.substr(1);
}

bool isJPEGExtension(const std::string& extension) {
  static const std::set<std::string> jpeg{"jpg", "jpeg", "jpe", "jfif"};
  return jpeg.count(lower(extension)) > 0;
}

// Halves go away from zero: 0.5 becomes 1 and -0.5 becomes -1.
long rounded(double value) { return static_cast<long>(std::round(value)); }

// Takes ownership of the surface whatever the outcome. Cairo reports a failed creation through the
// status of the surface it returns, not by a null pointer, so the status has to be read and the
// failed surface still released.
Picture adopt(cairo_surface_t* surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  return Picture(surface, cairo_surface_destroy);
}

// A pixbuf's pixels as a premultiplied ARGB32 surface.
Picture surfaceOf(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  Picture surface = adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (!surface) return nullptr;
  // Direct access to the pixels has to sit between a flush and a mark_dirty, so that cairo neither
  // holds back drawing nor keeps using stale contents.
  cairo_surface_flush(surface.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int inStride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
  unsigned char* out = cairo_image_surface_get_data(surface.get());
  const int outStride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    // Rows are found by stride because either side may pad them. Widening y first keeps the
    // product out of int range trouble.
    const guchar* p = in + static_cast<std::size_t>(y) * inStride;
    auto* q = reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(y) * outStride);
    for (int x = 0; x < width; ++x, p += channels) {
      // Without alpha a pixel has three bytes, and p[3] would already belong to the next pixel or
      // lie past the row.
      const unsigned a = alpha ? p[3] : 255;
      // Integer division truncates: 200 at alpha 128 gives 25600 / 255 = 100. The colour can never
      // exceed its alpha, which premultiplied data requires.
      const unsigned r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      q[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// A surface's pixels as a pixbuf: with alpha, or flattened onto white (for JPEG).
GdkPixbuf* pixbufOf(cairo_surface_t* surface, bool keepAlpha) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  // The new pixbuf belongs to the caller, which has to unref it.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, keepAlpha, 8, width, height);
  if (!pixbuf) return nullptr;
  const int channels = keepAlpha ? 4 : 3;
  const int outStride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  const unsigned char* in = cairo_image_surface_get_data(surface);
  const int inStride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* p = reinterpret_cast<const std::uint32_t*>(in + static_cast<std::size_t>(y) * inStride);
    guchar* q = out + static_cast<std::size_t>(y) * outStride;
    for (int x = 0; x < width; ++x, q += channels) {
      const unsigned a = p[x] >> 24, r = (p[x] >> 16) & 0xff, g = (p[x] >> 8) & 0xff, b = p[x] & 0xff;
      if (keepAlpha) {
        // Undoes the premultiplication: 100 at alpha 128 gives 25500 / 128 = 199, so a round trip
        // can lose a step. Alpha 0 would divide by zero and has no colour to recover; the cap
        // covers a colour above its alpha.
        q[0] = a ? static_cast<guchar>(std::min(255u, r * 255 / a)) : 0;
        q[1] = a ? static_cast<guchar>(std::min(255u, g * 255 / a)) : 0;
        q[2] = a ? static_cast<guchar>(std::min(255u, b * 255 / a)) : 0;
        q[3] = static_cast<guchar>(a);
      } else {
        // Premultiplied over white: colour + (1 - alpha) * white.
        q[0] = static_cast<guchar>(r + (255 - a));
        // As a premultiplied colour is at most its alpha, the sum stays within a byte: 100 at
        // alpha 128 gives 227.
        q[1] = static_cast<guchar>(g + (255 - a));
        q[2] = static_cast<guchar>(b + (255 - a));
      }
    }
  }
  return pixbuf;
}

// The mode is replaced even when the folder already existed, and on the last folder of the path
// alone. Failures here are thrown as std::filesystem::filesystem_error, not EditError.
void makePrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

}  // namespace

namespace {

std::string describe(ImageEdit::EditError::Kind kind) {
  switch (kind) {
    case ImageEdit::EditError::Kind::unreadable:
      return localized("The image could not be opened.");
    case ImageEdit::EditError::Kind::tooLarge:
      return localized("The image is too large to edit (more than 100 megapixels).");
    case ImageEdit::EditError::Kind::unwritable:
      break;
  }
  return localized("The edited image could not be saved.");
}

}  // namespace

// The message is worked out here, in the language in use when the error is made.
ImageEdit::EditError::EditError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

// sizeNamed searches this list, so a new Size has to be added here before its raw value can be
// read back.
const std::vector<ImageEdit::Size>& ImageEdit::allSizes() {
  static const std::vector<Size> all{Size::small, Size::medium, Size::large, Size::actual};
  return all;
}

std::string ImageEdit::title(Size size) {
  switch (size) {
    case Size::small:
      return localized("Small");
    case Size::medium:
      return localized("Medium");
    case Size::large:
      return localized("Large");
    case Size::actual:
      break;
  }
  return localized("Actual Size");
}

// These words are not localized, since sizeNamed must match them exactly, letter case included.
std::string ImageEdit::rawValue(Size size) {
  switch (size) {
    case Size::small:
      return "small";
    case Size::medium:
      return "medium";
    case Size::large:
      return "large";
    case Size::actual:
      break;
  }
  return "actual";
}

std::optional<ImageEdit::Size> ImageEdit::sizeNamed(std::string_view rawValue) {
  for (Size size : allSizes())
    if (ImageEdit::rawValue(size) == rawValue) return size;
  return std::nullopt;
}

// A cap and not a target: outputSize never enlarges a picture to reach it.
std::optional<int> ImageEdit::maxDimension(Size size) {
  switch (size) {
    case Size::small:
      return 640;
    case Size::medium:
      return 1280;
    case Size::large:
      return 2048;
    case Size::actual:
      break;
  }
  return std::nullopt;
}

// The file is not opened and need not exist. Whether its contents can be decoded shows later, in
// load.
bool ImageEdit::canEdit(const std::filesystem::path& file) {
  static const std::set<std::string> pictures{"png",  "jpg",  "jpeg", "jpe", "jfif", "gif", "tif",
                                              "tiff", "heic", "heif", "bmp", "webp", "avif"};
  return pictures.count(lower(extensionOf(file))) > 0;
}

namespace {

// The size a picture of `width` x `height` is decoded at: the same, or smaller with the same
// proportions so that its longer side is the largest.
std::pair<int, int> decodedSize(int width, int height) {
  const int longer = std::max(width, height);
  if (longer <= largestSide) return {width, height};
  // A 40000 x 240 picture has scale 0.2048 and becomes 8192 x 49. The clamp keeps a very thin one
  // visible: at 100000 x 3 the height would round to 0 and is raised to 1.
  const double scale = static_cast<double>(largestSide) / longer;
  return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, largestSide),
          std::clamp(static_cast<int>(std::lround(height * scale)), 1, largestSide)};
}

}  // namespace

Picture ImageEdit::load(const std::filesystem::path& file) {
  // The size the file declares, read from its head alone, decides before any pixel is decoded:
  // past the bound the picture is refused; past the largest side it is decoded at the smaller
  // size (a JPEG decoder then reads it at a fraction of its size).
  int declaredWidth = 0, declaredHeight = 0;
  if (!gdk_pixbuf_get_file_info(file.c_str(), &declaredWidth, &declaredHeight) || declaredWidth < 1 ||
      declaredHeight < 1)
    throw EditError(EditError::Kind::unreadable);
  // Widened before multiplying, because 50000 x 50000 no longer fits in an int. Exactly 100
  // million pixels still pass.
  if (static_cast<long long>(declaredWidth) * declaredHeight > mostSourcePixels)
    throw EditError(EditError::Kind::tooLarge);
  const auto [width, height] = decodedSize(declaredWidth, declaredHeight);
  GError* error = nullptr;
  // Both sides are already worked out in proportion, so the scaled loader is told with FALSE to
  // take them as given.
  GdkPixbuf* raw = width == declaredWidth && height == declaredHeight
                       ? gdk_pixbuf_new_from_file(file.c_str(), &error)
                       : gdk_pixbuf_new_from_file_at_scale(file.c_str(), width, height, FALSE, &error);
  if (!raw) {
    if (error) g_error_free(error);
    throw EditError(EditError::Kind::unreadable);
  }
  if (error) g_error_free(error);
  // Returns a new reference even when there is nothing to turn, so raw is released in each case.
  // Turning may swap width and height, which leaves the bound on the longer side intact.
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(raw);
  g_object_unref(raw);
  if (!upright) throw EditError(EditError::Kind::unreadable);
  // A decoder that gave more than the file declared is held to the bound all the same.
  if (const int w = gdk_pixbuf_get_width(upright), h = gdk_pixbuf_get_height(upright); std::max(w, h) > largestSide) {
    const auto [smallerWidth, smallerHeight] = decodedSize(w, h);
    GdkPixbuf* smaller = gdk_pixbuf_scale_simple(upright, smallerWidth, smallerHeight, GDK_INTERP_BILINEAR);
    g_object_unref(upright);
    if (!smaller) throw EditError(EditError::Kind::unreadable);
    upright = smaller;
  }
  // The pixels are copied, so the pixbuf can go before the result is checked.
  Picture picture = surfaceOf(upright);
  g_object_unref(upright);
  if (!picture) throw EditError(EditError::Kind::unreadable);
  return picture;
}

// The comparison is exact, and a stroke without points still counts as an edit.
bool ImageEdit::isEmpty() const { return crop == Rect{} && strokes.empty() && size == Size::actual; }

// Rounds the edges rather than the width, so two crops that share an edge meet at the same pixel.
// For x -0.1 and width 0.5 of 100 pixels the edges are -10 and 40, clamped to 0 and 40: 40
// columns. A negative width or height ends as 0.
ImageEdit::PixelRect ImageEdit::cropRect(long width, long height) const {
  long left = rounded(crop.x * width), top = rounded(crop.y * height);
  long right = rounded((crop.x + crop.width) * width), bottom = rounded((crop.y + crop.height) * height);
  left = std::clamp(left, 0L, width);
  right = std::clamp(right, 0L, width);
  top = std::clamp(top, 0L, height);
  bottom = std::clamp(bottom, 0L, height);
  return {left, top, std::max(0L, right - left), std::max(0L, bottom - top)};
}

// Half the width of 4000 x 3000 at small size is 2000 x 3000, scaled by 640 / 3000 to 427 x 640.
// An empty crop still gives at least 1 x 1, so callers that must refuse it have to ask cropRect.
std::pair<long, long> ImageEdit::outputSize(long width, long height) const {
  const PixelRect r = cropRect(width, height);
  double scale = 1;
  const long longer = std::max(r.width, r.height);
  if (auto most = maxDimension(size); most && longer > *most) scale = static_cast<double>(*most) / longer;
  return {std::max(1L, rounded(r.width * scale)), std::max(1L, rounded(r.height * scale))};
}

Picture ImageEdit::apply(const Picture& picture) const {
  const long W = cairo_image_surface_get_width(picture.get()), H = cairo_image_surface_get_height(picture.get());
  const PixelRect r = cropRect(W, H);
  // Has to come before the scale below, which divides by the crop's width.
  if (r.width < 1 || r.height < 1) throw EditError(EditError::Kind::unwritable);
  const auto [w, h] = outputSize(W, H);
  const double s = static_cast<double>(w) / r.width;
  Picture out = adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)));
  if (!out) throw EditError(EditError::Kind::unwritable);
  cairo_t* cr = cairo_create(out.get());
  // With the scale set before the translation, drawing is done in pixels of the uncropped source:
  // a point has the crop's corner taken off, then is multiplied by s. Strokes therefore need no
  // crop arithmetic of their own.
  cairo_scale(cr, s, s);
  cairo_translate(cr, -static_cast<double>(r.x), -static_cast<double>(r.y));
  cairo_set_source_surface(cr, picture.get(), 0, 0);
  // The filter belongs to the current source pattern, so it can be set only after the source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const Stroke& stroke : strokes) {
    // The code below reads points[0].
    if (stroke.points.empty()) continue;
    std::vector<double> c = stroke.color;
    while (c.size() < 4) c.push_back(1);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    // Measured in source pixels and then shrunk with the picture: 0.009 of 4000 is 36, which comes
    // out as 5.76 at small size.
    cairo_set_line_width(cr, std::max(stroke.width * W, 1.0));
    cairo_move_to(cr, stroke.points[0].x * W, stroke.points[0].y * H);
    // A segment of no length with round caps is painted as a dot; a lone move_to would paint
    // nothing.
    if (stroke.points.size() == 1) cairo_line_to(cr, stroke.points[0].x * W, stroke.points[0].y * H);
    for (std::size_t i = 1; i < stroke.points.size(); ++i)
      cairo_line_to(cr, stroke.points[i].x * W, stroke.points[i].y * H);
    // Stroking also clears the path, so the next stroke starts afresh, on top of this one.
    cairo_stroke(cr);
  }
  // A cairo context keeps its first error and ignores later drawing, so one check covers the whole
  // sequence. It has to be read before the context is destroyed.
  const bool failed = cairo_status(cr) != CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (failed) throw EditError(EditError::Kind::unwritable);
  return out;
}

std::filesystem::path ImageEdit::write(const ImageEdit& edit, const std::filesystem::path& source,
                                       const std::filesystem::path& folder) {
  // Done before the folders are made, so a picture that is refused leaves nothing behind.
  Picture picture = edit.apply(load(source));
  const std::string extension = extensionOf(source);
  const bool jpeg = isJPEGExtension(extension);
  makePrivateFolder(folder);
  gchar* uuid = g_uuid_string_random();
  // A folder for each save lets the same file name be written repeatedly without overwriting an
  // earlier result.
  const std::filesystem::path own = folder / uuid;
  g_free(uuid);
  makePrivateFolder(own);
  // "photo.JPG" keeps its name, while "scan.tiff" becomes "scan.png".
  const std::filesystem::path file = own / (source.stem().string() + "." + (jpeg ? extension : std::string("png")));
  GdkPixbuf* pixbuf = pixbufOf(picture.get(), !jpeg);
  if (!pixbuf) throw EditError(EditError::Kind::unwritable);
  GError* error = nullptr;
  // The options are key and value pairs ended by a null pointer, which must stay last.
  const gboolean saved = jpeg ? gdk_pixbuf_save(pixbuf, file.c_str(), "jpeg", &error, "quality", "85", nullptr)
                              : gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (error) g_error_free(error);
  if (!saved) throw EditError(EditError::Kind::unwritable);
  return file;
}

}  // namespace quenvale
