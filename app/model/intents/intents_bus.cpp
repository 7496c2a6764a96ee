/*
 * Serves two D-Bus interfaces on one connection: the application's own mail intents and GNOME
 * Shell's search provider. A call's arguments are checked as it arrives and packed into a
 * coroutine body, which dispatch either starts on the main executor or parks until ready has
 * supplied the intents. Bodies reach the intents through a shared slot, not through the bus
 * object, so they can outlive it. Each finished body is answered with its value, or with a D-Bus
 * error made from the exception it threw.
 */
#include "app/model/intents/intents_bus.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>

#include "core/support/localized.hpp"

namespace kestovar {

using quenvale::localized;

namespace {

// An email: id, subject, from, date (Unix seconds), preview, unread, flagged, has attachments.
#define KESTOVAR_EMAIL "(xssxsbbb)"

// The signatures here must agree with the types intentsCall reads and returns, because GDBus
// checks arguments and replies against this description. The email tuple is spelled out, since a
// macro is not expanded inside a raw string: a change to KESTOVAR_EMAIL has to be repeated in each
// a(xssxsbbb) below.
const char* const intentsXml = R"xml(
<node>
  <interface name="com.brennacott.kestovar.Intents">
    <method name="Search">
      <arg name="query" type="s" direction="in"/>
      <arg name="place" type="s" direction="in"/>
      <arg name="limit" type="x" direction="in"/>
      <arg name="dialog" type="s" direction="out"/>
      <arg name="emails" type="a(xssxsbbb)" direction="out"/>
    </method>
    <method name="InboxSummary">
      <arg name="dialog" type="s" direction="out"/>
      <arg name="emails" type="a(xssxsbbb)" direction="out"/>
    </method>
    <method name="ReadEmail">
      <arg name="id" type="x" direction="in"/>
      <arg name="markRead" type="b" direction="in"/>
      <arg name="dialog" type="s" direction="out"/>
      <arg name="text" type="s" direction="out"/>
    </method>
    <method name="OpenEmail">
      <arg name="id" type="x" direction="in"/>
    </method>
    <method name="MarkEmails">
      <arg name="ids" type="ax" direction="in"/>
      <arg name="action" type="s" direction="in"/>
      <arg name="dialog" type="s" direction="out"/>
    </method>
    <method name="MoveEmails">
      <arg name="ids" type="ax" direction="in"/>
      <arg name="destination" type="s" direction="in"/>
      <arg name="dialog" type="s" direction="out"/>
    </method>
    <method name="DraftEmail">
      <arg name="message" type="a{sv}" direction="in"/>
      <arg name="dialog" type="s" direction="out"/>
    </method>
    <method name="SendEmail">
      <arg name="message" type="a{sv}" direction="in"/>
      <arg name="dialog" type="s" direction="out"/>
    </method>
    <method name="Emails">
      <arg name="ids" type="ax" direction="in"/>
      <arg name="emails" type="a(xssxsbbb)" direction="out"/>
    </method>
    <method name="SuggestedEmails">
      <arg name="emails" type="a(xssxsbbb)" direction="out"/>
    </method>
    <method name="EmailsMatching">
      <arg name="text" type="s" direction="in"/>
      <arg name="emails" type="a(xssxsbbb)" direction="out"/>
    </method>
    <method name="Shortcuts">
      <arg name="shortcuts" type="a(sasss)" direction="out"/>
    </method>
  </interface>
</node>)xml";

// Method names and signatures are fixed by the shell that calls them. The previous results and the
// timestamps are part of that contract, though providerCall does not read them.
const char* const providerXml = R"xml(
<node>
  <interface name="org.gnome.Shell.SearchProvider2">
    <method name="GetInitialResultSet">
      <arg name="terms" type="as" direction="in"/>
      <arg name="results" type="as" direction="out"/>
    </method>
    <method name="GetSubsearchResultSet">
      <arg name="previousResults" type="as" direction="in"/>
      <arg name="terms" type="as" direction="in"/>
      <arg name="results" type="as" direction="out"/>
    </method>
    <method name="GetResultMetas">
      <arg name="identifiers" type="as" direction="in"/>
      <arg name="metas" type="aa{sv}" direction="out"/>
    </method>
    <method name="ActivateResult">
      <arg name="identifier" type="s" direction="in"/>
      <arg name="terms" type="as" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="LaunchSearch">
      <arg name="terms" type="as" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
  </interface>
</node>)xml";

