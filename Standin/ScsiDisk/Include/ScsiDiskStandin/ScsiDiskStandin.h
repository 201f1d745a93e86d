// A stand-in for the SCSI disk driver that binds above an extended SCSI
// pass-thru protocol: it walks the targets and LUNs the protocol reports,
// brings each direct-access LUN up (TEST UNIT READY until the unit
// attentions of a fresh login are gone, INQUIRY, READ CAPACITY (10, and 16
// when the disk is too large for it or when asked)) and serves it as block
// I/O through READ and WRITE (10, or 16 when needed or asked), on a child
// handle with the pass-thru path and the LUN's node as its device path.
#pragma once

#include <Uefi.h>
#include <Protocol/BlockIo.h>
#include <Protocol/ScsiPassThruExt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scsidiskstandin {

struct Options {
  // READ CAPACITY (16) and READ/WRITE (16) even where the 10-byte forms serve.
  bool SixteenByteCommands = false;
  // The time-out of each request packet (100 ns units; 0 waits without limit).
  uint64_t Timeout = 300000000;  // 30 s
  // The most blocks one READ or WRITE moves (larger transfers are split).
  uint32_t MaxBlocksPerCommand = 2048;
};

struct Disk {
  EFI_HANDLE Handle = nullptr;  // carries block I/O and the device path
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  uint8_t Target[TARGET_MAX_BYTES] = {};
  uint64_t Lun = 0;
  std::string Vendor;   // INQUIRY vendor identification, blanks trimmed
  std::string Product;  // INQUIRY product identification
  bool UsedCapacity16 = false;
};

// Every SCSI request the stand-in sent, for tests that check the sequence.
struct Request {
  uint8_t Opcode;
  EFI_STATUS Status;
  uint8_t TargetStatus;
};

// Brings up every direct-access LUN behind the pass-thru protocol on
// PassThruHandle and installs block I/O for each; LUNs that fail to come
// up are left out. Returns the disks.
std::vector<Disk> Install(EFI_HANDLE PassThruHandle, const Options &Settings = {});
// Removes every disk's child handle.
void Uninstall();
const std::vector<Request> &Requests();

}  // namespace scsidiskstandin
