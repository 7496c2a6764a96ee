#include "core/calendars/eds_calendar_backend.hpp"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/calendars/ics_text.hpp"
#include "core/eds/dispatched_context.hpp"
#include "core/icalendar/calendar_object.hpp"
#include "core/icalendar/text_helpers.hpp"

namespace quenvale {

namespace {

// Owners of the GLib values these calls hand over.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
  GError** out() { return &error; }
  std::string message() const { return error && error->message ? error->message : "Evolution Data Server failed."; }
};

struct CharsHolder {
  gchar* text = nullptr;
  ~CharsHolder() { g_free(text); }
};

template <class T>
struct ObjectHolder {
  T* object = nullptr;
  ObjectHolder() = default;
  explicit ObjectHolder(T* o) : object(o) {}
  ~ObjectHolder() {
    if (object) g_object_unref(object);
  }
  ObjectHolder(const ObjectHolder&) = delete;
  ObjectHolder& operator=(const ObjectHolder&) = delete;
};

struct SourceList {
  GList* list = nullptr;
  ~SourceList() { g_list_free_full(list, g_object_unref); }
};

struct ComponentList {
  GSList* list = nullptr;
  ~ComponentList() { g_slist_free_full(list, g_object_unref); }
};

CalendarBackend::SourceKind kindOfBackend(const char* backend) {
  const std::string name = backend ? backend : "";
  if (name == "local") return CalendarBackend::SourceKind::local;
  if (name == "caldav" || name == "google") return CalendarBackend::SourceKind::caldav;
  if (name == "ews" || name == "microsoft365" || name == "mapi") return CalendarBackend::SourceKind::exchange;
  if (name == "webcal" || name == "weather") return CalendarBackend::SourceKind::subscribed;
  if (name == "contacts") return CalendarBackend::SourceKind::birthdays;
  return CalendarBackend::SourceKind::other;
}

const char* extensionOf(CalendarBackend::ItemKind kind) {
  return kind == CalendarBackend::ItemKind::events ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST;
}

std::string stringOr(const gchar* text) { return text ? text : ""; }

// The TZIDs that a component's lines refer to.
void collectZoneIds(std::string_view text, std::set<std::string>& out) {
  for (const std::string& line : CalendarObject::unfoldedLines(text)) {
    if (line.find("TZID=") == std::string::npos) continue;
    if (auto content = CalendarObject::contentLine(line)) {
      // Zone names we know need no VTIMEZONE block; the store's own prefixed names do.
      if (auto tzid = content->params.find("TZID");
          tzid != content->params.end() && !out.count(tzid->second) && !CalendarObject::timeZone(tzid->second))
        out.insert(tzid->second);
    }
  }
}

}  // namespace

// Who hears of changes another program made to the registry. A call runs under the mutex, so a
// handle that goes waits for it to end.
struct EdsCalendarBackend::Watchers {
  std::mutex mutex;
  std::map<std::uint64_t, std::function<void()>> calls;
  std::uint64_t next = 0;

  void notify() {
    std::lock_guard lock(mutex);
    for (const auto& [id, call] : calls) call();
  }
};

// The source registry, with the thread that delivers its signals (dispatched_context.hpp). One
// made before in this program (by the contact book) keeps the context it was made with, which is
// dispatched the same way.
struct EdsCalendarBackend::Registry {
  DispatchedContext context;
  ESourceRegistry* registry = nullptr;
  std::vector<gulong> handlers;
  std::shared_ptr<Watchers> watchers = std::make_shared<Watchers>();

  ~Registry() {
    // A handler running on another thread keeps its own hold on the watchers.
    for (gulong handler : handlers) g_signal_handler_disconnect(registry, handler);
    context.stop();
    if (registry) g_object_unref(registry);
  }

  void watchSources() {
    using Held = std::shared_ptr<Watchers>;
    for (const char* signal :
         {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"}) {
      handlers.push_back(g_signal_connect_data(
          registry, signal,
          G_CALLBACK(+[](ESourceRegistry*, ESource*, gpointer held) { (*static_cast<Held*>(held))->notify(); }),
          new Held(watchers), +[](gpointer held, GClosure*) { delete static_cast<Held*>(held); }, GConnectFlags{}));
    }
  }
};

struct EdsCalendarBackend::Client {
  ECalClient* client = nullptr;
  ~Client() {
    if (client) g_object_unref(client);
  }

