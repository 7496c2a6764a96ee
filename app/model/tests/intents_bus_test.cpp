// The intents as another program of the user reaches them: over a private session bus (its own
// dbus-daemon), a second connection calls the application's objects. Arguments out of bounds are
// refused before anything runs; changes are asked first and a no changes nothing.
#include <gtest/gtest.h>

#include "app/model/intents/intents_bus.hpp"
#include "app/model/tests/intents_fixture.hpp"
#include "app/model/tests/private_bus.hpp"

namespace kestovar::testing {
namespace intents_bus_test {

// Plays both sides of a D-Bus call in one process: app_ exports the objects and caller_ calls them
// through a daemon started for the test. The main loop delivers requests and answers alike, so a
// call is started without blocking and the loop is turned until its answer is in.
class IntentsBusTest : public IntentsTest {
 protected:
  IntentsBusTest() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    app_ = connectToBus(g_test_dbus_get_bus_address(bus_));
    caller_ = connectToBus(g_test_dbus_get_bus_address(bus_));
    IntentsBus::Hooks hooks;
    hooks.showMainWindow = [this] { ++windowShown; };
    hooks.showSearch = [this](const std::string& words) { searches.push_back(words); };
    exported_ = std::make_unique<IntentsBus>(app_, intents, model_->executor(), hooks);
  }
  // The exported objects are registered on app_, so they go while it is still open; left to the
  // member's own destruction they would go after it had closed. The last turn of the loop runs
  // what is still queued while the base fixture's members exist.
  ~IntentsBusTest() override {
    exported_.reset();
    for (auto* connection : {app_, caller_}) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    runUntilIdle();
  }

  // Either value is set, and the test that received it must unref it, or it is null and the two
  // texts say why. error stays empty when the failure carries no D-Bus error name.
  struct Reply {
    GVariant* value = nullptr;
    std::string error;
    std::string message;
  };
  /// Starts a call; `done` is set once the answer is there.
  void start(const char* path, const char* interface, const char* method, GVariant* parameters, Reply& reply,
             bool& done) {
    // The callback is a plain C function pointer and can capture nothing, so it reaches the
    // caller's variables through this. It holds only pointers: the Reply and the flag must live
    // until done is set.
    struct Pending {
      Reply* reply;
      bool* done;
    };
    // Addresses the application by its connection's unique name, so no well-known name has to be
    // owned first. The call takes over floating parameters and fails after 60 seconds without an
    // answer.
    g_dbus_connection_call(
        caller_, g_dbus_connection_get_unique_name(app_), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 60'000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* error = nullptr;
          pending->reply->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            // Read before the strip below: for an error name GLib has no code for, the name is
            // found in the message prefix that the strip removes.
            gchar* name = g_dbus_error_get_remote_error(error);
            pending->reply->error = name ? name : "";
            g_free(name);
            g_dbus_error_strip_remote_error(error);
            pending->reply->message = error->message;
            g_error_free(error);
          }
          *pending->done = true;
          // GIO runs the callback once for each call, failed or not, so this is the one place that
          // frees it.
          delete pending;
        },
        new Pending{&reply, &done});
  }
  Reply call(const char* method, GVariant* parameters, const char* path = IntentsBus::objectPath,
             const char* interface = IntentsBus::interfaceName) {
    // The loop has to turn while this waits, since the application's side answers from the same
    // process; a call that blocked the thread would stall the side it waits for.
    Reply reply;
    bool done = false;
    start(path, interface, method, parameters, reply, done);
    runUntil([&] { return done; });
    return reply;
  }
  static std::string dialogOf(const Reply& reply) {
    // A failed call gives its error as text, so a comparison with the expected dialog prints the
    // reason. The text below is borrowed from the variant and copied by the return: unref the
    // value after this, not before.
    if (!reply.value) return "(error " + reply.error + ": " + reply.message + ")";
    const gchar* text = nullptr;
    g_variant_get_child(reply.value, 0, "&s", &text);
    return text;
  }
  static GVariant* ids(const std::vector<std::int64_t>& values) {
    // Copies the numbers and names their type, so an empty list is still a proper array of int64.
    // The result is floating and is taken over by the tuple it is put in.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT64, values.data(), values.size(), sizeof(std::int64_t));
  }
  static GVariant* fields(std::vector<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder builder;
    // The dictionary takes over each floating value, and the call takes over the dictionary, so a
    // test frees none of them.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
    return g_variant_builder_end(&builder);
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* app_ = nullptr;
  GDBusConnection* caller_ = nullptr;
  std::unique_ptr<IntentsBus> exported_;
  int windowShown = 0;
  std::vector<std::string> searches;
};

