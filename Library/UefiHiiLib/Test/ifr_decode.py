#!/usr/bin/env python3
"""A small decoder of HII packages and IFR opcodes, written from the UEFI
IFR definitions on its own (it shares no code or tables with the C++ side),
so the bytes the opcode builder and the package tool produce are checked by
a second reading of the format.

    ifr_decode.py dump FILE            decode a forms package, a package list or a
                                       blob (length word + packages) and print it
    ifr_decode.py check-builders FILE  check the opcode builder's output cases
    ifr_decode.py check-sample FILE    check the package tool's sample source
"""
import re
import struct
import sys
import uuid

# Opcode -> (name, [(field, struct format)...]) for the fixed part after the
# two-byte header. "Q" stands for the 11-byte question header.
STATEMENT = [("prompt", "H"), ("help", "H")]
QUESTION = STATEMENT + [("qid", "H"), ("varid", "H"), ("varoffset", "H"), ("qflags", "B")]

OPCODES = {
    0x01: ("FORM", [("formid", "H"), ("title", "H")]),
    0x02: ("SUBTITLE", STATEMENT + [("flags", "B")]),
    0x03: ("TEXT", STATEMENT + [("text2", "H")]),
    0x05: ("ONE_OF", QUESTION + [("flags", "B")]),
    0x06: ("CHECKBOX", QUESTION + [("flags", "B")]),
    0x07: ("NUMERIC", QUESTION + [("flags", "B")]),
    0x08: ("PASSWORD", QUESTION + [("minsize", "H"), ("maxsize", "H")]),
    0x09: ("ONE_OF_OPTION", [("option", "H"), ("flags", "B"), ("type", "B")]),
    0x0A: ("SUPPRESS_IF", []),
    0x0C: ("ACTION", QUESTION),
    0x0E: ("FORM_SET", [("guid", "16s"), ("title", "H"), ("help", "H"), ("flags", "B")]),
    0x0F: ("REF", QUESTION + [("formid", "H")]),
    0x12: ("EQ_ID_VAL", [("qid", "H"), ("value", "H")]),
    0x15: ("AND", []),
    0x16: ("OR", []),
    0x17: ("NOT", []),
    0x19: ("GRAY_OUT_IF", []),
    0x1C: ("STRING", QUESTION + [("minsize", "B"), ("maxsize", "B"), ("flags", "B")]),
    0x1E: ("DISABLE_IF", []),
    0x23: ("ORDERED_LIST", QUESTION + [("maxcontainers", "B"), ("flags", "B")]),
    0x24: ("VARSTORE", [("guid", "16s"), ("varid", "H"), ("size", "H")]),
    0x25: ("VARSTORE_NAME_VALUE", [("varid", "H"), ("guid", "16s")]),
    0x26: ("VARSTORE_EFI", [("varid", "H"), ("guid", "16s"), ("attributes", "I"), ("size", "H")]),
    0x29: ("END", []),
    0x40: ("QUESTION_REF1", [("qid", "H")]),
    0x46: ("TRUE", []),
    0x47: ("FALSE", []),
    0x5B: ("DEFAULT", [("defaultid", "H"), ("type", "B")]),
    0x5C: ("DEFAULTSTORE", [("name", "H"), ("defaultid", "H")]),
    0x5F: ("GUID", [("guid", "16s")]),
}

# Value widths by IFR value type: u8 u16 u32 u64 bool time date string.
VALUE_WIDTH = {0: 1, 1: 2, 2: 4, 3: 8, 4: 1, 5: 3, 6: 4, 7: 2}
INT_FORMAT = {1: "B", 2: "H", 4: "I", 8: "Q"}
IFR_EXTENSION_GUID = uuid.UUID("0F0B1735-87A0-4193-B266-538C38AF48CE")


class DecodeError(Exception):
    pass


def read_fields(body, layout, where):
    fields, offset = {}, 0
    for name, fmt in layout:
        size = struct.calcsize("<" + fmt)
        if offset + size > len(body):
            raise DecodeError("%s: %d bytes are too short for %s" % (where, len(body) + 2, name))
        (value,) = struct.unpack_from("<" + fmt, body, offset)
        if fmt == "16s":
            value = uuid.UUID(bytes_le=value)
        fields[name] = value
        offset += size
    return fields, body[offset:]


