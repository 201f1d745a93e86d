#!/usr/bin/env python3
"""Writes the seeds of the offer fuzzer: a DHCPv4 offer and a DHCPv6
advertisement of each kind HTTP boot tells apart, as servers send them.
The first byte of a seed picks the protocol (0: DHCPv4, 1: DHCPv6)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def opt4(tag, data):
    return bytes([tag, len(data)]) + data


def msg4(proxy, options, file=b""):
    header = bytearray(236)
    header[0] = 2
    if not proxy:
        header[16:20] = bytes([192, 0, 2, 120])
    header[108:108 + len(file)] = file
    return bytes(header) + b"\x63\x82\x53\x63" + options + b"\xff"


def opt6(code, data):
    return struct.pack(">HH", code, len(data)) + data


def msg6(options):
    return b"\x02\x12\x34\x56" + options


HTTP4 = opt4(60, b"HTTPClient")
DNS4 = opt4(6, bytes([192, 0, 2, 53]))
HTTP6 = opt6(16, struct.pack(">IH", 343, 10) + b"HTTPClient")
IA = opt6(3, bytes(12) + opt6(5, bytes(24)) + opt6(13, b"\x00\x00ok"))
DNS6 = opt6(23, bytes(16))

SEEDS = {
    "v4-literal": msg4(False, HTTP4 + opt4(67, b"http://192.0.2.1/a.efi")),
    "v4-name-dns": msg4(False, DNS4 + HTTP4 + opt4(67, b"http://boot.test:8080/a.iso")),
    "v4-proxy": msg4(True, HTTP4 + opt4(67, b"http://boot.test/a.img")),
    "v4-file-field": msg4(False, HTTP4, b"http://192.0.2.9/f.efi"),
    "v4-overload": msg4(False, HTTP4 + opt4(52, b"\x03"), opt4(67, b"http://192.0.2.7/o.efi") + b"\xff"),
    "v4-plain": msg4(False, DNS4 + opt4(53, b"\x02") + opt4(54, bytes([192, 0, 2, 1]))),
    "v6-literal": msg6(IA + HTTP6 + opt6(59, b"http://[fd77::1]:80/a.efi") + DNS6),
    "v6-proxy-name": msg6(HTTP6 + opt6(59, b"http://boot.test/a.efi")),
    "v6-refused": msg6(opt6(3, bytes(12) + opt6(13, b"\x01\x00")) + HTTP6 + opt6(59, b"http://[fd77::2]/b")),
    "v6-plain": msg6(IA + DNS6),
}

for name, body in SEEDS.items():
    with open(os.path.join(HERE, "Seeds", name), "wb") as out:
        out.write(bytes([0 if name.startswith("v4") else 1]) + body)
