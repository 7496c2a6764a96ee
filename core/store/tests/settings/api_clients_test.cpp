/*
 * Pins down how the store handles API clients: making and hashing tokens, finding a client by
 * token, hash or id, updating, listing and deleting, and turning scopes into text and back. Most
 * store tests open a new in-memory database, create a client and read it back through the public
 * calls. The kept-clients test opens one file twice instead, so that changes can arrive over a
 * second connection. Where a result depends on time, the test passes in a small fixed date, so
 * nothing waits on the clock. Raw SQL through dbWriter() sets up or inspects what the public calls
 * do not offer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "core/store/settings_records.hpp"
#include "core/store/tests/ground/temp_folder.hpp"
#include "core/store/tests/settings/fixture.hpp"
#include "core/support/crypto.hpp"

namespace quenvale {
namespace {

using std::chrono::seconds;
using testing::at;

TEST(APIClients, CreatedTokenHasFormatHashAndPrefix) {
  auto store = AppDatabase::inMemory();
  auto [client, token] = store->createAPIClient("Claude", {APIScope::read, APIScope::draft, APIScope::read}, at(1000));
  EXPECT_EQ(token.size(), 46u);
  EXPECT_TRUE(token.starts_with(APIClient::tokenMarker));
  // The search starts at index 3 to skip the marker, so the other 43 characters must be letters,
  // digits, '-' or '_'; npos means that none falls outside the set.
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 3),
            std::string::npos);
  // Seven characters are the three of the marker and four more, so the readable prefix gives away
  // only those four.
  EXPECT_EQ(client.tokenPrefix, token.substr(0, 7));
  EXPECT_EQ(client.tokenHash, sha256Hex(token));
  EXPECT_TRUE(client.id.has_value());
  EXPECT_FALSE(client.lastUsedAt);

  // Only the hash and the prefix are stored, and the scopes as given (repetition kept).
  auto stored = store->apiClients();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], client);
  // Joining the columns lets one search show that the full token is in none of them. In SQLite ||
  // gives NULL as soon as one operand is NULL, so all four columns must be set for this to return
  // text.
  auto columns = store->dbWriter().read(
      [](Database& db) { return db.fetchText("SELECT name || tokenHash || tokenPrefix || scopes FROM apiClient"); });
  EXPECT_EQ(columns->find(token), std::string::npos);
  EXPECT_NE(columns->find(R"(["mail.read","mail.draft","mail.read"])"), std::string::npos);

  EXPECT_NE(APIClient::generateToken(), APIClient::generateToken());
  EXPECT_TRUE(client.allows(APIScope::draft));
  EXPECT_FALSE(client.allows(APIScope::send));
}

TEST(APIClients, ATokenHashesToItsOwnHashWhateverWasHashedBefore) {
  // Tokens hashed one after another on one thread and on another: each gives its own hash.
  const std::string token = APIClient::generateToken();
  std::string lastDigitChanged = token;
  lastDigitChanged.back() = lastDigitChanged.back() == 'A' ? 'B' : 'A';
  std::string firstDigitChanged = token;
  // Index 3 is the first character after the marker. 'A' turns into 'B' and everything else into
  // 'A', so the copy differs from the token whatever was drawn.
  firstDigitChanged[3] = firstDigitChanged[3] == 'A' ? 'B' : 'A';
  // The unchanged token returns between the variants, so a remembered result would be asked for
  // again right after itself and right after a different input. The variants are longer, shorter,
  // empty, without the marker, or a different token.
  const std::string sequence[] = {token,           token, lastDigitChanged,           token, firstDigitChanged,
                                  token + "x",     token, token.substr(0, 45),        token, "",
                                  token.substr(3), token, APIClient::generateToken(), token};
  for (const auto& each : sequence) EXPECT_EQ(APIClient::hashToken(each), sha256Hex(each)) << each;
  // A new thread begins without anything a previous call may have left on the first one. The join
  // also matters for lifetime: the lambda refers to `sequence`, which must outlive it.
  std::thread([&] {
    for (const auto& each : sequence) EXPECT_EQ(APIClient::hashToken(each), sha256Hex(each)) << each;
  }).join();
}

TEST(APIClients, AuthenticationRefreshesLastUsedAtOnceAMinute) {
  auto store = AppDatabase::inMemory();
  auto [client, token] = store->createAPIClient("Client", {APIScope::read}, at(1000));
  const Date first = at(2000);
  EXPECT_EQ(store->authenticateAPIClient(token, first)->lastUsedAt, first);  // absent before: set
  // Exactly 60 seconds is not enough. With 2000 stored, a call at 2060 leaves 2000 and a call at
  // 2061 stores 2061, so the row is written only when more than a minute has passed.
  EXPECT_EQ(store->authenticateAPIClient(token, first + seconds(60))->lastUsedAt, first);
  EXPECT_EQ(store->apiClients()[0].lastUsedAt, first);
  EXPECT_EQ(store->authenticateAPIClient(token, first + seconds(61))->lastUsedAt, first + seconds(61));
  EXPECT_EQ(store->apiClients()[0].lastUsedAt, first + seconds(61));

  // A lastUsedAt in the future (the clock was set back) stays.
  APIClient changed = store->apiClients()[0];
  // Seen from the call at 5000, the stored 90'000 lies 85'000 seconds ahead. The elapsed time is
  // negative, hence not more than a minute, and the row is left alone.
  changed.lastUsedAt = at(90'000);
  store->updateAPIClient(changed);
  EXPECT_EQ(store->authenticateAPIClient(token, at(5000))->lastUsedAt, at(90'000));
}

TEST(APIClients, UnknownTokensFindNoClient) {
  auto store = AppDatabase::inMemory();
  auto [client, token] = store->createAPIClient("Client", {APIScope::read});
  EXPECT_FALSE(store->authenticateAPIClient(std::string(APIClient::tokenMarker) + "nothing-like-it"));
  std::string changed = token;
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(store->authenticateAPIClient(changed));
  // isToken compares a token with one given client and needs no store; a single changed character
  // must be enough to fail it.
  EXPECT_FALSE(AppDatabase::isToken(changed, client));
  EXPECT_TRUE(AppDatabase::isToken(token, client));

  // A token without the marker is refused before any transaction: inside a write that this
  // thread holds, a second transaction would throw.
  store->dbWriter().write([&](Database&) {
    // substr(3) keeps the other 43 characters, so only the marker is wrong here.
    EXPECT_FALSE(store->authenticateAPIClient("xx_" + token.substr(3)));
    EXPECT_FALSE(store->authenticateAPIClient(""));
    // The valid token passes the marker check, goes on to open its own transaction and throws.
    // That is the proof that the two calls above returned before they got that far.
    EXPECT_THROW(store->authenticateAPIClient(token), StoreError);
  });

  store->deleteAPIClient(*client.id);
  store->deleteAPIClient(*client.id);  // a missing row is no error
  EXPECT_FALSE(store->authenticateAPIClient(token));
}

TEST(APIClients, UpdateListAndDecodingFailures) {
  auto store = AppDatabase::inMemory();
  auto older = store->createAPIClient("Older", {}, at(100)).client;
  auto newer = store->createAPIClient("Newer", {}, at(50'000)).client;
  store->createAPIClient("Middle", {}, at(2000));
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& c : store->apiClients()) out.push_back(c.name);
    return out;
  };
  // The creation times are 100, 50'000 and 2000 in order of insertion, so this order can come only
  // from sorting by time: neither insertion nor the alphabet gives it.
  EXPECT_EQ(names(), (std::vector<std::string>{"Older", "Middle", "Newer"}));

  older.scopes = {APIScope::send, APIScope::contactsDelete};
  store->updateAPIClient(older);
  EXPECT_EQ(store->apiClients()[0].scopes, older.scopes);

  // An update needs an existing row, unlike a delete. It throws both for a client without an id
  // and, below, for one that still carries its id after its row was deleted.
  APIClient unsaved = older;
  unsaved.id.reset();
  EXPECT_THROW(store->updateAPIClient(unsaved), StoreError);
  store->deleteAPIClient(*newer.id);
  EXPECT_THROW(store->updateAPIClient(newer), StoreError);

  // The value is a well-formed JSON array, so the failure comes from the scope name and not from
  // the JSON.
  store->dbWriter().write([](Database& db) { db.execute("UPDATE apiClient SET scopes = '[\"mail.everything\"]'"); });
  // Written out instead of using EXPECT_THROW because the kind of the error is checked too.
  try {
    store->apiClients();
    ADD_FAILURE() << "an unknown scope must fail the read";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::decoding);
  }
}

TEST(APIClients, KeptClientsSeeEveryChangeOnTheNextLookup) {
  // The server's store keeps the clients it read; every change, through it or through another
  // connection to the same file (another process), shows on the very next lookup.
  testing::TempFolder folder;
  auto server = AppDatabase::openShared(folder.path());
  auto other = AppDatabase::openShared(folder.path());
  struct Case {
    std::string name;
    std::function<void(const AppDatabase&, APIClient)> change;
    bool found;  // by the old token hash and by id
    std::vector<APIScope> scopes;
  };
  // Made once, so that the SQL in the "paired again" case and the lookup after it use the same
  // hash.
  const std::string renewedHash = APIClient::hashToken(APIClient::generateToken());
  const std::vector<Case> cases = {
      {"revoked", [](const AppDatabase& db, APIClient c) { db.deleteAPIClient(*c.id); }, false, {}},
      {"scopes narrowed",
       [](const AppDatabase& db, APIClient c) {
         c.scopes = {APIScope::calendarRead};
         db.updateAPIClient(c);
       },
       true,
       {APIScope::calendarRead}},
      {"scopes widened",
       [](const AppDatabase& db, APIClient c) {
         c.scopes = {APIScope::read, APIScope::send};
         db.updateAPIClient(c);
       },
       true,
       {APIScope::read, APIScope::send}},
      {"paired again (new token)",
       [&](const AppDatabase& db, APIClient c) {
         db.dbWriter().write([&](Database& d) {
           d.execute("UPDATE apiClient SET tokenHash = ? WHERE id = ?", {renewedHash, *c.id});
         });
       },
       false,
       {}},
      {"row deleted in SQL",
       [](const AppDatabase& db, APIClient c) {
         db.dbWriter().write([&](Database& d) { d.execute("DELETE FROM apiClient WHERE id = ?", {*c.id}); });
       },
       false,
       {}},
  };
  for (const auto& test : cases) {
    // A write through `server` could make it drop what it kept, but a write through `other` does
    // not pass through that object at all. Both routes therefore need every case.
    for (const auto* writer : {server.get(), other.get()}) {
      const std::string label = test.name + (writer == server.get() ? " here" : " elsewhere");
      auto [client, token] = server->createAPIClient("Client", {APIScope::read});
      const auto hash = APIClient::hashToken(token);
      const auto all = server->apiClients();
      // Some cases leave their client behind, so the list grows from round to round and the new
      // client has to be found by id, not by position.
      const auto stored = *std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.id == client.id; });
      // These lookups must run before the change: they make the server read the client, and
      // without them there would be no old copy that could wrongly be returned afterwards.
      ASSERT_EQ(server->apiClientWithTokenHash(hash), stored) << label;  // now kept
      ASSERT_EQ(server->apiClientWithId(*client.id), stored) << label;
      test.change(*writer, client);
      const auto byHash = server->apiClientWithTokenHash(hash);
      const auto byId = server->apiClientWithId(*client.id);
      EXPECT_EQ(byHash.has_value(), test.found) << label;
      if (byHash) EXPECT_EQ(byHash->scopes, test.scopes) << label;
      if (test.name.starts_with("paired")) {
        // Here the row lives on under a new hash, so its id is still valid. What counts is that
        // the new hash leads to the same client.
        const auto renewed = server->apiClientWithTokenHash(renewedHash);
        ASSERT_TRUE(renewed) << label;
        EXPECT_EQ(renewed->id, client.id) << label;
        // The second round sets the same renewedHash again; with this row removed, only one client
        // holds it at a time.
        server->deleteAPIClient(*client.id);
      } else {
        EXPECT_EQ(byId.has_value(), test.found) << label;
        if (byId) EXPECT_EQ(byId->scopes, test.scopes) << label;
      }
    }
  }
  // A hash differing in its last digit, or a prefix of a kept one, finds nobody.
  auto [client, token] = server->createAPIClient("Client", {APIScope::read});
  std::string near = APIClient::hashToken(token);
  // A SHA-256 hash has 64 hex digits, so this one is a single digit short.
  EXPECT_FALSE(server->apiClientWithTokenHash(near.substr(0, 63)));
  near.back() = near.back() == '0' ? '1' : '0';
  EXPECT_FALSE(server->apiClientWithTokenHash(near));
  EXPECT_FALSE(server->apiClientWithId(*client.id + 1));
}

TEST(APIClients, AClientThatDoesNotDecodeLocksOutOnlyItself) {
  auto store = AppDatabase::inMemory();
  auto [good, goodToken] = store->createAPIClient("Good", {APIScope::read});
  auto [bad, badToken] = store->createAPIClient("Later version", {APIScope::read});
  store->dbWriter().write([&](Database& db) {
    db.execute("UPDATE apiClient SET scopes = '[\"mail.everything\"]' WHERE id = ?", {*bad.id});
  });
  // value_or turns an empty result into a client without id or name, so a miss shows as a failed
  // expectation instead of a read from an empty optional.
  EXPECT_EQ(store->apiClientWithTokenHash(good.tokenHash).value_or(APIClient{}).id, good.id);
  EXPECT_EQ(store->apiClientWithId(*good.id).value_or(APIClient{}).name, "Good");
  // Asking for the damaged client itself throws instead of returning nothing, so a caller can tell
  // it from an unknown hash.
  EXPECT_THROW(store->apiClientWithTokenHash(bad.tokenHash), StoreError);
}

TEST(APIScopes, RawValuesAndSummary) {
  // Running over allAPIScopes means that a scope added to that list is checked here without
  // further work.
  for (APIScope scope : allAPIScopes) EXPECT_EQ(apiScopeFromRawValue(rawValue(scope)), scope);
  EXPECT_EQ(rawValue(APIScope::delete_), "mail.delete");
  EXPECT_FALSE(apiScopeFromRawValue("Mail.Read"));
  EXPECT_EQ(localizedName(APIScope::send), "Send mail (after you confirm)");

  using S = APIScope;
  struct Case {
    std::vector<APIScope> scopes;
    const char* summary;
  };
  // The table fixes the wording rules. Mail parts come in the order read, organize, delete
  // whatever order was given, and delete alone reads as "organize". Send hides draft, and a
  // repeated scope counts once. For calendars and contacts, read alone gives "(view)", write gives
  // the bare name and delete gives "(incl. delete)".
  const Case cases[] = {
      {{}, "No access"},
      {{S::delete_}, "Mail (organize)"},
      {{S::read}, "Mail (read)"},
      {{S::delete_, S::read, S::organize}, "Mail (read, organize, delete)"},
      {{S::draft, S::send}, "Send"},
      {{S::draft, S::draft}, "Drafts"},
      {{S::calendarRead, S::calendarDelete}, "Calendar (incl. delete)"},
      {{S::contactsRead}, "Contacts (view)"},
      {{S::calendarWrite, S::contactsWrite}, "Calendar, Contacts"},
      {{std::begin(allAPIScopes), std::end(allAPIScopes)},
       "Mail (read, organize, delete), Send, Calendar (incl. delete), Contacts (incl. delete)"},
  };
  for (const Case& c : cases) EXPECT_EQ(apiScopeSummary(c.scopes), c.summary);
  // This also guards the recommended set itself: adding a scope that sends or deletes would change
  // the text.
  EXPECT_EQ(apiScopeSummary({std::begin(recommendedAPIScopes), std::end(recommendedAPIScopes)}),
            "Mail (read), Drafts, Calendar (view), Contacts (view)");
}

}  // namespace
}  // namespace quenvale
