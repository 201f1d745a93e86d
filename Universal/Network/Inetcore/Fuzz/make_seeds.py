#!/usr/bin/python3
"""Writes the receive-path fuzzer's seeds: frames the input path meets
(echo requests whole and in fragments, options, ICMP errors and redirects,
IGMP queries and reports), each behind one byte that picks the link
destination (0 station, 1 broadcast, 2 the joined group, 3 another host).

Usage: make_seeds.py FOLDER
"""
import os
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def ip(src, dst, proto, payload, ident=1, frag=0, ttl=64, options=b""):
    words = (20 + len(options)) // 4
    head = struct.pack("!BBHHHBBH4s4s", 0x40 | words, 0, 20 + len(options) + len(payload), ident, frag, ttl,
                       proto, 0, bytes(src), bytes(dst)) + options
    head = head[:10] + struct.pack("!H", checksum(head)) + head[12:]
    return head + payload


def icmp(kind, code, fourth, data):
    body = struct.pack("!BBHI", kind, code, 0, fourth) + data
    return body[:2] + struct.pack("!H", checksum(body)) + body[4:]


def igmp(kind, resp, group):
    body = struct.pack("!BBH4s", kind, resp, 0, bytes(group))
    return body[:2] + struct.pack("!H", checksum(body)) + body[4:]


PEER = [192, 0, 2, 1]
US = [192, 0, 2, 2]
GROUP = [224, 1, 2, 3]
ALL = [224, 0, 0, 1]

echo = icmp(8, 0, 0x00010001, b"a" * 48)
big = icmp(8, 0, 0x00010002, bytes(range(256)) * 8)
quoted = ip(US, PEER, 17, struct.pack("!HHHH", 1000, 9, 8, 0))
seeds = {
    "echo": b"\0" + ip(PEER, US, 1, echo),
    "echo-broadcast": b"\1" + ip(PEER, [192, 0, 2, 255], 1, echo),
    "fragment-1": b"\0" + ip(PEER, US, 1, big[:1024], ident=7, frag=0x2000),
    "fragment-2": b"\0" + ip(PEER, US, 1, big[1024:], ident=7, frag=128),
    "options": b"\0" + ip(PEER, US, 1, echo, options=bytes([7, 7, 8, 1, 2, 3, 4, 0])),
    "unreachable": b"\0" + ip(PEER, US, 1, icmp(3, 3, 0, quoted)),
    "redirect": b"\0" + ip(PEER, US, 1, icmp(5, 1, 0xC0000203, quoted)),
    "udp": b"\0" + ip(PEER, US, 17, struct.pack("!HHHH", 9, 1000, 12, 0) + b"udp!"),
    "igmp-query": b"\2" + ip(PEER, ALL, 2, igmp(0x11, 100, [0, 0, 0, 0]), ttl=1),
    "igmp-report": b"\2" + ip(PEER, GROUP, 2, igmp(0x16, 0, GROUP), ttl=1, options=bytes([0x94, 4, 0, 0])),
    "other-host": b"\3" + ip(PEER, [192, 0, 2, 9], 17, b"x" * 20),
}
folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
