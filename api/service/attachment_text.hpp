#pragma once
// The text of an attachment for a language model: the text layer of a PDF (poppler), the words of
// a Word (.docx) or OpenDocument (.odt) text (libzip and expat), RTF, legacy Word (.doc) and web
// archives (readers of our own), HTML through the mail HTML reader (nothing is fetched) and plain
// text. Every reader works under fixed limits of bytes, entries, pages and nesting, so a hostile
// file costs bounded memory and work and ends in a refusal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mailapi::attachment_text {

/// What the attachment is, by its MIME type (or, for a type not known here, its file name).
enum class Kind { pdf, html, rtf, plainText, data };

/// The kind of a MIME type, lower-cased first; a type this table does not know falls back on
/// the extension of `filename`, and then on data.
Kind kind(std::string_view mimeType, std::string_view filename);

/// ASCII letters lowered, other bytes kept: media types and file-name extensions compare this way.
std::string asciiLowered(std::string_view text);

struct Limits {
  /// Files over this size are not opened at all.
  std::int64_t maxFileBytes = 64 * 1024 * 1024;
  /// Text beyond this many bytes is not kept (the answer is cut long before).
  std::size_t maxTextBytes = 16 * 1024 * 1024;
  /// PDFs with more pages than this are refused.
  int maxPDFPages = 2000;
  /// Archives (.docx, .odt) with more entries than this are refused.
  std::int64_t maxZipEntries = 5000;
  /// The document part of an archive may inflate to at most this many bytes ...
  std::int64_t maxInflatedBytes = 32 * 1024 * 1024;
  /// ... and, past its first MiB, to at most this many times its compressed size.
  std::int64_t maxInflateRatio = 100;
  /// XML elements nested deeper than this are refused.
  int maxXMLDepth = 256;
  /// RTF groups and property-list containers nested deeper than this are refused.
  int maxNestingDepth = 256;
  /// Word piece tables with more pieces than this are refused.
  std::int64_t maxWordPieces = 100000;
  /// Property lists (web archives) with more objects than this are refused; a binary list's
  /// shared objects count each time they are reached.
  std::int64_t maxPlistObjects = 100000;
};

/// What reading cost, for the callers that check the limits held.
struct Work {
  std::int64_t bytesRead = 0;       ///< bytes read from the file or inflated from the archive
  std::int64_t pagesRead = 0;       ///< PDF pages whose text was taken
  std::int64_t deepestElement = 0;  ///< deepest XML element, RTF group or property-list container reached
  std::int64_t objectsRead = 0;     ///< Word pieces walked, property-list objects decoded
};

struct Result {
  /// The text found (possibly empty for documents), or nothing.
  std::optional<std::string> text;
  /// True when the text stopped at Limits::maxTextBytes.
  bool cut = false;
  /// Set when a limit refused the file: a sentence saying which.
  std::optional<std::string> refusal;
  Work work;
};

/// The text of the file at `file`, read as `kind` says (and, for .docx and .odt, as the file's
/// own extension says). Never throws.
Result extract(const std::filesystem::path& file, Kind kind, const Limits& limits = {});

}  // namespace mailapi::attachment_text
