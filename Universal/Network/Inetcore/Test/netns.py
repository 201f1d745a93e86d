"""What the network tests that run in a terminal share: a network namespace
of the test's own (entered by the test process, so that tmux and
quil-dxe-run started afterwards live in it and it goes with them), names
unique to the run, commands with deadlines, and raw Ethernet frames on an
interface of the namespace."""
import ctypes
import os
import socket
import subprocess
import time

CLONE_NEWNET = 0x40000000
DEADLINE = 20.0


def enter_own():
    """Moves this process into a new network namespace with loopback up."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET)")
    run("ip link set lo up")
    run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1")


def unique_name(prefix):
    """prefix and this run's PID, at most 15 characters (an interface name)."""
    return (prefix + str(os.getpid()))[:15]


def run(command, timeout=10):
    return subprocess.run(command, shell=True, check=True, capture_output=True, text=True, timeout=timeout).stdout


def link_up(interface, address=None):
    """Waits for interface to appear (quil-dxe-run makes it), then gives it
    address and brings it up."""
    end = time.monotonic() + DEADLINE
    while subprocess.run(["ip", "link", "show", interface], capture_output=True).returncode != 0:
        if time.monotonic() > end:
            raise TimeoutError("%s never appeared" % interface)
        time.sleep(0.05)
    if address is not None:
        run("ip addr add %s dev %s" % (address, interface))
    run("ip link set %s up" % interface)


def ping(address, count=1):
    """ping's exit status (0 when every request was answered)."""
    return subprocess.run(["ping", "-c", str(count), "-i", "0.2", "-W", "2", address], capture_output=True,
                          timeout=30).returncode


def mac_bytes(text):
    return bytes(int(part, 16) for part in text.split(":"))


def tagged_arp_request(interface, vlan, source_mac, source_ip, target_ip):
    """Sends an ARP request tagged with vlan (802.1Q) out of interface."""
    frame = b"\xff" * 6 + mac_bytes(source_mac) + b"\x81\x00" + vlan.to_bytes(2, "big") + b"\x08\x06"
    frame += b"\x00\x01\x08\x00\x06\x04\x00\x01" + mac_bytes(source_mac) + socket.inet_aton(source_ip)
    frame += b"\x00" * 6 + socket.inet_aton(target_ip)
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as raw:
        raw.bind((interface, 0))
        raw.send(frame)


class Capture:
    """tcpdump on an interface of the namespace, stopped by its own PID."""

    def __init__(self, interface, expression):
        self.process = subprocess.Popen(["tcpdump", "-l", "-n", "-e", "-i", interface, expression],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.text = ""
        self.wait_for("listening on")

    def read(self):
        try:
            chunk = self.process.stdout.read()
        except (BlockingIOError, TypeError):
            chunk = None
        if chunk:
            self.text += chunk
        return self.text

    def wait_for(self, needle, seconds=DEADLINE):
        end = time.monotonic() + seconds
        while needle not in self.read():
            if time.monotonic() > end or self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return True

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
