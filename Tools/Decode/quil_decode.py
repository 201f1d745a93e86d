#!/usr/bin/env python3
"""Decodes what the firmware leaves behind.

usage:
  quil_decode.py log DEBUG.LOG [--names FILE]...
      the PEIMs dispatched, the HOB list (from its hexadecimal dump) and the
      status codes of a debug log of port 0x402
  quil_decode.py image FILE [--names FILE]...
      a flash image, firmware volume, FFS file or PE32/TE image: volumes,
      files (GUID, type, size, state, checksums), sections, user-interface
      names, dependency expressions and image headers
  quil_decode.py show DEBUG.LOG [--names FILE]...
      the debug log for people: GUIDs by name, the HOB list and the status
      codes decoded, the hexadecimal dump left to the file
  quil_decode.py verdict DEBUG.LOG
      one line: the PEIMs loaded, the permanent memory, whether the DXE IPL
      was reached, the first failed assertion
  quil_decode.py check-flash FILE
      refuses (exit status 1) what QEMU could not boot as this firmware's
      flash image
  quil_decode.py gdb DEBUG.LOG FLASH FIRMWARE-BUILD
      gdb commands that load each PEI image's DWARF symbols (NAME.efi.debug
      below FIRMWARE-BUILD) where it runs: in place from FLASH, and at each
      "Loading PEIM" address of the log

GUIDs are named from the firmware's own headers (Include/) and from NAMES
files of "NAME GUID" lines (the image tool's names files); files from their
user-interface section or their image's debug name. The decoding here is
independent of the firmware's code; the QEMU boot checks use it too.
"""
import os
import re
import struct
import sys
import uuid

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class DecodeError(Exception):
    pass


def require(condition, message):
    if not condition:
        raise DecodeError(message)


def guid_at(data, offset):
    return uuid.UUID(bytes_le=bytes(data[offset:offset + 16]))


# --- names ------------------------------------------------------------------

GUID_FIELDS = r"\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*\{([^}]*)\}\s*\}"
GUID_DEFINE = re.compile(r"#define\s+(\w+)\s*\\?\s*" + GUID_FIELDS)
GUID_VARIABLE = re.compile(r"EFI_GUID\s+(\w+)\s*=\s*([A-Z][A-Z0-9_]*)\s*;")
GUID_LITERAL = re.compile(r"EFI_GUID\s+(\w+)\s*=\s*" + GUID_FIELDS)
# Folders of the system whose sources define GUIDs of their own.
SOURCE_FOLDERS = ("Core", "Universal", "Library", "Application", "Standin")


class Names:
    """GUID -> name: the firmware's headers, names files, then what images say."""

    def __init__(self, include=os.path.join(ROOT, "Include")):
        self.by_guid = {}
        if include and os.path.isdir(include):
            self.read_headers(include)
            self.read_sources([os.path.join(ROOT, f) for f in SOURCE_FOLDERS])

    @staticmethod
    def guid_of(match, first):
        tail = [int(b, 16) for b in match.group(first + 3).split(",") if b.strip()]
        if len(tail) != 8:
            return None
        fields = [int(match.group(first + i), 16) for i in range(3)]
        return uuid.UUID(bytes_le=struct.pack("<IHH8B", *fields, *tail))

    @staticmethod
    def texts(folder, suffixes):
        for root, folders, files in os.walk(folder):
            folders[:] = sorted(f for f in folders if f != "Test")
            for name in sorted(files):
                if name.endswith(suffixes):
                    yield open(os.path.join(root, name), errors="replace").read()

    def read_headers(self, include):
        """The macros of the firmware's headers, by the gName a header gives them."""
        macros, variables = {}, {}
        for text in self.texts(include, (".h",)):
            for m in GUID_DEFINE.finditer(text):
                guid = self.guid_of(m, 2)
                if guid:
                    macros[m.group(1)] = guid
            for m in GUID_VARIABLE.finditer(text):
                variables.setdefault(m.group(2), m.group(1))
        for macro, guid in macros.items():
            self.by_guid.setdefault(guid, variables.get(macro, macro))

    def read_sources(self, folders):
        """GUIDs a module of the system spells out for itself."""
        for folder in folders:
            for text in self.texts(folder, (".h", ".cpp")):
                if "EFI_GUID" in text:
                    for m in GUID_LITERAL.finditer(text):
                        guid = self.guid_of(m, 2)
                        # gEfiCallerIdGuid is each module's own file name, not a name of it.
                        if guid and m.group(1) != "gEfiCallerIdGuid":
                            self.by_guid.setdefault(guid, m.group(1))

    def read_names_file(self, path):
        for number, line in enumerate(open(path), 1):
            words = line.split("#")[0].split()
            if words:
                require(len(words) == 2, "%s:%d: expected \"NAME GUID\"" % (path, number))
                self.by_guid[uuid.UUID(words[1])] = words[0]

    def add(self, guid, name):
        self.by_guid.setdefault(guid, name)

    def name(self, guid):
        return self.by_guid.get(guid)

    def text(self, guid):
        """The GUID, with its name when it has one."""
        name = self.by_guid.get(guid)
        return "%s (%s)" % (name, str(guid).upper()) if name else str(guid).upper()


# --- the debug log: HOB list and status codes ---------------------------------

