// The attachment shelf decided without a display: shown attachments, header, grid size, tiles
// while downloading, the context menu and clicks, content types and previews, and the names a
// dragged-out file gets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/window/attachment_shelf/shelf_rules.hpp"
#include "app/window/reader/card_files.hpp"

namespace kestovar::shelf {
namespace {

namespace fs = std::filesystem;
using quenvale::Attachment;

Attachment file(std::int64_t id, std::string name, std::int64_t size = 1000, std::string mime = "",
                bool isInline = false) {
  Attachment a;
  a.id = id;
  a.filename = std::move(name);
  a.size = size;
  a.mimeType = std::move(mime);
  a.isInline = isInline;
  return a;
}

TEST(AttachmentShelf, ShowsTheFilesThatAreNotInlineWithTheirHeader) {
  const std::vector<Attachment> all = {file(1, "logo.png", 10, "image/png", true), file(2, "a.pdf", 1500),
                                       file(3, "b.txt", 500)};
  const auto shown = shownAttachments(all);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, 2);
  EXPECT_EQ(header(shown), (Header{"2 Attachments", sizeText(2000), true, "Save all 2 attachments to a folder"}));
  EXPECT_EQ(header({shown[0]}), (Header{"1 Attachment", sizeText(1500), false, ""}));
  EXPECT_TRUE(shownAttachments({all[0]}).empty());  // all inline: no shelf
}

TEST(AttachmentShelf, SizesAreThoseOfTheDecodedFiles) {
  auto encoded = [](std::int64_t size, std::optional<std::string> encoding) {
    Attachment a = file(1, "a.txt", size);
    a.encoding = std::move(encoding);
    return a;
  };
  struct Case {
    const char* name;
    Attachment attachment;
    std::int64_t shown;
  };
  const Case cases[] = {
      {"a 14-byte file in base64 (20 characters)", encoded(20, "base64"), 15},
      {"the encoding's name in any case", encoded(20, "BASE64"), 15},
      {"one full line and its CRLF, then four characters", encoded(76 + 2 + 4, "base64"), 60},
      {"a cut group", encoded(22, "base64"), 16},
      {"7bit keeps its size", encoded(500, "7bit"), 500},
      {"no encoding keeps its size", encoded(500, std::nullopt), 500},
      {"a negative size shows nothing", encoded(-4, "base64"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(decodedSize(c.attachment), c.shown) << c.name;
  EXPECT_EQ(header({encoded(20, "base64"), encoded(82, "base64")}).total, sizeText(75)) << "the total too";
}

TEST(AttachmentShelf, GridHoldsAtMostThreeRows) {
  struct Case {
    std::optional<int> width;
    std::size_t count;
    GridSize expected;
  };
  for (const auto& c : std::vector<Case>{{600, 5, {600, 160, 2}},
                                         {600, 7, {600, 160, 2}},
                                         {100, 2, {100, 104, 1}},
                                         {600, 0, {600, 48, 2}},
                                         {std::nullopt, 3, {600, 104, 2}},
                                         {714, 3, {714, 48, 3}}}) {
    EXPECT_EQ(gridSize(c.width, c.count), c.expected) << c.width.value_or(-1) << " " << c.count;
  }
}

TEST(AttachmentShelf, TileShowsDownloadProgress) {
  const Attachment report = file(9, "report.pdf");
  EXPECT_EQ(tile(report, std::nullopt), (Tile{1.0, false, 0, "report.pdf"}));
  EXPECT_EQ(tile(report, 0.424), (Tile{0.35, true, 0.424, "report.pdf — downloading, 42%"}));
  EXPECT_EQ(tile(report, 0.0), (Tile{0.35, true, 0.03, "report.pdf — downloading, 0%"}));

  const std::map<std::int64_t, double> progress = {{9, 0.5}, {10, 0.2}};
  Attachment unsaved = file(0, "x");
  unsaved.id.reset();
  EXPECT_EQ(progressOf(report, progress), 0.5);
  EXPECT_EQ(progressOf(unsaved, progress), std::nullopt);
  EXPECT_EQ(shownProgress({report, unsaved}, progress), (std::map<std::int64_t, double>{{9, 0.5}}));
}

TEST(AttachmentShelf, ContextMenuAndClicks) {
  using A = MenuAction;
  struct Case {
    std::size_t selected;
    std::size_t total;
    std::vector<MenuItem> expected;
  };
  for (const auto& c : std::vector<Case>{
           {1,
            3,
            {{A::open, "Open Attachment"},
             {A::preview, "Preview Attachment"},
             {A::separator, ""},
             {A::save, "Save Attachment…"},
             {A::saveAll, "Save All Attachments…"}}},
           {3,
            3,
            {{A::open, "Open 3 Attachments"},
             {A::preview, "Preview Attachment"},
             {A::separator, ""},
             {A::save, "Save 3 Attachments…"}}},
           {1,
            1,
            {{A::open, "Open Attachment"},
             {A::preview, "Preview Attachment"},
             {A::separator, ""},
             {A::save, "Save Attachment…"}}},
       }) {
    EXPECT_EQ(contextMenu(c.selected, c.total), c.expected) << c.selected << " of " << c.total;
  }
  // A right click outside the selection selects that tile alone; on empty space there is no menu.
  EXPECT_EQ(menuSelection(2, {0, 1}), (std::vector<std::size_t>{2}));
  EXPECT_EQ(menuSelection(1, {1, 0}), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(menuSelection(std::nullopt, {0}), std::nullopt);
  // A double click on one of three selected tiles opens all three; elsewhere only that tile.
  EXPECT_EQ(doubleClickTargets(1, {2, 0, 1}), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(doubleClickTargets(3, {0, 1}), (std::vector<std::size_t>{3}));
}

TEST(AttachmentShelf, AClickSelectsAsTheGridDoes) {
  using V = std::vector<std::size_t>;
  struct Case {
    V selected;
    std::size_t clicked;
    bool toggle, extend;
    std::optional<std::size_t> anchor;
    V expected;
  };
  for (const auto& c : std::vector<Case>{
           {{0, 2}, 1, false, false, 0, {1}},        // alone
           {{0, 2}, 1, true, false, 0, {0, 1, 2}},   // Control adds
           {{0, 1, 2}, 1, true, false, 0, {0, 2}},   // Control takes out
           {{3}, 1, false, true, 3, {1, 2, 3}},      // Shift: from the anchor, in place of the selection
           {{5}, 1, true, true, 3, {1, 2, 3, 5}},    // Control+Shift adds the range
           {{}, 2, false, true, std::nullopt, {2}},  // Shift with no anchor: the file alone
       })
    EXPECT_EQ(clickSelection(c.selected, c.clicked, c.toggle, c.extend, c.anchor), c.expected) << c.clicked;
}

// A card's files in a conversation: their selection, what a key, the menu and a double click act
// on, and the state the page draws (the shelf's tile look).
TEST(CardFiles, SelectActAndDrawAsTheShelf) {
  using reader::CardFiles;
  const CardFiles::Files attachments = {file(1, "logo.png", 10, "image/png", true), file(2, "a.pdf"), file(3, "b.txt"),
                                        file(4, "c.csv")};
  auto noId = file(9, "lost.txt");
  noId.id.reset();
  auto withLost = attachments;
  withLost.push_back(noId);
  const auto files = CardFiles::listed(withLost);  // the inline logo and the file without id are not listed
  ASSERT_EQ(files.size(), 3u);
  auto names = [](const CardFiles::Files& list) {
    std::string out;
    for (const auto& f : list) out += f.filename + " ";
    return out;
  };

  CardFiles cards;
  EXPECT_FALSE(cards.click(7, files, 1, false, false)) << "the inline logo is not a file of the card";
  ASSERT_TRUE(cards.click(7, files, 2, false, false));
  ASSERT_TRUE(cards.click(7, files, 4, false, true));  // Shift: a.pdf to c.csv
  EXPECT_EQ(names(cards.selection(7, files)), "a.pdf b.txt c.csv ");
  EXPECT_TRUE(cards.selection(8, files).empty()) << "each card has a selection of its own";
  // A double click on one of the selected opens them all; a key or the menu acts on them too.
  EXPECT_EQ(names(cards.doubleClick(7, files, 3)), "a.pdf b.txt c.csv ");
  EXPECT_EQ(names(cards.actOn(7, files, 3)), "a.pdf b.txt c.csv ");
  ASSERT_TRUE(cards.click(7, files, 3, true, false));  // Control takes b.txt out
  // On a file outside the selection: that file alone, which becomes the selection.
  EXPECT_EQ(names(cards.doubleClick(7, files, 3)), "b.txt ");
  EXPECT_EQ(names(cards.selection(7, files)), "a.pdf c.csv ") << "a double click selects nothing";
  EXPECT_EQ(names(cards.actOn(7, files, 3)), "b.txt ");
  EXPECT_EQ(names(cards.selection(7, files)), "b.txt ");
  EXPECT_TRUE(cards.actOn(7, files, 99).empty());

  // The page draws the selection and the shelf's ring and tooltip while a file downloads.
  const std::map<std::int64_t, CardFiles::Files> shown = {{7, files}};
  const auto state = nlohmann::json::parse(cards.pageState(shown, {{2, 0.424}}));
  ASSERT_EQ(state.size(), 3u);
  EXPECT_EQ(state[0],
            (nlohmann::json{{"m", 7}, {"a", 2}, {"s", false}, {"r", 0.424}, {"t", tile(files[0], 0.424).tooltip}}));
  EXPECT_EQ(state[1]["s"], true);
  EXPECT_EQ(state[1]["r"], -1.0);
  EXPECT_EQ(state[1]["t"], "b.txt");
  EXPECT_EQ(cards.spoken(7, files, 3, {}), "b.txt, " + sizeText(1000) + ", selected, attachment 2 of 3");

  // A card whose files changed keeps only those it still lists; a card gone is forgotten.
  cards.keep({{7, {files[0], files[2]}}});
  EXPECT_TRUE(cards.selection(7, files).empty());
  ASSERT_TRUE(cards.click(7, files, 4, false, false));
  cards.keep({});
  EXPECT_TRUE(cards.selection(7, files).empty());
}

TEST(AttachmentShelf, TypesComeFromTheMimeTypeThenTheExtension) {
  struct Case {
    const char* mime;
    const char* name;
    const char* type;
    Preview preview;
  };
  for (const auto& c : std::vector<Case>{
           {"image/png", "scan.pdf", "image/png", Preview::image},
           {"", "scan.pdf", "application/pdf", Preview::pdf},
           {"application/x-unheard-of", "scan.PDF", "application/pdf", Preview::pdf},
           {"text/plain", "notes", "text/plain", Preview::text},
           {"", "notes", "application/octet-stream", Preview::none},
           {"application/zip", "a.zip", "application/zip", Preview::none},
           // A name that looks harmless does not make an image of a program.
           {"application/x-executable", "photo.jpg", "application/x-executable", Preview::none},
           {"image/svg+xml", "a.svg", "image/svg+xml", Preview::text},
       }) {
    const Attachment a = file(1, c.name, 1, c.mime);
    EXPECT_EQ(contentType(a), c.type) << c.mime << " " << c.name;
    EXPECT_EQ(previewKind(a), c.preview) << c.mime << " " << c.name;
  }
}

// A PDF's preview is bounded by what it draws, not by what the file declares: a 3 KB file can
// hold thirty pages of 14,400 points (21,600 pixels a side at the preview's scale).
TEST(AttachmentShelf, PDFPreviewsDrawWithinTheirBounds) {
  const PageSize a4{595, 842}, huge{14400, 14400}, strip{14400, 3};
  // Ordinary pages keep the preview's scale, thirty of them.
  const PDFPreviewPlan letters = pdfPreviewPlan(std::vector<PageSize>(30, a4), 31);
  ASSERT_EQ(letters.pages.size(), 30u);
  EXPECT_EQ(letters.pages[0], (PageDrawing{0, 1.5, 892, 1263}));
  EXPECT_EQ(letters.more, 1);
  // A huge page is drawn smaller, to the bound of a page; a strip to the bound of a side.
  const PDFPreviewPlan one = pdfPreviewPlan({huge, strip}, 2);
  ASSERT_EQ(one.pages.size(), 2u);
  EXPECT_LE(static_cast<long long>(one.pages[0].width) * one.pages[0].height, pdfPagePixels);
  EXPECT_GE(static_cast<long long>(one.pages[0].width) * one.pages[0].height, pdfPagePixels * 99 / 100);
  EXPECT_EQ(one.pages[1].width, pdfPageSide);
  EXPECT_EQ(one.pages[1].height, 1);
  // Thirty huge pages: the total bound stops them, and the rest are told as more pages.
  const PDFPreviewPlan many = pdfPreviewPlan(std::vector<PageSize>(30, huge), 30);
  long long total = 0;
  for (const PageDrawing& page : many.pages) total += static_cast<long long>(page.width) * page.height;
  EXPECT_LE(total, pdfTotalPixels);
  EXPECT_EQ(many.pages.size(), 10u);
  EXPECT_EQ(many.more, 20);
  // Pages of no area, or of sizes that are no numbers, are skipped; pages past the sizes given
  // (they could not be read) count as more.
  const PDFPreviewPlan odd = pdfPreviewPlan({{0, 842}, {-5, 5}, {NAN, 5}, {INFINITY, 5}, a4}, 9);
  ASSERT_EQ(odd.pages.size(), 1u);
  EXPECT_EQ(odd.pages[0].page, 4);
  EXPECT_EQ(odd.more, 4);
  EXPECT_EQ(pdfPreviewPlan({}, 0), PDFPreviewPlan{});
}

class DragNames : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shelf-names-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }
  void touch(const std::string& name) { std::ofstream(folder / name) << "x"; }
  fs::path folder;
};

TEST_F(DragNames, NamesFromMailBecomeOneSafeComponent) {
  struct Case {
    const char* from;
    const char* name;
  };
  for (const auto& c : std::vector<Case>{{"a/b:c.txt", "a-b-c.txt"},
                                         {"", "Attachment"},
                                         {"..", "Attachment"},
                                         {".", "Attachment"},
                                         {"../../.bashrc", "-..-.bashrc"},
                                         {".hidden", "hidden"}}) {
    const std::string name = promisedName(c.from);
    EXPECT_NE(name, "..") << c.from;
    EXPECT_EQ(name.find('/'), std::string::npos) << c.from;
    EXPECT_FALSE(name.starts_with('.')) << c.from;
    EXPECT_EQ(name, c.name) << c.from;
  }
}

TEST_F(DragNames, ADroppedFileNeverReplacesOne) {
  touch("report.pdf");
  touch("report 2.pdf");
  EXPECT_EQ(uniqueDestination(folder, "report.pdf"), folder / "report 3.pdf");
  touch("notes");
  EXPECT_EQ(uniqueDestination(folder, "notes"), folder / "notes 2");
  EXPECT_EQ(uniqueDestination(folder, "fresh.txt"), folder / "fresh.txt");
  // A dangling link counts as taken: writing through it would land elsewhere.
  fs::create_symlink("/nonexistent-target", folder / "link.txt");
  EXPECT_EQ(uniqueDestination(folder, "link.txt"), folder / "link 2.txt");
  // All of 2 to 999 taken: a fresh UUID before the name.
  touch("full.txt");
  for (int i = 2; i <= 999; ++i) touch("full " + std::to_string(i) + ".txt");
  const auto last = uniqueDestination(folder, "full.txt");
  EXPECT_EQ(last.parent_path(), folder);
  EXPECT_TRUE(last.filename().string().ends_with("-full.txt")) << last;
  EXPECT_EQ(last.filename().string().size(), 36u + 1u + 8u) << last;
}

}  // namespace
}  // namespace kestovar::shelf