/// An argument outside its bounds: refused before anything runs.
struct InvalidArgument {
  // Names the argument and the bound it broke, and becomes the message of the InvalidArgs reply.
  // The type does not derive from std::exception, so returnFailure needs a handler of its own for
  // it.
  std::string text;
};

// The result is a floating value: the g_variant_new call that places it with "@a" takes it over,
// so callers do not release it. Because the builder is given the full array type, no entities
// still make a valid empty array.
GVariant* emailsValue(const std::vector<MailMessageEntity>& entities) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a" KESTOVAR_EMAIL));
  for (const auto& e : entities) {
    // Fractions of a second are dropped: 12.9 seconds after the epoch is sent as 12.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(e.date.time_since_epoch()).count();
    // The arguments pass through a variadic call, which converts nothing to the format's types;
    // the casts make sure that each "x" really receives 64 bits.
    g_variant_builder_add(&builder, KESTOVAR_EMAIL, static_cast<gint64>(e.id), e.subject.c_str(), e.from.c_str(),
                          static_cast<gint64>(seconds), e.preview.c_str(), e.isUnread, e.isFlagged, e.hasAttachments);
  }
  return g_variant_builder_end(&builder);
}

// The bound counts bytes, not characters, so "é" uses two of them, and a text of exactly maxBytes
// is accepted. The length is tested before the copy is made, and the copy stays valid after the
// variant is released.
std::string text(GVariant* value, const char* name, std::size_t maxBytes) {
  gsize length = 0;
  const gchar* chars = g_variant_get_string(value, &length);
  if (length > maxBytes)
    throw InvalidArgument{std::string(name) + " is longer than " + std::to_string(maxBytes) + " bytes"};
  return std::string(chars, length);
}

std::vector<std::int64_t> identifiers(GVariant* value) {
  gsize count = 0;
  const auto* items = static_cast<const gint64*>(g_variant_get_fixed_array(value, &count, sizeof(gint64)));
  // Tested before items is used, as an empty array need not have a valid pointer.
  if (count == 0) throw InvalidArgument{"no emails given"};
  if (count > IntentsBus::maxIdentifiers)
    throw InvalidArgument{"more than " + std::to_string(IntentsBus::maxIdentifiers) + " emails given"};
  // The array belongs to the variant, so it is copied here. Order and duplicates are kept, and a
  // single id of zero or below refuses the whole list.
  std::vector<std::int64_t> ids(items, items + count);
  for (auto id : ids)
    if (id <= 0) throw InvalidArgument{"an email id is not positive"};
  return ids;
}

std::int64_t identifier(GVariant* value) {
  const gint64 id = g_variant_get_int64(value);
  if (id <= 0) throw InvalidArgument{"the email id is not positive"};
  return id;
}

/// The fields of a message to draft or send: "to", "subject", "body" (required) and "replyTo".
MailIntents::Message message(GVariant* fields) {
  MailIntents::Message out;
  bool hasBody = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, fields);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" lends the key from the container, while "v" hands over a new reference to the value.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // Releases the value at the end of each round, also when a check below throws.
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> held(value, g_variant_unref);
    const std::string name = key;
    // Tested before reading, because g_variant_get_string may be used only on a string. A known
    // name with the wrong type matches no branch and ends in the refusal at the bottom.
    const bool isText = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
    if (name == "to" && isText) {
      out.to = text(value, "to", IntentsBus::maxAddressBytes);
    } else if (name == "subject" && isText) {
      out.subject = text(value, "subject", IntentsBus::maxSubjectBytes);
    } else if (name == "body" && isText) {
      // If a field occurs twice, the later one replaces the earlier.
      out.body = text(value, "body", IntentsBus::maxBodyBytes);
      hasBody = true;
    } else if (name == "replyTo" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
      out.replyTo = identifier(value);
    } else {
      throw InvalidArgument{"unknown field or wrong type: " + name};
    }
  }
  // Only absence is refused: an empty body text sets hasBody and passes. The other fields may be
  // left out and keep their defaults.
  if (!hasBody) throw InvalidArgument{"the message has no body"};
  return out;
}