def hob_bytes(lines):
    """The HOB list dumped between HOBLIST-BEGIN and HOBLIST-END: its address and bytes."""
    require("HOBLIST-BEGIN" in lines and "HOBLIST-END" in lines, "the log holds no HOB list dump")
    begin = lines.index("HOBLIST-BEGIN")
    end = lines.index("HOBLIST-END")
    base_line = lines[begin + 1]
    require(re.fullmatch(r"BASE [0-9A-Fa-f]{16}", base_line), "no BASE line after HOBLIST-BEGIN")
    hex_lines = lines[begin + 2:end]
    for line in hex_lines:
        require(re.fullmatch(r"(?:[0-9a-fA-F]{2})+", line), "malformed HOB dump line %r" % line)
    data = bytes.fromhex("".join(hex_lines))
    return int(base_line[5:], 16), data


# The exact length of each fixed-size HOB type (GUID and pool HOBs vary).
HOB_LENGTHS = {0x0001: 56, 0x0002: 48, 0x0003: 48, 0x0005: 24, 0x0006: 16, 0x0009: 56, 0xFFFF: 8}
# Bytes that must be zero in each HOB type: (offset, length).
HOB_RESERVED = {0x0001: [], 0x0002: [(44, 4)], 0x0006: [(10, 6)]}


def walk_hobs(base, data):
    """The HOBs of the list, each (type, offset, bytes), checked as a DXE
    reader relies on: lengths, reserved fields, one end HOB at the end."""
    hobs = []
    offset = 0
    while True:
        require(offset + 8 <= len(data), "HOB list runs past the dump at offset %d" % offset)
        hob_type, length, reserved = struct.unpack_from("<HHI", data, offset)
        require(length >= 8 and length % 8 == 0, "HOB at offset %d has length %d" % (offset, length))
        require(reserved == 0, "HOB at offset %d has a non-zero reserved word" % offset)
        require(offset + length <= len(data), "HOB at offset %d runs past the dump" % offset)
        if hob_type in HOB_LENGTHS:
            require(length == HOB_LENGTHS[hob_type], "HOB type 0x%x at offset %d has length %d, expected %d" %
                    (hob_type, offset, length, HOB_LENGTHS[hob_type]))
        elif hob_type == 0x0004:
            require(length >= 24, "GUID HOB at offset %d has length %d" % (offset, length))
        else:
            require(hob_type in (0x0007, 0xFFFE), "unexpected HOB type 0x%x at offset %d" % (hob_type, offset))
        hob = data[offset:offset + length]
        for at, size in HOB_RESERVED.get(hob_type, []):
            require(hob[at:at + size] == bytes(size), "HOB type 0x%x at offset %d: reserved bytes %d..%d not zero" %
                    (hob_type, offset, at, at + size - 1))
        hobs.append((hob_type, offset, hob))
        if hob_type == 0xFFFF:
            require(offset + length == len(data), "bytes after the end HOB")
            return hobs
        offset += length


def describe(hob_type, hob):
    """The line the stand-in DXE IPL prints for a HOB, rebuilt from its bytes."""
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
    if hob_type == 5:
        return "HOB Fv Base=0x%X Length=0x%X" % (u64(8), u64(16))
    if hob_type == 6:
        return "HOB Cpu MemorySpace=%d IoSpace=%d" % (hob[8], hob[9])
    if hob_type == 7:
        return "HOB MemoryPool Length=%d" % len(hob)
    if hob_type == 9:
        return "HOB Fv2 Base=0x%X Length=0x%X FvName=%s FileName=%s" % (u64(8), u64(16), g(24), g(40))
    if hob_type == 0xFFFF:
        return "HOB End"
    return "HOB Type=0x%X Length=%d" % (hob_type, len(hob))


MEMORY_TYPES = ["reserved", "loader code", "loader data", "boot-services code", "boot-services data",
                "runtime-services code", "runtime-services data", "conventional", "unusable", "ACPI reclaim",
                "ACPI NVS", "MMIO", "MMIO port space", "PAL code", "persistent"]


def header_constants(path=os.path.join(ROOT, "Include", "Pi", "PiStatusCode.h")):
    """NAME -> value of the #defines of a header whose values are numbers or
    NAME | number expressions."""
    values = {}
    if not os.path.exists(path):
        return values
    for m in re.finditer(r"#define\s+(\w+)\s+\(?\s*(\w+)\s*(?:\|\s*(\w+)\s*)?\)?\s*$", open(path).read(), re.M):
        parts = [values.get(p, None) if not p.startswith("0x") else int(p, 16) for p in m.groups()[1:] if p]
        if parts and None not in parts:
            values[m.group(1)] = parts[0] | (parts[1] if len(parts) > 1 else 0)
    return values


def words(name, prefix):
    return name[len(prefix):].replace("_", " ").lower()


class HobConstants:
    """Resource types, resource attributes and boot modes by the names the
    firmware's headers give them."""

    def __init__(self):
        hob = header_constants(os.path.join(ROOT, "Include", "Pi", "PiHob.h"))
        modes = header_constants(os.path.join(ROOT, "Include", "Pi", "PiBootMode.h"))
        self.resource_types = {v: words(n, "EFI_RESOURCE_") for n, v in hob.items()
                               if n.startswith("EFI_RESOURCE_") and not n.startswith("EFI_RESOURCE_ATTRIBUTE_")
                               and n != "EFI_RESOURCE_MAX_MEMORY_TYPE"}
        self.attributes = sorted((v, words(n, "EFI_RESOURCE_ATTRIBUTE_")) for n, v in hob.items()
                                 if n.startswith("EFI_RESOURCE_ATTRIBUTE_"))
        self.boot_modes = {v: words(n, "BOOT_") for n, v in modes.items() if n.startswith("BOOT_")}


def listed(table, index):
    return table[index] if 0 <= index < len(table) else "type %d" % index


