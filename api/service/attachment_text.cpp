// Attachment text under fixed limits.

#include "api/service/attachment_text.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "api/service/bounded_text.hpp"
#include "api/service/document_xml_text.hpp"
#include "api/service/pdf_text.hpp"
#include "api/service/rtf_text.hpp"
#include "api/service/web_archive_text.hpp"
#include "api/service/word_binary_text.hpp"
#include "core/text/html_reader.hpp"

namespace mailapi::attachment_text {

namespace {

// Turns an attachment on disk into text in two steps: kind() sorts it by MIME type, then by
// extension, and extract() picks a reader from that kind and the file's own extension. Zip
// documents are checked against the limits from their directory before anything is inflated, and
// .doc, RTF and web archives are told apart by their first bytes. A Result carries text, a refusal
// when a limit was hit, or neither when the file can't be read or no reader fits. Extensions are
// compared lowered and without the dot: "a/B.TXT" gives "txt", and a name whose only dot comes
// first gives none.
std::string extensionOf(std::string_view filename) {
  const auto slash = filename.find_last_of('/');
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return asciiLowered(filename.substr(dot + 1));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Expects a lowered type. Kind::data is a final answer, while nothing lets kind() go on to the
// file name.
std::optional<Kind> kindOfMIMEType(const std::string& type) {
  if (type == "application/pdf") return Kind::pdf;
  if (type == "text/html" || type == "application/xhtml+xml") return Kind::html;
  if (type == "text/rtf" || type == "application/rtf") return Kind::rtf;
  // Must follow the HTML and RTF tests, whose types would match here too, and precedes the data
  // test: image/svg+xml is read as text because of its suffix.
  if (type.starts_with("text/") || type == "application/json" || type == "application/xml" || endsWith(type, "+json") ||
      endsWith(type, "+xml"))
    return Kind::plainText;
  // Types that are known to be data, whatever the name says.
  if (type == "application/octet-stream" || type.starts_with("image/") || type.starts_with("audio/") ||
      type.starts_with("video/") || type == "application/zip")
    return Kind::data;
  return std::nullopt;
}

// Word and OpenDocument names are absent: they come out as data, and extract() recognises them by
// extension itself.
std::optional<Kind> kindOfExtension(const std::string& extension) {
  if (extension == "pdf") return Kind::pdf;
  if (extension == "html" || extension == "htm" || extension == "xhtml") return Kind::html;
  if (extension == "rtf") return Kind::rtf;
  for (const char* text : {"txt", "text", "json", "xml", "ics", "vcf", "csv", "md", "eml", "log"})
    if (extension == text) return Kind::plainText;
  return std::nullopt;
}

// Owns both the descriptor and the heap int that holds it, so each return of readPrefix closes the
// file.
struct FileCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

/// At most `limit` bytes of the file; `more` tells whether the file went on.
std::optional<std::string> readPrefix(const std::filesystem::path& file, std::size_t limit, bool& more, Work& work) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, FileCloser> guard(new int(fd));
  std::string bytes;
  std::array<char, 65536> buffer;
  more = false;
  while (true) {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    work.bytesRead += got;
    // Can't wrap below zero, since no more than `limit` bytes are ever kept.
    const auto room = limit - bytes.size();
    // With a limit of 100000, a first read of 65536 leaves room for 34464; a second full read is
    // cut to that and sets `more`. A file of exactly `limit` bytes fits, and the next read finds
    // its end.
    if (static_cast<std::size_t>(got) > room) {
      bytes.append(buffer.data(), room);
      more = true;
      break;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

// The limit applies to the bytes read, so for HTML `cut` means the markup was cut, however short
// the readable text is.
Result plainText(const std::filesystem::path& file, const Limits& limits, bool html) {
  Result result;
  bool more = false;
  auto bytes = readPrefix(file, limits.maxTextBytes, more, result.work);
  if (!bytes) return result;
  auto text = utf8OrLatin1(std::move(*bytes), more);
  // The reader only scans the markup: nothing it names is ever loaded.
  result.text = html ? quenvale::HTMLReader::readableText(text) : std::move(text);
  result.cut = more;
  return result;
}

std::optional<std::int64_t> fileSize(const std::filesystem::path& file) {
  std::error_code error;
  // The error_code overload reports a missing file without throwing.
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// Discarding closes the archive without writing anything back.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

Result documentText(const std::filesystem::path& file, DocumentXMLFormat format, const Limits& limits) {
  Result result;
  const auto size = fileSize(file);
  if (!size) return result;
  // Checked before libzip opens the file, so an oversized one costs only a look at its size.
  if (*size > limits.maxFileBytes) {
    result.refusal = "The document is too large to read here";
    return result;
  }
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(file.c_str(), ZIP_RDONLY, &error));
  if (!archive) return result;
  if (zip_get_num_entries(archive.get(), 0) > limits.maxZipEntries) {
    result.refusal =
        "The document holds more than " + std::to_string(limits.maxZipEntries) + " parts, too many to read here";
    return result;
  }
  const char* part = format == DocumentXMLFormat::word ? "word/document.xml" : "content.xml";
  zip_stat_t stat;
  zip_stat_init(&stat);
  // An archive without this part is not a document of the expected format: no text and no refusal.
  if (zip_stat(archive.get(), part, 0, &stat) != 0) return result;
  constexpr std::int64_t ratioFloor = 1024 * 1024;
  // Sizes in the zip directory count only when libzip marks them valid, hence the flag tests.
  if ((stat.valid & ZIP_STAT_SIZE) && static_cast<std::int64_t>(stat.size) > limits.maxInflatedBytes) {
    result.refusal = "The document's text unpacks to more than " +
                     std::to_string(limits.maxInflatedBytes / (1024 * 1024)) + " MB, too much to read here";
    return result;
  }
  // Small parts may pack tightly, so the ratio counts only above 1 MiB. With the default of 100,
  // 5000000 bytes packed into 50000 give 100 and pass; 5050000 give 101 and are refused. The max()
  // avoids dividing by a compressed size of zero.
  if ((stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE) &&
      static_cast<std::int64_t>(stat.size) > ratioFloor &&
      static_cast<std::int64_t>(stat.size) / std::max<std::int64_t>(1, stat.comp_size) > limits.maxInflateRatio) {
    result.refusal = "The document's text is packed too tightly to be a real document";
    return result;
  }
  // Declared after `archive`, so it is destroyed first: an entry must be closed before its
  // archive.
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen(archive.get(), part, 0));
  if (!entry) return result;

  // The reader pulls inflated bytes through the callback, so the part is never held whole here.
  return documentXMLText([&](char* buffer, std::size_t size) { return zip_fread(entry.get(), buffer, size); }, format,
                         limits);
}

/// Word, RTF and web-page files are often saved under each other's names (and a .doc may be a
/// newer Word archive), so the first bytes pick the reader.
Result documentByContent(const std::filesystem::path& file, const Limits& limits) {
  Result result;
  bool more = false;
  // Reads the whole file, as the readers below need all of it; `more` therefore means it is over
  // the file limit.
  auto bytes = readPrefix(file, static_cast<std::size_t>(limits.maxFileBytes), more, result.work);
  if (!bytes) return result;
  if (more) {
    result.refusal = "The document is too large to read here";
    return result;
  }
  const std::string_view head(*bytes);
  static constexpr std::string_view compoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (head.starts_with("{\\rtf")) return rtfText(head, limits);
  if (head.starts_with("bplist00")) return webArchiveText(head, limits);
  if (head.starts_with("PK\x03\x04")) return documentText(file, DocumentXMLFormat::word, limits);
  if (head.starts_with(compoundFile)) {
    std::vector<std::uint8_t> copy(head.begin(), head.end());
    // Frees the string so that only one copy stays in memory while the reader works. `head` points
    // into it and must not be used after this.
    bytes.reset();
    return wordBinaryText(std::move(copy), limits);
  }
  const auto opening = head.substr(0, 1024);
  // Tested before the general markup check below, since an XML property list also starts with '<'.
  if (opening.find("<plist") != std::string_view::npos || opening.find("<!DOCTYPE plist") != std::string_view::npos)
    return webArchiveText(head, limits);
  // Skips blanks and the bytes of a UTF-8 byte order mark ahead of the first tag.
  const auto first = opening.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  // Reads the file again, this time under the smaller text limit.
  if (first != std::string_view::npos && opening[first] == '<') return plainText(file, limits, true);
  return result;
}

}  // namespace

// The MIME type wins: a .pdf sent as application/octet-stream is data, while one with an unknown
// type is a PDF.
Kind kind(std::string_view mimeType, std::string_view filename) {
  if (auto known = kindOfMIMEType(asciiLowered(mimeType))) return *known;
  return kindOfExtension(extensionOf(filename)).value_or(Kind::data);
}

Result extract(const std::filesystem::path& file, Kind kind, const Limits& limits) {
  try {
    const auto extension = extensionOf(file.filename().string());
    // The order matters: PDF and HTML kinds win over the extension, but .docx and .odt win over
    // the remaining kinds.
    if (kind == Kind::pdf) return pdfText(file, limits);
    if (kind == Kind::html) return plainText(file, limits, true);
    if (extension == "docx") return documentText(file, DocumentXMLFormat::word, limits);
    if (extension == "odt") return documentText(file, DocumentXMLFormat::openDocument, limits);
    if (kind == Kind::rtf || extension == "doc" || extension == "webarchive") return documentByContent(file, limits);
    if (kind == Kind::plainText) return plainText(file, limits, false);
    // Reached with kind data, for instance a .csv sent as application/octet-stream, which is still
    // worth reading as text.
    for (const char* text : {"ics", "vcf", "csv", "md", "eml", "log"})
      if (extension == text) return plainText(file, limits, false);
    return {};
  } catch (const std::exception&) {
    // Whatever a reader throws ends like an unreadable file, with neither text nor refusal, which
    // keeps the promise not to throw.
    return {};
  }
}

}  // namespace mailapi::attachment_text
