// Stand-in for the platform's SMBIOS service (host build only): the SMBIOS
// protocol over a structure table, which a test builds here or reads from a
// table file in the layout of `dmidecode --dump-bin` (what `dmidecode
// --from-dump` decodes, so the same file feeds the firmware and the
// independent decoder).
//
//   std::vector<uint8_t> Table;
//   std::string Problem;
//   ASSERT_TRUE(smbiosstd::ReadTableFile(Path, &Table, &Problem)) << Problem;
//   ASSERT_EQ(smbiosstd::Install(St, Table), EFI_SUCCESS);
//
// A new firmware (hostfw::Start) needs a new Install().
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace smbiosstd {

// Puts the SMBIOS protocol (version 3.0) on a new handle, serving the
// structures of Table: formatted area and string set one after the other,
// up to the end-of-table structure (type 127) or the end of the bytes.
// EFI_INVALID_PARAMETER when a structure does not fit in the table; the
// structures are then not installed.
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable, const std::vector<uint8_t> &Table);

// The structure table of a table file: an SMBIOS 3.0 ("_SM3_") or 2.x
// ("_SM_" with "_DMI_") entry point at offset 0, the table at the offset
// its address field gives (32 in the files dmidecode writes). False, with
// the reason, when the file cannot be read or the entry point is damaged.
bool ReadTableFile(const std::string &Path, std::vector<uint8_t> *Table, std::string *Problem);

// One structure for tests: a header of Type, Handle and the length of
// Formatted, then Formatted (the fields after the header), then the
// strings (an empty list gives the two closing NULs).
std::vector<uint8_t> Structure(uint8_t Type, uint16_t Handle, const std::vector<uint8_t> &Formatted,
                               const std::vector<std::string> &Strings = {});
// The end-of-table structure.
std::vector<uint8_t> EndOfTable(uint16_t Handle);

}  // namespace smbiosstd
