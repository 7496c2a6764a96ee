// Attachment text under fixed limits.

#include "api/service/attachment_text.hpp"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "api/service/bounded_text.hpp"
#include "api/service/pdf_text.hpp"
#include "api/service/rtf_text.hpp"
#include "api/service/web_archive_text.hpp"
#include "api/service/word_binary_text.hpp"
#include "core/text/html_reader.hpp"

namespace mailapi::attachment_text {

namespace {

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

std::optional<Kind> kindOfMIMEType(const std::string& type) {
  if (type == "application/pdf") return Kind::pdf;
  if (type == "text/html" || type == "application/xhtml+xml") return Kind::html;
  if (type == "text/rtf" || type == "application/rtf") return Kind::rtf;
  if (type.starts_with("text/") || type == "application/json" || type == "application/xml" || endsWith(type, "+json") ||
      endsWith(type, "+xml"))
    return Kind::plainText;
  // Types that are known to be data, whatever the name says.
  if (type == "application/octet-stream" || type.starts_with("image/") || type.starts_with("audio/") ||
      type.starts_with("video/") || type == "application/zip")
    return Kind::data;
  return std::nullopt;
}

std::optional<Kind> kindOfExtension(const std::string& extension) {
  if (extension == "pdf") return Kind::pdf;
  if (extension == "html" || extension == "htm" || extension == "xhtml") return Kind::html;
  if (extension == "rtf") return Kind::rtf;
  for (const char* text : {"txt", "text", "json", "xml", "ics", "vcf", "csv", "md", "eml", "log"})
    if (extension == text) return Kind::plainText;
  return std::nullopt;
}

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
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    work.bytesRead += got;
    const auto room = limit - bytes.size();
    if (static_cast<std::size_t>(got) > room) {
      bytes.append(buffer.data(), room);
      more = true;
      break;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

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
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

/// Collects the words of a WordprocessingML or OpenDocument body while expat reads it.
struct DocumentReader {
  enum class Format { word, openDocument } format;
  const Limits& limits;
  Result& result;
  XML_Parser parser = nullptr;
  std::string text;
  int depth = 0;
  int inWordText = 0;   // depth of open w:t elements
  int inParagraph = 0;  // depth of open text:p / text:h elements

  static constexpr std::string_view wordNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  static constexpr std::string_view textNS = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

  /// The local name when the expanded name is in the format's text namespace.
  std::optional<std::string_view> localName(const XML_Char* name) const {
    std::string_view full(name);
    const auto bar = full.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    if (full.substr(0, bar) != (format == Format::word ? wordNS : textNS)) return std::nullopt;
    return full.substr(bar + 1);
  }

  void stop(std::string refusal) {
    if (!result.refusal) result.refusal = std::move(refusal);
    XML_StopParser(parser, XML_FALSE);
  }

  void append(std::string_view piece) {
    if (result.cut) return;
    if (text.size() + piece.size() > limits.maxTextBytes) {
      text.append(piece.substr(0, limits.maxTextBytes - text.size()));
      text = utf8OrLatin1(std::move(text), true);
      result.cut = true;
      XML_StopParser(parser, XML_FALSE);
      return;
    }
    text.append(piece);
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    ++depth;
    result.work.deepestElement = std::max<std::int64_t>(result.work.deepestElement, depth);
    if (depth > limits.maxXMLDepth) {
      stop("The document nests its parts too deeply to read here");
      return;
    }
    const auto local = localName(name);
    if (!local) return;
    if (format == Format::word) {
      if (*local == "t") ++inWordText;
      if (*local == "tab") append("\t");
      if (*local == "br" || *local == "cr") append("\n");
    } else {
      if (*local == "p" || *local == "h") ++inParagraph;
      if (*local == "tab") append("\t");
      if (*local == "line-break") append("\n");
      if (*local == "s") {
        long count = 1;
        for (int i = 0; attributes[i]; i += 2)
          if (std::string_view(attributes[i]) == std::string(textNS) + "|c")
            count = std::strtol(attributes[i + 1], nullptr, 10);
        append(std::string(static_cast<std::size_t>(std::clamp(count, 1L, 1000L)), ' '));
      }
    }
  }

  void end(const XML_Char* name) {
    --depth;
    const auto local = localName(name);
    if (!local) return;
    if (format == Format::word) {
      if (*local == "t" && inWordText > 0) --inWordText;
      if (*local == "p") append("\n");
    } else if ((*local == "p" || *local == "h") && inParagraph > 0) {
      --inParagraph;
      append("\n");
    }
  }

  void characters(const XML_Char* data, int length) {
    if (format == Format::word ? inWordText > 0 : inParagraph > 0) append(std::string_view(data, length));
  }
};

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
struct ParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

Result documentText(const std::filesystem::path& file, DocumentReader::Format format, const Limits& limits) {
  Result result;
  const auto size = fileSize(file);
  if (!size) return result;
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
  const char* part = format == DocumentReader::Format::word ? "word/document.xml" : "content.xml";
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive.get(), part, 0, &stat) != 0) return result;
  constexpr std::int64_t ratioFloor = 1024 * 1024;
  if ((stat.valid & ZIP_STAT_SIZE) && static_cast<std::int64_t>(stat.size) > limits.maxInflatedBytes) {
    result.refusal = "The document's text unpacks to more than " +
                     std::to_string(limits.maxInflatedBytes / (1024 * 1024)) + " MB, too much to read here";
    return result;
  }
  if ((stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE) &&
      static_cast<std::int64_t>(stat.size) > ratioFloor &&
      static_cast<std::int64_t>(stat.size) / std::max<std::int64_t>(1, stat.comp_size) > limits.maxInflateRatio) {
    result.refusal = "The document's text is packed too tightly to be a real document";
    return result;
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen(archive.get(), part, 0));
  if (!entry) return result;

  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", '|'));
  if (!parser) return result;
  DocumentReader reader{format, limits, result, parser.get()};
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<DocumentReader*>(data)->start(name, attributes);
      },
      [](void* data, const XML_Char* name) { static_cast<DocumentReader*>(data)->end(name); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
    static_cast<DocumentReader*>(data)->characters(text, length);
  });
  // Documents never need a DTD; one in a mail attachment is there for entity expansion.
  XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<DocumentReader*>(data)->stop("The document declares a document type, which is not read here");
  });

  std::array<char, 65536> buffer;
  bool parsed = true;
  while (true) {
    const auto got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return Result{std::nullopt, false, result.refusal, result.work};
    result.work.bytesRead += got;
    // The sizes in the archive's directory can lie: count what actually comes out.
    if (result.work.bytesRead > limits.maxInflatedBytes) {
      result.refusal = "The document's text unpacks to more than " +
                       std::to_string(limits.maxInflatedBytes / (1024 * 1024)) + " MB, too much to read here";
      return Result{std::nullopt, false, result.refusal, result.work};
    }
    const bool last = got == 0;
    if (XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), last) != XML_STATUS_OK) {
      parsed = false;
      break;
    }
    if (last) break;
  }
  if (result.refusal) return Result{std::nullopt, false, result.refusal, result.work};
  if (!parsed && !result.cut) return Result{std::nullopt, false, std::nullopt, result.work};
  result.text = std::move(reader.text);
  return result;
}

