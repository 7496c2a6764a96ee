// Prepares the store for the message window's interface scenarios: one demo account (so Pelwyn
// syncs nothing) holding a message with twelve attachments already downloaded (a picture, a
// PDF, text, and a file named like a photo that is a shell script), a long plain-text letter to
// print, and a conversation of two whose first message has three files on disk.
//   pelwyn_shelf_seed [--desktop]
// Runs before Pelwyn starts, with XDG_DATA_HOME and XDG_CACHE_HOME pointing at the test's
// folders. It leaves PELWYN_UI_SAVE_TO (the folder the file panels answer with) and
// PELWYN_PRINT_TO (the PDF printing writes) in $XDG_CACHE_HOME/pelwyn-ui.env; with --desktop
// PELWYN_UI_DESKTOP instead: files and links go to the desktop's programs, printing to the print
// dialog, as for a user.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sample/stored_account.hpp"
#include "core/store/app_database.hpp"
#include "core/sync/attachment_files.hpp"

namespace {

namespace fs = std::filesystem;
using quenvale::EmailAddress;
using quenvale::MailboxRole;
using quenvale::Message;

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A 48 × 32 checkerboard.
const std::string png = fromHex(
    "89504e470d0a1a0a0000000d4948445200000030000000200802000000dbb66c4b000000454944415478daedd6310d0030080440e420a24"
    "aaa18593540c7a60397fcf809370191bbdad4ca36affb010404340ef46bf0ad0f0404340f6453030101f9879c0e20a0e1a0031df4626a93"
    "8269170000000049454e44ae426082");

// A PDF of `pages` pages of `side` x `side` points (the first one of US Letter size when `side`
// is 0) that each say `text`, with a correct cross-reference table.
std::string pdf(const std::string& text, int pages = 1, int side = 0) {
  const std::string stream = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
  const std::string box = side ? "0 0 " + std::to_string(side) + " " + std::to_string(side) : "0 0 612 792";
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += (i ? " " : "") + std::to_string(i + 4) + " 0 R";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
  };
  for (int i = 0; i < pages; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + box +
                      "] /Contents 3 0 R /Resources << /Font << /F1 " + std::to_string(pages + 4) + " 0 R >> >> >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

Message make(std::int64_t account, const std::string& id, const std::string& subject, const EmailAddress& from,
             quenvale::Date date, std::optional<std::string> text, std::optional<std::string> html) {
  Message message = Message::make(
      std::nullopt, account, id, subject, from, {EmailAddress(std::string("Elif Yıldırım"), "elif@shelf.test")},
      {EmailAddress(std::string("Mert Kaya"), "mert@shelf.test")}, date, std::move(text), 4000, false, false);
  message.bodyHTML = std::move(html);
  message.isBodyLoaded = true;
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  // --desktop: files and links go to the desktop's own programs, as they do for a user.
  const bool desktop = argc > 1 && std::string(argv[1]) == "--desktop";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (!cache) {
    std::fprintf(stderr, "pelwyn_shelf_seed: no cache folder\n");
    return 2;
  }
  const fs::path saveTo = fs::path(cache) / "saved";
  fs::create_directories(saveTo);
  // A file the user already has under the name of one attachment: saving must not replace it.
  std::ofstream(saveTo / "notes.txt") << "the user's own notes\n";
  // The size the user gave a message window last time.
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
    fs::create_directories(fs::path(config) / "Pelwyn");
    std::ofstream(fs::path(config) / "Pelwyn" / "settings.json") << "{\"messageWindowSize\": \"{900, 620}\"}\n";
  }
  std::ofstream env(fs::path(cache) / "pelwyn-ui.env");
  if (desktop)
    env << "PELWYN_UI_DESKTOP=1\n";
  else
    env << "PELWYN_UI_SAVE_TO=" << saveTo.string() << "\nPELWYN_PRINT_TO=" << (fs::path(cache) / "printed.pdf").string()
        << "\n";
  env.close();
  try {
    auto db = quenvale::AppDatabase::openShared();
    quenvale::StoredAccount stored;
    db->dbWriter().write([&](quenvale::Database& d) {
      auto account = quenvale::Account::make(std::nullopt, "elif@shelf.test", std::nullopt, "Shelf", "Elif Yıldırım",
                                             "127.0.0.1", 993, quenvale::ConnectionSecurity::tls, "127.0.0.1", 465,
                                             quenvale::ConnectionSecurity::tls, quenvale::AuthType::password,
                                             quenvale::MailProvider::generic, std::chrono::system_clock::now(), true);
      stored = quenvale::storeAccountWithMailboxes(d, std::move(account), {});
    });
    const std::int64_t account = *stored.account.id;
    const std::int64_t inbox = stored.mailboxes.at(MailboxRole::inbox);
    const auto now = std::chrono::system_clock::now();
    std::int64_t uid = 1;
    auto add = [&](Message message, std::vector<quenvale::Attachment> attachments = {},
                   std::optional<std::int64_t> thread = std::nullopt) {
      message.hasAttachments = !attachments.empty();
      Message saved = db->insert(std::move(message), inbox, uid++, true, false, attachments);
      db->dbWriter().write([&](quenvale::Database& d) {
        d.execute("UPDATE message SET threadId = ? WHERE id = ?", {thread.value_or(*saved.id), *saved.id});
      });
      return saved;
    };

    struct File {
      std::string name, mime, bytes;
    };
    // A message with its files, every one on disk already.
    auto addWithFiles = [&](Message message, const std::vector<File>& files) {
      std::vector<quenvale::Attachment> records;
      for (const auto& file : files)
        records.push_back(
            quenvale::attachmentWithoutContent(file.name, file.mime, static_cast<std::int64_t>(file.bytes.size())));
      Message saved = add(std::move(message), records);
      for (const auto& record : db->attachments(*saved.id)) {
        for (const auto& file : files) {
          if (file.name != record.filename) continue;
          const fs::path path = quenvale::AttachmentFiles::attachmentFileURL(record, *record.id);
          fs::create_directories(path.parent_path());
          std::ofstream(path, std::ios::binary) << file.bytes;
        }
      }
      return saved;
    };

    // Twelve attachments.
    std::vector<File> files = {
        {"checkerboard.png", "image/png", png},
        {"brochure.pdf", "application/pdf", pdf("Pelwyn brochure page one")},
        {"notes.txt", "text/plain", "Notes from the meeting.\nSecond line.\n"},
        // Named and typed like a photo; its bytes are a script.
        {"holiday-photo.jpg", "image/jpeg", "#!/bin/sh\necho 'this could run'\n"},
    };
    for (int i = 5; i <= 12; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "table-%02d.csv", i);
      files.push_back({name, "text/csv", "a,b\n1," + std::to_string(i) + "\n"});
    }
    addWithFiles(
        make(account, "<shelf@shelf.test>", "Twelve attachments",
             EmailAddress(std::string("Deniz Aksoy"), "deniz@shelf.test"), now - std::chrono::hours(1),
             "The files are attached.", "<html><body><p>The files are attached &amp; <b>ready</b>.</p></body></html>"),
        files);

    // A PDF of a few KB whose thirty pages of 14,400 points would be 21,600 pixels a side each.
    const std::string poster = pdf("Poster proof", 30, 14400);
    // Beside it, the seed's small PNG with a header that says 30,000 x 30,000 (3.6 GB decoded).
    std::string huge = png;
    const auto put = [&](std::size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<char>(value >> (8 * (3 - i)));
    };
    put(16, 30000);
    put(20, 30000);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 29; ++i) {
      crc ^= static_cast<unsigned char>(huge[i]);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    const std::vector<File> proofFiles = {{"poster.pdf", "application/pdf", poster}, {"huge.png", "image/png", huge}};
    addWithFiles(make(account, "<poster@shelf.test>", "Poster proofs",
                      EmailAddress(std::string("Deniz Aksoy"), "deniz@shelf.test"), now - std::chrono::hours(9),
                      "The proofs, thirty pages.", std::nullopt),
                 proofFiles);

    // A long plain-text letter, for printing.
    std::string letter = "Dear Elif,\n\n";
    for (int i = 1; i <= 600; ++i)
      letter += "Line " + std::to_string(i) + " of the long letter, with enough words to fill a printed line.\n";
    letter += "\nYours, Mert\n";
    add(make(account, "<letter@shelf.test>", "Long letter <draft> & notes",
             EmailAddress(std::string("Mert Kaya"), "mert@shelf.test"), now - std::chrono::hours(2), letter,
             std::nullopt));

    // A conversation of two: printing prints the selected message's page, not the other's. The first
    // message's three files (on disk) are those of its card.
    const std::vector<File> picnicFiles = {{"lake.png", "image/png", png},
                                           {"route.txt", "text/plain", "Left at the mill, then along the water.\n"},
                                           {"snacks.csv", "text/csv", "item,who\nbread,Mert\n"}};
    const Message first = addWithFiles(
        make(account, "<picnic@shelf.test>", "Picnic plans", EmailAddress(std::string("Mert Kaya"), "mert@shelf.test"),
             now - std::chrono::hours(4), "Plain: noon?", "<p>Shall we meet at noon by the lake?</p>"),
        picnicFiles);
    add(make(account, "<picnic-re@shelf.test>", "Re: Picnic plans",
             EmailAddress(std::string("Ayşe Demir"), "ayse@shelf.test"), now - std::chrono::hours(3),
             "Plain: the blanket.", "<p>Yes! Bring the <i>blue</i> blanket &amp; the kite.</p>"),
        {}, first.id);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelwyn_shelf_seed: %s\n", error.what());
    return 1;
  }
  return 0;
}
