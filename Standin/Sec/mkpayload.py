#!/usr/bin/env python3
"""Writes the payload blob the reset-vector stand-in copies to RAM: the
32-byte payload header ("QPLD", size, load address, entry, stack top) and
the PE32+ image laid out flat, for placing at the flash's first byte.

usage: mkpayload.py PAYLOAD.efi OUT.bin [--stack ADDR]
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ResetVector"))
from mkflash import flat_image  # noqa: E402


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("payload")
    ap.add_argument("out")
    ap.add_argument("--stack", type=lambda s: int(s, 0), default=0x90000)
    args = ap.parse_args(argv)
    base, entry, flat = flat_image(open(args.payload, "rb").read())
    header = struct.pack("<4sIQQQ", b"QPLD", len(flat), base, entry, args.stack)
    open(args.out, "wb").write(header + flat)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