  // Every series of the calendar as last listed, with the calendar's revision then (the store's
  // "has the data changed at all" mark). Listing them costs in proportion to all the series the
  // calendar ever held, whatever the range read, so they are listed again only after the revision
  // moved or this program wrote to the calendar: the revision reaches this connection by a signal
  // that may come after a write's reply. A listing that began before a write is not kept.
  std::mutex seriesMutex;
  std::optional<std::string> seriesRevision;
  std::vector<CalendarBackend::Item> series;
  std::uint64_t writes = 0;

  std::optional<std::string> revision() const {
    CharsHolder value;
    ErrorHolder error;
    if (!e_client_get_backend_property_sync(E_CLIENT(client), CLIENT_BACKEND_PROPERTY_REVISION, &value.text, nullptr,
                                            error.out()) ||
        !value.text || !*value.text)
      return std::nullopt;
    return std::string(value.text);
  }
  void wrote() {
    std::lock_guard lock(seriesMutex);
    ++writes;
    seriesRevision.reset();
    series.clear();
  }

  // The VTIMEZONE blocks of the given zone identifiers, as the calendar stores them.
  std::string zoneText(const std::set<std::string>& zoneIds) const {
    std::string out;
    for (const std::string& tzid : zoneIds) {
      ICalTimezone* zone = nullptr;  // owned by the client
      ErrorHolder error;
      if (!e_cal_client_get_timezone_sync(client, tzid.c_str(), &zone, nullptr, error.out()) || !zone) continue;
      ObjectHolder<ICalComponent> component(i_cal_timezone_get_component(zone));
      if (!component.object) continue;
      CharsHolder text{i_cal_component_as_ical_string(component.object)};
      if (text.text) out += text.text;
    }
    return out;
  }

  // One VCALENDAR text per UID of the given components, in the order the UIDs first appear.
  std::vector<CalendarBackend::Item> items(const std::string& calendarId, GSList* components) const {
    std::vector<CalendarBackend::Item> out;
    std::map<std::string, std::size_t> index;
    std::vector<std::set<std::string>> zones;
    for (GSList* at = components; at; at = at->next) {
      auto* component = static_cast<ECalComponent*>(at->data);
      const std::string uid = stringOr(e_cal_component_get_uid(component));
      CharsHolder text{e_cal_component_get_as_string(component)};
      if (!text.text) continue;
      auto [found, added] = index.emplace(uid, out.size());
      if (added) {
        out.push_back({calendarId, uid, {}});
        zones.emplace_back();
      }
      out[found->second].ics += text.text;
      collectZoneIds(text.text, zones[found->second]);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i].ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + zoneText(zones[i]) + out[i].ics + "END:VCALENDAR\r\n";
    }
    return out;
  }

  // Adds the VTIMEZONE blocks of a VCALENDAR text and calls `each` with its other components.
  template <class F>
  void eachComponent(const std::string& ics, F&& each) {
    ObjectHolder<ICalComponent> calendar(i_cal_component_new_from_string(ics.c_str()));
    if (!calendar.object) throw CalendarStoreFailure("The event text could not be read.");
    for (ICalComponent* sub = i_cal_component_get_first_component(calendar.object, I_CAL_ANY_COMPONENT); sub;
         sub = i_cal_component_get_next_component(calendar.object, I_CAL_ANY_COMPONENT)) {
      ObjectHolder<ICalComponent> held(sub);
      if (i_cal_component_isa(sub) == I_CAL_VTIMEZONE_COMPONENT) {
        ObjectHolder<ICalTimezone> zone(i_cal_timezone_new());
        i_cal_timezone_set_component(zone.object, i_cal_component_clone(sub));
        ErrorHolder error;
        if (!e_cal_client_add_timezone_sync(client, zone.object, nullptr, error.out()))
          throw CalendarStoreFailure(error.message());
      } else {
        each(sub);
      }
    }
  }
};

