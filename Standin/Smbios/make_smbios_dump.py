#!/usr/bin/env python3
"""Writes SMBIOS tables as a table file in the layout of `dmidecode --dump-bin`:
an SMBIOS 3.0 entry point at offset 0 whose table address is 32, and the
structure table at offset 32. `dmidecode --from-dump FILE` decodes it, and the
SMBIOS stand-in of the host firmware serves it (quil-dxe-run --smbios FILE).

Structures are given with the option syntax of QEMU's -smbios:

  make_smbios_dump.py OUT \\
      --smbios type=0,vendor=Quil,version=1.2.3,date=01/02/2024 \\
      --smbios type=1,manufacturer=QEMU,product=Standard PC,version=pc-q35-7.2,serial=S1,uuid=...,sku=,family= \\
      --smbios type=4,sock_pfx=CPU,manufacturer=QEMU,version=pc-q35-7.2,max-speed=2000,current-speed=2000[,status=0x41] \\
      --memory START:SIZE[:extended]      (bytes; one type 19 structure each)

A comma inside a value is written twice, as QEMU wants it. Handles count up
from 0 in the order given; the end-of-table structure comes last.
"""
import argparse
import struct
import sys
import uuid as uuidlib


def parse_fields(text):
    """type=0,vendor=A,,B -> {'type': '0', 'vendor': 'A,B'} (QEMU's ',,' escape)."""
    fields, key, value, i = {}, None, "", 0
    parts, current = [], ""
    while i < len(text):
        if text[i] == "," and text[i:i + 2] == ",,":
            current += ","
            i += 2
            continue
        if text[i] == ",":
            parts.append(current)
            current = ""
        else:
            current += text[i]
        i += 1
    parts.append(current)
    for part in parts:
        if "=" not in part:
            raise SystemExit(f"make_smbios_dump: '{part}' is no key=value")
        key, value = part.split("=", 1)
        fields[key] = value
    return fields


class Structure:
    def __init__(self, kind, formatted):
        self.kind, self.formatted, self.strings = kind, bytearray(formatted), []

    def string(self, text):
        """The string number of text (0 for an empty or absent one)."""
        if not text:
            return 0
        self.strings.append(text.encode("ascii"))
        return len(self.strings)

    def bytes(self, handle):
        head = struct.pack("<BBH", self.kind, 4 + len(self.formatted), handle)
        tail = b"".join(s + b"\0" for s in self.strings) + b"\0"
        if not self.strings:
            tail += b"\0"
        return head + bytes(self.formatted) + tail


def type0(f):
    s = Structure(0, b"")
    vendor, version = s.string(f.get("vendor", "")), s.string(f.get("version", ""))
    date = s.string(f.get("date", ""))
    # Vendor, version, segment, date, ROM size, characteristics (BIOS
    # characteristics not supported), extension bytes, release, EC release.
    s.formatted = bytearray(struct.pack("<BBHBBQBBBBBB", vendor, version, 0xE800, date, 0, 0x08, 0, 0x1C,
                                        int(f.get("major", "0")), int(f.get("minor", "0")), 0xFF, 0xFF))
    return s


def type1(f):
    s = Structure(1, b"")
    fields = [s.string(f.get(k, "")) for k in ("manufacturer", "product", "version", "serial")]
    raw = uuidlib.UUID(f["uuid"]).bytes_le if f.get("uuid") else bytes(16)
    sku, family = s.string(f.get("sku", "")), s.string(f.get("family", ""))
    s.formatted = bytearray(struct.pack("<BBBB16sBBB", *fields, raw, 6, sku, family))
    return s


def type4(f):
    s = Structure(4, b"")
    socket = s.string(f.get("sock_pfx", "CPU") + " 0")
    manufacturer = s.string(f.get("manufacturer", ""))
    version = s.string(f.get("version", ""))
    status = int(f.get("status", "0x41"), 0)
    s.formatted = bytearray(struct.pack("<BBBBQBBHHHBB", socket, 3, 1, manufacturer, 0, version, 0, 0,
                                        int(f.get("max-speed", "2000")), int(f.get("current-speed", "2000")),
                                        status, 1))
    return s


def type19(start, size, extended):
    s = Structure(19, b"")
    end = start + size - 1
    if not extended and end < (1 << 42):
        s.formatted = bytearray(struct.pack("<IIHBQQ", start >> 10, end >> 10, 0x1000, 1, 0, 0))
    else:
        s.formatted = bytearray(struct.pack("<IIHBQQ", 0xFFFFFFFF, 0xFFFFFFFF, 0x1000, 1, start, end))
    return s


BUILDERS = {"0": type0, "1": type1, "4": type4}


def table_file(structures):
    table = b"".join(s.bytes(h) for h, s in enumerate(structures))
    table += Structure(127, b"").bytes(len(structures))
    entry = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, 3, 0, 0, 1, 0, len(table), 32))
    entry[5] = (-sum(entry)) & 0xFF
    return bytes(entry) + bytes(32 - len(entry)) + table


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--smbios", action="append", default=[], help="type=N,key=value,... as QEMU takes it")
    parser.add_argument("--memory", action="append", default=[], help="START:SIZE[:extended] in bytes")
    args = parser.parse_args()
    structures = []
    for text in args.smbios:
        fields = parse_fields(text)
        builder = BUILDERS.get(fields.pop("type", ""))
        if builder is None:
            raise SystemExit(f"make_smbios_dump: {text}: type 0, 1 or 4 wanted")
        structures.append(builder(fields))
    for text in args.memory:
        parts = text.split(":")
        structures.append(type19(int(parts[0], 0), int(parts[1], 0), len(parts) > 2 and parts[2] == "extended"))
    with open(args.output, "wb") as out:
        out.write(table_file(structures))


if __name__ == "__main__":
    sys.exit(main())
