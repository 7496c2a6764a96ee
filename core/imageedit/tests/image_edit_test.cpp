// Picture edits: sizes, crops, strokes, orientation, formats and the folders written.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "core/imageedit/image_edit.hpp"

// The sanitizer runtime calls these hooks on every allocation; without it the symbol is absent.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using Size = ImageEdit::Size;

// Gives each test a temporary folder of its own, with helpers to write a plain picture into it and
// to read single pixels back.
class ImageEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/imageedit-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A picture filled with one colour, saved under `name`.
  fs::path picture(const std::string& name, int width, int height, guint32 rgba = 0x3366ccff) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    const fs::path file = folder_ / name;
    const std::string ext = file.extension().string();
    // Picks the encoder from the name. Names outside these three are written as PNG whatever their
    // extension says, which is why the TIFF test makes its own file.
    const bool jpeg = ext == ".jpg" || ext == ".JPG" || ext == ".jpeg";
    GError* error = nullptr;
    if (jpeg) {
      // JPEG stores no alpha, so the picture is made again without it; the fill then ignores the
      // last byte of the colour.
      GdkPixbuf* flat = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
      gdk_pixbuf_fill(flat, rgba);
      EXPECT_TRUE(gdk_pixbuf_save(flat, file.c_str(), "jpeg", &error, nullptr));
      g_object_unref(flat);
    } else {
      EXPECT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr));
    }
    g_object_unref(pixbuf);
    return file;
  }

  // Gives red, green, blue, alpha. The colours are premultiplied as cairo stores them, so they
  // equal the drawn colour where the pixel is opaque.
  static std::array<unsigned, 4> pixel(const Picture& picture, int x, int y) {
    cairo_surface_flush(picture.get());
    const unsigned char* data = cairo_image_surface_get_data(picture.get());
    const auto value =
        *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(picture.get()) + x * 4);
    return {(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff, value >> 24};
  }

  fs::path folder_;
};

TEST_F(ImageEditTest, OutputSizesFollowTheCropAndTheLongestSide) {
  struct Case {
    long width, height;
    ImageEdit::Rect crop;
    Size size;
    std::pair<long, long> expected;
  };
  // The sixth-size cases show that the cap is on the longer side and never enlarges: 500 x 300 is
  // left alone. In the half-width case the crop is 2000 x 3000, so the height becomes 640 and the
  // width 426.7, rounded to 427.
  for (const Case& c : std::vector<Case>{
           {4000, 3000, {}, Size::small, {640, 480}},
           {4000, 3000, {}, Size::medium, {1280, 960}},
           {4000, 3000, {}, Size::large, {2048, 1536}},
           {4000, 3000, {}, Size::actual, {4000, 3000}},
           {500, 300, {}, Size::small, {500, 300}},
           {500, 300, {}, Size::large, {500, 300}},
           {4000, 3000, {0, 0, 0.5, 1}, Size::small, {427, 640}},
           // Edges that round to the same column: empty in pixels, still at least 1 out.
           {100, 100, {0.5, 0, 0.001, 1}, Size::actual, {1, 100}},
       }) {
    ImageEdit edit;
    edit.crop = c.crop;
    edit.size = c.size;
    EXPECT_EQ(edit.outputSize(c.width, c.height), c.expected)
        << c.width << "x" << c.height << " " << ImageEdit::rawValue(c.size);
  }
}

TEST_F(ImageEditTest, CropInPixelsStaysInsideThePicture) {
  ImageEdit edit;
  edit.crop = {0.25, 0.5, 0.5, 0.5};
  EXPECT_EQ(edit.cropRect(400, 300), (ImageEdit::PixelRect{100, 150, 200, 150}));
  // Reaches past the left and bottom edges. Horizontally -10 to 40 is cut to 0 to 40; vertically
  // 90 to 140 is cut to 90 to 100.
  edit.crop = {-0.1, 0.9, 0.5, 0.5};
  EXPECT_EQ(edit.cropRect(100, 100), (ImageEdit::PixelRect{0, 90, 40, 10}));
}

TEST_F(ImageEditTest, AnEditIsEmptyOnlyUnchanged) {
  EXPECT_TRUE(ImageEdit().isEmpty());
  ImageEdit cropped;
  cropped.crop.width = 0.9;
  ImageEdit drawn;
  // A default stroke has no points and would paint nothing, yet it makes the edit count as
  // changed.
  drawn.strokes.push_back({});
  ImageEdit smaller;
  smaller.size = Size::small;
  for (const ImageEdit& edit : {cropped, drawn, smaller}) EXPECT_FALSE(edit.isEmpty());
}

