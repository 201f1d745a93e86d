#!/usr/bin/env python3
"""Builds a flash image for the reset-vector stand-in: a payload header and
the payload's flat memory image at the start of the flash, the reset-vector
blob in its last 4 KiB, and erased (0xFF) bytes between them.

The payload is a PE32+ image linked at a fixed base in RAM; its sections are
laid out at their virtual addresses (uninitialised data zero-filled), so the
reset vector only has to copy one block.

usage: mkflash.py PAYLOAD.efi RESETVECTOR.bin OUT.fd [--size KIB] [--stack ADDR]
"""
import argparse
import struct
import sys


def flat_image(pe: bytes):
    """Returns (image base, entry address, flat bytes) of a PE32+ image."""
    if pe[:2] != b"MZ":
        raise ValueError("not a PE image (no MZ header)")
    nt = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[nt:nt + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections = struct.unpack_from("<H", pe, nt + 6)[0]
    opt_size = struct.unpack_from("<H", pe, nt + 20)[0]
    opt = nt + 24
    if struct.unpack_from("<H", pe, opt)[0] != 0x20B:
        raise ValueError("not PE32+")
    entry_rva = struct.unpack_from("<I", pe, opt + 16)[0]
    base = struct.unpack_from("<Q", pe, opt + 24)[0]
    size_of_image = struct.unpack_from("<I", pe, opt + 56)[0]
    size_of_headers = struct.unpack_from("<I", pe, opt + 60)[0]
    flat = bytearray(size_of_image)
    flat[:size_of_headers] = pe[:size_of_headers]
    table = opt + opt_size
    for i in range(sections):
        off = table + 40 * i
        vsize, vaddr, rsize, rptr = struct.unpack_from("<IIII", pe, off + 8)
        data = pe[rptr:rptr + min(rsize, vsize if vsize else rsize)]
        if vaddr + len(data) > size_of_image:
            raise ValueError("section outside the image")
        flat[vaddr:vaddr + len(data)] = data
    return base, base + entry_rva, bytes(flat)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("payload")
    ap.add_argument("reset_vector")
    ap.add_argument("out")
    ap.add_argument("--size", type=int, default=256, help="flash size in KiB")
    ap.add_argument("--stack", type=lambda s: int(s, 0), default=0x90000)
    args = ap.parse_args(argv)

    base, entry, flat = flat_image(open(args.payload, "rb").read())
    rv = open(args.reset_vector, "rb").read()
    size = args.size * 1024
    if len(rv) != 4096:
        raise SystemExit("reset vector blob must be 4096 bytes")
    header = struct.pack("<4sIQQQ", b"QPLD", len(flat), base, entry, args.stack)
    if len(header) + len(flat) > size - len(rv):
        raise SystemExit("payload does not fit the flash")
    flash = bytearray(b"\xff" * size)
    flash[:len(header) + len(flat)] = header + flat
    flash[-len(rv):] = rv
    open(args.out, "wb").write(flash)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
