#!/usr/bin/python3
"""Sends malformed IPv4 frames, each an echo request that a receiver taking
it would answer, through a network interface with scapy (an encoder
independent of the firmware's).

Usage: send_malformed.py IFACE DST_MAC SRC_IP DST_IP
Prints one line per frame sent, then "sent N".
"""
import sys

from scapy.all import Ether, IP, ICMP, IPOption, Raw, conf, sendp

conf.verb = 0
iface, dst_mac, src, dst = sys.argv[1:5]


def echo(**fields):
    return IP(src=src, dst=dst, **fields) / ICMP(type=8, id=0x5151, seq=1) / Raw(b"q" * 32)


def wire(packet):
    """The packet's bytes with scapy's lengths and checksums filled in."""
    return bytearray(bytes(packet))


def with_bytes(packet, offset, values):
    data = wire(packet)
    data[offset:offset + len(values)] = values
    return bytes(data)


cases = [
    ("version 5", with_bytes(echo(), 0, b"\x55")),
    ("header length 4", with_bytes(echo(), 0, b"\x44")),
    ("header length 15 past the total", with_bytes(echo(), 0, b"\x4f")),
    ("a wrong header checksum", bytes(echo(chksum=0xBEEF))),
    ("a zero header checksum that does not verify", bytes(echo(chksum=0))),
    ("total length past the frame", bytes(echo(len=400))),
    ("total length below the header", bytes(echo(len=12))),
    ("DF with MF", bytes(echo(flags="DF+MF"))),
    ("a fragment of a length not a multiple of 8",
     bytes(IP(src=src, dst=dst, flags="MF", id=0x99) / ICMP(type=8) / Raw(b"q" * 35))),
    ("a fragment reaching past 65535", bytes(echo(frag=8190, id=0x9A))),
    ("an option past the header", bytes(echo(options=[IPOption(b"\x44\x20\x05\x00")]))),
    ("a record route with a bad pointer", bytes(echo(options=[IPOption(b"\x07\x07\x05\x00\x00\x00\x00\x00")]))),
    ("a bad ICMP checksum", bytes(IP(src=src, dst=dst) / ICMP(type=8, chksum=0x1111) / Raw(b"q" * 32))),
    ("a short frame", bytes(echo())[:12]),
]

# Overlapping fragments whose overlap disagrees, and a second last fragment
# with another end: not a datagram to answer.
body = bytes(ICMP(type=8, id=0x5252, seq=2) / Raw(b"z" * 64))
cases.append(("overlap 1", bytes(IP(src=src, dst=dst, id=0x77, flags="MF", frag=0, proto=1) / Raw(body[:40]))))
cases.append(("overlap 2", bytes(IP(src=src, dst=dst, id=0x77, flags="MF", frag=2, proto=1) / Raw(b"x" * 24))))
cases.append(("overlap end", bytes(IP(src=src, dst=dst, id=0x77, frag=8, proto=1) / Raw(body[64:]))))
cases.append(("other end", bytes(IP(src=src, dst=dst, id=0x77, frag=6, proto=1) / Raw(body[48:60]))))

for name, data in cases:
    sendp(Ether(dst=dst_mac) / Raw(data), iface=iface)
    print(name, flush=True)
print("sent", len(cases), flush=True)
