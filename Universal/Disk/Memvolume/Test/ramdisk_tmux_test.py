#!/usr/bin/env python3
"""The RAM disk form in a real terminal: quil-dxe-run --terminal under tmux
with the display engine, Memvolume and a host folder holding a FAT image
made by mkfs.fat. A disk is created from the image through the file
explorer, shown in the list with its range, ticked and removed.

    ramdisk_tmux_test.py --run quil-dxe-run --engine Formview.so --driver Memvolume.so

The terminal handling (a tmux server of the run's own, stopped by its PID)
is the one of the form browser's tmux tests.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "Standin", "FormBrowser", "Test"))
import forms_tmux_test as tmuxforms  # noqa: E402

RAM_DISK_FORM_SET = "2A46715F-3581-4A55-8E73-2B769AAA30C5"
IMAGE_KIB = 512


HELP_COLUMN = 57


def listed_range(screen):
    """(start, end) of the one listed disk: its line wraps in the prompt
    column (left of the help text), "[0xSTART," then "0xEND]"."""
    prompts = " ".join(screen.text(r)[:HELP_COLUMN].strip() for r in range(len(screen.rows)))
    found = re.search(r"RAM Disk 0: .*?\[0x([0-9A-F]+), 0x([0-9A-F]+)\]", prompts)
    tmuxforms.expect(found is not None, "no range listed", screen)
    return int(found.group(1), 16), int(found.group(2), 16)


def create_list_remove(args, folder):
    # The pane shows the RAM disk form set, with the folder as a volume.
    tmuxforms.SAMPLE = RAM_DISK_FORM_SET
    t = tmuxforms.Terminal(argparse.Namespace(run=args.run, engine=args.engine, sample=args.driver),
                           extra=("--mount", folder))
    try:
        s = t.wait_for("RAM Disk HII Main Screen")
        tmuxforms.expect(s.find("Disk Memory Type:") is not None and s.find("<Boot Service Data>") is not None,
                         "the memory type and its default", s)
        tmuxforms.expect(s.find("RAM Disk 0:") is None, "a disk before any was made", s)

        # "Create from file" opens the file explorer on the volumes.
        t.keys("Down", "Down")
        t.wait_for("Create a RAM disk from")
        t.keys("Enter")
        s = t.wait_for("File Explorer")
        tmuxforms.expect(s.find("NO FILE SYSTEM INFO,") is not None, "the host folder as a volume", s)
        t.keys("Enter")
        t.wait_for("disk.img")
        t.keys("Enter")

        # Back in the form, the disk is listed with the image's range.
        s = t.wait_for("RAM Disk 0:")
        tmuxforms.expect(s.find("RAM Disk HII Main Screen") is not None, "back in the RAM disk form", s)
        start, end = listed_range(s)
        tmuxforms.expect(end - start + 1 == IMAGE_KIB * 1024, "range of %x..%x" % (start, end), s)

        # Tick it and remove the ticked disks.
        t.keys("Down")
        t.wait_for("Select for remove")
        t.keys("Space")
        t.wait_for("[X]")
        t.keys("Down")
        t.wait_for("Select for remove", gone=True)
        t.keys("Enter")
        s = t.wait_for("0x%X" % start, gone=True)
        tmuxforms.expect(s.find("RAM Disk 0:") is None, "the removed disk's row left on the screen", s)
        # The list is empty: going up from the remove action reaches the
        # file creation at once.
        t.keys("Up")
        s = t.wait_for("Create a RAM disk from")
        tmuxforms.expect(s.find("Select for remove") is None, "a check box left in the list", s)

        t.keys("Escape")
        log = t.exited()
        tmuxforms.expect("Memvolume.so returned Success" in log, "quil-dxe-run's end:\n" + log)
    finally:
        t.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--driver", required=True)
    args = parser.parse_args()
    for tool in ("tmux", "mkfs.fat"):
        if shutil.which(tool) is None:
            print("%s is not installed (scripts/setup.sh installs it)" % tool)
            return 1
    folder = tempfile.mkdtemp(prefix="ramdisk-tmux-")
    try:
        subprocess.run(["mkfs.fat", "-C", "-n", "RAMFORM", os.path.join(folder, "disk.img"), str(IMAGE_KIB)],
                       check=True, capture_output=True)
        create_list_remove(args, folder)
        print("ok   create_list_remove")
        return 0
    except (tmuxforms.Failure, subprocess.CalledProcessError) as error:
        print("FAIL create_list_remove: " + str(error))
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
