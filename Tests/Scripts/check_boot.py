#!/usr/bin/env python3
"""scripts/boot.sh as the main job runs it: a boot of the main flash image
ends with the verdict line (clean end, the PEIMs loaded, the permanent
memory, the DXE IPL reached), kept in verdict.txt beside the logs; the HOB
list is shown decoded while the hexadecimal dump stays in the log for the
checks; a time-out is said in words; and a machine or flash image it cannot
boot is refused at once, before QEMU starts.

usage: check_boot.py MACHINE FLASH
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
BOOT = os.path.join(ROOT, "scripts", "boot.sh")
sys.path.insert(0, os.path.join(ROOT, "Tools", "Common", "Test"))
from tool_table import run_table  # noqa: E402

VERDICT = (r"^verdict: %s: clean end: the firmware wrote 0x10 to the debug-exit port \(QEMU exit code 33\); "
           r"\d+ PEIM loads \(Eventhub, Eventsink, [^)]*QuilDxeIplStandIn\); "
           r"permanent memory installed: \d+ MiB at 0x[0-9A-F]+; the DXE IPL was reached$")
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def boot(folder, machine, flash, *extra, **env):
    environment = dict(os.environ, QUIL_FLASH=flash, QUIL_BOOT_DIR=os.path.join(folder, "logs"), **env)
    return subprocess.run([BOOT, machine] + list(extra), capture_output=True, text=True, timeout=180, env=environment)


def clean_boot(machine, flash):
    with tempfile.TemporaryDirectory() as folder:
        result = boot(folder, machine, flash)
        lines = result.stdout.splitlines()
        expect(result.returncode == 0, "exit status %d" % result.returncode)
        expect(lines and re.match(VERDICT % machine, lines[-1]), "the last line %r is not the verdict" % lines[-1:])
        kept = open(os.path.join(folder, "logs", "verdict.txt")).read().strip()
        expect(lines and kept == lines[-1], "verdict.txt holds %r" % kept)
        log = open(os.path.join(folder, "logs", "debug.log")).read()
        expect("HOBLIST-BEGIN" in log and re.search(r"^[0-9a-f]{64}$", log, re.M), "the log lost the HOB list dump")
        expect(not any(re.fullmatch(r"[0-9a-f]{32,}", l) for l in lines), "the hexadecimal dump is shown")
        for shown in ("HOB list at 0x", "hand-off  boot mode with full configuration", "Install PPI: gEfiPeiLoadFilePpiGuid",
                      "Status codes (", "logs: %s/logs/debug.log" % folder):
            expect(shown in result.stdout, "the output lacks %r" % shown)


def time_out(machine, flash):
    with tempfile.TemporaryDirectory() as folder:
        # Halted at the reset vector (-S): the run can only end by the time limit.
        result = boot(folder, machine, flash, "-S", QUIL_BOOT_TIMEOUT="1")
        last = result.stdout.splitlines()[-1:]
        expect(result.returncode == 1, "time-out: exit status %d" % result.returncode)
        expect(last and last[0].startswith("verdict: %s: time-out: the firmware did not end the run within 1 s" % machine)
               and last[0].endswith("the DXE IPL was not reached"), "time-out verdict %r" % last)


def refusals(machine, flash):
    env = {"QUIL_BOOT_DIR": "{d}/logs"}
    cases = [
        dict(what="a machine of another family", args=["isapc"], env=dict(env, QUIL_FLASH=flash), status=2,
             message=r'^boot.sh: machine "isapc": this firmware boots pc \(i440FX\) and q35 machines$'),
        dict(what="a machine QEMU lacks", args=["pc-q35-0.1"], env=dict(env, QUIL_FLASH=flash), status=2,
             message=r'^boot.sh: machine "pc-q35-0.1": this QEMU does not have it'),
        dict(what="no flash image", args=[machine], env=dict(env, QUIL_FLASH="{d}/absent.fd"), status=2,
             message=r"^boot.sh: {d}/absent.fd: no such flash image"),
        dict(what="a folder as the flash", args=[machine], env=dict(env, QUIL_FLASH="{d}/sub"), files={"sub/keep": "x"},
             status=2, message=r"^boot.sh: {d}/sub: not a file"),
        dict(what="a random 1 MiB file", args=[machine], env=dict(env, QUIL_FLASH="{d}/random.fd"),
             files={"random.fd": os.urandom(1 << 20)}, status=2,
             message=r"^boot.sh: {d}/random.fd: no firmware volume in it: not a flash image of this firmware$"),
        dict(what="a flash of a size QEMU refuses", args=[machine], env=dict(env, QUIL_FLASH="{d}/short.fd"),
             files={"short.fd": open(flash, "rb").read()[:100000]}, status=2,
             message=r"^boot.sh: {d}/short.fd: 100000 bytes: QEMU takes flash images in whole 64 KiB units$"),
        dict(what="a flash without its reset vector", args=[machine], env=dict(env, QUIL_FLASH="{d}/novector.fd"),
             files={"novector.fd": open(flash, "rb").read()[:-16] + b"\xFF" * 16}, status=2,
             message=r"^boot.sh: {d}/novector.fd: the 16 bytes at its top, where the processor starts, hold no reset vector$"),
    ]
    return run_table(BOOT, "boot.sh", cases, timeout=30)


def main(machine, flash):
    clean_boot(machine, flash)
    time_out(machine, flash)
    status = refusals(machine, flash)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures or status else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
