// PDF text under fixed limits.
#include "api/service/pdf_text.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <system_error>

#include "api/service/bounded_text.hpp"

namespace mailapi::attachment_text {

namespace {

// Poppler's error callback takes a message and a closure pointer; both are ignored here.
void quietPoppler(const std::string&, void*) {}

// Poppler's complaints about damaged files would go to stderr; the caller words its own note.
void silencePoppler() {
  // A static local is initialised once, even with several threads, so the handler is installed on
  // the first call only. The comma supplies a value because the setter returns none.
  static const bool quiet = (poppler::set_debug_error_function(quietPoppler, nullptr), true);
  (void)quiet;
}

// Strips only ASCII white space, so the bytes of multi-byte UTF-8 characters are never touched.
std::string trimmedText(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t start = 0, end = text.size();
  while (start < end && isSpace(text[start])) ++start;
  while (end > start && isSpace(text[end - 1])) --end;
  return std::string(text.substr(start, end - start));
}

// Takes ownership of `loaded`, which may be null. A null or locked document gives neither text nor
// refusal, only the bytes read.
Result documentText(poppler::document* loaded, std::int64_t size, const Limits& limits) {
  Result result;
  std::unique_ptr<poppler::document> document(loaded);
  result.work.bytesRead = size;
  if (!document || document->is_locked()) return result;
  const int pages = document->pages();
  // Checked before a page is created; a document with exactly maxPDFPages pages is still read.
  if (pages > limits.maxPDFPages) {
    result.refusal = "The PDF has more than " + std::to_string(limits.maxPDFPages) + " pages, too many to read here";
    return result;
  }
  std::string text;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    ++result.work.pagesRead;
    const auto bytes = page->text().to_utf8();
    // Pages "A", "" and "B" give "A\n\nB", while blank pages at the start add no break.
    if (!text.empty()) text.push_back('\n');
    text.append(bytes.data(), bytes.size());
    // The limit is tested after each page, so the text can outgrow it by one page before the cut.
    // Cutting by bytes can split a character, and utf8OrLatin1 then goes over the shortened text.
    if (text.size() > limits.maxTextBytes) {
      text.resize(limits.maxTextBytes);
      text = utf8OrLatin1(std::move(text), true);
      result.cut = true;
      break;
    }
  }
  text = trimmedText(text);
  // Pages with nothing but white space leave `text` unset.
  if (!text.empty()) result.text = std::move(text);
  return result;
}

Result tooLarge() {
  Result result;
  result.refusal = "The PDF is too large to read here";
  return result;
}

}  // namespace

// The size is checked before poppler opens the file. The error_code form of file_size turns a
// missing file into an empty result.
Result pdfText(const std::filesystem::path& file, const Limits& limits) {
  try {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return {};
    if (static_cast<std::int64_t>(size) > limits.maxFileBytes) return tooLarge();
    silencePoppler();
    return documentText(poppler::document::load_from_file(file.string()), static_cast<std::int64_t>(size), limits);
  } catch (const std::exception&) {
    return {};
  }
}

// `data` is not copied here, so it has to stay alive and unchanged until the call returns.
Result pdfTextOfData(std::string_view data, const Limits& limits) {
  try {
    if (static_cast<std::int64_t>(data.size()) > limits.maxFileBytes) return tooLarge();
    silencePoppler();
    // Poppler reads the bytes in place while the document lives: documentText ends with it.
    return documentText(poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())),
                        static_cast<std::int64_t>(data.size()), limits);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace mailapi::attachment_text
