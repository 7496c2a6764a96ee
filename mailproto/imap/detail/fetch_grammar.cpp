// FETCH responses (RFC 3501 section 7.4.2, RFC 7162 MODSEQ, RFC 3516 BINARY, RFC 9586
// UIDFETCH, the Gmail X-GM-* items), ENVELOPE and BODYSTRUCTURE.

#include "mailproto/imap/detail/grammar.hpp"

namespace tarnwick::imap::detail {

namespace {

// Requires at least one space. peek() turns a unit that ends here into NeedMore, so only a wrong
// byte is reported as a grammar error.
void separator(Cursor& cursor) {
  if (!cursor.acceptSpaces()) {
    cursor.peek();
    cursor.fail("expected ' '");
  }
}

// NIL and "()" both give an empty list. The depth is raised only after the NIL check, so each
// normal return leaves it as it was.
std::vector<Address> parseAddressList(Cursor& cursor) {
  std::vector<Address> list;
  if (cursor.acceptNil()) return list;
  cursor.expect('(');
  cursor.enterList();
  cursor.acceptSpaces();
  while (!cursor.accept(')')) {
    cursor.expect('(');
    Address address;
    address.name = cursor.nstring();
    separator(cursor);
    address.adl = cursor.nstring();
    separator(cursor);
    address.mailbox = cursor.nstring();
    separator(cursor);
    address.host = cursor.nstring();
    cursor.acceptSpaces();
    cursor.expect(')');
    list.push_back(std::move(address));
    cursor.acceptSpaces();  // RFC 3501 has none between addresses; some servers write one
  }
  cursor.leaveList();
  return list;
}

std::string nstringOrEmpty(Cursor& cursor) {
  auto value = cursor.nstring();
  return value ? std::move(*value) : std::string();
}

// body-fld-param: NIL, or pairs of strings; "()" is accepted as an empty list.
BodyParameters parseParameters(Cursor& cursor) {
  BodyParameters parameters;
  if (cursor.acceptNil()) return parameters;
  cursor.expect('(');
  cursor.acceptSpaces();
  while (!cursor.accept(')')) {
    std::string name = cursor.string();
    separator(cursor);
    std::string value = cursor.string();
    parameters.emplace_back(std::move(name), std::move(value));
    cursor.acceptSpaces();
  }
  return parameters;
}

std::optional<BodyDisposition> parseDisposition(Cursor& cursor) {
  if (cursor.acceptNil()) return std::nullopt;
  cursor.expect('(');
  BodyDisposition disposition;
  disposition.type = cursor.string();
  separator(cursor);
  disposition.parameters = parseParameters(cursor);
  cursor.acceptSpaces();
  cursor.expect(')');
  return disposition;
}

std::vector<std::string> parseLanguage(Cursor& cursor) {
  std::vector<std::string> language;
  if (cursor.acceptNil()) return language;
  if (cursor.accept('(')) {
    cursor.acceptSpaces();
    while (!cursor.accept(')')) {
      language.push_back(cursor.string());
      cursor.acceptSpaces();
    }
    return language;
  }
  language.push_back(cursor.string());
  return language;
}

// The optional tail shared by both kinds after md5 / params: [SP dsp [SP lang [SP loc *(SP ext)]]].
// The cursor is just after md5 or params; ends before the closing ")".
void parseExtensionTail(Cursor& cursor, BodyStructure& node) {
  // Each further field is optional, but a later one can only be sent after the earlier ones. A
  // space before ")" is tolerated here and below: the function returns with the cursor on the ")",
  // which the caller consumes.
  if (!cursor.acceptSpaces() || cursor.peekIs(')')) return;
  node.disposition = parseDisposition(cursor);
  if (!cursor.acceptSpaces() || cursor.peekIs(')')) return;
  node.language = parseLanguage(cursor);
  if (!cursor.acceptSpaces() || cursor.peekIs(')')) return;
  node.location = cursor.nstring();
  // Further extension values have no known meaning here, so each is skipped whole, nested lists
  // included, until the closing parenthesis.
  while (cursor.acceptSpaces()) {
    if (cursor.peekIs(')')) return;
    cursor.skipValue();
  }
}

bool isMessageType(const BodyStructure& node) {
  return equalsIgnoringCase(node.type, "MESSAGE") &&
         (equalsIgnoringCase(node.subtype, "RFC822") || equalsIgnoringCase(node.subtype, "GLOBAL"));
}

// After a single part's basic fields (and lines): optional extension data, then ")".
void finishSinglePart(Cursor& cursor, BodyStructure& node) {
  // hasExtensions records that extension data was sent, even if its value is NIL: a part ending
  // "10 1)" leaves it false, one ending "10 1 NIL)" sets it with no md5.
  if (cursor.acceptSpaces() && !cursor.peekIs(')')) {
    node.hasExtensions = true;
    node.md5 = cursor.nstring();
    parseExtensionTail(cursor, node);
  }
  cursor.expect(')');
}

}  // namespace

// The ten fields are told apart by position alone, so the order of these reads is the format
// itself. An absent field must still be sent as NIL; leaving one out shifts the rest or fails.
Envelope parseEnvelope(Cursor& cursor) {
  Envelope envelope;
  cursor.expect('(');
  cursor.enterList();
  envelope.date = cursor.nstring();
  separator(cursor);
  envelope.subject = cursor.nstring();
  separator(cursor);
  envelope.from = parseAddressList(cursor);
  separator(cursor);
  envelope.sender = parseAddressList(cursor);
  separator(cursor);
  envelope.replyTo = parseAddressList(cursor);
  separator(cursor);
  envelope.to = parseAddressList(cursor);
  separator(cursor);
  envelope.cc = parseAddressList(cursor);
  separator(cursor);
  envelope.bcc = parseAddressList(cursor);
  separator(cursor);
  envelope.inReplyTo = cursor.nstring();
  separator(cursor);
  envelope.messageID = cursor.nstring();
  cursor.acceptSpaces();
  cursor.expect(')');
  cursor.leaveList();
  return envelope;
}

// Each turn of the outer loop opens one body. A multipart or an embedded message is pushed on the
// stack and its first child is read next; a finished leaf goes to the inner loop, which hangs it
// on its parent and closes the parents that end there. The function returns when a node is
// finished and no parent is left.
BodyStructure parseBodyStructure(Cursor& cursor, bool extensible) {
  (void)extensible;  // extension data is read wherever the server sends it
  // Nested parts are walked with an explicit stack, never by recursion on input depth.
  enum class Stage { multipart, messageBody };
  struct Frame {
    BodyStructure node;
    Stage stage;
  };
  std::vector<Frame> stack;
  const std::size_t depthLimit = cursor.limits().nestingDepthLimit;
  auto open = [&]() {
    // The stack holds the parents still open, so the body about to start is one level deeper. With
    // a limit of 2, a multipart and its parts pass, while a body inside one of those parts throws.
    if (stack.size() + 1 > depthLimit)
      throw LimitError{ParseError::Kind::nestingTooDeep,
                       "body structure nests deeper than " + std::to_string(depthLimit)};
    cursor.expect('(');
  };

  for (;;) {
    // Start of one body "(" at the cursor.
    open();
    // A second "(" straight after the first means that a child comes first, so this is a
    // multipart. The parenthesis is only looked at, not consumed, because the next turn's open()
    // expects it. The subtype follows the children and is read when the frame closes.
    if (cursor.peekIs('(')) {
      Frame frame{BodyStructure{}, Stage::multipart};
      frame.node.isMultipart = true;
      frame.node.type = "MULTIPART";
      stack.push_back(std::move(frame));
      continue;
    }
    BodyStructure node;
    node.type = nstringOrEmpty(cursor);
    separator(cursor);
    node.subtype = nstringOrEmpty(cursor);
    separator(cursor);
    node.parameters = parseParameters(cursor);
    separator(cursor);
    node.id = cursor.nstring();
    separator(cursor);
    node.description = cursor.nstring();
    separator(cursor);
    node.encoding = cursor.nstring();
    separator(cursor);
    node.size = cursor.number64();

    if (isMessageType(node)) {
      // Whether an envelope follows shows only after the spaces, so the position is kept and
      // restored if none does; finishSinglePart() needs to see those spaces again to recognise
      // extension data.
      std::size_t mark = cursor.position();
      if (cursor.acceptSpaces() && cursor.peekIs('(')) {
        node.envelope = parseEnvelope(cursor);
        separator(cursor);
        // The embedded message's own body comes next in the input. Its line count and extension
        // data stand after that body, so the node waits on the stack until the child is finished.
        stack.push_back(Frame{std::move(node), Stage::messageBody});
        continue;
      }
      cursor.setPosition(mark);  // a message part sent without envelope: read as basic
    } else if (equalsIgnoringCase(node.type, "TEXT")) {
      std::size_t mark = cursor.position();
      // The line count is taken only when a digit follows. Otherwise the cursor goes back before
      // the spaces, and what follows is read as extension data or the end.
      if (cursor.acceptSpaces() && isDigit(cursor.peek())) {
        node.lineCount = cursor.number64();
      } else {
        cursor.setPosition(mark);
      }
    }
    finishSinglePart(cursor, node);

    // Attach the finished node to its parents, closing every parent that ends here.
    for (;;) {
      // For a multipart with two text parts, the first part is attached and the "(" that follows
      // breaks out to read the second. After the second part the subtype is read, the multipart
      // becomes the finished node, and the now empty stack returns it.
      if (stack.empty()) return node;
      Frame& top = stack.back();
      top.node.parts.push_back(std::move(node));
      if (top.stage == Stage::messageBody) {
        BodyStructure& message = top.node;
        std::size_t mark = cursor.position();
        if (cursor.acceptSpaces() && isDigit(cursor.peek())) {
          message.lineCount = cursor.number64();
        } else {
          cursor.setPosition(mark);
        }
        finishSinglePart(cursor, message);
        // The message lives in the frame on top of the stack, so it must be moved out before
        // pop_back() destroys that frame. It then counts as a finished child for the next parent.
        node = std::move(message);
        stack.pop_back();
        continue;
      }
      // multipart: another child, or the subtype and the end
      cursor.acceptSpaces();
      if (cursor.peekIs('(')) break;
      BodyStructure& multipart = top.node;
      multipart.subtype = cursor.string();
      // A multipart's extension data starts with its parameters and has no md5, so
      // finishSinglePart() cannot be used here.
      if (cursor.acceptSpaces() && !cursor.peekIs(')')) {
        multipart.hasExtensions = true;
        multipart.parameters = parseParameters(cursor);
        parseExtensionTail(cursor, multipart);
      }
      cursor.expect(')');
      node = std::move(multipart);
      stack.pop_back();
    }
  }
}

SectionSpec parseSectionSpec(Cursor& cursor, SectionKind kind) {
  SectionSpec section;
  section.kind = kind;
  cursor.expect('[');
  // "[1.2.MIME]" gives the part 1, 2 and then the text MIME: after the second dot no digit
  // follows, which ends the loop. "[]" leaves both part and text empty, "[1.]" is refused, and so
  // is a part number 0.
  while (isDigit(cursor.peek())) {
    section.part.push_back(cursor.nzNumber32());
    if (!cursor.accept('.')) break;
    if (!isDigit(cursor.peek())) {
      if (cursor.peekIs(']')) cursor.fail("section ends in '.'");
      break;
    }
  }
  if (!cursor.peekIs(']')) {
    section.text = upperCopy(cursor.token());
    const std::string& text = section.text;
    if (text == "HEADER.FIELDS" || text == "HEADER.FIELDS.NOT") {
      separator(cursor);
      cursor.expect('(');
      cursor.acceptSpaces();
      while (!cursor.accept(')')) {
        section.fields.push_back(cursor.astring());
        cursor.acceptSpaces();
      }
    } else if (text != "HEADER" && text != "TEXT" && text != "MIME") {
      cursor.fail("unknown section text");
    }
    // MIME names the header of a single part, so it needs a part number before it; HEADER and TEXT
    // may stand alone for the whole message.
    if (text == "MIME" && section.part.empty()) cursor.fail("MIME section without a part");
  }
  cursor.expect(']');
  return section;
}

// ---- FETCH ----

void FetchParser::reset() {
  started_ = false;
  afterItem_ = false;
  items_ = 0;
  literalSize_ = 0;
}

namespace {

std::optional<std::uint32_t> parseOrigin(Cursor& cursor) {
  if (!cursor.accept('<')) return std::nullopt;
  std::uint32_t origin = cursor.number32();
  cursor.expect('>');
  return origin;
}

// Called before any event for the section is queued, so a body over the limit is refused before
// its begin event. For a literal the announced size is enough; the bytes need not have arrived.
void checkBodySize(std::uint64_t size, const ParserLimits& limits) {
  if (size > limits.bodySizeLimit)
    throw LimitError{ParseError::Kind::bodyTooLarge, "body section of " + std::to_string(size) +
                                                         " bytes exceeds the limit of " +
                                                         std::to_string(limits.bodySizeLimit)};
}

}  // namespace

// Parses as far as the unit allows and can be resumed. The position moves on only after the
// response's opening or a whole item, and the events go out at the same point. On needMore it
// therefore still marks the start of the cut item, where the next call begins again without
// repeating an event.
FetchParser::Outcome FetchParser::advance(std::string_view unit, bool final, const ParserLimits& limits,
                                          const Emit& emit, std::size_t& position) {
  Cursor cursor(unit, limits, position);
  // The count of items parsed whole. It goes back into items_ when an item is cut; otherwise each
  // retry would count that item again towards the limit.
  std::uint64_t committedItems = items_;
  try {
    if (!started_) {
      cursor.expect('*');
      cursor.space();
      std::uint32_t number = cursor.nzNumber32();
      cursor.space();
      std::string word = upperCopy(cursor.token());
      cursor.space();
      cursor.expect('(');
      started_ = true;
      afterItem_ = false;
      items_ = 0;
      // From here on the opening is not read again: later calls start behind the "(" with started_
      // set, so the start event is sent once per response.
      position = cursor.position();
      if (word == "UIDFETCH")
        emit(Response{FetchStartUID{number}});
      else
        emit(Response{FetchStart{number}});
    }
    for (;;) {
      bool spaced = cursor.acceptSpaces();
      if (cursor.accept(')')) {
        cursor.acceptSpaces();
        if (!cursor.atEnd()) cursor.fail("unexpected data after the FETCH response");
        // A closing parenthesis ends the response only in the final unit. Until then nothing is
        // committed, and the parenthesis is read again on the next call.
        if (!final) throw NeedMore{};
        position = cursor.position();
        reset();
        emit(Response{FetchFinish{}});
        return Outcome::finished;
      }
      // The first item may follow the "(" directly, later ones need a space. afterItem_ outlives
      // the call, so the rule also holds for the item after a streamed literal, when a new call
      // begins.
      if (afterItem_ && !spaced) {
        cursor.peek();
        cursor.fail("expected ' ' between FETCH items");
      }
      if (++items_ > limits.messageAttributeLimit)
        throw LimitError{ParseError::Kind::tooManyAttributes,
                         "FETCH response has more than " + std::to_string(limits.messageAttributeLimit) + " items"};

      // token() stops at "[", so "BODY[1]" gives the name BODY with the cursor on the bracket.
      // That is how the branches below tell a body section from a plain BODY, which carries a
      // structure.
      std::string name = upperCopy(cursor.token());
      std::vector<Response>& events = pending_;  // reused: one allocation per parser, not per item
      events.clear();
      auto attribute = [&](auto value) { events.push_back(Response{FetchAttribute{std::move(value)}}); };
      bool streams = false;

      // A body section's value: NIL, a quoted string, a literal inside the unit, or a
      // literal that ends the unit and is streamed by the framer.
      auto bodyValue = [&](SectionSpec section, std::optional<std::uint32_t> origin) {
        separator(cursor);
        if (cursor.acceptNil()) {
          attribute(FetchAttribute::NilSection{std::move(section), origin});
          return;
        }
        if (cursor.peekIs('"')) {
          std::string data = cursor.string();
          checkBodySize(data.size(), limits);
          events.push_back(Response{FetchBodyBegin{std::move(section), origin, data.size()}});
          if (!data.empty()) events.push_back(Response{FetchBodyBytes{std::move(data)}});
          events.push_back(Response{FetchBodyEnd{}});
          return;
        }
        if (!cursor.atLiteral()) cursor.fail("expected a body section value");
        std::uint64_t size = cursor.literalHeader();
        checkBodySize(size, limits);
        // The unit ends right behind the literal header and more is to come. For "BODY[] {5000}"
        // only the begin event with size 5000 is queued and bodyLiteral is returned; neither the
        // bytes nor the end event come from this call. A literal of size 0 has nothing to stream
        // and gets its begin and end at once below.
        if (cursor.atEnd() && !final && size > 0) {
          events.push_back(Response{FetchBodyBegin{std::move(section), origin, size}});
          literalSize_ = size;
          streams = true;
          return;
        }
        // Bytes held in the unit must be complete. If some are missing, the queued events stay
        // unsent and the whole item is parsed again later.
        if (size > cursor.remaining()) throw NeedMore{};
        events.push_back(Response{FetchBodyBegin{std::move(section), origin, size}});
        if (size > 0) {
          events.push_back(
              Response{FetchBodyBytes{std::string(cursor.rest().substr(0, static_cast<std::size_t>(size)))}});
          cursor.advance(static_cast<std::size_t>(size));
        }
        events.push_back(Response{FetchBodyEnd{}});
      };

      if (name == "UID") {
        separator(cursor);
        attribute(FetchAttribute::UID{cursor.nzNumber32()});
      } else if (name == "FLAGS") {
        separator(cursor);
        FetchAttribute::Flags flags;
        cursor.expect('(');
        cursor.acceptSpaces();
        while (!cursor.accept(')')) {
          flags.flags.emplace_back(cursor.flag());
          if (!cursor.acceptSpaces() && !cursor.peekIs(')')) cursor.fail("expected ' ' or ')'");
        }
        attribute(std::move(flags));
      } else if (name == "ENVELOPE") {
        separator(cursor);
        attribute(parseEnvelope(cursor));
      } else if (name == "INTERNALDATE") {
        separator(cursor);
        std::string text = cursor.string();
        if (auto date = InternalDate::parse(text))
          attribute(*date);
        else
          attribute(FetchAttribute::Unknown{name});  // unreadable date: no date
      } else if (name == "RFC822.SIZE") {
        separator(cursor);
        attribute(FetchAttribute::RFC822Size{cursor.number64()});
      } else if (name == "BODY" && !cursor.peekIs('[')) {
        separator(cursor);
        attribute(FetchAttribute::Structure{false, parseBodyStructure(cursor, false)});
      } else if (name == "BODYSTRUCTURE") {
        separator(cursor);
        attribute(FetchAttribute::Structure{true, parseBodyStructure(cursor, true)});
      } else if (name == "BODY" || name == "BINARY") {
        SectionSpec section = parseSectionSpec(cursor, name == "BODY" ? SectionKind::body : SectionKind::binary);
        // The origin is the "<0>" of a partial fetch. An origin of 0 is kept apart from no origin
        // at all, which is nullopt.
        auto origin = parseOrigin(cursor);
        bodyValue(std::move(section), origin);
      } else if (name == "RFC822") {
        bodyValue(SectionSpec{SectionKind::rfc822, {}, "", {}}, std::nullopt);
      } else if (name == "RFC822.HEADER") {
        bodyValue(SectionSpec{SectionKind::rfc822Header, {}, "HEADER", {}}, std::nullopt);
      } else if (name == "RFC822.TEXT") {
        bodyValue(SectionSpec{SectionKind::rfc822Text, {}, "TEXT", {}}, std::nullopt);
      } else if (name == "BINARY.SIZE") {
        SectionSpec section = parseSectionSpec(cursor, SectionKind::binary);
        separator(cursor);
        attribute(FetchAttribute::BinarySize{std::move(section), cursor.number64()});
      } else if (name == "MODSEQ") {
        separator(cursor);
        cursor.expect('(');
        std::uint64_t value = cursor.number64();
        cursor.expect(')');
        attribute(FetchAttribute::ModSeq{value});
      } else if (name == "X-GM-MSGID") {
        separator(cursor);
        attribute(FetchAttribute::GmailMessageID{cursor.number64()});
      } else if (name == "X-GM-THRID") {
        separator(cursor);
        attribute(FetchAttribute::GmailThreadID{cursor.number64()});
      } else if (name == "X-GM-LABELS") {
        separator(cursor);
        FetchAttribute::GmailLabels labels;
        if (!cursor.acceptNil()) {
          cursor.expect('(');
          cursor.acceptSpaces();
          while (!cursor.accept(')')) {
            char c = cursor.peek();
            // Labels come as strings or as bare words. flag() reads the bare ones because they may
            // begin with a backslash, which an atom does not allow.
            if (c == '"' || cursor.atLiteral())
              labels.labels.push_back(cursor.string());
            else
              labels.labels.emplace_back(cursor.flag());
            if (!cursor.acceptSpaces() && !cursor.peekIs(')')) cursor.fail("expected ' ' or ')'");
          }
        }
        attribute(std::move(labels));
      } else {
        // An item we do not read (EMAILID, THREADID, SAVEDATE, PREVIEW, ...): skip its
        // section brackets if any, then one value.
        if (cursor.peekIs('[')) {
          while (cursor.peek() != ']') cursor.advance();
          cursor.advance();
          parseOrigin(cursor);
        }
        // The value is skipped but still checked for shape and nesting depth, so a broken unknown
        // item fails the response like a known one.
        separator(cursor);
        cursor.skipValue();
        attribute(FetchAttribute::Unknown{name});
      }

      // The item is complete: only now do its events leave, so an item cut by the end of
      // a unit is parsed again whole next time.
      afterItem_ = true;
      committedItems = items_;
      // For a streamed body this is the position just behind the literal header. It is set before
      // the events go out and before bodyLiteral is returned, so the next call does not read the
      // header again.
      position = cursor.position();
      for (auto& event : events) emit(std::move(event));
      if (streams) return Outcome::bodyLiteral;
    }
  } catch (const NeedMore&) {
    // With the final unit no more data can follow, so a cut item is an error. Grammar and limit
    // errors are not caught here and go straight to the caller.
    if (final) throw GrammarError{"the FETCH response ends early"};
    items_ = committedItems;  // the cut item is counted again when it is parsed whole
    return Outcome::needMore;
  }
}

}  // namespace tarnwick::imap::detail