def span(base, length):
    return "[0x%X, 0x%X)" % (base, base + length)


def explain_guid_hob(name, guid, data):
    """What a GUID HOB of the system holds, in words."""
    if name == "StatusCodeLogHobGuid" and len(data) >= 8:
        _, record, maximum = struct.unpack_from("<HHI", data)
        return "status-code memory log: %d of %d records" % (record, maximum)
    if name == "StatusCodeHandlerTableHobGuid" and len(data) >= 8:
        count = struct.unpack_from("<Q", data)[0]
        handlers = struct.unpack_from("<%dQ" % min(count, (len(data) - 8) // 8), data, 8)
        return "status-code handlers: %s" % (", ".join("0x%X" % h for h in handlers) or "none")
    if name and name.endswith("MemoryTypeInformationGuid"):
        entries = [struct.unpack_from("<II", data, at) for at in range(0, len(data) - 7, 8)]
        entries = [(kind, pages) for kind, pages in entries if kind < len(MEMORY_TYPES)]
        return "memory-type information: %s" % ", ".join("%s %d pages" % (MEMORY_TYPES[k], p) for k, p in entries)
    if name == "PeiPcdDatabaseHobGuid" and len(data) >= 72:
        length, = struct.unpack_from("<I", data, 20)
        tokens, = struct.unpack_from("<H", data, 64)
        return "PEI PCD database: %d tokens, %d bytes" % (tokens, length)
    return "%d bytes" % len(data)


def explain_hob(hob_type, hob, names, constants):
    """A HOB in words, for people."""
    u32 = lambda o: struct.unpack_from("<I", hob, o)[0]
    u64 = lambda o: struct.unpack_from("<Q", hob, o)[0]
    if hob_type == 1:
        mode = u32(12)
        return "hand-off  boot mode %s; memory %s, free %s" % (
            constants.boot_modes.get(mode, "0x%X" % mode), span(u64(24), u64(16) - u64(24)), span(u64(40), u64(32) - u64(40)))
    if hob_type == 2:
        name = guid_at(hob, 8)
        what = "" if name.int == 0 else "  " + (names.name(name) or str(name).upper())
        return "memory    %s %s%s" % (span(u64(24), u64(32)), listed(MEMORY_TYPES, u32(40)), what)
    if hob_type == 3:
        attributes = [text for bit, text in constants.attributes if u32(28) & bit]
        resource = constants.resource_types.get(u32(24), "type %d" % u32(24))
        return "resource  %s %s%s" % (span(u64(32), u64(40)), resource,
                                      " (%s)" % ", ".join(attributes) if attributes else "")
    if hob_type == 4:
        guid = guid_at(hob, 8)
        return "GUID      %s: %s" % (names.text(guid), explain_guid_hob(names.name(guid), guid, hob[24:]))
    if hob_type == 5:
        return "volume    %s" % span(u64(8), u64(16))
    if hob_type == 6:
        return "CPU       %d-bit memory space, %d-bit I/O space" % (hob[8], hob[9])
    if hob_type == 7:
        return "pool      %d bytes" % (len(hob) - 8)
    if hob_type == 9:
        return "volume    %s in file %s of volume %s" % (span(u64(8), u64(16)), names.text(guid_at(hob, 40)),
                                                        names.text(guid_at(hob, 24)))
    if hob_type == 0xFFFE:
        return "retired   %d bytes" % len(hob)
    if hob_type == 0xFFFF:
        return "end"
    return "type 0x%X, %d bytes" % (hob_type, len(hob))


def status_records(lines):
    """The status codes printed between STATUSCODES-BEGIN and -END: (type, value, instance)."""
    if "STATUSCODES-BEGIN" not in lines or "STATUSCODES-END" not in lines:
        return None
    records = []
    for line in lines[lines.index("STATUSCODES-BEGIN") + 1:lines.index("STATUSCODES-END")]:
        m = re.match(r"STATUS Type=0x([0-9A-Fa-f]+) Value=0x([0-9A-Fa-f]+) Instance=(\d+)$", line)
        require(m, "malformed status line %r" % line)
        records.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))))
    return records


class StatusCodes:
    """Names of status-code types and values, from the firmware's header."""

    def __init__(self):
        c = header_constants()
        pick = lambda prefix, ok=lambda n: True: {v: n[len(prefix):] for n, v in c.items() if n.startswith(prefix) and ok(n)}
        self.types = {1: "progress", 2: "error", 3: "debug"}
        self.severities = {v: n[len("EFI_ERROR_"):].lower() for n, v in c.items()
                           if n in ("EFI_ERROR_MINOR", "EFI_ERROR_MAJOR", "EFI_ERROR_UNRECOVERED", "EFI_ERROR_UNCONTAINED")}
        self.classes = {v: n[4:].replace("_", " ").lower() for n, v in c.items()
                        if n in ("EFI_COMPUTING_UNIT", "EFI_PERIPHERAL", "EFI_IO_BUS", "EFI_SOFTWARE")}
        self.subclasses = pick("EFI_SOFTWARE_", lambda n: c[n] & 0xFF000000 == 0x03000000 and c[n] != 0x03000000)
        self.progress = pick("EFI_SW_PC_")
        self.errors = pick("EFI_SW_EC_")
        # Operations of a subclass, by the subclass's short name: EFI_SW_<SUBCLASS>_PC_ and _EC_.
        self.specific = {}
        for n, v in c.items():
            m = re.match(r"EFI_SW_(\w+?)_(PC|EC)_(\w+)$", n)
            if m and m.group(1) not in ("PC", "EC") and v & 0x1000:
                self.specific[(m.group(1), m.group(2), v)] = m.group(3)

    def explain(self, code_type, value):
        kind = self.types.get(code_type & 0xFF, "type 0x%X" % code_type)
        severity = self.severities.get(code_type & 0xFF000000)
        if severity:
            kind += " (%s)" % severity
        cls = self.classes.get(value & 0xFF000000, "class 0x%02X" % (value >> 24))
        subclass = self.subclasses.get(value & 0xFFFF0000)
        operation = value & 0xFFFF
        words = subclass.replace("_", " ").lower() if subclass else "%s subclass 0x%02X" % (cls, (value >> 16) & 0xFF)
        table = self.progress if code_type & 0xFF == 1 else self.errors
        if operation & 0x1000 and subclass:
            op = self.specific.get((subclass, "PC" if code_type & 0xFF == 1 else "EC", operation))
        else:
            op = table.get(operation)
        op_text = op.replace("_", " ").lower() if op else "operation 0x%04X" % operation
        return "%-9s %s: %s" % (kind, words, op_text)