std::unique_ptr<EdsCalendarBackend> EdsCalendarBackend::connect() {
  auto holder = std::make_unique<Registry>();
  ErrorHolder error;
  holder->registry = holder->context.makeThenDispatch([&] { return e_source_registry_new_sync(nullptr, error.out()); });
  if (!holder->registry) return nullptr;
  holder->watchSources();
  return std::unique_ptr<EdsCalendarBackend>(new EdsCalendarBackend(std::move(holder)));
}

std::shared_ptr<void> EdsCalendarBackend::watchOutsideChanges(std::function<void()> changed) {
  std::shared_ptr<Watchers> watchers = registry_->watchers;
  std::lock_guard lock(watchers->mutex);
  const std::uint64_t id = watchers->next++;
  watchers->calls.emplace(id, std::move(changed));
  std::weak_ptr<Watchers> weak = watchers;
  return std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto held = weak.lock()) {
      std::lock_guard lock(held->mutex);
      held->calls.erase(id);
    }
  });
}

EdsCalendarBackend::EdsCalendarBackend(std::unique_ptr<Registry> registry) : registry_(std::move(registry)) {}

EdsCalendarBackend::~EdsCalendarBackend() = default;

std::vector<CalendarBackend::Calendar> EdsCalendarBackend::calendars(ItemKind kind) {
  std::vector<Calendar> out;
  SourceList sources{e_source_registry_list_enabled(registry_->registry, extensionOf(kind))};
  for (GList* at = sources.list; at; at = at->next) {
    auto* source = static_cast<ESource*>(at->data);
    auto* extension = e_source_get_extension(source, extensionOf(kind));
    Calendar calendar;
    calendar.id = stringOr(e_source_get_uid(source));
    calendar.title = stringOr(e_source_get_display_name(source));
    const gchar* parentId = e_source_get_parent(source);
    ObjectHolder<ESource> parent(parentId && *parentId ? e_source_registry_ref_source(registry_->registry, parentId)
                                                       : nullptr);
    calendar.sourceId = parent.object ? stringOr(e_source_get_uid(parent.object)) : calendar.id;
    calendar.sourceTitle = parent.object ? stringOr(e_source_get_display_name(parent.object)) : calendar.title;
    if (const gchar* color = e_source_selectable_get_color(E_SOURCE_SELECTABLE(extension)); color && *color)
      calendar.color = color;
    const SourceKind sourceKind = kindOfBackend(e_source_backend_get_backend_name(E_SOURCE_BACKEND(extension)));
    // Birthdays and subscriptions are read-only by nature; other stores tell on connecting.
    calendar.isWritable = sourceKind != SourceKind::birthdays && sourceKind != SourceKind::subscribed;
    out.push_back(std::move(calendar));
  }
  return out;
}

std::vector<CalendarBackend::Source> EdsCalendarBackend::sources() {
  std::vector<Source> out;
  std::set<std::string> seen;
  for (ItemKind kind : {ItemKind::events, ItemKind::reminders}) {
    SourceList sources{e_source_registry_list_enabled(registry_->registry, extensionOf(kind))};
    for (GList* at = sources.list; at; at = at->next) {
      auto* source = static_cast<ESource*>(at->data);
      auto* extension = e_source_get_extension(source, extensionOf(kind));
      const SourceKind sourceKind = kindOfBackend(e_source_backend_get_backend_name(E_SOURCE_BACKEND(extension)));
      const gchar* parentId = e_source_get_parent(source);
      ObjectHolder<ESource> parent(parentId && *parentId ? e_source_registry_ref_source(registry_->registry, parentId)
                                                         : nullptr);
      ESource* account = parent.object ? parent.object : source;
      const std::string id = stringOr(e_source_get_uid(account));
      if (seen.insert(id).second)
        out.push_back(
            {id, stringOr(e_source_get_display_name(account)), sourceKind, e_source_get_removable(account) != FALSE});
    }
  }
  return out;
}

