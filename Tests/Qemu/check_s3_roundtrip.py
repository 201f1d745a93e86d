#!/usr/bin/env python3
"""An S3 round trip of the main flash image in QEMU, driven over QMP.

The first boot, asked for a round trip through the fw_cfg file
"opt/quil/S3Wake", ends with the stand-ins of the firmware's S3 saver and
of the operating system: lock boxes, resume records and a FACS saved, a
megabyte of RAM marked, and the machine suspended through the PM control
register. QEMU reports the suspend (event SUSPEND), this check wakes the
machine (command system_wakeup), and the second boot must resume: boot mode
17 on the S3 reservation of the first boot, the lock boxes restored, the
boot-script executor called, and the waking vector reached in the mode its
form asks for (32: protected mode, paging off; 64: long mode), finding the
marked RAM as the first boot left it. With S3 not offered (--no-s3) the same
suspend and wake must boot normally instead.

usage: check_s3_roundtrip.py RUNNER FLASH pc|q35 32|64 [--no-s3]
  RUNNER: the QEMU runner of the boot checks (scripts/qemu-run.sh)
"""
import argparse
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

from check_pei_boot import CheckError, require, hob_bytes, walk_hobs

DEADLINE_S = 60
BOOT_ON_S3_RESUME = 0x11
ACPI_NVS = 10
# Reservations of the fixed layout; the S3 reservation is the other ACPI NVS range.
FIXED_RANGES = [(0x800000, 0x6000), (0x806000, 0x1000), (0x807000, 0x1000), (0x810000, 0x8000),
                (0x820000, 0xE0000)]
# What each form's waking vector must find: CR0.PG, EFER.LMA, the code selector.
FORMS = {"32": {"paging": False, "long_mode": False, "cs": 0x10, "exit": (0x31 << 1) | 1},
         "64": {"paging": True, "long_mode": True, "cs": 0x38, "exit": (0x32 << 1) | 1}}
NORMAL_END = 33


class Qmp:
    """A QMP client over the unix socket QEMU serves."""

    def __init__(self, path, qemu):
        deadline = time.monotonic() + DEADLINE_S
        while not os.path.exists(path):
            require(qemu.poll() is None, "QEMU ended before it served QMP (exit code %s)" % qemu.returncode)
            require(time.monotonic() < deadline, "no QMP socket")
            time.sleep(0.05)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.sock.settimeout(DEADLINE_S)
        self.file = self.sock.makefile("rw")
        require("QMP" in self.receive(), "no QMP greeting")
        self.command("qmp_capabilities")

    def receive(self):
        line = self.file.readline()
        require(line, "QMP connection closed")
        return json.loads(line)

    def command(self, name):
        self.file.write(json.dumps({"execute": name}) + "\n")
        self.file.flush()
        while True:
            reply = self.receive()
            if "return" in reply:
                return reply["return"]
            require("error" not in reply, "%s: %s" % (name, reply.get("error")))

    def wait_for(self, event):
        while True:
            if self.receive().get("event") == event:
                return

    def close(self):
        self.sock.close()


def round_trip(runner, flash, machine, form, no_s3, out):
    args = ["-qmp", "unix:%s,server=on,wait=off" % os.path.join(out, "qmp.sock"),
            "-fw_cfg", "name=opt/quil/S3Wake,string=%s" % form]
    if no_s3:
        args += ["-global", ("PIIX4_PM" if machine == "pc" else "ICH9-LPC") + ".disable_s3=1"]
    qemu = subprocess.Popen([runner, machine, flash, out] + args)
    try:
        qmp = Qmp(os.path.join(out, "qmp.sock"), qemu)
        qmp.wait_for("SUSPEND")
        qmp.command("system_wakeup")
        code = qemu.wait(DEADLINE_S)
        qmp.close()
        return code
    finally:
        # The runner is timeout(1) in front of QEMU: it hands a SIGTERM on.
        if qemu.poll() is None:
            qemu.terminate()
            try:
                qemu.wait(10)
            except subprocess.TimeoutExpired:
                qemu.kill()
                qemu.wait()


def boot_hobs(lines):
    base, data = hob_bytes(lines)
    hobs = walk_hobs(base, data)
    require(hobs[0][0] == 1, "the HOB list does not start with the PHIT")
    return hobs


def phit(hobs):
    boot_mode, top, bottom = struct.unpack_from("<IQQ", hobs[0][2], 12)
    return boot_mode, bottom, top


def s3_reservation(hobs):
    nvs = [struct.unpack_from("<QQ", h, 24) for t, _, h in hobs
           if t == 2 and struct.unpack_from("<I", h, 40)[0] == ACPI_NVS]
    others = [r for r in nvs if r not in FIXED_RANGES]
    require(len(others) == 1, "ACPI NVS allocations %s: no single S3 reservation" % [(hex(b), hex(n)) for b, n in nvs])
    return others[0]


def fields(line):
    return {k: int(v, 16) for k, v in re.findall(r"(\w+)=(?:0x)?([0-9A-Fa-f]+)", line)}


