#!/usr/bin/env python3
"""The IPv4 configuration form in a real terminal: quil-dxe-run --terminal
under tmux with the display engine, Inetcore and a NIC over a TAP device,
all in a network namespace of the test's own. A static address typed into
the form and saved answers Linux's ping over the TAP.

    ip4_form_tmux_test.py --run quil-dxe-run --engine Formview.so --driver Inetcore.so

The terminal handling (a tmux server of the run's own, stopped by its PID)
is the one of the form browser's tmux tests; the namespace helpers are
shared with the VLAN form's test.
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "Standin", "FormBrowser", "Test"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forms_tmux_test as tmuxforms  # noqa: E402
import netns  # noqa: E402

IP4_FORM_SET = "9B942747-154E-4D29-A436-BF7100C8B53B"


def static_address_answers_ping(args):
    tap = netns.unique_name("q17f")
    tmuxforms.SAMPLE = IP4_FORM_SET
    t = tmuxforms.Terminal(argparse.Namespace(run=args.run, engine=args.engine, sample=args.driver),
                           extra=("--tap", tap))
    try:
        s = t.wait_for("IPv4 Network Configuration")
        tmuxforms.expect(s.find("MAC:02005E100001") is not None, "the controller's MAC string", s)
        netns.link_up(tap, "192.0.2.1/24")
        tmuxforms.expect(netns.ping("192.0.2.9", count=1) != 0, "an answer before the address was set")

        # Configured, then the address, mask and gateway; DNS left empty.
        t.keys("Space")
        t.wait_for("Local IP Address")
        for keys, value in (("Down Down", "192.0.2.9"), ("Down", "255.255.255.0"), ("Down", "192.0.2.1")):
            t.keys(*keys.split())
            t.keys("Enter")
            t.wait_for("Please type in your data")
            t.keys(value)
            t.keys("Enter")
            t.wait_for(value)
        t.keys("Down", "Down")
        t.wait_for("Save Changes and Exit")
        t.keys("Enter")

        # The firmware answers while the form waits for the next key.
        tmuxforms.expect(netns.ping("192.0.2.9", count=3) == 0, "no answer from the address typed in")

        t.keys("Escape")
        log = t.exited()
        tmuxforms.expect("Inetcore.so returned Success" in log, "quil-dxe-run's end:\n" + log)
    finally:
        t.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--driver", required=True)
    args = parser.parse_args()
    if shutil.which("tmux") is None:
        print("tmux is not installed (scripts/setup.sh installs it)")
        return 1
    netns.enter_own()
    try:
        static_address_answers_ping(args)
        print("ok   static_address_answers_ping")
        return 0
    except tmuxforms.Failure as error:
        print("FAIL static_address_answers_ping: " + str(error))
        return 1


if __name__ == "__main__":
    sys.exit(main())
