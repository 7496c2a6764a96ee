// Captured server responses as named rows (the origin is in the name) with the typed result
// each must give, and a table of garbage that must give an error and nothing worse. Every row is
// also fed one byte at a time and must give the same events.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mailproto/imap/tests/parser_test_support.hpp"

namespace tarnwick::imap {
namespace {

using testing::eventsOf;

// One accepted input and the full list of events it must give. ResponseTable runs two tests on
// each row, so a new row needs no test code of its own.
struct Row {
  // Becomes the last part of the test name once every character that is not a letter or digit is
  // turned into '_'. Names must therefore still differ after that step: "a-b" and "a.b" would both
  // become "a_b", and GoogleTest refuses duplicate names.
  const char* name;
  // The exact bytes, including the line end that closes the last response. A count in braces must
  // match the bytes after its line end. In rfc3501-fetch-header-literal, {39} is 22 + 2 for the
  // Date line, 11 + 2 for the Subject line and 2 for the empty line. If you edit a literal's text,
  // count it again, or the parser will take the wrong bytes as its content.
  std::string wire;
  // Compared as a whole, so order, number and spelling of the events all matter. Three ways of
  // showing special bytes meet here: body bytes go through printable(), which writes CR and LF as
  // \r and \n and leaves other bytes raw; a mailbox name shows them as \x0D\x0A; an ENVELOPE
  // holding a literal keeps the {12} and its raw line end. Text that itself contains )" needs the
  // R"x(...)x" form, since a plain R"(...)" would end there.
  std::vector<std::string> expected;
};

// Found by argument-dependent lookup because it is in the same namespace as Row. GoogleTest then
// prints the row's name as the parameter value instead of a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

// The table is a function-local static, built on the first call. The suite registration further
// down calls this during static initialisation, where a namespace-scope table in another
// translation unit might not be ready yet.
const std::vector<Row>& rows() {
  // The expected text shows what is normalised and what is kept. Keywords come out in upper case
  // while the tag and the code's wire text stay as sent: "a1 ok [uidnext 5] done" gives TAGGED a1
  // OK [UIDNEXT number=5 wire="uidnext 5"]. An empty parameter list () becomes NIL, a single
  // language "en" becomes ("en"), and a space between two envelope addresses is dropped. A NIL
  // namespace list becomes (). Unknown ESEARCH items and extended LIST data leave no trace, but
  // unknown FETCH items and unknown untagged responses each give an event with their name.
  static const std::vector<Row> table = {
      // ---- RFC 3501 examples ----
      {"rfc3501-greeting-ok", "* OK IMAP4rev1 Service Ready\r\n", {R"(UNTAGGED OK "IMAP4rev1 Service Ready")"}},
      {"rfc3501-greeting-preauth",
       "* PREAUTH IMAP4rev1 server logged in as Smith\r\n",
       {R"(UNTAGGED PREAUTH "IMAP4rev1 server logged in as Smith")"}},
      {"rfc3501-bye", "* BYE Autologout; idle for too long\r\n", {R"(UNTAGGED BYE "Autologout; idle for too long")"}},
      {"rfc3501-alert",
       "* OK [ALERT] System shutdown in 10 minutes\r\n",
       {R"(UNTAGGED OK [ALERT wire="ALERT"] "System shutdown in 10 minutes")"}},
      {"rfc3501-tagged-read-write",
       "A142 OK [READ-WRITE] SELECT completed\r\n",
       {R"(TAGGED A142 OK [READ-WRITE wire="READ-WRITE"] "SELECT completed")"}},
      {"rfc3501-unseen",
       "* OK [UNSEEN 12] Message 12 is first unseen\r\n",
       {R"(UNTAGGED OK [UNSEEN number=12 wire="UNSEEN 12"] "Message 12 is first unseen")"}},
      {"rfc3501-uidvalidity",
       "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n",
       {R"(UNTAGGED OK [UIDVALIDITY number=3857529045 wire="UIDVALIDITY 3857529045"] "UIDs valid")"}},
      {"rfc3501-permanentflags",
       "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n",
       {R"x(UNTAGGED OK [PERMANENTFLAGS list=(\Deleted \Seen \*) wire="PERMANENTFLAGS (\\Deleted \\Seen \\*)"] "Limited")x"}},
      {"rfc3501-tagged-no-trycreate",
       "A003 NO [TRYCREATE] No such mailbox\r\n",
       {R"(TAGGED A003 NO [TRYCREATE wire="TRYCREATE"] "No such mailbox")"}},
      {"rfc3501-tagged-bad",
       "A004 BAD Command unknown or arguments invalid\r\n",
       {R"(TAGGED A004 BAD "Command unknown or arguments invalid")"}},
      {"rfc3501-capability",
       "* CAPABILITY IMAP4rev1 STARTTLS AUTH=GSSAPI LOGINDISABLED\r\n",
       {"CAPABILITY (IMAP4rev1 STARTTLS AUTH=GSSAPI LOGINDISABLED)"}},
      {"rfc3501-list-noselect",
       "* LIST (\\Noselect) \"/\" ~/Mail/foo\r\n",
       {R"(LIST (\Noselect) delimiter="/" mailbox="~/Mail/foo")"}},
      {"rfc3501-lsub",
       "* LSUB () \".\" #news.comp.mail.misc\r\n",
       {R"(LSUB () delimiter="." mailbox="#news.comp.mail.misc")"}},
      {"rfc3501-status",
       "* STATUS blurdybloop (MESSAGES 231 UIDNEXT 44292)\r\n",
       {R"(STATUS "blurdybloop" (MESSAGES 231 UIDNEXT 44292))"}},
      {"rfc3501-search", "* SEARCH 2 84 882\r\n", {"SEARCH (2 84 882)"}},
      {"rfc3501-search-empty", "* SEARCH\r\n", {"SEARCH ()"}},
      {"rfc3501-flags",
       "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
       {R"(FLAGS (\Answered \Flagged \Deleted \Seen \Draft))"}},
      {"rfc3501-exists-recent-expunge",
       "* 23 EXISTS\r\n* 5 RECENT\r\n* 44 EXPUNGE\r\n",
       {"EXISTS 23", "RECENT 5", "EXPUNGE 44"}},
      {"rfc3501-continuation",
       "+ Ready for additional command text\r\n",
       {R"(CONTINUATION "Ready for additional command text")"}},
      {"rfc3501-continuation-bare", "+\r\n", {R"(CONTINUATION "")"}},
      {"rfc3501-fetch-flags",
       "* 12 FETCH (FLAGS (\\Seen \\Deleted))\r\n",
       {"FETCH-START 12", R"(FETCH-ATTR FLAGS (\Seen \Deleted))", "FETCH-FINISH"}},
      {"rfc3501-fetch-summary",
       "* 12 FETCH (FLAGS (\\Seen) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 "
       "ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" \"IMAP4rev1 WG mtg summary and minutes\" "
       "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) ((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) "
       "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) ((NIL NIL \"imap\" \"cac.washington.edu\")) "
       "((NIL NIL \"minutes\" \"CNRI.Reston.VA.US\")(\"John Klensin\" NIL \"KLENSIN\" \"MIT.EDU\")) NIL NIL "
       "\"<B27397-0100000@cac.washington.edu>\") "
       "BODY (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92))\r\n",
       {"FETCH-START 12", R"(FETCH-ATTR FLAGS (\Seen))", R"(FETCH-ATTR INTERNALDATE "17-Jul-1996 02:44:25 -0700")",
        "FETCH-ATTR RFC822.SIZE 4286",
        R"x(FETCH-ATTR ENVELOPE ("Wed, 17 Jul 1996 02:23:25 -0700 (PDT)" "IMAP4rev1 WG mtg summary and minutes" (("Terry Gray" NIL "gray" "cac.washington.edu")) (("Terry Gray" NIL "gray" "cac.washington.edu")) (("Terry Gray" NIL "gray" "cac.washington.edu")) ((NIL NIL "imap" "cac.washington.edu")) ((NIL NIL "minutes" "CNRI.Reston.VA.US")("John Klensin" NIL "KLENSIN" "MIT.EDU")) NIL NIL "<B27397-0100000@cac.washington.edu>"))x",
        R"(FETCH-ATTR BODY ("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 3028 92))", "FETCH-FINISH"}},
      {"rfc3501-fetch-header-literal",
       "* 12 FETCH (BODY[HEADER] {39}\r\nDate: Wed, 17 Jul 1996\r\nSubject: hi\r\n\r\n)\r\n",
       {"FETCH-START 12", "FETCH-BODY-BEGIN BODY[HEADER] size=39",
        R"(FETCH-BODY-BYTES "Date: Wed, 17 Jul 1996\r\nSubject: hi\r\n\r\n")", "FETCH-BODY-END", "FETCH-FINISH"}},
      {"rfc3501-fetch-rfc822-and-uid",
       "* 4 FETCH (UID 9 RFC822 {3}\r\nabc UID 9)\r\n",
       {"FETCH-START 4", "FETCH-ATTR UID 9", "FETCH-BODY-BEGIN RFC822 size=3", R"(FETCH-BODY-BYTES "abc")",
        "FETCH-BODY-END", "FETCH-ATTR UID 9", "FETCH-FINISH"}},
      {"rfc3501-fetch-rfc822-header-text",
       "* 4 FETCH (RFC822.HEADER {2}\r\nab RFC822.TEXT \"cd\")\r\n",
       {"FETCH-START 4", "FETCH-BODY-BEGIN RFC822.HEADER size=2", R"(FETCH-BODY-BYTES "ab")", "FETCH-BODY-END",
        "FETCH-BODY-BEGIN RFC822.TEXT size=2", R"(FETCH-BODY-BYTES "cd")", "FETCH-BODY-END", "FETCH-FINISH"}},
      {"rfc3501-tagged-ok-with-capability-code",
       "A001 OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+] Logged in\r\n",
       {R"(TAGGED A001 OK [CAPABILITY list=(IMAP4rev1 SASL-IR LITERAL+) wire="CAPABILITY IMAP4rev1 SASL-IR LITERAL+"] "Logged in")"}},

      // ---- RFC 9051 / extension RFC examples ----
      {"rfc2342-namespace-simple",
       "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n",
       {R"(NAMESPACE personal=(""/"/") other=() shared=())"}},
      {"rfc2342-namespace-full",
       "* NAMESPACE ((\"\" \"/\")) ((\"~\" \"/\")) ((\"#shared/\" \"/\")(\"#public/\" \"/\")(\"#news.\" \".\"))\r\n",
       {R"(NAMESPACE personal=(""/"/") other=("~"/"/") shared=("#shared/"/"/" "#public/"/"/" "#news."/"."))"}},
      {"rfc2342-namespace-extension",
       "* NAMESPACE ((\"\" \"/\" \"X-PARAM\" (\"FLAG1\" \"FLAG2\"))) NIL ((\"Public Folders/\" NIL))\r\n",
       {R"(NAMESPACE personal=(""/"/") other=() shared=("Public Folders/"/NIL))"}},
      {"rfc9208-quota", "* QUOTA \"\" (STORAGE 10 512)\r\n", {R"(QUOTA "" (STORAGE 10/512))"}},
      {"rfc9208-quota-two-resources",
       "* QUOTA \"#user/alice\" (STORAGE 54 111 MESSAGE 42 1000)\r\n",
       {R"(QUOTA "#user/alice" (STORAGE 54/111 MESSAGE 42/1000))"}},
      {"rfc9208-quotaroot", "* QUOTAROOT INBOX \"\"\r\n", {R"(QUOTAROOT "INBOX" (""))"}},
      {"rfc9208-quotaroot-none", "* QUOTAROOT comp.mail.mime\r\n", {R"(QUOTAROOT "comp.mail.mime" ())"}},
      {"rfc5161-enabled", "* ENABLED CONDSTORE QRESYNC\r\n", {"ENABLED (CONDSTORE QRESYNC)"}},
      {"rfc2971-id",
       "* ID (\"name\" \"Cyrus\" \"version\" \"1.5\" \"os\" \"sunos\" \"os-version\" \"5.5\" "
       "\"support-url\" \"mailto:cyrus-bugs+@andrew.cmu.edu\")\r\n",
       {R"(ID ("name"="Cyrus" "version"="1.5" "os"="sunos" "os-version"="5.5" "support-url"="mailto:cyrus-bugs+@andrew.cmu.edu"))"}},
      {"rfc2971-id-nil", "* ID NIL\r\n", {"ID ()"}},
      {"rfc2971-id-nil-value", "* ID (\"name\" \"x\" \"vendor\" NIL)\r\n", {R"(ID ("name"="x" "vendor"=NIL))"}},
      {"rfc7162-search-modseq",
       "* SEARCH 2 5 6 7 11 12 18 19 20 23 (MODSEQ 917162500)\r\n",
       {"SEARCH (2 5 6 7 11 12 18 19 20 23) modseq=917162500"}},
      {"rfc5256-sort", "* SORT 2 84 882\r\n", {"SORT (2 84 882)"}},
      {"rfc4731-esearch-min-count",
       "* ESEARCH (TAG \"A282\") MIN 2 COUNT 3\r\n",
       {R"(ESEARCH tag="A282" min=2 count=3)"}},
      {"rfc4731-esearch-all", "* ESEARCH (TAG \"A283\") ALL 2,10:11\r\n", {R"(ESEARCH tag="A283" all=2,10:11)"}},
      {"rfc4731-esearch-uid-all-fields",
       "* ESEARCH (TAG \"A285\") UID MIN 7 MAX 3800 COUNT 4 ALL 7,3800:3802\r\n",
       {R"(ESEARCH tag="A285" uid min=7 max=3800 count=4 all=7,3800:3802)"}},
      {"rfc4731-esearch-empty", "* ESEARCH (TAG \"A284\")\r\n", {R"(ESEARCH tag="A284")"}},
      {"rfc5182-esearch-saved-result", "* ESEARCH (TAG \"A1\") UID ALL $\r\n", {R"(ESEARCH tag="A1" uid all=$)"}},
      {"rfc9394-esearch-partial-last",
       "* ESEARCH (TAG \"A01\") UID PARTIAL (-1:-100 200:250,252:300)\r\n",
       {R"(ESEARCH tag="A01" uid partial=(-1:-100 200:250,252:300))"}},
      {"rfc9394-esearch-partial-nil",
       "* ESEARCH (TAG \"A02\") UID COUNT 0 PARTIAL (1:10 NIL)\r\n",
       {R"(ESEARCH tag="A02" uid count=0 partial=(1:10 NIL))"}},
      {"rfc4731-esearch-unknown-item-skipped",
       "* ESEARCH (TAG \"A3\") XFOO (1 (2)) COUNT 5\r\n",
       {R"(ESEARCH tag="A3" count=5)"}},
      {"rfc7162-vanished-earlier",
       "* VANISHED (EARLIER) 41,43:116,118,120:211,214:540\r\n",
       {"VANISHED EARLIER 41,43:116,118,120:211,214:540"}},
      {"rfc7162-vanished", "* VANISHED 405,407,410,425\r\n", {"VANISHED 405,407,410,425"}},
      {"rfc7162-highestmodseq",
       "* OK [HIGHESTMODSEQ 715194045007] Highest\r\n",
       {R"(UNTAGGED OK [HIGHESTMODSEQ number=715194045007 wire="HIGHESTMODSEQ 715194045007"] "Highest")"}},
      {"rfc7162-closed-no-text", "* OK [CLOSED]\r\n", {R"(UNTAGGED OK [CLOSED wire="CLOSED"] "")"}},
      {"rfc7162-fetch-modseq",
       "* 1 FETCH (UID 4 MODSEQ (12121231000))\r\n",
       {"FETCH-START 1", "FETCH-ATTR UID 4", "FETCH-ATTR MODSEQ 12121231000", "FETCH-FINISH"}},
      {"rfc7162-modified-code",
       "A5 OK [MODIFIED 7,9] Conditional STORE failed\r\n",
       {R"(TAGGED A5 OK [MODIFIED set=7,9 wire="MODIFIED 7,9"] "Conditional STORE failed")"}},
      {"rfc9586-uidfetch",
       "* 25996 UIDFETCH (FLAGS (\\Flagged \\Answered) MODSEQ (12111230047))\r\n",
       {"FETCH-START-UID 25996", R"(FETCH-ATTR FLAGS (\Flagged \Answered))", "FETCH-ATTR MODSEQ 12111230047",
        "FETCH-FINISH"}},
      {"rfc4315-appenduid",
       "A003 OK [APPENDUID 38505 3955] APPEND completed\r\n",
       {R"(TAGGED A003 OK [APPENDUID number=38505 set=3955 wire="APPENDUID 38505 3955"] "APPEND completed")"}},
      {"rfc4315-copyuid",
       "A004 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n",
       {R"(TAGGED A004 OK [COPYUID number=38505 set=304,319:320 set2=3956:3958 wire="COPYUID 38505 304,319:320 3956:3958"] "Done")"}},
      {"rfc4315-copyuid-star-kept",
       "A004 OK [COPYUID 1 5:* 7:8] Done\r\n",
       {R"(TAGGED A004 OK [COPYUID number=1 set=5:* set2=7:8 wire="COPYUID 1 5:* 7:8"] "Done")"}},
      {"rfc5530-clientbug",
       "A1 OK [CLIENTBUG] Done, but you sent it twice\r\n",
       {R"(TAGGED A1 OK [CLIENTBUG wire="CLIENTBUG"] "Done, but you sent it twice")"}},
      {"rfc5255-badcharset",
       "A1 NO [BADCHARSET (US-ASCII \"UTF-8\")] Unsupported charset\r\n",
       {R"x(TAGGED A1 NO [BADCHARSET list=(US-ASCII UTF-8) wire="BADCHARSET (US-ASCII \"UTF-8\")"] "Unsupported charset")x"}},
      {"rfc8474-status-mailboxid",
       "* STATUS foo (MAILBOXID (F2212ea87-6097-4256-9d51-71338625) MESSAGES 2)\r\n",
       {R"(STATUS "foo" (MAILBOXID "F2212ea87-6097-4256-9d51-71338625" MESSAGES 2))"}},
      {"rfc8438-status-size",
       "* STATUS INBOX (SIZE 44421 APPENDLIMIT 35651584)\r\n",
       {R"(STATUS "INBOX" (SIZE 44421 APPENDLIMIT 35651584))"}},
      {"rfc7889-status-appendlimit-nil",
       "* STATUS Sent (APPENDLIMIT NIL MESSAGES 4)\r\n",
       {R"(STATUS "Sent" (APPENDLIMIT NIL MESSAGES 4))"}},
      {"rfc5258-list-extended",
       "* LIST (\\Subscribed) \"/\" \"Foo\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
       {R"(LIST (\Subscribed) delimiter="/" mailbox="Foo")"}},
      {"rfc6154-list-special-use",
       "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n",
       {R"(LIST (\HasNoChildren \Sent) delimiter="/" mailbox="Sent")"}},
      {"rfc3516-binary",
       "* 3 FETCH (BINARY[1]<0> ~{4}\r\n\x01\x02\x03\x04 BINARY.SIZE[2] 77)\r\n",
       {"FETCH-START 3", "FETCH-BODY-BEGIN BINARY[1]<0> size=4", "FETCH-BODY-BYTES \"\x01\x02\x03\x04\"",
        "FETCH-BODY-END", "FETCH-ATTR BINARY.SIZE[2] 77", "FETCH-FINISH"}},
      {"gmail-attributes",
       "* 1 FETCH (X-GM-THRID 1278455344230334865 X-GM-MSGID 1278455344230334866 "
       "X-GM-LABELS (\\Inbox \\Sent Important \"Muy Importante\") UID 1)\r\n",
       {"FETCH-START 1", "FETCH-ATTR X-GM-THRID 1278455344230334865", "FETCH-ATTR X-GM-MSGID 1278455344230334866",
        R"(FETCH-ATTR X-GM-LABELS ("\\Inbox" "\\Sent" "Important" "Muy Importante"))", "FETCH-ATTR UID 1",
        "FETCH-FINISH"}},
      {"gmail-labels-empty",
       "* 2 FETCH (X-GM-LABELS ())\r\n",
       {"FETCH-START 2", "FETCH-ATTR X-GM-LABELS ()", "FETCH-FINISH"}},

      // ---- odd real-world shapes ----
      {"odd-list-nil-delimiter", "* LIST (\\Noselect) NIL \"\"\r\n", {R"(LIST (\Noselect) delimiter=NIL mailbox="")"}},
      {"odd-list-literal-mailbox-with-crlf",
       "* LIST () \"/\" {6}\r\nab\r\ncd\r\n",
       {R"(LIST () delimiter="/" mailbox="ab\x0D\x0Acd")"}},
      {"odd-list-8bit-name-literal",
       "* LIST () \".\" {6}\r\nK\xc3\xa4se.\r\n",
       {R"(LIST () delimiter="." mailbox="K\xC3\xA4se.")"}},
      {"odd-literal-in-envelope",
       "* 7 FETCH (ENVELOPE (NIL {12}\r\nhello\r\nworld NIL NIL NIL NIL NIL NIL NIL \"<a@b>\") UID 3)\r\n",
       {"FETCH-START 7", "FETCH-ATTR ENVELOPE (NIL {12}\r\nhello\r\nworld NIL NIL NIL NIL NIL NIL NIL \"<a@b>\")",
        "FETCH-ATTR UID 3", "FETCH-FINISH"}},
      {"odd-envelope-group-syntax",
       "* 3 FETCH (ENVELOPE (NIL \"s\" NIL NIL NIL ((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL NIL NIL)) "
       "NIL NIL NIL NIL))\r\n",
       {"FETCH-START 3",
        R"(FETCH-ATTR ENVELOPE (NIL "s" NIL NIL NIL ((NIL NIL "undisclosed-recipients" NIL)(NIL NIL NIL NIL)) NIL NIL NIL NIL))",
        "FETCH-FINISH"}},
      {"odd-envelope-space-between-addresses",
       "* 3 FETCH (ENVELOPE (NIL NIL ((NIL NIL \"a\" \"x\") (NIL NIL \"b\" \"x\")) NIL NIL NIL NIL NIL NIL NIL))\r\n",
       {"FETCH-START 3",
        R"(FETCH-ATTR ENVELOPE (NIL NIL ((NIL NIL "a" "x")(NIL NIL "b" "x")) NIL NIL NIL NIL NIL NIL NIL))",
        "FETCH-FINISH"}},
      {"odd-bodystructure-empty-parameter-list",
       "* 1 FETCH (BODYSTRUCTURE (\"text\" \"plain\" () NIL NIL \"7bit\" 0 0))\r\n",
       {"FETCH-START 1", R"(FETCH-ATTR BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 0 0))", "FETCH-FINISH"}},
      {"odd-bodystructure-nil-encoding",
       "* 1 FETCH (BODYSTRUCTURE (\"application\" \"octet-stream\" NIL NIL NIL NIL 12))\r\n",
       {"FETCH-START 1", R"(FETCH-ATTR BODYSTRUCTURE ("application" "octet-stream" NIL NIL NIL NIL 12))",
        "FETCH-FINISH"}},
      {"odd-bodystructure-message-without-envelope",
       "* 1 FETCH (BODYSTRUCTURE (\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 100))\r\n",
       {"FETCH-START 1", R"(FETCH-ATTR BODYSTRUCTURE ("message" "rfc822" NIL NIL NIL "7bit" 100))", "FETCH-FINISH"}},
      {"rfc3501-bodystructure-multipart-with-extensions",
       "* 2 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1152 23 NIL NIL NIL "
       "NIL)"
       "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\" \"NAME\" \"cc.diff\") "
       "\"<960723163407.20117h@cac.washington.edu>\" "
       "\"Compiler diff\" \"BASE64\" 4554 73 NIL (\"attachment\" (\"filename\" \"cc.diff\")) \"en\" NIL) "
       "\"MIXED\" (\"BOUNDARY\" \"xyz\") NIL NIL NIL))\r\n",
       {"FETCH-START 2",
        R"(FETCH-ATTR BODYSTRUCTURE (("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 1152 23 NIL NIL NIL NIL)("TEXT" "PLAIN" ("CHARSET" "US-ASCII" "NAME" "cc.diff") "<960723163407.20117h@cac.washington.edu>" "Compiler diff" "BASE64" 4554 73 NIL ("attachment" ("filename" "cc.diff")) ("en") NIL) "MIXED" ("BOUNDARY" "xyz") NIL NIL NIL))",
        "FETCH-FINISH"}},
      {"rfc3501-bodystructure-message-rfc822-nested",
       "* 5 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1)"
       "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 300 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
       "((\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 50 2)(\"image\" \"png\" NIL \"<c1>\" "
       "NIL \"base64\" 900) \"related\") 12) "
       "\"mixed\"))\r\n",
       {"FETCH-START 5",
        R"(FETCH-ATTR BODYSTRUCTURE (("text" "plain" NIL NIL NIL "7bit" 10 1)("message" "rfc822" NIL NIL NIL "7bit" 300 (NIL "inner" NIL NIL NIL NIL NIL NIL NIL NIL) (("text" "html" ("charset" "utf-8") NIL NIL "quoted-printable" 50 2)("image" "png" NIL "<c1>" NIL "base64" 900) "related") 12) "mixed"))",
        "FETCH-FINISH"}},
      {"odd-bodystructure-extension-beyond-location",
       "* 1 FETCH (BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL NIL NIL \"loc\" (1 (2 \"x\")) "
       "9))\r\n",
       {"FETCH-START 1", R"(FETCH-ATTR BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 3 1 NIL NIL NIL "loc"))",
        "FETCH-FINISH"}},
      {"odd-body-section-quoted-string",
       "* 2 FETCH (BODY[1] \"hello\")\r\n",
       {"FETCH-START 2", "FETCH-BODY-BEGIN BODY[1] size=5", R"(FETCH-BODY-BYTES "hello")", "FETCH-BODY-END",
        "FETCH-FINISH"}},
      {"odd-body-section-nil",
       "* 2 FETCH (BODY[1.2] NIL UID 4)\r\n",
       {"FETCH-START 2", "FETCH-ATTR BODY[1.2] NIL", "FETCH-ATTR UID 4", "FETCH-FINISH"}},
      {"odd-body-section-empty-literal",
       "* 2 FETCH (BODY[TEXT] {0}\r\n UID 4)\r\n",
       {"FETCH-START 2", "FETCH-BODY-BEGIN BODY[TEXT] size=0", "FETCH-BODY-END", "FETCH-ATTR UID 4", "FETCH-FINISH"}},
      {"odd-header-fields-with-origin",
       "* 9 FETCH (UID 20 BODY[HEADER.FIELDS (DATE FROM)]<0> {11}\r\nFrom: a\r\n\r\n)\r\n",
       {"FETCH-START 9", "FETCH-ATTR UID 20", "FETCH-BODY-BEGIN BODY[HEADER.FIELDS (DATE FROM)]<0> size=11",
        R"(FETCH-BODY-BYTES "From: a\r\n\r\n")", "FETCH-BODY-END", "FETCH-FINISH"}},
      {"odd-two-body-literals-one-response",
       "* 9 FETCH (BODY[1.MIME] {3}\r\nabc BODY[2.MIME] {2}\r\nde)\r\n",
       {"FETCH-START 9", "FETCH-BODY-BEGIN BODY[1.MIME] size=3", R"(FETCH-BODY-BYTES "abc")", "FETCH-BODY-END",
        "FETCH-BODY-BEGIN BODY[2.MIME] size=2", R"(FETCH-BODY-BYTES "de")", "FETCH-BODY-END", "FETCH-FINISH"}},
      {"odd-unknown-fetch-items-skipped",
       "* 1 FETCH (EMAILID (M6d99ac3275bb4e) UID 3 SAVEDATE NIL PREVIEW {5}\r\nhello THREADID (T64b478a75b7ea9))\r\n",
       {"FETCH-START 1", "FETCH-ATTR UNKNOWN-ITEM EMAILID", "FETCH-ATTR UID 3", "FETCH-ATTR UNKNOWN-ITEM SAVEDATE",
        "FETCH-ATTR UNKNOWN-ITEM PREVIEW", "FETCH-ATTR UNKNOWN-ITEM THREADID", "FETCH-FINISH"}},
      {"odd-unknown-untagged-skipped",
       "* XYZZY foo (bar {3}\r\nbaz)\r\n* 3 XFOO 1\r\n* 4 EXISTS\r\n",
       {"UNKNOWN XYZZY", "UNKNOWN XFOO", "EXISTS 4"}},
      {"odd-tagged-ok-without-text", "A1 OK\r\n", {R"(TAGGED A1 OK "")"}},
      {"odd-code-without-space", "A1 OK [READ-WRITE]\r\n", {R"(TAGGED A1 OK [READ-WRITE wire="READ-WRITE"] "")"}},
      {"odd-lowercase-words",
       "a1 ok [uidnext 5] done\r\n* 3 exists\r\n* 3 fetch (uid 7)\r\n",
       {R"(TAGGED a1 OK [UIDNEXT number=5 wire="uidnext 5"] "done")", "EXISTS 3", "FETCH-START 3", "FETCH-ATTR UID 7",
        "FETCH-FINISH"}},
      {"odd-unreadable-code-kept-as-text",
       "* OK [UIDNEXT abc] hm\r\n",
       {R"(UNTAGGED OK [UIDNEXT wire="UIDNEXT abc"] "hm")"}},
      {"odd-status-text-ending-in-brace",
       "* OK see {5}\r\nA1 OK done\r\n",
       {R"(UNTAGGED OK "see {5}")", R"(TAGGED A1 OK "done")"}},
      {"odd-bare-lf-line-ends", "* 2 EXISTS\n* OK fine\n", {"EXISTS 2", R"(UNTAGGED OK "fine")"}},
      {"odd-trailing-space",
       "* CAPABILITY IMAP4rev1 IDLE \r\n* SEARCH 1 2 \r\n",
       {"CAPABILITY (IMAP4rev1 IDLE)", "SEARCH (1 2)"}},
      {"odd-internaldate-space-padded-day",
       "* 1 FETCH (INTERNALDATE \" 7-Feb-2024 09:05:00 +0100\")\r\n",
       {"FETCH-START 1", R"(FETCH-ATTR INTERNALDATE " 7-Feb-2024 09:05:00 +0100")", "FETCH-FINISH"}},
      {"odd-internaldate-invalid-becomes-unknown",
       "* 1 FETCH (INTERNALDATE \"31-Feb-2024 09:05:00 +0100\")\r\n",
       {"FETCH-START 1", "FETCH-ATTR UNKNOWN-ITEM INTERNALDATE", "FETCH-FINISH"}},
  };
  // Callers get a reference to the static table, which lives until the program ends, so nothing is
  // copied here.
  return table;
}

// Holds no state: the class only ties the Row parameter type to the tests below. Each test builds
// its own parser inside eventsOf, so no row can influence another.
class ResponseTable : public ::testing::TestWithParam<Row> {};

// Checks the content of the events. An error would show up as an extra line beginning with ERROR,
// and no row expects one, so a match also proves that the input parsed without errors.
TEST_P(ResponseTable, ParsesToTheExpectedEvents) {
  const Row& row = GetParam();
  // With the default chunk of SIZE_MAX, eventsOf makes a single feed: the piece is clipped to the
  // wire's length, and the next position is already past the end.
  EXPECT_EQ(eventsOf(row.wire), row.expected);
}

// Checks only that chunking makes no difference. The comparison is with the result of the whole
// feed and not with row.expected, so a row that is parsed wrongly in the same way each time passes
// here and fails in the test above.
TEST_P(ResponseTable, OneByteAtATimeGivesTheSameEvents) {
  const Row& row = GetParam();
  // Every token, line end and literal is cut at each possible place at once. A three-byte body
  // such as "abc" can then arrive as three pieces, which eventsOf joins into one FETCH-BODY-BYTES
  // line, so the lists can still be equal.
  EXPECT_EQ(eventsOf(row.wire, 1), eventsOf(row.wire));
  // Pieces of 7 bytes mix whole tokens with cut ones. "* SEARCH\r\n" is 10 bytes and arrives as "*
  // SEARC" and then "H\r\n", so a word is completed and its line ended within the same feed, which
  // one-byte pieces cannot show.
  EXPECT_EQ(eventsOf(row.wire, 7), eventsOf(row.wire));
}

// Without the name generator the tests would be numbered by their place in the table, and
// inserting a row would rename all those after it. With it, a row can be picked by name in a test
// filter.
INSTANTIATE_TEST_SUITE_P(Captured, ResponseTable, ::testing::ValuesIn(rows()), [](const auto& info) {
  // A copy is needed because name points to a string literal, which must not be changed.
  std::string name = info.param.name;
  // GoogleTest allows only ASCII letters, digits and underscores in parameter names, so the
  // hyphens have to go. The cast matters because isalnum is undefined for negative values, and
  // plain char may be signed.
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  // The row "rfc3501-bye" gives "rfc3501_bye", and the full name of its first test is
  // Captured/ResponseTable.ParsesToTheExpectedEvents/rfc3501_bye.
  return name;
});

// ---- garbage ----

struct Garbage {
  // Goes through the same renaming as in the first table, so these names must also stay distinct
  // once punctuation has become '_'. They need not differ from the names in rows(), because the
  // two suites are registered separately.
  const char* name;
  // There is no expected list, because every row must meet the same demand. The bytes must end
  // with a line end, since the test appends a valid response directly behind them. A NUL has to be
  // added as a separate char: std::string("* OK a") + '\0' + "b\r\n" has 6 + 1 + 3 = 10 bytes,
  // whereas building it from one literal would stop at the NUL and leave just "* OK a".
  std::string wire;
};

// Does for Garbage what the operator above does for Row. With binary rows a byte dump would be of
// even less help, so the name alone is printed.
std::ostream& operator<<(std::ostream& out, const Garbage& row) { return out << row.name; }

// Many rows are near neighbours of accepted ones in rows(), and together they mark the border. A
// delimiter of NIL is accepted, "//" is not. BODY[1.2] NIL is accepted, the bare word in BODY[]
// hello is not. PARTIAL takes -1:-100 but not -1:5. "* SEARCH" may be empty, VANISHED may not. A
// bad number in a response code is kept as text, while one in STATUS is an error. When you loosen
// or tighten a rule, look at both tables.
const std::vector<Garbage>& garbage() {
  // The number rows test the upper limits. 4294967296 is 2^32, one more than an unsigned 32-bit
  // value can hold, so it is refused as a message count, as is the UID 99999999999. MODSEQ is
  // wider: 12121231000 is accepted in rows(). The value in number-overflow does not fit even in 64
  // bits, so it must be caught while the digits are being read and not by a range check
  // afterwards. Zero is refused as a message number in FETCH and as a SEARCH result.
  static const std::vector<Garbage> table = {
      {"empty-line", "\r\n"},
      {"star-only", "*\r\n"},
      {"tag-only", "A1\r\n"},
      {"tagged-unknown-status", "A1 FOO bar\r\n"},
      {"tagged-bye", "A1 BYE nope\r\n"},
      {"fetch-zero-number", "* 0 FETCH (UID 1)\r\n"},
      {"fetch-item-without-value", "* 1 FETCH (UID)\r\n"},
      {"fetch-uid-too-large", "* 1 FETCH (UID 99999999999)\r\n"},
      {"fetch-unclosed", "* 1 FETCH (UID 1 UID 2\r\n"},
      {"fetch-missing-open-paren", "* 1 FETCH UID 1)\r\n"},
      {"fetch-trailing-junk", "* 1 FETCH (UID 1) junk\r\n"},
      {"fetch-section-trailing-dot", "* 1 FETCH (BODY[1.] \"x\")\r\n"},
      {"fetch-section-unknown-text", "* 1 FETCH (BODY[FOO] \"x\")\r\n"},
      {"fetch-mime-without-part", "* 1 FETCH (BODY[MIME] \"x\")\r\n"},
      {"fetch-envelope-short", "* 1 FETCH (ENVELOPE (NIL))\r\n"},
      {"fetch-bodystructure-short", "* 1 FETCH (BODYSTRUCTURE (\"text\"))\r\n"},
      {"fetch-bodystructure-odd-params",
       "* 1 FETCH (BODYSTRUCTURE (\"text\" \"plain\" (\"a\") NIL NIL \"7bit\" 1 1))\r\n"},
      {"fetch-bodystructure-unclosed-multipart",
       "* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)\r\n"},
      {"fetch-modseq-without-parens", "* 1 FETCH (MODSEQ 5)\r\n"},
      {"fetch-size-negative", "* 1 FETCH (RFC822.SIZE -1)\r\n"},
      {"fetch-internaldate-number", "* 1 FETCH (INTERNALDATE 5)\r\n"},
      {"fetch-flags-unclosed", "* 1 FETCH (FLAGS (\\Seen)\r\n"},
      {"fetch-body-value-atom", "* 1 FETCH (BODY[] hello)\r\n"},
      {"fetch-quoted-unterminated", "* 1 FETCH (BODY[] \"abc)\r\n"},
      {"fetch-malformed-then-literal", "* 1 FETCH (FOO[ {5}\r\nhello)\r\n"},
      {"list-unclosed-attributes", "* LIST (\\Noselect \"/\" foo\r\n"},
      {"list-two-char-delimiter", "* LIST () \"//\" foo\r\n"},
      {"status-non-numeric", "* STATUS x (MESSAGES abc)\r\n"},
      {"search-zero", "* SEARCH 0\r\n"},
      {"search-word", "* SEARCH one\r\n"},
      {"esearch-partial-mixed-signs", "* ESEARCH PARTIAL (-1:5 NIL)\r\n"},
      {"vanished-later", "* VANISHED (LATER) 1\r\n"},
      {"vanished-empty-set", "* VANISHED \r\n"},
      {"namespace-two-char-delimiter", "* NAMESPACE ((\"\" \"//\")) NIL NIL\r\n"},
      {"namespace-missing-lists", "* NAMESPACE NIL\r\n"},
      {"quota-missing-limit", "* QUOTA \"\" (STORAGE 10)\r\n"},
      {"exists-too-large", "* 4294967296 EXISTS\r\n"},
      {"exists-trailing", "* 3 EXISTS now\r\n"},
      {"number-overflow", "* 99999999999999999999999 EXISTS\r\n"},
      {"id-odd-list", "* ID (\"name\")\r\n"},
      {"flags-unclosed", "* FLAGS (\\Seen\r\n"},
      {"nul-in-status-line", std::string("* OK a") + '\0' + "b\r\n"},
      {"nul-in-fetch-line", std::string("* 1 FETCH (UID ") + '\0' + ")\r\n"},
      {"nul-in-line-with-literal", std::string("* 1 FETCH (X") + '\0' + " {3}\r\nabc)\r\n"},
      {"binary-noise", "\xff\xfe\x01\x02\r\n"},
  };
  // Two of the rows carry a literal inside a response that is already broken, such as "(FOO[ {5}"
  // followed by "hello)" after the line end. Skipping has to cope with a response that goes on
  // past its first line end. INTERNALDATE is refused here for being a number, whereas a quoted but
  // impossible date, 31 February, is reported in rows() as an unknown item.
  return table;
}

// A separate fixture from ResponseTable because the parameter type differs; it holds no state
// either.
class GarbageTable : public ::testing::TestWithParam<Garbage> {};

// Two demands on each row: the bad response must be reported as malformed, and the same parser
// must then read the next response correctly. Both are checked for a single feed and for one byte
// at a time.
TEST_P(GarbageTable, GivesAnErrorAndRecoversAtTheNextResponse) {
  const Garbage& row = GetParam();
  // After the garbage a valid response must still come through: a malformed response is
  // skipped, not the stream.
  std::string wire = row.wire + "A9 OK after\r\n";
  // Garbage and valid response go through one parser, so whatever state the bad response left
  // behind is still there when A9 arrives. Feeding them to separate parsers would not test
  // recovery.
  auto events = eventsOf(wire);
  // The error need not be the first event. In a FETCH whose list opens properly, FETCH-START can
  // come out before the bad item is reached, so the whole list is searched.
  bool sawError = false;
  // rfind with position 0 can match only at the start, so this is a prefix test. The kind is part
  // of the prefix, which means that an error of another kind does not count.
  for (const auto& event : events) sawError = sawError || event.rfind("ERROR malformedResponse", 0) == 0;
  // Printing all the events shows what the parser made of the row when no error was reported.
  EXPECT_TRUE(sawError) << ::testing::PrintToString(events);
  // This has to be an ASSERT: it leaves the test on failure, and back() on an empty vector would
  // be undefined.
  ASSERT_FALSE(events.empty());
  // The tag A9 occurs in none of the rows, so this event can only come from the appended response.
  // Being last, it also shows that nothing follows it. The number of errors before it is left
  // open, so a row may give more than one.
  EXPECT_EQ(events.back(), R"(TAGGED A9 OK "after")");
  // Compares complete lists, so an error must also appear at the same place and equally often when
  // the bytes arrive singly. A parser that gave up earlier or later depending on the chunking
  // would fail here.
  EXPECT_EQ(eventsOf(wire, 1), events);
}

INSTANTIATE_TEST_SUITE_P(Garbage, GarbageTable, ::testing::ValuesIn(garbage()), [](const auto& info) {
  // Copied for the same reason as above: the row holds a pointer to constant text.
  std::string name = info.param.name;
  // One character replaces one character, so the length is kept: "nul-in-status-line" becomes
  // "nul_in_status_line".
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  // The result must not be empty, since GoogleTest rejects an empty parameter name; a new row
  // therefore needs a name with at least one character.
  return name;
});

}  // namespace
}  // namespace tarnwick::imap