std::optional<std::string> EdsCalendarBackend::defaultCalendar(ItemKind kind) {
  ObjectHolder<ESource> source(kind == ItemKind::events ? e_source_registry_ref_default_calendar(registry_->registry)
                                                        : e_source_registry_ref_default_task_list(registry_->registry));
  if (!source.object) return std::nullopt;
  return stringOr(e_source_get_uid(source.object));
}

std::shared_ptr<EdsCalendarBackend::Client> EdsCalendarBackend::client(const std::string& calendarId) {
  std::lock_guard lock(mutex_);
  if (auto found = clients_.find(calendarId); found != clients_.end()) return found->second;
  ObjectHolder<ESource> source(e_source_registry_ref_source(registry_->registry, calendarId.c_str()));
  if (!source.object) return nullptr;
  ECalClientSourceType type;
  if (e_source_has_extension(source.object, E_SOURCE_EXTENSION_CALENDAR)) {
    type = E_CAL_CLIENT_SOURCE_TYPE_EVENTS;
  } else if (e_source_has_extension(source.object, E_SOURCE_EXTENSION_TASK_LIST)) {
    type = E_CAL_CLIENT_SOURCE_TYPE_TASKS;
  } else {
    return nullptr;
  }
  ErrorHolder error;
  // Wait as long as the backend needs to come online: a bounded wait here made every connect to
  // a local calendar take the whole bound.
  EClient* connected = e_cal_client_connect_sync(source.object, type, static_cast<guint32>(-1), nullptr, error.out());
  if (!connected) return nullptr;
  auto client = std::make_shared<Client>();
  client->client = E_CAL_CLIENT(connected);
  clients_.emplace(calendarId, client);
  return client;
}

bool EdsCalendarBackend::canModify(const std::string& calendarId) {
  auto connected = client(calendarId);
  return connected && !e_client_is_readonly(E_CLIENT(connected->client));
}

namespace {

thread_local std::int64_t seriesListings = 0;

/// Marks a calendar written once the write is over, whether it succeeded or not.
struct WriteMark {
  EdsCalendarBackend::Client& client;
  ~WriteMark() { client.wrote(); }
};

}  // namespace

std::int64_t EdsCalendarBackend::seriesListingsOnThisThread() { return seriesListings; }

std::vector<CalendarBackend::Item> EdsCalendarBackend::items(Instant from, Instant to,
                                                             const std::vector<std::string>& calendarIds) {
  const std::string query = "(occur-in-time-range? (make-time \"" + CalendarObject::DateStyle::utcStyle().text(from) +
                            "\") (make-time \"" + CalendarObject::DateStyle::utcStyle().text(to) + "\"))";
  std::vector<Item> out;
  for (const std::string& calendarId : calendarIds) {
    auto connected = client(calendarId);
    if (!connected) continue;
    ComponentList components;
    ErrorHolder error;
    if (!e_cal_client_get_object_list_as_comps_sync(connected->client, query.c_str(), &components.list, nullptr,
                                                    error.out()))
      continue;
    // A range query gives the masters of series but not their changed occurrences, nor an
    // occurrence moved into the range from a date the series' rule does not bring there. One more
    // query gives every series of the calendar whole (its master with the changed occurrences),
    // and the occurrences in the range are taken from those.
    std::vector<Item> wholeSeries;
    const auto revision = connected->revision();
    bool kept = false;
    std::uint64_t writes = 0;
    {
      std::lock_guard lock(connected->seriesMutex);
      writes = connected->writes;
      if (revision && connected->seriesRevision == revision) {
        wholeSeries = connected->series;
        kept = true;
      }
    }
    if (!kept) {
      ComponentList seriesComponents;
      ErrorHolder seriesError;
      ++seriesListings;
      if (e_cal_client_get_object_list_as_comps_sync(connected->client, "(has-recurrences?)", &seriesComponents.list,
                                                     nullptr, seriesError.out())) {
        wholeSeries = connected->items(calendarId, seriesComponents.list);
        std::lock_guard lock(connected->seriesMutex);
        if (revision && connected->writes == writes) {
          connected->seriesRevision = revision;
          connected->series = wholeSeries;
        }
      }
    }
    std::set<std::string> whole;
    for (const auto& item : wholeSeries) whole.insert(item.uid);
    std::set<std::string> series;
    GSList* single = nullptr;
    for (GSList* at = components.list; at; at = at->next) {
      auto* component = static_cast<ECalComponent*>(at->data);
      if (e_cal_component_has_recurrences(component) || e_cal_component_is_instance(component)) {
        // A changed occurrence whose series is gone has no master to be found by.
        const std::string uid = stringOr(e_cal_component_get_uid(component));
        if (!whole.contains(uid)) series.insert(uid);
      } else {
        single = g_slist_prepend(single, component);
      }
    }
    single = g_slist_reverse(single);
    for (auto& item : connected->items(calendarId, single)) out.push_back(std::move(item));
    g_slist_free(single);
    for (auto& item : wholeSeries) out.push_back(std::move(item));
    for (const std::string& uid : series) {
      if (auto found = item(calendarId, uid)) out.push_back(std::move(*found));
    }
  }
  return out;
}