LOAD_LINE = re.compile(r"Loading PEIM at 0x([0-9A-Fa-f]+) EntryPoint=0x([0-9A-Fa-f]+) (\S+)")


def loads(lines):
    """Each "Loading PEIM" line: (image address, entry point, file name)."""
    return [(int(m.group(1), 16), int(m.group(2), 16), m.group(3)) for m in map(LOAD_LINE.match, lines) if m]


def read_log(path):
    return [l.rstrip("\r\n") for l in open(path, errors="replace")]


def hob_list_lines(lines, names, dispatched):
    """The decoded HOB list of a log, or a line saying why there is none."""
    try:
        base, data = hob_bytes(lines)
        hobs = walk_hobs(base, data)
    except DecodeError as error:
        return ["HOB list: %s" % error]
    constants = HobConstants()
    out = ["HOB list at 0x%X (%d HOBs, %d bytes):" % (base, len(hobs), len(data))]
    for hob_type, offset, hob in hobs:
        line = "  +0x%04X %s" % (offset, explain_hob(hob_type, hob, names, constants))
        if hob_type == 2:
            start, length = struct.unpack_from("<QQ", hob, 24)
            held = [name for address, _, name in dispatched if start <= address < start + length]
            if held:
                line += "  holds %s" % ", ".join(held)
        out.append(line)
    return out


def status_lines(records):
    codes = StatusCodes()
    out = ["Status codes (%d):" % len(records)]
    for code_type, value, instance in records:
        out.append("  %s  (0x%08X 0x%08X%s)" % (codes.explain(code_type, value), code_type, value,
                                                " instance %d" % instance if instance else ""))
    return out


GUID_TEXT = re.compile(r"\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b")


def show_log(path, names):
    """The debug log for people: GUIDs by name, the HOB list decoded where the
    firmware printed its own lines, the hexadecimal dump left to the file,
    the status codes decoded."""
    lines = read_log(path)
    dispatched = loads(lines)
    out = []
    at = 0
    decoded = False
    while at < len(lines):
        line = lines[at]
        if line.startswith("HOB ") and not decoded:
            while at < len(lines) and lines[at].startswith("HOB "):
                at += 1
            out.extend(hob_list_lines(lines, names, dispatched))
            decoded = True
            continue
        if line == "HOBLIST-BEGIN" and "HOBLIST-END" in lines[at:]:
            if not decoded:
                out.extend(hob_list_lines(lines, names, dispatched))
                decoded = True
            end = lines.index("HOBLIST-END", at)
            out.append("(the HOB list's hexadecimal dump, %d lines, is in %s)" % (end - at + 1, path))
            at = end + 1
            continue
        if line == "STATUSCODES-BEGIN" and "STATUSCODES-END" in lines[at:]:
            out.extend(status_lines(status_records(lines)))
            at = lines.index("STATUSCODES-END", at) + 1
            continue
        out.append(GUID_TEXT.sub(lambda m: names.name(uuid.UUID(m.group(0))) or m.group(0), line))
        at += 1
    return out


def verdict(path):
    """One line: what was dispatched, whether permanent memory was installed,
    whether the DXE IPL was reached (and the first assertion, if one failed)."""
    lines = read_log(path)
    dispatched = [name.rsplit(".", 1)[0] for _, _, name in loads(lines)]
    parts = ["%d PEIM load%s (%s)" % (len(dispatched), "" if len(dispatched) == 1 else "s",
                                      ", ".join(dispatched) or "none")]
    memory = [m for m in map(re.compile(r"PeiInstallPeiMemory MemoryBegin 0x([0-9A-Fa-f]+), "
                                        r"MemoryLength 0x([0-9A-Fa-f]+)").match, lines) if m]
    if memory:
        begin, length = int(memory[-1].group(1), 16), int(memory[-1].group(2), 16)
        parts.append("permanent memory installed: %d MiB at 0x%X" % (length >> 20, begin))
    else:
        parts.append("no permanent memory installed")
    reached = "DXE IPL Entry" in lines
    parts.append("the DXE IPL was reached" if reached else "the DXE IPL was not reached")
    failed = [l for l in lines if l.startswith("ASSERT")]
    if failed:
        parts.append("assertion failed: %s" % failed[0])
    return "; ".join(parts)


FLASH_UNIT = 64 * 1024


