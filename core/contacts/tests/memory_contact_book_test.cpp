// The in-memory book: ids, validation before any change, the interface defaults, and concurrent
// updates of one card.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <regex>
#include <thread>

#include "core/contacts/contact_access.hpp"
#include "core/contacts/memory_contact_book.hpp"

namespace quenvale {
namespace {

// Exercises the in-memory book through the ContactBook interface, then the coroutine wrapper
// around requestAccess with a stub book. Cards given to the constructor keep their ids, while
// create replaces the id, which is why this helper sets one that must not survive. Failed calls
// are followed by a read that shows the book unchanged.
ContactCard ann() {
  ContactCard card;
  card.id = "given-id";
  card.givenName = "Ann";
  return card;
}

TEST(MemoryContactBook, CreateGivesEachCardAFreshUpperCaseUuid) {
  MemoryContactBook book;
  const ContactCard first = book.create(ann());
  const ContactCard second = book.create(ann(), std::string("some-container"));
  EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(book.contacts().size(), 2u);
  EXPECT_EQ(book.contact(first.id), first);
  EXPECT_EQ(book.contact("given-id"), std::nullopt);
  // The container passed to create is accepted but leaves no trace: this book lists no containers
  // and no ids in them.
  EXPECT_TRUE(book.containers().empty());
  EXPECT_TRUE(book.contactIds("some-container").empty());
  ContactCard nameless;
  EXPECT_THROW(book.create(nameless), ContactBookError);
  EXPECT_EQ(book.contacts().size(), 2u);
}

TEST(MemoryContactBook, FailedUpdateLeavesTheCardAsItWas) {
  ContactCard onlyEmail;
  onlyEmail.id = "1";
  onlyEmail.emails = {{std::nullopt, "a@x.test"}};
  MemoryContactBook book({onlyEmail});
  ContactChange change;
  // Removing the only e-mail of a nameless card leaves nothing to identify it, so the changed card
  // fails validation and must not be stored.
  change.removeEmails = {"a@x.test"};
  try {
    book.update("1", change);
    FAIL() << "update passed";
  } catch (const ContactBookError& error) {
    EXPECT_EQ(error, ContactBookError::emptyName());
  }
  EXPECT_EQ(book.contact("1"), onlyEmail);
  try {
    book.update("2", change);
    FAIL() << "update passed";
  } catch (const ContactBookError& error) {
    EXPECT_EQ(error, ContactBookError::notFound("2"));
  }
  book.remove("1");
  EXPECT_TRUE(book.contacts().empty());
  EXPECT_THROW(book.remove("1"), ContactBookError);
}

TEST(MemoryContactBook, ConcurrentUpdatesOfOneCardKeepEveryChange) {
  ContactCard card = ann();
  MemoryContactBook book({card});
  constexpr int perThread = 200;
  // The prefix keeps the threads' addresses apart, a0 to a199 and b0 to b199, so no addition
  // merges with another. An update that read the card before the other thread's write and stored
  // it after would lose an entry, and the total would fall below 400.
  auto add = [&](char prefix) {
    for (int i = 0; i < perThread; ++i) {
      ContactChange change;
      change.addEmails = {{std::nullopt, std::string(1, prefix) + std::to_string(i) + "@x.test"}};
      book.update("given-id", change);
    }
  };
  std::thread a(add, 'a'), b(add, 'b');
  a.join();
  b.join();
  EXPECT_EQ(book.contact("given-id")->emails.size(), 2u * perThread);
}

// The asynchronous question runs on the pool given and answers on the caller's executor; a book
// whose question fails answers false.
TEST(ContactBookAccess, AskedOnThePoolAnsweredOnTheCaller) {
  // Notes the thread it is asked on, before it may throw, so the failing question is recorded too.
  struct Asking : ContactBook {
    std::thread::id askedOn;
    bool fail = false;
    bool isAuthorized() const override { return true; }
    bool requestAccess() override {
      askedOn = std::this_thread::get_id();
      if (fail) throw std::runtime_error("no bus");
      return true;
    }
    std::vector<ContactCard> contacts() const override { return {}; }
    std::optional<ContactCard> contact(const std::string&) const override { return std::nullopt; }
    ContactCard create(const ContactCard& card) override { return card; }
    ContactCard update(const std::string&, const ContactChange&) override { return {}; }
  };
  asio::io_context caller;
  asio::thread_pool pool(1);
  auto book = std::make_shared<Asking>();
  std::vector<std::pair<bool, std::thread::id>> answers;
  auto ask = [&]() -> asio::awaitable<void> {
    for (bool fail : {false, true}) {
      // Set while no question is running: the co_await below finishes one before the loop starts
      // the next, so the flag needs no lock.
      book->fail = fail;
      const bool allowed = co_await requestAccessAsync(book, pool.get_executor());
      answers.emplace_back(allowed, std::this_thread::get_id());
    }
  };
  // Detached drops an exception that leaves the coroutine; the count of answers below would reveal
  // one.
  asio::co_spawn(caller, ask(), asio::detached);
  // Runs the coroutine on this thread until it has finished, which makes this thread's id the one
  // expected for the answers.
  caller.run();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[0].second, std::this_thread::get_id());
  EXPECT_NE(book->askedOn, std::this_thread::get_id());
  pool.join();
}

}  // namespace
}  // namespace quenvale
