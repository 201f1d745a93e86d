#!/usr/bin/env python3
"""Writes the seed inputs of the boot manager's fuzz targets: load-option
variables and device paths of the kinds the library's tests use. Run from
this folder; the files go to Seeds/."""
import os
import struct

def node(t, s, payload=b""):
    return struct.pack("<BBH", t, s, 4 + len(payload)) + payload

END = node(0x7F, 0xFF)
END_INSTANCE = node(0x7F, 0x01)

def ucs2(text):
    return text.encode("utf-16-le") + b"\0\0"

pci_root = node(2, 1, struct.pack("<II", 0x0A0341D0, 0))
pci = lambda d, f=0: node(1, 1, bytes([f, d]))
sata = node(3, 18, struct.pack("<HHH", 0, 0xFFFF, 0))
hd = node(4, 1, struct.pack("<IQQ", 1, 2048, 4096) + bytes(range(16)) + bytes([2, 2]))
file_node = lambda name: node(4, 4, ucs2(name))
mac = node(3, 11, bytes([0x52, 0x54, 0, 0x12, 0x34, 0x56]) + bytes(26) + b"\x01")
ipv4 = node(3, 12, bytes(23))
uri = node(3, 24, b"http://x/boot.efi")
usb_class = node(3, 15, struct.pack("<HHBBB", 0xFFFF, 0xFFFF, 8, 0xFF, 0xFF))
usb_wwid = node(3, 16, struct.pack("<HHH", 0, 0x1234, 0x5678) + "1234".encode("utf-16-le"))
ram_disk = node(4, 9, struct.pack("<QQ", 0x100000, 0x1FFFFF) + bytes(16) + b"\0\0")
adr = node(2, 3, struct.pack("<I", 0x80010100))

paths = {
    "disk-file": pci_root + pci(0x1F, 2) + sata + hd + file_node("\\EFI\\BOOT\\BOOTX64.EFI") + END,
    "partition-short-form": hd + file_node("\\apps\\target.efi") + END,
    "file-short-form": file_node("\\EFI\\BOOT\\BOOTX64.EFI") + END,
    "network-uri": pci_root + pci(3) + mac + ipv4 + uri + END,
    "usb-class": usb_class + END,
    "usb-wwid": usb_wwid + END,
    "ram-disk": pci_root + pci(3) + mac + ipv4 + uri + ram_disk + END,
    "consoles": pci_root + pci(2) + adr + END_INSTANCE + usb_class + END,
    "legacy": node(5, 1, b"\x01\0\0\0\0") + END,
}

def load_option(attributes, description, path, optional=b""):
    return struct.pack("<IH", attributes, len(path)) + ucs2(description) + path + optional

def main():
    os.makedirs("Seeds", exist_ok=True)
    for name, path in paths.items():
        with open(os.path.join("Seeds", "path-" + name), "wb") as out:
            out.write(b"P" + path)
        with open(os.path.join("Seeds", "option-" + name), "wb") as out:
            out.write(b"L" + load_option(1, "Quil " + name, path, "args".encode("utf-16-le")))
    with open(os.path.join("Seeds", "order"), "wb") as out:
        out.write(b"O" + struct.pack("<HHH", 1, 2, 1))


if __name__ == "__main__":
    main()
