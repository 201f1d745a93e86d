#!/usr/bin/env python3
"""The sample form set in a real terminal: quil-dxe-run --terminal under
tmux, typed at with send-keys and read back with capture-pane (characters
and colours). Each run owns its tmux server (a socket in a temporary
folder) and stops it by its PID.

    forms_tmux_test.py --run quil-dxe-run --engine Formview.so --sample FormSample.so
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SAMPLE = "7C2E5A1F-4B3D-4E8A-9F61-0D5B7C3A2E94"
DEADLINE = 20.0  # seconds for anything to show up

# SGR colour numbers of the harness's terminal: UEFI colour -> ANSI.
ANSI = {0: 0, 1: 4, 2: 2, 3: 6, 4: 1, 5: 5, 6: 3, 7: 7}


class Failure(Exception):
    pass


def uefi_foreground(code):
    """An SGR foreground code as the UEFI colour it came from."""
    base = 90 if code >= 90 else 30
    colour = [k for k, v in ANSI.items() if v == code - base][0]
    return colour | (8 if base == 90 else 0)


class Screen:
    """capture-pane -e output as cells of (character, attribute)."""

    def __init__(self, text, columns):
        self.rows = []
        fg, bg = 7, 0  # capture-pane carries colours over line ends
        for line in text.split("\n"):
            row = []
            for part in re.split(r"(\x1b\[[0-9;]*m)", line):
                if part.startswith("\x1b["):
                    codes = [int(c) if c else 0 for c in part[2:-1].split(";")]
                    for code in codes:
                        if code == 0:
                            fg, bg = 7, 0
                        elif 30 <= code <= 37 or 90 <= code <= 97:
                            fg = uefi_foreground(code)
                        elif 40 <= code <= 47:
                            bg = [k for k, v in ANSI.items() if v == code - 40][0]
                        elif code == 39:
                            fg = 7
                        elif code == 49:
                            bg = 0
                    continue
                for char in part:
                    row.append((char, fg | bg << 4))
            while len(row) < columns:
                row.append((" ", 0))
            self.rows.append(row)

    def text(self, row):
        return "".join(c for c, _ in self.rows[row]) if row < len(self.rows) else ""

    def attribute(self, column, row):
        return self.rows[row][column][1]

    def find(self, needle):
        """(column, row) of the first place holding needle, or None."""
        for r in range(len(self.rows)):
            c = self.text(r).find(needle)
            if c >= 0:
                return c, r
        return None

    def dump(self):
        return "\n".join("|" + self.text(r) + "|" for r in range(len(self.rows)))


class Terminal:
    """quil-dxe-run with the sample form set in a tmux pane of its own (or,
    with images, what they name: "--app APP.so ENGINE.so ...")."""

    def __init__(self, args, columns=80, rows=25, extra=(), images=None):
        self.columns, self.rows = columns, rows
        self.folder = tempfile.mkdtemp(prefix="forms-tmux-")
        self.socket = os.path.join(self.folder, "tmux.sock")
        self.log = os.path.join(self.folder, "debug.log")
        if images is None:
            images = ["--forms", SAMPLE, args.engine, args.sample]
        command = " ".join([args.run, "--terminal", "--debug-log", *extra, *images])
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(columns), "-y", str(rows),
                  "sh -c 'exec %s 2>%s'" % (command, self.log))
        self.tmux("set-option", "-t", "forms", "remain-on-exit", "on")
        self.pid = int(self.tmux("display-message", "-p", "#{pid}").strip())

    def tmux(self, *words):
        base = ["tmux", "-S", self.socket]
        if words and words[0] == "-f":
            base += list(words[:2])
            words = words[2:]
            if words[0] == "new-session":
                words = ("new-session", "-s", "forms") + words[1:]
        return subprocess.run(base + list(words), check=True, capture_output=True, text=True).stdout

    def screen(self):
        return Screen(self.tmux("capture-pane", "-p", "-e", "-t", "forms"), self.columns)

    def wait_for(self, needle, gone=False):
        """The screen once needle is on it (or gone from it) and the drawing
        has come to rest."""
        end = time.monotonic() + DEADLINE
        while True:
            screen = self.screen()
            if (screen.find(needle) is None) == gone:
                return self.settled(end)
            if time.monotonic() > end:
                raise Failure("%s %r on the screen:\n%s" % ("still" if gone else "never", needle, screen.dump()))
            time.sleep(0.05)

    def settled(self, end):
        last = self.tmux("capture-pane", "-p", "-e", "-t", "forms")
        while time.monotonic() < end:
            time.sleep(0.15)
            now = self.tmux("capture-pane", "-p", "-e", "-t", "forms")
            if now == last:
                break
            last = now
        return Screen(last, self.columns)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "forms", *keys)

    def exited(self):
        """The debug log once quil-dxe-run has ended."""
        end = time.monotonic() + DEADLINE
        while self.tmux("display-message", "-p", "-t", "forms", "#{pane_dead}").strip() != "1":
            if time.monotonic() > end:
                raise Failure("quil-dxe-run did not end:\n" + self.screen().dump())
            time.sleep(0.05)
        with open(self.log, errors="replace") as log:
            return log.read()

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.folder, ignore_errors=True)


def expect(condition, what, screen=None):
    if not condition:
        raise Failure(what + ("\n" + screen.dump() if screen is not None else ""))


def tools_missing(*tools):
    """Says which of the tools is not installed; whether one is missing."""
    for tool in tools:
        if shutil.which(tool) is None:
            print("%s is not installed (scripts/setup.sh installs it)" % tool)
            return True
    return False


def run_case(name, call, errors=()):
    """Runs call (a case of a test), prints "ok" or "FAIL" and the reason
    with its name; 1 for a failure, else 0."""
    try:
        call()
        print("ok   " + name)
        return 0
    except (Failure, subprocess.CalledProcessError) + tuple(errors) as error:
        print("FAIL %s: %s" % (name, error))
        return 1


def highlight(t, prompt):
    """Moves down until the help of the highlighted question names prompt's help."""
    return t.wait_for(prompt)