def read_int(data, width, where):
    if len(data) < width or width not in INT_FORMAT:
        raise DecodeError("%s: value of %d bytes missing" % (where, width))
    return struct.unpack_from("<" + INT_FORMAT[width], data)[0], data[width:]


def decode_tail(name, fields, rest, length, where):
    """The variable part that follows an opcode's fixed fields."""
    if name in ("NUMERIC", "ONE_OF"):
        width = 1 << (fields["flags"] & 3)
        for key in ("min", "max", "step"):
            fields[key], rest = read_int(rest, width, where)
    elif name in ("ONE_OF_OPTION", "DEFAULT"):
        width = VALUE_WIDTH.get(fields["type"])
        if width is None:
            raise DecodeError("%s: value type %d" % (where, fields["type"]))
        if fields["type"] in (5, 6):
            fields["value"], rest = rest[:width], rest[width:]
        else:
            fields["value"], rest = read_int(rest, width, where)
    elif name == "FORM_SET":
        for index in range(fields["flags"] & 3):
            if len(rest) < 16:
                raise DecodeError("%s: class GUID %d missing" % (where, index))
            fields.setdefault("classes", []).append(uuid.UUID(bytes_le=bytes(rest[:16])))
            rest = rest[16:]
    elif name == "REF":
        # REF2 to REF4: referenced question, form set, device path, as the length reaches
        for key, fmt in (("refqid", "H"), ("formset", "16s"), ("devicepath", "H")):
            if not rest:
                break
            more, rest = read_fields(rest, [(key, fmt)], where)
            fields.update(more)
        if length not in (15, 17, 33, 35):
            raise DecodeError("%s: REF of %d bytes" % (where, length))
    elif name in ("VARSTORE", "VARSTORE_EFI"):
        end = rest.find(b"\0")
        if end < 0:
            raise DecodeError("%s: store name not terminated" % where)
        fields["name"], rest = rest[:end].decode("ascii"), rest[end + 1:]
    elif name == "ACTION" and rest:
        more, rest = read_fields(rest, [("config", "H")], where)
        fields.update(more)
    elif name == "GUID" and fields["guid"] == IFR_EXTENSION_GUID and rest:
        kind, rest = rest[0], rest[1:]
        fields["extend"] = {0: "LABEL", 1: "BANNER", 2: "TIMEOUT", 3: "CLASS", 4: "SUBCLASS"}.get(kind, kind)
        if kind == 1:
            more, rest = read_fields(rest, [("title", "H"), ("line", "H"), ("align", "B")], where)
        else:
            more, rest = read_fields(rest, [("number", "H")], where)
        fields.update(more)
    elif name == "GUID":
        fields["data"], rest = bytes(rest), b""
    return rest


def decode_opcodes(data, where="opcodes", strict=True):
    """List of (name, fields) for every opcode (fields carry 'scope' and
    'length') and the scope depth left at the end. Strict: an END without a
    scope is an error (a whole package); otherwise it counts below zero (a
    piece of one)."""
    ops, offset, depth = [], 0, 0
    while offset < len(data):
        if len(data) - offset < 2:
            raise DecodeError("%s+%d: truncated header" % (where, offset))
        code, length_byte = data[offset], data[offset + 1]
        length, scope = length_byte & 0x7F, length_byte >> 7
        at = "%s+%d" % (where, offset)
        if length < 2 or offset + length > len(data):
            raise DecodeError("%s: opcode 0x%02X length %d" % (at, code, length))
        name, layout = OPCODES.get(code, ("OP_%02X" % code, []))
        body = bytes(data[offset + 2:offset + length])
        fields, rest = read_fields(body, layout, at)
        rest = decode_tail(name, fields, rest, length, at)
        if rest:
            raise DecodeError("%s: %s has %d bytes left over" % (at, name, len(rest)))
        fields.update(scope=scope, length=length)
        ops.append((name, fields))
        depth += scope
        if name == "END":
            depth -= 1
            if depth < 0 and strict:
                raise DecodeError("%s: END without a scope" % at)
        offset += length
    return ops, depth


def decode_packages(data, where="packages"):
    """Packages of a run of package headers: list of (type, bytes)."""
    packages, offset = [], 0
    while offset < len(data):
        header = struct.unpack_from("<I", data, offset)[0]
        length, kind = header & 0xFFFFFF, header >> 24
        if length < 4 or offset + length > len(data):
            raise DecodeError("%s+%d: package length %d" % (where, offset, length))
        packages.append((kind, bytes(data[offset:offset + length])))
        offset += length
    return packages


