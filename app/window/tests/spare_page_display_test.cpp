// The page made ahead of need (webview/spare_page.hpp), with a page of the test's own that reports
// ready when the test says: one at a time however often asked for, none handed out before its
// document is in, each handed out once, and a report of a page already taken or dropped counts
// for no other.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/window/tests/display_support.hpp"
#include "app/window/webview/spare_page.hpp"

namespace kestovar::testing {
namespace spare_page_display_test {

using display::spinIdle;

struct Page {
  std::function<void()> ready;
};

struct Made {
  std::vector<Page*> pages;
  web::SparePage<Page>::Make make() {
    return [this](std::function<void()> ready) {
      auto page = std::make_unique<Page>(Page{std::move(ready)});
      pages.push_back(page.get());
      return page;
    };
  }
};

TEST(SparePage, OneIsMadeAtATimeAndHandedOutOnceItsDocumentIsIn) {
  web::SparePage<Page> spare;
  Made made;
  spare.prepare({}, made.make());
  spare.prepare({}, made.make());
  EXPECT_TRUE(made.pages.empty()) << "made on an idle moment, not at the call";
  spinIdle();
  ASSERT_EQ(made.pages.size(), 1u) << "asked twice, one page";
  EXPECT_EQ(spare.take(), nullptr) << "still loading its document";
  spare.prepare({}, made.make());
  spinIdle();
  EXPECT_EQ(made.pages.size(), 1u) << "one is spare already";

  made.pages[0]->ready();
  auto taken = spare.take();
  EXPECT_EQ(taken.get(), made.pages[0]);
  EXPECT_EQ(spare.take(), nullptr) << "handed out once";
  spinIdle();
  EXPECT_EQ(made.pages.size(), 1u) << "the next only when asked for";

  // The taken page's own reports (its owner's loads) say nothing of the next spare.
  spare.prepare({}, made.make());
  spinIdle();
  ASSERT_EQ(made.pages.size(), 2u);
  taken->ready();
  EXPECT_FALSE(spare.ready());
  made.pages[1]->ready();
  EXPECT_TRUE(spare.ready());
}

TEST(SparePage, ADroppedPageAndOneOnItsWayGoWithoutCountingForTheNext) {
  web::SparePage<Page> spare;
  Made made;
  spare.prepare({}, made.make());
  spare.drop();
  spinIdle();
  EXPECT_TRUE(made.pages.empty()) << "the one on its way was never made";

  spare.prepare({}, made.make());
  spinIdle();
  ASSERT_EQ(made.pages.size(), 1u);
  const auto stale = made.pages[0]->ready;  // the page goes; its report may still come
  spare.drop();
  EXPECT_FALSE(spare.held());
  spare.prepare({}, made.make());
  spinIdle();
  ASSERT_EQ(made.pages.size(), 2u);
  stale();
  EXPECT_EQ(spare.take(), nullptr) << "the dropped page's report is not the new one's";
}

}  // namespace spare_page_display_test
}  // namespace kestovar::testing