def flash_problem(data):
    """Why QEMU could not boot data as this firmware's flash image, or None."""
    if len(data) < FLASH_UNIT or len(data) % FLASH_UNIT:
        return "%d bytes: QEMU takes flash images in whole 64 KiB units" % len(data)
    if not find_volumes(data):
        return "no firmware volume in it: not a flash image of this firmware"
    if data[-16:] in (b"\xFF" * 16, bytes(16)):
        return "the 16 bytes at its top, where the processor starts, hold no reset vector"
    return None


def print_log(path, names):
    lines = read_log(path)
    out = []
    dispatched = loads(lines)
    out.append("PEIMs loaded (%d):" % len(dispatched))
    for address, entry, name in dispatched:
        out.append("  0x%011X  entry 0x%011X  %s" % (address, entry, name))
    out.extend(hob_list_lines(lines, names, dispatched))
    records = status_records(lines)
    if records is not None:
        out.extend(status_lines(records))
    return out


# --- images: flash, volumes, files, sections ------------------------------------

FFS2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3")
FFS3 = uuid.UUID("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A")
FILE_TYPES = {0x01: "raw", 0x02: "freeform", 0x03: "SEC core", 0x04: "PEI core", 0x05: "DXE core", 0x06: "PEIM",
              0x07: "driver", 0x08: "combined PEIM/driver", 0x09: "application", 0x0A: "MM", 0x0B: "FV image",
              0x0C: "combined MM/DXE", 0x0D: "MM core", 0x0E: "MM standalone", 0x0F: "MM core standalone",
              0xF0: "pad"}
SECTION_TYPES = {0x01: "compression", 0x02: "GUID-defined", 0x03: "disposable", 0x10: "PE32", 0x11: "PIC", 0x12: "TE",
                 0x13: "DXE depex", 0x14: "version", 0x15: "user interface", 0x16: "compatibility16",
                 0x17: "FV image", 0x18: "freeform subtype GUID", 0x19: "raw", 0x1B: "PEI depex", 0x1C: "MM depex"}
FILE_STATES = [(0x20, "header invalid"), (0x10, "deleted"), (0x08, "marked for update"), (0x04, "data valid"),
               (0x02, "header valid"), (0x01, "header construction")]
FFS_ALIGNMENTS = [1, 16, 128, 512, 1024, 4096, 32768, 65536]
MAX_NESTING = 8
DEPEX_OPS = {0x00: "BEFORE", 0x01: "AFTER", 0x02: "PUSH", 0x03: "AND", 0x04: "OR", 0x05: "NOT", 0x06: "TRUE",
             0x07: "FALSE", 0x08: "END", 0x09: "SOR"}


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def u64(data, at):
    return struct.unpack_from("<Q", data, at)[0]


def decode_depex(code, names):
    """Byte code to infix text, e.g. "gA AND NOT (gB OR gC)"."""
    stack = []   # (text, precedence): OR 1, AND 2, NOT 3, operand 4
    prefix = ""
    at = 0
    while at < len(code):
        op = code[at]
        require(op in DEPEX_OPS, "unknown depex opcode 0x%02X at byte %d" % (op, at))
        if op in (0x00, 0x01, 0x02):
            require(at + 17 <= len(code), "depex %s without its GUID" % DEPEX_OPS[op])
            guid = guid_at(code, at + 1)
            operand = names.name(guid) or str(guid).upper()
            if op == 0x02:
                stack.append((operand, 4))
            else:
                stack.append(("%s %s" % (DEPEX_OPS[op], operand), 4))
            at += 17
            continue
        if op in (0x06, 0x07):
            stack.append((DEPEX_OPS[op], 4))
        elif op == 0x05:
            require(stack, "depex NOT without an operand")
            text, precedence = stack.pop()
            stack.append(("NOT " + (text if precedence >= 3 else "(%s)" % text), 3))
        elif op in (0x03, 0x04):
            require(len(stack) >= 2, "depex %s with fewer than two operands" % DEPEX_OPS[op])
            mine = 2 if op == 0x03 else 1
            (b, pb), (a, pa) = stack.pop(), stack.pop()
            wrap = lambda t, p: t if p >= mine else "(%s)" % t
            stack.append(("%s %s %s" % (wrap(a, pa), DEPEX_OPS[op], wrap(b, pb)), mine))
        elif op == 0x09:
            prefix = "SOR "
        elif op == 0x08:
            require(at + 1 == len(code) and len(stack) == 1, "depex END does not leave one value at the end")
            return prefix + stack[0][0]
        at += 1
    raise DecodeError("depex without END")


def image_info(data):
    """Headers of a PE32/PE32+ or TE image: a dict, or a DecodeError."""
    require(len(data) >= 64, "image of %d bytes" % len(data))
    info = {}
    if data[:2] == b"VZ":
        machine, sections, subsystem, stripped, entry, base_of_code, image_base = struct.unpack_from("<HBBHIIQ", data, 2)
        reloc_rva, reloc_size, debug_rva, debug_size = struct.unpack_from("<IIII", data, 24)
        shift = stripped - 40
        info.update(format="TE", machine=machine, subsystem=subsystem, entry=entry, image_base=image_base,
                    stripped=stripped, shift=shift, table=40, sections=sections, debug=(debug_rva, debug_size))
    else:
        require(data[:2] == b"MZ", "neither a PE nor a TE image")
        pe = u32(data, 0x3C)
        require(pe + 24 <= len(data) and data[pe:pe + 4] == b"PE\0\0", "no PE header")
        machine, sections = struct.unpack_from("<HH", data, pe + 4)
        optional_size = u16(data, pe + 20)
        optional = pe + 24
        magic = u16(data, optional)
        require(magic in (0x10B, 0x20B), "unknown optional-header magic 0x%X" % magic)
        plus = magic == 0x20B
        entry = u32(data, optional + 16)
        image_base = u64(data, optional + 24) if plus else u32(data, optional + 28)
        size_of_image, size_of_headers = struct.unpack_from("<II", data, optional + 56)
        subsystem = u16(data, optional + 68)
        directories = optional + (112 if plus else 96)
        count = u32(data, directories - 4)
        debug = struct.unpack_from("<II", data, directories + 6 * 8) if count > 6 else (0, 0)
        info.update(format="PE32+" if plus else "PE32", machine=machine, subsystem=subsystem, entry=entry,
                    image_base=image_base, size_of_image=size_of_image, size_of_headers=size_of_headers, shift=0,
                    table=optional + optional_size, sections=sections, debug=debug)
    info["section_list"] = []
    for index in range(info["sections"]):
        at = info["table"] + 40 * index
        require(at + 40 <= len(data), "section table runs past the image")
        name = data[at:at + 8].rstrip(b"\0").decode(errors="replace")
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        info["section_list"].append((name, rva, virtual_size or raw_size, raw))
    info["debug_name"] = debug_name(data, info)
    return info


