#!/usr/bin/env python3
"""An independent reader of an iSCSI Boot Firmware Table (iBFT 1.03), for
the tests of the iSCSI driver.

    ibft_check.py TABLE [EXPECT.json]

Checks the layout: signature, length, revision and checksum of the header;
the control structure and the offsets it lists; every structure's id,
version, length, index and alignment, all inside the table and none over
another; every string inside the table, after the structures, ended by a
NUL and apart from the others. Then decodes the table into a JSON object
(printed) and compares it with EXPECT.json when given: every key there must
have the same value in the decoded table (objects compared key by key,
lists item by item). Exit status 0 when all holds, 1 otherwise.
"""
import json
import struct
import sys

HEADER_LENGTH = 48
STRUCTURES = {1: ("control", None), 2: ("initiator", 74), 3: ("nic", 102), 4: ("target", 54)}


class Table:
    def __init__(self, data):
        self.data = data
        self.problems = []
        self.used = []  # (start, end, what) of structures and strings

    def fail(self, text):
        self.problems.append(text)

    def u8(self, at):
        return self.data[at]

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def claim(self, start, length, what):
        end = start + length
        if start < 0 or end > len(self.data):
            self.fail("%s at %d..%d is outside the table of %d bytes" % (what, start, end, len(self.data)))
            return False
        for other in self.used:
            if start < other[1] and other[0] < end:
                self.fail("%s at %d..%d overlaps %s at %d..%d" % (what, start, end, other[2], other[0], other[1]))
        self.used.append((start, end, what))
        return True

    def address(self, at):
        raw = self.data[at:at + 16]
        if raw[:10] == bytes(10) and raw[10:12] == b"\xff\xff":
            return ".".join(str(b) for b in raw[12:16])
        if raw == bytes(16):
            return "::"
        self.fail("address at %d is no IPv4-mapped address: %s" % (at, raw.hex()))
        return raw.hex()

    def string(self, at, what, floor):
        length, offset = self.u16(at), self.u16(at + 2)
        if length == 0 and offset == 0:
            return ""
        if offset < floor:
            self.fail("%s at %d lies among the structures (they end at %d)" % (what, offset, floor))
        if not self.claim(offset, length + 1, what):
            return None
        if self.data[offset + length] != 0:
            self.fail("%s at %d is not followed by a NUL" % (what, offset))
        text = self.data[offset:offset + length]
        if 0 in text:
            self.fail("%s at %d holds a NUL inside its length" % (what, offset))
        return text.decode("latin-1")

    def structure(self, offset, kind, index):
        name, length = STRUCTURES[kind]
        what = "%s %d" % (name, index)
        if offset % 8 != 0:
            self.fail("%s at %d is not 8-byte aligned" % (what, offset))
        if offset < HEADER_LENGTH + 18:
            self.fail("%s at %d lies over the header or the control structure" % (what, offset))
            return False
        if offset + 6 > len(self.data):
            self.fail("%s at %d is outside the table" % (what, offset))
            return False
        if self.u8(offset) != kind or self.u8(offset + 1) != 1:
            self.fail("%s at %d has id %d version %d" % (what, offset, self.u8(offset), self.u8(offset + 1)))
        if self.u16(offset + 2) != length:
            self.fail("%s at %d has length %d, not %d" % (what, offset, self.u16(offset + 2), length))
        if kind != 2 and self.u8(offset + 4) != index:
            self.fail("%s at %d has index %d" % (what, offset, self.u8(offset + 4)))
        return self.claim(offset, length, what)


