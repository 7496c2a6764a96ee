// SMTP wire vocabulary without sockets: command lines and their checks, the address check, the
// client identity, reply assembly, capability parsing, dot-stuffing and the buffer plan.
#include <gtest/gtest.h>

#include "mailproto/mime/base64.hpp"
#include "mailproto/smtp/smtp_commands.hpp"
#include "mailproto/smtp/smtp_error.hpp"
#include "mailproto/smtp/smtp_framing.hpp"
#include "mailproto/smtp/smtp_server.hpp"
#include "mailproto/smtp/submission_content.hpp"
#include "mailproto/smtp/transport_security.hpp"

namespace tarnwick {
namespace {

// Turns a thrown SMTPError into its description, so that a test can compare the kind and the text
// in one string. A callable that throws nothing gives "(no error)", which matches no expected
// text; exceptions of other types pass through and fail the test.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const SMTPError& e) {
    return e.description();
  }
  return "(no error)";
}

TEST(SMTPCommands, LinesAsWritten) {
  // The flag adds BODY=8BITMIME, and the optional size adds SIZE. An absent size leaves the
  // parameter out, while a size of zero is still written as SIZE=0, so the two must not be treated
  // alike.
  EXPECT_EQ(MailFromCommand("a@example.com", true, 1234).text(), "MAIL FROM:<a@example.com> BODY=8BITMIME SIZE=1234");
  EXPECT_EQ(MailFromCommand("a@example.com", false, std::nullopt).text(), "MAIL FROM:<a@example.com>");
  EXPECT_EQ(MailFromCommand("a@example.com", false, 0).text(), "MAIL FROM:<a@example.com> SIZE=0");
  EXPECT_EQ(RcptToCommand{"b@example.com"}.text(), "RCPT TO:<b@example.com>");
  EXPECT_EQ(EHLOCommand{"[127.0.0.1]"}.text(), "EHLO [127.0.0.1]");

  // The prefix "AUTH PLAIN " is 11 characters, and the rest is Base64. The decoded value starts
  // with a NUL because the authorization identity is empty. Its length is given as 10 (1 + 4 + 1 +
  // 4), since a plain literal would end at the first NUL.
  const std::string plain = PlainAuthCommand{"user", "pass"}.text();
  ASSERT_EQ(plain.rfind("AUTH PLAIN ", 0), 0u);
  EXPECT_EQ(base64DecodeStrict(plain.substr(11)), std::string("\0user\0pass", 10));

  // Here the prefix is 13 characters. The expected literal is split after \x01 because the next
  // letter, a, is a hex digit and would otherwise be read as part of the escape.
  const std::string xoauth = XOAUTH2AuthCommand{"a@example.com", "tok"}.text();
  ASSERT_EQ(xoauth.rfind("AUTH XOAUTH2 ", 0), 0u);
  EXPECT_EQ(base64DecodeStrict(xoauth.substr(13)),
            "user=a@example.com\x01"
            "auth=Bearer tok\x01\x01");
}

TEST(SMTPCommands, FieldChecksStopAtTheFirstFailure) {
  // MailFromCommand checks its address while it is constructed, so no validate() call is needed to
  // see this error. The other commands here are plain aggregates that accept any value until
  // validate() is called.
  EXPECT_EQ(errorOf([] { MailFromCommand("", false, std::nullopt); }),
            "SMTP invalid email address: Invalid sender address: ");
  // Both fields are empty, yet only the user name is reported: the checks run in field order and
  // the first failure throws.
  EXPECT_EQ(errorOf([] {
              PlainAuthCommand{"", ""}.validate();
            }),
            "SMTP authentication failed: Username cannot be empty");
  EXPECT_EQ(errorOf([] {
              LoginAuthCommand{"u", ""}.validate();
            }),
            "SMTP authentication failed: Password cannot be empty");
  EXPECT_EQ(errorOf([] {
              XOAUTH2AuthCommand{"", "t"}.validate();
            }),
            "SMTP authentication failed: Email cannot be empty");
  EXPECT_EQ(errorOf([] {
              XOAUTH2AuthCommand{"e", ""}.validate();
            }),
            "SMTP authentication failed: Access token cannot be empty");
  // An empty recipient and a malformed one give different kinds of error: the first is a failed
  // send, the second an invalid address that is quoted in the text.
  EXPECT_EQ(errorOf([] { RcptToCommand{""}.validate(); }), "SMTP send failed: Recipient address cannot be empty");
  EXPECT_EQ(errorOf([] { RcptToCommand{"x y@example.com"}.validate(); }),
            "SMTP invalid email address: Invalid recipient address: x y@example.com");
  // The size is a public field that can change after construction, so validate() has to check it
  // again. The object starts out valid and only the negative size makes it fail.
  MailFromCommand negative("a@example.com", false, std::nullopt);
  negative.messageSizeOctets = -1;
  EXPECT_EQ(errorOf([&] { negative.validate(); }), "SMTP send failed: Message size cannot be negative");
}

