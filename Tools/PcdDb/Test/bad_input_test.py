#!/usr/bin/env python3
"""The PCD database tool refuses descriptions the database cannot hold, and
values that would be cut to fit their fields, with one error line naming
the file and line; no output appears unless all of them could be written.

usage: bad_input_test.py QuilPcdDb
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Common", "Test"))
from tool_table import run_table  # noqa: E402

SPACE = "space gS 5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C\n"
VENDOR = "1E2D3C4B-5A69-4788-9900-AABBCCDDEEFF"
OUTPUTS = ["--pei", "{d}/pei.bin", "--dxe", "{d}/dxe.bin", "--list", "{d}/tokens.lst"]


def case(what, text, message):
    return dict(what=what, args=OUTPUTS + ["{d}/tokens.txt"], files={"tokens.txt": SPACE + text}, status=1,
                message=message)


CASES = [
    dict(what="help", args=["--help"], status=0, message="--pei OUT --dxe OUT"),
    dict(what="unknown option", args=OUTPUTS + ["--colour", "red", "{d}/tokens.txt"], status=2,
         message=r"^QuilPcdDb: unknown option --colour"),
    dict(what="option without value", args=["--pei"], status=2, message=r"option --pei needs a value"),
    dict(what="no description", args=OUTPUTS, status=2, message=r"no description given"),
    dict(what="description is a folder", args=OUTPUTS + ["{d}/sub"], files={"sub/keep": "x"}, status=1,
         message=r"^QuilPcdDb: {d}/sub: is a directory"),
    dict(what="sound description", args=OUTPUTS + ["{d}/tokens.txt"], files={"tokens.txt": SPACE + "token gS.PcdA UINT32 1\n"},
         status=0, outputs=["pei.bin", "dxe.bin", "tokens.lst"]),

    # Values that would be cut to their field widths.
    case("max of 100000000", 'token gS.PcdA VOID* "a" max=100000000\n',
         r"^QuilPcdDb: {d}/tokens.txt:2: max= 100000000 does not fit its 16-bit field \(at most 65535\)"),
    case("max of 65536", 'token gS.PcdA VOID* "a" max=65536\n', r"{d}/tokens.txt:2: max= 65536 does not fit"),
    case("HII offset above 65535", "token gS.PcdA UINT8 1 hii=Var,%s,70000\n" % VENDOR,
         r"{d}/tokens.txt:2: the HII offset 70000 does not fit its 16-bit field"),
    case("VPD offset above 32 bits", "token gS.PcdA UINT32 1 vpd=0xFFFFFFFFFF\n",
         r"{d}/tokens.txt:2: vpd= 0xFFFFFFFFFF does not fit its 32-bit field"),
    case("negative number", "token gS.PcdA UINT32 -1\n", r"{d}/tokens.txt:2: not a number: -1"),

    # Names and numbers given twice.
    case("duplicate token", "token gS.PcdA UINT32 1\ntoken gS.PcdA UINT32 2\n",
         r"{d}/tokens.txt:3: token gS.PcdA is already defined on line 2"),
    case("same name in both phases", "token gS.PcdA UINT32 1\nphase dxe\ntoken gS.PcdA UINT32 2\n",
         r"{d}/tokens.txt:4: token gS.PcdA is already defined on line 2"),
    case("duplicate ex number", "token gS.PcdA UINT32 1 ex=5\nphase dxe\ntoken gS.PcdB UINT32 2 ex=5\n",
         r"{d}/tokens.txt:4: ex=5 in gS is already taken on line 2"),
    case("system SKU not in the table", "skus 0 1\nsystem-sku 3\ntoken gS.PcdA UINT32 1\n",
         r"^QuilPcdDb: {d}/tokens.txt: the system SKU 3 is not in the SKU table"),
    case("a SKU value not in the table", "skus 0 1\ntoken gS.PcdA UINT32 1 sku=2:5\n",
         r"{d}/tokens.txt:3: gS.PcdA: SKU 2 is not in the SKU table"),
    case("unknown directive", "frobnicate\n", r"{d}/tokens.txt:2: unknown directive"),

    # All or nothing: the DXE output cannot be written, so the PEI one is
    # not left behind either (and a file already at its name stays as it was).
    dict(what="DXE output cannot be written", args=["--pei", "{d}/pei.bin", "--dxe", "{d}/sub", "{d}/tokens.txt"],
         files={"tokens.txt": SPACE + "token gS.PcdA UINT32 1\n", "pei.bin": "old", "sub/keep": "x"}, status=1,
         message=r"^QuilPcdDb: {d}/sub: is a directory"),
]

if __name__ == "__main__":
    sys.exit(run_table(sys.argv[1], "QuilPcdDb", CASES))
