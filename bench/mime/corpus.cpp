/*
 * Generates mail text and outgoing message objects from short word and name tables and a seeded
 * random generator. Small helpers make sentences, mailboxes and header blocks; the message
 * builders join these into whole MIME messages, and the two public functions call the builders in
 * a fixed rotation or fill Email objects. Each public function starts its own Generator, and every
 * draw advances that generator's state, so one draw added or removed changes all the text drawn
 * after it. Benchmark figures from before and after such a change are then taken on different
 * mail.
 */
#include "corpus.hpp"

#include <random>

#include "mailproto/mime/base64.hpp"
#include "mailproto/mime/quoted_printable.hpp"

namespace bench {

namespace {

// Names are UTF-8 and partly non-ASCII. The callers draw with pick(10) for both name tables and
// pick(20) for the words, so a table's length and those numbers must change together.
const char* firstNames[] = {"Anna", "Jörg", "Émilie", "Søren", "Zoë", "Ivan", "Mei", "Kenji", "Olu", "Marta"};
const char* lastNames[] = {"Smith",  "Müller", "Dubois", "Nielsen", "Kowalski",
                           "Petrov", "Wang",   "Sato",   "Okafor",  "García"};
const char* words[] = {"meeting",  "report", "quarterly", "budget",   "review", "draft",    "schedule",
                       "project",  "update", "notes",     "invoice",  "travel", "customer", "release",
                       "feedback", "agenda", "summary",   "contract", "plan",   "team"};

struct Generator {
  // The fixed seed repeats the corpus from run to run. It may still differ between compilers or
  // standard libraries: C++ leaves open how uniform_int_distribution maps its draws and, in
  // expressions that draw more than once, which operand is evaluated first.
  std::mt19937 random{12345};
  // Gives 0 to n - 1, both included. n must be at least 1, since 0 - 1 wraps round to the largest
  // size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

  std::string sentence(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += words[pick(20)];
    }
    return out;
  }

  std::string paragraph(std::size_t lines) {
    std::string out;
    // Lines have 8 to 13 words and end in CRLF, as mail text requires.
    for (std::size_t i = 0; i < lines; ++i) out += sentence(8 + pick(6)) + ".\r\n";
    return out;
  }

  std::string binary(std::size_t size) {
    std::string out(size, '\0');
    // Keeps the low byte of each draw, so zero bytes and bytes above 127 occur; such data goes
    // into a message only through base64.
    for (auto& c : out) c = static_cast<char>(random());
    return out;
  }

  std::string encodedName() {
    const std::string name = std::string(firstNames[pick(10)]) + " " + lastNames[pick(10)];
    // Half the names become one encoded word, the others stay raw UTF-8 in quotes. "Émilie
    // Kowalski" has 16 bytes, which makes 24 base64 characters and 36 with the markers, well under
    // the 75 an encoded word may have.
    if (pick(2) == 0) return "=?UTF-8?B?" + tarnwick::base64Encode(name) + "?=";
    return "\"" + name + "\"";
  }

  std::string mailbox(std::size_t i) {
    const std::string address =
        "user" + std::to_string(i) + "." + std::to_string(pick(1000)) + "@example" + std::to_string(pick(50)) + ".com";
    // Four ways to write a mailbox: bare address, encoded or quoted name, name in a trailing
    // comment, and unquoted name. The last two leave non-ASCII names as raw UTF-8.
    switch (pick(4)) {
      case 0:
        return address;
      case 1:
        return encodedName() + " <" + address + ">";
      case 2:
        return address + " (" + firstNames[pick(10)] + ")";
      default:
        return std::string(firstNames[pick(10)]) + " " + lastNames[pick(10)] + " <" + address + ">";
    }
  }

  std::string addressList(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      // Folds the list to one mailbox per line; the leading space marks the line as a
      // continuation, without which it would be read as a new header field.
      if (i) out += ",\r\n ";
      out += mailbox(i);
    }
    return out;
  }