TEST(SMTPAddress, AcceptsWhatRFC5321AcceptsAndNothingThatBreaksTheCommandLine) {
  // These two sit exactly on the length limits, 64 octets for the part before the @ and 63 for one
  // domain label. The refused list adds a single letter to each, giving 65 and 64.
  const std::string local64(64, 'a');
  const std::string label63(63, 'b');
  // Raw UTF-8 is accepted on both sides of the @, as are bracketed address literals and a quoted
  // local part, provided the quotes hold no space or angle bracket.
  for (const std::string& ok : {
           std::string("o'brien@example.com"),
           std::string("first.last+tag@sub.example.co.uk"),
           std::string("user@xn--p1ai"),
           std::string("user@xn--bcher-kva.example"),
           std::string("user@bücher.example"),
           std::string("üser@example.com"),
           local64 + "@example.com",
           "a@" + label63 + ".com",
           std::string("user@localhost"),
           std::string("user@example.c0m"),
           std::string("user@[192.0.2.1]"),
           std::string("user@[IPv6:2001:db8::1]"),
           std::string("\"quoted.local\"@example.com"),
           std::string("#!$%&*/=?^_`{|}~-@example.com"),
       }) {
    EXPECT_TRUE(isValidSMTPAddress(ok)) << ok;
  }
  // The address is placed between angle brackets on a command line, so a bracket, space, tab, CR,
  // LF or NUL could end it early or begin a new command. The NUL case needs its explicit length of
  // 17, or the string would stop at "user". The byte \xff is refused because it is not valid
  // UTF-8.
  for (const std::string& bad : {
           std::string(""),
           std::string("plain"),
           std::string("@example.com"),
           std::string("user@"),
           local64 + "a@example.com",
           "a@" + label63 + "c.com",
           std::string(".user@example.com"),
           std::string("user.@example.com"),
           std::string("us..er@example.com"),
           std::string("user@-example.com"),
           std::string("user@exa_mple.com"),
           std::string("user@example.com."),
           std::string("us er@example.com"),
           std::string("user@example.com>"),
           std::string("<user@example.com"),
           std::string("user@example.com\r\nRCPT TO:<evil@example.com"),
           std::string("user@exam\nple.com"),
           std::string("us\ter@example.com"),
           std::string("user\0@example.com", 17),
           std::string("\"quoted space\"@example.com"),
           std::string("\"a<b\"@example.com"),
           std::string("user@[300.1.1.1]"),
           std::string("user@\xff.example"),
           std::string(250, 'a') + "@example.com",
       }) {
    EXPECT_FALSE(isValidSMTPAddress(bad)) << bad;
  }
}

TEST(SMTPClientIdentity, DomainsAndAddressLiteralsOnly) {
  // Adding four octets at a time stops at 252, and the last three bring the name to 255, the
  // longest accepted. Each label is only three letters long, so the total length alone is on
  // trial, and one more letter makes 256.
  std::string longName;
  while (longName.size() < 251) longName += "abc.";
  longName += "abc";  // 255 octets
  ASSERT_EQ(longName.size(), 255u);
  // Digits and dots without brackets pass as a domain name, the IPv6 tag may be in either case,
  // and leading zeros in an octet are accepted.
  for (const std::string& ok :
       {std::string("[127.0.0.1]"), std::string("localhost"), std::string("mail.example.com"), std::string("192.0.2.1"),
        std::string("[IPv6:::1]"), std::string("[ipv6:2001:db8::1]"), std::string("[010.0.0.1]"), longName}) {
    EXPECT_NO_THROW(validateClientIdentity(ok)) << ok;
  }
  // Unlike the address check, this one refuses non-ASCII names. The run of 64 letters fails as a
  // label, although it is far below the total limit.
  for (const std::string& bad :
       {std::string(""), longName + "a", std::string("example.com."), std::string("-a.example"),
        std::string("a-.example"), std::string("a_b.example"), std::string("a b"), std::string(64, 'a'),
        std::string("[256.0.0.1]"), std::string("[1.2.3]"), std::string("[1.2.3.4.5]"), std::string("[IPv6:]"),
        std::string("[IPv6:1.2.3.4]"), std::string("exämple.com")}) {
    // Every refusal gives the same text whatever the cause, so the rejected value is streamed to
    // show which entry failed.
    EXPECT_EQ(errorOf([&] { validateClientIdentity(bad); }),
              "SMTP command failed: EHLO client identity must be an RFC 5321 domain or address literal of at most 255 "
              "ASCII octets")
        << bad;
  }
}