/// Word, RTF and web-page files are often saved under each other's names (and a .doc may be a
/// newer Word archive), so the first bytes pick the reader.
Result documentByContent(const std::filesystem::path& file, const Limits& limits) {
  Result result;
  bool more = false;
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
  if (head.starts_with("PK\x03\x04")) return documentText(file, DocumentReader::Format::word, limits);
  if (head.starts_with(compoundFile)) {
    std::vector<std::uint8_t> copy(head.begin(), head.end());
    bytes.reset();
    return wordBinaryText(std::move(copy), limits);
  }
  const auto opening = head.substr(0, 1024);
  if (opening.find("<plist") != std::string_view::npos || opening.find("<!DOCTYPE plist") != std::string_view::npos)
    return webArchiveText(head, limits);
  const auto first = opening.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first != std::string_view::npos && opening[first] == '<') return plainText(file, limits, true);
  return result;
}

}  // namespace

Kind kind(std::string_view mimeType, std::string_view filename) {
  if (auto known = kindOfMIMEType(asciiLowered(mimeType))) return *known;
  return kindOfExtension(extensionOf(filename)).value_or(Kind::data);
}

Result extract(const std::filesystem::path& file, Kind kind, const Limits& limits) {
  try {
    const auto extension = extensionOf(file.filename().string());
    if (kind == Kind::pdf) return pdfText(file, limits);
    if (kind == Kind::html) return plainText(file, limits, true);
    if (extension == "docx") return documentText(file, DocumentReader::Format::word, limits);
    if (extension == "odt") return documentText(file, DocumentReader::Format::openDocument, limits);
    if (kind == Kind::rtf || extension == "doc" || extension == "webarchive") return documentByContent(file, limits);
    if (kind == Kind::plainText) return plainText(file, limits, false);
    for (const char* text : {"ics", "vcf", "csv", "md", "eml", "log"})
      if (extension == text) return plainText(file, limits, false);
    return {};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace mailapi::attachment_text
