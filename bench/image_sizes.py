#!/usr/bin/env python3
"""Prints the size of every firmware image of a firmware build: file bytes
and SizeOfImage (the bytes it takes once loaded).

usage: image_sizes.py [BUILD_DIR]   (default build/fw)
"""
import pathlib
import struct
import sys


def size_of_image(data: bytes) -> int:
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, nt + 24 + 56)[0]


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/fw")
    images = sorted(root.rglob("*.efi"), key=lambda p: p.name)
    if not images:
        print(f"no images under {root}: run scripts/build.sh first")
        return 1
    print(f"{'image':32} {'file bytes':>10} {'SizeOfImage':>12}")
    for path in images:
        data = path.read_bytes()
        print(f"{path.stem:32} {len(data):>10} {size_of_image(data):>12}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
