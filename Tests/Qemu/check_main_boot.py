#!/usr/bin/env python3
"""Checks the debug log of a QEMU boot of the main flash image: the
platform chain's dispatch, the permanent memory and the RAM HOBs against
QEMU's own memory map (the fw_cfg file "etc/e820", which the system does
not read; the stand-in DXE IPL prints it), the fixed layout's reservations,
the DXE volume's files, the caching the MTRRs give RAM and the holes, and,
with --smp, every processor: count, APIC ids and places from QEMU's
topology, the tokens the MP start-up ran with, the BIST HOB and the MTRRs
read on each processor (the same on all). The HOB list is decoded from its
hexadecimal dump by the PEI boot's checker.

usage: check_main_boot.py DEBUG.LOG --machine pc|q35 [--smp SPEC]
"""
import argparse
import re
import struct
import sys
import uuid

from check_pei_boot import CheckError, require, hob_bytes, walk_hobs, check_decoded_lines, guid_at

PCD_DATABASE_HOB_GUID = uuid.UUID("EA296D92-0B69-423C-8C28-33B4E0A91268")
STACK_HOB_GUID = uuid.UUID("4ED4BF27-4092-42E9-807D-527B1D00C9BD")
BIST_HOB_GUID = uuid.UUID("9E9F374B-8F16-4230-9824-5846EE766A97")
PEI_FV = (0x820000, 0x820000 + 0xE0000)
# Ranges of the fixed layout the platform PEIM keeps from the OS (QEMU
# offers S3 by default), and the DXE volume it announces.
FIXED_RESERVATIONS = [(0x800000, 0x6000), (0x806000, 0x1000), (0x807000, 0x1000), (0x810000, 0x8000),
                      (0x820000, 0xE0000), (0x900000, 0xA00000)]
DXE_FV = (0x900000, 0xA00000)
LOWEST_PEI_MEMORY = 0x1300000
PCI_EXPRESS_BASE = 0x80000000
FOUR_GB = 1 << 32
# Every DXE image of the system (file type 0x07, a driver) and the setup
# application (0x09), under the file names the images know themselves by.
DXE_FILES = [("7960BF35-7EE9-42F0-B80F-B00AE5BB5936", 0x07, "Knobstore"),
             ("4E1F7C55-9A3B-4C2D-B60E-7D2158C394A6", 0x07, "Memvolume"),
             ("79DD243A-FF6E-4ED2-B638-29E890788512", 0x07, "Blockwire"),
             ("5B903F97-22CF-4600-9EBE-FD70BC1C9C59", 0x07, "Inetcore"),
             ("ECEBCB00-D9C8-11E4-AF3D-8CDCD426C973", 0x07, "Webloader"),
             ("3E6C2B85-9D41-4F7A-B61E-5208C73DA914", 0x07, "Tagsetup"),
             ("EBF8ED7C-0DD1-4787-84F1-F48D537DCACF", 0x07, "Wellcheck"),
             ("D9DCC5DF-4007-435E-9098-8970935504B2", 0x07, "Boardsetup"),
             ("3D2C9A61-7E4B-4F05-9C18-5A70E243B18D", 0x07, "Formview"),
             ("462CAA21-7614-4503-836E-8AB6F4662331", 0x09, "Frontdesk")]
UNUSED_HOB = 0xFFFE
WRITE_BACK, UNCACHED = 6, 0

# Run in place from the boot volume before memory, from copies after.
BEFORE_MEMORY = ["Eventhub", "Eventsink", "Knobseed", "Boardinit"]
AFTER_MEMORY = ["Prelude", "Corewake", "Sleepreturn", "QuilS3StandIn", "QuilDxeIplStandIn"]


def check_dispatch(lines, with_mp):
    loads = []
    for line in lines:
        m = re.match(r"Loading PEIM at 0x([0-9A-Fa-f]+) EntryPoint=0x[0-9A-Fa-f]+ (\w+)\.efi", line)
        if m:
            loads.append((m.group(2), PEI_FV[0] <= int(m.group(1), 16) < PEI_FV[1]))
    after = [n for n in AFTER_MEMORY if with_mp or n != "Corewake"]
    expected = [(n, True) for n in BEFORE_MEMORY] + [(n, False) for n in after]
    require(loads == expected, "loads %s, expected %s" % (loads, expected))
    require("Platform PEIM Loaded" in lines, "the platform PEIM did not run")


def resources(hobs, resource_type):
    return [struct.unpack_from("<QQ", h, 32) for t, _, h in hobs
            if t == 3 and struct.unpack_from("<I", h, 24)[0] == resource_type]