def file_offset(info, rva):
    """File offset of an RVA: TE images are shifted, PE sections map by their raw pointer."""
    if info["format"] == "TE":
        return rva - info["shift"]
    for _, start, size, raw in info["section_list"]:
        if start <= rva < start + size:
            return raw + rva - start
    return rva


def debug_name(data, info):
    """The file name in the image's CodeView record, without its folder."""
    rva, size = info["debug"]
    if size < 28:
        return None
    entry = file_offset(info, rva)
    if entry + 28 > len(data) or u32(data, entry + 12) != 2:   # CodeView
        return None
    record = file_offset(info, u32(data, entry + 20))
    if record + 24 > len(data) or data[record:record + 4] != b"RSDS":
        return None
    name = data[record + 24:record + u32(data, entry + 16)].split(b"\0")[0].decode(errors="replace")
    return re.split(r"[\\/]", name)[-1] or None


MACHINES = {0x8664: "x64", 0x14C: "IA32", 0xAA64: "AArch64", 0xEBC: "EBC"}
SUBSYSTEMS = {10: "EFI application", 11: "boot-services driver", 12: "runtime driver"}


def image_lines(data, indent):
    info = image_info(data)
    base = info["image_base"]
    lines = ["%s%s image for %s, %s%s" % (
        indent, info["format"], MACHINES.get(info["machine"], "machine 0x%X" % info["machine"]),
        SUBSYSTEMS.get(info["subsystem"], "subsystem %d" % info["subsystem"]),
        ", %s" % info["debug_name"] if info["debug_name"] else "")]
    if info["format"] == "TE":
        lines[0] += ": header at 0x%X, entry 0x%X (image base 0x%X, %d header bytes stripped)" % (
            base + info["shift"], base + info["entry"], base, info["stripped"])
    else:
        lines[0] += ": image base 0x%X, entry 0x%X, %d bytes in memory" % (base, base + info["entry"],
                                                                      info["size_of_image"])
    for name, rva, size, _ in info["section_list"]:
        lines.append("%s  %-8s 0x%06X +0x%X" % (indent, name, rva, size))
    return lines, info


def section_list(data, start, end, ffs3, depth, names, indent, out, found):
    """Decodes the sections in data[start:end] into out."""
    require(depth <= MAX_NESTING, "sections nest deeper than %d levels" % MAX_NESTING)
    at = start
    while at + 4 <= end:
        size = int.from_bytes(data[at:at + 3], "little")
        kind = data[at + 3]
        header = 4
        if size == 0xFFFFFF:
            require(at + 8 <= end, "section at 0x%X is cut short" % at)
            size, header = u32(data, at + 4), 8
        require(header <= size <= end - at, "section at 0x%X has size %d, %d bytes remain" % (at, size, end - at))
        body = data[at + header:at + size]
        label = SECTION_TYPES.get(kind, "type 0x%02X" % kind)
        line = "%s%s section, %d bytes" % (indent, label, size)
        extra = []
        try:
            if kind == 0x19:
                found.setdefault("raw", body)
            elif kind == 0x15:
                text = body.decode("utf-16-le", errors="replace").split("\0")[0]
                line += ": \"%s\"" % text
                found.setdefault("ui", text)
            elif kind == 0x14 and len(body) >= 2:
                line += ": build %d \"%s\"" % (u16(body, 0), body[2:].decode("utf-16-le", errors="replace").split("\0")[0])
            elif kind in (0x13, 0x1B, 0x1C):
                line += ": %s" % decode_depex(body, names)
            elif kind in (0x10, 0x12):
                extra, info = image_lines(body, indent + "  ")
                found.setdefault("image", info)
            elif kind == 0x17:
                extra = volume_lines(body, 0, names, depth + 1, indent + "  ")
            elif kind == 0x01 and len(body) >= 5:
                line += ", %s" % ("not compressed" if body[4] == 0 else "compression type %d" % body[4])
                if body[4] == 0:
                    section_list(data, at + header + 5, at + size, ffs3, depth + 1, names, indent + "  ", extra, found)
            elif kind == 0x02 and len(body) >= 20:
                definition, offset, attributes = guid_at(body, 0), u16(body, 16), u16(body, 18)
                line += ": %s, attributes 0x%X" % (names.text(definition), attributes)
                if not attributes & 1:
                    section_list(data, at + offset, at + size, ffs3, depth + 1, names, indent + "  ", extra, found)
        except (DecodeError, struct.error) as error:
            line += " (cannot decode: %s)" % error
        out.append(line)
        out.extend(extra)
        at += (size + 3) & ~3


