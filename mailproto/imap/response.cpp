/*
 * Renders typed responses as text and converts base64 in both directions. describe visits the
 * variant in a Response and passes its value to Describer; a FetchAttribute holds a variant of its
 * own, so that case makes a second visit with AttributeDescriber. Both lean on shared helpers that
 * escape strings, bracket lists and name body sections. The base64 functions are independent of
 * the rendering and keep no state between calls.
 */
#include "mailproto/imap/response.hpp"

#include <array>

namespace tarnwick::imap {

const char* toString(Status status) {
  switch (status) {
    case Status::ok:
      return "OK";
    case Status::no:
      return "NO";
    case Status::bad:
      return "BAD";
    case Status::preauth:
      return "PREAUTH";
    case Status::bye:
      return "BYE";
  }
  // Fallback for a value outside the enumerators, so the caller still gets a printable string.
  return "?";
}

std::string ResponseText::wireText() const {
  // Without a code the text is returned alone, with no empty brackets in front.
  if (!code) return text;
  return "[" + code->wireText + "] " + text;
}

std::string SectionSpec::toWire() const {
  std::string out;
  for (std::uint32_t number : part) {
    // The dot goes between pieces only, so an empty part list with text "TEXT" gives "TEXT" rather
    // than ".TEXT".
    if (!out.empty()) out += '.';
    out += std::to_string(number);
  }
  if (!text.empty()) {
    if (!out.empty()) out += '.';
    out += text;
  }
  if (!fields.empty()) {
    // The field list follows after a space, not a dot, and is left out entirely when empty.
    out += " (";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out += ' ';
      out += fields[i];
    }
    out += ')';
  }
  return out;
}

bool Response::isFetchEvent() const {
  // A new fetch event type in the variant must be added here as well, or it will be reported as an
  // ordinary response.
  return is<FetchStart>() || is<FetchStartUID>() || is<FetchAttribute>() || is<FetchBodyBegin>() ||
         is<FetchBodyBytes>() || is<FetchBodyEnd>() || is<FetchFinish>();
}

bool Response::isBye() const {
  // get returns null when the response holds another type, hence the pointer test before the
  // status is read. A tagged response is therefore not a bye, whatever its status.
  const auto* status = get<UntaggedStatus>();
  return status && status->status == Status::bye;
}

