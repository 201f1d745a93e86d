#!/usr/bin/env python3
"""Checks the ACPI tables a test exported (RSDP.dat, XSDT.dat, one SIG.dat
per table) against the NFIT and SSDT that RAM disks in reserved memory must
give, reading every byte on its own from the ACPI layouts.

  nfit_check.py FOLDER [--range GUID,BASE,LENGTH]... [--ssdt AML] [--no-nfit]

--range lists the SPA ranges the NFIT must hold, in order; --no-nfit says
there must be neither an NFIT nor the RAM disk SSDT. Prints "ok" or each
fault found, and exits 1 on a fault.
"""
import argparse
import os
import struct
import sys
import uuid

faults = []


def fault(text):
    faults.append(text)


def checksum_ok(data):
    return sum(data) % 256 == 0


def read_tables(folder):
    tables = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith('.dat') and name not in ('RSDP.dat', 'XSDT.dat'):
            with open(os.path.join(folder, name), 'rb') as f:
                tables[name] = f.read()
    return tables


def check_root(folder, table_count):
    with open(os.path.join(folder, 'RSDP.dat'), 'rb') as f:
        rsdp = f.read()
    if len(rsdp) != 36 or rsdp[:8] != b'RSD PTR ':
        fault('RSDP: not a revision-2 pointer')
        return
    if not checksum_ok(rsdp[:20]) or not checksum_ok(rsdp):
        fault('RSDP: checksum')
    if rsdp[15] != 2 or struct.unpack_from('<I', rsdp, 20)[0] != 36:
        fault('RSDP: revision or length')
    with open(os.path.join(folder, 'XSDT.dat'), 'rb') as f:
        xsdt = f.read()
    if xsdt[:4] != b'XSDT' or struct.unpack_from('<I', xsdt, 4)[0] != len(xsdt) or not checksum_ok(xsdt):
        fault('XSDT: signature, length or checksum')
    if (len(xsdt) - 36) // 8 != table_count:
        fault('XSDT: %d entries for %d tables' % ((len(xsdt) - 36) // 8, table_count))


def check_header(name, data):
    if len(data) < 36 or struct.unpack_from('<I', data, 4)[0] != len(data):
        fault('%s: length field is not the table size' % name)
        return False
    if not checksum_ok(data):
        fault('%s: checksum' % name)
    return True


def spa_ranges(name, nfit):
    """The (guid, base, length) of each SPA range; faults for any field the
    RAM disk driver must leave zero."""
    header = struct.unpack_from('<4sIBB6s8sIIII', nfit, 0)
    signature, length, revision, _, oem_id, table_id, oem_rev, creator, creator_rev, reserved = header
    if (revision, oem_id, table_id, oem_rev, creator, creator_rev, reserved) != \
            (1, b'CORAL ', b'ROWN    ', 2, 0x20202020, 0x01000013, 0):
        fault('%s: header fields %r' % (name, header))
    ranges = []
    offset = 40
    while offset < length:
        kind, size = struct.unpack_from('<HH', nfit, offset)
        if kind != 0 or size != 56 or offset + size > length:
            fault('%s: structure at %d is type %d length %d' % (name, offset, kind, size))
            break
        index, flags, res, proximity = struct.unpack_from('<HHII', nfit, offset + 4)
        guid = uuid.UUID(bytes_le=nfit[offset + 16:offset + 32])
        base, span, attributes = struct.unpack_from('<QQQ', nfit, offset + 32)
        if (index, flags, res, proximity, attributes) != (0, 0, 0, 0, 0):
            fault('%s: range at %d has non-zero fields' % (name, offset))
        ranges.append((str(guid).upper(), base, span))
        offset += size
    return ranges


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('folder')
    parser.add_argument('--range', action='append', default=[])
    parser.add_argument('--ssdt')
    parser.add_argument('--no-nfit', action='store_true')
    args = parser.parse_args()

    tables = read_tables(args.folder)
    check_root(args.folder, len(tables))
    for name, data in tables.items():
        check_header(name, data)
    nfits = [n for n, d in tables.items() if d[:4] == b'NFIT']
    ssdts = [n for n, d in tables.items() if d[:4] == b'SSDT' and d[16:24] == b'RamDisk ']

    if args.no_nfit:
        if nfits or ssdts:
            fault('tables left: %s' % (nfits + ssdts))
    else:
        if len(nfits) != 1 or len(ssdts) != 1:
            fault('%d NFITs and %d RAM disk SSDTs' % (len(nfits), len(ssdts)))
        if nfits:
            expected = []
            for text in args.range:
                guid, base, span = text.split(',')
                expected.append((guid.upper(), int(base, 0), int(span, 0)))
            got = spa_ranges(nfits[0], tables[nfits[0]])
            if got != expected:
                fault('ranges %s, expected %s' % (got, expected))
            if len(tables[nfits[0]]) != 40 + 56 * len(expected):
                fault('NFIT length %d' % len(tables[nfits[0]]))
        if ssdts and args.ssdt:
            with open(args.ssdt, 'rb') as f:
                if f.read() != tables[ssdts[0]]:
                    fault('the SSDT is not the one of the driver file')

    for text in faults:
        print(text)
    if not faults:
        print('ok')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
