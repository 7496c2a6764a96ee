// Picture edits: sizes, crops, strokes, orientation, formats and the folders written.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/imageedit/image_edit.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using Size = ImageEdit::Size;

class ImageEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    const bool jpeg = ext == ".jpg" || ext == ".JPG" || ext == ".jpeg";
    GError* error = nullptr;
    if (jpeg) {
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
  edit.crop = {-0.1, 0.9, 0.5, 0.5};
  EXPECT_EQ(edit.cropRect(100, 100), (ImageEdit::PixelRect{0, 90, 40, 10}));
}

TEST_F(ImageEditTest, AnEditIsEmptyOnlyUnchanged) {
  EXPECT_TRUE(ImageEdit().isEmpty());
  ImageEdit cropped;
  cropped.crop.width = 0.9;
  ImageEdit drawn;
  drawn.strokes.push_back({});
  ImageEdit smaller;
  smaller.size = Size::small;
  for (const ImageEdit& edit : {cropped, drawn, smaller}) EXPECT_FALSE(edit.isEmpty());
}

TEST_F(ImageEditTest, WhichFilesMayBeEdited) {
  for (const char* name : {"a.png", "b.JPG", "c.jpeg", "d.heic", "e.gif", "f.tiff", "g.tif"})
    EXPECT_TRUE(ImageEdit::canEdit(name)) << name;
  for (const char* name : {"a.svg", "b.pdf", "c.txt", "noextension", "d.xyzzy"})
    EXPECT_FALSE(ImageEdit::canEdit(name)) << name;
}

TEST_F(ImageEditTest, SizesReadFromTheirRawValues) {
  EXPECT_EQ(ImageEdit::sizeNamed("medium"), Size::medium);
  EXPECT_EQ(ImageEdit::sizeNamed("huge"), std::nullopt);
  EXPECT_EQ(ImageEdit::title(Size::actual), "Actual Size");
}

TEST_F(ImageEditTest, StrokesAreDrawnAsDotsAndLinesNeverThinnerThanAPixel) {
  const Picture source = ImageEdit::load(picture("white.png", 100, 100, 0xffffffff));
  ImageEdit edit;
  // A dot of a 3-component colour (opaque), a line 0.005 of 100 pixels wide (1 pixel), and a stroke
  // with no points (nothing).
  edit.strokes = {{{{0.5, 0.5}}, {1, 0, 0}, 0.1}, {{{0.1, 0.9}, {0.9, 0.9}}, {0, 0, 1}, 0.005}, {{}, {0, 1, 0}, 0.5}};
  const Picture out = edit.apply(source);
  EXPECT_EQ(pixel(out, 50, 50), (std::array<unsigned, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(out, 47, 50), (std::array<unsigned, 4>{255, 0, 0, 255}));  // round dot of width 10
  EXPECT_EQ(pixel(out, 50, 40), (std::array<unsigned, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(out, 50, 90)[2], 255u);
  EXPECT_LT(pixel(out, 50, 90)[0], 255u);
}

TEST_F(ImageEditTest, ACropKeepsItsPartScaled) {
  // Left half red, right half blue; the right half kept at small size.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2000, 1000);
  gdk_pixbuf_fill(pixbuf, 0xff0000ff);
  GdkPixbuf* right = gdk_pixbuf_new_subpixbuf(pixbuf, 1000, 0, 1000, 1000);
  gdk_pixbuf_fill(right, 0x0000ffff);
  g_object_unref(right);
  const fs::path file = folder_ / "halves.png";
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  ImageEdit edit;
  edit.crop = {0.5, 0, 0.5, 1};
  edit.size = Size::small;
  const Picture out = edit.apply(ImageEdit::load(file));
  EXPECT_EQ(cairo_image_surface_get_width(out.get()), 640);
  EXPECT_EQ(cairo_image_surface_get_height(out.get()), 640);
  EXPECT_EQ(pixel(out, 320, 320), (std::array<unsigned, 4>{0, 0, 255, 255}));
}

TEST_F(ImageEditTest, AnEmptyCropCannotBeSaved) {
  ImageEdit edit;
  edit.crop = {0.5, 0, 0.001, 1};
  const fs::path file = picture("p.png", 100, 100);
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
  std::ofstream(file) << "not a picture";
  EXPECT_THROW(ImageEdit::load(file), ImageEdit::EditError);
  EXPECT_THROW(ImageEdit::load(folder_ / "missing.png"), ImageEdit::EditError);
}

// A JPEG whose EXIF orientation says "rotate 90 degrees clockwise to show".
fs::path withOrientation(const fs::path& jpeg, const fs::path& out) {
  std::ifstream in(jpeg, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                           std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + std::string("\0\0\0\0", 4);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xff);
  segment += payload;
  bytes.insert(2, segment);
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

TEST_F(ImageEditTest, APictureStoredSidewaysIsDecodedUpright) {
  const fs::path rotated = withOrientation(picture("wide.jpg", 40, 20), folder_ / "rotated.jpg");
  const Picture upright = ImageEdit::load(rotated);
  EXPECT_EQ(cairo_image_surface_get_width(upright.get()), 20);
  EXPECT_EQ(cairo_image_surface_get_height(upright.get()), 40);
  ImageEdit edit;
  edit.crop = {0, 0, 1, 0.5};
  EXPECT_EQ(edit.outputSize(20, 40), (std::pair<long, long>{20, 20}));
}

TEST_F(ImageEditTest, SavingWritesANewPrivateFolderInTheSourcesFormat) {
  struct Case {
    const char* source;
    const char* written;
    const char* format;
  };
  for (const Case& c : std::vector<Case>{{"photo.JPG", "photo.JPG", "jpeg"},
                                         {"photo.jpeg", "photo.jpeg", "jpeg"},
                                         {"shot.png", "shot.png", "png"},
                                         {"scan.tiff", "scan.png", "png"}}) {
    fs::path source = folder_ / c.source;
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
    const fs::path second = ImageEdit::write(edit, source, out);
    EXPECT_EQ(first.filename(), c.written) << c.source;
    EXPECT_NE(first.parent_path(), second.parent_path()) << "each save has its own folder";
    EXPECT_EQ(first.parent_path().parent_path(), out);
    for (const fs::path& folder : {out, first.parent_path()}) {
      struct stat info {};
      ASSERT_EQ(stat(folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(first.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, c.format) << c.source;
    g_free(name);
    const Picture back = ImageEdit::load(first);
    EXPECT_EQ(cairo_image_surface_get_width(back.get()), 15);
    EXPECT_TRUE(fs::exists(source)) << "the source stays";
  }
}

}  // namespace
}  // namespace quenvale