def file_state(state, polarity):
    if polarity:
        state ^= 0xFF
    for bit, name in FILE_STATES:
        if state & bit:
            return name
    return "none"


APRIORI = uuid.UUID("1B45CC0A-156A-428A-AF62-49864DA0E6E6")


def volume_lines(data, offset, names, depth=0, indent="", origin=0):
    """A firmware volume at data[offset:] in words, file offsets shown from
    origin. The files are walked twice: the first walk learns their names,
    which the a-priori list uses."""
    walk_volume(data, offset, names, depth, indent, origin)
    return walk_volume(data, offset, names, depth, indent, origin)


def walk_volume(data, offset, names, depth, indent, origin, files=None):
    require(depth <= MAX_NESTING, "volumes nest deeper than %d levels" % MAX_NESTING)
    require(offset + 56 <= len(data) and data[offset + 40:offset + 44] == b"_FVH", "no volume at 0x%X" % offset)
    file_system = guid_at(data, offset + 16)
    length = u64(data, offset + 32)
    attributes = u32(data, offset + 44)
    header_length = u16(data, offset + 48)
    ext = u16(data, offset + 52)
    require(header_length >= 56 and offset + length <= len(data), "volume at 0x%X runs past the data" % offset)
    checksum = sum(u16(data, offset + i) for i in range(0, header_length, 2)) & 0xFFFF
    polarity = (attributes >> 11) & 1
    ffs3 = file_system == FFS3
    out = ["%svolume at 0x%X, %d bytes, %s, erase polarity %d, alignment %d, header checksum %s" % (
        indent, offset, length, "FFS3" if ffs3 else "FFS2" if file_system == FFS2 else names.text(file_system),
        polarity, 1 << ((attributes >> 16) & 0x1F), "ok" if checksum == 0 else "WRONG")]
    if ext:
        out[0] += ", name %s" % names.text(guid_at(data, offset + ext))
    at = header_length
    erased = 0xFF if polarity else 0
    while at + 24 <= length:
        base = offset + at
        if data[base:base + 24] == bytes([erased]) * 24:
            break
        name = guid_at(data, base)
        kind, attrs = data[base + 18], data[base + 19]
        large = attrs & 0x01
        header = 32 if large else 24
        size = u64(data, base + 24) if large else int.from_bytes(data[base + 20:base + 23], "little")
        if size < header or at + size > length:
            out.append("%s  file at +0x%X: size %d does not fit the volume; the walk stops" % (indent, at - origin, size))
            break
        state = file_state(data[base + 23], polarity)
        header_sum = (sum(data[base:base + header]) - data[base + 17] - data[base + 23]) & 0xFF
        if attrs & 0x40:
            data_ok = (sum(data[base + header:base + size]) + data[base + 17]) & 0xFF == 0
        else:
            data_ok = data[base + 17] == 0xAA
        found = {}
        body = []
        if kind != 0xF0:
            try:
                section_list(data, base + header, base + size, ffs3, depth, names, indent + "    ", body, found)
            except DecodeError as error:
                body.append("%s    (sections cannot be decoded: %s)" % (indent, error))
        if files is not None:
            files.append((kind, found))
        label = found.get("ui") or (found["image"]["debug_name"].rsplit(".", 1)[0]
                                    if found.get("image") and found["image"]["debug_name"] else None)
        if label:
            names.add(name, label)
        if name == APRIORI and "raw" in found:
            listed_names = [names.name(guid_at(found["raw"], i)) or str(guid_at(found["raw"], i)).upper()
                            for i in range(0, len(found["raw"]) - 15, 16)]
            body.append("%s    a-priori order: %s" % (indent, ", ".join(listed_names)))
        line = "%s  +0x%06X %s  %s, %d bytes, %s, checksums %s" % (
            indent, at - origin, names.text(name) if kind != 0xF0 else "pad", FILE_TYPES.get(kind, "type 0x%02X" % kind), size,
            state, "ok" if header_sum == 0 and data_ok else "header %s, data %s" % (
                "ok" if header_sum == 0 else "WRONG", "ok" if data_ok else "WRONG"))
        alignment = FFS_ALIGNMENTS[(attrs >> 3) & 7]
        if alignment > 1:
            line += ", data aligned %d" % alignment
        out.append(line)
        out.extend(body)
        at += (size + 7) & ~7
    return out


def find_volumes(data):
    """Offsets of the volumes in a flash image: a "_FVH" signature, a length
    that fits and a header that sums to zero, on 16-byte boundaries."""
    found = []
    at = 0
    while at + 56 <= len(data):
        if data[at + 40:at + 44] == b"_FVH":
            length, header_length = u64(data, at + 32), u16(data, at + 48)
            if 56 <= header_length <= length <= len(data) - at and \
                    sum(u16(data, at + i) for i in range(0, header_length, 2)) & 0xFFFF == 0:
                found.append(at)
                at += (length + 15) & ~15
                continue
        at += 16
    return found


def file_lines(data, names):
    """A lone FFS file: wrapped in a scratch volume header to reuse the walk."""
    header = bytearray(72)
    header[16:32] = FFS3.bytes_le
    length = 72 + ((len(data) + 7) & ~7)
    struct.pack_into("<QIIHHHBB", header, 32, length, 0x4856465F, 0x800, 72, 0, 0, 0, 2)
    struct.pack_into("<II", header, 56, 1, length)
    volume = bytes(header) + data + b"\xFF" * (length - 72 - len(data))
    return ["FFS file, %d bytes" % len(data)] + volume_lines(volume, 0, names, origin=72)[1:]