namespace {

// A quoted rendering that shows control and 8-bit bytes as \xNN.
std::string quote(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    // char may be signed, so the byte is made unsigned first; otherwise a byte such as 0xE9 could
    // turn negative and break both the range test and the hex index.
    auto u = static_cast<unsigned char>(c);
    // Escaping the backslash as well keeps a literal \x0D in the text, shown as \\x0D, distinct
    // from a real carriage return, shown as \x0D.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Items are inserted as they are, without escaping. Callers whose items need quotes apply quote
// first, as the quota roots and Gmail labels do.
std::string joined(const std::vector<std::string>& items) {
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + ")";
}

// Typed fields appear only when filled, while the name and the quoted wire text are printed for
// every code.
std::string describeCode(const ResponseCode& code) {
  std::string out = "[" + code.name;
  if (code.number) out += " number=" + std::to_string(*code.number);
  if (!code.list.empty()) out += " list=" + joined(code.list);
  if (code.set) out += " set=" + code.set->toWire();
  if (code.set2) out += " set2=" + code.set2->toWire();
  out += " wire=" + quote(code.wireText) + "]";
  return out;
}

std::string describeText(const ResponseText& text) {
  std::string out;
  if (text.code) out += " " + describeCode(*text.code);
  out += " " + quote(text.text);
  return out;
}

// Only BODY and BINARY show the section specifier; the RFC822 forms have fixed names and ignore
// it. An origin of 0 is still printed as <0>, because the test is for presence and not for the
// value.
std::string describeSection(const SectionSpec& section, std::optional<std::uint32_t> origin) {
  std::string out;
  switch (section.kind) {
    case SectionKind::body:
      out = "BODY[" + section.toWire() + "]";
      break;
    case SectionKind::binary:
      out = "BINARY[" + section.toWire() + "]";
      break;
    case SectionKind::rfc822:
      out = "RFC822";
      break;
    case SectionKind::rfc822Header:
      out = "RFC822.HEADER";
      break;
    case SectionKind::rfc822Text:
      out = "RFC822.TEXT";
      break;
  }
  if (origin) out += "<" + std::to_string(*origin) + ">";
  return out;
}

// A missing delimiter prints as bare NIL, while a real one is quoted, so the two can't be
// confused.
std::string describeDelimiter(std::optional<char> delimiter) {
  return delimiter ? quote(std::string(1, *delimiter)) : "NIL";
}

// One overload for each type in Response's variant. std::visit needs them all, so a type added
// there without an overload here stops the build.
struct Describer {
  std::string operator()(const TaggedResponse& r) const {
    return "TAGGED " + r.tag + " " + toString(r.status) + describeText(r.text);
  }
  std::string operator()(const UntaggedStatus& r) const {
    return std::string("UNTAGGED ") + toString(r.status) + describeText(r.text);
  }
  std::string operator()(const ContinuationRequest& r) const { return "CONTINUATION " + quote(r.text); }
  std::string operator()(const CapabilityData& r) const {
    return std::string(r.enabled ? "ENABLED " : "CAPABILITY ") + joined(r.capabilities);
  }
  std::string operator()(const IDData& r) const {
    std::string out = "ID (";
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
      if (i) out += ' ';
      // A parameter without a value prints NIL, while an empty value prints a pair of quotes.
      out += quote(r.parameters[i].first) + "=" + (r.parameters[i].second ? quote(*r.parameters[i].second) : "NIL");
    }
    return out + ")";
  }
  std::string operator()(const FlagsData& r) const { return "FLAGS " + joined(r.flags); }
  std::string operator()(const MessageCountData& r) const {
    // Whatever is neither exists nor recent prints as EXPUNGE, so a new kind needs its own branch
    // here.
    const char* word = r.kind == MessageCountData::Kind::exists   ? "EXISTS"
                       : r.kind == MessageCountData::Kind::recent ? "RECENT"
                                                                  : "EXPUNGE";
    return std::string(word) + " " + std::to_string(r.number);
  }
  std::string operator()(const ListData& r) const {
    return std::string(r.lsub ? "LSUB " : "LIST ") + joined(r.attributes) +
           " delimiter=" + describeDelimiter(r.delimiter) + " mailbox=" + quote(r.mailbox);
  }
  std::string operator()(const StatusData& r) const {
    std::string out = "STATUS " + quote(r.mailbox) + " (";
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      if (i) out += ' ';
      out += r.items[i].name + " ";
      // The order matters: nil wins, then non-empty text, and the number is the default. An item
      // with value 0 and no text therefore prints 0.
      out += r.items[i].nil            ? "NIL"
             : r.items[i].text.empty() ? std::to_string(r.items[i].value)
                                       : quote(r.items[i].text);
    }
    return out + ")";
  }
  std::string operator()(const NamespaceData& r) const {
    auto list = [](const std::vector<NamespaceData::Description>& items) {
      std::string out = "(";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        // The slash is a separator of this rendering, not data: prefix "INBOX." with delimiter "."
        // prints as "INBOX."/".".
        out += quote(items[i].prefix) + "/" + describeDelimiter(items[i].delimiter);
      }
      return out + ")";
    };
    return "NAMESPACE personal=" + list(r.personal) + " other=" + list(r.otherUsers) + " shared=" + list(r.shared);
  }
  std::string operator()(const QuotaData& r) const {
    std::string out = "QUOTA " + quote(r.root) + " (";
    for (std::size_t i = 0; i < r.resources.size(); ++i) {
      if (i) out += ' ';
      out +=
          r.resources[i].name + " " + std::to_string(r.resources[i].usage) + "/" + std::to_string(r.resources[i].limit);
    }
    return out + ")";
  }
  std::string operator()(const QuotaRootData& r) const {
    std::vector<std::string> roots;
    // Quoted here because joined adds no quotes, and a root name may contain spaces or be empty.
    for (const auto& root : r.roots) roots.push_back(quote(root));
    return "QUOTAROOT " + quote(r.mailbox) + " " + joined(roots);
  }
  std::string operator()(const SearchData& r) const {
    std::vector<std::string> numbers;
    for (auto n : r.numbers) numbers.push_back(std::to_string(n));
    std::string out = std::string(r.sort ? "SORT " : "SEARCH ") + joined(numbers);
    if (r.modSeq) out += " modseq=" + std::to_string(*r.modSeq);
    return out;
  }
  std::string operator()(const ESearchData& r) const {
    std::string out = "ESEARCH";
    // These tests ask whether the item is present, so a count of 0 still prints as count=0.
    if (r.tag) out += " tag=" + quote(*r.tag);
    if (r.uid) out += " uid";
    if (r.min) out += " min=" + std::to_string(*r.min);
    if (r.max) out += " max=" + std::to_string(*r.max);
    if (r.count) out += " count=" + std::to_string(*r.count);
    if (r.all) out += " all=" + r.all->toWire();
    if (r.allIsSavedResult) out += " all=$";
    if (r.partial) {
      // NIL marks a partial range without results; the two bounds keep their signs, as in -1:-100.
      out += " partial=(" + std::to_string(r.partial->first) + ":" + std::to_string(r.partial->last) + " " +
             (r.partial->results ? r.partial->results->toWire() : "NIL") + ")";
    }
    if (r.modSeq) out += " modseq=" + std::to_string(*r.modSeq);
    return out;
  }
  std::string operator()(const VanishedData& r) const {
    return std::string("VANISHED ") + (r.earlier ? "EARLIER " : "") + r.uids.toWire();
  }
  std::string operator()(const UnknownData& r) const { return "UNKNOWN " + r.keyword; }
  std::string operator()(const FetchStart& r) const { return "FETCH-START " + std::to_string(r.sequenceNumber); }
  std::string operator()(const FetchStartUID& r) const { return "FETCH-START-UID " + std::to_string(r.uid); }
  std::string operator()(const FetchAttribute& r) const {
    // AttributeDescriber is declared further down, which works because member function bodies see
    // the complete class.
    return "FETCH-ATTR " + std::visit(AttributeDescriber{}, r.value);
  }
  std::string operator()(const FetchBodyBegin& r) const {
    return "FETCH-BODY-BEGIN " + describeSection(r.section, r.origin) + " size=" + std::to_string(r.size);
  }
  // Prints the number of bytes in this piece, not the bytes. Since piece sizes follow the input's
  // chunking, these lines can differ between runs over the same stream.
  std::string operator()(const FetchBodyBytes& r) const { return "FETCH-BODY-BYTES " + std::to_string(r.bytes.size()); }
  std::string operator()(const FetchBodyEnd&) const { return "FETCH-BODY-END"; }
  std::string operator()(const FetchFinish&) const { return "FETCH-FINISH"; }

  // Handles the inner variant of FetchAttribute and, like Describer, needs an overload for each of
  // its types.
  struct AttributeDescriber {
    std::string operator()(const FetchAttribute::UID& a) const { return "UID " + std::to_string(a.value); }
    std::string operator()(const FetchAttribute::Flags& a) const { return "FLAGS " + joined(a.flags); }
    std::string operator()(const Envelope& a) const { return "ENVELOPE " + writeEnvelope(a); }
    // toWire already includes the double quotes, so quote must not be applied again.
    std::string operator()(const InternalDate& a) const { return "INTERNALDATE " + a.toWire(); }
    std::string operator()(const FetchAttribute::RFC822Size& a) const {
      return "RFC822.SIZE " + std::to_string(a.value);
    }
    std::string operator()(const FetchAttribute::Structure& a) const {
      return std::string(a.extensible ? "BODYSTRUCTURE " : "BODY ") + writeBodyStructure(a.body);
    }
    std::string operator()(const FetchAttribute::ModSeq& a) const { return "MODSEQ " + std::to_string(a.value); }
    std::string operator()(const FetchAttribute::GmailMessageID& a) const {
      return "X-GM-MSGID " + std::to_string(a.value);
    }
    std::string operator()(const FetchAttribute::GmailThreadID& a) const {
      return "X-GM-THRID " + std::to_string(a.value);
    }
    std::string operator()(const FetchAttribute::GmailLabels& a) const {
      std::vector<std::string> labels;
      for (const auto& label : a.labels) labels.push_back(quote(label));
      return "X-GM-LABELS " + joined(labels);
    }
    std::string operator()(const FetchAttribute::NilSection& a) const {
      return describeSection(a.section, a.origin) + " NIL";
    }
    std::string operator()(const FetchAttribute::BinarySize& a) const {
      return "BINARY.SIZE[" + a.section.toWire() + "] " + std::to_string(a.value);
    }
    std::string operator()(const FetchAttribute::Unknown& a) const { return "UNKNOWN-ITEM " + a.name; }
  };
};

