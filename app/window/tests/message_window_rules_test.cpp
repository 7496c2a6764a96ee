// The message window decided without a display: its opening size and the size it remembers, the
// text-size steps, the toolbar, the flag's tint, the move menu, following the mail underneath it,
// and the print header and plain-text print document.
#include <gtest/gtest.h>

#include "app/window/message_window/message_window_rules.hpp"

namespace kestovar::message_window {
namespace {

using quenvale::EmailAddress;
using quenvale::FlagColor;
using quenvale::Message;

// Each side is a share of the visible area, 0.6 of the width and 0.85 of the height, then held
// between a least and a greatest size and at last cut to the screen.
TEST(MessageWindowSize, OpensAtADefaultFittedToTheVisibleArea) {
  struct Case {
    Size visible;
    Size expected;
  };
  // 1440 × 0.6 = 864 and 875 × 0.85 = 743.75, which rounds to 744. On 2560 the width would be 1536
  // and is held to 1100; on 1024 it would be 614 and is raised to 800. The 700 × 450 screen is
  // smaller than the least size, so the screen wins and the window fills it.
  for (const auto& c : std::vector<Case>{{{1440, 875}, {864, 744}},
                                         {{2560, 1415}, {1100, 1203}},
                                         {{1024, 600}, {800, 510}},
                                         {{700, 450}, {700, 450}},
                                         // 0.6 × 1335 = 801 and 0.85 × 1170 = 994.5: halves away from zero.
                                         {{1335, 1170}, {801, 995}}}) {
    EXPECT_EQ(openingSize(c.visible, std::nullopt), c.expected) << c.visible.width << "x" << c.visible.height;
  }
}

TEST(MessageWindowSize, TakesAStoredSizeOnlyWhenLargeEnoughAndCutsItToTheScreen) {
  const Size visible{1440, 875};
  struct Case {
    const char* stored;
    Size expected;
  };
  // A stored size replaces the default outright and is not mixed with it: {300, 900} fails on its
  // width alone, and its good height is dropped too. Only a size that passes is cut to the screen,
  // side by side, so {3000, 2000} becomes the whole 1440 × 875. Text that does not parse, or holds
  // nan, gives the default of 864 × 744.
  for (const auto& c : std::vector<Case>{{"{900, 700}", {900, 700}},
                                         {"{300, 900}", {864, 744}},  // too narrow
                                         {"{900, 250}", {864, 744}},  // too short
                                         {"{400, 300}", {400, 300}},  // the smallest taken
                                         {"{3000, 2000}", {1440, 875}},
                                         {"not a size", {864, 744}},
                                         {"{nan, 700}", {864, 744}},
                                         {"", {864, 744}}}) {
    EXPECT_EQ(openingSize(visible, std::string(c.stored)), c.expected) << c.stored;
  }
  // What is stored reads back as the same size.
  EXPECT_EQ(parseSize(sizeText({1012, 733})), (Size{1012, 733}));
  // The exact text is pinned as well, because the round trip above would still pass if both
  // functions changed their format together, and sizes already stored would then no longer be
  // read.
  EXPECT_EQ(sizeText({1012, 733}), "{1012, 733}");
}

// A frame's y is its bottom edge and grows upwards, so keeping the top-left corner while the
// height changes means moving y.
TEST(MessageWindowSize, PlacementKeepsTheTopLeftCornerInsideTheVisibleFrame) {
  const Frame visible{0, 0, 1440, 875};
  struct Case {
    const char* name;
    Frame current;
    Size size;
    Frame expected;
  };
  // In the second case the top is 500 + 500 = 1000, above the visible 875, so it comes down to 875
  // and y is 875 - 500 = 375. In the third, 1000 + 800 passes 1440, so x is 1440 - 800 = 640. In
  // the last the top is at 200 and a height of 600 would put the bottom at -400; it is raised to
  // 0.
  for (const auto& c : std::vector<Case>{
           {"fits", {100, 100, 500, 500}, {800, 500}, {100, 100, 800, 500}},
           {"top above the visible top", {100, 500, 500, 500}, {800, 500}, {100, 375, 800, 500}},
           {"past the right edge", {1000, 100, 500, 500}, {800, 500}, {640, 100, 800, 500}},
           {"bottom below the visible bottom", {100, 0, 200, 200}, {800, 600}, {100, 0, 800, 600}},
       }) {
    EXPECT_EQ(placedFrame(visible, c.current, c.size), c.expected) << c.name;
  }
  // Either flag alone is enough to keep the size from being stored.
  EXPECT_TRUE(storesSize(false, false));
  EXPECT_FALSE(storesSize(true, false));
  EXPECT_FALSE(storesSize(false, true));
}

TEST(MessageWindowToolbar, TextSizeStepsByTenthsWithinHalfAndThree) {
  struct Case {
    double zoom;
    double smaller;
    double bigger;
  };
  // A zoom that is off the tenths comes back onto them: 0.57 goes to 0.5 or 0.7, not 0.47 or 0.67.
  // At the ends the step has no effect, so 0.5 stays 0.5 and 3.0 stays 3.0.
  for (const auto& c : std::vector<Case>{
           {1.0, 0.9, 1.1}, {0.55, 0.5, 0.7}, {2.95, 2.9, 3.0}, {0.57, 0.5, 0.7}, {0.5, 0.5, 0.6}, {3.0, 2.9, 3.0}}) {
    // Compared with a tolerance of a few units in the last place, since tenths have no exact
    // binary form.
    EXPECT_DOUBLE_EQ(smallerZoom(c.zoom), c.smaller) << c.zoom;
    EXPECT_DOUBLE_EQ(biggerZoom(c.zoom), c.bigger) << c.zoom;
  }
  // The first two fields are the smaller and bigger steps; each goes off at the limit where its
  // step would change nothing.
  EXPECT_EQ(toolbarState(0.5, true), (ToolbarState{false, true, true, true, true}));
  EXPECT_EQ(toolbarState(3.0, true), (ToolbarState{true, false, true, true, true}));
  // Without a current message Print, Flag and Move are off; the text size still works.
  EXPECT_EQ(toolbarState(1.0, false), (ToolbarState{true, true, false, false, false}));
}

// The junk button names what a press will do, not what the message is now, so a message already in
// Junk offers the way back to the Inbox.
TEST(MessageWindowToolbar, JunkFlagAndMoveControls) {
  EXPECT_EQ(junkControl(false), (Control{"Junk", "xmark.bin", "Move to Junk"}));
  EXPECT_EQ(junkControl(true), (Control{"Not Junk", "tray.and.arrow.down", "Move to Inbox"}));

  struct Tint {
    std::optional<FlagColor> flag;
    std::optional<std::int64_t> stored;
    FlagColor expected;
  };
  // The message's own flag colour wins over the stored one. Without a flag the stored number is
  // used if it names a colour, as 5 does; 7 and -1 are out of range and fall back to red, as does
  // having nothing stored.
  for (const auto& c : std::vector<Tint>{{std::nullopt, std::nullopt, FlagColor::red},
                                         {std::nullopt, 5, FlagColor::purple},
                                         {std::nullopt, 7, FlagColor::red},
                                         {std::nullopt, -1, FlagColor::red},
                                         {FlagColor::green, 5, FlagColor::green}}) {
    EXPECT_EQ(flagTint(c.flag, c.stored), c.expected);
  }

  using quenvale::Mailbox;
  using quenvale::MailboxRole;
  // The menu keeps this order and indents by four spaces for each level of the path, so
  // Projects/2026/Q4 gets eight. Drafts is not offered as a target, and the trash mailbox is
  // listed as Trash although its name here is Bin.
  const std::vector<Mailbox> ordered = {
      Mailbox::make(1, 7, "INBOX", "Inbox", "/", MailboxRole::inbox),
      Mailbox::make(2, 7, "Drafts", "Drafts", "/", MailboxRole::drafts),
      Mailbox::make(3, 7, "Projects", "Projects", "/"),
      Mailbox::make(4, 7, "Projects/2026", "2026", "/"),
      Mailbox::make(5, 7, "Projects/2026/Q4", "Q4", "/"),
      Mailbox::make(6, 7, "Trash", "Bin", "/", MailboxRole::trash),
  };
  EXPECT_EQ(moveTargets(ordered),
            (std::vector<MoveTarget>{{1, "Inbox"}, {3, "Projects"}, {4, "    2026"}, {5, "        Q4"}, {6, "Trash"}}));
}

TEST(MessageWindowFollowing, CurrentMessageFallbackAndNewest) {
  Message loaded;
  loaded.id = 4;
  EXPECT_NE(currentMessage(loaded, 4), nullptr);
  EXPECT_EQ(currentMessage(loaded, 5), nullptr);  // the next one is still being read
  EXPECT_EQ(currentMessage(std::nullopt, 4), nullptr);

  // With only 3 and 9 left, the list {1, 9, 3} passes over 1 and yields 9: its order decides, not
  // the size of the ids.
  const auto exists = [](std::int64_t id) { return id == 3 || id == 9; };
  EXPECT_EQ(fallbackId(3, {1, 9}, exists), 3);                        // back to the one shown before
  EXPECT_EQ(fallbackId(2, {1, 9, 3}, exists), 9);                     // else the first still there
  EXPECT_EQ(fallbackId(std::nullopt, {1, 2}, exists), std::nullopt);  // gone

  using namespace std::chrono;
  const quenvale::Date t{seconds(1'800'000'000)};
  auto at = [](std::int64_t id, quenvale::Date date) {
    Message m;
    m.id = id;
    m.date = date;
    return m;
  };
  // Messages 2 and 3 share the latest date, and the earlier in the list is taken.
  EXPECT_EQ(newestId({at(1, t), at(2, t + hours(1)), at(3, t + hours(1)), at(4, t)}), 2);
  EXPECT_EQ(newestId({}), std::nullopt);

  EXPECT_EQ(contentFor(0, false, false), Content::opening);
  EXPECT_EQ(contentFor(1, false, true), Content::single);
  EXPECT_EQ(contentFor(3, false, true), Content::conversation);
  EXPECT_EQ(contentFor(3, true, true), Content::single);  // gone after showing keeps the message
  EXPECT_EQ(contentFor(0, true, false), Content::goneBeforeShowing);
}

// Shared by the print tests: name and subject carry markup characters, one recipient has a name
// and the other only an address, and there is no Cc.
Message printed() {
  Message m;
  m.id = 1;
  m.fromName = "Ada <Admin> & Co";
  m.fromAddress = "ada@example.test";
  m.subject = "Q&A <b>today</b>";
  m.toAddresses = {EmailAddress(std::string("Bo"), "bo@example.test"), EmailAddress("cy@example.test")};
  m.isBodyLoaded = true;
  m.bodyText = std::string("Hello");
  return m;
}

TEST(MessagePrinter, HeaderRowsAndTheirEscapedBlock) {
  Message m = printed();
  auto rows = printHeaderRows(m, "UTC");
  ASSERT_EQ(rows.size(), 4u);  // no Cc row without Cc
  EXPECT_EQ(rows[0], (HeaderRow{"From:", "Ada <Admin> & Co <ada@example.test>"}));
  EXPECT_EQ(rows[1], (HeaderRow{"Subject:", "Q&A <b>today</b>"}));
  // Only the label is compared, as printed() sets no date.
  EXPECT_EQ(rows[2].label, "Date:");
  EXPECT_EQ(rows[3], (HeaderRow{"To:", "Bo, cy@example.test"}));

  // Without a name the bare address stands alone, with no angle brackets. The To row stays even
  // when it is empty, while the Cc row appears only when there is someone in it.
  m.fromName = std::string();
  m.toAddresses.clear();
  m.ccAddresses = {EmailAddress("dee@example.test")};
  rows = printHeaderRows(m, "UTC");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].value, "ada@example.test");
  EXPECT_EQ(rows[3], (HeaderRow{"To:", ""}));
  EXPECT_EQ(rows[4], (HeaderRow{"Cc:", "dee@example.test"}));

  // Made from a fresh printed(), since m has been changed above. The rows hold plain text and the
  // escaping happens here, so escaping them earlier would show up as doubled entities.
  const std::string html = printHeaderHTML(printed(), "UTC");
  EXPECT_TRUE(
      html.starts_with("<div id=\"pelwyn-print-header\"><div><b>From:</b> Ada &lt;Admin&gt; &amp; Co "
                       "&lt;ada@example.test&gt;</div><div><b>Subject:</b> Q&amp;A &lt;b&gt;today&lt;/b&gt;</div>"))
      << html;
  EXPECT_TRUE(html.ends_with("<div><b>To:</b> Bo, cy@example.test</div><hr></div>")) << html;
}

TEST(MessagePrinter, ChoosesThePageTheTextOrARefusal) {
  struct Case {
    const char* name;
    bool loaded;
    std::optional<std::string> html;
    std::optional<std::string> text;
    bool pageReady;
    PrintPath expected;
  };
  // The body must be loaded before anything else counts. HTML prints as the page once that is
  // ready, otherwise as its text, and is refused if there is no text to fall back on. A message
  // without HTML takes the text path even when it has no text, so it prints with its header alone.
  for (const auto& c : std::vector<Case>{
           {"not downloaded", false, "<p>x</p>", "x", true, PrintPath::refuse},
           {"page ready", true, "<p>x</p>", std::nullopt, true, PrintPath::page},
           {"page not ready, text", true, "<p>x</p>", "x", false, PrintPath::text},
           {"page not ready, no text", true, "<p>x</p>", "", false, PrintPath::refuse},
           {"plain text", true, std::nullopt, "x", false, PrintPath::text},
           {"empty HTML is plain", true, "", std::nullopt, true, PrintPath::text},
           {"nothing at all", true, std::nullopt, std::nullopt, false, PrintPath::text},
       }) {
    Message m;
    m.isBodyLoaded = c.loaded;
    m.bodyHTML = c.html;
    m.bodyText = c.text;
    EXPECT_EQ(printPath(m, c.pageReady), c.expected) << c.name;
  }
  // The plain document: bold labels, the values, then the body; markup from mail stays text.
  const std::string markup = plainTextMarkup(printed(), "UTC");
  EXPECT_NE(markup.find("<span font_weight=\"bold\" size=\"11pt\">From: </span>"), std::string::npos) << markup;
  // This is Pango markup, where a raw & or an unknown tag from the mail would make the parser
  // reject the whole document.
  EXPECT_NE(markup.find("Q&amp;A &lt;b&gt;today&lt;/b&gt;"), std::string::npos) << markup;
  EXPECT_TRUE(markup.ends_with("<span size=\"12pt\">\nHello</span>")) << markup;
}

}  // namespace
}  // namespace kestovar::message_window
