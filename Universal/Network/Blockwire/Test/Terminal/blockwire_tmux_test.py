#!/usr/bin/env python3
"""An iSCSI port configured in a real terminal and then booted from:
blockwire-run --terminal --forms runs in tmux (a server of this run's own,
stopped by its PID), the keys go in with send-keys and the screen comes
back with capture-pane. The port is set up for tgt's target on 127.0.0.1
with one-way CHAP and saved; then the harness starts again with the same
variable file, logs in, reads the whole LUN (compared with tgt's file) and
exports the ACPI tables, whose iBFT ibft_check.py reads. The CHAP secret
must never be on the screen.

    blockwire_tmux_test.py --run blockwire-run --engine Formview.so --driver Blockwire.so
                           --checker ibft_check.py --lun tgt.img --work FOLDER
"""
import argparse
import hashlib
import json
import os
import signal
import subprocess
import sys
import time

DEADLINE = 20.0
SECRET = "initiator-key1"
TARGET = "iqn.2026-12.org.quil:tmux"
INITIATOR = "iqn.2026-12.org.quil:tmux-initiator"


class Failure(Exception):
    pass


class Terminal:
    def __init__(self, command, folder, columns=100, rows=50):
        self.socket = os.path.join(folder, "tmux.sock")
        self.screens = []
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "iscsi", "-x", str(columns), "-y", str(rows), command)
        self.tmux("set-option", "-t", "iscsi", "remain-on-exit", "on")
        self.server = int(self.tmux("display-message", "-p", "#{pid}").strip())

    def tmux(self, *words):
        return subprocess.run(["tmux", "-S", self.socket] + list(words), check=True, capture_output=True,
                              text=True).stdout

    def screen(self):
        text = self.tmux("capture-pane", "-p", "-t", "iscsi")
        self.screens.append(text)
        if SECRET in text:
            raise Failure("the CHAP secret is on the screen:\n" + text)
        return text

    def wait_for(self, needle, gone=False):
        end = time.monotonic() + DEADLINE
        while True:
            text = self.screen()
            if (needle in text) != gone:
                return self.settled(end)
            if time.monotonic() > end:
                raise Failure("%s %r on the screen:\n%s" % ("still" if gone else "never", needle, text))
            time.sleep(0.05)

    def settled(self, end):
        last = self.screen()
        while time.monotonic() < end:
            time.sleep(0.15)
            now = self.screen()
            if now == last:
                break
            last = now
        return last

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "iscsi", *keys)

    def text(self, text):
        self.tmux("send-keys", "-t", "iscsi", "-l", text)

    def exited(self):
        """The exit status once the program has ended (a signal's name when one ended it)."""
        end = time.monotonic() + DEADLINE
        while True:
            fields = self.tmux("display-message", "-p", "-t", "iscsi",
                               "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}").strip().split(":")
            dead, status, signal_number = (fields + ["", "", ""])[:3]
            if dead == "1" and (status.strip() or signal_number.strip()):
                return int(status) if status.strip() else "signal " + signal_number.strip()
            if time.monotonic() > end:
                raise Failure("blockwire-run did not end:\n" + self.screen())
            time.sleep(0.05)

    def close(self):
        try:
            os.kill(self.server, signal.SIGTERM)
        except ProcessLookupError:
            pass


def edit(term, text, old=0):
    """Opens the highlighted string question, replaces its text, closes it."""
    term.keys("Enter")
    term.wait_for("Please type in your data")
    for _ in range(old):
        term.keys("BSpace")
    term.text(text)
    term.keys("Enter")
    term.wait_for("Please type in your data", gone=True)