// Builds the reverse lookup at compile time, with one entry for each possible byte, so
// decodeBase64 needs no range check on its index.
constexpr std::array<signed char, 256> makeBase64Table() {
  std::array<signed char, 256> table{};
  // Zero is the valid value of 'A', so unused entries need -1 to mark characters outside the
  // alphabet.
  for (auto& entry : table) entry = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kBase64Table = makeBase64Table();

}  // namespace

std::string describe(const Response& response) { return std::visit(Describer{}, response.value); }

std::optional<std::string> decodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Length is checked after the padding is removed. One character left over carries just six bits,
  // too few for a byte, while two or three left over give one or two bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : text) {
    int value = kBase64Table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // Older bits may shift out of the top, which does no harm because they have already been
    // written; fewer than eight are pending at this point.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // "TQ" gives 19 and 16, twelve bits in all; the upper eight are 0x4D, the letter M, and four
      // bits stay unused.
      out.push_back(static_cast<char>((accumulator >> bits) & 0xff));
    }
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give 6 / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Writing the test as i + 2 < size avoids subtracting from an unsigned size, which would wrap
  // for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes remain and are placed at the top of the 24-bit group, with zeros below. The
  // single byte M gives 19 and 16, then two padding characters: "TQ==".
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    // The third character carries data only when a second byte exists; the fourth is padding in
    // either case.
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tarnwick::imap
