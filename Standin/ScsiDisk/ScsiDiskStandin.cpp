// The SCSI disk stand-in (see ScsiDiskStandin.h).
#include <ScsiDiskStandin/ScsiDiskStandin.h>
#include <HostFirmware/Harness.h>

#include <Protocol/DevicePath.h>

#include <cstring>
#include <memory>

namespace scsidiskstandin {
namespace {

// SCSI operation codes (SPC-4, SBC-3).
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kRead16 = 0x88;
constexpr uint8_t kWrite16 = 0x8A;
constexpr uint8_t kServiceActionIn16 = 0x9E;
// Opcode 0x9E is shared by several commands, so this service action goes in byte 1 of the CDB to
// select READ CAPACITY (16).
constexpr uint8_t kReadCapacity16Action = 0x10;

constexpr uint8_t kDirectAccessDevice = 0x00;
constexpr uint8_t kSenseKeyUnitAttention = 0x06;
constexpr uint8_t kSenseKeyNotReady = 0x02;
// Bounds the retries in both BecomeReady and Transfer; the attempts follow each other without a
// delay.
constexpr unsigned kReadyAttempts = 8;
constexpr uint32_t kInquiryLength = 36;
constexpr uint32_t kSenseLength = 96;

struct DiskRecord;

// The protocol a caller holds, first in a plain record so that This leads back to its disk.
struct DiskProtocol {
  // Must stay the first member, because RecordOf casts the block I/O pointer straight to
  // DiskProtocol.
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  DiskRecord *Owner;
};

// Everything behind one installed disk. The block I/O interface, its media and the device path are
// installed by address, so a record must neither move nor die while its handle carries them.
struct DiskRecord {
  DiskProtocol Protocol;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru;
  uint8_t Target[TARGET_MAX_BYTES];
  uint64_t Lun;
  // Starts as the caller's option and is also set by ReadCapacity when the disk needs the 16-byte
  // form; it then governs the CDB form and the transfer limit.
  bool Sixteen;
  Options Settings;
  EFI_HANDLE Handle;
  std::vector<uint8_t> Path;
};

// Owns the installed disks and the request log for all calls to Install, until Uninstall clears
// both.
struct State {
  std::vector<std::unique_ptr<DiskRecord>> Disks;
  std::vector<Request> Log;
};

State &St() {
  static State Instance;
  return Instance;
}

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

// Stores the low Bytes bytes of Value, most significant first: 2048 in two bytes becomes 08 00.
// Higher bits are dropped silently, so the caller must make sure the value fits.
void PutBe(uint8_t *Field, uint64_t Value, unsigned Bytes) {
  for (unsigned Index = 0; Index < Bytes; Index++) {
    Field[Index] = (uint8_t)(Value >> (8 * (Bytes - 1 - Index)));
  }
}

uint64_t GetBe(const uint8_t *Field, unsigned Bytes) {
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Bytes; Index++) {
    Value = (Value << 8) | Field[Index];
  }
  return Value;
}

struct Outcome {
  EFI_STATUS Status;
  uint8_t TargetStatus;
  uint8_t SenseKey;
  uint32_t Moved;
};

// Every command goes through here and is logged, whatever its result. Cdb is taken by value so
// that the packet can point at storage that lives until the call returns.
Outcome Send(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru, uint8_t *Target, uint64_t Lun, const Options &Settings,
             std::vector<uint8_t> Cdb, uint8_t Direction, void *Data, uint32_t Length) {
  uint8_t Sense[kSenseLength] = {};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
  Packet.Timeout = Settings.Timeout;
  Packet.Cdb = Cdb.data();
  Packet.CdbLength = (uint8_t)Cdb.size();
  Packet.DataDirection = Direction;
  Packet.SenseData = Sense;
  Packet.SenseDataLength = sizeof(Sense);
  if (Direction == EFI_EXT_SCSI_DATA_DIRECTION_READ) {
    Packet.InDataBuffer = Data;
    Packet.InTransferLength = Length;
  } else {
    Packet.OutDataBuffer = Data;
    Packet.OutTransferLength = Length;
  }
  Outcome Result = {};
  // The null event asks for blocking I/O, so the packet, the sense buffer and the data may be read
  // or reused as soon as this returns.
  Result.Status = PassThru->PassThru(PassThru, Target, Lun, &Packet, nullptr);
  Result.TargetStatus = Packet.TargetStatus;
  // An adapter error under a successful call is folded into Status, so callers need to look only
  // at Status and TargetStatus.
  if (!EFI_ERROR(Result.Status) && Packet.HostAdapterStatus != EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK) {
    Result.Status = EFI_DEVICE_ERROR;
  }
  // Fixed-format sense: the key in byte 2 (response codes 0x70, 0x71).
  if (Packet.SenseDataLength > 2 && (Sense[0] & 0x7E) == 0x70) {
    // The mask in the test ignores the top bit of byte 0, so 0xF0 counts as 0x70. Without such
    // sense data the key stays 0, which no retry accepts.
    Result.SenseKey = Sense[2] & 0x0F;
  }
  // The pass-thru driver updates the length to what was really transferred, which lets callers
  // detect a short transfer.
  Result.Moved = Direction == EFI_EXT_SCSI_DATA_DIRECTION_READ ? Packet.InTransferLength : Packet.OutTransferLength;
  St().Log.push_back({Cdb[0], Result.Status, Result.TargetStatus});
  return Result;
}

bool Good(const Outcome &Result) {
  return !EFI_ERROR(Result.Status) && Result.TargetStatus == EFI_EXT_SCSI_STATUS_TARGET_GOOD;
}

DiskRecord *RecordOf(EFI_BLOCK_IO_PROTOCOL *This) { return reinterpret_cast<DiskProtocol *>(This)->Owner; }

// A null buffer is refused even for a zero-length transfer, and the division into blocks is exact
// only because the size was checked first.
EFI_STATUS CheckTransfer(DiskRecord *Disk, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  const EFI_BLOCK_IO_MEDIA &Media = Disk->Media;
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  uint64_t Blocks = BufferSize / Media.BlockSize;
  // Compares against the blocks left instead of adding to Lba, which could wrap. With LastBlock 99
  // and Lba 98, two blocks pass and three are refused.
  if (Lba > Media.LastBlock || Blocks > Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  if (Media.IoAlign > 1 && ((uintptr_t)Buffer % Media.IoAlign) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The 10-byte form holds a 32-bit address at byte 2 and a 16-bit count at byte 7; the 16-byte form
// holds 64 bits at byte 2 and 32 bits at byte 10.
std::vector<uint8_t> TransferCdb(const DiskRecord *Disk, bool Write, uint64_t Lba, uint32_t Blocks) {
  if (Disk->Sixteen || Lba + Blocks > 0xFFFFFFFFull) {
    std::vector<uint8_t> Cdb(16, 0);
    Cdb[0] = Write ? kWrite16 : kRead16;
    PutBe(&Cdb[2], Lba, 8);
    PutBe(&Cdb[10], Blocks, 4);
    return Cdb;
  }
  std::vector<uint8_t> Cdb(10, 0);
  Cdb[0] = Write ? kWrite10 : kRead10;
  PutBe(&Cdb[2], Lba, 4);
  PutBe(&Cdb[7], Blocks, 2);
  return Cdb;
}

// Splits the request into commands of at most MaxBlocks: 5000 blocks under a limit of 2048 go out
// as 2048, 2048 and 904. A failure ends the loop at once, and the pieces already moved stay moved.
EFI_STATUS Transfer(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer,
                    bool Write) {
  DiskRecord *Disk = RecordOf(This);
  EFI_STATUS Status = CheckTransfer(Disk, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  uint32_t BlockSize = Disk->Media.BlockSize;
  // The count field of the 10-byte commands has 16 bits, hence the cap of 65535 blocks.
  uint32_t MaxBlocks = Disk->Sixteen ? Disk->Settings.MaxBlocksPerCommand
                                     : std::min<uint32_t>(Disk->Settings.MaxBlocksPerCommand, 0xFFFF);
  uint64_t Blocks = BufferSize / BlockSize;
  uint8_t *Next = (uint8_t *)Buffer;
  while (Blocks > 0) {
    uint32_t Now = (uint32_t)std::min<uint64_t>(Blocks, MaxBlocks);
    uint32_t Bytes = Now * BlockSize;
    // A unit attention (the target's report of a new session, for one) is
    // cleared by reporting it: the command is sent again.
    Outcome Result = {};
    // Only a check condition with the unit attention key is retried, with the same address and
    // buffer. If all eight attempts end that way, the last result fails the Good test below and
    // becomes a device error.
    for (unsigned Attempt = 0; Attempt < kReadyAttempts; Attempt++) {
      Result = Send(Disk->PassThru, Disk->Target, Disk->Lun, Disk->Settings, TransferCdb(Disk, Write, Lba, Now),
                    Write ? EFI_EXT_SCSI_DATA_DIRECTION_WRITE : EFI_EXT_SCSI_DATA_DIRECTION_READ, Next, Bytes);
      if (EFI_ERROR(Result.Status) || Result.TargetStatus != EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION ||
          Result.SenseKey != kSenseKeyUnitAttention) {
        break;
      }
    }
    // Errors of the pass-thru call itself reach the caller unchanged; a bad target status or a
    // short transfer is reported as a device error.
    if (EFI_ERROR(Result.Status)) {
      return Result.Status;
    }
    if (!Good(Result) || Result.Moved != Bytes) {
      return EFI_DEVICE_ERROR;
    }
    Lba += Now;
    Next += Bytes;
    Blocks -= Now;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                             VOID *Buffer) {
  return Transfer(This, MediaId, Lba, BufferSize, Buffer, false);
}

EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                              VOID *Buffer) {
  return Transfer(This, MediaId, Lba, BufferSize, Buffer, true);
}

// Nothing is buffered here: WriteBlocks returns success only after the target has answered each
// WRITE with good status, so no command is sent.
EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) { return EFI_SUCCESS; }

// TEST UNIT READY until the unit attentions a new session brings are reported.
bool BecomeReady(DiskRecord *Disk) {
  for (unsigned Attempt = 0; Attempt < kReadyAttempts; Attempt++) {
    // Six zero bytes form the whole command, since the opcode is 0x00. It moves no data, so the
    // buffer is null and the length 0.
    Outcome Result = Send(Disk->PassThru, Disk->Target, Disk->Lun, Disk->Settings, std::vector<uint8_t>(6, 0),
                          EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0);
    if (Good(Result)) {
      return true;
    }
    // A unit that is not ready is also tried again. Any other failure gives up at once, including
    // a status without usable sense data, whose key is 0.
    if (EFI_ERROR(Result.Status) ||
        (Result.SenseKey != kSenseKeyUnitAttention && Result.SenseKey != kSenseKeyNotReady)) {
      return false;
    }
  }
  return false;
}

// Removes trailing blanks only; a field that is all blanks becomes empty.
std::string Trimmed(const uint8_t *Text, size_t Length) {
  std::string Out((const char *)Text, Length);
  while (!Out.empty() && Out.back() == ' ') {
    Out.pop_back();
  }
  return Out;
}

bool Inquire(DiskRecord *Disk, scsidiskstandin::Disk *Report) {
  uint8_t Data[kInquiryLength] = {};
  std::vector<uint8_t> Cdb(6, 0);
  Cdb[0] = kInquiry;
  PutBe(&Cdb[3], sizeof(Data), 2);
  Outcome Result = Send(Disk->PassThru, Disk->Target, Disk->Lun, Disk->Settings, Cdb, EFI_EXT_SCSI_DATA_DIRECTION_READ,
                        Data, sizeof(Data));
  // The low five bits of byte 0 are the device type and the top three the peripheral qualifier;
  // both must be 0. A CD drive (type 5) is left out here, as is a LUN answering 0x7F.
  if (!Good(Result) || Result.Moved < kInquiryLength || (Data[0] & 0x1F) != kDirectAccessDevice ||
      (Data[0] >> 5) != 0) {
    return false;
  }
  Disk->Media.RemovableMedia = (Data[1] & 0x80) != 0;
  Report->Vendor = Trimmed(&Data[8], 8);
  Report->Product = Trimmed(&Data[16], 16);
  return true;
}

bool ReadCapacity(DiskRecord *Disk, scsidiskstandin::Disk *Report) {
  // This start value is also what READ CAPACITY (10) returns for a disk too large for it, so
  // skipping that command leads into the 16-byte branch as well.
  uint64_t LastBlock = 0xFFFFFFFF;
  uint32_t BlockSize = 0;
  if (!Disk->Sixteen) {
    uint8_t Data[8] = {};
    std::vector<uint8_t> Cdb(10, 0);
    Cdb[0] = kReadCapacity10;
    Outcome Result = Send(Disk->PassThru, Disk->Target, Disk->Lun, Disk->Settings, Cdb,
                          EFI_EXT_SCSI_DATA_DIRECTION_READ, Data, sizeof(Data));
    if (!Good(Result) || Result.Moved < sizeof(Data)) {
      return false;
    }
    LastBlock = GetBe(&Data[0], 4);
    BlockSize = (uint32_t)GetBe(&Data[4], 4);
  }
  if (LastBlock == 0xFFFFFFFF) {
    // Too large for the 10-byte form (or asked for): the 16-byte one.
    uint8_t Data[32] = {};
    std::vector<uint8_t> Cdb(16, 0);
    Cdb[0] = kServiceActionIn16;
    Cdb[1] = kReadCapacity16Action;
    PutBe(&Cdb[10], sizeof(Data), 4);
    Outcome Result = Send(Disk->PassThru, Disk->Target, Disk->Lun, Disk->Settings, Cdb,
                          EFI_EXT_SCSI_DATA_DIRECTION_READ, Data, sizeof(Data));
    // Twelve bytes suffice: eight for the last block address and four for the block size.
    if (!Good(Result) || Result.Moved < 12) {
      return false;
    }
    LastBlock = GetBe(&Data[0], 8);
    BlockSize = (uint32_t)GetBe(&Data[8], 4);
    Disk->Sixteen = true;
    Report->UsedCapacity16 = true;
  }
  // Transfers divide by the block size, so zero must never reach the media record.
  if (BlockSize == 0 || BlockSize % 512 != 0) {
    return false;
  }
  Disk->Media.BlockSize = BlockSize;
  Disk->Media.LastBlock = LastBlock;
  return true;
}

// Builds the child's device path from the parent's nodes, the LUN's node and an end node, then
// installs it together with block I/O.
bool InstallDisk(EFI_HANDLE PassThruHandle, DiskRecord *Disk) {
  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  if (EFI_ERROR(Disk->PassThru->BuildDevicePath(Disk->PassThru, Disk->Target, Disk->Lun, &Node))) {
    return false;
  }
  EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  if (!EFI_ERROR(Bs()->HandleProtocol(PassThruHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Parent))) {
    // Each node's length is little-endian in bytes 2 and 3. The loop stops before the end node, so
    // the LUN's node can follow directly; a handle without a device path contributes nothing.
    for (auto *P = (const uint8_t *)Parent; P[0] != END_DEVICE_PATH_TYPE;) {
      uint16_t Length = (uint16_t)(P[2] | (P[3] << 8));
      Disk->Path.insert(Disk->Path.end(), P, P + Length);
      P += Length;
    }
  }
  const uint8_t *NodeBytes = (const uint8_t *)Node;
  Disk->Path.insert(Disk->Path.end(), NodeBytes, NodeBytes + (NodeBytes[2] | (NodeBytes[3] << 8)));
  Disk->Path.insert(Disk->Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  Bs()->FreePool(Node);
  // A null handle makes the install call create a new one.
  Disk->Handle = nullptr;
  return !EFI_ERROR(Bs()->InstallMultipleProtocolInterfaces(&Disk->Handle, &gEfiBlockIoProtocolGuid, &Disk->Protocol.BlockIo,
                                                            &gEfiDevicePathProtocolGuid, Disk->Path.data(), nullptr));
}

}  // namespace

std::vector<Disk> Install(EFI_HANDLE PassThruHandle, const Options &Settings) {
  std::vector<Disk> Found;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *PassThru = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(PassThruHandle, &gEfiExtScsiPassThruProtocolGuid, (VOID **)&PassThru))) {
    return Found;
  }
  uint8_t TargetBytes[TARGET_MAX_BYTES];
  // A target of all 0xFF bytes asks GetNextTargetLun for the first target and LUN; each later call
  // continues from the pair returned before.
  std::memset(TargetBytes, 0xFF, sizeof(TargetBytes));
  uint8_t *Target = TargetBytes;
  UINT64 Lun = 0;
  while (!EFI_ERROR(PassThru->GetNextTargetLun(PassThru, &Target, &Lun))) {
    auto Record = std::make_unique<DiskRecord>();
    Record->Protocol.BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION, &Record->Media, Reset, ReadBlocks, WriteBlocks,
                                FlushBlocks};
    Record->Protocol.Owner = Record.get();
    Record->Media = {};
    Record->Media.MediaId = 1;
    Record->Media.MediaPresent = TRUE;
    Record->Media.IoAlign = PassThru->Mode->IoAlign;
    Record->PassThru = PassThru;
    std::memcpy(Record->Target, Target, TARGET_MAX_BYTES);
    Record->Lun = Lun;
    Record->Sixteen = Settings.SixteenByteCommands;
    Record->Settings = Settings;
    Disk Report;
    // The order matters: each step runs only if the one before succeeded, and the media must be
    // filled in before block I/O becomes visible. A record that fails is freed at the end of the
    // iteration.
    if (BecomeReady(Record.get()) && Inquire(Record.get(), &Report) && ReadCapacity(Record.get(), &Report) &&
        InstallDisk(PassThruHandle, Record.get())) {
      Report.Handle = Record->Handle;
      Report.BlockIo = &Record->Protocol.BlockIo;
      std::memcpy(Report.Target, Record->Target, TARGET_MAX_BYTES);
      Report.Lun = Record->Lun;
      Found.push_back(Report);
      // Moving the pointer leaves the record at its address, so the installed interfaces and
      // Report.BlockIo stay valid.
      St().Disks.push_back(std::move(Record));
    }
  }
  return Found;
}

// The protocols are removed before the records they point into are freed. Afterwards the BlockIo
// pointers returned by Install are dead, and the request log is empty.
void Uninstall() {
  for (auto &Disk : St().Disks) {
    Bs()->UninstallMultipleProtocolInterfaces(Disk->Handle, &gEfiBlockIoProtocolGuid, &Disk->Protocol.BlockIo,
                                              &gEfiDevicePathProtocolGuid, Disk->Path.data(), nullptr);
  }
  St().Disks.clear();
  St().Log.clear();
}

// Refers to the live log: later commands append to it and Uninstall empties it, so copy it to keep
// a snapshot.
const std::vector<Request> &Requests() { return St().Log; }

}  // namespace scsidiskstandin