def decode(data):
    t = Table(data)
    if len(data) < HEADER_LENGTH + 18:
        t.fail("the table is only %d bytes long" % len(data))
        return t, {}
    length = struct.unpack_from("<I", data, 4)[0]
    if data[0:4] != b"iBFT":
        t.fail("signature %r" % data[0:4])
    if length != len(data):
        t.fail("length %d, the table has %d bytes" % (length, len(data)))
    if data[8] != 1:
        t.fail("revision %d" % data[8])
    if sum(data) % 256 != 0:
        t.fail("the bytes sum to %d modulo 256, not 0" % (sum(data) % 256))
    if data[36:48] != bytes(12):
        t.fail("reserved header bytes are not 0")
    out = {
        "oem_id": data[10:16].decode("latin-1"),
        "oem_table_id": data[16:24].decode("latin-1"),
        "oem_revision": struct.unpack_from("<I", data, 24)[0],
    }
    t.claim(0, HEADER_LENGTH, "header")

    c = HEADER_LENGTH
    control_length = t.u16(c + 2)
    if t.u8(c) != 1 or t.u8(c + 1) != 1 or t.u8(c + 4) != 0:
        t.fail("control structure id %d version %d index %d" % (t.u8(c), t.u8(c + 1), t.u8(c + 4)))
    if control_length < 18 or (control_length - 10) % 4 != 0:
        t.fail("control structure length %d" % control_length)
    t.claim(c, control_length, "control structure")
    pairs = [(t.u16(c + 10 + 4 * i), t.u16(c + 12 + 4 * i)) for i in range((control_length - 10) // 4)]
    initiator = t.u16(c + 8)
    out["control"] = {"length": control_length, "extensions": t.u16(c + 6), "initiator": initiator,
                      "pairs": [list(p) for p in pairs]}

    # The strings come after every structure: find where the structures end first.
    ends = [initiator + 74] + [n + 102 for n, _ in pairs if n] + [g + 54 for _, g in pairs if g]
    floor = max(ends)

    if t.structure(initiator, 2, 0):
        out["initiator"] = {"flags": t.u8(initiator + 5),
                            "servers": [t.address(initiator + 6 + 16 * i) for i in range(4)],
                            "name": t.string(initiator + 70, "initiator name", floor)}
    nics, targets = [], []
    for index, (nic, target) in enumerate(pairs):
        if nic == 0 and target == 0:
            continue
        if t.structure(nic, 3, index):
            mac = data[nic + 90:nic + 96]
            nics.append({
                "index": t.u8(nic + 4), "flags": t.u8(nic + 5), "ip": t.address(nic + 6), "prefix": t.u8(nic + 22),
                "origin": t.u8(nic + 23), "gateway": t.address(nic + 24), "dns1": t.address(nic + 40),
                "dns2": t.address(nic + 56), "dhcp": t.address(nic + 72), "vlan": t.u16(nic + 88),
                "mac": "-".join("%02X" % b for b in mac), "pci": t.u16(nic + 96),
                "hostname": t.string(nic + 98, "host name %d" % index, floor)})
        if t.structure(target, 4, index):
            targets.append({
                "index": t.u8(target + 4), "flags": t.u8(target + 5), "ip": t.address(target + 6),
                "port": t.u16(target + 22), "lun": data[target + 24:target + 32].hex(), "chap_type": t.u8(target + 32),
                "nic": t.u8(target + 33),
                "name": t.string(target + 34, "target name %d" % index, floor),
                "chap_name": t.string(target + 38, "CHAP name %d" % index, floor),
                "chap_secret": t.string(target + 42, "CHAP secret %d" % index, floor),
                "reverse_chap_name": t.string(target + 46, "reverse CHAP name %d" % index, floor),
                "reverse_chap_secret": t.string(target + 50, "reverse CHAP secret %d" % index, floor)})
            if t.u8(target + 33) != index:
                t.fail("target %d names NIC %d" % (index, t.u8(target + 33)))
    out["nics"], out["targets"] = nics, targets
    return t, out


def compare(expected, actual, where, problems):
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            problems.append("%s: expected an object, found %r" % (where, actual))
            return
        for key, value in expected.items():
            if key not in actual:
                problems.append("%s.%s is missing" % (where, key))
            else:
                compare(value, actual[key], "%s.%s" % (where, key), problems)
    elif isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            problems.append("%s: expected %d items, found %r" % (where, len(expected), actual))
            return
        for i, (e, a) in enumerate(zip(expected, actual)):
            compare(e, a, "%s[%d]" % (where, i), problems)
    elif expected != actual:
        problems.append("%s: expected %r, found %r" % (where, expected, actual))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip())
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    table, decoded = decode(data)
    problems = list(table.problems)
    if len(sys.argv) == 3:
        with open(sys.argv[2]) as f:
            compare(json.load(f), decoded, "table", problems)
    print(json.dumps(decoded, indent=1))
    for problem in problems:
        print("PROBLEM: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
