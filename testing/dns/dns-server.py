#!/usr/bin/python3
# Loopback DNS server for tests (python3-dnslib), answering from a zone given as a JSON file:
#
#   {"records": [{"name": "_caldavs._tcp.example.test", "type": "SRV", "priority": 0, "weight": 1,
#                 "port": 8443, "target": "dav.example.test"},
#                {"name": "_caldavs._tcp.example.test", "type": "TXT", "strings": ["path=/dav"]},
#                {"name": "example.test", "type": "MX", "preference": 10, "exchange": "mx.example.test"},
#                {"name": "dav.example.test", "type": "A", "address": "127.0.0.1"}],
#    "rcodes": {"broken.example.test SRV": "SERVFAIL"},
#    (a "target" or "exchange" may also be a list of labels, each sent as its code points taken as
#    bytes, "\u00e9" as the byte 0xE9: names no IDNA encoding would make, dots inside labels too)
#    "silent": ["slow.example.test SRV"]}
#
# A name with no record of the asked type answers NOERROR with no records; a name with no record at
# all answers NXDOMAIN. "rcodes" answers a name and type with the given code, "silent" never
# answers. The server listens on 127.0.0.1 only, over UDP and TCP on one free port, and prints that
# port on the first line of its output once it is ready. Run: /usr/bin/python3 dns-server.py ZONE.json
# Options: --port N listens on that port instead (53 for a resolver that reads /etc/resolv.conf,
# inside a private network namespace); --log FILE appends "name TYPE" for every question asked.
import json
import socket
import sys
import time

from dnslib import A, MX, QTYPE, RCODE, RR, SRV, TXT, DNSError, DNSLabel
from dnslib.server import BaseResolver, DNSLogger, DNSServer


def absolute(name):
    return name if name.endswith(".") else name + "."


def target_name(value):
    if isinstance(value, list):
        return DNSLabel([label.encode("latin-1") for label in value])
    return absolute(value)


def load_zone(path):
    with open(path, encoding="utf-8") as f:
        zone = json.load(f)
    records = {}
    names = set()
    for r in zone.get("records", []):
        name = absolute(r["name"]).lower()
        kind = r["type"].upper()
        ttl = int(r.get("ttl", 60))
        if kind == "SRV":
            rdata = SRV(int(r.get("priority", 0)), int(r.get("weight", 0)), int(r["port"]), target_name(r["target"]))
        elif kind == "TXT":
            rdata = TXT([s.encode("utf-8") for s in r["strings"]])
        elif kind == "MX":
            rdata = MX(target_name(r["exchange"]), int(r.get("preference", 0)))
        elif kind == "A":
            rdata = A(r["address"])
        else:
            raise SystemExit("unsupported record type " + kind)
        records.setdefault((name, kind), []).append(RR(name, getattr(QTYPE, kind), ttl=ttl, rdata=rdata))
        names.add(name)
    rcodes = {}
    for key, code in zone.get("rcodes", {}).items():
        name, kind = key.rsplit(" ", 1)
        rcodes[(absolute(name).lower(), kind.upper())] = getattr(RCODE, code.upper())
    silent = set()
    for key in zone.get("silent", []):
        name, kind = key.rsplit(" ", 1)
        silent.add((absolute(name).lower(), kind.upper()))
    return records, names, rcodes, silent


class Resolver(BaseResolver):
    def __init__(self, zone, log=None):
        self.records, self.names, self.rcodes, self.silent = zone
        self.log = log

    def resolve(self, request, handler):
        q = request.q
        key = (str(q.qname).lower(), QTYPE[q.qtype])
        if self.log:
            with open(self.log, "a") as f:
                f.write("%s %s\n" % key)
        if key in self.silent:
            raise DNSError("silent")  # dnslib logs it and sends nothing
        reply = request.reply()
        if key in self.rcodes:
            reply.header.rcode = self.rcodes[key]
            return reply
        for rr in self.records.get(key, []):
            reply.add_answer(rr)
        if not reply.rr and key[0] not in self.names:
            reply.header.rcode = RCODE.NXDOMAIN
        return reply


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    args = sys.argv[1:]
    fixed_port, log = None, None
    if "--port" in args:
        at = args.index("--port")
        fixed_port = int(args[at + 1])
        del args[at:at + 2]
    if "--log" in args:
        at = args.index("--log")
        log = args[at + 1]
        del args[at:at + 2]
    resolver = Resolver(load_zone(args[0]), log)
    for _ in range(1 if fixed_port else 50):
        port = fixed_port or free_port()
        try:
            quiet = DNSLogger(logf=lambda *args: None)
            udp = DNSServer(resolver, port=port, address="127.0.0.1", logger=quiet)
            tcp = DNSServer(resolver, port=port, address="127.0.0.1", tcp=True, logger=quiet)
        except OSError:
            continue
        udp.start_thread()
        tcp.start_thread()
        print(port, flush=True)
        while True:
            time.sleep(3600)
    raise SystemExit("no free port")


if __name__ == "__main__":
    main()