def line_with(lines, prefix):
    found = [l for l in lines if l.startswith(prefix)]
    require(found, "no line %r" % prefix)
    return found[0]


def check(log, machine, form, no_s3, code):
    lines = [l.rstrip("\r") for l in log.split("\n")]
    suspend = [i for i, l in enumerate(lines) if l.startswith("S3-FIRSTBOOT suspending")]
    require(len(suspend) == 1, "the first boot did not suspend once")
    first, second = lines[:suspend[0] + 1], lines[suspend[0] + 1:]
    first_mode, _, _ = phit(boot_hobs(first))
    require(first_mode == 0, "first boot mode 0x%x" % first_mode)
    saved = fields(line_with(first, "S3-FIRSTBOOT form="))
    second_hobs = boot_hobs(second)
    boot_mode, bottom, top = phit(second_hobs)

    if no_s3:
        require(code == NORMAL_END, "QEMU exit code %d, expected %d" % (code, NORMAL_END))
        require(boot_mode == 0, "boot mode 0x%x after the wake with S3 not offered" % boot_mode)
        require(not any("Enter S3 PEIM" in l for l in second), "the S3 resume ran with S3 not offered")
        require("S3-FIRSTBOOT marked RAM found: this boot follows the wake" in second, "the normal boot did not end")
        return

    expected = FORMS[form]
    require(code == expected["exit"], "QEMU exit code %d, expected %d" % (code, expected["exit"]))
    require(boot_mode == BOOT_ON_S3_RESUME, "boot mode 0x%x after the wake" % boot_mode)
    base, size = s3_reservation(boot_hobs(first))
    require((bottom, top) == (base, base + size),
            "PEI memory 0x%x-0x%x, the first boot's S3 reservation 0x%x-0x%x" % (bottom, top, base, base + size))
    order = ["Enter S3 PEIM", "S3ResumeExecuteBootScript()", "transfer control to Standalone Boot Script Executor",
             "S3-EXECUTOR-STANDIN called", "Transfer to %sbit OS waking vector - %X" % (form, saved["vector"]),
             "S3-WAKE%s " % form]
    at = 0
    for text in order:
        found = [i for i in range(at, len(second)) if second[i].startswith(text)]
        require(found, "the second boot lacks %r after line %d" % (text, at))
        at = found[0] + 1
    wake = fields(line_with(second, "S3-WAKE%s " % form))
    require(bool(wake["CR0"] & 1), "the waking vector runs outside protected mode (CR0 0x%x)" % wake["CR0"])
    require(bool(wake["CR0"] >> 31) == expected["paging"], "paging %s in the %s-bit wake (CR0 0x%x)" %
            ("on" if wake["CR0"] >> 31 else "off", form, wake["CR0"]))
    require(bool(wake["EFER"] & (1 << 10)) == expected["long_mode"], "long mode %s in the %s-bit wake (EFER 0x%x)" %
            ("active" if wake["EFER"] & (1 << 10) else "inactive", form, wake["EFER"]))
    require(bool(wake["EFER"] & (1 << 8)) == expected["long_mode"], "EFER.LME 0x%x in the %s-bit wake" % (
        wake["EFER"], form))
    require(wake["CS"] == expected["cs"], "code selector 0x%x, expected 0x%x" % (wake["CS"], expected["cs"]))
    require(wake["RAMSUM"] == saved["RAMSUM"], "the marked RAM changed (sum %08x, was %08x)" %
            (wake["RAMSUM"], saved["RAMSUM"]))
    require(wake["SAVEDSUM"] == saved["SAVEDSUM"], "the in-place lock box was not restored (sum %08x, saved %08x)" %
            (wake["SAVEDSUM"], saved["SAVEDSUM"]))
    require(wake["EXECUTOR"] == 1, "the executor ran %d times" % wake["EXECUTOR"])


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("runner")
    parser.add_argument("flash")
    parser.add_argument("machine", choices=["pc", "q35"])
    parser.add_argument("form", choices=sorted(FORMS))
    parser.add_argument("--no-s3", action="store_true")
    args = parser.parse_args(argv)
    name = "%s %s-bit%s" % (args.machine, args.form, " S3 not offered" if args.no_s3 else "")
    with tempfile.TemporaryDirectory() as out:
        try:
            code = round_trip(args.runner, args.flash, args.machine, args.form, args.no_s3, out)
            log = open(os.path.join(out, "debug.log"), errors="replace").read()
            check(log, args.machine, args.form, args.no_s3, code)
        except (CheckError, subprocess.TimeoutExpired, OSError) as error:
            print("FAIL (%s): %s" % (name, error))
            path = os.path.join(out, "debug.log")
            if os.path.exists(path):
                print("--- debug log ---")
                for line in open(path, errors="replace"):
                    if not re.fullmatch(r"[0-9a-f]{64}\s*", line):
                        sys.stdout.write(line)
            return 1
    print("PASS (%s)" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