def allocations(hobs):
    return [struct.unpack_from("<QQI", h, 24) + (guid_at(h, 8),) for t, _, h in hobs if t == 2]


def qemu_e820(lines):
    entries = []
    for line in lines:
        m = re.match(r"E820 Base=0x([0-9A-Fa-f]+) Length=0x([0-9A-Fa-f]+) Type=(\d+)$", line)
        if m:
            entries.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))))
    require(entries, "no E820 lines: QEMU's memory map was not printed")
    return sorted(entries)


def expected_ram(e820, machine):
    """QEMU's RAM as the platform module must describe it: without the
    legacy hole between 640 KiB and 1 MiB, and on q35 only below the PCI
    Express window at 2 GiB (QEMU puts up to 2.75 GiB below 4 GiB there)."""
    ram = []
    for base, length, kind in e820:
        if kind != 1:
            continue
        end = base + length
        if machine == "q35" and base < FOUR_GB:
            end = min(end, PCI_EXPRESS_BASE)
        if base == 0:
            ram.append((0, 0xA0000))
            base = 0x100000
        ram.append((base, end - base))
    return ram


def check_memory(hobs, ram, machine):
    described = resources(hobs, 0)
    require(described == ram, "system memory %s, QEMU's map makes it %s" %
            ([(hex(b), hex(n)) for b, n in described], [(hex(b), hex(n)) for b, n in ram]))
    low_top = max(b + n for b, n in ram if b < FOUR_GB)
    # No MMIO or reserved range lies over RAM, and the 32-bit PCI window
    # starts above low RAM: at 2 GiB or the end of low RAM on pc, above the
    # PCI Express window on q35.
    for base, length in resources(hobs, 1) + resources(hobs, 5):
        for ram_base, ram_length in ram:
            require(base + length <= ram_base or base >= ram_base + ram_length,
                    "[0x%x, +0x%x) described over RAM [0x%x, +0x%x)" % (base, length, ram_base, ram_length))
    window = 0x90000000 if machine == "q35" else max(low_top, PCI_EXPRESS_BASE)
    require((window, 0xFC000000 - window) in resources(hobs, 1), "no 32-bit PCI window at 0x%x" % window)

    phit = hobs[0][2]
    boot_mode, top, bottom = struct.unpack_from("<IQQ", phit, 12)
    require(boot_mode == 0, "boot mode 0x%x, expected a full-configuration boot" % boot_mode)
    require(LOWEST_PEI_MEMORY <= bottom < top <= low_top,
            "permanent memory [0x%x, 0x%x) outside [end of the DXE volume, 0x%x)" % (bottom, top, low_top))
    stacks = [a for a in allocations(hobs) if a[3] == STACK_HOB_GUID]
    require([a[:2] for a in stacks] == [(bottom, 0x20000)], "stack HOB %s for memory at 0x%x" % (stacks, bottom))
    # Whatever lies between the permanent memory and the end of RAM is
    # reserved (the S3 area) rather than left to the OS as free RAM.
    if top < low_top:
        require(any(b == top and b + n == low_top for b, n, _, _ in allocations(hobs)),
                "[0x%x, 0x%x) above the permanent memory is not allocated" % (top, low_top))
    return low_top


def check_layout(hobs, lines):
    allocated = [(b, n) for b, n, _, _ in allocations(hobs)]
    for base, size in FIXED_RESERVATIONS:
        require((base, size) in allocated, "no allocation HOB for [0x%x, +0x%x)" % (base, size))
    # Nothing else is placed inside the fixed layout, below the permanent memory.
    for base, size in allocated:
        if (base, size) not in FIXED_RESERVATIONS:
            require(base + size <= FIXED_RESERVATIONS[0][0] or base >= LOWEST_PEI_MEMORY,
                    "allocation [0x%x, +0x%x) inside the fixed layout" % (base, size))
    fvs = [struct.unpack_from("<QQ", h, 8) for t, _, h in hobs if t == 5]
    require(fvs == [DXE_FV], "firmware volume HOBs %s" % fvs)
    files = [(m.group(1).upper(), int(m.group(2), 16), m.group(3)) for m in
             (re.match(r"DXEFV-FILE Name=([0-9A-Fa-f-]+) Type=0x([0-9A-Fa-f]{2}) Size=\d+ Ui=(\w+)$", l) for l in lines)
             if m]
    require(files == DXE_FILES, "DXE volume files %s, expected %s" % (files, DXE_FILES))