def decode_string_package(package):
    """(language, language-name id, {string id: text}) of a string package."""
    hdr_size, info_offset = struct.unpack_from("<II", package, 4)
    language_name = struct.unpack_from("<H", package, 44)[0]
    language = package[46:hdr_size].split(b"\0")[0].decode("ascii")
    strings, offset, string_id = {}, info_offset, 1
    while True:
        kind = package[offset]
        offset += 1
        if kind == 0x00:
            break
        if kind == 0x14:
            end = offset
            while package[end:end + 2] != b"\0\0":
                end += 2
            strings[string_id] = package[offset:end].decode("utf-16-le")
            offset, string_id = end + 2, string_id + 1
        elif kind == 0x22:
            string_id += package[offset]
            offset += 1
        elif kind == 0x21:
            string_id += struct.unpack_from("<H", package, offset)[0]
            offset += 2
        else:
            raise DecodeError("string block type 0x%02X" % kind)
    if offset != len(package):
        raise DecodeError("string package has %d bytes after END" % (len(package) - offset))
    return language, language_name, strings


# ---------------------------------------------------------------------------
# Checks.
# ---------------------------------------------------------------------------

def q(prompt, help_, qid, varid=0, varoffset=0, qflags=0):
    return dict(prompt=prompt, help=help_, qid=qid, varid=varid, varoffset=varoffset, qflags=qflags)


FORM_SET_GUID = uuid.UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")

# Expected decoding of each builder case written by the C++ test: opcode
# names in order, with the fields that matter and the opcode lengths.
BUILDER_CASES = {
    "End": [("END", dict(length=2, scope=0))],
    "OneOfOptionTime": [("ONE_OF_OPTION", dict(length=9, option=5, flags=0x00, type=5, value=b"\x0c\x22\x38"))],
    "OneOfOption16": [("ONE_OF_OPTION", dict(length=8, option=6, flags=0x10, type=1, value=0x1234))],
    "OneOfOption64": [("ONE_OF_OPTION", dict(length=14, option=7, flags=0x20, type=3, value=0x1122334455667788))],
    "Default32": [("DEFAULT", dict(length=9, defaultid=1, type=2, value=0xA5A5A5A5))],
    "Label": [("GUID", dict(length=21, guid=IFR_EXTENSION_GUID, extend="LABEL", number=0x1000))],
    "GuidTemplate": [("GUID", dict(length=20, guid=FORM_SET_GUID, data=b"\xab\xcd"))],
    "Action": [("ACTION", dict(length=15, config=0, **q(3, 4, 0x1000, qflags=0x04)))],
    "SubTitle": [("SUBTITLE", dict(length=7, prompt=9, help=10, flags=1, scope=1)), ("END", dict(length=2))],
    "Goto": [("REF", dict(length=15, formid=0x2000, **q(11, 12, 0x3000, qflags=0x10)))],
    "GotoExQuestion": [("REF", dict(length=17, formid=2, refqid=0x44, **q(1, 2, 3)))],
    "GotoExFormSet": [("REF", dict(length=33, formid=2, refqid=0, formset=FORM_SET_GUID, **q(1, 2, 3)))],
    "GotoExDevicePath": [("REF", dict(length=35, formid=2, refqid=0x44, formset=uuid.UUID(int=0),
                                      devicepath=0x77, **q(1, 2, 3)))],
    "CheckBox": [("CHECKBOX", dict(length=14, scope=0, flags=0x01, **q(5, 6, 0x10, 0x1000, 0x20, 0x01)))],
    "CheckBoxDefaults": [
        ("CHECKBOX", dict(length=14, scope=1, **q(5, 6, 0x10, 0x1000, 0x20))),
        ("DEFAULT", dict(length=6, defaultid=0, type=4, value=1)),
        ("END", dict(length=2)),
    ],
    "Numeric32": [("NUMERIC", dict(length=26, flags=0x02, min=1, max=0x10000, step=2,
                                   **q(7, 8, 0x11, 0x1000, 0x30)))],
    "Numeric64Defaults": [
        ("NUMERIC", dict(length=38, scope=1, flags=0x13, min=0, max=0xFFFFFFFFFFFF, step=0,
                         **q(7, 8, 0x12, 0x1000, 0x38, 0x04))),
        ("DEFAULT", dict(length=13, type=3, value=5)),
        ("END", dict(length=2)),
    ],
    "String": [("STRING", dict(length=16, minsize=1, maxsize=40, flags=0x01, **q(9, 10, 0x13, 0x1000, 0x40)))],
    "OneOf16": [
        ("ONE_OF", dict(length=20, scope=1, flags=0x01, min=0, max=0, step=0,
                        **q(11, 12, 0x14, 0x1000, 0x50, 0x80))),
        ("ONE_OF_OPTION", dict(length=8, option=20, type=1, value=1)),
        ("ONE_OF_OPTION", dict(length=8, option=21, type=1, value=2, flags=0x10)),
        ("END", dict(length=2)),
    ],
    "OrderedList": [
        ("ORDERED_LIST", dict(length=15, scope=1, maxcontainers=8, flags=0,
                              **q(13, 14, 0x15, 0x1000, 0x60, 0x04))),
        ("ONE_OF_OPTION", dict(length=10, option=22, type=2, value=0x01020304)),
        ("END", dict(length=2)),
    ],
    "Text": [("TEXT", dict(length=8, prompt=15, help=16, text2=17))],
}