def frame_help_conditions_and_saving(args):
    t = Terminal(args)
    try:
        s = t.wait_for("Formview Sample")
        # Title box rows 0-2, footer box rows 20-23, white on blue.
        expect(s.text(0).startswith("┌") and s.text(0).endswith("┐"), "title box top", s)
        expect(s.find("Formview Sample") == (32, 1), "title centred", s)
        expect(s.text(20)[0] == "┌" and s.text(23)[0] == "└", "footer box rows 20-23", s)
        expect(s.attribute(0, 0) == 0x1F and s.attribute(0, 23) == 0x1F, "frames white on blue", s)
        expect(s.find("F10=Save") == (52, 21) and s.find("F9=Reset to Defaults") == (26, 21), "hot keys", s)
        expect(s.find("<Spacebar>Toggle Checkbox") == (26, 22), "key help of a check box", s)
        expect(s.find("Enable extras") == (3, 5) and s.find("[X]") == (30, 5), "prompt and option columns", s)
        expect(s.find("Shows the hidden") == (57, 4), "help column", s)
        expect(s.attribute(57, 4) == 0x71, "help text blue on gray", s)

        # Help pages: the size question's help is long.
        t.keys("Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down")
        s = t.wait_for("More (D/d)")
        expect(s.find("More (D/d)") == (69, 18) and s.attribute(69, 18) == 0x7E, "page footer", s)
        t.keys("d")
        s = t.wait_for("More (U/u)")
        expect(s.find("More (U/u)") == (69, 4), "page header", s)
        t.keys("u")
        t.wait_for("More (U/u)", gone=True)

        # Grayed out and suppressed with the extras off; the level comes back
        # raised by the driver when they are on again.
        t.keys("PPage")
        t.wait_for("Shows the hidden")
        t.keys("Space")
        s = t.wait_for("Hidden switch", gone=True)
        level = s.find("Level")
        expect(level is not None and s.attribute(level[0], level[1]) == 0x78, "the level grayed out", s)
        t.keys("Space")
        s = t.wait_for("Hidden switch")
        expect(s.text(14)[30:33] == "[5]", "the level raised by the driver", s)

        # A hot key asks first.
        t.keys("F9")
        t.wait_for("Load default configuration?")
        t.keys("y")
        s = t.wait_for("Load default configuration?", gone=True)
        expect(s.text(14)[30:33] == "[1]", "defaults loaded", s)

        # Every kind of question, then save.
        steps = [
            (["Down", "Enter"], "[   ]"), (["4", "2", "Enter"], "[42]"),
            (["Down", "Enter", "a", "b", "Enter"], "[AB]"),
            (["Down", "Enter", "-", "5", "0", "Enter"], "[-50]"),
            (["Down", "Enter"], "Off"), (["Down", "Enter"], "<Safe>"),
            (["Down", "Enter"], "Recovery"), (["Down", "Down", "+", "Enter"], "<Shell>"),
            (["Down", "Enter", "7", "Enter"], "[7]"),
            (["Down", "Enter"], "Please type in your data"),
            (["BSpace", "BSpace", "BSpace", "BSpace", "X", "y", "z", "Enter"], "Xyz"),
            (["Down", "+"], "[5096]"),
            (["Down", "Space"], None), (["Down", "Space"], None),
            (["Down", "Enter", "1", "2", "Enter"], "[12]"),
        ]
        for keys, shown in steps:
            t.keys(*keys)
            if shown:
                t.wait_for(shown)
            else:
                time.sleep(0.3)
        t.keys("F10")
        t.wait_for("Save configuration changes?")
        t.keys("y")
        t.wait_for("Configuration changed", gone=True)
        t.keys("Escape")
        log = t.exited()
        saved = [line for line in log.splitlines() if line.startswith("FormSample: saved")]
        expect(saved, "the driver saved nothing:\n" + log)
        expect(saved[-1].strip() == "FormSample: saved Enable=1 Count=42 Mask=AB Offset=-50 Mode=1 Order=1324 Level=7 "
               "Name=Xyz Size=5096 Hidden=1 Last=0 Timeout=12 Linked=0", "what RouteConfig got: " + saved[-1])
    finally:
        t.close()


