#!/usr/bin/env python3
"""The boot maintenance pages, the driver health manager and the platform
configuration form in a real terminal: quil-dxe-run --terminal under tmux
runs Frontdesk with the display engine, Wellcheck and Boardsetup, over a
SATA disk holding a FAT image made by mkfs.fat and mtools, a display, a
serial port and a driver-health instance in every state. The variables are
read back from the harness's variable file at their bytes.

  - a boot option is added from \\EFI\\BOOT\\BOOTX64.EFI with a description,
    moved to the front, the disk's own option deleted, the time-out and
    BootNext set;
  - COM1 is set to 9600 baud and VT-UTF8 and put on ConOut;
  - the device manager lists the driver health manager and the platform
    configuration; every driver shows its state's text, a repair makes one
    healthy, and the one that needs a reboot resets warm;
  - choosing 1024x768 writes PlatformConfig, and the next start of
    Boardsetup sets the PCD tokens 0x12 and 0x13 to it.

    setup_pages_tmux_test.py --run quil-dxe-run --app Frontdesk.so --engine Formview.so
        --wellcheck Wellcheck.so --boardsetup Boardsetup.so --boot-target BootTarget.efi

The terminal and the variable file are handled as in the setup
application's own tmux tests.
"""
import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "Standin", "FormBrowser", "Test"))
sys.path.insert(0, os.path.join(ROOT, "Application", "Frontdesk", "Test"))
import forms_tmux_test as tmuxforms  # noqa: E402
import frontdesk_tmux_test as frontdesk  # noqa: E402

expect = tmuxforms.expect
Failure = tmuxforms.Failure
NV_BS_RT, BS_RT = 7, 6
ACTIVE, HIDDEN = frontdesk.ACTIVE, frontdesk.HIDDEN
VT_UTF8 = bytes.fromhex("d6a015ad ec8b cf4a a073 d01de77e2d88".replace(" ", ""))
FIRST_ROW, LAST_ROW = 3, 26
HELP_COLUMN = 69


def highlighted(screen):
    """The text of the highlighted statement's row (its prompt has the
    highlight's attribute), or ''."""
    for row in range(FIRST_ROW, LAST_ROW):
        if screen.text(row).strip() and 0x07 in {screen.attribute(c, row) for c in range(2, 40)}:
            return screen.text(row)
    return ""


def highlight_to(t, label, moves=24):
    """Moves the highlight down to the statement showing label; the screen."""
    for _ in range(moves):
        s = t.settled(time.monotonic() + 2)
        if label in highlighted(s):
            return s
        t.keys("Down")
    raise Failure("the highlight never reached %r:\n%s" % (label, s.dump()))


def select(t, label, moves=24):
    """Moves the highlight down to the statement showing label and presses Enter."""
    s = highlight_to(t, label, moves)
    t.keys("Enter")
    return s


def help_text(screen):
    """The help column's text."""
    return "".join(screen.text(r)[HELP_COLUMN:] for r in range(FIRST_ROW, LAST_ROW))


def enter_page(t, label, title):
    select(t, label)
    return t.wait_for(title)


def parse_load_option(data):
    attributes, path_length = struct.unpack_from("<IH", data)
    end = 6
    while data[end:end + 2] != b"\0\0":
        end += 2
    description = data[6:end].decode("utf-16-le")
    path = data[end + 2:end + 2 + path_length]
    return attributes, description, path, data[end + 2 + path_length:]


class Setup:
    def __init__(self, args):
        self.args = args
        self.folder = tempfile.mkdtemp(prefix="setup-pages-tmux-")
        self.disk = os.path.join(self.folder, "disk.img")
        frontdesk.make_boot_disk(self.disk, args.boot_target)

    def variables(self, name):
        """A fresh variable file for one run: the platform's languages, a
        hidden boot option and a visible one before the one the boot manager
        makes for the disk."""
        path = os.path.join(self.folder, name)
        boot_file = frontdesk.sata_disk_path("\\EFI\\BOOT\\BOOTX64.EFI")
        frontdesk.write_variables(path, [
            ("PlatformLangCodes", BS_RT, frontdesk.text("en-US;fr-FR")),
            ("PlatformLang", NV_BS_RT, frontdesk.text("en-US")),
            ("Boot0001", NV_BS_RT, frontdesk.load_option(ACTIVE | HIDDEN, "Hidden Option", boot_file)),
            ("Boot0002", NV_BS_RT, frontdesk.load_option(ACTIVE, "Second Option", boot_file)),
            ("BootOrder", NV_BS_RT, struct.pack("<HH", 1, 2)),
        ])
        return path

    def start(self, variables, *more):
        a = self.args
        extra = ("--variables", variables, "--disk", self.disk, "--display", "640x480,800x600,1024x768",
                 "--serial", "0") + more
        return tmuxforms.Terminal(argparse.Namespace(run=a.run), 100, 31, extra,
                                  images=["--app", a.app, a.engine, a.wellcheck, a.boardsetup])

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def leave(t):
    """Back to the front page and Continue; the debug log of the run."""
    for _ in range(6):
        s = t.settled(time.monotonic() + 2)
        if s.find("Select Language") is not None:
            break
        t.keys("Escape")
        s = t.settled(time.monotonic() + 2)
        if s.find("Press 'Y' to save") is not None or s.find("Changes have not saved") is not None:
            t.keys("y")
    select(t, "Continue")
    return t.exited()


