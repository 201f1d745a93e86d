#!/usr/bin/env python3
"""The decoder reads what the image tool makes (an independent producer):
dependency expressions round-trip through the assembler, a flash image shows
its volume, files, sections, names and image headers, a damaged file shows
its wrong checksum; a debug log's HOB list and status codes are named; bad
input is refused in the tools' error format.

usage: decode_test.py QuilImageTool
"""
import os
import struct
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Common", "Test"))
import quil_decode  # noqa: E402
from tool_table import minimal_pe, run_table  # noqa: E402

A = "11111111-2222-3333-4444-555555555555"
B = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"
C = "01234567-89AB-CDEF-0123-456789ABCDEF"
FILE = "3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D99"
DECODER = os.path.join(HERE, "..", "quil_decode.py")

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def names():
    n = quil_decode.Names()
    for name, guid in (("gA", A), ("gB", B), ("gC", C)):
        n.add(uuid.UUID(guid), name)
    return n


def depex_round_trip(tool, folder):
    # The assembler's infix text back from its byte code, parentheses only where needed.
    for text, dxe in [("gA", False), ("gA AND gB", False), ("gA OR gB AND gC", False), ("(gA OR gB) AND NOT gC", False),
                      ("NOT (gA AND gB)", False), ("gA AND (gB OR gC) AND TRUE", False), ("NOT NOT gA", False),
                      ("SOR gA AND gB", True), ("BEFORE gA", True), ("AFTER gC", True)]:
        out = os.path.join(folder, "depex")
        subprocess.run([tool, "depex", "-o", out, "-D", "gA=" + A, "-D", "gB=" + B, "-D", "gC=" + C] +
                       (["--dxe"] if dxe else []) + [text], check=True)
        got = quil_decode.decode_depex(open(out, "rb").read(), names())
        expect(got == text, "depex %r decodes as %r" % (text, got))
    for code in (b"", b"\x06", b"\x06\x06\x08", b"\x03\x08", b"\x42\x08"):
        try:
            quil_decode.decode_depex(code, names())
            failures.append("depex %r decodes" % code)
        except quil_decode.DecodeError:
            pass


def flash(tool, folder):
    def run(*args):
        subprocess.run([tool] + list(args), check=True)

    path = lambda name: os.path.join(folder, name)
    debug = b"RSDS" + bytes(20) + b"C:\\build\\Sample.pdb\0"
    pe = minimal_pe(sections=((b".text", b"\xC3" * 32), (b".rdata", bytes(28) + debug)))
    # A debug directory entry (CodeView) pointing at the record in .rdata.
    pe = bytearray(pe)
    optional = 0x40 + 24
    struct.pack_into("<II", pe, optional + 112 + 6 * 8, 0x220, 28)
    struct.pack_into("<IIHHIIII", pe, 0x220, 0, 0, 0, 0, 2, len(debug), 0x220 + 28, 0x220 + 28)
    open(path("image.efi"), "wb").write(bytes(pe))
    run("depex", "-o", path("depex"), "-D", "gA=" + A, "-D", "gB=" + B, "gA AND NOT gB")
    run("section", "-o", path("depex.sec"), "--type", "pei-depex", path("depex"))
    run("section", "-o", path("image.sec"), "--type", "pe32", path("image.efi"))
    run("section", "-o", path("ui.sec"), "--type", "ui", "--text", "SampleModule")
    run("ffs", "-o", path("file.ffs"), "--name", FILE, "--type", "peim", "--align", "128",
        path("depex.sec"), path("image.sec"), path("ui.sec"))
    run("fv", "-o", path("volume.fv"), "--size", "64K", "--apriori", FILE, path("file.ffs"))
    run("flash", "-o", path("flash.fd"), "--size", "256K", "--at", "0x10000=" + path("volume.fv"))

    text = "\n".join(quil_decode.print_image(path("flash.fd"), names()))
    for want in ["flash image, 262144 bytes, 1 volume", "volume at 0x10000, 65536 bytes, FFS2, erase polarity 1",
                 "header checksum ok", "SampleModule (%s)  PEIM" % FILE, "data valid, checksums ok, data aligned 128",
                 "PEI depex section, 41 bytes: gA AND NOT gB", 'user interface section, 30 bytes: "SampleModule"',
                 "PE32+ image for x64, boot-services driver, Sample.pdb: image base 0x", "a-priori order: SampleModule"]:
        expect(want in text, "the flash decode lacks %r:\n%s" % (want, text))

    # One byte of the file's data changed: the data checksum no longer holds.
    data = bytearray(open(path("file.ffs"), "rb").read())
    data[-3] ^= 0xFF
    open(path("bad.ffs"), "wb").write(bytes(data))
    text = "\n".join(quil_decode.print_image(path("bad.ffs"), names()))
    expect("checksums header ok, data WRONG" in text, "the damaged file shows %r" % text)


