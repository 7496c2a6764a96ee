// Attachments for tools: hostile files cost bounded bytes, entries, pages and nesting; texts,
// pictures and notes; and the copy into Downloads never leaves the folder, replaces an entry or
// follows a link.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <asio/ip/tcp.hpp>

#include <fstream>

#include "api/service/attachment_text.hpp"
#include "api/service/tests/document_fixtures.hpp"
#include "api/service/tests/service_store.hpp"
#include "core/store/sync_values.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi::testing {
namespace {

namespace fs = std::filesystem;
using attachment_text::Kind;
using attachment_text::Limits;

// Truncates a file that is already there. Binary mode keeps the bytes exactly as given, and the
// stream closes on return, so the next reader sees the whole content.
void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
// A file that can't be opened reads as an empty string, so a missing copy shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A zip archive made with libzip, entries deflated.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // ASSERT_* needs a function that returns void, and a failed one leaves just this helper: the
  // calling test runs on with the path.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    // The last argument 0 keeps ownership of the buffer with the caller. libzip reads it as late
    // as zip_close, so `entries` must stay alive and unchanged until then; copying an entry into a
    // loop local would leave a dangling pointer.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_NE(source, nullptr);
    // Once added, the source belongs to the archive and must not be freed here.
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  // The deflating and writing happen here, so the file isn't complete before this call, and errors
  // in reading a source surface here too.
  ASSERT_EQ(zip_close(archive), 0);
}

// The shell around a word/document.xml part. Its two elements count towards the nesting depth, so
// a first paragraph already sits at depth three.
constexpr const char* wordOpen =
    R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
constexpr const char* wordClose = "</w:body></w:document>";

/// A PDF of `pages` pages that all show `text` (one shared content stream), its page tree
/// announcing `announced` pages (the real count when 0).
std::string pdf(int pages, const std::string& text, int announced = 0) {
  // Objects are numbered from 1 in the order they are pushed: 1 catalog, 2 page tree, 3 font, 4
  // content stream, 5 onwards the pages. The references written into the strings below depend on
  // that order, so a new object has to go at the end or the numbers must change with it.
  std::vector<std::string> objects;
  std::string kids;
  // Two pages give "5 0 R 6 0 R ".
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  // An empty text leaves a stream of zero bytes: a valid page with nothing to read, which serves
  // as a scan. The text goes into a PDF string unescaped, so callers pass none with parentheses or
  // backslashes.
  const std::string stream = text.empty() ? "" : "BT /F1 12 Tf 20 100 Td (" + text + ") Tj ET";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  // Just /Count takes the announced number; /Kids lists the pages that really exist, which is how
  // a test gets a tree that contradicts itself.
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(announced ? announced : pages) +
                    " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // /Length covers the stream's own bytes, without the line ends that set it off from its
  // keywords.
  objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  for (int i = 0; i < pages; ++i)
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R "
        ">>");
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the position of its "N 0 obj" line. The first
    // is 9, the length of the header line with its line end.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const auto xref = out.size();
  // One more than the objects, because entry 0 heads the list of free objects: a two-page file has
  // 6 objects and the line "0 7".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    // A table entry is exactly 20 bytes (10 digits, space, 5 digits, space, "n", space, line end)
    // plus the terminating NUL. Readers find an entry by multiplying its number by 20, so the
    // width must not change.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  // startxref gives the byte position of the table, where a reader begins; it must be taken before
  // the table is appended.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

class AttachmentText : public ::testing::Test {
 protected:
  // A fresh folder for each test. file() and zip() write into it and return the path, so an input
  // can be built right inside the call to extract.
  quenvale::testing::TempFolder folder;
  fs::path file(const std::string& name, std::string_view bytes) {
    const auto path = folder.path() / name;
    writeFile(path, bytes);
    return path;
  }
  fs::path zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto path = folder.path() / name;
    writeZip(path, entries);
    return path;
  }
};