def boot_options(setup):
    variables = setup.variables("boot.vars")
    t = setup.start(variables)
    try:
        t.wait_for("Select Language")
        enter_page(t, "Boot Maintenance Manager", "Boot Next Value")
        enter_page(t, "Boot Options", "Change Boot Order")

        # Add Boot Option: the file explorer, the disk, \EFI\BOOT\BOOTX64.EFI.
        enter_page(t, "Add Boot Option", "QUILBOOT")
        enter_page(t, "QUILBOOT", "<EFI>")
        enter_page(t, "<EFI>", "<BOOT>")
        enter_page(t, "<BOOT>", "BOOTX64.EFI")
        s = enter_page(t, "BOOTX64.EFI", "Modify Boot Option Description")
        expect(s.find("BOOTX64.EFI") is not None, "the chosen file's name on its page", s)
        select(t, "Input the description")
        t.keys("-l", "Quil Test Boot")
        t.keys("Enter")
        t.wait_for("Quil Test Boot")
        select(t, "Commit Changes and Exit")
        t.wait_for("Change Boot Order")

        # The new option first: the menu is the second option, the disk's
        # and the new one (the hidden option is not shown).
        enter_page(t, "Change Boot Order", "Change the order")
        select(t, "Change the order")
        t.wait_for("Quil Test Boot")
        t.keys("Down", "Down", "+", "+", "Enter")
        s = t.wait_for("<Quil Test Boot>")
        expect(s.find("<Quil Test Boot>")[1] < s.find("<Second Option>")[1], "the new option moved up", s)
        select(t, "Commit Changes and Exit")
        t.wait_for("Delete Boot Option")

        # The disk's own option goes.
        enter_page(t, "Delete Boot Option", "UEFI")
        select(t, "UEFI")
        t.settled(time.monotonic() + 2)
        select(t, "Commit Changes and Exit")
        t.wait_for("Delete Boot Option")
        t.keys("Escape")
        t.wait_for("Boot Next Value")

        # The time-out and the next boot, saved with F10: the BootNext list
        # is the menu as the commits left it, then NONE.
        select(t, "Auto Boot Time-out")
        t.keys("-l", "7")
        t.keys("Enter")
        select(t, "Boot Next Value")
        t.wait_for("NONE")
        t.keys("Up", "Up", "Enter")
        t.wait_for("<Quil Test Boot>")
        t.keys("F10")
        t.settled(time.monotonic() + 2)
        t.keys("y")
        t.settled(time.monotonic() + 2)
        log = leave(t)
    finally:
        t.close()
    stored = frontdesk.read_variables(variables)
    order = struct.unpack("<%dH" % (len(stored["BootOrder"]) // 2), stored["BootOrder"])
    expect(len(order) == 3 and order[1:] == (2, 1), "BootOrder is %r:\n%s" % (order, log))
    number = order[0]
    attributes, description, path, optional = parse_load_option(stored["Boot%04X" % number])
    expect(description == "Quil Test Boot", "the new option's description is %r" % description)
    expect(attributes == ACTIVE and optional == b"",
           "the new option's attributes %x, optional data %r" % (attributes, optional))
    expect(path == frontdesk.sata_disk_path("\\EFI\\BOOT\\BOOTX64.EFI"), "the new option's path %s" % path.hex())
    options = sorted(name for name in stored if name.startswith("Boot0"))
    expect(options == sorted(["Boot0001", "Boot0002", "Boot%04X" % number]),
           "the boot options left are %r (the disk's own goes, the hidden one stays)" % options)
    expect(stored.get("Timeout") == struct.pack("<H", 7), "Timeout is %r" % stored.get("Timeout"))
    expect(stored.get("BootNext") == struct.pack("<H", number), "BootNext is %r" % stored.get("BootNext"))


def com1_on_conout(setup):
    variables = setup.variables("console.vars")
    t = setup.start(variables)
    try:
        t.wait_for("Select Language")
        enter_page(t, "Boot Maintenance Manager", "Boot Next Value")
        enter_page(t, "Console Options", "COM Attribute Setup Page")
        enter_page(t, "COM Attribute Setup Page", "Pci(0x1F")
        enter_page(t, "Pci(0x1F", "Set COM Baud Rate")
        select(t, "Set COM Baud Rate")
        t.wait_for("57600")
        t.keys("Down", "Down", "Down", "Down", "Enter")
        t.wait_for("<9600>")
        select(t, "Set COM Terminal Type")
        t.wait_for("VT_100_PLUS")
        t.keys("Down", "Down", "Down", "Enter")
        t.wait_for("<VT_UTF8>")
        select(t, "Commit Changes and Exit")
        t.wait_for("Pci(0x1F")
        t.keys("Escape")
        t.wait_for("Console Output Device Select")
        s = enter_page(t, "Console Output Device Select", "Pci(0x1F")
        select(t, "Pci(0x1F")
        s = t.settled(time.monotonic() + 2)
        select(t, "Commit Changes and Exit")
        t.wait_for("Console Output Device Select")
        log = leave(t)
    finally:
        t.close()
    stored = frontdesk.read_variables(variables)
    console = stored["ConIn"]
    uart = struct.pack("<BBHIQBBB", 3, 0x0E, 19, 0, 9600, 8, 1, 1)
    terminal = (struct.pack("<BBHII", 2, 1, 12, 0x0A0341D0, 0) + struct.pack("<BBHBB", 1, 1, 6, 0, 0x1F) +
                struct.pack("<BBHII", 2, 1, 12, 0x050141D0, 0) + uart + struct.pack("<BBH", 3, 0x0A, 20) + VT_UTF8)
    expected = console[:-4] + bytes([0x7F, 0x01, 4, 0]) + terminal + bytes([0x7F, 0xFF, 4, 0])
    expect(stored.get("ConOut") == expected,
           "ConOut is %s, expected %s\n%s" % (stored.get("ConOut", b"").hex(), expected.hex(), log))
    expect(stored.get("ConIn") == console, "ConIn changed to %s" % stored.get("ConIn", b"").hex())


def driver_health(setup):
    t = setup.start(setup.variables("health.vars"), "--driver-health",
                    "healthy,repair,configure,failed,reconnect,reboot")
    try:
        t.wait_for("Select Language")
        s = enter_page(t, "Device Manager", "Devices List")
        expect(s.find("Driver Health Manager") is not None, "the driver health manager's form set", s)
        expect(s.find("QUIL Platform Configuration") is not None, "the platform configuration's form set", s)
        enter_page(t, "Driver Health Manager", "Driver 5    Disk 5")
        texts = ["Healthy.", "Repair Required.", "Configuration Required.", "Failed.", "Reconnect Required.",
                 "Reboot Required."]
        for number, state in enumerate(texts):
            s = highlight_to(t, "Driver %d" % number, 8)
            expect(state in help_text(s), "driver %d's help shows %r" % (number, state), s)
        # The repair: the driver's line becomes a healthy one's.
        select(t, "Driver 1", 8)
        s = highlight_to(t, "Driver 1", 8)
        expect("Healthy." in help_text(s), "the repaired driver's help", s)
        # The reboot resets warm.
        select(t, "Driver 5")
        log = t.exited()
    finally:
        t.close()
    expect("quil-dxe-run: warm reset" in log, "a warm reset:\n" + log)
    expect("[DriverHealthManagement]RepairNotify: 2/2" in log, "the repair's progress:\n" + log)


def platform_config(setup):
    variables = setup.variables("platform.vars")
    t = setup.start(variables)
    try:
        t.wait_for("Select Language")
        enter_page(t, "Device Manager", "Devices List")
        s = enter_page(t, "QUIL Platform Configuration", "Preferred Resolution at")
        expect(s.find("Unset") is not None, "no preference yet", s)
        select(t, "Change Preferred")
        t.wait_for("1024x768")
        t.keys("Down", "Down", "Enter")
        t.wait_for("<1024x768>")
        select(t, "Commit Changes and Exit")
        t.wait_for("Devices List")
        leave(t)
    finally:
        t.close()
    stored = frontdesk.read_variables(variables)
    expect(stored.get("PlatformConfig") == bytes([0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0]),
           "PlatformConfig is %r" % stored.get("PlatformConfig"))
    # The next start takes the preference to the tokens.
    run = subprocess.run([setup.args.run, "--variables", variables, setup.args.boardsetup], capture_output=True,
                         text=True, timeout=60)
    for token, value in ((0x12, 1024), (0x13, 768)):
        expect("PCD token 0x%02X set to %d" % (token, value) in run.stderr, "token 0x%x:\n%s" % (token, run.stderr))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--run", "--app", "--engine", "--wellcheck", "--boardsetup", "--boot-target"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if frontdesk.missing_before_start(args, "tmux", "mkfs.fat", "mcopy"):
        return 1
    setup = Setup(args)
    failed = 0
    scenarios = (boot_options, com1_on_conout, driver_health, platform_config)
    try:
        # Each scenario has its own terminal and variable file (the disk is
        # only read): they run side by side.
        with concurrent.futures.ThreadPoolExecutor(len(scenarios)) as pool:
            runs = [(scenario, pool.submit(scenario, setup)) for scenario in scenarios]
            for scenario, run in runs:
                failed += tmuxforms.run_case(scenario.__name__, run.result, (KeyError,))
    finally:
        setup.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
