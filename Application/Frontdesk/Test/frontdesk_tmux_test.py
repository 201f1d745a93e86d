#!/usr/bin/env python3
"""The setup application in a real terminal: quil-dxe-run --terminal under
tmux runs Frontdesk with the display engine, a sample setup form set, a SATA
disk holding a FAT image made by mkfs.fat and mtools (the project's boot
target as its default boot file), a network controller with a VLAN, and
SMBIOS tables written with the values of QEMU's -smbios options.

  - the banner shows what dmidecode --from-dump reads from the same tables;
  - choosing Français writes PlatformLang (read back from the variable file,
    whose records this script writes and reads itself) and the page turns French;
  - the device manager lists the controller by "MAC:52:54:00:12:34:56" and
    its VLAN, and the VLAN's page its own form set; Reset resets cold;
  - the boot manager lists the visible options, boots the boot target from
    the disk, and a failing option shows its message until a key (the
    debug log tells what each boot returned).

    frontdesk_tmux_test.py --run quil-dxe-run --app Frontdesk.so --engine Formview.so
        --sample FormSample.so --boot-target BootTarget.efi --smbios-tool make_smbios_dump.py

The terminal handling (a tmux server of the run's own, stopped by its PID)
is the one of the form browser's tmux tests.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "Standin", "FormBrowser", "Test"))
import forms_tmux_test as tmuxforms  # noqa: E402

expect = tmuxforms.expect
GLOBAL = uuid.UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C").bytes_le
ACTIVE, HIDDEN = 0x1, 0x8
NV_BS_RT, BS_RT = 7, 6
MAC = "MAC:52:54:00:12:34:56"
HELP_COLUMN = 57

SMBIOS = [
    "type=0,vendor=Quil,version=Quil 0.14 (test),date=12/27/2026",
    "type=1,manufacturer=QEMU,product=Standard PC (Q35 + ICH9,, 2009),version=pc-q35-7.2,serial=QUIL-0001,"
    "uuid=6b1a4f0e-2d3c-4b5a-8f7e-1c2d3e4f5a6b",
    "type=4,manufacturer=QEMU,version=pc-q35-7.2,max-speed=3000,current-speed=2600",
]
MEMORY = ["0:0x80000000", "0x100000000:0x80000000:extended"]


# --- The harness's variable file: "QUILVAR1", then per variable the vendor
# GUID, the attributes, the name's length in characters, the data's length,
# the name (UCS-2, no terminator) and the data.

def write_variables(path, variables):
    with open(path, "wb") as out:
        out.write(b"QUILVAR1")
        for name, attributes, data in variables:
            encoded = name.encode("utf-16-le")
            out.write(GLOBAL + struct.pack("<III", attributes, len(name), len(data)) + encoded + data)


def read_variables(path):
    with open(path, "rb") as f:
        raw = f.read()
    expect(raw[:8] == b"QUILVAR1", "the variable file lost its magic")
    found, at = {}, 8
    while at + 28 <= len(raw):
        attributes, name_length, data_length = struct.unpack_from("<III", raw, at + 16)
        name = raw[at + 28:at + 28 + 2 * name_length].decode("utf-16-le")
        data_at = at + 28 + 2 * name_length
        found[name] = raw[data_at:data_at + data_length]
        at = data_at + data_length
    return found


def sata_disk_path(file_name=None):
    """PciRoot(0)/Pci(0x1F,2)/Sata(0,0xFFFF,0), the harness's first SATA
    disk, with a file-path node when a file is named."""
    acpi = struct.pack("<BBHII", 2, 1, 12, 0x0A0341D0, 0)
    pci = struct.pack("<BBHBB", 1, 1, 6, 2, 0x1F)
    sata = struct.pack("<BBHHHH", 3, 0x12, 10, 0, 0xFFFF, 0)
    node = b""
    if file_name is not None:
        name = (file_name + "\0").encode("utf-16-le")
        node = struct.pack("<BBH", 4, 4, 4 + len(name)) + name
    return acpi + pci + sata + node + bytes([0x7F, 0xFF, 4, 0])


def make_boot_disk(path, boot_target):
    """A FAT image (mkfs.fat, mtools) with boot_target as its default boot
    file, \\EFI\\BOOT\\BOOTX64.EFI."""
    run = lambda *words: subprocess.run(words, check=True, capture_output=True)
    run("mkfs.fat", "-C", "-n", "QUILBOOT", path, "4096")
    run("mmd", "-i", path, "::/EFI", "::/EFI/BOOT")
    run("mcopy", "-i", path, boot_target, "::/EFI/BOOT/BOOTX64.EFI")


def missing_before_start(args, *tools):
    """Says what a run needs and does not have (a tool, the boot target);
    whether anything is missing."""
    if tmuxforms.tools_missing(*tools):
        return True
    if not os.path.exists(args.boot_target):
        print("%s is missing: the firmware build makes it" % args.boot_target)
        return True
    return False


def load_option(attributes, description, path, optional=""):
    return (struct.pack("<IH", attributes, len(path)) + (description + "\0").encode("utf-16-le") + path +
            optional.encode("utf-16-le"))


def text(value):
    return (value + "\0").encode("ascii")


# --- What dmidecode reads from the table file.

def dmidecode(table, *options):
    return subprocess.run(["dmidecode", "--from-dump", table, *options], check=True, capture_output=True,
                          text=True).stdout


def banner_expectations(table):
    speed = int(re.search(r"Current Speed: (\d+) MHz", dmidecode(table, "-t", "4")).group(1))
    units = {"bytes": 1 / (1 << 20), "kB": 1 / 1024, "MB": 1, "GB": 1024, "TB": 1 << 20}
    ranges = re.findall(r"Range Size: (\d+) (\w+)", dmidecode(table, "-t", "19"))
    megabytes = int(sum(int(n) * units[u] for n, u in ranges))
    return {
        "product": dmidecode(table, "-s", "system-product-name").strip(),
        "processor": dmidecode(table, "-s", "processor-version").strip(),
        "speed": "%d.%02d GHz" % (speed // 1000, speed % 1000 // 10),
        "bios": dmidecode(table, "-s", "bios-version").strip(),
        "memory": "%d MB RAM" % megabytes,
    }


class Setup:
    """The files of the runs: disk image, SMBIOS table file, variables."""

    def __init__(self, args):
        self.args = args
        self.folder = tempfile.mkdtemp(prefix="frontdesk-tmux-")
        self.disk = os.path.join(self.folder, "disk.img")
        self.smbios = os.path.join(self.folder, "smbios.bin")
        make_boot_disk(self.disk, args.boot_target)
        words = [sys.executable, args.smbios_tool, self.smbios]
        for structure in SMBIOS:
            words += ["--smbios", structure]
        for memory in MEMORY:
            words += ["--memory", memory]
        subprocess.run(words, check=True, capture_output=True)

    def variables(self, name):
        """A fresh variable file for one run: the platform's languages, two
        boot options (a hidden one and one that fails) before the one the
        boot manager makes for the disk."""
        path = os.path.join(self.folder, name)
        boot_file = sata_disk_path("\\EFI\\BOOT\\BOOTX64.EFI")
        write_variables(path, [
            ("PlatformLangCodes", BS_RT, text("en-US;fr-FR")),
            ("PlatformLang", NV_BS_RT, text("en-US")),
            ("Boot0001", NV_BS_RT, load_option(ACTIVE | HIDDEN, "Hidden Option", boot_file)),
            ("Boot0002", NV_BS_RT, load_option(ACTIVE, "Failing Option", boot_file, "fail")),
            ("BootOrder", NV_BS_RT, struct.pack("<HH", 1, 2)),
        ])
        return path

    def start(self, variables):
        a = self.args
        extra = ("--variables", variables, "--disk", self.disk, "--nic", "52:54:00:12:34:56/100",
                 "--display", "800x600,1024x768", "--smbios", self.smbios)
        return tmuxforms.Terminal(argparse.Namespace(run=a.run), 100, 31, extra,
                                  images=["--app", a.app, a.engine, a.sample])

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def help_text(screen):
    """The help column's text without its blanks (lines wrap anywhere in a path)."""
    return "".join(screen.text(r)[HELP_COLUMN:80].replace(" ", "") for r in range(3, 20))


