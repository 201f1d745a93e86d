// A stand-in for the platform's ACPI table service, for the host build: the
// ACPI table protocol (install and uninstall), the ACPI SDT protocol (tables
// by index and install notifications), and the RSDP (revision 2) with its
// XSDT, published in the configuration table as the ACPI 2.0 table.
//
// Install() puts them into the running firmware through the system table;
// images then find them with LocateProtocol as on a real platform. A new
// firmware (hostfw::Start) needs a new Install(). Tables are kept in ACPI
// reclaim pages of the firmware, as they are given (checksum included), so a
// test sees exactly what the caller built, and injected allocation failures
// (hostfw::FailAllocations) reach installation too.
//
// The controls below are for tests: what is installed, and an export of the
// tables as binary files for outside readers such as `iasl -d`.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace acpistd {

// Installs both protocols on a new handle and publishes the RSDP. Forgets the
// tables of an earlier firmware.
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

// The installed tables in XSDT order, as stored.
std::vector<std::vector<uint8_t>> Tables();
// The tables with this signature (e.g. "NFIT"), in XSDT order.
std::vector<std::vector<uint8_t>> TablesWithSignature(const std::string &Signature);
// The RSDP and the XSDT as they are in memory now.
std::vector<uint8_t> Rsdp();
std::vector<uint8_t> Xsdt();

// Writes RSDP.dat, XSDT.dat and one file per installed table into Folder
// (which must exist): SIG.dat for the first table of a signature, SIG2.dat,
// SIG3.dat... for later ones. Returns the paths written, in that order; an
// empty list when a file cannot be written.
std::vector<std::string> ExportTables(const std::string &Folder);

}  // namespace acpistd
