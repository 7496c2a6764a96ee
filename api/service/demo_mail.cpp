// The demo accounts' mail for tools: answered here, never handed to the sync engine.

#include "api/service/demo_mail.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include "api/service/mail_service.hpp"
#include "core/store/app_database.hpp"
#include "core/support/unicode_text.hpp"

namespace mailapi {

namespace {

/// A folder of this process for the demo attachments' files, made on first use (readable by the
/// user only) and removed when the process ends.
class DemoFolder {
 public:
  // The folder object is a static, so this runs at normal process exit. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  ~DemoFolder() {
    if (folder_) {
      std::error_code ignored;
      std::filesystem::remove_all(*folder_, ignored);
    }
  }
  // Locks mutex_ itself, and one thread cannot lock a std::mutex twice, so call this before taking
  // mutex(), not while holding it. downloadAttachment keeps that order by building the path before
  // writeFileOnce locks.
  std::filesystem::path path() {
    std::lock_guard lock(mutex_);
    if (!folder_) {
      // mkdtemp replaces the X's in place, hence a writable string, and gives the folder mode
      // 0700. folder_ is set only on success, so a failed attempt is repeated on the next call.
      std::string pattern = (std::filesystem::temp_directory_path() / "pelwyn-demo-XXXXXX").string();
      if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::system_category(), "Couldn\u2019t make a folder for the demo files");
      folder_ = pattern;
    }
    return *folder_;
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
};

DemoFolder& demoFolder() {
  static DemoFolder folder;
  return folder;
}

// The lock spans the check, the write and the rename, so two downloads of one attachment cannot
// share a ".part" file. The final name appears only through the rename, so a file found there is
// complete and is left as it is.
void writeFileOnce(const std::filesystem::path& path, const std::string& bytes) {
  std::lock_guard lock(demoFolder().mutex());
  if (std::filesystem::exists(path)) return;
  std::filesystem::create_directories(path.parent_path());
  const auto temporary = path.string() + ".part";
  // O_TRUNC drops what an earlier failed write left behind; O_NOFOLLOW fails on a symbolic link at
  // this name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "Couldn\u2019t write a demo file");
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from `written`; a call interrupted
  // by a signal is repeated.
  while (written < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::system_category(), "Couldn\u2019t write a demo file");
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::filesystem::rename(temporary, path);
}

/// One character in the PDF's WinAnsi encoding: Latin-1 as it is, a few typographic marks at
/// their places, Turkish letters outside it as their plain Latin ones, anything else "?".
unsigned char winAnsi(char32_t c) {
  switch (c) {
    case U'\u015F':
      return 's';
    case U'\u015E':
      return 'S';
    case U'\u011F':
      return 'g';
    case U'\u011E':
      return 'G';
    case U'\u0131':
      return 'i';
    case U'\u0130':
      return 'I';
    case U'\u2014':
      return 0x97;
    case U'\u2013':
      return 0x96;
    case U'\u2019':
      return 0x92;
    case U'\u201C':
      return 0x93;
    case U'\u201D':
      return 0x94;
    case U'\u2026':
      return 0x85;
    default:
      break;
  }
  // Control characters and 0x80 to 0x9F fall through to "?": U+00E9 stays 0xE9, while a tab or
  // U+20AC becomes "?".
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  return '?';
}

/// A PDF literal string of the line.
std::string pdfString(const std::string& line) {
  std::string out = "(";
  for (const char32_t c : quenvale::unicode::toUtf32(line)) {
    const unsigned char byte = winAnsi(c);
    if (byte == '(' || byte == ')' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x80) {
      // Room for a backslash, three digits and the terminator: 0x92 becomes \222. Escaping the
      // high bytes keeps the PDF plain ASCII.
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + ")";
}

bool endsWith(const std::string& name, const char* suffix) {
  // Only the name is lower-cased, so the suffix must be given in lower case. The size test comes
  // first because the subtraction would wrap for a shorter name.
  const std::string lower = quenvale::unicode::lowercased(name);
  const std::string_view s(suffix);
  return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
}

/// A picture of one grey pixel.
const std::string& onePixelPNG() {
  // The length is passed because the data holds zero bytes, at which a plain C string would end.
  static const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
      "\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\xda\x63\x68\x00\x00\x00"
      "\x82\x00\x81\xda\x45\x08\x3b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      67);
  return png;
}

}  // namespace

std::string simplePDF(const std::vector<std::string>& lines) {
  // Starts at x 72, y 770 and steps down 16 points at each T*. Nothing wraps or moves to a new
  // page: a 49th line would stand at 770 - 48 * 16 = 2, the bottom edge.
  std::string content = "BT /F1 12 Tf 72 770 Td 16 TL";
  for (const auto& line : lines) content += " " + pdfString(line) + " Tj T*";
  content += " ET";
  // An object's number is its index plus one, and references such as "4 0 R" rely on this order.
  // /Length counts the content alone, without the line break before endstream.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
      ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position of its "N 0 obj"; the first
    // is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const auto offset : offsets) {
    char entry[32];
    // The format wants entries of exactly 20 bytes, so the space before the line break counts.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string demoAttachmentContent(const quenvale::Attachment& attachment, const std::string& subject) {
  const std::string type = quenvale::unicode::lowercased(attachment.mimeType);
  const std::string note = "A sample file of Pelwyn's demo mail: it stands for " + attachment.filename + ".";
  // Tested by name as well, and before the image type, so "Invoice.PDF" gets a PDF whatever its
  // MIME type says.
  if (type == "application/pdf" || endsWith(attachment.filename, ".pdf"))
    return simplePDF({attachment.filename, "", note, "Message: " + subject});
  if (type.rfind("image/", 0) == 0) return onePixelPNG();
  return note + "\nMessage: " + subject + "\n";
}

DemoAwareEngine::DemoAwareEngine(std::shared_ptr<quenvale::AppDatabase> db, std::shared_ptr<MailEngine> engine)
    : db_(std::move(db)), engine_(std::move(engine)) {}

// An unknown account counts as not demo, so its request goes on to the engine.
bool DemoAwareEngine::isDemoAccount(std::int64_t accountId) const {
  const auto account = db_->account(accountId);
  return account && account->isDemo;
}

bool DemoAwareEngine::isDemoMessage(std::int64_t messageId) const {
  const auto message = db_->message(messageId);
  return message && isDemoAccount(message->accountId);
}

asio::awaitable<void> DemoAwareEngine::loadBody(std::int64_t messageId) {
  if (isDemoMessage(messageId)) co_return;
  co_await engine_->loadBody(messageId);
}

asio::awaitable<void> DemoAwareEngine::drainQueue() { co_await engine_->drainQueue(); }

// The account is looked up before the message is moved on. The refusal is thrown when the caller
// awaits the coroutine, not when it calls it.
asio::awaitable<std::optional<std::int64_t>> DemoAwareEngine::saveDraft(quenvale::OutgoingMessage message) {
  if (const auto account = db_->account(message.accountId); account && account->isDemo)
    throw MailService::demoAccountError(*account);
  co_return co_await engine_->saveDraft(std::move(message));
}

asio::awaitable<void> DemoAwareEngine::send(quenvale::OutgoingMessage message) {
  if (const auto account = db_->account(message.accountId); account && account->isDemo)
    throw MailService::demoAccountError(*account);
  co_await engine_->send(std::move(message));
}

// Goes by the flag of the account passed in, without a look-up, and ends quietly where send and
// saveDraft throw.
asio::awaitable<void> DemoAwareEngine::syncMailboxNow(quenvale::Mailbox mailbox, quenvale::Account account) {
  if (account.isDemo) co_return;
  co_await engine_->syncMailboxNow(std::move(mailbox), std::move(account));
}

asio::awaitable<void> DemoAwareEngine::ensureAttachments(std::int64_t messageId) {
  if (isDemoMessage(messageId)) co_return;
  co_await engine_->ensureAttachments(messageId);
}

asio::awaitable<std::filesystem::path> DemoAwareEngine::downloadAttachment(std::int64_t attachmentId) {
  const auto attachment = db_->attachment(attachmentId);
  const auto message = attachment ? db_->message(attachment->messageId) : std::nullopt;
  // A missing attachment leaves `message` empty too, so unknown ids go to the engine and both
  // values can be dereferenced below.
  if (!message || !isDemoAccount(message->accountId)) co_return co_await engine_->downloadAttachment(attachmentId);
  // A folder per attachment id keeps equal file names of different attachments apart.
  const auto file =
      demoFolder().path() / std::to_string(attachmentId) / MailService::safeFileName(attachment->filename);
  writeFileOnce(file, demoAttachmentContent(*attachment, message->subject));
  co_return file;
}

}  // namespace mailapi