def move_to(t, help_words, key="Down"):
    """Moves the highlight until the help column shows help_words."""
    for _ in range(12):
        s = t.settled(tmuxforms.time.monotonic() + 2)
        if help_words.replace(" ", "") in help_text(s):
            return s
        t.keys(key)
    raise tmuxforms.Failure("the highlight never reached %r:\n%s" % (help_words, s.dump()))


def banner_and_language(setup):
    variables = setup.variables("language.vars")
    expected = banner_expectations(setup.smbios)
    t = setup.start(variables)
    try:
        s = t.wait_for("Select Language")
        # Banner lines 1 to 3: product; processor and speed; BIOS version and memory.
        for row, left, right in ((1, "product", None), (2, "processor", "speed"), (3, "bios", "memory")):
            line = s.text(row)
            expect(line[:52].strip() == expected[left], "banner line %d left: %r" % (row, expected[left]), s)
            if right is not None:
                expect(line[52:80].strip() == expected[right], "banner line %d right: %r" % (row, expected[right]), s)

        t.keys("Enter")
        s = t.wait_for("Français")
        t.keys("Down", "Enter")
        s = t.wait_for("Choisir la Langue")
        expect(s.find("<Français>") is not None and s.find("Continuer") is not None, "the page in French", s)
        move_to(t, "Continuer")
        t.keys("Enter")
        log = t.exited()
        expect("Frontdesk.so returned Success" in log, "quil-dxe-run's end:\n" + log)
    finally:
        t.close()
    stored = read_variables(variables)
    expect(stored.get("PlatformLang") == b"fr-FR\0", "PlatformLang is %r" % stored.get("PlatformLang"))