TEST_F(IntentsBusTest, ArgumentsOutOfBoundsAreRefusedBeforeAnythingRuns) {
  // A message that exists, so the lists naming it are refused for their length, their other entry
  // or their word, not for an unknown id.
  const auto message = put(inbox, {mail(1, "Hello")})[0];
  std::vector<std::int64_t> tooMany(IntentsBus::maxIdentifiers + 1, message);
  const std::string longText(IntentsBus::maxQueryBytes + 1, 'q');
  const std::string longBody(IntentsBus::maxBodyBytes + 1, 'b');
  struct Case {
    const char* method;
    GVariant* parameters;
  };
  // Search refuses a last argument of 0 and of 51, where other tests pass 5, and the scope Inbox,
  // where inbox is accepted: case counts. One bad id, as in {message, -4}, refuses the whole list,
  // so the good one stays unread.
  const std::vector<Case> cases = {
      {"Search", g_variant_new("(ssx)", "hello", "everywhere", gint64(0))},
      {"Search", g_variant_new("(ssx)", "hello", "everywhere", gint64(51))},
      {"Search", g_variant_new("(ssx)", "hello", "Inbox", gint64(5))},
      {"Search", g_variant_new("(ssx)", longText.c_str(), "inbox", gint64(5))},
      {"EmailsMatching", g_variant_new("(s)", longText.c_str())},
      {"ReadEmail", g_variant_new("(xb)", gint64(-1), TRUE)},
      {"OpenEmail", g_variant_new("(x)", gint64(0))},
      {"MarkEmails", g_variant_new("(@axs)", ids({}), "read")},
      {"MarkEmails", g_variant_new("(@axs)", ids({message, -4}), "read")},
      {"MarkEmails", g_variant_new("(@axs)", ids(tooMany), "read")},
      {"MarkEmails", g_variant_new("(@axs)", ids({message}), "Flag")},
      {"MoveEmails", g_variant_new("(@axs)", ids({message}), "sent")},
      {"Emails", g_variant_new("(@ax)", ids(tooMany))},
      {"SendEmail", g_variant_new("(@a{sv})", fields({{"to", g_variant_new_string("a@example.org")}}))},
      {"SendEmail", g_variant_new("(@a{sv})", fields({{"body", g_variant_new_string("x")},
                                                      {"bcc", g_variant_new_string("spy@example.org")}}))},
      {"SendEmail", g_variant_new("(@a{sv})", fields({{"body", g_variant_new_string("x")},
                                                      {"replyTo", g_variant_new_string("1")}}))},
      {"DraftEmail", g_variant_new("(@a{sv})", fields({{"body", g_variant_new_string(longBody.c_str())}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const auto reply = call(c.method, c.parameters);
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(reply.error, "org.freedesktop.DBus.Error.InvalidArgs");
  }
  EXPECT_TRUE(prompts->asked.empty());
  EXPECT_EQ(windowShown, 0);
  EXPECT_TRUE(isUnread(message));
}

TEST_F(IntentsBusTest, FindingIntentsAnswerWithTheirTextsAndEmails) {
  const auto ids = put(inbox, {mail(1, "Lunch"), mail(2, "Budget")});
  // With the text stored, ReadEmail needs no download; loadBody would throw here, as
  // downloadedText is unset.
  db_->saveBody(ids[0], "See you at noon", std::nullopt);

  auto found = call("Search", g_variant_new("(ssx)", "lunch", "inbox", gint64(5)));
  ASSERT_TRUE(found.value) << found.message;
  EXPECT_EQ(dialogOf(found), "Found 1 email:\nAnn: Lunch");
  GVariant* emails = g_variant_get_child_value(found.value, 1);
  ASSERT_EQ(g_variant_n_children(emails), 1u);
  gint64 id = 0;
  const gchar* subject = nullptr;
  gboolean unread = FALSE;
  // Each null skips a member; of the three flags only the first, unread, is fetched. subject
  // points into emails, so it is compared before the unref.
  g_variant_get_child(emails, 0, "(x&s&sx&sbbb)", &id, &subject, nullptr, nullptr, nullptr, &unread, nullptr, nullptr);
  EXPECT_EQ(id, ids[0]);
  EXPECT_STREQ(subject, "Lunch");
  EXPECT_TRUE(unread);
  g_variant_unref(emails);
  g_variant_unref(found.value);

  auto read = call("ReadEmail", g_variant_new("(xb)", gint64(ids[0]), TRUE));
  EXPECT_EQ(dialogOf(read), "From Ann, \u201CLunch\u201D:\nSee you at noon");
  if (read.value) g_variant_unref(read.value);
  EXPECT_FALSE(isUnread(ids[0]));

  // 999 is a well-formed id, so it passes the check that refuses 0 and -1 and fails only at the
  // lookup: NotFound, not InvalidArgs.
  auto missing = call("ReadEmail", g_variant_new("(xb)", gint64(999), TRUE));
  EXPECT_EQ(missing.error, "com.brennacott.kestovar.Intents.Error.NotFound");
  EXPECT_EQ(missing.message, "That email isn\u2019t in Pelwyn any more.");

  auto shortcuts = call("Shortcuts", nullptr);
  ASSERT_TRUE(shortcuts.value);
  GVariant* list = g_variant_get_child_value(shortcuts.value, 0);
  EXPECT_EQ(g_variant_n_children(list), 4u);
  g_variant_unref(list);
  g_variant_unref(shortcuts.value);

  auto opened = call("OpenEmail", g_variant_new("(x)", gint64(ids[1])));
  EXPECT_TRUE(opened.value);
  if (opened.value) g_variant_unref(opened.value);
  EXPECT_EQ(windowShown, 1);
  // The call names a message, but the selection holds the id of its place in a mailbox, here that
  // of mail 2 in the inbox.
  EXPECT_EQ(model_->selectedMessageId.peek(), s.place(inbox, 2)->id);
}

TEST_F(IntentsBusTest, CallsThatStartTheApplicationWaitForItAndKeepItRunningWhileTheyRun) {
  // Exported before the application is ready, as when the bus started it for the first call.
  exported_.reset();
  int holds = 0;
  int releases = 0;
  IntentsBus::Hooks hooks;
  hooks.showMainWindow = [this] { ++windowShown; };
  hooks.hold = [&] { ++holds; };
  hooks.release = [&] { ++releases; };
  // This constructor takes no intents, so calls wait until ready supplies them. The fixture's
  // export was dropped above because a connection accepts an interface at a path only once.
  exported_ = std::make_unique<IntentsBus>(app_, hooks);
  const auto ids = put(inbox, {mail(1, "Lunch")});

  Reply found, opened;
  bool foundDone = false, openedDone = false;
  start(IntentsBus::objectPath, IntentsBus::interfaceName, "Search",
        g_variant_new("(ssx)", "lunch", "inbox", gint64(5)), found, foundDone);
  start(IntentsBus::objectPath, IntentsBus::interfaceName, "OpenEmail", g_variant_new("(x)", gint64(ids[0])), opened,
        openedDone);
  // Checking needs no model: a call out of bounds is refused at once, and answered after the two
  // before it reached the application.
  const auto refused = call("OpenEmail", g_variant_new("(x)", gint64(0)));
  EXPECT_EQ(refused.error, "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_FALSE(foundDone);
  EXPECT_FALSE(openedDone);
  EXPECT_EQ(windowShown, 0);
  // The hold is taken when a call starts to run, not when it arrives: two are waiting and none is
  // counted.
  EXPECT_EQ(holds, 0);

  exported_->ready(intents, model_->executor());
  runUntil([&] { return foundDone && openedDone; });
  EXPECT_EQ(dialogOf(found), "Found 1 email:\nAnn: Lunch");
  EXPECT_TRUE(opened.value) << opened.message;
  for (auto* value : {found.value, opened.value})
    if (value) g_variant_unref(value);
  EXPECT_EQ(windowShown, 1);
  // One hold each for Search and OpenEmail; the refused call took none. Each needs its release, or
  // the application would be kept running after its last call.
  EXPECT_EQ(holds, 2);
  EXPECT_EQ(releases, 2);

  // Later calls run at once, held the same way.
  auto again = call("Search", g_variant_new("(ssx)", "lunch", "inbox", gint64(5)));
  EXPECT_EQ(dialogOf(again), "Found 1 email:\nAnn: Lunch");
  if (again.value) g_variant_unref(again.value);
  EXPECT_EQ(holds, 3);
  EXPECT_EQ(releases, 3);
}

TEST_F(IntentsBusTest, ChangesAreAskedFirstAndANoChangesNothing) {
  const auto ids = put(inbox, {mail(1, "A"), mail(2, "B")});
  // The first question gets no, the second yes. The queue is then empty, so the question of the
  // send further down gets the default yes.
  prompts->answers = {false, true};
  auto declined = call("MoveEmails", g_variant_new("(@axs)", this->ids(ids), "trash"));
  EXPECT_EQ(declined.error, "com.brennacott.kestovar.Intents.Error.Declined");
  EXPECT_EQ(mailboxesOf(ids[0]), (std::vector<std::int64_t>{inbox}));
  auto moved = call("MoveEmails", g_variant_new("(@axs)", this->ids(ids), "trash"));
  EXPECT_EQ(dialogOf(moved), "Moved 2 emails.");
  if (moved.value) g_variant_unref(moved.value);
  EXPECT_EQ(mailboxesOf(ids[0]), (std::vector<std::int64_t>{trash}));
  ASSERT_EQ(prompts->asked.size(), 2u);
  EXPECT_EQ(prompts->asked[0].heading, "Move 2 emails to the Trash?");

  // Sending: asked, then held for the undo delay; the answer comes once the message has left.
  settings_->set("undoSendDelay", std::int64_t(3));
  Reply sent;
  bool done = false;
  start(IntentsBus::objectPath, IntentsBus::interfaceName, "SendEmail",
        g_variant_new("(@a{sv})", fields({{"to", g_variant_new_string("Bob <bob@example.org>")},
                                          {"subject", g_variant_new_string("Hi")},
                                          {"body", g_variant_new_string("Hello Bob")}})),
        sent, done);
  // The clock may move only once the send is waiting; advanced earlier, the step would be spent
  // before the delay began.
  runUntil([&] { return !compose->pendingSends.empty(); });
  EXPECT_EQ(prompts->asked.back().heading, "Send to bob@example.org?");
  EXPECT_TRUE(server->sent.empty());
  // 4 seconds pass the delay of 3 on the test's clock, without a real wait.
  clock_->advance(std::chrono::seconds(4));
  runUntil([&] { return done; });
  EXPECT_EQ(dialogOf(sent), "Sent to bob@example.org.");
  if (sent.value) g_variant_unref(sent.value);
  ASSERT_EQ(server->sent.size(), 1u);
  EXPECT_EQ(server->sent[0].textBody, "Hello Bob");

  auto noAccount = Reply{};
  // Only the demo account is left, and it doesn't count as one to write from.
  model_->accounts = std::vector<quenvale::Account>{demo};
  noAccount = call("DraftEmail", g_variant_new("(@a{sv})", fields({{"to", g_variant_new_string("bob@example.org")},
                                                                   {"body", g_variant_new_string("x")}})));
  EXPECT_EQ(noAccount.error, "com.brennacott.kestovar.Intents.Error.NoAccount");
  EXPECT_EQ(noAccount.message, "Add a mail account in Pelwyn first.");
}

TEST_F(IntentsBusTest, TheDesktopsSearchFindsDescribesAndOpensMessages) {
  const auto ids = put(inbox, {mail(1, "Quarterly report"), mail(2, "Lunch")});
  const char* provider = "org.gnome.Shell.SearchProvider2";
  const char* terms[] = {"quarterly", "report", nullptr};
  auto results = call("GetInitialResultSet", g_variant_new("(^as)", terms), IntentsBus::searchProviderPath, provider);
  ASSERT_TRUE(results.value) << results.message;
  gchar** found = nullptr;
  // This makes a deep copy, so found outlives the reply and serves the next two calls; g_strfreev
  // frees it at the end.
  g_variant_get(results.value, "(^as)", &found);
  ASSERT_TRUE(found && found[0]);
  EXPECT_EQ(std::string(found[0]), std::to_string(ids[0]));
  EXPECT_EQ(found[1], nullptr);
  g_variant_unref(results.value);

  auto metas = call("GetResultMetas", g_variant_new("(^as)", found), IntentsBus::searchProviderPath, provider);
  ASSERT_TRUE(metas.value) << metas.message;
  GVariant* list = g_variant_get_child_value(metas.value, 0);
  ASSERT_EQ(g_variant_n_children(list), 1u);
  GVariant* meta = g_variant_get_child_value(list, 0);
  const gchar* name = nullptr;
  const gchar* description = nullptr;
  EXPECT_TRUE(g_variant_lookup(meta, "name", "&s", &name));
  EXPECT_TRUE(g_variant_lookup(meta, "description", "&s", &description));
  EXPECT_STREQ(name, "Quarterly report");
  // rfind from position 0 gives 0 only if the text begins with the sender and the dot; what
  // follows is left open.
  EXPECT_EQ(std::string(description).rfind("Ann \u00B7 ", 0), 0u);
  g_variant_unref(meta);
  g_variant_unref(list);
  g_variant_unref(metas.value);

  auto activated =
      call("ActivateResult", g_variant_new("(s^asu)", found[0], terms, 0u), IntentsBus::searchProviderPath, provider);
  EXPECT_TRUE(activated.value);
  if (activated.value) g_variant_unref(activated.value);
  EXPECT_EQ(windowShown, 1);
  EXPECT_EQ(model_->selectedMessageId.peek(), s.place(inbox, 1)->id);
  g_strfreev(found);

  auto launched = call("LaunchSearch", g_variant_new("(^asu)", terms, 0u), IntentsBus::searchProviderPath, provider);
  if (launched.value) g_variant_unref(launched.value);
  EXPECT_EQ(searches, (std::vector<std::string>{"quarterly report"}));

  // Starts with digits, so a parse that stopped at the first letter would take it for message 12;
  // the whole identifier must be a number.
  auto bad =
      call("ActivateResult", g_variant_new("(s^asu)", "12abc", terms, 0u), IntentsBus::searchProviderPath, provider);
  EXPECT_EQ(bad.error, "org.freedesktop.DBus.Error.InvalidArgs");
}

}  // namespace intents_bus_test
}  // namespace kestovar::testing
