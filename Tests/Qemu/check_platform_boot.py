#!/usr/bin/env python3
"""Checks the debug log of a QEMU boot of the platform flash image, where
the platform PEIM detects and installs the memory: the dispatch, the boot
mode, the permanent memory and the resource HOBs against the RAM QEMU
gives, the fixed layout's reservations, and the PCD and CPU HOBs. The HOB
list is decoded from its hexadecimal dump by the PEI boot's checker.

usage: check_platform_boot.py DEBUG.LOG LOW_MEMORY_TOP
"""
import re
import struct
import sys
import uuid

from check_pei_boot import CheckError, require, hob_bytes, walk_hobs, check_decoded_lines, guid_at

PCD_DATABASE_HOB_GUID = uuid.UUID("EA296D92-0B69-423C-8C28-33B4E0A91268")
STACK_HOB_GUID = uuid.UUID("4ED4BF27-4092-42E9-807D-527B1D00C9BD")
PEI_FV = (0x820000, 0x820000 + 0xE0000)
# Ranges of the fixed layout the platform PEIM keeps from the OS, and the
# DXE volume it announces.
FIXED_RESERVATIONS = [(0x800000, 0x6000), (0x806000, 0x1000), (0x807000, 0x1000), (0x810000, 0x8000),
                      (0x820000, 0xE0000), (0x900000, 0xA00000)]
DXE_FV = (0x900000, 0xA00000)
# 2 GiB of RAM and QEMU's 64-bit PCI window above it: 36 address bits.
PHYS_ADDRESS_BITS = 36

# Run in place from the boot volume before memory, from copies after.
EXPECTED_LOADS = [("Eventhub", True), ("Eventsink", True), ("Knobseed", True), ("Boardinit", True),
                  ("Prelude", False), ("QuilDxeIplStandIn", False)]


def check_dispatch(lines):
    loads = []
    for line in lines:
        m = re.match(r"Loading PEIM at 0x([0-9A-Fa-f]+) EntryPoint=0x[0-9A-Fa-f]+ (\w+)\.efi", line)
        if m:
            loads.append((m.group(2), PEI_FV[0] <= int(m.group(1), 16) < PEI_FV[1]))
    require(loads == EXPECTED_LOADS, "loads %s, expected %s" % (loads, EXPECTED_LOADS))
    require("Platform PEIM Loaded" in lines, "the platform PEIM did not run")


def resources(hobs, resource_type):
    return [struct.unpack_from("<QQ", h, 32) for t, _, h in hobs
            if t == 3 and struct.unpack_from("<I", h, 24)[0] == resource_type]


def allocations(hobs):
    return [struct.unpack_from("<QQI", h, 24) + (guid_at(h, 8),) for t, _, h in hobs if t == 2]


def check_memory(hobs, memory_top):
    # System memory: the RAM below 4 GiB less the legacy hole (640 KiB-1 MiB).
    ram = resources(hobs, 0)
    require(ram == [(0, 0xA0000), (0x100000, memory_top - 0x100000)],
            "system memory %s" % [(hex(b), hex(n)) for b, n in ram])
    # The 32-bit PCI window (or the MMCONFIG area before it) starts where RAM ends.
    above = [b for b, _ in resources(hobs, 1) + resources(hobs, 5)]
    require(memory_top in above, "nothing described at the end of low RAM 0x%x" % memory_top)

    phit = hobs[0][2]
    boot_mode, top, bottom = struct.unpack_from("<IQQ", phit, 12)
    require(boot_mode == 0, "boot mode 0x%x, expected a full-configuration boot" % boot_mode)
    require(0x900000 + 0xA00000 <= bottom < top <= memory_top,
            "permanent memory [0x%x, 0x%x) outside [end of the DXE volume, 0x%x)" % (bottom, top, memory_top))
    stacks = [a for a in allocations(hobs) if a[3] == STACK_HOB_GUID]
    require([a[:2] for a in stacks] == [(bottom, 0x20000)], "stack HOB %s for memory at 0x%x" % (stacks, bottom))
    # Whatever lies between the permanent memory and the end of RAM is
    # reserved (the S3 area) rather than left to the OS as free RAM.
    if top < memory_top:
        require(any(b == top and b + n == memory_top for b, n, _, _ in allocations(hobs)),
                "[0x%x, 0x%x) above the permanent memory is not allocated" % (top, memory_top))


def check_layout(hobs):
    allocated = [(b, n) for b, n, _, _ in allocations(hobs)]
    for base, size in FIXED_RESERVATIONS:
        require((base, size) in allocated, "no allocation HOB for [0x%x, +0x%x)" % (base, size))
    fvs = [struct.unpack_from("<QQ", h, 8) for t, _, h in hobs if t == 5]
    require(fvs == [DXE_FV], "firmware volume HOBs %s" % fvs)


def check_platform_hobs(hobs):
    names = [guid_at(h, 8) for t, _, h in hobs if t == 4]
    require(names.count(PCD_DATABASE_HOB_GUID) == 1, "%d PCD database HOBs" % names.count(PCD_DATABASE_HOB_GUID))
    cpus = [(h[8], h[9]) for t, _, h in hobs if t == 6]
    require(cpus == [(PHYS_ADDRESS_BITS, 16)], "CPU HOBs %s" % cpus)


def main(argv):
    log_path, memory_top = argv[0], int(argv[1], 0)
    lines = [l.rstrip("\r\n") for l in open(log_path, errors="replace")]
    try:
        require("DXEIPL-STANDIN END" in lines, "the stand-in DXE IPL did not finish")
        require(not any(l.startswith("ASSERT") for l in lines), "an assertion failed")
        check_dispatch(lines)
        base, data = hob_bytes(lines)
        hobs = walk_hobs(base, data)
        check_decoded_lines(lines, hobs)
        require(hobs[0][0] == 1, "the first HOB is not the hand-off HOB")
        check_memory(hobs, memory_top)
        check_layout(hobs)
        check_platform_hobs(hobs)
    except CheckError as error:
        print("check failed: %s" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