def device_manager(setup):
    t = setup.start(setup.variables("devices.vars"))
    try:
        t.wait_for("Select Language")
        move_to(t, "take you to the Device Manager")
        t.keys("Enter")
        s = t.wait_for("Devices List")
        expect(s.find("Network Device List") is not None, "the network entry", s)
        expect(s.find("Formview Sample") is not None, "the sample setup form set", s)
        move_to(t, "according the MAC address")
        t.keys("Enter")
        s = t.wait_for(MAC + "\\0064")
        expect(s.find(MAC + " ") is not None or any(s.text(r).strip() == "► " + MAC for r in range(len(s.rows))),
               "the port by its MAC text", s)
        t.keys("Down", "Enter")
        s = t.wait_for("Network Device " + MAC + "\\0064")
        expect(s.find("VLAN Settings") is not None, "the VLAN's form set", s)
        expect(s.find("Network Port Settings") is None, "only the VLAN's form sets", s)
        t.keys("Escape")
        t.wait_for("Network Device List")
        t.keys("Escape")
        t.wait_for("Devices List")
        t.keys("Escape")
        t.wait_for("Select Language")
        move_to(t, "Reset")
        t.keys("Enter")
        log = t.exited()
        expect("quil-dxe-run: cold reset" in log, "a cold reset:\n" + log)
    finally:
        t.close()


def boot_manager(setup):
    t = setup.start(setup.variables("boot.vars"))
    try:
        t.wait_for("Select Language")
        move_to(t, "take you to the Boot Manager")
        t.keys("Enter")
        s = t.wait_for("Boot Manager Menu")
        expect(s.find("Failing Option") is not None, "the failing option", s)
        expect(s.find("Hidden Option") is None, "a hidden option listed", s)
        disk = [s.text(r)[:HELP_COLUMN].strip() for r in range(len(s.rows)) if "UEFI" in s.text(r)[:HELP_COLUMN]]
        expect(len(disk) == 1, "the disk's own option", s)

        # The failing option (listed first): back in the setup mode, its
        # message until a key.
        s = move_to(t, "BOOTX64.EFI")
        t.keys("Enter")
        t.wait_for("Press any key to continue...")
        t.keys("x")
        t.wait_for("Boot Manager Menu")

        # The disk's own option, next: the boot target boots and returns to the page.
        t.keys("Down")
        s = t.settled(tmuxforms.time.monotonic() + 2)
        expect("Sata(0x0,0xFFFF" in help_text(s) and "BOOTX64" not in help_text(s), "the disk's option", s)
        t.keys("Enter")
        t.wait_for("Boot Manager Menu")
        t.keys("Escape")
        t.wait_for("Select Language")
        move_to(t, "Continue")
        t.keys("Enter")
        log = t.exited()
    finally:
        t.close()
    expect("[Bds]Booting Failing Option" in log, "the failing option was not booted:\n" + log)
    expect("Image Return Status = Device Error" in log, "the failing option did not fail:\n" + log)
    expect(("[Bds]Booting " + disk[0]) in log, "the disk was not booted:\n" + log)
    expect("Image Return Status = Success" in log, "the boot target did not return:\n" + log)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--run", "--app", "--engine", "--sample", "--boot-target", "--smbios-tool"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if missing_before_start(args, "tmux", "mkfs.fat", "mcopy", "dmidecode"):
        return 1
    setup = Setup(args)
    failed = 0
    try:
        for scenario in (banner_and_language, device_manager, boot_manager):
            failed += tmuxforms.run_case(scenario.__name__, lambda: scenario(setup))
    finally:
        setup.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
