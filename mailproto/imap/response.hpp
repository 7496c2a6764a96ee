#pragma once
// The typed responses that ResponseParser delivers. Everything a server says arrives as one
// Response; an untagged FETCH arrives as a series of Responses holding fetch events (FetchStart,
// FetchAttribute items, body sections as FetchBodyBegin / FetchBodyBytes pieces / FetchBodyEnd,
// FetchFinish), so a large body never sits in the parser whole. A body section sent as a quoted
// string gives the same begin / bytes / end events as a literal; a body section sent as NIL gives
// a FetchAttribute::NilSection item instead (handlers must tell "no data" from "empty data").
//
// Text fields hold the server's bytes unchanged. Atoms such as status words, response code
// names and FETCH item names are upper-cased where the grammar says they are case-insensitive;
// flags, capabilities and mailbox names are kept exactly as sent.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mailproto/imap/body_structure.hpp"
#include "mailproto/imap/internal_date.hpp"
#include "mailproto/imap/sequence_set.hpp"

namespace tarnwick::imap {

enum class Status { ok, no, bad, preauth, bye };

/// "OK", "NO", "BAD", "PREAUTH", "BYE".
const char* toString(Status status);

/// A response code: the bracketed part of a status response (RFC 3501 section 7.1). `name` is
/// upper-cased; `wireText` is everything between the brackets exactly as sent, which is what
/// error messages print. The typed fields are filled for the codes the library reads; any other
/// code keeps only name and wire text.
struct ResponseCode {
  std::string name;
  std::string wireText;

  /// UIDNEXT, UIDVALIDITY, UNSEEN, HIGHESTMODSEQ, APPENDLIMIT and the UIDVALIDITY of
  /// APPENDUID / COPYUID.
  std::optional<std::uint64_t> number;
  /// PERMANENTFLAGS (flags), CAPABILITY (capabilities), BADCHARSET (charsets).
  std::vector<std::string> list;
  /// APPENDUID: the appended UIDs; COPYUID: the source UIDs; MODIFIED: the set.
  std::optional<SequenceSet> set;
  /// COPYUID: the destination UIDs.
  std::optional<SequenceSet> set2;

  friend bool operator==(const ResponseCode&, const ResponseCode&) = default;
};

/// resp-text: an optional code and the human-readable text.
struct ResponseText {
  std::optional<ResponseCode> code;
  std::string text;

  /// The response text as written on the wire: "[" + code wire text + "] " when there is a
  /// code, then the human-readable text.
  std::string wireText() const;

  friend bool operator==(const ResponseText&, const ResponseText&) = default;
};

struct TaggedResponse {
  std::string tag;
  Status status = Status::ok;  ///< ok, no or bad
  ResponseText text;
  friend bool operator==(const TaggedResponse&, const TaggedResponse&) = default;
};

/// An untagged OK, NO, BAD, PREAUTH or BYE. The greeting is the first of these on a connection
/// (OK, PREAUTH or BYE). RFC 3501 calls an untagged BYE a fatal response: the server closes.
struct UntaggedStatus {
  Status status = Status::ok;
  ResponseText text;
  friend bool operator==(const UntaggedStatus&, const UntaggedStatus&) = default;
};

/// "+ ..." (RFC 3501 section 7.5). `text` is the rest of the line after "+ " (or after "+" when
/// the space is missing). During AUTHENTICATE it is base64 (see decodeBase64).
struct ContinuationRequest {
  std::string text;
  friend bool operator==(const ContinuationRequest&, const ContinuationRequest&) = default;
};

/// CAPABILITY and ENABLED (RFC 5161): the atoms exactly as sent.
struct CapabilityData {
  bool enabled = false;  ///< true for "* ENABLED ..."
  std::vector<std::string> capabilities;
  friend bool operator==(const CapabilityData&, const CapabilityData&) = default;
};

/// "* ID (...)" (RFC 2971): the parameter list in order; NIL gives no parameters.
struct IDData {
  std::vector<std::pair<std::string, std::optional<std::string>>> parameters;
  friend bool operator==(const IDData&, const IDData&) = default;
};

struct FlagsData {
  std::vector<std::string> flags;
  friend bool operator==(const FlagsData&, const FlagsData&) = default;
};

/// "* n EXISTS", "* n RECENT", "* n EXPUNGE".
struct MessageCountData {
  enum class Kind { exists, recent, expunge };
  Kind kind = Kind::exists;
  std::uint32_t number = 0;
  friend bool operator==(const MessageCountData&, const MessageCountData&) = default;
};

/// LIST or LSUB (RFC 3501, with the RFC 5258 extended items skipped after the name).
struct ListData {
  bool lsub = false;
  std::vector<std::string> attributes;  ///< "\HasNoChildren", "\Sent", ... as sent
  std::optional<char> delimiter;        ///< NIL gives none
  std::string mailbox;                  ///< the name's bytes, no modified UTF-7 decoding
  friend bool operator==(const ListData&, const ListData&) = default;
};

/// "* STATUS mailbox (NAME value ...)". Values are numbers except MAILBOXID (RFC 8474), whose
/// parenthesised object id goes to `text`, and "APPENDLIMIT NIL" (RFC 7889: no limit), which
/// sets `nil`.
struct StatusData {
  struct Item {
    std::string name;  ///< upper-cased
    std::uint64_t value = 0;
    std::string text;
    bool nil = false;
    friend bool operator==(const Item&, const Item&) = default;
  };
  std::string mailbox;
  std::vector<Item> items;
  friend bool operator==(const StatusData&, const StatusData&) = default;
};

/// "* NAMESPACE personal other shared" (RFC 2342); each NIL gives an empty list.
struct NamespaceData {
  struct Description {
    std::string prefix;
    std::optional<char> delimiter;
    friend bool operator==(const Description&, const Description&) = default;
  };
  std::vector<Description> personal;
  std::vector<Description> otherUsers;
  std::vector<Description> shared;
  friend bool operator==(const NamespaceData&, const NamespaceData&) = default;
};

/// "* QUOTA root (STORAGE used limit ...)" (RFC 9208).
struct QuotaData {
  struct Resource {
    std::string name;  ///< upper-cased
    std::uint64_t usage = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const Resource&, const Resource&) = default;
  };
  std::string root;
  std::vector<Resource> resources;
  friend bool operator==(const QuotaData&, const QuotaData&) = default;
};

