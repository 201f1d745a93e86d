#!/usr/bin/env python3
"""System code is freestanding: every header it includes with <...> must be
one of the project's own (under Include/), never a host library header.
Tests and fuzz targets (folders named Test or Fuzz) are host code and exempt.

usage: check_system_includes.py ROOT
"""
import pathlib
import re
import sys

SYSTEM_ROOTS = ("Library", "Core", "Universal", "Application")
INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')


def main(root: pathlib.Path) -> int:
    own = root / "Include"
    bad = []
    for top in SYSTEM_ROOTS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".hpp", ".c", ".cpp", ".inc"):
                continue
            parts = path.relative_to(root).parts
            if "Test" in parts or "Fuzz" in parts:
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and not (own / match.group(1)).is_file():
                    bad.append(f"{path.relative_to(root)}:{number}: <{match.group(1)}>")
    for line in bad:
        print(line)
    print(f"{len(bad)} includes of headers that are not the project's own")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