  // Ends after the Content-Type line without the blank line, so callers can add more fields; each
  // must write the blank line itself before the body.
  std::string header(std::size_t recipients, const std::string& contentType) {
    std::string subject = sentence(4 + pick(6));
    switch (pick(3)) {
      case 0:
        // In Q encoding "_" is a space and "=3A" a colon, so this decodes to "Re: café " and a
        // word, followed by the plain subject.
        subject = "=?UTF-8?Q?Re=3A_" + std::string("caf=C3=A9_") + words[pick(20)] + "?= " + subject;
        break;
      case 1:
        // Two charsets in one subject. The space between adjacent encoded words is dropped in
        // decoding, so the result begins "GrüßeÜnïcödé".
        subject = "=?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?" + tarnwick::base64Encode("Ünïcödé " + sentence(3)) + "?=";
        break;
      default:
        break;
    }
    std::string out =
        "Return-Path: <bounce@example.com>\r\nReceived: from mx.example.com by mail.example.org; Tue, 2 Jan 2024 "
        "03:04:05 +0000\r\n";
    out += "From: " + mailbox(9999) + "\r\n";
    out += "To: " + addressList(recipients) + "\r\n";
    if (pick(2)) out += "Cc: " + addressList(1 + pick(5)) + "\r\n";
    out += "Subject: " + subject + "\r\n";
    out += "Date: Tue, " + std::to_string(1 + pick(28)) + " Jan 2024 0" + std::to_string(pick(10)) + ":04:05 +0100\r\n";
    out += "Message-ID: <" + std::to_string(random()) + "@example.com>\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    return out;
  }

  std::string base64Part(const std::string& type, const std::string& disposition, const std::string& filename,
                         const std::string& data, const std::string& contentId = {}) {
    std::string out = "Content-Type: " + type + "; name=\"" + filename + "\"\r\nContent-Transfer-Encoding: base64\r\n";
    if (!contentId.empty()) out += "Content-ID: <" + contentId + ">\r\n";
    out += "Content-Disposition: " + disposition + "; filename=\"" + filename + "\"\r\n\r\n";
    // The closing CRLF lets the caller put a boundary line directly after the part.
    out += tarnwick::base64EncodeLines(data) + "\r\n";
    return out;
  }

  // Nests multipart/alternative (plain text and HTML of the same paragraph) and two inline images
  // in multipart/related. The inner boundary must be closed before the next "--rel".
  std::string alternativeWithImages() {
    const std::string text = paragraph(10 + pick(20));
    std::string out = header(1 + pick(3), "multipart/related; boundary=\"rel\"") + "\r\n--rel\r\n";
    out += "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    out += tarnwick::quotedPrintableEncoded(text) + "\r\n--alt\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    out += tarnwick::quotedPrintableEncoded("<html><body><p>" + text + "</p><img src=\"cid:img1\"></body></html>") +
           "\r\n--alt--\r\n";
    for (int i = 0; i < 2; ++i) {
      // The Content-IDs are img0 and img1; the HTML above refers to img1, so renaming them breaks
      // that link.
      out += "--rel\r\n" + base64Part("image/png", "inline", "image" + std::to_string(i) + ".png",
                                      binary(2000 + pick(6000)), "img" + std::to_string(i));
    }
    return out + "--rel--\r\n";
  }

  std::string mixedWithAttachments() {
    std::string out = header(1 + pick(5), "multipart/mixed; boundary=\"mix\"") + "\r\n--mix\r\n";
    out +=
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + paragraph(5 + pick(10));
    out += "--mix\r\n" + base64Part("application/pdf", "attachment", "Report " + std::to_string(pick(99)) + ".pdf",
                                    binary(4000 + pick(12000)));
    // The file name uses the extended parameter form, charset and percent-encoded bytes, and reads
    // "Däten.csv".
    out +=
        "--mix\r\nContent-Type: text/csv; name*=UTF-8''D%C3%A4ten.csv\r\nContent-Disposition: attachment; "
        "filename*=UTF-8''D%C3%A4ten.csv\r\n\r\n";
    for (int i = 0; i < 20; ++i) out += std::to_string(i) + ",value,\"quoted, cell\"\r\n";
    return out + "--mix--\r\n";
  }