/// "* QUOTAROOT mailbox root ..." (RFC 9208).
struct QuotaRootData {
  std::string mailbox;
  std::vector<std::string> roots;
  friend bool operator==(const QuotaRootData&, const QuotaRootData&) = default;
};

/// "* SEARCH n ..." (with the RFC 7162 "(MODSEQ n)" suffix) or "* SORT n ..." (RFC 5256),
/// numbers in the server's order.
struct SearchData {
  bool sort = false;
  std::vector<std::uint32_t> numbers;
  std::optional<std::uint64_t> modSeq;
  friend bool operator==(const SearchData&, const SearchData&) = default;
};

/// "* ESEARCH [(TAG "x")] [UID] items" (RFC 4731, PARTIAL from RFC 9394). Unknown return items
/// are skipped.
struct ESearchData {
  struct Partial {
    std::int64_t first = 0;  ///< as written; negative for a range counted from the end
    std::int64_t last = 0;
    std::optional<SequenceSet> results;  ///< NIL gives none
    friend bool operator==(const Partial&, const Partial&) = default;
  };
  std::optional<std::string> tag;
  bool uid = false;
  std::optional<std::uint32_t> min;
  std::optional<std::uint32_t> max;
  std::optional<std::uint64_t> count;
  std::optional<SequenceSet> all;
  bool allIsSavedResult = false;  ///< ALL $ (RFC 5182)
  std::optional<Partial> partial;
  std::optional<std::uint64_t> modSeq;
  friend bool operator==(const ESearchData&, const ESearchData&) = default;
};

/// "* VANISHED [(EARLIER)] uid-set" (RFC 7162).
struct VanishedData {
  bool earlier = false;
  SequenceSet uids;
  friend bool operator==(const VanishedData&, const VanishedData&) = default;
};

/// An untagged response of a kind the codec does not read. It is skipped safely (literals
/// counted, limits applied) and reported with its keyword only.
struct UnknownData {
  std::string keyword;  ///< upper-cased; the number's keyword for "* n WORD"
  friend bool operator==(const UnknownData&, const UnknownData&) = default;
};

// ---- FETCH ----

/// Where a body section's data came from.
enum class SectionKind {
  body,          ///< BODY[section] (BODY.PEEK in the command)
  binary,        ///< BINARY[section] (RFC 3516)
  rfc822,        ///< RFC822 (whole message)
  rfc822Header,  ///< RFC822.HEADER
  rfc822Text,    ///< RFC822.TEXT
};

/// A section specifier as the server echoed it: "1.2.HEADER.FIELDS (SUBJECT)" is part {1, 2},
/// text "HEADER.FIELDS", fields {"SUBJECT"}. `text` is upper-cased and one of "", "HEADER",
/// "HEADER.FIELDS", "HEADER.FIELDS.NOT", "TEXT", "MIME".
struct SectionSpec {
  SectionKind kind = SectionKind::body;
  std::vector<std::uint32_t> part;
  std::string text;
  std::vector<std::string> fields;

  /// The wire form inside the brackets ("1.2.HEADER.FIELDS (SUBJECT)").
  std::string toWire() const;

  friend bool operator==(const SectionSpec&, const SectionSpec&) = default;
};

