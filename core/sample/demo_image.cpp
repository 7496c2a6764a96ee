// The demo picture of the image editor scene: a fixed landscape drawn with cairo and written as a
// JPEG with gdk-pixbuf.

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sample/private_files.hpp"
#include "core/sample/screenshot_data.hpp"

namespace quenvale {

namespace {

constexpr int imageWidth = 1600;
constexpr int imageHeight = 1200;

// Splits 0xRRGGBB into cairo's 0 to 1 channels: 0xFFD9A8 gives 255/255, 217/255 and 168/255.
void setOpaqueColor(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void addOpaqueStop(cairo_pattern_t* gradient, double offset, std::uint32_t rgb) {
  cairo_pattern_add_color_stop_rgb(gradient, offset, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                   (rgb & 0xFF) / 255.0);
}

// Only the first point may start the path with a move; the others extend it by lines, and closing
// joins the last point to the first. cairo_fill clears the path, so the next shape starts from
// nothing.
void fillPolygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> points, std::uint32_t rgb) {
  bool first = true;
  for (const auto& [x, y] : points) {
    if (first)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
    first = false;
  }
  cairo_close_path(cr);
  setOpaqueColor(cr, rgb);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
}

// Paints from back to front, so each shape covers what lies behind it and the order of the calls
// matters. The sky fills the whole surface with opaque colour, which demoImageJPEG needs when it
// copies the channels unchanged.
void drawLandscape(cairo_t* cr) {
  // The picture is described with the origin at the bottom left and y growing upwards.
  cairo_translate(cr, 0, imageHeight);
  // Together with the shift above, this maps y to 1200 - y: 0 is the bottom edge and 1200 the top.
  // With the two calls swapped, the drawing would land outside the surface.
  cairo_scale(cr, 1, -1);

  // The gradient runs from y = 500 up to y = 1200; CAIRO_EXTEND_PAD continues the first colour
  // below 500.
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 500, 0, 1200);
  addOpaqueStop(sky, 0, 0xFFD9A8);
  addOpaqueStop(sky, 1, 0x8EC5FF);
  cairo_pattern_set_extend(sky, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  // The context holds its own reference to the pattern, so this gives up only ours.
  cairo_pattern_destroy(sky);

  cairo_arc(cr, 1190, 870, 110, 0, 2 * 3.14159265358979323846);
  setOpaqueColor(cr, 0xFFF1C9);
  cairo_fill(cr);

  fillPolygon(cr,
              {{0, 0}, {0, 640}, {260, 820}, {520, 600}, {760, 880}, {1040, 620}, {1300, 760}, {1600, 560}, {1600, 0}},
              0x7A8FB8);
  fillPolygon(cr, {{0, 0}, {0, 480}, {300, 620}, {620, 450}, {900, 600}, {1200, 430}, {1600, 520}, {1600, 0}},
              0x4E6A8F);

  cairo_rectangle(cr, 0, 0, 1600, 330);
  setOpaqueColor(cr, 0x5EA3D6);
  cairo_fill(cr);
  // Painted over the lower part of the previous rectangle, which stays visible from y = 120 to y =
  // 330.
  cairo_rectangle(cr, 0, 0, 1600, 120);
  setOpaqueColor(cr, 0x3F7D4E);
  cairo_fill(cr);
}

/// The JPEG bytes of the picture, or nothing when a step fails.
std::optional<std::string> demoImageJPEG() {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, imageWidth, imageHeight), cairo_surface_destroy);
  // Cairo reports a failed creation through the status of the surface, not through a null pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_t* cr = cairo_create(surface.get());
  drawLandscape(cr);
  // A cairo context keeps its first error, so one check after all drawing covers every call. It
  // has to be read before the context is destroyed.
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!drawn) return std::nullopt;
  // Finishes pending drawing before the pixels are read directly from memory.
  cairo_surface_flush(surface.get());

  // Cairo keeps premultiplied native-endian ARGB words; every pixel here is opaque, so the
  // colour channels are the RGB values as they stand.
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::vector<guchar> rgb(static_cast<std::size_t>(imageWidth) * imageHeight * 3);
  for (int y = 0; y < imageHeight; ++y) {
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // words.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    guchar* out = rgb.data() + static_cast<std::size_t>(y) * imageWidth * 3;
    for (int x = 0; x < imageWidth; ++x) {
      // The casts keep the low eight bits: a word 0xFF8EC5FF yields 8E, C5 and FF in turn.
      out[3 * x] = static_cast<guchar>(row[x] >> 16);
      out[3 * x + 1] = static_cast<guchar>(row[x] >> 8);
      out[3 * x + 2] = static_cast<guchar>(row[x]);
    }
  }
  // The pixbuf borrows the memory of `rgb` and gets no function to free it, so the vector must
  // outlive it. Rows are packed without padding, 4800 bytes each.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, imageWidth, imageHeight,
                                               imageWidth * 3, nullptr, nullptr);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "90", static_cast<char*>(nullptr));
  g_object_unref(pixbuf);
  if (!saved) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // JPEG data may contain zero bytes, so the copy goes by size and not by terminator.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace

std::optional<std::filesystem::path> ScreenshotData::writeDemoImage(const std::filesystem::path& folder) {
  const std::optional<std::string> jpeg = demoImageJPEG();
  if (!jpeg) return std::nullopt;
  try {
    return PrivateFiles::write(folder, demoImageFileName, *jpeg);
  } catch (const PrivateFileError&) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> ScreenshotData::writeDemoImage() {
  // temporaryFolder can throw before the other overload is entered, so its own handler would not
  // catch that.
  try {
    return writeDemoImage(PrivateFiles::temporaryFolder());
  } catch (const PrivateFileError&) {
    return std::nullopt;
  }
}

}  // namespace quenvale