def check_ops(name, ops, depth, expected, problems, expected_depth=0):
    if depth != expected_depth:
        problems.append("%s: scope depth %d at the end, expected %d" % (name, depth, expected_depth))
    if [op for op, _ in ops] != [op for op, _ in expected]:
        problems.append("%s: opcodes %s, expected %s" % (name, [o for o, _ in ops], [o for o, _ in expected]))
        return
    for index, ((op, fields), (_, want)) in enumerate(zip(ops, expected)):
        for key, value in want.items():
            if fields.get(key) != value:
                problems.append("%s[%d] %s: %s is %r, expected %r" % (name, index, op, key, fields.get(key), value))


def check_builders(path):
    problems, seen = [], set()
    with open(path) as dump:
        for line in dump:
            name, hex_bytes = line.split()
            seen.add(name)
            if name not in BUILDER_CASES:
                problems.append("unexpected case %s" % name)
                continue
            try:
                ops, depth = decode_opcodes(bytes.fromhex(hex_bytes), name, strict=False)
            except DecodeError as error:
                problems.append(str(error))
                continue
            check_ops(name, ops, depth, BUILDER_CASES[name], problems, -1 if name == "End" else 0)
    problems += ["case %s was not written" % name for name in sorted(set(BUILDER_CASES) - seen)]
    return problems


def arrays_of_source(path):
    """The byte arrays of a generated C++ source, by name."""
    text = open(path).read()
    arrays = {}
    for match in re.finditer(r"UINT8\s+(\w+)\[(\d+)\]\s*=\s*\{([^}]*)\}", text):
        data = bytes(int(value, 16) for value in re.findall(r"0x([0-9A-Fa-f]{2})", match.group(3)))
        if len(data) != int(match.group(2)):
            raise DecodeError("%s: %d bytes, declared %s" % (match.group(1), len(data), match.group(2)))
        arrays[match.group(1)] = data
    return arrays


def blob_packages(blob, name):
    length = struct.unpack_from("<I", blob)[0]
    if length != len(blob):
        raise DecodeError("%s: blob length %d, array %d" % (name, length, len(blob)))
    return decode_packages(blob[4:], name)