std::string joinedTerms(GVariant* terms) {
  gsize count = 0;
  const gchar** strings = g_variant_get_strv(terms, &count);
  // g_variant_get_strv allocates just the array; the strings still belong to terms. So g_free is
  // right here, and g_strfreev would free memory it does not own.
  std::unique_ptr<const gchar*, decltype(&g_free)> held(strings, reinterpret_cast<void (*)(gpointer)>(g_free));
  if (count > IntentsBus::maxSearchTerms) throw InvalidArgument{"too many search terms"};
  std::string joined;
  for (gsize i = 0; i < count; ++i) {
    // The test looks at the text so far, not at the index: "", "a", "b" gives "a b" without a
    // leading space, but an empty term in the middle leaves two spaces.
    if (!joined.empty()) joined += ' ';
    joined += strings[i];
  }
  // The joining spaces count towards the limit: "ab" and "cd" take five bytes. No terms at all
  // give an empty query.
  if (joined.size() > IntentsBus::maxQueryBytes) throw InvalidArgument{"the search terms are too long"};
  return joined;
}

/// Answers the call with the failure's error name and text.
void returnFailure(GDBusMethodInvocation* invocation, std::exception_ptr failure) {
  // The name and text used when no handler below sets something more exact, as for an exception of
  // an unknown type.
  std::string name = std::string(IntentsBus::errorPrefix) + "Failed";
  std::string message = localized("The request failed.");
  try {
    // An exception_ptr cannot be inspected, so the failure is thrown again to sort it by type.
    // MailIntentError and IntentDeclined derive from std::runtime_error and must be caught before
    // std::exception, or they would lose their own error names.
    std::rethrow_exception(failure);
  } catch (const MailIntentError& error) {
    switch (error.kind()) {
      case MailIntentError::Kind::notFound:
        name = std::string(IntentsBus::errorPrefix) + "NotFound";
        break;
      case MailIntentError::Kind::noAccount:
        name = std::string(IntentsBus::errorPrefix) + "NoAccount";
        break;
      case MailIntentError::Kind::noRecipient:
        name = std::string(IntentsBus::errorPrefix) + "NoRecipient";
        break;
    }
    message = error.what();
  } catch (const IntentDeclined& error) {
    name = std::string(IntentsBus::errorPrefix) + "Declined";
    message = error.what();
  } catch (const InvalidArgument& error) {
    name = "org.freedesktop.DBus.Error.InvalidArgs";
    message = error.text;
  } catch (const std::exception& error) {
    // Keeps the general "Failed" name but passes on the exception's own text.
    message = error.what();
  } catch (...) {
  }
  g_dbus_method_invocation_return_dbus_error(invocation, name.c_str(), message.c_str());
}

/// Runs the intent on the main thread and answers the call with its value (or its failure).
void answer(MainExecutor executor, GDBusMethodInvocation* invocation, std::function<asio::awaitable<GVariant*>()> body,
            const std::function<void()>& hold, std::function<void()> release) {
  // Replying uses up the reference that came with the call. This extra one keeps the invocation
  // valid until the completion handler has finished with it.
  g_object_ref(invocation);
  // hold and release form a pair around the work: release runs after the reply, whether the body
  // succeeded or threw, and either hook may be empty.
  if (hold) hold();
  // co_spawn keeps the function object alive while its coroutine runs, which the bodies depend on:
  // a lambda coroutine finds its captures in the closure, not in its own frame. An exception
  // leaving the body arrives as failure instead of spreading into the executor.
  asio::co_spawn(asio::any_io_executor(executor), std::move(body),
                 [invocation, release = std::move(release)](std::exception_ptr failure, GVariant* value) {
                   // With a failure there is no usable value, so the two replies exclude each
                   // other and the call gets exactly one.
                   if (failure)
                     returnFailure(invocation, failure);
                   else
                     g_dbus_method_invocation_return_value(invocation, value);
                   g_object_unref(invocation);
                   if (release) release();
                 });
}

}  // namespace