def configure(args, variables):
    log = os.path.join(args.work, "configure.log")
    command = "sh -c 'exec %s --engine %s --driver %s --variables %s --terminal --forms 2>%s'" % (
        args.run, args.engine, args.driver, variables, log)
    term = Terminal(command, args.work)
    try:
        term.wait_for("Port 52-54-00-12-34-56")
        edit(term, INITIATOR)
        term.wait_for("iqn.2026-12.org.quil:tmux")
        term.keys("Down", "Enter")
        term.wait_for("Enable iSCSI")
        term.keys("Space")
        term.wait_for("[X]")
        term.keys("Down", "Down")
        edit(term, "127.0.0.1", 7)
        term.keys("Down")
        edit(term, "255.0.0.0", 7)
        term.keys("Down", "Down")
        edit(term, TARGET)
        term.keys("Down")
        edit(term, "127.0.0.1", 7)
        # The port stays 0: saving makes it 3260, where tgt listens.
        term.keys("Down", "Down")
        edit(term, "1", 1)
        term.keys("Down", "Enter")
        term.wait_for("One way")
        term.keys("Down", "Enter")
        term.wait_for("<One way>")
        term.keys("Down")
        edit(term, "quil-initiator")
        term.keys("Down", "Enter")
        term.wait_for("Please type in your new password")
        term.text(SECRET)
        term.keys("Enter")
        term.wait_for("Please confirm your new password")
        term.text(SECRET)
        term.keys("Enter")
        term.wait_for("Please confirm your new password", gone=True)
        screen = term.settled(time.monotonic() + DEADLINE)
        for shown in ("127.0.0.1", "255.0.0.0", TARGET, "quil-initiator", "<One way>"):
            if shown not in screen:
                raise Failure("%r is not on the port's form:\n%s" % (shown, screen))
        term.keys("Down", "Down", "Enter")
        term.settled(time.monotonic() + DEADLINE)
        term.keys("Escape")
        term.wait_for("iSCSI Initiator Name")
        term.keys("Escape")
        status = term.exited()
        if status != 0:
            raise Failure("blockwire-run ended with %s:\n%s\nthe last screen:\n%s" % (
                status, open(log).read(), term.screens[-1] if term.screens else ""))
    finally:
        term.close()


def boot(args, variables):
    lun = os.path.join(args.work, "lun.read")
    tables = os.path.join(args.work, "tables")
    os.makedirs(tables, exist_ok=True)
    run = subprocess.run([args.run, "--engine", args.engine, "--driver", args.driver, "--variables", variables,
                          "--read-lun", lun, "--export-acpi", tables], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise Failure("the second run failed:\n" + run.stderr[-4000:])
    if SECRET in run.stdout + run.stderr:
        raise Failure("the CHAP secret is in the run's output")
    digest = lambda path: hashlib.sha256(open(path, "rb").read()).hexdigest()
    if digest(lun) != digest(args.lun):
        raise Failure("the LUN read differs from tgt's file")

    # The table carries the secret in clear: its format has no other form.
    expect = os.path.join(args.work, "expect.json")
    with open(expect, "w") as f:
        json.dump({"initiator": {"name": INITIATOR},
                   "nics": [{"ip": "127.0.0.1", "prefix": 8, "origin": 1, "mac": "52-54-00-12-34-56", "pci": 3 << 3}],
                   "targets": [{"ip": "127.0.0.1", "port": 3260, "lun": "0001000000000000", "chap_type": 1,
                                "name": TARGET, "chap_name": "quil-initiator", "chap_secret": SECRET,
                                "reverse_chap_name": ""}]}, f)
    check = subprocess.run([sys.executable, args.checker, os.path.join(tables, "iBFT.dat"), expect],
                           capture_output=True, text=True)
    if check.returncode != 0:
        raise Failure("the iBFT of the run:\n" + check.stdout[-4000:])


def main():
    parser = argparse.ArgumentParser()
    for name in ("run", "engine", "driver", "checker", "lun", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    variables = os.path.join(args.work, "variables")
    try:
        configure(args, variables)
        boot(args, variables)
    except Failure as problem:
        print("FAIL: %s" % problem)
        return 1
    print("the port configured in the terminal logged in to tgt with CHAP; the LUN and the iBFT match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