std::optional<CalendarBackend::Item> EdsCalendarBackend::item(const std::string& calendarId, const std::string& uid) {
  auto connected = client(calendarId);
  if (!connected) return std::nullopt;
  ComponentList components;
  ErrorHolder error;
  if (!e_cal_client_get_objects_for_uid_sync(connected->client, uid.c_str(), &components.list, nullptr, error.out()))
    return std::nullopt;
  auto items = connected->items(calendarId, components.list);
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

std::vector<CalendarBackend::Item> EdsCalendarBackend::itemsWithUid(const std::string& uid) {
  std::vector<Item> out;
  for (ItemKind kind : {ItemKind::events, ItemKind::reminders}) {
    for (const Calendar& calendar : calendars(kind)) {
      if (auto found = item(calendar.id, uid)) out.push_back(std::move(*found));
    }
  }
  return out;
}

void EdsCalendarBackend::create(const std::string& calendarId, const std::string& ics) {
  auto connected = client(calendarId);
  if (!connected) throw CalendarStoreFailure("The calendar could not be opened.");
  const WriteMark mark{*connected};
  connected->eachComponent(ics, [&](ICalComponent* component) {
    CharsHolder uid;
    ErrorHolder error;
    if (!e_cal_client_create_object_sync(connected->client, component, E_CAL_OPERATION_FLAG_NONE, &uid.text, nullptr,
                                         error.out()))
      throw CalendarStoreFailure(error.message());
  });
}

void EdsCalendarBackend::replaceMaster(const std::string& calendarId, const std::string& uid, const std::string& ics) {
  auto connected = client(calendarId);
  if (!connected) throw CalendarStoreFailure("The calendar could not be opened.");
  const WriteMark mark{*connected};
  connected->eachComponent(ics, [&](ICalComponent* component) {
    if (i_cal_component_isa(component) != I_CAL_VEVENT_COMPONENT) return;
    ObjectHolder<ICalProperty> recurrence(i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY));
    if (recurrence.object || stringOr(i_cal_component_get_uid(component)) != uid) return;
    ErrorHolder error;
    if (!e_cal_client_modify_object_sync(connected->client, component, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                         nullptr, error.out()))
      throw CalendarStoreFailure(error.message());
  });
}

void EdsCalendarBackend::replaceOccurrence(const std::string& calendarId, const std::string& uid,
                                           const std::string& ics) {
  auto connected = client(calendarId);
  if (!connected) throw CalendarStoreFailure("The calendar could not be opened.");
  const WriteMark mark{*connected};
  connected->eachComponent(ics, [&](ICalComponent* component) {
    if (i_cal_component_isa(component) != I_CAL_VEVENT_COMPONENT) return;
    ObjectHolder<ICalProperty> recurrence(i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY));
    if (!recurrence.object || stringOr(i_cal_component_get_uid(component)) != uid) return;
    ErrorHolder error;
    if (!e_cal_client_modify_object_sync(connected->client, component, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                         nullptr, error.out()))
      throw CalendarStoreFailure(error.message());
  });
}

