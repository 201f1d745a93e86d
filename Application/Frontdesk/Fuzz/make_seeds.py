#!/usr/bin/env python3
"""Writes the seed inputs of the front page banner's fuzz target: SMBIOS
structure tables (no entry point) of the kinds the banner's tests and the
terminal run use, made by the SMBIOS stand-in's table writer. Run from this
folder; the files go to Seeds/."""
import os
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../Standin/Smbios"))
import make_smbios_dump as dump  # noqa: E402

GIB = 1 << 30

def table(structures):
    return dump.table_file(structures)[32:]

bios = dump.type0({"vendor": "Quil", "version": "1.2.3", "date": "01/02/2024"})
system = dump.type1({"manufacturer": "QEMU", "product": "Quil PC", "version": "pc-q35-7.2", "serial": "S1"})
empty_socket = dump.type4({"version": "Empty socket", "current-speed": "3000", "status": "0x00"})
cpu = dump.type4({"manufacturer": "QEMU", "version": "Quil CPU", "current-speed": "2600"})
short_cpu = dump.type4({"version": "short"})
short_cpu.formatted = short_cpu.formatted[:0x18 - 4]
short_range = dump.type19(0, 2 * GIB, False)
short_range.formatted = short_range.formatted[:8 - 4]

seeds = {
    "whole-banner": [bios, system, empty_socket, cpu, dump.type19(0, 2 * GIB, False),
                     dump.type19(4 * GIB, 2 * GIB, True)],
    "records-cut-short": [short_cpu, short_range, dump.type19(0, GIB, False)],
    "no-strings": [dump.Structure(1, bytes(4))],
}

os.makedirs("Seeds", exist_ok=True)
for name, structures in seeds.items():
    with open(os.path.join("Seeds", name), "wb") as out:
        out.write(table(structures))
