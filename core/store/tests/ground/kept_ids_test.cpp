// pelwyn_kept(id) in a connection's statements: the test of the innermost Database::KeptIds
// alive, every id without one; a test that throws fails the statement, and the caller gets what
// it threw.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/tests/ground/temp_folder.hpp"

namespace quenvale {
namespace {

using Ids = std::vector<std::int64_t>;
using IdTest = std::function<bool(std::int64_t)>;

// Goes through a real statement, so a test that throws surfaces here as the StoreError of the
// failed statement. ORDER BY lets callers compare the ids with a fixed list.
Ids kept(Database& db) {
  Ids ids;
  db.appendInt64s("SELECT id FROM t WHERE pelwyn_kept(id) ORDER BY id", {}, ids);
  return ids;
}

class KeptIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY)");
    for (int id = 1; id <= 6; ++id) db.execute("INSERT INTO t (id) VALUES (?)", {id});
  }
  // Declared before db, so the connection is destroyed before the folder that holds its file.
  testing::TempFolder temp;
  Database db{(temp.path() / "kept.sqlite").string(), Database::Role::writer};
};

TEST_F(KeptIdsTest, StatementsPassTheIdsOfTheInnermostTestAlive) {
  EXPECT_EQ(kept(db), (Ids{1, 2, 3, 4, 5, 6}));
  {
    const IdTest even = [](std::int64_t id) { return id % 2 == 0; };
    const Database::KeptIds outer(db, even);
    EXPECT_EQ(kept(db), (Ids{2, 4, 6}));
    {
      // A test may read the store itself while the statement that asks it runs.
      const IdTest above = [&](std::int64_t id) {
        return db.fetchInt64("SELECT id FROM t WHERE id = ? AND id > 3", {id}).has_value();
      };
      const Database::KeptIds inner(db, above);
      // The inner test replaces the outer one instead of adding to it: 5 passes though it is odd,
      // and 2 is left out though it is even.
      EXPECT_EQ(kept(db), (Ids{4, 5, 6}));
    }
    // The end of the inner scope brings the outer test back.
    EXPECT_EQ(kept(db), (Ids{2, 4, 6}));
  }
  EXPECT_EQ(kept(db), (Ids{1, 2, 3, 4, 5, 6}));
}

TEST_F(KeptIdsTest, WhatAFailingTestThrewReachesTheCallerUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::function<void(const std::exception_ptr&)> check;
  };
  const std::vector<Case> cases = {
      {"a store error", [] { throw StoreError(StoreError::Kind::decoding, 0, "the test's own error"); },
       [](const std::exception_ptr& e) {
         try {
           std::rethrow_exception(e);
         } catch (const StoreError& error) {
           // The kind and text tell the test's own error from the StoreError that the failed
           // statement raises itself.
           EXPECT_EQ(error.kind(), StoreError::Kind::decoding);
           EXPECT_STREQ(error.what(), "the test's own error");
         }
       }},
      {"another exception", [] { throw std::out_of_range("past the end"); },
       [](const std::exception_ptr& e) { EXPECT_THROW(std::rethrow_exception(e), std::out_of_range); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IdTest failing = [&](std::int64_t id) {
      // Ids other than 3 pass, so the statement fails over one row of six.
      if (id == 3) c.fail();
      return true;
    };
    const Database::KeptIds guard(db, failing);
    std::exception_ptr rethrown;
    try {
      kept(db);
      ADD_FAILURE() << "the statement did not fail";
    } catch (const StoreError&) {
      // Whatever the test threw, the statement throws a StoreError; the original comes from the
      // guard, which is declared outside the try block so that it is still alive here.
      try {
        guard.rethrowFailure();
      } catch (...) {
        rethrown = std::current_exception();
      }
    }
    // Stays null if the statement did not fail or rethrowFailure returned; stopping here keeps a
    // null pointer from std::rethrow_exception, where it would be undefined behaviour.
    ASSERT_TRUE(rethrown);
    c.check(rethrown);
  }
  // The connection reads on as before.
  EXPECT_EQ(kept(db), (Ids{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace quenvale
