// Each limit gives its own error, exactly past its value, and stops the parser; a value at the
// limit passes.

#include <gtest/gtest.h>

#include "mailproto/imap/tests/parser_test_support.hpp"

namespace tarnwick::imap {
namespace {

using testing::eventsOf;

struct LimitCase {
    const char* name;
    ParserLimits limits;
    std::string atLimit;    // accepted
    std::string overLimit;  // refused with `kind`
    ParseError::Kind kind;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& row) { return out << row.name; }

ParserLimits with(auto change) {
    ParserLimits limits;
    change(limits);
    return limits;
}

std::vector<LimitCase> cases() {
    return {
        {"buffer-limit", with([](ParserLimits& l) { l.bufferLimit = 13; }), "* 123 EXISTS\r\n", "* 1234 EXISTS\r\n",
         ParseError::Kind::bufferLimitExceeded},
        {"buffer-limit-counts-small-literals", with([](ParserLimits& l) { l.bufferLimit = 22; }),
         "* LIST () \"/\" {2}\r\nab\r\n", "* LIST () \"/\" {3}\r\nabc\r\n", ParseError::Kind::bufferLimitExceeded},
        {"buffer-limit-without-line-end", with([](ParserLimits& l) { l.bufferLimit = 8; }), "* OK hi\r\n",
         "* OK 123456789", ParseError::Kind::bufferLimitExceeded},
        {"literal-size", with([](ParserLimits& l) { l.literalSizeLimit = 3; }), "* LIST () \"/\" {3}\r\nabc\r\n",
         "* LIST () \"/\" {4}\r\nabcd\r\n", ParseError::Kind::literalTooLarge},
        {"literal-size-inside-envelope", with([](ParserLimits& l) { l.literalSizeLimit = 3; }),
         "* 1 FETCH (ENVELOPE (NIL {3}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
         "* 1 FETCH (ENVELOPE (NIL {4}\r\nabcd NIL NIL NIL NIL NIL NIL NIL NIL))\r\n", ParseError::Kind::literalTooLarge},
        {"literal-size-absurd", ParserLimits{}, "* 1 EXISTS\r\n", "* LIST () \"/\" {99999999999999999999999}\r\n",
         ParseError::Kind::literalTooLarge},
        {"body-size", with([](ParserLimits& l) { l.bodySizeLimit = 5; }), "* 1 FETCH (BODY[] {5}\r\n12345)\r\n",
         "* 1 FETCH (BODY[] {6}\r\n123456)\r\n", ParseError::Kind::bodyTooLarge},
        {"body-size-quoted", with([](ParserLimits& l) { l.bodySizeLimit = 2; }), "* 1 FETCH (BODY[1] \"ab\")\r\n",
         "* 1 FETCH (BODY[1] \"abc\")\r\n", ParseError::Kind::bodyTooLarge},
        {"attribute-count", with([](ParserLimits& l) { l.messageAttributeLimit = 2; }),
         "* 1 FETCH (UID 1 FLAGS ())\r\n", "* 1 FETCH (UID 1 FLAGS () UID 1)\r\n", ParseError::Kind::tooManyAttributes},
        {"attribute-count-body-sections", with([](ParserLimits& l) { l.messageAttributeLimit = 1; }),
         "* 1 FETCH (BODY[1] {1}\r\na)\r\n", "* 1 FETCH (BODY[1] {1}\r\na BODY[2] {1}\r\nb)\r\n",
         ParseError::Kind::tooManyAttributes},
        {"nesting-bodystructure", with([](ParserLimits& l) { l.nestingDepthLimit = 2; }),
         "* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) \"mixed\"))\r\n",
         "* 1 FETCH (BODYSTRUCTURE (((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) \"mixed\") \"mixed\"))\r\n",
         ParseError::Kind::nestingTooDeep},
        {"nesting-unknown-values", with([](ParserLimits& l) { l.nestingDepthLimit = 3; }),
         "* 1 FETCH (XFOO (((1))))\r\n", "* 1 FETCH (XFOO ((((1)))))\r\n", ParseError::Kind::nestingTooDeep},
    };
}

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, AtTheLimitPassesAndPastItFailsWithItsOwnError) {
    const auto& row = GetParam();
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
        for (const auto& event : eventsOf(row.atLimit, chunk, row.limits))
            EXPECT_EQ(event.rfind("ERROR", 0), std::string::npos) << event;

        ResponseParser parser(row.limits);
        CollectingSink sink;
        for (std::size_t at = 0; at < row.overLimit.size(); at += chunk)
            parser.feed(std::string_view(row.overLimit).substr(at, std::min(chunk, row.overLimit.size() - at)), sink);
        ASSERT_FALSE(sink.items.empty());
        const auto* error = std::get_if<ParseError>(&sink.items.back());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, row.kind);
        EXPECT_TRUE(error->isLimitError());
        EXPECT_TRUE(parser.failed());

        // A failed parser stays failed: nothing further comes out.
        std::size_t before = sink.items.size();
        parser.feed("A1 OK more\r\n", sink);
        EXPECT_EQ(sink.items.size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Each, Limits, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(Limits, DeepBodyStructureAtTheDefaultLimitIsRefusedWithoutRecursion) {
    // 100,000 nested multiparts: a recursive parser would overflow the stack.
    std::string wire = "* 1 FETCH (BODYSTRUCTURE ";
    wire += std::string(100000, '(');
    wire += "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    for (int i = 0; i < 99999; ++i) wire += " \"mixed\")";
    wire += ")\r\n";
    ParserLimits limits;
    limits.bufferLimit = 2 * 1024 * 1024;
    auto events = eventsOf(wire, SIZE_MAX, limits);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "ERROR nestingTooDeep");
}

}  // namespace
}  // namespace tarnwick::imap

namespace tarnwick::imap {
namespace {

// Literals inside one FETCH item must not make the parser go back over the item for each of
// them (quadratic work a server could force). These inputs take over twenty times longer if it did
// (20,000 literals each).
TEST(Limits, ManyLiteralsInsideOneFetchItemParseInLinearTime) {
    ParserLimits limits;
    limits.bufferLimit = 4 * 1024 * 1024;

    std::string addresses = "* 1 FETCH (ENVELOPE (NIL NIL (";
    for (int i = 0; i < 20000; ++i) addresses += "({0}\r\n NIL {1}\r\nx NIL)";
    addresses += ") NIL NIL NIL NIL NIL NIL NIL) UID 5)\r\n";
    auto events = testing::eventsOf(addresses, 4096, limits);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "FETCH-ATTR UID 5");

    std::string bodyLike = "* 1 FETCH (XFOO (";
    for (int i = 0; i < 20000; ++i) bodyLike += "BODY[] {0}\r\n ";
    bodyLike += ") UID 5 BODY[] {3}\r\nabc)\r\n";
    events = testing::eventsOf(bodyLike, 4096, limits);
    EXPECT_EQ(events, (std::vector<std::string>{"FETCH-START 1", "FETCH-ATTR UNKNOWN-ITEM XFOO", "FETCH-ATTR UID 5",
                                                "FETCH-BODY-BEGIN BODY[] size=3", R"(FETCH-BODY-BYTES "abc")",
                                                "FETCH-BODY-END", "FETCH-FINISH"}));
}

}  // namespace
}  // namespace tarnwick::imap