// State shared by the bus object and the bodies it has made. A body holds the slot by shared
// pointer, so it can still ask for the intents after the bus object is gone.
struct IntentsBus::Slot {
  // Weak, so that waiting bodies do not keep the intents alive; the bus object holds the strong
  // reference.
  std::weak_ptr<MailIntents> intents;
  // Empty until ready is called, and dispatch takes that as the sign to park.
  std::optional<MainExecutor> executor;
  /// The calls that came before the intents were there, already checked, in their order.
  std::vector<std::pair<GDBusMethodInvocation*, std::function<asio::awaitable<GVariant*>()>>> parked;
};

IntentsBus::IntentsBus(GDBusConnection* bus, std::shared_ptr<MailIntents> intents, MainExecutor executor, Hooks hooks)
    : IntentsBus(bus, std::move(hooks)) {
  // The delegated constructor has registered both objects by now, so this only opens the way for
  // calls.
  ready(std::move(intents), executor);
}

void IntentsBus::ready(std::shared_ptr<MailIntents> intents, MainExecutor executor) {
  intents_ = std::move(intents);
  slot_->intents = intents_;
  // Set before the parked calls are started, so a call dispatched from now on goes straight to
  // answer.
  slot_->executor = executor;
  // The list is taken out first, so the loop runs over a local vector that nothing else can
  // change. A moved-from vector has no promised content, hence the clear.
  auto parked = std::move(slot_->parked);
  slot_->parked.clear();
  for (auto& [invocation, body] : parked) {
    answer(executor, invocation, std::move(body), hooks_.hold, hooks_.release);
    // Gives back the reference dispatch took when parking; answer has taken its own by then.
    g_object_unref(invocation);
  }
}

void IntentsBus::dispatch(GDBusMethodInvocation* invocation, std::function<asio::awaitable<GVariant*>()> body) {
  if (slot_->executor) {
    answer(*slot_->executor, invocation, std::move(body), hooks_.hold, hooks_.release);
    return;
  }
  // Started by its first call, the application is not ready for it yet: the call waits.
  if (slot_->parked.size() >= maxWaitingCalls) {
    g_dbus_method_invocation_return_dbus_error(invocation, (std::string(errorPrefix) + "Failed").c_str(),
                                               localized("Pelwyn is starting. Try again in a moment.").c_str());
    return;
  }
  // The extra reference belongs to the list and is given back by ready or by the destructor. The
  // hold hook is not called for a parked call until ready starts it.
  slot_->parked.emplace_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)), std::move(body));
}

