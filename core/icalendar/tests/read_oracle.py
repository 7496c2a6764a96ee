"""Reads an iCalendar file with python3-icalendar, the second opinion of the writer tests.
Usage: read_oracle.py FILE. Prints one JSON object per VEVENT: its summary, description,
location, start (seconds since 1970; dates and floating times as UTC) and attendees (CN, value,
PARTSTAT)."""
import datetime
import json
import sys

import icalendar


def seconds(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=datetime.timezone.utc)
        return int(value.timestamp())
    return int(datetime.datetime(value.year, value.month, value.day, tzinfo=datetime.timezone.utc).timestamp())


def rfc6868(text):
    """python3-icalendar 4.0 leaves RFC 6868 caret escapes in parameter values; decode them here."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "^" and i + 1 < len(text) and text[i + 1] in "n'^":
            out.append({"n": "\n", "'": '"', "^": "^"}[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def main():
    with open(sys.argv[1], "rb") as f:
        calendar = icalendar.Calendar.from_ical(f.read())
    for event in calendar.walk("VEVENT"):
        attendees = event.get("ATTENDEE", [])
        if not isinstance(attendees, list):
            attendees = [attendees]
        print(json.dumps({
            "summary": str(event.get("SUMMARY", "")),
            "description": str(event.get("DESCRIPTION", "")),
            "location": str(event.get("LOCATION", "")),
            "start": seconds(event["DTSTART"].dt),
            "attendees": [[rfc6868(str(a.params.get("CN", ""))), str(a), str(a.params.get("PARTSTAT", ""))] for a in attendees],
        }))


if __name__ == "__main__":
    main()