// Formats that can be read give text; a file with nothing readable gives an empty optional, not an
// empty string.
TEST_F(AttachmentText, DocumentsPDFsHTMLAndPlainText) {
  const auto word = zip("letter.docx", {{"[Content_Types].xml", "<Types/>"},
                                        {"word/document.xml", std::string(wordOpen) +
                                                                  "<w:p><w:r><w:t>Dear</w:t></w:r><w:r><w:tab/><w:t "
                                                                  "xml:space=\"preserve\">Ann,</w:t></w:r></w:p>"
                                                                  "<w:p><w:r><w:t>Total &amp; due</w:t></w:r></w:p>" +
                                                                  wordClose}});
  // Kind::data says nothing about the format, so the extractor has to find out from the file that
  // this is a Word document.
  auto result = attachment_text::extract(word, Kind::data);
  ASSERT_TRUE(result.text);
  // Runs of one paragraph join without a gap, the tab element becomes a tab character, entities
  // are decoded and each paragraph ends in a line end.
  EXPECT_EQ(*result.text, "Dear\tAnn,\nTotal & due\n");

  const auto open = zip(
      "notes.odt",
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"content.xml",
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text><text:h>Title</text:h><text:p>a<text:s text:c="3"/>b<text:span>c</text:span><text:line-break/>d</text:p></office:text></office:body></office:document-content>)"}});
  result = attachment_text::extract(open, Kind::data);
  ASSERT_TRUE(result.text);
  // text:s with a count of 3 gives three spaces, a span adds nothing of its own, text:line-break
  // gives a line end, and the heading ends its line as a paragraph does.
  EXPECT_EQ(*result.text, "Title\na   bc\nd\n");

  result = attachment_text::extract(file("invoice.pdf", pdf(2, "Invoice 42")), Kind::pdf);
  ASSERT_TRUE(result.text) << "no text from the PDF";
  // Searched for and not compared whole, since the spacing and line ends around the words depend
  // on how the page's text is laid out.
  EXPECT_NE(result.text->find("Invoice 42"), std::string::npos) << *result.text;
  EXPECT_EQ(result.work.pagesRead, 2);
  // Neither case throws: a well-formed page without text and a file with little more than a PDF
  // header both come back without text.
  EXPECT_FALSE(attachment_text::extract(file("scan.pdf", pdf(1, "")), Kind::pdf).text);
  EXPECT_FALSE(attachment_text::extract(file("broken.pdf", "%PDF-1.4 not really"), Kind::pdf).text);

  // Latin-1 bytes that are not UTF-8 still read as text.
  result = attachment_text::extract(file("old.txt", "caf\xE9"), Kind::plainText);
  // The single byte E9 of the file comes out as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(result.text, "caf\u00e9");
  result = attachment_text::extract(file("a.csv", "a,b\n1,2\n"), Kind::data);
  EXPECT_EQ(result.text, "a,b\n1,2\n");
  EXPECT_FALSE(attachment_text::extract(file("a.bin", "\x01\x02"), Kind::data).text);
  EXPECT_EQ(attachment_text::extract(file("a.rtf", "{\\rtf1 hi}"), Kind::rtf).text, "hi");
}

// A recognised type beats the name, so application/pdf with x.bin is a PDF. With an empty or
// unknown type the extension decides. Both are matched without regard to case, as APPLICATION/PDF
// and x.HTM show, and what neither settles is data.
TEST_F(AttachmentText, KindsByTypeThenName) {
  struct Case {
    std::string type, name;
    Kind kind;
  };
  const Case cases[] = {
      {"application/pdf", "x.bin", Kind::pdf},
      {"APPLICATION/PDF", "x", Kind::pdf},
      {"text/html", "x.txt", Kind::html},
      {"text/calendar", "x.ics", Kind::plainText},
      {"application/ld+json", "x", Kind::plainText},
      {"application/octet-stream", "x.md", Kind::data},  // known as data: the name decides later
      {"application/x-unheard-of", "x.pdf", Kind::pdf},
      {"", "x.HTM", Kind::html},
      {"image/jpg", "x.jpg", Kind::data},
      {"", "x", Kind::data},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_text::kind(c.type, c.name), c.kind) << c.type << " " << c.name;
}