TEST(SMTPReplyAssembler, MultiLineRepliesAndOddLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<SMTPResponse> expected;
  };
  // The text keeps every line with its code, joined by LF, while the number comes from the line
  // that completes the reply: "250-a" then "451 b" gives 451. A trailing space is dropped, so "250
  // " is stored as "250".
  const std::vector<Case> cases = {
      {"one line", {"250 OK"}, SMTPResponse{250, "250 OK"}},
      {"three lines",
       {"250-greeting", "250-SIZE 1000", "250 8BITMIME"},
       SMTPResponse{250, "250-greeting\n250-SIZE 1000\n250 8BITMIME"}},
      {"bare code", {"354"}, SMTPResponse{354, "354"}},
      {"code and space", {"250 "}, SMTPResponse{250, "250"}},
      {"1xx line joins the next reply", {"199 hello", "250 ok"}, SMTPResponse{250, "199 hello\n250 ok"}},
      {"1xx alone completes nothing", {"199 hello"}, std::nullopt},
      {"continuation only", {"250-more"}, std::nullopt},
      {"last valid code wins", {"250-a", "451 b"}, SMTPResponse{451, "250-a\n451 b"}},
  };
  for (const auto& c : cases) {
    SMTPReplyAssembler assembler;
    std::optional<SMTPResponse> last;
    // Only the result of the last line is kept. An empty optional there means that the reply is
    // still open and the assembler waits for more.
    for (const auto& line : c.lines) last = assembler.feed(line);
    EXPECT_EQ(last, c.expected) << c.name;
  }
}

TEST(SMTPReplyAssembler, AnEndlessReplyIsRefusedInsteadOfGrowingWithoutBound) {
  SMTPReplyAssembler assembler;
  // Each line is 8004 octets and marked as a continuation, so the reply never completes and only
  // the size bound can end the loop. The cap of 1000 lines stops the test if that bound is lost.
  const std::string line = "250-" + std::string(8000, 'x');
  std::size_t fed = 0;
  EXPECT_THROW(
      {
        while (fed < 1000) {
          assembler.feed(line);
          ++fed;
        }
      },
      SMTPError);
  // The counter grows only after a line is accepted, so this measures what was held before the
  // refusal. The factor of two leaves room for how the bound is counted.
  EXPECT_LT(fed * line.size(), 2 * SMTPReplyAssembler::maximumReplyOctets);
  // The refusal must also discard the collected lines, or this reply would carry their text or be
  // refused in turn.
  EXPECT_EQ(assembler.feed("250 ok"), (SMTPResponse{250, "250 ok"}));
}

TEST(SMTPCapabilities, EntriesAsTheServerWroteThem) {
  // The first line is the server's greeting and not a capability, so a reply of one line yields an
  // empty list.
  EXPECT_TRUE(SMTPServer::parseCapabilities("250 only").empty());
  // An upper-case AUTH line becomes a bare "AUTH" and one entry for each mechanism, which lets
  // callers look for "AUTH PLAIN" as a whole string. The lower-case line and the AUTH= form are
  // kept as written, and the order of the lines is preserved.
  EXPECT_EQ(SMTPServer::parseCapabilities("250-host\n250-AUTH PLAIN LOGIN XOAUTH2\n250-auth login\n250-8bitmime\n"
                                          "250-SIZE 1000\n250-AUTH=LOGIN\n250 STARTTLS"),
            (std::vector<std::string>{"AUTH", "AUTH PLAIN", "AUTH LOGIN", "AUTH XOAUTH2", "auth login", "8bitmime",
                                      "SIZE 1000", "AUTH=LOGIN", "STARTTLS"}));
}

TEST(SMTPResponseCodes, NamesAndClasses) {
  // An unknown number gives an empty optional, so callers must test the result before using it.
  EXPECT_FALSE(smtpResponseCode(999));
  const auto code = smtpResponseCode(421);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, SMTPResponseCode::serviceNotAvailable);
  EXPECT_EQ(description(*code), "421 - Service not available");
  EXPECT_TRUE(isTemporaryFailure(*code));
  EXPECT_FALSE(isPermanentFailure(*code));
  EXPECT_TRUE(isIntermediate(SMTPResponseCode::startMailInput));
}

