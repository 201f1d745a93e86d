#!/usr/bin/env python3
"""The VLAN form in a real terminal: quil-dxe-run --terminal under tmux with
the display engine, Inetcore, Tagsetup and a NIC over a TAP device, in a
network namespace of the test's own. VLAN 10 is added in the VLAN form;
the IPv4 form of its own controller gives it 198.51.100.2/26, and tcpdump
on the TAP sees the firmware answer a tagged ARP request on VLAN 10; the
VLAN removed in the VLAN form, nothing answers any more.

    vlan_form_tmux_test.py --run quil-dxe-run --engine Formview.so --driver Inetcore.so --driver Tagsetup.so

The forms come in the order asked for: the VLAN form, the IPv4 form of
every controller (the NIC's, then the VLAN's), the VLAN form again.
"""
import argparse
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "Standin", "FormBrowser", "Test"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Inetcore", "Test"))
import forms_tmux_test as tmuxforms  # noqa: E402
import netns  # noqa: E402

VLAN_FORM_SET = "D79DF6B0-EF44-43BD-9797-43E93BCF5FA8"
IP4_FORM_SET = "9B942747-154E-4D29-A436-BF7100C8B53B"
PEER_MAC = "02:00:5e:10:00:77"


def answered(capture, tap):
    """Whether the firmware answers a tagged ARP request for 198.51.100.2."""
    seen = capture.read().count("is-at")
    netns.tagged_arp_request(tap, 10, PEER_MAC, "198.51.100.1", "198.51.100.2")
    end_text = "Reply 198.51.100.2 is-at"
    return capture.wait_for(end_text, seconds=3) and capture.read().count("is-at") > seen


def add_configure_remove(args):
    tap = netns.unique_name("q17v")
    tmuxforms.SAMPLE = VLAN_FORM_SET
    t = tmuxforms.Terminal(argparse.Namespace(run=args.run, engine=args.engine, sample=" ".join(args.driver)),
                           extra=("--tap", tap, "--forms", VLAN_FORM_SET, "--forms", IP4_FORM_SET))
    capture = None
    try:
        s = t.wait_for("Enter Configuration Menu")
        tmuxforms.expect(s.find("VLAN Configuration (MAC:02005E100001)") is not None, "the controller's MAC", s)
        netns.link_up(tap)
        capture = netns.Capture(tap, "vlan 10 and arp")

        # VLAN 10, priority 5.
        t.keys("Enter")
        t.wait_for("Create new VLAN")
        t.keys("Enter", "1", "0", "Enter", "Down", "Enter", "5", "Enter", "Down", "Enter")
        t.wait_for("VLAN ID:  10, Priority:5")
        t.keys("Escape")
        t.wait_for("Enter Configuration Menu")
        t.keys("Escape")

        # The NIC's IPv4 form, then the VLAN's (its MAC string names VLAN 10).
        t.wait_for("MAC:02005E100001")
        t.keys("Escape")
        s = t.wait_for("MAC:02005E100001\\000A")
        t.keys("Space")
        t.wait_for("Local IP Address")
        for keys, value in (("Down Down", "198.51.100.2"), ("Down", "255.255.255.192")):
            t.keys(*keys.split())
            t.keys("Enter")
            t.wait_for("Please type in your data")
            t.keys(value)
            t.keys("Enter")
            t.wait_for(value)
        t.keys("Down", "Down", "Down")
        t.wait_for("Save Changes and Exit")
        t.keys("Enter")
        tmuxforms.expect(answered(capture, tap), "no tagged answer on VLAN 10:\n" + capture.read())
        t.keys("Escape")

        # The VLAN form again: tick VLAN 10 and remove it.
        t.wait_for("Enter Configuration Menu")
        t.keys("Enter")
        t.wait_for("VLAN ID:  10, Priority:5")
        t.keys("Down", "Down", "Down", "Space")
        t.wait_for("[X]")
        t.keys("Down", "Enter")
        t.wait_for("VLAN ID:  10", gone=True)
        tmuxforms.expect(not answered(capture, tap), "VLAN 10 still answers:\n" + capture.read())

        t.keys("Escape")
        t.wait_for("Enter Configuration Menu")
        t.keys("Escape")
        log = t.exited()
        tmuxforms.expect("Tagsetup.so returned Success" in log, "quil-dxe-run's end:\n" + log)
    finally:
        if capture is not None:
            capture.close()
        t.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--driver", required=True, action="append")
    args = parser.parse_args()
    for tool in ("tmux", "tcpdump"):
        if shutil.which(tool) is None:
            print("%s is not installed (scripts/setup.sh installs it)" % tool)
            return 1
    netns.enter_own()
    try:
        add_configure_remove(args)
        print("ok   add_configure_remove")
        return 0
    except (tmuxforms.Failure, TimeoutError) as error:
        print("FAIL add_configure_remove: " + str(error))
        return 1


if __name__ == "__main__":
    sys.exit(main())
