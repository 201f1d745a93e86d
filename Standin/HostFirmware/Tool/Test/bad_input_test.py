#!/usr/bin/env python3
"""quil-dxe-run refuses, by name and before loading anything, image files
that are cut short, that are not DXE images or that are images of another
phase; prints status names; and never overwrites a file that is not its
variable store.

usage: bad_input_test.py quil-dxe-run TOY_DRIVER.so TOY_APPLICATION.so
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "Tools", "Common",
                                "Test"))
from tool_table import minimal_pe, run_table  # noqa: E402


def cases(driver, application):
    so = open(driver, "rb").read()

    def copy_toys(folder, run):
        shutil.copy(driver, os.path.join(folder, "driver.so"))
        shutil.copy(application, os.path.join(folder, "app.so"))

    toys = ["{d}/driver.so", "--app", "{d}/app.so"]
    return [
        dict(what="help", args=["--help"], status=0, message="--variables FILE"),
        dict(what="unknown option", args=["--colour", "red"], status=2,
             message=r"^quil-dxe-run: unknown option --colour \(quil-dxe-run --help lists the options\)"),
        dict(what="nothing to run", args=["--no-connect"], status=2, message=r"nothing to run"),
        dict(what="option without value", args=["--app"], status=2, message=r"option --app needs a value"),
        dict(what="form-set option without value", args=["--forms"], status=2, message=r"option --forms needs a value"),
        dict(what="the toy images run", args=toys, prepare=copy_toys, status=0,
             message="Hello from the toy application, run 1"),
        dict(what="status names", args=["--no-connect", "{d}/driver.so"], prepare=copy_toys, status=0,
             stderr="{d}/driver.so returned Success (0x0)"),

        # Files that are no images to load.
        dict(what="a folder", args=["{d}/sub"], files={"sub/keep": "x"}, status=2,
             message=r"^quil-dxe-run: {d}/sub: is a directory"),
        dict(what="a missing file", args=["{d}/absent.so"], status=2, message=r"{d}/absent.so: cannot read"),
        dict(what="a text file", args=["{d}/notes.txt"], files={"notes.txt": "not an image\n"}, status=2,
             message=r"{d}/notes.txt: is neither a shared object of the host build nor a PE32\+ image"),
        dict(what="a shared object cut inside its ELF header", args=["{d}/cut.so"], files={"cut.so": so[:40]},
             status=2, message=r"{d}/cut.so: is cut short inside its ELF header"),
        dict(what="a shared object cut short", args=["{d}/cut.so"], files={"cut.so": so[:5000]}, status=2,
             message=r"{d}/cut.so: is cut short: its .* end at byte \d+, the file has 5000"),
        dict(what="a shared object cut before its section headers", args=["{d}/cut.so"],
             files={"cut.so": so[:len(so) - 1]}, status=2, message=r"{d}/cut.so: is cut short"),
        dict(what="a shared object without the entry", args=["{d}/driver.so:NoSuchEntry"], prepare=copy_toys,
             status=2, message=r"{d}/driver.so: exports no entry symbol NoSuchEntry"),
        dict(what="a PEI image", args=["{d}/peim.efi"],
             files={"peim.efi": minimal_pe(sections=((b".text", b"\xC3" * 32), (b".phase", b"PEI\0")))},
             status=2, message=r"{d}/peim.efi: is a PEI image, not a DXE driver or application"),
        dict(what="a TE image", args=["{d}/peim.te"], files={"peim.te": b"VZ" + bytes(100)}, status=2,
             message=r"{d}/peim.te: is a TE image"),
        dict(what="a PE image of another subsystem", args=["{d}/native.efi"], files={"native.efi": minimal_pe(subsystem=1)},
             status=2, message=r"{d}/native.efi: is not a DXE driver or application \(PE subsystem 1\)"),
        dict(what="a PE image smaller than its sections", args=["{d}/small.efi"],
             files={"small.efi": minimal_pe(size_of_image=0x210)}, status=2,
             message=r"{d}/small.efi: has a section past its SizeOfImage \(528\)"),
        dict(what="a PE image cut short", args=["{d}/cut.efi"], files={"cut.efi": minimal_pe()[:0x210]}, status=2,
             message=r"{d}/cut.efi: is cut short: its sections end at byte 544, the file has 528"),

        # The variable store.
        dict(what="a file that is not a variable store", args=["--variables", "{d}/notes.txt"] + toys,
             files={"notes.txt": "precious\n"}, prepare=copy_toys, status=2,
             message=r"^quil-dxe-run: {d}/notes.txt: is not a variable file this harness wrote; it is left as it is"),
        dict(what="an empty file is an empty store", args=["--variables", "{d}/vars"] + toys,
             files={"vars": ""}, prepare=copy_toys, status=0, message="Hello from the toy application, run 1"),
    ]


if __name__ == "__main__":
    table = cases(sys.argv[2], sys.argv[3])
    status = run_table(sys.argv[1], "quil-dxe-run", table)
    sys.exit(status)
