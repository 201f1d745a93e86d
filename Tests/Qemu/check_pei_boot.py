#!/usr/bin/env python3
"""Checks the debug log of a QEMU boot of the PEI flash image: the dispatch
order, the HOB list (decoded here from the hexadecimal dump, independently
of the firmware) and the status-code memory log.

usage: check_pei_boot.py DEBUG.LOG MEMORY_TOP
"""
import re
import struct
import sys
import uuid

STACK_HOB_GUID = uuid.UUID("4ED4BF27-4092-42E9-807D-527B1D00C9BD")
STATUS_LOG_GUID = uuid.UUID("060CC026-4C0D-4DDA-8F41-595FEF00A502")
HANDLER_TABLE_GUID = uuid.UUID("E701458C-4900-4CA5-B772-3D37949F7927")
PERMANENT_MEMORY = 64 << 20
BFV = (0x800000, 0x800000 + 0x400000)

# (what, name): "load" is a "Loading PEIM at" line of the image, "peim" a
# line the test PEIM prints. The a-priori file brings Eventhub and Eventsink
# first; the chain C -> B -> A needs three passes; C registered for shadow
# before memory and runs again in the shadow pass after migration; B and A
# register once memory is there and run again at once.
EXPECTED = [
    ("load", "Eventhub"), ("load", "Eventsink"),
    ("load", "QuilTestChainC"), ("peim", "ChainC entered at"),
    ("load", "QuilTestMemoryInstaller"), ("peim", "MemoryInstaller entered"),
    ("load", "Prelude"),
    ("load", "QuilTestChainC"), ("peim", "ChainC entered again"),
    ("load", "QuilDxeIplStandIn"), ("peim", "DxeIpl entered"),
    ("load", "QuilTestChainB"), ("peim", "ChainB entered at"),
    ("load", "QuilTestChainB"), ("peim", "ChainB entered again"),
    ("load", "QuilTestChainA"), ("peim", "ChainA entered at"),
    ("load", "QuilTestChainA"), ("peim", "ChainA entered again"),
    ("ipl", "DXE IPL Entry"),
]


class CheckError(Exception):
    pass


def require(condition, message):
    if not condition:
        raise CheckError(message)


def dispatch_events(lines):
    events = []
    for line in lines:
        m = re.match(r"Loading PEIM at 0x([0-9A-Fa-f]+) EntryPoint=0x([0-9A-Fa-f]+) (\w+)\.efi", line)
        if m:
            events.append(("load", m.group(3), int(m.group(1), 16)))
        elif line.startswith("QuilTestPeim: "):
            events.append(("peim", line[len("QuilTestPeim: "):], None))
        elif line == "DXE IPL Entry":
            events.append(("ipl", line, None))
    return events


def check_order(lines, memory_base):
    events = dispatch_events(lines)
    require(len(events) == len(EXPECTED), "%d dispatch events, expected %d:\n  %s" %
            (len(events), len(EXPECTED), "\n  ".join("%s %s" % e[:2] for e in events)))
    memory_seen = False
    for (kind, text, address), (want_kind, want) in zip(events, EXPECTED):
        ok = kind == want_kind and (text == want if kind == "load" else text.startswith(want))
        require(ok, "dispatch order: got %s %r, expected %s %r" % (kind, text, want_kind, want))
        if kind == "peim" and text.startswith("MemoryInstaller"):
            memory_seen = True
        if kind == "load":
            in_bfv = BFV[0] <= address < BFV[1]
            # Before permanent memory images run in place; after it from copies.
            if not memory_seen:
                require(in_bfv, "%s should run in place from the boot volume, loaded at 0x%x" % (text, address))
            else:
                require(memory_base <= address < memory_base + PERMANENT_MEMORY,
                        "%s should run from permanent memory, loaded at 0x%x" % (text, address))


def hob_bytes(lines):
    begin = lines.index("HOBLIST-BEGIN")
    end = lines.index("HOBLIST-END")
    base_line = lines[begin + 1]
    require(base_line.startswith("BASE "), "no BASE line after HOBLIST-BEGIN")
    data = bytes.fromhex("".join(lines[begin + 2:end]))
    return int(base_line[5:], 16), data


def guid_at(data, offset):
    return uuid.UUID(bytes_le=data[offset:offset + 16])


def walk_hobs(base, data):
    hobs = []
    offset = 0
    while True:
        require(offset + 8 <= len(data), "HOB list runs past the dump at offset %d" % offset)
        hob_type, length, reserved = struct.unpack_from("<HHI", data, offset)
        require(length >= 8 and length % 8 == 0, "HOB at offset %d has length %d" % (offset, length))
        require(reserved == 0, "HOB at offset %d has a non-zero reserved word" % offset)
        require(offset + length <= len(data), "HOB at offset %d runs past the dump" % offset)
        hobs.append((hob_type, offset, data[offset:offset + length]))
        if hob_type == 0xFFFF:
            require(offset + length == len(data), "bytes after the end HOB")
            return hobs
        offset += length


