#!/usr/bin/env python3
"""The package tool refuses inputs that would give broken packages, naming
the line, and leaves no output behind; a sound input still goes through.

usage: reject_test.py HiiPack
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Common", "Test"))
from tool_table import run_table  # noqa: E402

STRINGS = 'language en-US\nstring STR_A\n  en-US "A"\nstring STR_B\n  en-US "B"\n'
FORMSET = 'formset guid=3B8C0B6E-7D1A-4F0E-9C35-2A6F1D8E4B70 title=STR_A help=STR_B {\n%s}\n'
FORM = FORMSET % '  form id=1 title=STR_A {\n%s  }\n'
STORE = "  varstore id=1 guid=3B8C0B6E-7D1A-4F0E-9C35-2A6F1D8E4B70 size=4 name=Data\n"
STORED_FORM = FORMSET % (STORE + '  form id=1 title=STR_A {\n%s  }\n')
OUT = ["--name", "T", "--source", "{d}/T.cpp", "--header", "{d}/T.h"]


def pack(what, strings, forms, message, status=1):
    """A case packing the given texts (None: that input left out)."""
    args, files = list(OUT), {}
    for option, text in (("--strings", strings), ("--forms", forms)):
        if text is not None:
            files[option[2:]] = text
            args += [option, "{d}/" + option[2:]]
    case = dict(what=what, args=args, files=files, status=status)
    if status == 0:
        case["outputs"] = ["T.cpp", "T.h"]
    else:
        case["message"] = message
    return case


CASES = [
    pack("sound input", STRINGS, FORM % "    text text=STR_A\n", None, status=0),
    pack("sound stored questions", STRINGS, STORED_FORM % (
        "    numeric qid=1 varid=1 offset=0 prompt=STR_A size=2 min=1 max=9\n"
        "    checkbox qid=2 varid=1 offset=3 prompt=STR_B\n"
        "    goto qid=3 prompt=STR_A form=1\n"), None, status=0),
    pack("unknown string", STRINGS, FORM % "    text text=STR_C\n", r"forms:3: unknown string STR_C"),
    pack("unclosed scope", STRINGS, FORM % "    suppressif {\n", "not closed"),
    pack("scope required", STRINGS, FORM % "    oneof qid=1 varid=1 offset=0 prompt=STR_A size=1\n", "must open a scope"),
    pack("unknown argument", STRINGS, FORM % "    text text=STR_A colour=red\n", "unknown argument colour="),
    pack("question flag", STRINGS, FORM % "    action qid=1 prompt=STR_A flags=optionsonly\n", "flags not allowed"),
    pack("value too large", STRINGS, FORM % "    numeric qid=1 varid=1 offset=0 prompt=STR_A size=1 max=256\n",
         "too large"),
    pack("falling ids", STRINGS + "string STR_C = 2\n  en-US \"C\"\n", FORM % "", "ids must rise"),
    pack("missing first language", 'language en-US\nlanguage fr-FR\nstring STR_A\n  fr-FR "A"\n', None,
         r"^HiiPack: {d}/strings: string STR_A has no en-US text"),
    pack("stray close", STRINGS, FORM % "  }\n  }\n", "without a scope"),
    pack("opcode too long", STRINGS,
         FORM % ("    varstore id=1 guid=3B8C0B6E-7D1A-4F0E-9C35-2A6F1D8E4B70 size=1 name=%s\n" % ("N" * 110)),
         "longer than 127"),
    pack("escape without hexadecimal digits", 'language en-US\nstring STR_A\n  en-US "\\uZZZZ"\n', None,
         r"^HiiPack: {d}/strings:3: \\u needs four hexadecimal digits"),
    pack("scopes nested too deep", STRINGS, FORM % ("    suppressif {\n" * 40), "nest deeper than 32 levels"),

    # What the compiled forms must hold together.
    pack("min above max", STRINGS, STORED_FORM % "    numeric qid=1 varid=1 offset=0 prompt=STR_A size=1 min=9 max=2\n",
         r"^HiiPack: {d}/forms:4: min=9 is above max=2"),
    pack("string min above max", STRINGS, STORED_FORM % "    string qid=1 varid=1 offset=0 prompt=STR_A min=3 max=1\n",
         r"forms:4: min=3 is above max=1"),
    pack("duplicate question id", STRINGS, STORED_FORM % (
        "    checkbox qid=7 varid=1 offset=0 prompt=STR_A\n    checkbox qid=7 varid=1 offset=1 prompt=STR_B\n"),
         r"forms:5: question id 7 is already used at {d}/forms:4"),
    pack("duplicate form id", STRINGS, FORMSET % "  form id=1 title=STR_A {\n  }\n  form id=1 title=STR_B {\n  }\n",
         r"forms:4: form id 1 is already used at {d}/forms:2"),
    pack("varid without a store", STRINGS, FORM % "    checkbox qid=1 varid=5 offset=0 prompt=STR_A\n",
         r"forms:3: varid=5 names no variable store"),
    pack("offset past the store", STRINGS, STORED_FORM % "    numeric qid=1 varid=1 offset=2 prompt=STR_A size=4\n",
         r"forms:4: offset=2 with 4 bytes runs past the 4 bytes of variable store 1"),
    pack("goto a missing form", STRINGS, FORM % "    goto qid=1 prompt=STR_A form=9\n",
         r"forms:3: goto form=9: the formset has no such form"),
    pack("empty suppressif", STRINGS, FORM % "    suppressif {\n    }\n", r"forms:3: suppressif has neither"),

    # The command line and the outputs.
    dict(what="help", args=["--help"], status=0, message="--name BASE"),
    dict(what="unknown option", args=OUT + ["--strings", "{d}/s", "--colour", "red"], files={"s": STRINGS}, status=2,
         message=r"^HiiPack: unknown option --colour"),
    dict(what="option given twice", args=OUT + ["--name", "U", "--strings", "{d}/s"], files={"s": STRINGS}, status=2,
         message=r"option --name is given more than once"),
    dict(what="nothing to pack", args=OUT, status=2, message=r"nothing to pack"),
    dict(what="input is a folder", args=OUT + ["--strings", "{d}/sub"], files={"sub/keep": "x"}, status=1,
         message=r"^HiiPack: {d}/sub: is a directory"),
    dict(what="source cannot be written", args=["--name", "T", "--source", "{d}/sub", "--header", "{d}/T.h",
                                                "--strings", "{d}/s"],
         files={"s": STRINGS, "sub/keep": "x"}, status=1, message=r"^HiiPack: {d}/sub: is a directory"),
]

def device_output_stays_a_device(tool):
    """An output named /dev/null is written into, not replaced by a file."""
    import stat
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "s"), "w") as f:
            f.write(STRINGS)
        run = subprocess.run([tool, "--name", "T", "--source", os.path.join(d, "T.cpp"), "--header", "/dev/null",
                              "--strings", os.path.join(d, "s")], capture_output=True, text=True)
    if run.returncode != 0 or not stat.S_ISCHR(os.stat("/dev/null").st_mode):
        print("FAIL: an output on /dev/null: status %d, /dev/null a character device: %s; stderr: %r"
              % (run.returncode, stat.S_ISCHR(os.stat("/dev/null").st_mode), run.stderr))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(run_table(sys.argv[1], "HiiPack", CASES) or device_output_stays_a_device(sys.argv[1]))
