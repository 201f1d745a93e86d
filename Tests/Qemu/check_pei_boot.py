#!/usr/bin/env python3
"""Checks the debug log of a QEMU boot of the PEI flash image: the dispatch
order, the HOB list (decoded from the hexadecimal dump by the decoder of
Tools/Decode, independently of the firmware) and the status-code memory log.

usage: check_pei_boot.py DEBUG.LOG MEMORY_TOP
"""
import os
import re
import struct
import sys
import uuid

# The HOB list is read by the decoder every user has (Tools/Decode).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "Decode"))
from quil_decode import DecodeError as CheckError, describe, guid_at, hob_bytes, require, walk_hobs  # noqa: E402

STACK_HOB_GUID = uuid.UUID("4ED4BF27-4092-42E9-807D-527B1D00C9BD")
STATUS_LOG_GUID = uuid.UUID("060CC026-4C0D-4DDA-8F41-595FEF00A502")
HANDLER_TABLE_GUID = uuid.UUID("E701458C-4900-4CA5-B772-3D37949F7927")
PERMANENT_MEMORY = 64 << 20
BFV = (0x820000, 0x820000 + 0xD0000)

# (what, name): "load" is a "Loading PEIM at" line of the image, "peim" a
# line the test PEIM prints. The a-priori file brings Eventhub and Eventsink
# first; the chain C -> B -> A needs three passes; C registered for shadow
# before memory and is loaded again and re-entered in the shadow pass after
# migration; B and A register once memory is there and their entry points
# (already in memory) are called again at once, without a second load.
EXPECTED = [
    ("load", "Eventhub"), ("load", "Eventsink"),
    ("load", "QuilTestChainC"), ("peim", "ChainC entered at"),
    ("load", "QuilTestMemoryInstaller"), ("peim", "MemoryInstaller entered"),
    ("load", "Prelude"),
    ("load", "QuilTestChainC"), ("peim", "ChainC entered again"),
    ("load", "QuilDxeIplStandIn"), ("peim", "DxeIpl entered"),
    ("load", "QuilTestChainB"), ("peim", "ChainB entered at"),
    ("peim", "ChainB entered again"),
    ("load", "QuilTestChainA"), ("peim", "ChainA entered at"),
    ("peim", "ChainA entered again"),
    ("ipl", "DXE IPL Entry"),
]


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


def check_order(lines, images):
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
                require(any(b <= address < b + n for b, n, _, _ in images),
                        "%s should run from pages allocated in permanent memory, loaded at 0x%x" % (text, address))
    # A PEIM re-entered at once from memory runs at the entry it ran at.
    entries = {}
    for kind, text, _ in events:
        m = re.match(r"(\w+) entered (at|again at) 0x([0-9A-Fa-f]+)", text) if kind == "peim" else None
        if m:
            entries.setdefault(m.group(1), []).append(int(m.group(3), 16))
    for name in ("ChainB", "ChainA"):
        require(len(set(entries.get(name, []))) == 1, "%s entered at %s" % (name, [hex(a) for a in entries.get(name, [])]))
    require(len(set(entries.get("ChainC", []))) == 2, "ChainC was not entered again from a new copy")


def check_decoded_lines(lines, hobs):
    """Every decoded line the firmware printed matches the bytes it dumped."""
    decoded = [l for l in lines[:lines.index("HOBLIST-BEGIN")] if l.startswith("HOB ")]
    rebuilt = [describe(t, h) for t, _, h in hobs]
    require(len(decoded) == len(rebuilt), "%d decoded HOB lines for %d HOBs" % (len(decoded), len(hobs)))
    for mine, theirs in zip(rebuilt, decoded):
        require(mine.upper() == theirs.upper(), "decoded HOB line %r, the bytes say %r" % (theirs, mine))


def check_phit(hobs, base, memory_top, memory_base):
    require(hobs[0][0] == 1 and hobs[0][1] == 0, "the first HOB is not the hand-off HOB")
    phit = hobs[0][2]
    version, boot_mode, top, bottom, free_top, free_bottom, end = struct.unpack_from("<IIQQQQQ", phit, 8)
    require(version == 9, "hand-off HOB version %d" % version)
    require(boot_mode == 0, "boot mode 0x%x, expected a full-configuration boot" % boot_mode)
    require((top, bottom) == (memory_top, memory_base),
            "hand-off HOB memory [0x%x, 0x%x), expected [0x%x, 0x%x)" % (bottom, top, memory_base, memory_top))
    require(end == base + hobs[-1][1], "EfiEndOfHobList 0x%x is not the end HOB at 0x%x" % (end, base + hobs[-1][1]))
    require(free_bottom == end + 8, "free memory does not start right after the end HOB")
    # The list lies above the new stack, inside permanent memory.
    require(memory_base + 0x20000 <= base and base % 8 == 0, "HOB list at 0x%x overlaps the stack" % base)
    require(free_bottom <= free_top <= top, "free memory outside the hand-off HOB's memory")
    return free_top