def describe(hob_type, hob):
    """The firmware's own decoded line for a HOB, rebuilt from the bytes."""
    u32 = lambda o: struct.unpack_from("<I", hob, o)[0]
    u64 = lambda o: struct.unpack_from("<Q", hob, o)[0]
    g = lambda o: str(guid_at(hob, o)).upper()
    if hob_type == 1:
        return "HOB PHIT BootMode=0x%X MemoryTop=0x%X MemoryBottom=0x%X FreeTop=0x%X FreeBottom=0x%X End=0x%X" % (
            u32(12), u64(16), u64(24), u64(32), u64(40), u64(48))
    if hob_type == 2:
        return "HOB MemoryAllocation Name=%s Base=0x%X Length=0x%X Type=%d" % (g(8), u64(24), u64(32), u32(40))
    if hob_type == 3:
        return "HOB Resource Type=%d Attributes=0x%X Start=0x%X Length=0x%X" % (u32(24), u32(28), u64(32), u64(40))
    if hob_type == 4:
        return "HOB Guid Name=%s DataLength=%d" % (g(8), len(hob) - 24)
    if hob_type == 7:
        return "HOB MemoryPool Length=%d" % len(hob)
    if hob_type == 0xFFFF:
        return "HOB End"
    return None


def check_hobs(lines, memory_top):
    base, data = hob_bytes(lines)
    hobs = walk_hobs(base, data)
    memory_base = memory_top - PERMANENT_MEMORY
    require(hobs[0][0] == 1, "the first HOB is not the hand-off HOB")
    phit = hobs[0][2]
    version, boot_mode, top, bottom, free_top, free_bottom, end = struct.unpack_from("<IIQQQQQ", phit, 8)
    require(version == 9, "hand-off HOB version %d" % version)
    require((top, bottom) == (memory_top, memory_base),
            "hand-off HOB memory [0x%x, 0x%x), expected [0x%x, 0x%x)" % (bottom, top, memory_base, memory_top))
    require(end == base + hobs[-1][1], "EfiEndOfHobList 0x%x is not the end HOB at 0x%x" % (end, base + hobs[-1][1]))
    require(free_bottom == end + 8, "free memory does not start right after the end HOB")
    require(bottom <= base and free_bottom <= free_top <= top, "free memory outside the hand-off HOB's memory")

    by_type = lambda t: [h for h in hobs if h[0] == t]
    stacks = [h for h in by_type(2) if guid_at(h[2], 8) == STACK_HOB_GUID]
    require(len(stacks) == 1, "%d stack memory-allocation HOBs" % len(stacks))
    stack_base, stack_length = struct.unpack_from("<QQ", stacks[0][2], 24)
    require((stack_base, stack_length) == (memory_base, 0x20000),
            "stack HOB [0x%x, +0x%x), expected the first 128 KiB of permanent memory" % (stack_base, stack_length))
    guids = [guid_at(h[2], 8) for h in by_type(4)]
    require(STATUS_LOG_GUID in guids, "no status-code log HOB")
    require(HANDLER_TABLE_GUID in guids, "no status-code handler table HOB")
    resources = [struct.unpack_from("<IIQQ", h[2], 24) for h in by_type(3)]
    require((0, 7, 0x100000, memory_top - 0x100000) in resources, "no resource HOB for low memory")
    # Each PEIM copied into memory got pages with their allocation HOB.
    images = [h for h in by_type(2) if struct.unpack_from("<I", h[2], 40)[0] == 4 and guid_at(h[2], 8) != STACK_HOB_GUID]
    require(len(images) >= 7, "%d image allocations, expected at least 7" % len(images))

    decoded = [l for l in lines[:lines.index("HOBLIST-BEGIN")] if l.startswith("HOB ")]
    rebuilt = [describe(t, h) for t, _, h in hobs]
    for mine, theirs in zip(rebuilt, decoded):
        if mine is not None:
            require(mine.upper() == theirs.upper(), "decoded HOB line %r, the bytes say %r" % (theirs, mine))
    require(len(decoded) == len(rebuilt), "%d decoded HOB lines for %d HOBs" % (len(decoded), len(hobs)))
    return hobs, memory_base


def check_status_codes(lines, hobs):
    begin = lines.index("STATUSCODES-BEGIN")
    end = lines.index("STATUSCODES-END")
    printed = []
    for line in lines[begin + 1:end]:
        m = re.match(r"STATUS Type=0x([0-9A-Fa-f]+) Value=0x([0-9A-Fa-f]+) Instance=(\d+)$", line)
        require(m, "malformed status line %r" % line)
        printed.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))))

    log = [h[2] for h in hobs if h[0] == 4 and guid_at(h[2], 8) == STATUS_LOG_GUID][0]
    packet, record, maximum = struct.unpack_from("<HHI", log, 24)
    require(packet == 0 and record <= maximum, "status-code log header %d/%d/%d" % (packet, record, maximum))
    stored = [struct.unpack_from("<III", log, 32 + 12 * i) for i in range(record)]
    require(stored == printed, "printed status codes differ from the log HOB's records")

    # Eventsink logs from its own end on: its end code, then one begin/end
    # pair for each of the five PEIMs entered after it (shadow re-entries
    # are not framed).
    progress = 0x00000001
    expected = [(progress, 0x03020003, 0)] + [(progress, 0x03020002, 0), (progress, 0x03020003, 0)] * 5
    require(printed == expected, "status codes %s, expected %s" % (
        [hex(v) for _, v, _ in printed], [hex(v) for _, v, _ in expected]))


def main(argv):
    log_path, memory_top = argv[0], int(argv[1], 0)
    lines = [l.rstrip("\r\n") for l in open(log_path, errors="replace")]
    try:
        require("DXEIPL-STANDIN END" in lines, "the stand-in DXE IPL did not finish")
        require(not any(l.startswith("ASSERT") for l in lines), "an assertion failed")
        hobs, memory_base = check_hobs(lines, memory_top)
        check_order(lines, memory_base)
        check_status_codes(lines, hobs)
    except CheckError as error:
        print("check failed: %s" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
