#!/usr/bin/env python3
"""The package tool refuses inputs that would give broken packages, naming
the line; a sound input still goes through."""
import os
import subprocess
import sys
import tempfile

STRINGS = 'language en-US\nstring STR_A\n  en-US "A"\nstring STR_B\n  en-US "B"\n'
FORM = ('formset guid=3B8C0B6E-7D1A-4F0E-9C35-2A6F1D8E4B70 title=STR_A help=STR_B {\n'
        '  form id=1 title=STR_A {\n%s  }\n}\n')

CASES = [
    # (what, strings, forms, text the message must hold; None: must succeed)
    ("sound input", STRINGS, FORM % "    text text=STR_A\n", None),
    ("unknown string", STRINGS, FORM % "    text text=STR_C\n", "unknown string STR_C"),
    ("unclosed scope", STRINGS, FORM % "    suppressif {\n", "not closed"),
    ("scope required", STRINGS, FORM % "    oneof qid=1 varid=1 offset=0 prompt=STR_A size=1\n", "must open a scope"),
    ("unknown argument", STRINGS, FORM % "    text text=STR_A colour=red\n", "unknown argument colour="),
    ("question flag", STRINGS, FORM % "    action qid=1 prompt=STR_A flags=optionsonly\n", "flags not allowed"),
    ("value too large", STRINGS, FORM % "    numeric qid=1 varid=1 offset=0 prompt=STR_A size=1 max=256\n", "too large"),
    ("falling ids", STRINGS + "string STR_C = 2\n  en-US \"C\"\n", FORM % "", "ids must rise"),
    ("missing first language", 'language en-US\nlanguage fr-FR\nstring STR_A\n  fr-FR "A"\n', None, "no en-US text"),
    ("stray close", STRINGS, FORM % "  }\n  }\n", "without a scope"),
    ("opcode too long", STRINGS,
     FORM % ("    varstore id=1 guid=3B8C0B6E-7D1A-4F0E-9C35-2A6F1D8E4B70 size=1 name=%s\n" % ("N" * 110)),
     "longer than 127"),
]


def run(tool, strings, forms, directory):
    args = [tool, "--name", "T", "--source", os.path.join(directory, "T.cpp"), "--header", os.path.join(directory, "T.h")]
    for option, text in (("--strings", strings), ("--forms", forms)):
        if text is not None:
            path = os.path.join(directory, option[2:])
            with open(path, "w") as out:
                out.write(text)
            args += [option, path]
    return subprocess.run(args, capture_output=True, text=True)


def main(tool):
    failed = 0
    with tempfile.TemporaryDirectory() as directory:
        for what, strings, forms, message in CASES:
            result = run(tool, strings, forms, directory)
            ok = (result.returncode == 0) if message is None else (result.returncode != 0 and message in result.stderr)
            if not ok:
                failed += 1
                print("FAIL: %s: exit %d, %r" % (what, result.returncode, result.stderr.strip()))
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