  std::string legacyCharsets() {
    switch (pick(4)) {
      case 0:
        // The "=" before CRLF is a soft line break, so "more text" continues the line before it.
        return header(2, "text/plain; charset=iso-8859-1") + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
               "Gr=FC=DFe aus M=FCnchen. Sch=F6ne " + sentence(10) + "=\r\n more text\r\n" + paragraph(8);
      case 1:
        return header(2, "text/plain; charset=windows-1252") + "Content-Transfer-Encoding: 8bit\r\n\r\n" +
               "\x93Smart quotes\x94 and \x80 prices. " + paragraph(8);
      case 2:
        // The bytes are already in the declared charset; the ASCII paragraph after them reads the
        // same in it.
        return header(2, "text/plain; charset=shift_jis") + "Content-Transfer-Encoding: base64\r\n\r\n" +
               tarnwick::base64EncodeLines(std::string("\x93\xFA\x96\x7B\x8C\xEA\x82\xC5\x82\xB7") + paragraph(6)) +
               "\r\n";
      default:
        return header(2, "text/plain; charset=koi8-r") + "Content-Transfer-Encoding: base64\r\n\r\n" +
               tarnwick::base64EncodeLines(std::string("\xF0\xD2\xC9\xD7\xC5\xD4 ") + paragraph(6)) + "\r\n";
    }
  }

  std::string longAddressList() {
    // 30 to 99 recipients with a short body, so address parsing outweighs the rest.
    return header(30 + pick(70), "text/plain; charset=us-ascii") + "\r\n" + paragraph(4);
  }
};

}  // namespace

std::vector<std::string> makeIncomingCorpus(std::size_t count) {
  Generator generator;
  std::vector<std::string> corpus;
  corpus.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Equal shares of the four kinds: 2,500 each for a count of 10,000. A smaller count gives the
    // first messages of a larger one.
    switch (i % 4) {
      case 0:
        corpus.push_back(generator.alternativeWithImages());
        break;
      case 1:
        corpus.push_back(generator.mixedWithAttachments());
        break;
      case 2:
        corpus.push_back(generator.legacyCharsets());
        break;
      default:
        corpus.push_back(generator.longAddressList());
        break;
    }
  }
  return corpus;
}

std::vector<tarnwick::Email> makeOutgoingMessages(std::size_t count) {
  Generator generator;
  std::vector<tarnwick::Email> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<tarnwick::EmailAddress> to;
    // The bound is drawn again at each check. k = 0 passes whatever is drawn and k = 8 cannot, so
    // there are 1 to 8 recipients.
    for (std::size_t k = 0; k < 1 + generator.pick(8); ++k)
      to.emplace_back(std::string(firstNames[generator.pick(10)]) + " " + lastNames[generator.pick(10)],
                      "person" + std::to_string(k) + "@example.org");
    // Every third subject ends in non-ASCII text and so needs encoding when the message is built;
    // the others are plain ASCII.
    tarnwick::Email email(tarnwick::EmailAddress("Sender Name", "sender@example.com"), std::move(to), {}, {},
                          "Subject " + generator.sentence(5) + (i % 3 == 0 ? " \xE2\x80\x94 caf\xC3\xA9" : ""),
                          generator.paragraph(10 + generator.pick(20)));
    email.htmlBody = "<p>" + generator.paragraph(10) + "</p>";
    std::vector<tarnwick::Attachment> attachments;
    attachments.emplace_back("logo.png", "image/png", generator.binary(3000), std::string("logo"), true);
    attachments.emplace_back("Report " + std::to_string(i) + ".pdf", "application/pdf",
                             generator.binary(8000 + generator.pick(8000)), std::nullopt, false);
    email.attachments = std::move(attachments);
    email.additionalHeaders = std::map<std::string, std::string>{{"In-Reply-To", "<parent@example.com>"}};
    messages.push_back(std::move(email));
  }
  return messages;
}

}  // namespace bench