def check_platform_hobs(hobs):
    names = [guid_at(h, 8) for t, _, h in hobs if t == 4]
    require(names.count(PCD_DATABASE_HOB_GUID) == 1, "%d PCD database HOBs" % names.count(PCD_DATABASE_HOB_GUID))
    cpus = [(h[8], h[9]) for t, _, h in hobs if t == 6]
    require(len(cpus) == 1 and cpus[0][1] == 16 and 36 <= cpus[0][0] <= 48, "CPU HOBs %s" % cpus)


def processor_mtrrs(lines):
    """{processor: (capabilities, default type, fixed list, variable list)}"""
    seen = {}
    for line in lines:
        m = re.match(r"MTRR Cpu=(\d+) (.*)$", line)
        if not m:
            continue
        cpu, rest = int(m.group(1)), m.group(2)
        entry = seen.setdefault(cpu, {"fixed": {}, "var": {}})
        if rest == "unread":
            entry["unread"] = True
        elif rest.startswith("Cap="):
            cap, default = re.match(r"Cap=0x([0-9A-Fa-f]+) DefType=0x([0-9A-Fa-f]+)$", rest).groups()
            entry["cap"], entry["default"] = int(cap, 16), int(default, 16)
        elif rest.startswith("Fixed"):
            index, value = re.match(r"Fixed(\d+)=0x([0-9A-Fa-f]+)$", rest).groups()
            entry["fixed"][int(index)] = int(value, 16)
        else:
            index, base, mask = re.match(r"Var(\d+) Base=0x([0-9A-Fa-f]+) Mask=0x([0-9A-Fa-f]+)$", rest).groups()
            entry["var"][int(index)] = (int(base, 16), int(mask, 16))
    for cpu, entry in seen.items():
        require(not entry.get("unread"), "the MTRRs of processor %d were not read on it" % cpu)
        require(len(entry["fixed"]) == 11 and len(entry["var"]) == entry["cap"] & 0xFF,
                "processor %d: incomplete MTRR dump" % cpu)
    return seen


# Fixed MTRRs: (first address, unit) of each of the eleven registers' 8 bytes.
FIXED_RANGES = [(0, 0x10000), (0x80000, 0x4000), (0xA0000, 0x4000)] + [(0xC0000 + i * 0x8000, 0x1000) for i in range(8)]


