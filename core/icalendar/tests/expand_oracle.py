"""Expands an iCalendar file with python3-icalendar and recurring-ical-events, the second opinion
of the recurrence tests. Usage: expand_oracle.py FILE FROM TO (seconds since 1970, UTC).
Prints one line "START END" (seconds since 1970) per occurrence; dates and floating times count
as UTC."""
import datetime
import sys

import icalendar
import recurring_ical_events


def seconds(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=datetime.timezone.utc)
        return int(value.timestamp())
    return int(datetime.datetime(value.year, value.month, value.day, tzinfo=datetime.timezone.utc).timestamp())


def main():
    path, start, stop = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    utc = datetime.timezone.utc
    events = recurring_ical_events.of(calendar).between(
        datetime.datetime.fromtimestamp(start, utc), datetime.datetime.fromtimestamp(stop, utc))
    for event in events:
        begin = event["DTSTART"].dt
        end = event["DTEND"].dt if "DTEND" in event else begin
        print(seconds(begin), seconds(end))


if __name__ == "__main__":
    main()