def check_allocations(hobs, memory_top, memory_base, free_top):
    allocations = [struct.unpack_from("<QQI", h, 24) + (guid_at(h, 8),) for t, _, h in hobs if t == 2]
    stacks = [a for a in allocations if a[3] == STACK_HOB_GUID]
    require(len(stacks) == 1, "%d stack memory-allocation HOBs" % len(stacks))
    require(stacks[0][:3] == (memory_base, 0x20000, 4),
            "stack HOB [0x%x, +0x%x) type %d, expected the first 128 KiB of permanent memory as boot-services data"
            % stacks[0][:3])
    # The pages handed out come down from the top of memory: together they
    # cover exactly [FreeTop, MemoryTop).
    pages = sorted(a for a in allocations if a[3] != STACK_HOB_GUID)
    require(all(a[3].int == 0 for a in pages), "a page allocation HOB carries a name")
    require(all(t in (3, 4) for _, _, t, _ in pages), "page allocations of unexpected memory types")
    cursor = free_top
    for page_base, length, _, _ in pages:
        require(page_base % 0x1000 == 0 and length % 0x1000 == 0 and length > 0,
                "page allocation [0x%x, +0x%x) is not whole pages" % (page_base, length))
        require(page_base == cursor, "page allocations leave a gap or overlap at 0x%x (next starts at 0x%x)" %
                (cursor, page_base))
        cursor = page_base + length
    require(cursor == memory_top, "page allocations end at 0x%x, not at the top of memory" % cursor)
    # Each PEIM copied into memory got its own pages (boot-services data).
    images = [a for a in pages if a[2] == 4]
    require(len(images) == 5, "%d image allocations, expected 5" % len(images))
    return images


def check_resources(hobs, memory_top):
    # The test PEIM describes low memory below 640 KiB and from 1 MiB to the
    # top of low memory: present, initialised, tested system memory.
    resources = [(guid_at(h, 8).int,) + struct.unpack_from("<IIQQ", h, 24) for t, _, h in hobs if t == 3]
    expected = [(0, 0, 7, 0, 0xA0000), (0, 0, 7, 0x100000, memory_top - 0x100000)]
    require(resources == expected, "resource HOBs %s, expected %s" % (resources, expected))


def check_guid_hobs(hobs, lines):
    guid_hobs = [(guid_at(h, 8), h) for t, _, h in hobs if t == 4]
    names = [g for g, _ in guid_hobs]
    require(names.count(STATUS_LOG_GUID) == 1, "%d status-code log HOBs" % names.count(STATUS_LOG_GUID))
    require(names.count(HANDLER_TABLE_GUID) == 1, "%d handler table HOBs" % names.count(HANDLER_TABLE_GUID))

    log = dict(guid_hobs)[STATUS_LOG_GUID]
    packet, record, maximum = struct.unpack_from("<HHI", log, 24)
    require(packet == 0 and record <= maximum, "status-code log header %d/%d/%d" % (packet, record, maximum))
    require(len(log) - 24 == (8 + 12 * maximum + 7) // 8 * 8,
            "status-code log of %d bytes for %d records" % (len(log) - 24, maximum))
    require(log[32 + 12 * record:] == bytes(len(log) - 32 - 12 * record), "status-code log slots past the last record are used")

    table = dict(guid_hobs)[HANDLER_TABLE_GUID]
    require(len(table) - 24 == 8 + 8 * 64, "handler table of %d bytes" % (len(table) - 24))
    count = struct.unpack_from("<Q", table, 24)[0]
    handlers = struct.unpack_from("<64Q", table, 32)
    # One handler: Eventsink's memory logger (the serial handler is off),
    # inside the Eventsink image that runs in place from the boot volume.
    require(count == 1, "%d status-code handlers registered, expected 1" % count)
    require(all(h == 0 for h in handlers[count:]), "handler slots past the count are used")
    loads = sorted(int(m.group(1), 16) for m in (re.match(r"Loading PEIM at 0x([0-9A-Fa-f]+) ", l) for l in lines) if m)
    sink = [int(m.group(1), 16) for m in (re.match(r"Loading PEIM at 0x([0-9A-Fa-f]+) .* Eventsink\.efi", l) for l in lines) if m]
    require(len(sink) == 1, "Eventsink loaded %d times" % len(sink))
    following = [a for a in loads if a > sink[0]]
    limit = following[0] if following else BFV[1]
    require(sink[0] <= handlers[0] < limit, "status-code handler 0x%x is not in Eventsink's image [0x%x, 0x%x)" %
            (handlers[0], sink[0], limit))


def check_hobs(lines, memory_top):
    base, data = hob_bytes(lines)
    hobs = walk_hobs(base, data)
    memory_base = memory_top - PERMANENT_MEMORY
    check_decoded_lines(lines, hobs)
    free_top = check_phit(hobs, base, memory_top, memory_base)
    images = check_allocations(hobs, memory_top, memory_base, free_top)
    check_resources(hobs, memory_top)
    check_guid_hobs(hobs, lines)
    hob_types = sorted(set(t for t, _, _ in hobs))
    require(hob_types == [1, 2, 3, 4, 7, 0xFFFF], "HOB types %s" % hob_types)
    return hobs, memory_base, images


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
        hobs, _, images = check_hobs(lines, memory_top)
        check_order(lines, images)
        check_status_codes(lines, hobs)
    except CheckError as error:
        print("check failed: %s" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