SAMPLE_GUID = uuid.UUID("3B8C0B6E-7D1A-4F0E-9C35-2A6F1D8E4B70")
PLATFORM_SETUP = uuid.UUID("93039971-8545-4B04-B45E-32EB8326040E")
SAMPLE_OPS = [
    ("FORM_SET", dict(guid=SAMPLE_GUID, title=3, help=4, flags=1, classes=[PLATFORM_SETUP], scope=1, length=39)),
    ("DEFAULTSTORE", dict(name=15, defaultid=0)),
    ("DEFAULTSTORE", dict(name=16, defaultid=1)),
    ("VARSTORE", dict(guid=SAMPLE_GUID, varid=0x1000, size=16, name="SampleData", length=33)),
    ("VARSTORE_EFI", dict(varid=0x1001, guid=SAMPLE_GUID, attributes=7, size=4, name="SampleEfi", length=36)),
    ("FORM", dict(formid=0x1001, title=3, scope=1)),
    ("SUBTITLE", dict(prompt=4, help=0, flags=0)),
    ("GUID", dict(extend="BANNER", title=3, line=1, align=2, length=24)),
    ("TEXT", dict(prompt=14, help=2, text2=12, length=8)),
    ("ACTION", dict(length=15, config=0, **q(11, 2, 0x104, qflags=0x04))),
    ("REF", dict(length=17, formid=0x1001, refqid=0x100, **q(11, 2, 0x105))),
    ("ORDERED_LIST", dict(length=15, scope=1, maxcontainers=4, flags=0, **q(11, 2, 0x106, 0x1000, 8))),
    ("ONE_OF_OPTION", dict(option=12, type=0, value=1, length=7)),
    ("ONE_OF_OPTION", dict(option=13, type=0, value=2, length=7)),
    ("END", {}),
    ("CHECKBOX", dict(scope=1, flags=1, **q(8, 9, 0x100, 0x1000, 0, 0x10))),
    ("DEFAULT", dict(defaultid=0, type=4, value=1)),
    ("END", {}),
    ("NUMERIC", dict(length=20, flags=1, min=1, max=10, step=1, **q(10, 2, 0x101, 0x1000, 2))),
    ("ONE_OF", dict(length=17, scope=1, flags=0, **q(11, 2, 0x102, 0x1000, 4))),
    ("ONE_OF_OPTION", dict(option=12, flags=0x10, type=0, value=0)),
    ("ONE_OF_OPTION", dict(option=13, flags=0, type=0, value=1)),
    ("END", {}),
    ("SUPPRESS_IF", dict(scope=1)),
    ("EQ_ID_VAL", dict(qid=0x100, value=0)),
    ("STRING", dict(minsize=0, maxsize=4, **q(14, 2, 0x103, 0x1000, 6))),
    ("END", {}),
    ("GUID", dict(extend="LABEL", number=0x2000)),
    ("GUID", dict(extend="LABEL", number=0xFFFF)),
    ("END", {}),
    ("END", {}),
]


def check_sample(path):
    problems = []
    arrays = arrays_of_source(path)
    forms = blob_packages(arrays["SampleBin"], "SampleBin")
    if [kind for kind, _ in forms] != [0x02]:
        return ["SampleBin holds packages %s" % [kind for kind, _ in forms]]
    ops, depth = decode_opcodes(forms[0][1][4:], "SampleBin")
    check_ops("SampleBin", ops, depth, SAMPLE_OPS, problems)

    strings = [decode_string_package(p) for kind, p in blob_packages(arrays["SampleStrings"], "SampleStrings")]
    if [language for language, _, _ in strings] != ["en-US", "fr-FR"]:
        problems.append("languages %s" % [language for language, _, _ in strings])
        return problems
    (_, en_name, en), (_, fr_name, fr) = strings
    expected_ids = [1, 2, 3, 4] + list(range(8, 17))
    for language, table in (("en-US", en), ("fr-FR", fr)):
        if sorted(table) != expected_ids:
            problems.append("%s ids %s" % (language, sorted(table)))
    checks = [(en_name, 1), (fr_name, 1), (en[1], "English"), (fr[1], "Français"), (fr[13], "Sûr"),
              (fr[9], en[9]), (en[3], "Sample Configuration"), (fr[3], "Configuration d'exemple")]
    problems += ["string check %d: %r is not %r" % (i, got, want) for i, (got, want) in enumerate(checks) if got != want]
    return problems


def dump(path):
    data = open(path, "rb").read()
    if len(data) >= 4 and struct.unpack_from("<I", data)[0] == len(data):
        data = data[4:]
    elif len(data) >= 20 and struct.unpack_from("<I", data, 16)[0] == len(data):
        data = data[20:]
    for kind, package in decode_packages(data):
        print("package type 0x%02X, %d bytes" % (kind, len(package)))
        if kind == 0x02:
            ops, _ = decode_opcodes(package[4:])
            for name, fields in ops:
                print("  %-14s %s" % (name, fields))
        elif kind == 0x04:
            print("  %s %s" % decode_string_package(package)[::2])


def main(argv):
    if len(argv) != 3 or argv[1] not in ("dump", "check-builders", "check-sample"):
        print(__doc__)
        return 2
    if argv[1] == "dump":
        dump(argv[2])
        return 0
    try:
        problems = check_builders(argv[2]) if argv[1] == "check-builders" else check_sample(argv[2])
    except DecodeError as error:
        problems = [str(error)]
    for problem in problems:
        print("FAIL:", problem)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