// Takes its own reference to the connection, which the destructor gives back. Calls can be
// received from here on, before any intents exist.
IntentsBus::IntentsBus(GDBusConnection* bus, Hooks hooks)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), hooks_(std::move(hooks)), slot_(std::make_shared<Slot>()) {
  intentsInfo_ = g_dbus_node_info_new_for_xml(intentsXml, nullptr);
  providerInfo_ = g_dbus_node_info_new_for_xml(providerXml, nullptr);
  // Only the method handler is filled in, as neither interface declares properties to get or set.
  static const GDBusInterfaceVTable intentsTable{&IntentsBus::intentsCall, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable providerTable{&IntentsBus::providerCall, nullptr, nullptr, {}};
  // this is handed over as plain user data without a notice of its end, so the object must stay at
  // its address and unregister itself before it goes. An id of zero means that nothing was
  // registered.
  intentsId_ = g_dbus_connection_register_object(bus_, objectPath, intentsInfo_->interfaces[0], &intentsTable, this,
                                                 nullptr, nullptr);
  providerId_ = g_dbus_connection_register_object(bus_, searchProviderPath, providerInfo_->interfaces[0],
                                                  &providerTable, this, nullptr, nullptr);
}

IntentsBus::~IntentsBus() {
  // Unregistering comes first, so that no further call is directed at an object being taken down.
  // The connection is needed for this and is released last.
  if (intentsId_) g_dbus_connection_unregister_object(bus_, intentsId_);
  if (providerId_) g_dbus_connection_unregister_object(bus_, providerId_);
  // Parked calls would otherwise stay unanswered and leave their callers waiting for a timeout.
  // Calls already started are not touched: they own their captures and copies of the hooks.
  for (auto& [invocation, body] : slot_->parked) {
    g_dbus_method_invocation_return_dbus_error(invocation, (std::string(errorPrefix) + "Failed").c_str(),
                                               localized("Pelwyn is closing.").c_str());
    g_object_unref(invocation);
  }
  g_dbus_node_info_unref(intentsInfo_);
  g_dbus_node_info_unref(providerInfo_);
  g_object_unref(bus_);
}

void IntentsBus::intentsCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<IntentsBus*>(data);
  // Copied so that the bodies capture the slot and never self.
  auto slot = self->slot_;
  const std::string name = method;
  // The arguments are read and checked here, before anything runs; the call's parameters are
  // not kept past this function.
  std::function<asio::awaitable<GVariant*>()> body;
  try {
    // Locks the intents when a body runs, not when the call arrives, since a parked call comes
    // before they exist. The strong pointer it returns sits in the coroutine's frame and keeps the
    // intents alive across each co_await. The exception reaches the caller through answer.
    auto held = [slot] {
      auto intents = slot->intents.lock();
      if (!intents) throw std::runtime_error(localized("Pelwyn is closing."));
      return intents;
    };
    if (name == "Search") {
      GVariant* query = g_variant_get_child_value(parameters, 0);
      GVariant* place = g_variant_get_child_value(parameters, 1);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> q(query, g_variant_unref), p(place, g_variant_unref);
      std::string words = text(query, "query", maxQueryBytes);
      // The text is bounded before it is looked up, and the lookup is exact: "inbox" is a place,
      // "Inbox" is refused.
      const auto where = mailSearchPlaceFromRawValue(text(place, "place", 64));
      if (!where) throw InvalidArgument{"unknown place"};
      gint64 limit = 0;
      g_variant_get_child(parameters, 2, "x", &limit);
      // Both ends are allowed: 1 passes and 0 is refused. Values beyond the range are refused, not
      // clamped.
      if (limit < 1 || limit > mail_query::maxLimit) throw InvalidArgument{"the limit is not between 1 and 50"};
      // Everything is captured by value, because the body may run long after this function has
      // returned and the parameters are gone.
      body = [held, words, where, limit]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto found = co_await intents->search(words, *where, limit);
        // "@a" inserts the finished array as it is and takes over its floating reference; the
        // dialog is copied into the value.
        co_return g_variant_new("(s@a" KESTOVAR_EMAIL ")", found.dialog.c_str(), emailsValue(found.entities));
      };
    } else if (name == "InboxSummary") {
      body = [held]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto found = co_await intents->inboxSummary();
        co_return g_variant_new("(s@a" KESTOVAR_EMAIL ")", found.dialog.c_str(), emailsValue(found.entities));
      };
    } else if (name == "ReadEmail") {
      GVariant* idValue = g_variant_get_child_value(parameters, 0);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> i(idValue, g_variant_unref);
      const std::int64_t id = identifier(idValue);
      // Must be a gboolean: "b" writes through the pointer as an int, which is wider than a bool.
      gboolean markRead = FALSE;
      g_variant_get_child(parameters, 1, "b", &markRead);
      body = [held, id, markRead]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto read = co_await intents->read(id, markRead);
        co_return g_variant_new("(ss)", read.dialog.c_str(), read.text.c_str());
      };
    } else if (name == "OpenEmail") {
      GVariant* idValue = g_variant_get_child_value(parameters, 0);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> i(idValue, g_variant_unref);
      const std::int64_t id = identifier(idValue);
      // The hook is copied out of self, so the body can call it without the bus object.
      auto show = self->hooks_.showMainWindow;
      body = [held, id, show]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        if (show) show();
        intents->open(id);
        co_return g_variant_new("()");
      };
    } else if (name == "MarkEmails" || name == "MoveEmails") {
      // Both methods take a list of ids and one word, so they share the reading and part only
      // where the word is looked up.
      GVariant* idsValue = g_variant_get_child_value(parameters, 0);
      GVariant* choice = g_variant_get_child_value(parameters, 1);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> i(idsValue, g_variant_unref), c(choice, g_variant_unref);
      auto ids = identifiers(idsValue);
      const std::string raw = text(choice, "choice", 64);
      if (name == "MarkEmails") {
        const auto action = mailMarkActionFromRawValue(raw);
        // Refused here, so an unknown word never reaches the intents and no message is touched.
        if (!action) throw InvalidArgument{"unknown action"};
        body = [held, ids, action]() -> asio::awaitable<GVariant*> {
          auto intents = held();
          auto dialog = co_await intents->mark(ids, *action);
          co_return g_variant_new("(s)", dialog.c_str());
        };
      } else {
        const auto destination = mailDestinationFromRawValue(raw);
        if (!destination) throw InvalidArgument{"unknown destination"};
        body = [held, ids, destination]() -> asio::awaitable<GVariant*> {
          auto intents = held();
          auto dialog = co_await intents->move(ids, *destination);
          co_return g_variant_new("(s)", dialog.c_str());
        };
      }
    } else if (name == "DraftEmail" || name == "SendEmail") {
      GVariant* fields = g_variant_get_child_value(parameters, 0);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> f(fields, g_variant_unref);
      // The fields are fully checked for drafts and sends alike, before either is started.
      auto composed = message(fields);
      const bool sending = name == "SendEmail";
      body = [held, composed, sending]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        std::string dialog;
        if (sending)
          dialog = co_await intents->send(composed);
        else
          dialog = co_await intents->draft(composed);
        co_return g_variant_new("(s)", dialog.c_str());
      };
    } else if (name == "Emails") {
      GVariant* idsValue = g_variant_get_child_value(parameters, 0);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> i(idsValue, g_variant_unref);
      // An empty list is an error here, unlike in GetResultMetas, which answers it with an empty
      // array.
      auto ids = identifiers(idsValue);
      body = [held, ids]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto found = co_await intents->entities(ids);
        co_return g_variant_new("(@a" KESTOVAR_EMAIL ")", emailsValue(found));
      };
    } else if (name == "SuggestedEmails") {
      body = [held]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto found = co_await intents->suggestedEntities();
        co_return g_variant_new("(@a" KESTOVAR_EMAIL ")", emailsValue(found));
      };
    } else if (name == "EmailsMatching") {
      GVariant* words = g_variant_get_child_value(parameters, 0);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> w(words, g_variant_unref);
      std::string typed = text(words, "text", maxQueryBytes);
      body = [held, typed]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto found = co_await intents->entitiesMatching(typed);
        co_return g_variant_new("(@a" KESTOVAR_EMAIL ")", emailsValue(found));
      };
    } else if (name == "Shortcuts") {
      // Answered on the spot without dispatch: the list needs no intents, so it is available even
      // before ready.
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sasss)"));
      for (const auto& shortcut : appShortcuts()) {
        GVariantBuilder phrases;
        g_variant_builder_init(&phrases, G_VARIANT_TYPE("as"));
        // Adding the inner builder with "as" below ends it and empties it, so each shortcut needs
        // a fresh one.
        for (const auto& phrase : shortcut.phrases) g_variant_builder_add(&phrases, "s", phrase.c_str());
        g_variant_builder_add(&builder, "(sasss)", shortcut.intent.c_str(), &phrases, shortcut.shortTitle.c_str(),
                              shortcut.symbol.c_str());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sasss))", &builder));
      return;
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
  } catch (...) {
    // Nothing has been dispatched when a check throws, so this is the call's only reply.
    returnFailure(invocation, std::current_exception());
    return;
  }
  self->dispatch(invocation, std::move(body));
}