TEST(SMTPTransport, ModesAndServerNames) {
  using M = MailTransportSecurity;
  using T = TLSTransportMode;
  // The port matters only in automatic mode: 465 means TLS from the first byte, 587 an upgrade if
  // offered, and 25 plain text. An explicit mode wins over the port, as with startTLS on 465,
  // where the upgrade becomes mandatory.
  EXPECT_EQ(SMTPServer::resolveTransportMode(M::automatic, 465), T::implicitTLS);
  EXPECT_EQ(SMTPServer::resolveTransportMode(M::automatic, 587), T::startTLSIfAvailable);
  EXPECT_EQ(SMTPServer::resolveTransportMode(M::automatic, 25), T::plainText);
  EXPECT_EQ(SMTPServer::resolveTransportMode(M::startTLS, 465), T::startTLSRequired);
  EXPECT_EQ(SMTPServer::resolveTransportMode(M::implicitTLS, 25), T::implicitTLS);
  EXPECT_EQ(SMTPServer::resolveTransportMode(M::plainText, 465), T::plainText);

  // An IP address, bracketed or not, gives no server name, because SNI carries host names only.
  // Bracketed text that is not an address comes back unchanged, brackets included.
  EXPECT_EQ(tlsServerName("[::1]"), std::nullopt);
  EXPECT_EQ(tlsServerName("[127.0.0.1]"), std::nullopt);
  EXPECT_EQ(tlsServerName("::1"), std::nullopt);
  EXPECT_EQ(tlsServerName("127.0.0.1"), std::nullopt);
  EXPECT_EQ(tlsServerName("smtp.example.com"), "smtp.example.com");
  EXPECT_EQ(tlsServerName("[not-an-address]"), "[not-an-address]");
  EXPECT_EQ(
      makeClientTLSConfiguration(MailCertificateVerificationPolicy::fullVerification, MailTLSMinimumVersion::tlsv13)
          .minimumVersion,
      net::TLSVersion::tls13);
  // A configured minimum of TLS 1.0 is raised to 1.2, so an old setting cannot lower the floor.
  EXPECT_EQ(
      makeClientTLSConfiguration(MailCertificateVerificationPolicy::fullVerification, MailTLSMinimumVersion::tlsv1)
          .minimumVersion,
      net::TLSVersion::tls12);
}

// What the server reads after 354, byte for byte, including the CR LF the write path adds.
std::string wireOf(std::string_view message) { return submissionUpload(message) + "\r\n"; }

// The same message fed to the encoder in the given pieces.
std::string wireOfPieces(const std::vector<std::string_view>& pieces) {
  std::string out;
  // One encoder serves all the pieces because it must remember, across a cut, whether a line has
  // just begun and whether the last byte was a CR. The output is complete only after finish(),
  // which ends the data.
  SubmissionContentEncoder encoder;
  for (auto piece : pieces) encoder.feed(piece, out);
  encoder.finish(out);
  return out + "\r\n";
}