def print_image(path, names):
    data = open(path, "rb").read()
    if data[40:44] == b"_FVH":
        return volume_lines(data, 0, names)
    if data[:2] in (b"MZ", b"VZ"):
        return image_lines(data, "")[0]
    volumes = find_volumes(data)
    if volumes:
        out = ["flash image, %d bytes, %d volume%s" % (len(data), len(volumes), "" if len(volumes) == 1 else "s")]
        gaps, covered = [], 0
        for offset in volumes:
            gaps.append((covered, offset))
            covered = offset + u64(data, offset + 32)
        gaps.append((covered, len(data)))
        fill = max(set(data[covered:]) or {0xFF}, key=data[covered:].count) if covered < len(data) else 0xFF
        for (start, end), offset in zip(gaps, volumes + [None]):
            stripped = data[start:end].strip(bytes([fill]))
            if stripped:
                first = start + data[start:end].index(stripped[:1])
                last = start + len(data[start:end].rstrip(bytes([fill])))
                out.append("  0x%06X +0x%X: data outside any volume%s" % (
                    first, last - first, " (up to the top: the reset vector)" if last == len(data) else ""))
            if offset is not None:
                out.extend(volume_lines(data, offset, names, indent="  "))
        return out
    if len(data) >= 24 and (int.from_bytes(data[20:23], "little") == len(data) or
                            (data[19] & 1 and len(data) >= 32 and u64(data, 24) == len(data))):
        return file_lines(data, names)
    raise DecodeError("neither a flash image, a volume, an FFS file nor a PE/TE image")


# --- symbols for gdb ------------------------------------------------------------

RUN_IN_PLACE = (0x03, 0x04, 0x06, 0x08)   # SEC core, PEI core, PEIM, combined: rebased where they run


def debug_files(folder):
    """NAME -> NAME.efi.debug below folder (the firmware build)."""
    found = {}
    for root, _, files in sorted(os.walk(folder)):
        for name in sorted(files):
            if name.endswith(".efi.debug"):
                found.setdefault(name[:-len(".efi.debug")], os.path.join(root, name))
    return found


def symbol_commands(lines, flash, folder):
    """gdb commands that load each image's DWARF symbols where it runs: the
    images that run in place from the flash's volumes, and each "Loading
    PEIM" line of the log (a PEIM copied to memory runs at a second place).
    The offset of a symbol file is where the entry point runs less where the
    debug file puts it."""
    placed = []
    for offset in find_volumes(flash):
        files = []
        walk_volume(flash, offset, Names(include=""), 0, "", 0, files)
        for kind, found in files:
            info = found.get("image")
            if kind in RUN_IN_PLACE and info and info["debug_name"]:
                placed.append((info["debug_name"].rsplit(".", 1)[0], info["image_base"] + info["entry"]))
    placed += [(name.rsplit(".", 1)[0], entry) for _, entry, name in loads(lines)]
    symbols = debug_files(folder)
    commands = ["set architecture i386:x86-64"]
    done = set()
    for name, entry in placed:
        if (name, entry) in done:
            continue
        done.add((name, entry))
        path = symbols.get(name)
        if path is None:
            commands.append("echo no symbols for %s (no %s.efi.debug below %s)\\n" % (name, name, folder))
            continue
        info = image_info(open(path, "rb").read())
        slide = (entry - info["image_base"] - info["entry"]) % (1 << 64)
        # Through Python, so that gdb's two lines per file stay out of the session.
        commands.append('python gdb.execute("add-symbol-file %s -o 0x%X", to_string=True)' % (path, slide))
    loaded = len(commands) - 1 - sum(c.startswith("echo") for c in commands)
    commands.append("echo symbols of %d PEI images loaded where they run\\n" % loaded)
    return commands


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    commands = ("log", "image", "gdb", "show", "verdict", "check-flash")
    if len(argv) < 2 or argv[0] not in commands or (argv[0] == "gdb" and len(argv) != 4):
        print("quil_decode: %s (quil_decode.py --help)" % (
            "unknown command \"%s\"" % argv[0] if argv and argv[0] not in commands else "wrong number of arguments"),
            file=sys.stderr)
        return 2
    command, path, rest = argv[0], argv[1], argv[2:]
    if command == "gdb":
        try:
            lines = [l.rstrip("\r\n") for l in open(path, errors="replace")]
            print("\n".join(symbol_commands(lines, open(rest[0], "rb").read(), rest[1])))
            return 0
        except (DecodeError, OSError, ValueError, struct.error) as error:
            print("quil_decode: %s: %s" % (path, error), file=sys.stderr)
            return 1
    if command in ("verdict", "check-flash"):
        try:
            if command == "verdict":
                print(verdict(path))
                return 0
            problem = flash_problem(open(path, "rb").read())
        except (DecodeError, OSError, ValueError, struct.error) as error:
            problem = str(error)
        if problem:
            print("quil_decode: %s: %s" % (path, problem), file=sys.stderr)
            return 1
        return 0
    names = Names()
    try:
        while rest:
            option = rest.pop(0)
            if option != "--names" or not rest:
                print("quil_decode: unknown option %s (quil_decode.py --help)" % option, file=sys.stderr)
                return 2
            names.read_names_file(rest.pop(0))
        lines = {"log": print_log, "show": show_log, "image": print_image}[command](path, names)
    except (DecodeError, OSError, ValueError, struct.error) as error:
        print("quil_decode: %s: %s" % (path, error), file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