void EdsCalendarBackend::remove(const std::string& calendarId, const std::string& uid) {
  auto connected = client(calendarId);
  if (!connected) throw CalendarStoreFailure("The calendar could not be opened.");
  const WriteMark mark{*connected};
  ErrorHolder error;
  if (!e_cal_client_remove_object_sync(connected->client, uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                       E_CAL_OPERATION_FLAG_NONE, nullptr, error.out()))
    throw CalendarStoreFailure(error.message());
}

void EdsCalendarBackend::removeOccurrence(const std::string& calendarId, const std::string& uid, Instant recurrenceId,
                                          bool andFuture) {
  auto connected = client(calendarId);
  if (!connected) throw CalendarStoreFailure("The calendar could not be opened.");
  const WriteMark mark{*connected};
  const auto stored = item(calendarId, uid);
  if (!stored) throw CalendarStoreFailure("The event no longer exists.");
  const quenvale::Calendar calendar = quenvale::Calendar::current();
  // The store names an occurrence by its start in the series: a date for all-day series, else
  // the instant in UTC.
  const bool allDay = icstext::propertyValue(stored->ics, "DTSTART").value_or("").size() == 8;
  auto ridText = [&](Instant at) {
    return allDay ? CalendarObject::DateStyle(CalendarObject::DateStyle::Kind::day(), calendar.timeZone).text(at)
                  : CalendarObject::DateStyle::utcStyle().text(at);
  };
  auto removeOne = [&](const std::string& rid) {
    ErrorHolder error;
    if (!e_cal_client_remove_object_sync(connected->client, uid.c_str(), rid.c_str(), E_CAL_OBJ_MOD_THIS,
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, error.out()))
      throw CalendarStoreFailure(error.message());
  };
  if (!andFuture) {
    removeOne(ridText(recurrenceId));
    return;
  }
  // Ending a series: the store's own way reads the occurrence's start in the wrong zone and keeps
  // it, so the rule is ended here (UNTIL just before the occurrence) and the changed occurrences
  // from there on are removed one by one.
  std::optional<std::string> ended;
  try {
    ended = CalendarObject::removingOccurrences(stored->ics, recurrenceId, false, std::chrono::system_clock::now(),
                                                calendar);
  } catch (const CalendarObject::EditError& error) {
    throw CalendarStoreFailure(error.errorDescription());
  }
  if (!ended) throw CalendarStoreFailure("The event does not repeat.");
  replaceMaster(calendarId, uid, *ended);
  const ical::TextZoneScope zones(stored->ics);
  for (const auto& block : icstext::components(stored->ics, "VEVENT")) {
    for (const std::string& line : block) {
      auto content = ical::startsWithUpper(line, "RECURRENCE-ID") ? CalendarObject::contentLine(line) : std::nullopt;
      if (!content || content->name != "RECURRENCE-ID") continue;
      const auto dates = CalendarObject::dateList(content->value, content->params, calendar);
      if (!dates.empty() && dates.front() >= recurrenceId) removeOne(ridText(dates.front()));
      break;
    }
  }
}

void EdsCalendarBackend::removeSource(const std::string& sourceId) {
  ObjectHolder<ESource> source(e_source_registry_ref_source(registry_->registry, sourceId.c_str()));
  if (!source.object) return;
  // Sources of the desktop's online accounts, and the store's own, are not ours to remove.
  if (!e_source_get_removable(source.object))
    throw CalendarStoreFailure("This calendar account can't be removed here.");
  {
    // The connections kept to its calendars go with it.
    std::lock_guard lock(mutex_);
    for (auto at = clients_.begin(); at != clients_.end();) {
      ObjectHolder<ESource> kept(e_source_registry_ref_source(registry_->registry, at->first.c_str()));
      const gchar* parent = kept.object ? e_source_get_parent(kept.object) : nullptr;
      if (at->first == sourceId || (parent && sourceId == parent))
        at = clients_.erase(at);
      else
        ++at;
    }
  }
  ErrorHolder error;
  // The registry deletes the source with everything under it.
  if (!e_source_remove_sync(source.object, nullptr, error.out())) throw CalendarStoreFailure(error.message());
  // The registry's list follows by a signal; the next read must not list it any more.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    ObjectHolder<ESource> still(e_source_registry_ref_source(registry_->registry, sourceId.c_str()));
    if (!still.object) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quenvale
