#!/usr/bin/python3
"""Independent reference for the message-format tests: Python's email package.

Usage: python_oracle.py MODE FILE
Reads FILE (JSON or raw message bytes, depending on MODE) and prints one JSON document.
  headers    FILE is a JSON list of header values; prints the decoded texts.
  addresses  FILE is a JSON list of address-list values; prints [[name, address], ...] per value.
  qp         FILE is a JSON list of latin-1 strings (octets); prints the decoded octets as latin-1.
  tree       FILE is a message; prints its leaf parts in order: section, content type, payload octets.
  built      FILE is a message; prints the tree, the decoded leaves and the unfolded headers.
"""
import email
import email.header
import email.policy
import email.utils
import json
import quopri
import sys


def decoded_header(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def leaves(message, section=()):
    """Leaf parts numbered like IMAP sections (a message/rfc822 part is a leaf)."""
    if message.is_multipart() and message.get_content_maintype() == "multipart":
        for index, part in enumerate(message.get_payload(), start=1):
            yield from leaves(part, section + (index,))
    else:
        yield (section or (1,)), message


def raw_payload(part):
    payload = part._payload  # the octets as parsed (non-ASCII kept as surrogate escapes)
    if isinstance(payload, list):  # message/rfc822: the inner message as text
        payload = "".join(p.as_string() for p in payload)
    return payload.encode("ascii", "surrogateescape")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "headers":
        print(json.dumps([decoded_header(v) for v in json.load(open(path))]))
    elif mode == "addresses":
        values = json.load(open(path))
        print(json.dumps([[(decoded_header(n), a) for n, a in email.utils.getaddresses([v])] for v in values]))
    elif mode == "qp":
        values = json.load(open(path))
        print(json.dumps([quopri.decodestring(v.encode("latin-1")).decode("latin-1") for v in values]))
    elif mode in ("tree", "built"):
        data = open(path, "rb").read()
        message = email.message_from_bytes(data, policy=email.policy.compat32)
        out = {"defects": [type(d).__name__ for d in message.defects], "parts": []}
        for section, part in leaves(message):
            entry = {
                "section": ".".join(str(n) for n in section),
                "type": part.get_content_type(),
                "raw": raw_payload(part).decode("latin-1"),
                "filename": part.get_filename(),
            }
            if mode == "built":
                decoded = part.get_payload(decode=True)
                entry["decoded"] = decoded.decode("latin-1") if decoded is not None else None
                entry["charset"] = part.get_content_charset()
                entry["disposition"] = part.get_content_disposition()
                entry["contentId"] = part.get("Content-ID")
            out["parts"].append(entry)
        if mode == "built":
            parsed = email.message_from_bytes(data, policy=email.policy.default)
            out["structure"] = [p.get_content_type() for p in parsed.walk()]
            out["headers"] = {k.lower(): str(v) for k, v in parsed.items()}
        print(json.dumps(out))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
