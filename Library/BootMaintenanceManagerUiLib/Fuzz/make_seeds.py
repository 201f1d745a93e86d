#!/usr/bin/env python3
"""Writes the seed inputs of the boot maintenance menu fuzz target: boot and
driver options, orders, BootNext and console variables of the kinds the
library's tests write. Run from this folder; the files go to Seeds/.

An input is a run of records: a variable number (an index into the
target's name table), a two-byte little-endian length and the bytes."""
import os
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../UefiBootManagerLib/Fuzz"))
from make_seeds import END, END_INSTANCE, file_node, load_option, node, pci, pci_root  # noqa: E402

NAMES = ["Boot0000", "Boot0001", "Boot0002", "Driver0000", "Driver0001", "BootOrder", "DriverOrder",
         "BootNext", "ConIn", "ConOut", "ErrOut", "ConInDev", "ConOutDev", "ErrOutDev"]

legacy = lambda kind: node(5, 1, struct.pack("<HH", kind, 0) + b"x\0")

def file_path(device, name):
    return pci_root + pci(device) + file_node(name) + END

def order(*numbers):
    return struct.pack("<%dH" % len(numbers), *numbers)

# The serial ports of the target: PciRoot(0)/Pci(0x1F,0)/Acpi(PNP0501,UID)/Uart(...).
def serial(uid, baud=115200, data=8, parity=1, stop=1):
    return (pci_root + pci(0x1F) + node(2, 1, struct.pack("<II", 0x050141D0, uid)) +
            node(3, 14, struct.pack("<IQBBB", 0, baud, data, parity, stop)))

PC_ANSI = struct.pack("<IHH", 0xE0C14753, 0xF9BE, 0x11D2) + bytes([0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D])
VT_100 = struct.pack("<IHH", 0xDFA66065, 0xB419, 0x11D3) + bytes([0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D])
terminal = lambda uid, guid=PC_ANSI, **kw: serial(uid, **kw) + node(3, 10, guid) + END
video = pci_root + pci(2) + node(2, 3, struct.pack("<I", 0x80010100)) + END
keyboard = pci_root + pci(0x1F) + node(2, 1, struct.pack("<II", 0x030341D0, 0)) + END

def multi(*paths):
    return b"".join(p[:-4] + END_INSTANCE for p in paths[:-1]) + paths[-1]

def record(name, data):
    return bytes([NAMES.index(name)]) + struct.pack("<H", len(data)) + data

seeds = {
    "options-and-order": [
        ("Boot0000", load_option(1, "Shown", file_path(1, "\\EFI\\Shown"))),
        ("Boot0001", load_option(9, "Hidden", file_path(1, "\\EFI\\Hidden"))),
        ("Boot0002", load_option(1, "Shown too", file_path(4, "\\EFI\\b.efi"), b"\1\2\3")),
        ("BootOrder", order(2, 1, 0)),
        ("Driver0000", load_option(0, "Inactive driver", file_path(1, "\\EFI\\d.efi"))),
        ("Driver0001", load_option(1, "Driver", file_path(1, "\\EFI\\e.efi"))),
        ("DriverOrder", order(0, 1)),
    ],
    "boot-next": [
        ("Boot0000", load_option(1, "OptionA", file_path(1, "\\EFI\\OptionA"))),
        ("Boot0001", load_option(1, "OptionB", file_path(1, "\\EFI\\OptionB"))),
        ("BootOrder", order(0, 1)),
        ("BootNext", order(1)),
    ],
    "legacy": [
        ("Boot0000", load_option(1, "Legacy", legacy(2) + END)),
        ("Boot0001", load_option(1, "Legacy", legacy(3) + END)),
        ("Boot0002", load_option(1, "Legacy", legacy(2) + END)),
        ("BootOrder", order(0, 1, 2)),
    ],
    "consoles": [
        ("ConInDev", multi(keyboard, terminal(0))),
        ("ConOutDev", multi(video, terminal(0), terminal(1, VT_100, baud=9600, data=7, parity=2, stop=3))),
        ("ErrOutDev", multi(video, terminal(0))),
        ("ConIn", multi(keyboard, terminal(0))),
        ("ConOut", multi(video, terminal(1, VT_100, baud=9600, data=7, parity=2, stop=3))),
        ("ErrOut", terminal(0)),
    ],
}

os.makedirs("Seeds", exist_ok=True)
for name, records in seeds.items():
    with open(os.path.join("Seeds", name), "wb") as out:
        out.write(b"".join(record(n, d) for n, d in records))
