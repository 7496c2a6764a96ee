// The answers of Google Calendar and Microsoft Graph on arbitrary bytes: listing pages, the
// calendars and events in them, change tags and error bodies. Nothing may crash, and every failure
// must be one of the calendar errors the clients report.
//
// Input: a first byte choosing what the rest is read as (bit 0: Google or Graph; bit 1: a listing
// of calendars or of events), then the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/caldav_client/caldav_error.hpp"
#include "core/calendar_web/google_calendar_client.hpp"
#include "core/calendar_web/microsoft_calendar_client.hpp"

using namespace quenvale;

namespace {

const Calendar& zone() {
  static const Calendar calendar{*TimeZone::named("Europe/Istanbul"), 2};
  return calendar;
}

template <class Work>
void typed(Work&& work) {
  try {
    work();
  } catch (const CalDAVError&) {
  } catch (const webcal::WebCalendarError&) {
  } catch (const GoogleCalendarClient::GoogleError&) {
  } catch (const MicrosoftCalendarClient::MicrosoftError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool google = (data[0] & 1) == 0;
  const bool events = (data[0] & 2) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const Instant now = Instant(std::chrono::seconds(1'790'000'000));
  if (google) {
    const std::string base = GoogleCalendarClient::defaultBase;
    typed([&] {
      for (const auto& item : GoogleCalendarClient::listingPage(body).items) {
        typed([&] {
          if (events) {
            (void)GoogleCalendarClient::eventObject(item, base + "calendars/primary/", zone(), now);
          } else {
            (void)GoogleCalendarClient::calendarEntry(item, base);
          }
        });
      }
    });
    typed([&] { (void)GoogleCalendarClient::changeTag(body); });
    for (long status : {401L, 403L, 500L}) typed([&] { GoogleCalendarClient::fail(status, body); });
  } else {
    MicrosoftCalendarClient::Options options;
    options.calendar = zone();
    const MicrosoftCalendarClient graph("token", nullptr, options);
    typed([&] {
      for (const auto& item : MicrosoftCalendarClient::listingPage(body).items) {
        typed([&] {
          if (events) {
            (void)graph.eventObject(item, now);
          } else {
            (void)MicrosoftCalendarClient::calendarEntry(item, options.base);
          }
        });
      }
    });
    typed([&] { (void)MicrosoftCalendarClient::changeTag(body); });
    for (long status : {401L, 403L, 500L}) typed([&] { MicrosoftCalendarClient::fail(status, body); });
  }
  return 0;
}
