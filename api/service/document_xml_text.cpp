// The words of a WordprocessingML or OpenDocument text body, read by expat under fixed limits.

#include "api/service/document_xml_text.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/service/bounded_text.hpp"

namespace mailapi::attachment_text {

namespace {

/// Collects the words of a WordprocessingML or OpenDocument body while expat reads it.
struct DocumentReader {
  DocumentXMLFormat format;
  const Limits& limits;
  Result& result;
  XML_Parser parser = nullptr;
  // Collected apart from `result` and moved there only at the end, so a refused or malformed
  // document leaves no partial text.
  std::string text{};
  int depth = 0;
  int inWordText = 0;   // depth of open w:t elements
  int inParagraph = 0;  // depth of open text:p / text:h elements

  static constexpr std::string_view wordNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  static constexpr std::string_view textNS = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

  /// The local name when the expanded name is in the format's text namespace.
  std::optional<std::string_view> localName(const XML_Char* name) const {
    // expat joins namespace and local name with the '|' given to XML_ParserCreateNS, so the word
    // namespace followed by "|t" gives "t". A name without a bar has no namespace and is ignored.
    std::string_view full(name);
    const auto bar = full.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    if (full.substr(0, bar) != (format == DocumentXMLFormat::word ? wordNS : textNS)) return std::nullopt;
    return full.substr(bar + 1);
  }

  // Keeps the first refusal, as expat may still deliver some callbacks after XML_StopParser. The
  // stop makes XML_Parse fail, which ends the read loop.
  void stop(std::string refusal) {
    if (!result.refusal) result.refusal = std::move(refusal);
    XML_StopParser(parser, XML_FALSE);
  }

  void append(std::string_view piece) {
    if (result.cut) return;
    // With 250 bytes held and a limit of 256, a piece of 10 gives its first 6. That can split a
    // multi-byte character, so the shortened text passes through utf8OrLatin1. A piece that just
    // fills the limit is not a cut.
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
    // Recorded before the check, so with a limit of 16 the refused element shows as 17. Elements
    // of other namespaces count too.
    result.work.deepestElement = std::max<std::int64_t>(result.work.deepestElement, depth);
    if (depth > limits.maxXMLDepth) {
      stop("The document nests its parts too deeply to read here");
      return;
    }
    const auto local = localName(name);
    if (!local) return;
    if (format == DocumentXMLFormat::word) {
      if (*local == "t") ++inWordText;
      if (*local == "tab") append("\t");
      if (*local == "br" || *local == "cr") append("\n");
    } else {
      if (*local == "p" || *local == "h") ++inParagraph;
      if (*local == "tab") append("\t");
      if (*local == "line-break") append("\n");
      if (*local == "s") {
        // Without a text:c attribute the element stands for one space. expat gives names and
        // values in turn, ending with null. The clamp bounds what one small element can add:
        // c="5000" gives 1000 spaces, c="0" or a value that is no number gives 1.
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
    if (format == DocumentXMLFormat::word) {
      if (*local == "t" && inWordText > 0) --inWordText;
      // Written at the paragraph's end whether or not it held text, so an empty paragraph still
      // gives a line.
      if (*local == "p") append("\n");
    } else if ((*local == "p" || *local == "h") && inParagraph > 0) {
      --inParagraph;
      append("\n");
    }
  }

  void characters(const XML_Char* data, int length) {
    // expat may hand over one run of text in several calls, so pieces are joined as they come.
    // Whitespace between elements arrives while the counter is 0 and is dropped.
    if (format == DocumentXMLFormat::word ? inWordText > 0 : inParagraph > 0) append(std::string_view(data, length));
  }
};

struct DocumentParserFree {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

Result documentXMLText(const std::function<std::int64_t(char*, std::size_t)>& read, DocumentXMLFormat format,
                       const Limits& limits) {
  Result result;
  std::unique_ptr<XML_ParserStruct, DocumentParserFree> parser(XML_ParserCreateNS("UTF-8", '|'));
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
    const auto got = read(buffer.data(), buffer.size());
    if (got < 0) return Result{std::nullopt, false, result.refusal, result.work};
    result.work.bytesRead += got;
    // The sizes in the archive's directory can lie: count what actually comes out.
    if (result.work.bytesRead > limits.maxInflatedBytes) {
      result.refusal = "The document's text unpacks to more than " +
                       std::to_string(limits.maxInflatedBytes / (1024 * 1024)) + " MB, too much to read here";
      return Result{std::nullopt, false, result.refusal, result.work};
    }
    // The empty last call tells expat that the input is over, so elements left open become an
    // error.
    const bool last = got == 0;
    // Fails for malformed XML, but also after stop() or a cut in append(); the checks after the
    // loop tell these apart.
    if (XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), last) != XML_STATUS_OK) {
      parsed = false;
      break;
    }
    if (last) break;
  }
  // A refusal outranks text already collected. After it, a failed parse without a cut means
  // malformed XML, which gives neither text nor refusal; a cut text is kept although its parse was
  // stopped.
  if (result.refusal) return Result{std::nullopt, false, result.refusal, result.work};
  if (!parsed && !result.cut) return Result{std::nullopt, false, std::nullopt, result.work};
  result.text = std::move(reader.text);
  return result;
}

}  // namespace mailapi::attachment_text