def discard_popup(args):
    t = Terminal(args)
    try:
        t.wait_for("Formview Sample")
        t.keys("Down", "Enter", "9", "Enter")
        t.wait_for("Configuration changed")
        t.keys("Escape")
        s = t.wait_for("Changes have not saved. Save Changes and exit?")
        expect(s.find("Press 'Y' to save and exit, 'N' to discard and exit, 'ESC' to cancel.") is not None, "keys", s)
        expect(s.attribute(s.find("Changes")[0], s.find("Changes")[1]) == 0x17, "dialog gray on blue", s)
        t.keys("Escape")
        t.wait_for("Changes have not saved", gone=True)
        t.keys("Escape")
        t.wait_for("Changes have not saved")
        t.keys("n")
        log = t.exited()
        expect("FormSample: saved" not in log, "discarded changes were saved:\n" + log)
    finally:
        t.close()


def french(args):
    t = Terminal(args, extra=("--platform-lang", "fr-FR"))
    try:
        s = t.wait_for("Exemple Formview")
        for text in ["Activer les extras", "<Rapide>", "F10=Économiser", "F9=Reset à Défauts", "Esc=Sortir",
                     "<Spacebar>Bascule la Case"]:
            expect(s.find(text) is not None, "French text " + text, s)
        t.keys("Escape")
        t.exited()
    finally:
        t.close()


def large_screen(args):
    t = Terminal(args, columns=100, rows=31)
    try:
        s = t.wait_for("Formview Sample")
        expect(len(s.text(0).rstrip()) == 100 and s.text(0).endswith("┐"), "a 100-column frame", s)
        expect(s.text(26)[0] == "┌" and s.text(29)[0] == "└", "footer box rows 26-29", s)
        expect(s.find("[X]") == (36, 5) and s.find("Shows the hidden") == (70, 4), "100-column layout", s)
        expect(s.find("Apply now") is not None, "more rows, more questions", s)
        t.keys("Escape")
        t.exited()
    finally:
        t.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--sample", required=True)
    args = parser.parse_args()
    if tools_missing("tmux"):
        return 1
    failed = 0
    for case in [frame_help_conditions_and_saving, discard_popup, french, large_screen]:
        failed += run_case(case.__name__, lambda: case(args))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