void IntentsBus::providerCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<IntentsBus*>(data);
  auto slot = self->slot_;
  const std::string name = method;
  auto held = [slot] {
    auto intents = slot->intents.lock();
    if (!intents) throw std::runtime_error(localized("Pelwyn is closing."));
    return intents;
  };
  // The search provider protocol names results by strings, so ids travel as decimal text;
  // GetResultMetas and ActivateResult turn them back into numbers. No matches give an empty array.
  const auto ids = [](const std::vector<MailMessageEntity>& found) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& entity : found) g_variant_builder_add(&builder, "s", std::to_string(entity.id).c_str());
    return g_variant_new("(as)", &builder);
  };
  std::function<asio::awaitable<GVariant*>()> body;
  try {
    if (name == "GetInitialResultSet" || name == "GetSubsearchResultSet") {
      // The terms are the first argument of an initial search and the second of a narrowed one.
      // The narrowed search ignores the earlier results and simply searches again with the new
      // terms.
      GVariant* terms = g_variant_get_child_value(parameters, name == "GetInitialResultSet" ? 0 : 1);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> t(terms, g_variant_unref);
      std::string words = joinedTerms(terms);
      body = [held, words, ids]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto found = co_await intents->search(words, MailSearchPlace::everywhere, searchProviderLimit);
        co_return ids(found.entities);
      };
    } else if (name == "GetResultMetas") {
      GVariant* names = g_variant_get_child_value(parameters, 0);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> n(names, g_variant_unref);
      gsize count = 0;
      const gchar** strings = g_variant_get_strv(names, &count);
      std::unique_ptr<const gchar*, decltype(&g_free)> s(strings, reinterpret_cast<void (*)(gpointer)>(g_free));
      if (count > maxIdentifiers) throw InvalidArgument{"too many results asked for"};
      std::vector<std::int64_t> wanted;
      for (gsize i = 0; i < count; ++i) {
        char* end = nullptr;
        // end stops at the first character that is not part of a number. "42" is taken; "42x"
        // stops at the x and an empty text gives 0, so both are passed over without failing the
        // other results.
        const long long id = std::strtoll(strings[i], &end, 10);
        if (end && *end == '\0' && id > 0) wanted.push_back(id);
      }
      body = [held, wanted]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        auto found = co_await intents->entities(wanted);
        // One dictionary per entity found; the array can be shorter than the list asked for, so
        // each carries its own id.
        GVariantBuilder metas;
        g_variant_builder_init(&metas, G_VARIANT_TYPE("aa{sv}"));
        for (const auto& entity : found) {
          const auto shown = entity.display();
          GVariantBuilder meta;
          g_variant_builder_init(&meta, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&meta, "{sv}", "id", g_variant_new_string(std::to_string(entity.id).c_str()));
          g_variant_builder_add(&meta, "{sv}", "name", g_variant_new_string(shown.title.c_str()));
          g_variant_builder_add(&meta, "{sv}", "description", g_variant_new_string(shown.subtitle.c_str()));
          GIcon* icon = g_themed_icon_new(entity.iconName().c_str());
          // A themed icon with a single name is written as just that name, the form the "gicon"
          // entry carries. The text is copied into the variant, so it is freed right after.
          gchar* serialised = g_icon_to_string(icon);
          g_variant_builder_add(&meta, "{sv}", "gicon", g_variant_new_string(serialised));
          g_free(serialised);
          g_object_unref(icon);
          g_variant_builder_add(&metas, "a{sv}", &meta);
        }
        co_return g_variant_new("(aa{sv})", &metas);
      };
    } else if (name == "ActivateResult") {
      const gchar* identifierText = nullptr;
      // "&s" lends a pointer into the parameters, so the text is parsed here and only the number
      // goes into the body.
      g_variant_get_child(parameters, 0, "&s", &identifierText);
      char* end = nullptr;
      const long long id = std::strtoll(identifierText, &end, 10);
      // With a single result there is nothing to pass over, so a text that is not a positive whole
      // number refuses the call.
      if (!end || *end != '\0' || id <= 0) throw InvalidArgument{"not a result of this provider"};
      auto show = self->hooks_.showMainWindow;
      body = [held, id, show]() -> asio::awaitable<GVariant*> {
        auto intents = held();
        if (show) show();
        intents->open(id);
        co_return g_variant_new("()");
      };
    } else if (name == "LaunchSearch") {
      GVariant* terms = g_variant_get_child_value(parameters, 0);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> t(terms, g_variant_unref);
      std::string words = joinedTerms(terms);
      auto show = self->hooks_.showMainWindow;
      auto search = self->hooks_.showSearch;
      // Uses the hooks alone and never asks for the intents, yet it still goes through dispatch
      // and so waits for ready. The window is shown before the search is put into it.
      body = [words, show, search]() -> asio::awaitable<GVariant*> {
        if (show) show();
        if (search) search(words);
        co_return g_variant_new("()");
      };
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
  } catch (...) {
    returnFailure(invocation, std::current_exception());
    return;
  }
  // Reached only with a body set: the branches without one have replied and returned.
  self->dispatch(invocation, std::move(body));
}

}  // namespace kestovar