def cache_type(mtrrs, address):
    """The memory type at address, decoded from the MSR values as the
    processor does (independently of the system's MTRR code)."""
    default = mtrrs["default"]
    if not default & 0x800:
        return UNCACHED
    if default & 0x400 and address < 0x100000:
        for index, (first, unit) in enumerate(FIXED_RANGES):
            if first <= address < first + 8 * unit:
                return (mtrrs["fixed"][index] >> (8 * ((address - first) // unit))) & 0xFF
    types = set()
    for base, mask in mtrrs["var"].values():
        if mask & 0x800 and (address & mask & ~0xFFF) == (base & mask & ~0xFFF):
            types.add(base & 0xFF)
    if not types:
        return default & 0xFF
    if UNCACHED in types:
        return UNCACHED
    require(len(types) == 1 or types == {4, 6}, "overlapping MTRR types %s at 0x%x" % (types, address))
    return min(types)


def check_caching(lines, ram, low_top):
    mtrrs = processor_mtrrs(lines)
    require(0 in mtrrs, "no MTRRs of the boot processor")
    first = mtrrs[min(mtrrs)]
    for cpu, entry in mtrrs.items():
        require(entry == first, "processor %d's MTRRs differ from processor %d's" % (cpu, min(mtrrs)))
    if any("no MTRR layout fits" in l for l in lines):
        require(not first["default"] & 0x800, "MTRRs enabled after the module gave up on them")
        return
    for base, length in ram:
        for address in (base, base + length // 2, base + length - 1):
            require(cache_type(first, address) == WRITE_BACK, "RAM at 0x%x is not write-back" % address)
    holes = [0xA0000, 0xFFFFF, 0xFEE00000, FOUR_GB - 1]
    if low_top < FOUR_GB:
        holes += [low_top, (low_top + FOUR_GB) // 2]
    for address in holes:
        require(cache_type(first, address) == UNCACHED, "0x%x outside RAM is cached" % address)


def topology(spec):
    """The APIC ids and (package, core, thread) places QEMU gives -smp SPEC."""
    parts = spec.split(",")
    options = dict(p.split("=") for p in parts[1:])
    sockets, threads = int(options.get("sockets", 1)), int(options.get("threads", 1))
    cores = int(options.get("cores", int(parts[0]) // (sockets * threads)))
    bits = lambda n: (n - 1).bit_length()
    places = []
    for socket in range(sockets):
        for core in range(cores):
            for thread in range(threads):
                apic_id = (socket << (bits(cores) + bits(threads))) | (core << bits(threads)) | thread
                places.append((apic_id, socket, core, thread))
    return places


def check_processors(lines, hobs, spec):
    places = topology(spec)
    count = len(places)
    require("CPU-TOKENS PcdCpuMaxCount=%d PcdApInitTimeoutUs=4294967295" % count in lines,
            "tokens 13 and 14 are not %d and 0xFFFFFFFF" % count)
    require("CPU-COUNT Total=%d Enabled=%d Bsp=0 Status=Success" % (count, count) in lines,
            "processor count line missing for %d processors" % count)
    found = []
    for line in lines:
        m = re.match(r"CPU Number=(\d+) ApicId=(\d+) Flags=0x([0-9A-Fa-f]+) Package=(\d+) Core=(\d+) Thread=(\d+) Status=Success$", line)
        if m:
            found.append(tuple(int(g, 16) if i == 2 else int(g) for i, g in enumerate(m.groups())))
    expected = [(n, apic, 0x7 if n == 0 else 0x6, s, c, t) for n, (apic, s, c, t) in enumerate(places)]
    require(found == expected, "processors %s, expected %s (number, APIC id, flags, package, core, thread)" % (found, expected))

    bist = [h for t, _, h in hobs if t == 4 and guid_at(h, 8) == BIST_HOB_GUID]
    require(len(bist) == 1, "%d BIST HOBs" % len(bist))
    data = bist[0][24:]
    require(len(data) == 72 + 64 * count, "BIST HOB of %d bytes for %d processors" % (len(data), count))
    require(struct.unpack_from("<I", data, 0)[0] == count, "BIST HOB counts the wrong number of processors")
    for index, (apic, _, _, _) in enumerate(places):
        location, health = struct.unpack_from("<I4xI", data, 8 + 64 * index)
        require((location, health) == (apic, 0), "BIST entry %d is (%d, 0x%x)" % (index, location, health))

    all_aps = "Success" if count > 1 else "Not started"
    require("CPU-ALL-APS Status=%s" % all_aps in lines, "StartupAllAPs did not return %s" % all_aps)
    if count > 1:
        require("CPU-THIS-AP Number=%d Status=Success Ran=1" % (count - 1) in lines, "StartupThisAP failed")
        # The last processor took the BSP role: it answers WhoAmI and carries the BSP flag.
        require("CPU-SWITCH-BSP Number=%d Status=Success WhoAmI=%d Flags=0x7" % (count - 1, count - 1) in lines,
                "SwitchBSP to the last processor failed")
    require(sorted(processor_mtrrs(lines)) == list(range(count)), "not every processor's MTRRs were read")

    # The wake-up buffer below 1 MiB was handed back at the end of PEI.
    low = [a for a in allocations(hobs) if a[0] < 0x100000]
    require(not low, "memory below 1 MiB still allocated: %s" % low)
    unused = [h for t, _, h in hobs if t == UNUSED_HOB]
    require(len(unused) == (1 if count > 1 else 0), "%d HOBs handed back, expected the wake-up buffer's" % len(unused))
    if unused:
        base = struct.unpack_from("<Q", unused[0], 24)[0]
        require(base < 0xA0000 and base % 0x1000 == 0, "wake-up buffer at 0x%x" % base)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("--machine", required=True, choices=["pc", "q35"])
    ap.add_argument("--smp")
    args = ap.parse_args(argv)
    lines = [l.rstrip("\r\n") for l in open(args.log, errors="replace")]
    try:
        require("DXEIPL-STANDIN END" in lines, "the stand-in DXE IPL did not finish")
        require(not any(l.startswith("ASSERT") for l in lines), "an assertion failed")
        check_dispatch(lines, args.smp is not None)
        base, data = hob_bytes(lines)
        hobs = walk_hobs(base, data)
        check_decoded_lines(lines, hobs)
        require(hobs[0][0] == 1, "the first HOB is not the hand-off HOB")
        ram = expected_ram(qemu_e820(lines), args.machine)
        low_top = check_memory(hobs, ram, args.machine)
        check_layout(hobs, lines)
        check_platform_hobs(hobs)
        check_caching(lines, ram, low_top)
        if args.smp:
            check_processors(lines, hobs, args.smp)
    except CheckError as error:
        print("check failed: %s" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