// HTML is read by scanning its markup: a page that names a server on loopback makes no
// connection to it.
TEST_F(AttachmentText, HTMLFetchesNothing) {
  // Nobody has to accept for this to work: the system completes a connection to a listening socket
  // by itself and queues it, so one made during extract would still be waiting at the accept
  // below. Port 0 lets the system pick a free port.
  asio::io_context context;
  asio::ip::tcp::acceptor listener(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Without this, the accept at the end would wait forever in the good case, when no connection
  // has come.
  listener.non_blocking(true);
  const auto url = "http://127.0.0.1:" + std::to_string(listener.local_endpoint().port());
  // Four elements that a browser would load on its own: a stylesheet, a script, a picture and a
  // frame.
  const auto page = "<html><head><link rel=stylesheet href=\"" + url + "/a.css\"><script src=\"" + url +
                    "/x.js\"></script></head><body><p>Hello <img src=\"" + url + "/p.png\">world</p>" +
                    "<iframe src=\"" + url + "/f\"></iframe></body></html>";
  const auto result = attachment_text::extract(file("page.html", page), Kind::html);
  // The picture between the two words leaves no mark; the one space is the one written before it.
  EXPECT_EQ(result.text, "Hello world");
  asio::ip::tcp::socket socket(context);
  std::error_code error;
  listener.accept(socket, error);
  // would_block means that the queue was empty. Success here would mean that a connection had been
  // made.
  EXPECT_EQ(error, asio::error::would_block) << "the reader connected to " << url;
}

// Each hostile file ends in a refusal that says which limit, having read no more than the
// limit allows.
TEST_F(AttachmentText, HostileFilesAreRefusedWithinTheirLimits) {
  // The default limits. The refusal texts in the table name their values (32 MB, 5000 parts, 2000
  // pages), so a changed default needs a changed row.
  Limits limits;
  // Well-formed XML whose innermost paragraph is 50,002 deep, counting the document and its body,
  // so depth is the reason left to refuse it.
  std::string nested = std::string(wordOpen);
  for (int i = 0; i < 50'000; ++i) nested += "<w:p>";
  for (int i = 0; i < 50'000; ++i) nested += "</w:p>";
  nested += wordClose;
  // 6000 empty parts and then a valid, empty document: 6001 entries that unpack to very little, so
  // the count is what must refuse the file.
  std::vector<std::pair<std::string, std::string>> crowd;
  for (int i = 0; i < 6000; ++i) crowd.emplace_back("part" + std::to_string(i), "");
  crowd.emplace_back("word/document.xml", std::string(wordOpen) + wordClose);
  // Each level multiplies by ten: a is 10 characters, b 100, c 1000, and the paragraph 3000. That
  // is far below the size limits, so the refusal has to come from the document type declaration
  // itself and not from the expanded length.
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY a "aaaaaaaaaa">)"
      R"(<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:body><w:p><w:r><w:t>&c;&c;&c;</w:t></w:r></w:p></w:body></w:document>)";
  // maxBytesRead bounds what may be read from the file's parts: 0 means that it is refused before
  // a part is read, a part's size means that it is read once at most, and -1 leaves the number
  // unchecked.
  struct Case {
    std::string what;
    fs::path file;
    Kind kind;
    std::string refusal;
    std::int64_t maxBytesRead;
  };
  const Case cases[] = {
      // 40 MiB of one byte: its declared size alone refuses it, before anything is inflated.
      {"zip bomb by size",
       zip("bomb.docx", {{"word/document.xml", std::string(wordOpen) + std::string(40 << 20, ' ') + wordClose}}),
       Kind::data, "unpacks to more than 32 MB", 0},
      // 2 MiB that pack a thousand to one: no real document compresses like that.
      {"zip bomb by ratio",
       zip("ratio.docx", {{"word/document.xml", std::string(wordOpen) + std::string(2 << 20, ' ') + wordClose}}),
       Kind::data, "packed too tightly", 0},
      {"entry count", zip("crowd.docx", crowd), Kind::data, "more than 5000 parts", 0},
      {"deep nesting", zip("deep.docx", {{"word/document.xml", nested}}), Kind::data, "nests its parts too deeply",
       static_cast<std::int64_t>(nested.size())},
      {"entity expansion", zip("laughs.docx", {{"word/document.xml", laughs}}), Kind::data, "document type",
       static_cast<std::int64_t>(laughs.size())},
      {"many pages", file("book.pdf", pdf(limits.maxPDFPages + 1, "page")), Kind::pdf, "more than 2000 pages", -1},
  };
  for (const auto& c : cases) {
    const auto result = attachment_text::extract(c.file, c.kind, limits);
    EXPECT_FALSE(result.text) << c.what;
    // A missing text alone isn't enough, as a scan has none either; the refusal is what tells a
    // limit from an empty document. The ASSERT also guards the dereference below.
    ASSERT_TRUE(result.refusal) << c.what;
    EXPECT_NE(result.refusal->find(c.refusal), std::string::npos) << c.what << ": " << *result.refusal;
    if (c.maxBytesRead >= 0) EXPECT_LE(result.work.bytesRead, c.maxBytesRead) << c.what;
    // Holds for the 2001-page PDF too: its page count is checked before the first page is read.
    EXPECT_EQ(result.work.pagesRead, 0) << c.what;
    // The element that crosses the limit is still counted, hence the one extra. The 50,002 levels
    // of the nested file would show here if reading went on after it.
    EXPECT_LE(result.work.deepestElement, limits.maxXMLDepth + 1) << c.what;
  }
}

// A page tree that claims a million pages while holding one reads at most the real page (or
// refuses), never walks a million.
TEST_F(AttachmentText, PDFThatClaimsAMillionPages) {
  // Text isn't asserted: reading the one real page and giving up are both accepted, as long as the
  // work stays small.
  const auto result = attachment_text::extract(file("liar.pdf", pdf(1, "only page", 1'000'000)), Kind::pdf);
  EXPECT_LE(result.work.pagesRead, 1);
}

// A cross-reference table and trailer that declare fifty million objects for a file of a few
// hundred bytes: the reader must not grow to the size they announce.
TEST_F(AttachmentText, PDFThatClaimsFiftyMillionObjects) {
  auto text = pdf(1, "small");
  // The line end and the "0 " keep the search on the table's own header. That prefix is 7
  // characters long, which is the 7 added further down.
  const auto xref = text.find("xref\n0 ");
  const auto trailer = text.find("trailer");
  ASSERT_NE(xref, std::string::npos);
  const auto size = text.find("/Size ", trailer) + 6;
  // The edits go from back to front. Replacing "6" by eight digits moves what follows by seven
  // bytes, so changing the table header first would make `size` wrong. Both lie behind the objects
  // and the start of the table, so the stored offsets and startxref stay right.
  text.replace(size, text.find(' ', size) - size, "50000000");
  text.replace(xref + 7, text.find('\n', xref + 7) - (xref + 7), "50000000");
  // ru_maxrss is the peak of the whole process and doesn't fall again, so the difference is what
  // this read adds to the peak reached before it. A table of 50,000,000 entries at just 8 bytes
  // each would take about 381 MiB and break the bound.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto result = attachment_text::extract(file("objects.pdf", text), Kind::pdf);
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LE(result.work.pagesRead, 1);
  // ru_maxrss is in KiB: the whole read may not add 256 MiB to the peak.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

TEST_F(AttachmentText, LongTextStopsAtTheByteLimit) {
  Limits limits;
  limits.maxTextBytes = 1000;
  // A two-byte character straddles the limit: the cut never leaves half of it.
  const auto result = attachment_text::extract(
      file("long.txt", std::string(999, 'a') + "\u00e9" + std::string(5000, 'b')), Kind::plainText, limits);
  ASSERT_TRUE(result.text);
  // `cut` tells the caller that more text followed. The character fills bytes 1000 and 1001, so
  // the cut steps back to 999 and the result is one byte shorter than the limit.
  EXPECT_TRUE(result.cut);
  EXPECT_EQ(*result.text, std::string(999, 'a'));
}

// MARK: Saving

class SavingAttachments : public ::testing::Test {
 protected:
  // `root` must stay declared before the two paths: members are initialised in this order and both
  // are built from it.
  quenvale::testing::TempFolder root;
  fs::path downloads = root.path() / "Downloads";
  fs::path source = root.path() / "cached.bin";
  void SetUp() override {
    fs::create_directories(downloads);
    writeFile(source, "the attachment");
  }
  // Directory order is unspecified, so the names are sorted before they are compared. Hidden files
  // are listed too, which is how a leftover partial copy would be noticed.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SavingAttachments, NamesFromMailStayInsideTheFolder) {
  // 300 two-byte characters and ".pdf" make 604 bytes, well over the 255 that Linux allows for one
  // name.
  const std::string longName = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "\u00e9";
    return text + ".pdf";
  }();
  struct Case {
    std::string name, saved;
  };
  // What counts is the part after the last slash or backslash; leading dots, control characters
  // and the right-to-left override are removed, and if nothing remains the name is "attachment".
  // The literal with \x01 is split in two because a hex escape takes in following hex digits and
  // would swallow the "b".
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\evil.exe", "evil.exe"},
      {"..", "attachment"},
      {"///", "attachment"},
      {".bashrc", "bashrc"},
      {"a\x01"
       "b\n\x7f.txt",
       "ab.txt"},
      {"bill\u202Efdp.exe", "billfdp.exe"},
  };
  for (const auto& c : cases) {
    const auto saved = MailService::saveToFolder(source, c.name, downloads);
    // Compared as a whole path, so a name that climbed out of the folder or made a subfolder would
    // fail here.
    EXPECT_EQ(saved.parent_path(), downloads) << c.name;
    EXPECT_EQ(saved.filename().string(), c.saved) << c.name;
    EXPECT_EQ(readFile(saved), "the attachment");
    // Two rows both end as "attachment"; without the removal the second would be saved as
    // "attachment 2".
    fs::remove(saved);
  }
  // Two hundred two-byte characters would pass a character cap and still be too long for one
  // path component.
  const auto saved = MailService::saveToFolder(source, longName, downloads);
  EXPECT_EQ(saved.parent_path(), downloads);
  EXPECT_LE(saved.filename().string().size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_EQ(saved.extension(), ".pdf");
  // NAME_MAX counts bytes while these characters take two, so the name must be shortened between
  // characters and not through one.
  EXPECT_TRUE(quenvale::unicode::isValidUtf8(saved.filename().string()));
  // The same name again needs a number, and the number has to fit as well: the stem must give way
  // for it, or the numbered name would pass NAME_MAX.
  const auto again = MailService::saveToFolder(source, longName, downloads);
  EXPECT_LE(again.filename().string().size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_NE(again, saved);

  // The first copy gets the cleaned name itself: no second cut at a byte count, which could end
  // a long name just after a program's extension.
  std::string accents;
  // 122 characters are 244 bytes, and with ".exe" 248; the tail brings the whole to 330. A cut at
  // byte 248 would end the name exactly in ".exe", hiding that the sender's name went on.
  for (int i = 0; i < 122; ++i) accents += "\u00e9";
  std::string tail;
  for (int i = 0; i < 41; ++i) tail += "\u00e9";
  const std::string crafted = accents + ".exe" + tail;
  const auto first = MailService::saveToFolder(source, crafted, downloads);
  // Saving must use the name that safeFileName gives, unchanged, so what that function guarantees
  // about a name also holds for the file on disk.
  EXPECT_EQ(first.filename().string(), MailService::safeFileName(crafted));
  EXPECT_FALSE(first.filename().string().ends_with(".exe")) << first;
}

TEST_F(SavingAttachments, NeverReplacesAndNeverFollowsALink) {
  writeFile(downloads / "report.pdf", "mine");
  const fs::path victim = root.path() / "victim.txt";
  writeFile(victim, "keep me");
  // The next two numbered names are taken by links. An existence check follows links and calls the
  // dangling one absent, so code relying on it would write through that link and create "nowhere".
  fs::create_symlink(victim, downloads / "report 2.pdf");
  fs::create_symlink(root.path() / "nowhere", downloads / "report 3.pdf");  // dangling

  // 2 and 3 count as taken although neither is a regular file, so the first free number is 4.
  EXPECT_EQ(MailService::saveToFolder(source, "report.pdf", downloads), downloads / "report 4.pdf");
  EXPECT_EQ(MailService::saveToFolder(source, "README", downloads), downloads / "README");
  // The number goes before an extension, and at the end of a name that has none.
  EXPECT_EQ(MailService::saveToFolder(source, "README", downloads), downloads / "README 2");
  EXPECT_EQ(readFile(downloads / "report.pdf"), "mine");
  EXPECT_EQ(readFile(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(downloads / "report 2.pdf"));
  EXPECT_FALSE(fs::exists(root.path() / "nowhere"));
  EXPECT_EQ(readFile(downloads / "report 4.pdf"), "the attachment");
  // No hidden partial copy is left behind.
  EXPECT_EQ(entries(), (std::vector<std::string>{"README", "README 2", "report 2.pdf", "report 3.pdf", "report 4.pdf",
                                                 "report.pdf"}));
}

TEST_F(SavingAttachments, AFailedCopyLeavesNothing) {
  try {
    // The source doesn't exist. The system's own reason must appear in the message, and no empty
    // report.pdf may be left in the folder.
    MailService::saveToFolder(root.path() / "gone.bin", "report.pdf", downloads);
    FAIL() << "copied a missing file";
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.description(), "Pelwyn couldn't save to Downloads (No such file or directory).");
  }
  // The target here is a regular file, so nothing can be created inside it; this too must come out
  // as a ServiceError and not as a filesystem exception.
  writeFile(root.path() / "plain", "x");
  EXPECT_THROW(MailService::saveToFolder(source, "report.pdf", root.path() / "plain"), ServiceError);
  // Covers the first attempt, the one of the two that was aimed at this folder.
  EXPECT_TRUE(entries().empty());
}

TEST(DownloadsFolder, UserDirsTable) {
  struct Case {
    std::optional<std::string> text;
    std::string folder;
  };
  // nullopt stands for no settings file. $HOME is expanded as a whole name, so $HOMEX doesn't
  // count; comments, relative paths and unclosed quotes fall back to Downloads in the home folder.
  // Backslash escapes are undone, a trailing slash is dropped, and of two settings the last wins.
  const Case cases[] = {
      {std::nullopt, "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "/home/u/Dl"},
      {"  XDG_DOWNLOAD_DIR = \"/data/dl\"", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u"},
      {"# XDG_DOWNLOAD_DIR=\"/x\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"dl\"", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/unclosed", "/home/u/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/u/My \"Files\""},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MailService::downloadsFolder(c.text, "/home/u"), fs::path(c.folder)) << c.text.value_or("(none)");
}

TEST(DownloadsFolder, ReadFromTheEnvironment) {
  quenvale::testing::TempFolder home;
  // Copies the value, because the pointer from getenv may no longer hold once setenv changes the
  // variable. The optional keeps an unset variable apart from one that is set but empty.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto oldHome = saved("HOME"), oldConfig = saved("XDG_CONFIG_HOME");
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // The new home is empty, so there are no settings to read and the default applies.
  EXPECT_EQ(MailService::userDownloadsFolder(), home.path() / "Downloads");
  fs::create_directories(home.path() / "config");
  writeFile(home.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  // The folder is called "config" and not ".config", so the settings are found just when
  // XDG_CONFIG_HOME is honoured.
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  EXPECT_EQ(MailService::userDownloadsFolder(), home.path() / "Incoming");
  // Put back for the tests that run later in this process. The checks above are EXPECT and not
  // ASSERT, so a mismatch doesn't skip these lines.
  oldHome ? setenv("HOME", oldHome->c_str(), 1) : unsetenv("HOME");
  oldConfig ? setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

// MARK: The operation

class AttachmentOperation : public ::testing::Test, public ServiceStore {
 protected:
  quenvale::testing::TempFolder files;
  // Not created here: the first save has to make the folder.
  fs::path downloads = files.path() / "Downloads";

  // Keeps saved files inside the test's own folder, away from the Downloads of whoever runs the
  // tests.
  void SetUp() override { service.setDownloadsFolder(downloads); }
  /// An attachment of the plan message whose cached file holds `bytes`; gives its id.
  std::int64_t add(const std::string& filename, const std::string& mimeType, std::string_view bytes) {
    const quenvale::SyncedAttachment record{
        filename, mimeType, static_cast<std::int64_t>(bytes.size()), std::nullopt, false, "9", "base64"};
    store->dbWriter().write([&](quenvale::Database& d) { AppDatabase::insertAttachments(d, {record}, plan); });
    // The insert runs inside the writer's closure, so the id is read back afterwards. This relies
    // on the store listing the newest attachment of the message last.
    const auto id = *store->attachments(plan).back().id;
    // A folder for each id, so two attachments of one name don't overwrite each other's cached
    // file.
    const auto folder = files.path() / std::to_string(id);
    fs::create_directories(folder);
    writeFile(folder / filename, bytes);
    // Where the test engine finds the file for this id; without the entry, fetching the attachment
    // fails.
    engine->attachmentFiles[id] = folder / filename;
    return id;
  }
};

TEST_F(AttachmentOperation, TextLimits) {
  const auto id = add("notes.txt", "text/plain", std::string(1500, 'x'));
  struct Case {
    std::int64_t maxChars;
    std::size_t length;
    bool truncated;
  };
  // A request below 1000 is raised to 1000, zero and negative numbers included. Larger ones are
  // taken as given, and `truncated` is set just when something was left out: 1001 of 1500 is cut,
  // 1500 of 1500 is not.
  const Case cases[] = {{10, 1000, true},   {0, 1000, true},     {-5, 1000, true},    {1000, 1000, true},
                        {1001, 1001, true}, {1500, 1500, false}, {50000, 1500, false}};
  for (const auto& c : cases) {
    const auto content = await(service.attachment(id, c.maxChars, false));
    ASSERT_TRUE(content.text) << c.maxChars;
    EXPECT_EQ(content.text->size(), c.length) << c.maxChars;
    EXPECT_EQ(content.textTruncated, c.truncated) << c.maxChars;
    EXPECT_FALSE(content.note);
    EXPECT_FALSE(content.image);
  }
  // A text exactly as long as the limit is complete and must not be reported as cut.
  const auto exact = add("exact.txt", "text/plain", std::string(1000, 'y'));
  EXPECT_FALSE(await(service.attachment(exact, 1000, false)).textTruncated);
}

TEST_F(AttachmentOperation, PicturesAndNotes) {
  // The limit itself is still allowed, one byte more is not. The contents needn't be real
  // pictures, as the bytes are handed on without being decoded.
  const auto atLimit = add("photo.jpg", "IMAGE/JPEG", std::string(MailService::maxPictureBytes, 'j'));
  const auto overLimit = add("big.png", "image/png", std::string(MailService::maxPictureBytes + 1, 'p'));
  const auto jpg = add("odd.jpg", "image/jpg", "jpeg bytes");
  const auto heic = add("phone.heic", "image/heic", "heic bytes");
  const auto scan = add("scan.pdf", "application/pdf", pdf(1, ""));
  const auto markdown = add("readme.md", "application/octet-stream", "# Title\n");

  auto content = await(service.attachment(atLimit, 50000, false));
  ASSERT_TRUE(content.image);
  // The picture carries the type in lower case, while `info` keeps it as the message wrote it.
  EXPECT_EQ(content.image->mimeType, "image/jpeg");
  EXPECT_EQ(content.image->data.size(), static_cast<std::size_t>(MailService::maxPictureBytes));
  EXPECT_EQ(content.info.mimeType, "IMAGE/JPEG");
  EXPECT_FALSE(content.text);

  content = await(service.attachment(overLimit, 50000, false));
  EXPECT_FALSE(content.image);
  EXPECT_EQ(content.note, "The picture is over 5 MB, too large to show; save it to Downloads to open it.");

  // These two types aren't offered as pictures and have no text, so the answer is the general
  // note.
  for (auto id : {jpg, heic})
    EXPECT_EQ(await(service.attachment(id, 50000, false)).note,
              "Pelwyn can't read the text of this kind of file; save it to Downloads to open it.");
  // A PDF without text gets its own note, so the caller learns that the file was understood but
  // holds just images.
  EXPECT_EQ(await(service.attachment(scan, 50000, false)).note,
            "This PDF has no text layer (a scan); save it to Downloads to open it.");
  // application/octet-stream says nothing about the content; the .md in the name makes it text.
  EXPECT_EQ(await(service.attachment(markdown, 50000, false)).text, "# Title\n");
}

// RTF by its type, Word 97-2003 and web archives by their names: text; a protected Word file: a
// note that says why.
TEST_F(AttachmentOperation, OlderDocumentKinds) {
  const auto word = wordFile({{u"Agenda\r", true}});
  // The callback changes one flag bit of the Word stream and nothing else, so that flag alone must
  // be enough to refuse the text.
  const auto locked = wordFile({{u"Secret\r", true}}, {},
                               [](ByteVector& stream, ByteVector&) { stream[WordLayout::flagsAt + 1] |= 0x01; });
  const auto rtf = add("letter.rtf", "application/rtf", R"({\rtf1\ansi Dear {\b Ann}\par})");
  const auto doc = add("agenda.doc", "application/msword", std::string(word.begin(), word.end()));
  const auto archive =
      add("page.webarchive", "application/x-webarchive",
          "<plist><dict><key>WebMainResource</key><dict><key>WebResourceData</key><data>PHA+SGk8L3A+</data>"
          "</dict></dict></plist>");
  const auto secret = add("secret.doc", "application/msword", std::string(locked.begin(), locked.end()));
  // \par ends the line, and the bold group adds no space or mark of its own.
  EXPECT_EQ(await(service.attachment(rtf, 50000, false)).text, "Dear Ann\n");
  EXPECT_EQ(await(service.attachment(doc, 50000, false)).text, "Agenda\n");
  EXPECT_EQ(await(service.attachment(archive, 50000, false)).text, "Hi");
  const auto content = await(service.attachment(secret, 50000, false));
  EXPECT_FALSE(content.text);
  EXPECT_EQ(content.note,
            "The document is protected with a password, so its text can't be read here; save it to Downloads to open "
            "it.");
}

TEST_F(AttachmentOperation, SavingAndFailures) {
  const auto id = add("report.pdf", "application/pdf", pdf(1, "Quarterly"));
  // The last argument asks for a copy in Downloads as well. Saving twice makes two files, and the
  // answer still carries the text.
  auto first = await(service.attachment(id, 50000, true));
  auto second = await(service.attachment(id, 50000, true));
  EXPECT_EQ(first.savedTo, (downloads / "report.pdf").string());
  EXPECT_EQ(second.savedTo, (downloads / "report 2.pdf").string());
  EXPECT_EQ(readFile(downloads / "report 2.pdf"), pdf(1, "Quarterly"));
  ASSERT_TRUE(second.text);
  EXPECT_NE(second.text->find("Quarterly"), std::string::npos);

  // An unknown id has to fail before the engine is asked for a file and before anything is
  // written; the counter and the two files in the folder prove both.
  const auto downloadsBefore = engine->attachmentDownloads;
  try {
    await(service.attachment(987654, 50000, true));
    FAIL();
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.description(), "Not found: attachment 987654");
  }
  EXPECT_EQ(engine->attachmentDownloads, downloadsBefore);
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2);

  // Now the engine has no file to give, and its failure must reach the caller instead of an answer
  // without text.
  engine->attachmentFiles.clear();
  EXPECT_THROW(await(service.attachment(id, 50000, false)), std::runtime_error);
  // attachmentFile returns the path the engine gives, without making a copy; pointing the entry at
  // a file that exists makes it succeed again.
  const auto [info, file] = [&] {
    engine->attachmentFiles[id] = downloads / "report.pdf";
    return await(service.attachmentFile(id));
  }();
  EXPECT_EQ(info, (AttachmentInfo{id, "report.pdf", "application/pdf",
                                  static_cast<std::int64_t>(pdf(1, "Quarterly").size())}));
  EXPECT_EQ(file, downloads / "report.pdf");
}

}  // namespace
}  // namespace mailapi::testing