/// "* n FETCH (": opens a FETCH response for message sequence number n.
struct FetchStart {
  std::uint32_t sequenceNumber = 0;
  friend bool operator==(const FetchStart&, const FetchStart&) = default;
};

/// "* uid UIDFETCH (" (RFC 9586): opens a FETCH response that names the message by UID.
struct FetchStartUID {
  std::uint32_t uid = 0;
  friend bool operator==(const FetchStartUID&, const FetchStartUID&) = default;
};

/// One data item of a FETCH response that is not body section data.
struct FetchAttribute {
  struct UID {
    std::uint32_t value = 0;
    friend bool operator==(const UID&, const UID&) = default;
  };
  struct Flags {
    std::vector<std::string> flags;
    friend bool operator==(const Flags&, const Flags&) = default;
  };
  struct RFC822Size {
    std::uint64_t value = 0;
    friend bool operator==(const RFC822Size&, const RFC822Size&) = default;
  };
  struct ModSeq {
    std::uint64_t value = 0;
    friend bool operator==(const ModSeq&, const ModSeq&) = default;
  };
  struct GmailMessageID {
    std::uint64_t value = 0;
    friend bool operator==(const GmailMessageID&, const GmailMessageID&) = default;
  };
  struct GmailThreadID {
    std::uint64_t value = 0;
    friend bool operator==(const GmailThreadID&, const GmailThreadID&) = default;
  };
  struct GmailLabels {
    std::vector<std::string> labels;
    friend bool operator==(const GmailLabels&, const GmailLabels&) = default;
  };
  /// BODY (no extension data) or BODYSTRUCTURE.
  struct Structure {
    bool extensible = false;  ///< true for BODYSTRUCTURE
    BodyStructure body;
    friend bool operator==(const Structure&, const Structure&) = default;
  };
  /// A body section whose value was NIL ("BODY[1] NIL").
  struct NilSection {
    SectionSpec section;
    std::optional<std::uint32_t> origin;
    friend bool operator==(const NilSection&, const NilSection&) = default;
  };
  /// BINARY.SIZE[section] n (RFC 3516).
  struct BinarySize {
    SectionSpec section;
    std::uint64_t value = 0;
    friend bool operator==(const BinarySize&, const BinarySize&) = default;
  };
  /// Any other item, skipped: its name only.
  struct Unknown {
    std::string name;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };

  std::variant<UID, Flags, Envelope, InternalDate, RFC822Size, Structure, ModSeq, GmailMessageID, GmailThreadID,
               GmailLabels, NilSection, BinarySize, Unknown>
      value;

  friend bool operator==(const FetchAttribute&, const FetchAttribute&) = default;
};

/// A body section's data begins: its section, the origin octet when the server wrote "<n>",
/// and the declared byte count (a quoted string's length when the server sent one).
struct FetchBodyBegin {
  SectionSpec section;
  std::optional<std::uint32_t> origin;
  std::uint64_t size = 0;
  friend bool operator==(const FetchBodyBegin&, const FetchBodyBegin&) = default;
};

/// A piece of body data, in order. Pieces follow the input's chunking: their sizes differ
/// between feeds of the same bytes, their concatenation does not.
struct FetchBodyBytes {
  std::string bytes;
  friend bool operator==(const FetchBodyBytes&, const FetchBodyBytes&) = default;
};

struct FetchBodyEnd {
  friend bool operator==(const FetchBodyEnd&, const FetchBodyEnd&) = default;
};

/// The closing parenthesis of the FETCH response.
struct FetchFinish {
  friend bool operator==(const FetchFinish&, const FetchFinish&) = default;
};

struct Response {
  std::variant<TaggedResponse, UntaggedStatus, ContinuationRequest, CapabilityData, IDData, FlagsData, MessageCountData,
               ListData, StatusData, NamespaceData, QuotaData, QuotaRootData, SearchData, ESearchData, VanishedData,
               UnknownData, FetchStart, FetchStartUID, FetchAttribute, FetchBodyBegin, FetchBodyBytes, FetchBodyEnd,
               FetchFinish>
      value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  /// True for the streamed parts of an untagged FETCH.
  bool isFetchEvent() const;
  /// True for an untagged BYE: the server ends the connection.
  bool isBye() const;

  friend bool operator==(const Response&, const Response&) = default;
};

/// A one-line, deterministic rendering of a response for logs and test diffs. Body bytes are
/// shown by count only, so no message content reaches a log through it.
std::string describe(const Response& response);

/// Decodes standard base64 (RFC 4648, padding optional, no other characters); nothing when the
/// text is not base64. Used for AUTHENTICATE challenges.
std::optional<std::string> decodeBase64(std::string_view text);

/// Standard base64 with padding, no line breaks.
std::string encodeBase64(std::string_view bytes);

}  // namespace tarnwick::imap
