#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine (run as root,
# or with sudo available). Packages already present are left alone.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld llvm libgtest-dev libgmock-dev
          libbenchmark-dev python3 gdb)
# The boot manager's peers: disk images and an independent load-option parser.
packages+=(gdisk dosfstools mtools efivar libefivar-dev libefiboot-dev)
# The iSCSI initiator's peers: the target, the capture reader, and the
# initiator its throughput is measured against.
packages+=(tgt tshark libiscsi-bin)
# The DHCP server of the iSCSI root-path test: the program alone, without
# the system service the dnsmasq package would start on the host.
packages+=(dnsmasq-base)
# ACPI tables (NFIT, SSDT, iBFT) are decoded by an independent disassembler.
packages+=(acpica-tools)
# The IPv4 layer's peers: the kernel's stack is configured, pinged and
# watched, malformed packets are made and DHCP is served, in the test's own
# namespace (dnsmasq-base: the program without the system service the
# dnsmasq package would start on the host).
packages+=(iproute2 iputils-ping tcpdump python3-scapy dnsmasq-base)
# The form display engine runs in a real terminal.
packages+=(tmux)
# HTTP boot's peers: the HTTP and DHCP servers, ISO images, and the client
# its download speed is measured against.
packages+=(nginx-light dnsmasq-base xorriso curl)
# The setup application's banner is checked against an independent SMBIOS decoder.
packages+=(dmidecode)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# QEMU comes without recommended packages: the project brings its own firmware.
dpkg -s qemu-system-x86 >/dev/null 2>&1 || missing+=(qemu-system-x86)

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
