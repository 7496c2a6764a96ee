/*
 * Works out what the shelf shows and does from plain values, without touching a widget: texts,
 * tile layout, selections, menu entries, preview kinds, page plans and file names. contentType
 * also reads the desktop's type database, and uniqueDestination asks the file system. Selections
 * are lists of positions, returned in ascending order. header adds up decodedSize, previewKind
 * rests on contentType, and drags take their folder and target names from here.
 */
#include "app/window/attachment_shelf/shelf_rules.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "app/model/messages/attachment_ops.hpp"
#include "core/support/crypto.hpp"
#include "core/support/localized.hpp"

namespace kestovar::shelf {

namespace fs = std::filesystem;
using quenvale::Attachment;
using quenvale::localized;
using quenvale::localizedCount;

namespace {

std::string formatCount(const char* one, const char* many, std::size_t count) {
  return localizedCount(one, many, static_cast<long long>(count));
}

// The content types the desktop's type database registers, read once.
const std::set<std::string>& registeredTypes() {
  // Filled on the first call and kept, so a type registered later is not seen until the program
  // starts again.
  static const std::set<std::string> types = [] {
    std::set<std::string> out;
    GList* all = g_content_types_get_registered();
    for (GList* item = all; item; item = item->next) out.insert(static_cast<const char*>(item->data));
    g_list_free_full(all, g_free);
    return out;
  }();
  return types;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isA(const std::string& type, const char* super) { return g_content_type_is_a(type.c_str(), super); }

}  // namespace

std::vector<Attachment> shownAttachments(const std::vector<Attachment>& all) {
  std::vector<Attachment> out;
  for (const auto& attachment : all)
    if (!attachment.isInline) out.push_back(attachment);
  return out;
}

std::string sizeText(std::int64_t bytes) {
  gchar* text = g_format_size(static_cast<guint64>(std::max<std::int64_t>(0, bytes)));
  std::string out = text;
  g_free(text);
  return out;
}

// Estimates the size after decoding. For 7800 bytes of base64, 100 full lines of 78 lose their
// CRLFs, leaving 7600 characters, which make 5700 bytes. A remainder of 2 or 3 characters adds 1
// or 2 bytes. Padding counts as data, so the result can be up to two bytes high.
std::int64_t decodedSize(const Attachment& attachment) {
  const std::int64_t size = std::max<std::int64_t>(0, attachment.size);
  std::string encoding = attachment.encoding.value_or("");
  for (char& c : encoding) c = static_cast<char>(g_ascii_tolower(c));
  if (encoding != "base64") return size;
  const std::int64_t characters = size - 2 * (size / 78);  // each full line ends in CRLF
  return characters / 4 * 3 + std::max<std::int64_t>(0, characters % 4 - 1);
}

Header header(const std::vector<Attachment>& shown) {
  Header out;
  out.count = formatCount("%lld Attachment", "%lld Attachments", shown.size());
  if (shown.size() == 1) out.count = localized("1 Attachment");
  std::int64_t total = 0;
  for (const auto& attachment : shown) total += decodedSize(attachment);
  out.total = sizeText(total);
  out.saveAll = shown.size() >= 2;
  if (out.saveAll)
    out.saveAllHelp =
        formatCount("Save all %lld attachment to a folder", "Save all %lld attachments to a folder", shown.size());
  return out;
}

GridSize gridSize(std::optional<int> proposedWidth, std::size_t count) {
  const int width = proposedWidth && *proposedWidth > 0 ? *proposedWidth : 600;
  // n tiles have n - 1 gaps, so one spacing is added to the width before dividing by a tile with
  // its gap. A width too narrow for one tile still gives one per row.
  const int perRow = std::max(1, (width + tileSpacing) / (tileWidth + tileSpacing));
  const int rows = static_cast<int>((count + static_cast<std::size_t>(perRow) - 1) / static_cast<std::size_t>(perRow));
  // With 3 per row, 7 files make 3 rows and 10 make 4, but the height stops at 3 rows and the 2
  // gaps between them. No files still give the height of one tile.
  const int visible = std::min(rows, 3);
  const int height = std::max(tileHeight, visible * tileHeight + std::max(visible - 1, 0) * tileSpacing);
  return {width, height, perRow};
}

std::optional<double> progressOf(const Attachment& attachment, const std::map<std::int64_t, double>& progress) {
  if (!attachment.id) return std::nullopt;
  auto found = progress.find(*attachment.id);
  if (found == progress.end()) return std::nullopt;
  return found->second;
}

std::map<std::int64_t, double> shownProgress(const std::vector<Attachment>& shown,
                                             const std::map<std::int64_t, double>& progress) {
  std::map<std::int64_t, double> out;
  // An entry means the id is set, as progressOf returns nothing without one, so it can be
  // dereferenced here.
  for (const auto& attachment : shown)
    if (auto entry = progressOf(attachment, progress)) out[*attachment.id] = *entry;
  return out;
}

Tile tile(const Attachment& attachment, std::optional<double> progress) {
  if (!progress) return {1.0, false, 0, attachment.filename};
  const double fraction = std::clamp(*progress, 0.0, 1.0);
  // The percentage is cut, not rounded, and does not share the floor of the bar value: progress
  // 0.015 reads 1% while the value beside it is 0.03.
  const int percent = static_cast<int>(fraction * 100.0);
  return {0.35, true, std::max(fraction, 0.03),
          attachment.filename + localized(" — downloading, ") + std::to_string(percent) + "%"};
}

std::vector<MenuItem> contextMenu(std::size_t selected, std::size_t total) {
  std::vector<MenuItem> items;
  items.push_back({MenuAction::open, selected < 2
                                         ? localized("Open Attachment")
                                         : formatCount("Open %lld Attachment", "Open %lld Attachments", selected)});
  items.push_back({MenuAction::preview, localized("Preview Attachment")});
  items.push_back({MenuAction::separator, ""});
  items.push_back({MenuAction::save, selected < 2
                                         ? localized("Save Attachment…")
                                         : formatCount("Save %lld Attachment…", "Save %lld Attachments…", selected)});
  // Left out when the whole list is selected, since the save entry above then covers it: 2 of 5
  // gets it, 5 of 5 does not.
  if (total > 1 && selected != total) items.push_back({MenuAction::saveAll, localized("Save All Attachments…")});
  return items;
}

std::optional<std::vector<std::size_t>> menuSelection(std::optional<std::size_t> clicked,
                                                      const std::vector<std::size_t>& selected) {
  if (!clicked) return std::nullopt;
  // A click outside the selection targets the clicked position alone; inside, the whole selection.
  if (std::find(selected.begin(), selected.end(), *clicked) == selected.end())
    return std::vector<std::size_t>{*clicked};
  auto out = selected;
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::size_t> clickSelection(const std::vector<std::size_t>& selected, std::size_t clicked, bool toggle,
                                        bool extend, std::optional<std::size_t> anchor) {
  // Without toggle the old selection is dropped. extend is tested first, so with both set a range
  // is added and nothing removed: {0}, anchor 2, click 5 gives {0, 2, 3, 4, 5}. With toggle alone,
  // clicking 4 in {1, 4} leaves {1}. Without an anchor, the range is the clicked position.
  std::vector<std::size_t> out = toggle ? selected : std::vector<std::size_t>{};
  if (extend) {
    const std::size_t from = std::min(anchor.value_or(clicked), clicked);
    const std::size_t to = std::max(anchor.value_or(clicked), clicked);
    for (std::size_t i = from; i <= to; ++i)
      if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  } else if (auto at = std::find(out.begin(), out.end(), clicked); toggle && at != out.end()) {
    out.erase(at);
  } else {
    out.push_back(clicked);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::size_t> doubleClickTargets(std::size_t clicked, const std::vector<std::size_t>& selected) {
  if (std::find(selected.begin(), selected.end(), clicked) == selected.end()) return {clicked};
  auto out = selected;
  std::sort(out.begin(), out.end());
  return out;
}

std::string contentType(const Attachment& attachment) {
  const auto& known = registeredTypes();
  const std::string mime = lowered(attachment.mimeType);
  if (!mime.empty()) {
    gchar* type = g_content_type_from_mime_type(mime.c_str());
    std::string out = type ? type : "";
    g_free(type);
    // A declared type counts only when the desktop registers it; otherwise the file name's
    // extension is tried.
    if (!out.empty() && known.count(out)) return out;
  }
  const fs::path name(attachment.filename);
  if (name.has_extension()) {
    // By the extension only: the name's other parts never choose a type.
    const std::string probe = "file" + lowered(name.extension().string());
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
    std::string out = type ? type : "";
    g_free(type);
    if (!out.empty() && !uncertain && out != "application/octet-stream") return out;
  }
  return "application/octet-stream";
}

Preview previewKind(const Attachment& attachment) {
  const std::string type = contentType(attachment);
  for (const char* image : {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/tiff", "image/webp"})
    if (type == image) return Preview::image;
  if (type == "application/pdf") return Preview::pdf;
  // Goes by the type hierarchy, so types derived from text/plain match too, unlike the exact
  // comparisons above.
  if (isA(type, "text/plain")) return Preview::text;
  return Preview::none;
}

PDFPreviewPlan pdfPreviewPlan(const std::vector<PageSize>& sizes, int pageCount) {
  PDFPreviewPlan plan;
  long long total = 0;
  int next = 0;
  const int considered = std::min({pageCount, pdfPageLimit, static_cast<int>(sizes.size())});
  for (; next < considered; ++next) {
    const PageSize size = sizes[static_cast<std::size_t>(next)];
    // A page with an unusable size is skipped but still passed by next, so it does not count in
    // more.
    if (!(std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0)) continue;
    const double area = size.width * size.height;
    const double scale = std::min({pdfPixelsPerPoint, std::sqrt(static_cast<double>(pdfPagePixels) / area),
                                   pdfPageSide / size.width, pdfPageSide / size.height});
    // Whole pixels, at least one, never past the bounds the scale keeps (rounding up could; the
    // little added keeps a side the scale makes exactly whole from falling a pixel short).
    const int width = std::clamp(static_cast<int>(std::floor(size.width * scale + 1e-6)), 1, pdfPageSide);
    const int height = std::clamp(static_cast<int>(std::floor(size.height * scale + 1e-6)), 1, pdfPageSide);
    const long long pixels = static_cast<long long>(width) * height;
    // Stops at the first page that would exceed the total instead of trying smaller ones after it.
    // next stays on that page: if it is page index 4 of 10, more is 6.
    if (total + pixels > pdfTotalPixels) break;
    total += pixels;
    plan.pages.push_back({next, scale, width, height});
  }
  plan.more = std::max(0, pageCount - next);
  return plan;
}

std::string promisedName(std::string_view fileName) { return AttachmentOps::saveName(fileName); }

fs::path uniqueDestination(const fs::path& folder, std::string_view fileName) {
  const std::string name = promisedName(fileName);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as taken, and so does a path
  // whose status can't be read. Nothing is created, so the name is reserved only once the caller
  // writes the file.
  auto free = [&](const fs::path& path) { return fs::symlink_status(path, error).type() == fs::file_type::not_found; };
  if (free(folder / name)) return folder / name;
  const fs::path asPath(name);
  const std::string extension = asPath.has_extension() ? asPath.extension().string() : "";
  // Only the last extension is split off: a taken "a.tar.gz" is followed by "a.tar 2.gz".
  const std::string base = extension.empty() ? name : asPath.stem().string();
  for (int i = 2; i <= 999; ++i) {
    fs::path candidate = folder / (base + " " + std::to_string(i) + extension);
    if (free(candidate)) return candidate;
  }
  return folder / (quenvale::randomUUIDString() + "-" + name);
}

// privateDragFolder creates just this folder and its parent, so a deeper path would need more
// steps there.
fs::path dragFolder(const fs::path& cache) { return cache / "pelwyn-drag"; }

}  // namespace kestovar::shelf
