// Status responses, response codes and untagged data (RFC 3501 section 7 and the extensions
// named in response.hpp). FETCH lives in fetch_grammar.cpp.

#include "mailproto/imap/detail/grammar.hpp"

namespace tarnwick::imap::detail {

namespace {

// Yields nullopt for anything but the five status words, so callers use the result both as a test
// and as a value. classifyFirstLine, parseUntagged and parseResponse all go through it, which
// keeps framing and parsing agreed on what counts as a status response.
std::optional<Status> statusWord(std::string_view word) {
  if (equalsIgnoringCase(word, "OK")) return Status::ok;
  if (equalsIgnoringCase(word, "NO")) return Status::no;
  if (equalsIgnoringCase(word, "BAD")) return Status::bad;
  if (equalsIgnoringCase(word, "BYE")) return Status::bye;
  if (equalsIgnoringCase(word, "PREAUTH")) return Status::preauth;
  return std::nullopt;
}

// Without a space the whole text is the word; a leading space gives an empty word. The view points
// into the caller's text, so it is valid only as long as that text is.
std::string_view firstWord(std::string_view text) {
  std::size_t end = text.find(' ');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

// resp-text = ["[" resp-text-code "]" SP] text. Lenient: the space after the code and the text
// itself may be missing (servers write "A1 OK [READ-WRITE]").
ResponseText parseResponseText(Cursor& cursor) {
  ResponseText result;
  if (cursor.peekIs('[')) {
    std::string_view rest = cursor.rest();
    // The code ends at the first "]" outside a quoted string.
    bool quoted = false;
    std::size_t end = std::string_view::npos;
    // Starts after the "[" itself. Tracking quotes matters because a quoted string inside the code
    // may contain "]", and stopping there would cut the code short and push its tail into the
    // text.
    for (std::size_t i = 1; i < rest.size(); ++i) {
      char c = rest[i];
      if (quoted) {
        // A backslash hides the next character, so an escaped quote does not end the string.
        if (c == '\\')
          ++i;
        else if (c == '"')
          quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == ']') {
        end = i;
        break;
      }
    }
    if (end != std::string_view::npos) {
      // For "[UIDNEXT 42] hi" end is 11: the code is the 10 characters "UIDNEXT 42", and advancing
      // by 12 steps over both brackets. The optional space goes next, leaving "hi" as the text.
      result.code = parseResponseCode(rest.substr(1, end - 1), cursor.limits());
      cursor.advance(end + 1);
      cursor.accept(' ');
    }
    // An unclosed "[" is text, as the whole remainder.
  }
  result.text = std::string(cursor.rest());
  cursor.advance(cursor.remaining());
  return result;
}

// Reads a parenthesised list, which may be empty: "()" gives no flags. Spaces just inside either
// parenthesis are tolerated.
std::vector<std::string> parseFlagList(Cursor& cursor) {
  std::vector<std::string> flags;
  cursor.expect('(');
  cursor.acceptSpaces();
  while (!cursor.accept(')')) {
    flags.emplace_back(cursor.flag());
    // A flag has to be followed by a space or the closing parenthesis, so two flags that run
    // together are an error and not two entries.
    if (!cursor.acceptSpaces() && !cursor.peekIs(')')) cursor.fail("expected ' ' or ')'");
  }
  return flags;
}

// Consumes everything up to the end of the cursor, so nothing can follow the list and callers need
// no expectEnd. No atoms at all gives an empty vector.
std::vector<std::string> parseAtoms(Cursor& cursor) {
  std::vector<std::string> atoms;
  for (;;) {
    cursor.acceptSpaces();
    if (cursor.atEnd()) break;
    atoms.emplace_back(cursor.token());
  }
  return atoms;
}

// NIL becomes nullopt, which in IMAP means the mailbox names have no hierarchy. An empty quoted
// string is rejected by the size check, and text[0] depends on that.
std::optional<char> parseDelimiter(Cursor& cursor) {
  if (cursor.acceptNil()) return std::nullopt;
  std::string text = cursor.string();
  if (text.size() != 1) cursor.fail("hierarchy delimiter is not one character");
  return text[0];
}

// Skips the rest of the unit's items (extension data) value by value.
void skipRemainingValues(Cursor& cursor) {
  // Each value needs a space before it. A trailing space ends the loop cleanly, while data that
  // directly touches the previous value reaches the failure below.
  while (cursor.acceptSpaces()) {
    if (cursor.atEnd()) return;
    cursor.skipValue();
  }
  if (!cursor.atEnd()) cursor.fail("unexpected data");
}

void expectEnd(Cursor& cursor) {
  cursor.acceptSpaces();  // some servers end lines with a space
  if (!cursor.atEnd()) cursor.fail("unexpected data after the response");
}

// Serves LIST and LSUB, which share one syntax; the flag only records which of them it was. No
// expectEnd is needed because skipRemainingValues reads to the end or fails.
ListData parseList(Cursor& cursor, bool lsub) {
  ListData data;
  data.lsub = lsub;
  cursor.space();
  data.attributes = parseFlagList(cursor);
  cursor.space();
  data.delimiter = parseDelimiter(cursor);
  cursor.space();
  data.mailbox = cursor.astring();
  skipRemainingValues(cursor);  // RFC 5258 mbox-list-extended
  return data;
}

StatusData parseStatus(Cursor& cursor) {
  StatusData data;
  cursor.space();
  data.mailbox = cursor.astring();
  cursor.acceptSpaces();
  cursor.expect('(');
  cursor.acceptSpaces();
  while (!cursor.accept(')')) {
    StatusData::Item item;
    item.name = upperCopy(cursor.token());
    cursor.space();
    // The form of the value picks the field, not the item name, so an unfamiliar item still parses
    // if its value is a parenthesised token, NIL or a number. NIL is kept as its own flag so that
    // it can be told from the number 0.
    if (cursor.peekIs('(')) {
      // MAILBOXID (objectid)
      cursor.advance();
      item.text = std::string(cursor.token());
      cursor.expect(')');
    } else if (cursor.acceptNil()) {
      item.nil = true;
    } else {
      item.value = cursor.number64();
    }
    data.items.push_back(std::move(item));
    if (!cursor.acceptSpaces() && !cursor.peekIs(')')) cursor.fail("expected ' ' or ')'");
  }
  expectEnd(cursor);
  return data;
}

// NIL gives an empty list. Descriptions may follow each other without a space, as in ((""
// "/")("#mh/" "/")), which yields two entries.
std::vector<NamespaceData::Description> parseNamespaceList(Cursor& cursor) {
  std::vector<NamespaceData::Description> list;
  if (cursor.acceptNil()) return list;
  cursor.expect('(');
  cursor.enterList();
  while (!cursor.accept(')')) {
    cursor.expect('(');
    NamespaceData::Description description;
    description.prefix = cursor.string();
    cursor.space();
    description.delimiter = parseDelimiter(cursor);
    // Namespace-Response-Extensions: SP string SP "(" string *(SP string) ")"
    while (cursor.acceptSpaces()) cursor.skipValue();
    cursor.expect(')');
    list.push_back(std::move(description));
    cursor.acceptSpaces();
  }
  cursor.leaveList();
  return list;
}

NamespaceData parseNamespace(Cursor& cursor) {
  NamespaceData data;
  cursor.space();
  data.personal = parseNamespaceList(cursor);
  cursor.space();
  data.otherUsers = parseNamespaceList(cursor);
  cursor.space();
  data.shared = parseNamespaceList(cursor);
  expectEnd(cursor);
  return data;
}

QuotaData parseQuota(Cursor& cursor) {
  QuotaData data;
  cursor.space();
  data.root = cursor.astring();
  cursor.space();
  cursor.expect('(');
  cursor.acceptSpaces();
  // Resources come as triples of name, usage and limit: "(STORAGE 10 512)" gives one entry with
  // usage 10 and limit 512. An empty list is valid and leaves resources empty.
  while (!cursor.accept(')')) {
    QuotaData::Resource resource;
    resource.name = upperCopy(cursor.atom());
    cursor.space();
    resource.usage = cursor.number64();
    cursor.space();
    resource.limit = cursor.number64();
    data.resources.push_back(std::move(resource));
    if (!cursor.acceptSpaces() && !cursor.peekIs(')')) cursor.fail("expected ' ' or ')'");
  }
  expectEnd(cursor);
  return data;
}

QuotaRootData parseQuotaRoot(Cursor& cursor) {
  QuotaRootData data;
  cursor.space();
  data.mailbox = cursor.astring();
  // A mailbox without any quota root is valid and leaves roots empty.
  while (cursor.acceptSpaces()) {
    if (cursor.atEnd()) break;
    data.roots.push_back(cursor.astring());
  }
  expectEnd(cursor);
  return data;
}

// Shared by SEARCH and SORT. Numbers stay in wire order, which for SORT is the result itself. A
// bare "* SEARCH" means no matches and gives an empty list.
SearchData parseSearch(Cursor& cursor, bool sort) {
  SearchData data;
  data.sort = sort;
  while (cursor.acceptSpaces()) {
    if (cursor.atEnd()) break;
    // Only SEARCH takes this branch. "* SEARCH 2 5 (MODSEQ 917)" gives numbers 2 and 5 and modSeq
    // 917; the break makes it the last element, and expectEnd rejects anything after it.
    if (!sort && cursor.peekIs('(')) {
      // RFC 7162: "(MODSEQ n)" after the numbers
      cursor.advance();
      cursor.expectWord("MODSEQ");
      cursor.space();
      data.modSeq = cursor.number64();
      cursor.expect(')');
      break;
    }
    data.numbers.push_back(cursor.nzNumber32());
  }
  expectEnd(cursor);
  return data;
}

// Reads an optional tag, an optional UID marker and then name-value pairs, in that order. Each
// part may be the last one, hence the early returns; expectEnd runs on every normal exit so that
// leftovers are still refused.
ESearchData parseESearch(Cursor& cursor) {
  ESearchData data;
  if (!cursor.acceptSpaces() || cursor.atEnd()) {
    expectEnd(cursor);
    return data;
  }
  if (cursor.accept('(')) {
    cursor.expectWord("TAG");
    cursor.space();
    data.tag = cursor.string();
    cursor.expect(')');
    if (!cursor.acceptSpaces()) {
      expectEnd(cursor);
      return data;
    }
  }
  if (cursor.acceptWord("UID")) {
    data.uid = true;
    if (!cursor.acceptSpaces()) {
      expectEnd(cursor);
      return data;
    }
  }
  while (!cursor.atEnd()) {
    std::string name = upperCopy(cursor.token());
    cursor.space();
    if (name == "MIN") {
      data.min = cursor.nzNumber32();
    } else if (name == "MAX") {
      data.max = cursor.nzNumber32();
    } else if (name == "COUNT") {
      data.count = cursor.number64();
    } else if (name == "MODSEQ") {
      data.modSeq = cursor.number64();
    } else if (name == "ALL") {
      // "$" stands for the saved search result, so there is no set to store and only the flag is
      // raised.
      if (cursor.accept('$')) {
        data.allIsSavedResult = true;
      } else {
        data.all = cursor.sequenceSet();
      }
    } else if (name == "PARTIAL") {
      // RFC 9394: "(" partial-range SP (sequence-set / "NIL") ")"
      ESearchData::Partial partial;
      cursor.expect('(');
      bool negative = cursor.accept('-');
      std::uint32_t first = cursor.nzNumber32();
      cursor.expect(':');
      // Both ends must count from the same side: "1:100" and "-1:-100" pass, "1:-100" does not.
      if (cursor.accept('-') != negative) cursor.fail("mixed signs in a PARTIAL range");
      std::uint32_t last = cursor.nzNumber32();
      // Widened before negation because negating an unsigned 32-bit value wraps: "-5" has to
      // become -5, not 4294967291.
      partial.first = negative ? -static_cast<std::int64_t>(first) : first;
      partial.last = negative ? -static_cast<std::int64_t>(last) : last;
      cursor.space();
      // NIL means that nothing falls in the range; results then stays as it was constructed while
      // the range itself is still reported.
      if (!cursor.acceptNil()) partial.results = cursor.sequenceSet();
      cursor.expect(')');
      data.partial = std::move(partial);
    } else {
      // An unknown return item loses its value but does not fail the response, so the items after
      // it are still read.
      cursor.skipValue();
    }
    if (!cursor.acceptSpaces()) break;
  }
  expectEnd(cursor);
  return data;
}

VanishedData parseVanished(Cursor& cursor) {
  VanishedData data;
  cursor.space();
  // "(EARLIER)" is the only content accepted in the parentheses. The flag separates UIDs that went
  // away before from messages expunged now, which matters to a client that tracks sequence
  // numbers.
  if (cursor.accept('(')) {
    cursor.expectWord("EARLIER");
    cursor.expect(')');
    cursor.space();
    data.earlier = true;
  }
  data.uids = cursor.sequenceSet();
  expectEnd(cursor);
  return data;
}

IDData parseID(Cursor& cursor) {
  IDData data;
  cursor.space();
  // "ID NIL" and "ID ()" both end up with no parameters.
  if (cursor.acceptNil()) {
    expectEnd(cursor);
    return data;
  }
  cursor.expect('(');
  cursor.acceptSpaces();
  while (!cursor.accept(')')) {
    std::string key = cursor.string();
    cursor.space();
    // Keys must be strings but values may be NIL. Pairs are appended in wire order and repeated
    // keys are kept.
    data.parameters.emplace_back(std::move(key), cursor.nstring());
    if (!cursor.acceptSpaces() && !cursor.peekIs(')')) cursor.fail("expected ' ' or ')'");
  }
  expectEnd(cursor);
  return data;
}

// Dispatches on the word after "*", or on the second word if the first is a number. Keywords are
// upper-cased once, so the comparisons below are exact.
Response parseUntagged(Cursor& cursor) {
  cursor.expect('*');
  cursor.space();
  if (isDigit(cursor.peek())) {
    std::uint64_t number = cursor.number64();
    cursor.space();
    std::string keyword = upperCopy(cursor.token());
    // Captures by reference and runs at once, after the keyword has matched, so the range check
    // applies only to the three count responses.
    auto count = [&](MessageCountData::Kind kind) {
      // The number is read as 64 bits so that this check can catch an oversized value: 4294967295
      // passes, 4294967296 fails instead of being cut to 0 by the cast.
      if (number > 0xffffffffu) cursor.fail("message number larger than 32 bits");
      expectEnd(cursor);
      return Response{MessageCountData{kind, static_cast<std::uint32_t>(number)}};
    };
    if (keyword == "EXISTS") return count(MessageCountData::Kind::exists);
    if (keyword == "RECENT") return count(MessageCountData::Kind::recent);
    if (keyword == "EXPUNGE") return count(MessageCountData::Kind::expunge);
    // An unknown keyword is reported by name alone; the number and the rest of the line are not
    // kept.
    return Response{UnknownData{keyword}};
  }
  std::string keyword = upperCopy(cursor.token());
  if (auto status = statusWord(keyword)) {
    UntaggedStatus result;
    result.status = *status;
    // The space is optional, so a bare "* OK" parses with empty text.
    cursor.accept(' ');
    result.text = parseResponseText(cursor);
    return Response{std::move(result)};
  }
  if (keyword == "CAPABILITY" || keyword == "ENABLED") {
    CapabilityData data;
    data.enabled = keyword == "ENABLED";
    data.capabilities = parseAtoms(cursor);
    return Response{std::move(data)};
  }
  if (keyword == "FLAGS") {
    cursor.space();
    FlagsData data{parseFlagList(cursor)};
    expectEnd(cursor);
    return Response{std::move(data)};
  }
  if (keyword == "LIST" || keyword == "LSUB") return Response{parseList(cursor, keyword == "LSUB")};
  if (keyword == "STATUS") return Response{parseStatus(cursor)};
  if (keyword == "NAMESPACE") return Response{parseNamespace(cursor)};
  if (keyword == "QUOTA") return Response{parseQuota(cursor)};
  if (keyword == "QUOTAROOT") return Response{parseQuotaRoot(cursor)};
  if (keyword == "SEARCH") return Response{parseSearch(cursor, false)};
  if (keyword == "SORT") return Response{parseSearch(cursor, true)};
  if (keyword == "ESEARCH") return Response{parseESearch(cursor)};
  if (keyword == "VANISHED") return Response{parseVanished(cursor)};
  if (keyword == "ID") return Response{parseID(cursor)};
  return Response{UnknownData{keyword}};
}

}  // namespace

// Settles the shape by looking at words only and raises no grammar error. Malformed lines get a
// shape too: those starting with the word "*" fall back to other, the rest to status, and
// parseResponse judges them later.
UnitShape classifyFirstLine(std::string_view line) {
  if (!line.empty() && line[0] == '+') return UnitShape::continuation;
  std::string_view first = firstWord(line);
  // Catches a line of one word and a line with a leading space. It also guarantees a character
  // after the first word, which keeps the substr below in range.
  if (first.empty() || first.size() >= line.size()) {
    return first == "*" ? UnitShape::other : UnitShape::status;
  }
  std::string_view rest = line.substr(first.size() + 1);
  std::string_view second = firstWord(rest);
  if (statusWord(second)) return UnitShape::status;
  // For "* 12 FETCH (FLAGS ())" second is "12" and third is "FETCH", so the shape is fetch. "* 12
  // EXISTS" and "* 12x FETCH" both come out as other.
  if (first == "*" && !second.empty() && isDigit(second[0])) {
    bool digits = true;
    for (char c : second) digits = digits && isDigit(c);
    if (digits && second.size() < rest.size()) {
      std::string_view third = firstWord(rest.substr(second.size() + 1));
      if (equalsIgnoringCase(third, "FETCH") || equalsIgnoringCase(third, "UIDFETCH")) return UnitShape::fetch;
    }
  }
  return first == "*" ? UnitShape::other : UnitShape::status;
}

// The first character decides: "+" is a continuation whose remainder is taken as it is, "*" is
// untagged, and anything else must be a tag followed by its status.
Response parseResponse(Cursor& cursor) {
  char first = cursor.peek();
  if (first == '+') {
    cursor.advance();
    cursor.accept(' ');
    ContinuationRequest request{std::string(cursor.rest())};
    cursor.advance(cursor.remaining());
    return Response{std::move(request)};
  }
  if (first == '*') return parseUntagged(cursor);

  // tag = 1*<any ASTRING-CHAR except "+">
  std::size_t start = cursor.position();
  std::string_view tag = cursor.token();
  for (char c : tag) {
    // "]" is not an atom character but is allowed in an astring, so it needs its own exception
    // here.
    if (!isAtomChar(c) && c != ']') cursor.fail("invalid character in tag");
  }
  (void)start;
  cursor.space();
  std::string_view word = cursor.token();
  auto status = statusWord(word);
  // BYE and PREAUTH exist only as untagged responses. The failure has to leave the function, since
  // *status is read right after it.
  if (!status || *status == Status::bye || *status == Status::preauth)
    cursor.fail("tagged response without OK, NO or BAD");
  TaggedResponse result;
  result.tag = std::string(tag);
  result.status = *status;
  cursor.accept(' ');
  result.text = parseResponseText(cursor);
  return Response{std::move(result)};
}

// Splits off the name, then fills the typed fields that belong to it. Unknown names keep just name
// and wire text, and a grammar error in the data does not spoil the status response around it.
ResponseCode parseResponseCode(std::string_view wireText, const ParserLimits& limits) {
  ResponseCode code;
  code.wireText = std::string(wireText);
  std::size_t nameEnd = wireText.find(' ');
  code.name = upperCopy(wireText.substr(0, nameEnd));
  // A code without arguments, such as READ-WRITE, is complete here. Past this point nameEnd + 1 is
  // a valid offset.
  if (nameEnd == std::string_view::npos) return code;

  // For "UIDNEXT 42" nameEnd is 7, so the cursor starts at 8 and number becomes 42.
  Cursor cursor(wireText, limits, nameEnd + 1);
  try {
    const std::string& name = code.name;
    if (name == "UIDNEXT" || name == "UIDVALIDITY" || name == "UNSEEN" || name == "HIGHESTMODSEQ" ||
        name == "APPENDLIMIT") {
      code.number = cursor.number64();
    } else if (name == "PERMANENTFLAGS") {
      code.list = parseFlagList(cursor);
    } else if (name == "CAPABILITY") {
      code.list = parseAtoms(cursor);
    } else if (name == "BADCHARSET") {
      cursor.expect('(');
      cursor.acceptSpaces();
      while (!cursor.accept(')')) {
        code.list.push_back(cursor.astring());
        cursor.acceptSpaces();
      }
    } else if (name == "APPENDUID") {
      code.number = cursor.number64();
      cursor.space();
      code.set = cursor.sequenceSet();
    } else if (name == "COPYUID") {
      // The number is the UIDVALIDITY of the destination mailbox; set holds the source UIDs and
      // set2 the UIDs given to the copies. APPENDUID uses the first two fields in a similar way,
      // with set for the new messages.
      code.number = cursor.number64();
      cursor.space();
      code.set = cursor.sequenceSet();
      cursor.space();
      code.set2 = cursor.sequenceSet();
    } else if (name == "MODIFIED") {
      code.set = cursor.sequenceSet();
    }
  } catch (const GrammarError&) {
    // A code whose data we cannot read keeps its name and wire text; the typed fields stay
    // empty so no half-read value is used.
    code.number.reset();
    code.list.clear();
    code.set.reset();
    code.set2.reset();
  } catch (const NeedMore&) {
    // The code text is already complete, so running out of input means truncated data and waiting
    // for more would not help. It is handled like a grammar error and not passed on to the caller.
    code.number.reset();
    code.list.clear();
    code.set.reset();
    code.set2.reset();
  }
  return code;
}

}  // namespace tarnwick::imap::detail