def log(folder):
    # A HOB list as the stand-in DXE IPL dumps it: PHIT, a resource, the
    # status-code log with one record of two, the end.
    base = 0x7C030000
    log_data = struct.pack("<HHI", 0, 1, 2) + struct.pack("<III", 1, 0x03020002, 0) + bytes(12)
    hobs = [struct.pack("<HHIIIQQQQQ", 1, 56, 0, 9, 0, 0x80000000, 0x7C000000, 0x7FFD7000, base + 0x98 + 8,
                        base + 0x98),
            struct.pack("<HHI16sIIQQ", 3, 48, 0, bytes(16), 0, 7, 0x100000, 0x7FF00000),
            struct.pack("<HHI16s", 4, 24 + len(log_data), 0, uuid.UUID("060CC026-4C0D-4DDA-8F41-595FEF00A502").bytes_le)
            + log_data,
            struct.pack("<HHI", 0xFFFF, 8, 0)]
    dump = b"".join(hobs)
    lines = ["Loading PEIM at 0x0007FFEC158 EntryPoint=0x0007FFEC260 Prelude.efi", "HOBLIST-BEGIN",
             "BASE %016X" % base] + [dump[i:i + 32].hex() for i in range(0, len(dump), 32)] + [
        "HOBLIST-END", "STATUSCODES-BEGIN", "STATUS Type=0x00000001 Value=0x03020002 Instance=0", "STATUSCODES-END"]
    lines.insert(1, "Install PPI: F894643D-C449-42D1-8EA8-85BDD8C65BDE")
    path = os.path.join(folder, "debug.log")
    open(path, "w").write("\n".join(lines) + "\n")
    verdict = quil_decode.verdict(path)
    expect(verdict == "1 PEIM load (Prelude); no permanent memory installed; the DXE IPL was not reached",
           "verdict %r" % verdict)
    shown = quil_decode.show_log(path, names())
    expect("Install PPI: gEfiPeiMemoryDiscoveredPpiGuid" in shown, "show does not name the PPI: %s" % shown)
    expect(not any(line.startswith(dump[:16].hex()) for line in shown), "show prints the hexadecimal dump")
    expect("(the HOB list's hexadecimal dump, 9 lines, is in %s)" % path in shown, "show: %s" % shown)
    expect("  +0x0000 hand-off  boot mode with full configuration; memory [0x7C000000, 0x80000000), free "
           "[0x7C0300A0, 0x7FFD7000)" in shown, "show does not decode the HOB list: %s" % shown)
    text = "\n".join(quil_decode.print_log(path, names()))
    for want in ["PEIMs loaded (1):", "0x0007FFEC158  entry 0x0007FFEC260  Prelude.efi", "HOB list at 0x7C030000 (4 HOBs",
                 "hand-off  boot mode with full configuration; memory [0x7C000000, 0x80000000)",
                 "resource  [0x100000, 0x80000000) system memory (present, initialized, tested)",
                 "StatusCodeLogHobGuid (060CC026-4C0D-4DDA-8F41-595FEF00A502): status-code memory log: 1 of 2 records",
                 "progress  pei core: init begin  (0x00000001 0x03020002)"]:
        expect(want in text, "the log decode lacks %r:\n%s" % (want, text))


BAD_INPUT = [
    dict(what="help", args=["--help"], status=0, message="quil_decode.py log DEBUG.LOG"),
    dict(what="unknown command", args=["frobnicate", "x"], status=2, message=r'^quil_decode: unknown command "frobnicate"'),
    dict(what="a text file is no flash image", args=["check-flash", "{d}/notes"], files={"notes": "text\n" * 20000},
         status=1, message=r"^quil_decode: {d}/notes: 100000 bytes: QEMU takes flash images in whole 64 KiB units$"),
    dict(what="unknown option", args=["image", "{d}/x", "--colour"], files={"x": "x"}, status=2,
         message=r"^quil_decode: unknown option --colour"),
    dict(what="a missing file", args=["image", "{d}/absent"], status=1, message=r"^quil_decode: {d}/absent: "),
    dict(what="a text file", args=["image", "{d}/notes"], files={"notes": "some text, no image at all\n"}, status=1,
         message=r"^quil_decode: {d}/notes: neither a flash image, a volume, an FFS file nor a PE/TE image"),
    dict(what="a damaged HOB dump", args=["log", "{d}/debug.log"],
         files={"debug.log": "HOBLIST-BEGIN\nBASE 0000000000001000\n0100380000000000\nHOBLIST-END\n"}, status=0,
         message="HOB list: HOB at offset 0 runs past the dump"),
]


def main(tool):
    with tempfile.TemporaryDirectory() as folder:
        depex_round_trip(tool, folder)
        flash(tool, folder)
        log(folder)
    for failure in failures:
        print("FAIL:", failure)
    status = run_table(DECODER, "quil_decode", BAD_INPUT)
    return 1 if failures or status else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
