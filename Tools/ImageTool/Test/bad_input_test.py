#!/usr/bin/env python3
"""The image tool refuses bad input with one error line naming the input at
fault, never crashes, and leaves no output behind.

usage: bad_input_test.py QuilImageTool
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Common", "Test"))
from tool_table import minimal_pe, run_table  # noqa: E402

GUID_A = "11111111-2222-3333-4444-555555555555"
GUID_B = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"
GUID_C = "01234567-89AB-CDEF-0123-456789ABCDEF"


def ffs_file(folder, run, name, guid):
    run(["section", "-o", "{d}/%s.sec" % name, "--type", "raw", "{d}/payload"])
    run(["ffs", "-o", "{d}/%s.ffs" % name, "--name", guid, "--type", "freeform", "{d}/%s.sec" % name])


def two_files(folder, run):
    ffs_file(folder, run, "a", GUID_A)
    ffs_file(folder, run, "b", GUID_B)


def bad_header_checksum(folder, run):
    two_files(folder, run)
    path = os.path.join(folder, "b.ffs")
    data = bytearray(open(path, "rb").read())
    data[0] ^= 0x01      # the name changes, the header checksum does not
    open(path, "wb").write(bytes(data))


FILES = {"payload": b"\x5A" * 40, "text": "just some text\n", "pe": minimal_pe(), "tiny-pe": minimal_pe(0x10),
         "cut-pe": minimal_pe()[:0x150]}
NESTED = "(" * 20000 + "TRUE" + ")" * 20000

CASES = [
    # The command line.
    dict(what="no arguments", args=[], status=2, message=r"^QuilImageTool: no command given"),
    dict(what="help", args=["--help"], status=0, message="QuilImageTool fv"),
    dict(what="help of a command", args=["fv", "--help"], status=0, message="--apriori"),
    dict(what="unknown command", args=["pack", "-o", "{d}/out"], status=2, message=r'unknown command "pack"'),
    dict(what="unknown option", args=["fv", "-o", "{d}/out", "--bogus"], status=2, message=r"fv: unknown option --bogus"),
    dict(what="option without value", args=["te", "-o"], status=2, message=r"option -o needs a value"),
    dict(what="output missing", args=["te", "{d}/pe"], files=FILES, status=2, message=r"option -o is required"),
    dict(what="output is a folder", args=["te", "-o", "{d}/sub", "{d}/pe"], files=dict(FILES, **{"sub/keep": "x"}),
         status=1, message=r"QuilImageTool: {d}/sub: is a directory"),

    # Inputs that are not files of the kind asked for.
    dict(what="input missing", args=["te", "-o", "{d}/out", "{d}/absent"], status=1,
         message=r"QuilImageTool: {d}/absent: cannot read: No such file"),
    dict(what="input is a folder", args=["te", "-o", "{d}/out", "{d}/sub"], files={"sub/keep": "x"}, status=1,
         message=r"QuilImageTool: {d}/sub: is a directory"),
    dict(what="pe32 section of a text file", args=["section", "-o", "{d}/out", "--type", "pe32", "{d}/text"],
         files=FILES, status=1, message=r"QuilImageTool: {d}/text: PE32 section: not a PE32, PE32\+ or TE image"),
    dict(what="te section of a PE image", args=["section", "-o", "{d}/out", "--type", "te", "{d}/pe"],
         files=FILES, status=1, message=r"{d}/pe: TE section: is a PE image, not a TE image"),
    dict(what="PEI depex section of a text file", args=["section", "-o", "{d}/out", "--type", "pei-depex", "{d}/text"],
         files=FILES, status=1, message=r"{d}/text: PEI depex section: unknown opcode"),
    dict(what="fv section of a PE image", args=["section", "-o", "{d}/out", "--type", "fv", "{d}/pe"],
         files=FILES, status=1, message=r"{d}/pe: FV image section: is not a firmware volume"),
    dict(what="SizeOfImage below the headers", args=["section", "-o", "{d}/out", "--type", "pe32", "{d}/tiny-pe"],
         files=FILES, status=1, message=r"{d}/tiny-pe: PE32 section: .*SizeOfImage \(16\) is smaller than its headers"),
    dict(what="SizeOfImage below the headers, te", args=["te", "-o", "{d}/out", "{d}/tiny-pe"],
         files=FILES, status=1, message=r"{d}/tiny-pe: .*SizeOfImage"),
    dict(what="truncated PE", args=["rebase", "-o", "{d}/out", "--address", "0x800000", "{d}/cut-pe"],
         files=FILES, status=1, message=r"{d}/cut-pe: .*truncated"),
    dict(what="PE file as a section", args=["ffs", "-o", "{d}/out", "--name", GUID_A, "--type", "peim", "{d}/pe"],
         files=FILES, status=1, message=r"QuilImageTool: {d}/pe: is not one section"),
    dict(what="text file as a section", args=["ffs", "-o", "{d}/out", "--name", GUID_A, "--type", "raw", "{d}/text"],
         files=FILES, status=1, message=r"QuilImageTool: {d}/text: "),
    dict(what="rebase past the top of memory",
         args=["rebase", "-o", "{d}/out", "--address", "0xFFFFFFFFFFFFFF00", "{d}/pe"], files=FILES, status=1,
         message=r"{d}/pe: .*past the top of its address space"),

    # Sizes and depths.
    dict(what="huge volume", args=["fv", "-o", "{d}/out", "--size", "0x100000000000"], status=1,
         message=r"QuilImageTool: --size: 0x100000000000 is above the largest value"),
    dict(what="huge flash", args=["flash", "-o", "{d}/out", "--size", "0x100000000000"], status=1,
         message=r"QuilImageTool: --size: "),
    dict(what="deeply nested depex", args=["depex", "-o", "{d}/out", NESTED], status=1,
         message=r"QuilImageTool: expression: the expression nests deeper than 100 levels"),
    dict(what="depex error names its line", args=["depex", "-o", "{d}/out", "-f", "{d}/expr"],
         files={"expr": "TRUE\nAND\n  Missing\n"}, status=1, message=r"QuilImageTool: {d}/expr:3: unknown name \"Missing\""),
    dict(what="names file error names its line",
         args=["depex", "-o", "{d}/out", "--names", "{d}/names", "A"],
         files={"names": "A %s\nB not-a-guid\n" % GUID_A}, status=1, message=r"QuilImageTool: {d}/names:2: invalid GUID"),
    dict(what="PEI depex with SOR", args=["depex", "-o", "{d}/out", "SOR TRUE"], status=1,
         message=r"SOR is not allowed in a PEI dependency expression"),

    # Volumes.
    dict(what="bad FFS header checksum", args=["fv", "-o", "{d}/out", "{d}/a.ffs", "{d}/b.ffs"], files=FILES,
         prepare=bad_header_checksum, status=1, message=r"QuilImageTool: {d}/b.ffs: the FFS header checksum is wrong"),
    dict(what="the same file twice", args=["fv", "-o", "{d}/out", "{d}/a.ffs", "{d}/b.ffs", "{d}/a.ffs"],
         files=FILES, prepare=two_files, status=1,
         message=r"QuilImageTool: {d}/a.ffs: file 11111111-2222-3333-4444-555555555555 is already in the volume \({d}/a.ffs\)"),
    dict(what="a-priori name not in the volume", args=["fv", "-o", "{d}/out", "--apriori", GUID_A + "," + GUID_C,
                                                       "{d}/a.ffs", "{d}/b.ffs"],
         files=FILES, prepare=two_files, status=1, message=r"QuilImageTool: --apriori: .* names %s, which is not" % GUID_C),
    dict(what="a-priori names may be missing in a test volume",
         args=["fv", "-o", "{d}/out", "--apriori", GUID_C, "--apriori-may-name-missing", "{d}/a.ffs"],
         files=FILES, prepare=two_files, status=0, outputs=["out"]),
    dict(what="base near the top of memory", args=["fv", "-o", "{d}/out", "--base", "0xFFFFFFFFFFFFF000", "{d}/a.ffs"],
         files=FILES, prepare=two_files, status=1, message=r"QuilImageTool: --base: .*below 4 GiB"),
    dict(what="a PE image as an FFS file", args=["fv", "-o", "{d}/out", "{d}/pe"], files=FILES, status=1,
         message=r"QuilImageTool: {d}/pe: is not one FFS file"),
    dict(what="a text as an FFS file", args=["fv", "-o", "{d}/out", "{d}/text"], files=FILES, status=1,
         message=r"QuilImageTool: {d}/text: is shorter than an FFS file header"),
    dict(what="flash placement past its end",
         args=["flash", "-o", "{d}/out", "--size", "64K", "--at", "0xFFF0={d}/payload"], files=FILES, status=1,
         message=r"QuilImageTool: {d}/payload: 40 bytes at offset 0xFFF0 do not fit"),
    dict(what="an existing output stays as it was on failure", args=["te", "-o", "{d}/old", "{d}/text"],
         files=dict(FILES, old=b"previous contents"), status=1, message=r"{d}/text: not a PE32"),
]


if __name__ == "__main__":
    sys.exit(run_table(sys.argv[1], "QuilImageTool", CASES))
