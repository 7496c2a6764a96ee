#pragma once
// What the attachment shelf decides without a display: the attachments it shows, its header's
// texts, the grid's size, a tile's look while its file downloads, the context menu, a file's
// content type, how a file is previewed, and the names a dragged-out file gets. Tested headless.
//
// Names and types come from mail: a name reaches the file system only as one safe path component
// (the model's own cleaning), and nothing here ever picks a program.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/attachment.hpp"

namespace kestovar::shelf {

/// The attachments that are not inline, in their given order.
std::vector<quenvale::Attachment> shownAttachments(const std::vector<quenvale::Attachment>& all);

/// The header: "1 Attachment" or "%lld Attachments", the total size, and whether "Save All" is
/// offered (two or more) with its help.
struct Header {
  std::string count;
  std::string total;
  bool saveAll = false;
  std::string saveAllHelp;
  bool operator==(const Header&) const = default;
};
Header header(const std::vector<quenvale::Attachment>& shown);

/// A byte count as the desktop writes file sizes.
std::string sizeText(std::int64_t bytes);
/// The size of the file the attachment saves as. The stored size is that of the encoded part:
/// base64 text (76 characters a line) holds three bytes in four characters, so a 14-byte file
/// announced as 20 is shown as 15 bytes (the padding is not known before the download: at most
/// two bytes over). Other encodings keep their size.
std::int64_t decodedSize(const quenvale::Attachment& attachment);

/// Tiles are 230 × 48 with 8 between them; at most three rows show, further ones scroll.
inline constexpr int tileWidth = 230;
inline constexpr int tileHeight = 48;
inline constexpr int tileSpacing = 8;
struct GridSize {
  int width = 0;
  int height = 0;
  int perRow = 0;
  bool operator==(const GridSize&) const = default;
};
/// For a proposed width (none: 600): tiles a row, and the height of at most three rows.
GridSize gridSize(std::optional<int> proposedWidth, std::size_t count);

/// A tile: idle (on disk or not) or downloading with a progress entry.
struct Tile {
  double iconOpacity = 1.0;
  bool ring = false;
  double ringValue = 0;
  std::string tooltip;
  bool operator==(const Tile&) const = default;
};
Tile tile(const quenvale::Attachment& attachment, std::optional<double> progress);
/// The progress entry of an attachment, or none (no id, or not downloading).
std::optional<double> progressOf(const quenvale::Attachment& attachment,
                                 const std::map<std::int64_t, double>& progress);

/// The progress map handed to the grid: the entries of the shown attachments only.
std::map<std::int64_t, double> shownProgress(const std::vector<quenvale::Attachment>& shown,
                                             const std::map<std::int64_t, double>& progress);

/// The context menu for `selected` attachments of a shelf holding `total`.
enum class MenuAction { open, preview, separator, save, saveAll };
struct MenuItem {
  MenuAction action;
  std::string title;
  bool operator==(const MenuItem&) const = default;
};
std::vector<MenuItem> contextMenu(std::size_t selected, std::size_t total);

/// The selection to act on after a right click on `clicked` (an index, or none: empty space):
/// none means no menu; a click outside the selection replaces it by that tile alone.
std::optional<std::vector<std::size_t>> menuSelection(std::optional<std::size_t> clicked,
                                                      const std::vector<std::size_t>& selected);

/// The selection after a click on tile `clicked`, as the shelf's grid selects: that tile alone; with
/// `toggle` (Control) that tile added or taken out; with `extend` (Shift) the tiles from `anchor`
/// (the last one clicked without Shift; none: the clicked one) to it, in place of the selection,
/// or added to it with `toggle` too. Sorted.
std::vector<std::size_t> clickSelection(const std::vector<std::size_t>& selected, std::size_t clicked, bool toggle,
                                        bool extend, std::optional<std::size_t> anchor);

/// What a double click opens: the whole selection when the clicked tile is in it, else that tile.
std::vector<std::size_t> doubleClickTargets(std::size_t clicked, const std::vector<std::size_t>& selected);

/// The content type (a MIME type): the attachment's MIME type when the desktop knows it, else the
/// one its file name's extension gives, else "application/octet-stream".
std::string contentType(const quenvale::Attachment& attachment);

/// How a file is previewed in our own window: an image, a PDF, text, or not at all (opened with
/// the default program after the "could run code" check instead).
enum class Preview { image, pdf, text, none };
Preview previewKind(const quenvale::Attachment& attachment);
/// Text previews read at most this many bytes.
inline constexpr std::size_t previewTextLimit = 512 * 1024;

/// PDF previews draw at most 30 pages, at 1.5 pixels a point (108 dots an inch), each page at most
/// 4 million pixels and 4096 on a side (drawn smaller when it would be larger) and all together
/// at most 40 million pixels (160 MB): a page that would go past the total, and every page after
/// it, are left for the file to show.
inline constexpr int pdfPageLimit = 30;
inline constexpr double pdfPixelsPerPoint = 1.5;
inline constexpr long long pdfPagePixels = 4'000'000;
inline constexpr int pdfPageSide = 4096;
inline constexpr long long pdfTotalPixels = 40'000'000;
/// A page's size in points, as the document gives it.
struct PageSize {
  double width = 0;
  double height = 0;
};
/// How one page is drawn: its index, the pixels a point and the size that gives.
struct PageDrawing {
  int page = 0;
  double pixelsPerPoint = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PageDrawing&) const = default;
};
struct PDFPreviewPlan {
  std::vector<PageDrawing> pages;
  /// Pages of the document after the last one drawn, told as "more pages".
  int more = 0;
  bool operator==(const PDFPreviewPlan&) const = default;
};
/// The pages drawn of a document of `pageCount` pages whose first pages have `sizes` (at least
/// the first 30, or all). A page of no area (or a size that is no number) is skipped.
PDFPreviewPlan pdfPreviewPlan(const std::vector<PageSize>& sizes, int pageCount);

/// The name a dragged-out file gets: the model's safe name ("/" and ":" made "-", one path
/// component, never "." or "..", "Attachment" when nothing is left).
std::string promisedName(std::string_view fileName);
/// A path in `folder` where nothing exists: the name, else "base 2.ext" … "base 999.ext", else a
/// random UUID, "-" and the name.
std::filesystem::path uniqueDestination(const std::filesystem::path& folder, std::string_view fileName);

/// The private folder dragged-out files are offered from (created 0700 by the caller), under
/// the user's cache folder: `cache`/pelwyn-drag.
std::filesystem::path dragFolder(const std::filesystem::path& cache);

}  // namespace kestovar::shelf