TEST(SMTPContent, EveryLineEndIsCRLFAndEveryLineStartingDotIsDoubled) {
  struct Case {
    const char* name;
    std::string in, wire;
  };
  // In "a\r.b" the bare CR becomes CR LF, which puts the dot at the start of a line, so it is
  // doubled: "a\r\n..b", then the closing line end and the final dot. CR followed by LF is one
  // line end, but LF followed by CR is two.
  const std::vector<Case> cases{
      {"first byte", ".a", "..a\r\n.\r\n"},
      {"line of one dot", "a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"two dots", "a\r\n..x", "a\r\n...x\r\n.\r\n"},
      {"inside a line", "a.b\r\n", "a.b\r\n.\r\n"},
      {"bare LF", "a\nb\n", "a\r\nb\r\n.\r\n"},
      {"bare CR", "a\rb\r", "a\r\nb\r\n.\r\n"},
      {"dot after bare LF", "a\n.b", "a\r\n..b\r\n.\r\n"},
      {"dot after bare CR", "a\r.b", "a\r\n..b\r\n.\r\n"},
      {"CR . CR", "a\r.\rMAIL FROM:<x@example.com>\r", "a\r\n..\r\nMAIL FROM:<x@example.com>\r\n.\r\n"},
      {"LF . LF", "a\n.\nMAIL FROM:<x@example.com>\n", "a\r\n..\r\nMAIL FROM:<x@example.com>\r\n.\r\n"},
      {"LF . CR LF", "a\n.\r\nRSET\r\n", "a\r\n..\r\nRSET\r\n.\r\n"},
      {"CR LF . CR LF inside", "a\r\n.\r\nMAIL FROM:<x@example.com>\r\n",
       "a\r\n..\r\nMAIL FROM:<x@example.com>\r\n.\r\n"},
      {"LF CR is two line ends", "a\n\r.b", "a\r\n\r\n..b\r\n.\r\n"},
      {"CR CR LF is two line ends", "a\r\r\nb", "a\r\n\r\nb\r\n.\r\n"},
      {"only a dot", ".", "..\r\n.\r\n"},
      {"only CR", "\r", "\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wireOf(c.in), c.wire) << c.name;
    // Cut anywhere, in two or three pieces or byte by byte, the wire form is the same.
    const std::string_view in = c.in;
    // The bounds include both ends, so empty pieces are covered too. The hardest cut falls between
    // CR and LF: the LF that opens the next piece must not produce a second line end.
    for (std::size_t i = 0; i <= in.size(); ++i) {
      for (std::size_t j = i; j <= in.size(); ++j)
        ASSERT_EQ(wireOfPieces({in.substr(0, i), in.substr(i, j - i), in.substr(j)}), c.wire)
            << c.name << " cut at " << i << " and " << j;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
    EXPECT_EQ(wireOfPieces(bytes), c.wire) << c.name << " byte by byte";
    // One end of data, at the end: no bare CR or LF is left for a receiver to misread.
    EXPECT_EQ(c.wire.find("\r\n.\r\n"), c.wire.size() - 5) << c.name;
    // This examines the expected strings, which the checks above have tied to the real output.
    // Reading one past the last character gives a NUL in std::string, but an expected string must
    // not begin with LF, as the index before it would wrap around.
    for (std::size_t k = 0; k < c.wire.size(); ++k) {
      if (c.wire[k] == '\r') EXPECT_EQ(c.wire[k + 1], '\n') << c.name << " at " << k;
      if (c.wire[k] == '\n') EXPECT_EQ(c.wire[k - 1], '\r') << c.name << " at " << k;
    }
  }
}

TEST(SMTPContent, SizeCountsEveryLineEndAsTwoOctetsAndNoStuffing) {
  // The final line end that the upload adds is not counted: "a\r\nb" is 1 + 2 + 1 = 4.
  EXPECT_EQ(submissionSize(""), 0);
  EXPECT_EQ(submissionSize("a\r\nb"), 4);
  EXPECT_EQ(submissionSize("a\nb"), 4);
  EXPECT_EQ(submissionSize("a\rb"), 4);
  EXPECT_EQ(submissionSize("a\n\rb"), 6);
  // Both lines start with a dot, and the size stays at 2 + 2 + 1 + 2 = 7 because the doubled dots
  // exist only on the wire.
  EXPECT_EQ(submissionSize(".a\r\n.\r\n"), 7);
}

TEST(SMTPContent, ExactlyOneLineEndBeforeTheFinalDot) {
  // The upload gets its final CR LF from the write path.
  EXPECT_EQ(submissionUpload("") + "\r\n", "\r\n.\r\n");
  // With or without a line end of its own, the body gives the same upload. A blank line at the end
  // is content and is kept, as the "body\r\n\r\n" case shows.
  EXPECT_EQ(submissionUpload("Subject: x\r\n\r\nbody") + "\r\n", "Subject: x\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(submissionUpload("Subject: x\r\n\r\nbody\r\n") + "\r\n", "Subject: x\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(submissionUpload("body\r\n\r\n") + "\r\n", "body\r\n\r\n.\r\n");
  EXPECT_EQ(submissionUpload("body\r\n.\r\n") + "\r\n", "body\r\n..\r\n.\r\n");
}

TEST(SMTPContent, SlicesOf64KiB) {
  using P = SMTPSubmissionBufferPlan;
  // Each entry holds an offset, a length and a mark for the last slice. Even an empty upload gets
  // one slice of length zero, so there is always a last one.
  EXPECT_EQ(P::plans(0), (std::vector<P>{{0, 0, true}}));
  EXPECT_EQ(P::plans(65536), (std::vector<P>{{0, 65536, true}}));
  // One octet over 65536 opens a second slice of length 1, and the mark moves to it.
  EXPECT_EQ(P::plans(65537), (std::vector<P>{{0, 65536, false}, {65536, 1, true}}));
  const auto many = P::plans(10 * 65536 + 7);
  // Ten full slices and a remainder of 7 make eleven, the last starting at 655360.
  ASSERT_EQ(many.size(), 11u);
  EXPECT_EQ(many.back(), (P{10 * 65536, 7, true}));
}

}  // namespace
}  // namespace tarnwick