TEST_F(ImageEditTest, WhichFilesMayBeEdited) {
  // None of these files exist: the answer comes from the name. "b.JPG" checks that letter case
  // does not matter.
  for (const char* name : {"a.png", "b.JPG", "c.jpeg", "d.heic", "e.gif", "f.tiff", "g.tif"})
    EXPECT_TRUE(ImageEdit::canEdit(name)) << name;
  for (const char* name : {"a.svg", "b.pdf", "c.txt", "noextension", "d.xyzzy"})
    EXPECT_FALSE(ImageEdit::canEdit(name)) << name;
}

TEST_F(ImageEditTest, SizesReadFromTheirRawValues) {
  EXPECT_EQ(ImageEdit::sizeNamed("medium"), Size::medium);
  EXPECT_EQ(ImageEdit::sizeNamed("huge"), std::nullopt);
  // Holds when localized gives back the English text it was passed.
  EXPECT_EQ(ImageEdit::title(Size::actual), "Actual Size");
}

TEST_F(ImageEditTest, StrokesAreDrawnAsDotsAndLinesNeverThinnerThanAPixel) {
  // An opaque white ground makes each painted channel easy to tell: paint shows as a drop in the
  // channels its colour lacks.
  const Picture source = ImageEdit::load(picture("white.png", 100, 100, 0xffffffff));
  ImageEdit edit;
  // A dot of a 3-component colour (opaque), a line 0.005 of 100 pixels wide (1 pixel), and a stroke
  // with no points (nothing).
  edit.strokes = {{{{0.5, 0.5}}, {1, 0, 0}, 0.1}, {{{0.1, 0.9}, {0.9, 0.9}}, {0, 0, 1}, 0.005}, {{}, {0, 1, 0}, 0.5}};
  const Picture out = edit.apply(source);
  // The dot is 0.1 of 100 pixels wide, so it reaches 5 pixels from its centre at (50, 50). Column
  // 47 is inside it and row 40 is outside.
  EXPECT_EQ(pixel(out, 50, 50), (std::array<unsigned, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(out, 47, 50), (std::array<unsigned, 4>{255, 0, 0, 255}));  // round dot of width 10
  EXPECT_EQ(pixel(out, 50, 40), (std::array<unsigned, 4>{255, 255, 255, 255}));
  // The line asks for half a pixel and is drawn 1 wide, from 89.5 to 90.5. Row 90 is therefore
  // partly covered: blue over white stays 255 while red falls below it, by an amount that is left
  // open.
  EXPECT_EQ(pixel(out, 50, 90)[2], 255u);
  EXPECT_LT(pixel(out, 50, 90)[0], 255u);
}

TEST_F(ImageEditTest, ACropKeepsItsPartScaled) {
  // Left half red, right half blue; the right half kept at small size.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2000, 1000);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  // A subpixbuf shares its parent's pixels, so filling it paints the right half of the whole
  // picture. Releasing it leaves the parent's pixels in place.
  GdkPixbuf* right = gdk_pixbuf_new_subpixbuf(pixbuf, 1000, 0, 1000, 1000);
  gdk_pixbuf_fill(right, 0x0000ffff);
  g_object_unref(right);
  const fs::path file = folder_ / "halves.png";
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  ImageEdit edit;
  // Keeps columns 1000 to 2000, a 1000 x 1000 square, which the small size brings to 640 x 640.
  // The sampled centre is far from the red border, so filtering cannot mix the colours there.
  edit.crop = {0.5, 0, 0.5, 1};
  edit.size = Size::small;
  const Picture out = edit.apply(ImageEdit::load(file));
  EXPECT_EQ(cairo_image_surface_get_width(out.get()), 640);
  EXPECT_EQ(cairo_image_surface_get_height(out.get()), 640);
  EXPECT_EQ(pixel(out, 320, 320), (std::array<unsigned, 4>{0, 0, 255, 255}));
}

TEST_F(ImageEditTest, AnEmptyCropCannotBeSaved) {
  ImageEdit edit;
  // Edges at 50 and 50.1 both round to column 50. outputSize would still answer 1 x 100, so this
  // shows that apply looks at the crop itself.
  edit.crop = {0.5, 0, 0.001, 1};
  const fs::path file = picture("p.png", 100, 100);
  // Caught by hand because the kind and the message are checked as well as the type. The source is
  // a valid picture, so the error comes from the empty crop and not from loading.
  try {
    ImageEdit::write(edit, file, folder_ / "out");
    FAIL() << "saved";
  } catch (const ImageEdit::EditError& error) {
    EXPECT_EQ(error.kind(), ImageEdit::EditError::Kind::unwritable);
    EXPECT_STREQ(error.what(), "The edited image could not be saved.");
  }
}

TEST_F(ImageEditTest, AFileThatIsNoPictureCannotBeOpened) {
  const fs::path file = folder_ / "fake.png";
  // The temporary stream is closed at the end of the statement, so the text is on disk before load
  // reads it.
  std::ofstream(file) << "not a picture";
  EXPECT_THROW(ImageEdit::load(file), ImageEdit::EditError);
  EXPECT_THROW(ImageEdit::load(folder_ / "missing.png"), ImageEdit::EditError);
}

// The largest single allocation made while it is on, on any thread.
struct LargestAllocation {
  // Static and atomic because the hook is a plain function that may be called from several threads
  // at once.
  static inline std::atomic<bool> on{false};
  static inline std::atomic<std::size_t> largest{0};
  // Runs inside the allocator, so it must not allocate: it touches nothing but the atomics.
  static void onMalloc(const volatile void*, std::size_t size) {
    if (!on.load(std::memory_order_relaxed)) return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the current value, so the loop ends once this size is
    // stored or another thread has stored one at least as large.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  static void onFree(const volatile void*) {}
  // The static result registers the hooks once however many tests ask. The weak symbol is null
  // without the sanitizer runtime, so it has to be tested before it is called.
  static bool install() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
  }
  template <typename F>
  static std::size_t during(F&& f) {
    // Reset before counting starts, so an earlier measurement cannot leak into this one.
    largest = 0;
    on = true;
    try {
      f();
    } catch (...) {
      // Counting stops on the way out of an exception too; otherwise allocations of later code
      // would be recorded.
      on = false;
      throw;
    }
    on = false;
    return largest.load();
  }
};

std::string bytesOf(const fs::path& file) {
  // Stream buffer iterators copy each byte as it is. Formatted reading would skip whitespace
  // bytes, and binary data contains them.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void putBigEndian(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
  // Most significant byte first: 30000 is 0x7530 and is written over 4 bytes as 00 00 75 30. The
  // bytes are overwritten in place, so the string must already reach that far.
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// The CRC-32 that PNG uses, one bit at a time. Subtracting the low bit from 0 gives a mask of all
// ones or all zeros, so the polynomial is applied only when the bit shifted out was 1.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG whose header declares `width` x `height`: its few pixels of data stand for a picture
// of that size, as a hostile attachment would have it.
fs::path pngDeclaring(const fs::path& small, const fs::path& out, std::uint32_t width, std::uint32_t height) {
  std::string bytes = bytesOf(small);
  // Signature (8), IHDR length (4), "IHDR", width, height, then 5 bytes and the CRC of type and data.
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  // The width starts at 8 + 4 + 4 = 16 and the height follows at 20.
  putBigEndian(bytes, 16, width, 4);
  putBigEndian(bytes, 20, height, 4);
  // Comes after both sizes are written because the checksum covers them: 4 bytes of type and 13 of
  // data from offset 12, which puts the checksum itself at 29. With a stale one the header would
  // be corrupt, and the test would no longer be about size.
  putBigEndian(bytes, 29, crc32(std::string_view(bytes).substr(12, 17)), 4);
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

TEST_F(ImageEditTest, APictureDeclaringTooManyPixelsIsRefusedBeforeItIsDecoded) {
  if (!LargestAllocation::install()) GTEST_SKIP() << "allocations are counted only under the sanitizers";
  const fs::path small = picture("small.png", 8, 8);
  // 900 million pixels, then 100,001,000, just above the bound, then 1 billion in a tall shape.
  // The second catches a bound that is slightly too loose.
  for (const auto& [width, height] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{30000, 30000}, {100001, 1000}, {1000, 1000000}}) {
    const fs::path file = pngDeclaring(small, folder_ / "huge.png", width, height);
    // The exception is caught inside the measured call, so making the error and its message is
    // counted as well.
    const std::size_t largest = LargestAllocation::during([&] {
      try {
        ImageEdit::load(file);
        ADD_FAILURE() << "opened " << width << "x" << height;
      } catch (const ImageEdit::EditError& error) {
        EXPECT_EQ(error.kind(), ImageEdit::EditError::Kind::tooLarge) << width << "x" << height;
        EXPECT_STREQ(error.what(), "The image is too large to edit (more than 100 megapixels).");
      }
    });
    // A limit of 1 MiB leaves room for reading the header, while the smallest of these pictures
    // would need about 300 MB even as RGB.
    EXPECT_LT(largest, 1u << 20) << width << "x" << height;
  }
}

TEST_F(ImageEditTest, APictureLargerThanShownIsDecodedAtTheSizeShown) {
  if (!LargestAllocation::install()) GTEST_SKIP() << "allocations are counted only under the sanitizers";
  // 40,000 x 240 (28.8 MB of RGB decoded whole): the JPEG decoder reads it at a quarter of its
  // size on the way to 8192 x 49, and nothing of the whole size is ever held.
  const fs::path file = picture("wide.jpg", 40000, 240);
  Picture decoded;
  const std::size_t largest = LargestAllocation::during([&] { decoded = ImageEdit::load(file); });
  ASSERT_TRUE(decoded);
  EXPECT_EQ(cairo_image_surface_get_width(decoded.get()), 8192);
  EXPECT_EQ(cairo_image_surface_get_height(decoded.get()), 49);
  // The final surface takes 8192 x 49 x 4 bytes, about 1.6 MB, so 8 MiB leaves room for the
  // decoder but not for the 28.8 MB of the whole picture.
  EXPECT_LT(largest, 8u << 20);
}

// A JPEG whose EXIF orientation says "rotate 90 degrees clockwise to show".
fs::path withOrientation(const fs::path& jpeg, const fs::path& out) {
  std::ifstream in(jpeg, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The lengths are given explicitly because the data contains zero bytes, at which a string built
  // from the bare literal would end.
  const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                           std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + std::string("\0\0\0\0", 4);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment's length counts its own two bytes but not the marker: a payload of 32 bytes is
  // declared as 34, high byte first.
  const std::size_t length = payload.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xff);
  segment += payload;
  // Offset 2 is right after the two-byte marker that starts a JPEG, so the new segment comes
  // before the others and nothing is overwritten.
  bytes.insert(2, segment);
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

TEST_F(ImageEditTest, APictureStoredSidewaysIsDecodedUpright) {
  const fs::path rotated = withOrientation(picture("wide.jpg", 40, 20), folder_ / "rotated.jpg");
  const Picture upright = ImageEdit::load(rotated);
  // Stored as 40 x 20, so the swapped sides show that the orientation was applied while loading.
  EXPECT_EQ(cairo_image_surface_get_width(upright.get()), 20);
  EXPECT_EQ(cairo_image_surface_get_height(upright.get()), 40);
  ImageEdit edit;
  // Crops are fractions of the upright picture: the upper half of 20 x 40 is 20 x 20.
  edit.crop = {0, 0, 1, 0.5};
  EXPECT_EQ(edit.outputSize(20, 40), (std::pair<long, long>{20, 20}));
}

TEST_F(ImageEditTest, SavingWritesANewPrivateFolderInTheSourcesFormat) {
  struct Case {
    const char* source;
    const char* written;
    const char* format;
  };
  // JPEG sources keep their name and extension, letter case included. The TIFF is the case where
  // both the format and the extension change.
  for (const Case& c : std::vector<Case>{{"photo.JPG", "photo.JPG", "jpeg"},
                                         {"photo.jpeg", "photo.jpeg", "jpeg"},
                                         {"shot.png", "shot.png", "png"},
                                         {"scan.tiff", "scan.png", "png"}}) {
    fs::path source = folder_ / c.source;
    // Needs real TIFF contents, which the picture helper does not write.
    if (std::string(c.source) == "scan.tiff") {
      GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 30, 20);
      gdk_pixbuf_fill(pixbuf, 0x336699ff);
      ASSERT_TRUE(gdk_pixbuf_save(pixbuf, source.c_str(), "tiff", nullptr, nullptr));
      g_object_unref(pixbuf);
    } else {
      source = picture(c.source, 30, 20);
    }
    ImageEdit edit;
    edit.crop = {0, 0, 0.5, 1};
    const fs::path out = folder_ / "Edited Attachments";
    const fs::path first = ImageEdit::write(edit, source, out);
    // The same edit is saved again into the same folder, to show that the second save gets its own
    // place and does not replace the first.
    const fs::path second = ImageEdit::write(edit, source, out);
    EXPECT_EQ(first.filename(), c.written) << c.source;
    EXPECT_NE(first.parent_path(), second.parent_path()) << "each save has its own folder";
    EXPECT_EQ(first.parent_path().parent_path(), out);
    for (const fs::path& folder : {out, first.parent_path()}) {
      // The mask leaves just the permission bits, without the file type. The outer folder is
      // checked as well as the one made for the save.
      struct stat info {};
      ASSERT_EQ(stat(folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // Recognizes the format from the file's contents, so it shows that the encoder used agrees
    // with the extension.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(first.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, c.format) << c.source;
    g_free(name);
    const Picture back = ImageEdit::load(first);
    // Half of the 30 columns remain after the crop, read back from the saved file.
    EXPECT_EQ(cairo_image_surface_get_width(back.get()), 15);
    EXPECT_TRUE(fs::exists(source)) << "the source stays";
  }
}

}  // namespace
}  // namespace quenvale
