// The partition driver: a child block device for every partition of a
// GUID partition table, with a hard-drive node (partition number, start,
// size, the partition's unique GUID) appended to the disk's path. The
// table comes from a disk image made by whoever made it, so the header and
// the entry array are checked (sizes, checksums, ranges) before a
// partition is believed.
#include "Internal.h"

#include <map>

namespace storage {
namespace {

#pragma pack(push, 1)
// On-disk header of a GUID partition table, laid out exactly as it sits in block 1. ReadTable
// copies raw bytes over it, so fields must keep their order and sizes, and packing must stay on.
// Numbers are little-endian on disk and are used as read, without swapping.
struct GptHeader {
  char Signature[8];
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t HeaderCrc32;
  uint32_t Reserved;
  uint64_t MyLba;
  uint64_t AlternateLba;
  uint64_t FirstUsableLba;
  uint64_t LastUsableLba;
  EFI_GUID DiskGuid;
  uint64_t PartitionEntryLba;
  uint32_t NumberOfPartitionEntries;
  uint32_t SizeOfPartitionEntry;
  uint32_t PartitionEntryArrayCrc32;
};
// One slot of the entry array. StartingLba and EndingLba are both inclusive, and a type GUID of
// all zeros marks a free slot.
struct GptEntry {
  EFI_GUID PartitionTypeGuid;
  EFI_GUID UniquePartitionGuid;
  uint64_t StartingLba;
  uint64_t EndingLba;
  uint64_t Attributes;
  char16_t PartitionName[36];
};
#pragma pack(pop)
// 92 is also the smallest HeaderSize that ReadTable accepts, so padding here would change which
// tables pass.
static_assert(sizeof(GptHeader) == 92, "GPT layout");
static_assert(sizeof(GptEntry) == 128, "GPT layout");

// Limits what a header can make ReadTable allocate: 1 MiB holds 8192 entries of 128 bytes, while
// the usual 128 entries take 16 KiB.
constexpr size_t kMaximumEntryArray = 1 << 20;

// A used slot reduced to what the child's path node and reader need, with the inclusive end
// already turned into a block count.
struct Partition {
  uint32_t Number;
  uint64_t StartLba;
  uint64_t Blocks;
  EFI_GUID Unique;
};

// Children made by Start for each disk handle, so that Stop can find the record behind a child
// handle. The pointers do not own the devices; an entry must go when DeleteBlockDevice succeeds.
std::map<EFI_HANDLE, std::vector<BlockDevice *>> gChildren;

// Bitwise CRC-32 with the reflected polynomial, the variant GPT uses. The text 123456789 gives
// 0xCBF43926 and zero bytes of input give 0.
uint32_t Crc32(const void *Data, size_t Size) {
  uint32_t Crc = 0xFFFFFFFFU;
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  for (size_t Index = 0; Index < Size; ++Index) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; ++Bit) {
      // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
      // is applied only when the bit shifted out was 1.
      Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1)));
    }
  }
  return ~Crc;
}

// The buffer is sized in whole blocks because ReadBlocks takes only multiples of the block size.
// Callers bound Blocks first, since it decides the allocation.
bool ReadBlocksOf(EFI_BLOCK_IO_PROTOCOL *BlockIo, uint64_t Lba, size_t Blocks, std::vector<uint8_t> *Out) {
  Out->assign(Blocks * BlockIo->Media->BlockSize, 0);
  return !EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Out->size(), Out->data()));
}

bool IsUnused(const EFI_GUID &Guid) {
  static const EFI_GUID Zero{};
  return std::memcmp(&Guid, &Zero, sizeof Guid) == 0;
}

// The partitions of a valid table; false when there is none to believe.
bool ReadTable(EFI_BLOCK_IO_PROTOCOL *BlockIo, std::vector<Partition> *Partitions) {
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo->Media;
  std::vector<uint8_t> Block;
  // The header must fit in one block, and the disk needs at least blocks 0 to 2: one before the
  // header, the header, and one for entries.
  if (Media.BlockSize < sizeof(GptHeader) || Media.LastBlock < 2 || !ReadBlocksOf(BlockIo, 1, 1, &Block)) {
    return false;
  }
  GptHeader Header;
  std::memcpy(&Header, Block.data(), sizeof Header);
  // HeaderSize is bounded on both sides before it is used as the checksum length: below 92 some
  // fields would go unchecked, above the block size the sum would run past the buffer.
  if (std::memcmp(Header.Signature, "EFI PART", 8) != 0 || Header.HeaderSize < sizeof(GptHeader) ||
      Header.HeaderSize > Media.BlockSize || Header.MyLba != 1) {
    return false;
  }
  uint32_t Stored = Header.HeaderCrc32;
  // The header checksum is defined with its own field taken as zero, so the stored value is saved
  // first and then blanked in the raw block. The sum runs over the block, not the struct, because
  // HeaderSize may exceed 92.
  std::memset(Block.data() + offsetof(GptHeader, HeaderCrc32), 0, 4);
  if (Crc32(Block.data(), Header.HeaderSize) != Stored) {
    return false;
  }
  // Widened to 64 bits before multiplying, so two large 32-bit values cannot wrap to a small size
  // that passes the limit below.
  uint64_t ArrayBytes = (uint64_t)Header.NumberOfPartitionEntries * Header.SizeOfPartitionEntry;
  if (Header.SizeOfPartitionEntry < sizeof(GptEntry) || Header.SizeOfPartitionEntry % 8 != 0 ||
      ArrayBytes > kMaximumEntryArray || Header.FirstUsableLba > Header.LastUsableLba ||
      Header.LastUsableLba > Media.LastBlock || Header.PartitionEntryLba > Media.LastBlock) {
    return false;
  }
  // Rounds up to whole blocks: 128 entries of 128 bytes are 16384 bytes, or 32 blocks of 512.
  uint64_t ArrayBlocks = (ArrayBytes + Media.BlockSize - 1) / Media.BlockSize;
  std::vector<uint8_t> Array;
  // The room left is counted from the array's first block to the last one inclusive. The earlier
  // check that PartitionEntryLba is not beyond LastBlock keeps this subtraction from wrapping. The
  // checksum covers ArrayBytes only, not the rest of the last block.
  if (ArrayBlocks > Media.LastBlock - Header.PartitionEntryLba + 1 ||
      !ReadBlocksOf(BlockIo, Header.PartitionEntryLba, ArrayBlocks, &Array) ||
      Crc32(Array.data(), ArrayBytes) != Header.PartitionEntryArrayCrc32) {
    return false;
  }
  for (uint32_t Index = 0; Index < Header.NumberOfPartitionEntries; ++Index) {
    GptEntry Entry;
    // Steps by the size the header states, which may be larger than 128; only the leading 128
    // bytes of each slot are used.
    std::memcpy(&Entry, Array.data() + (size_t)Index * Header.SizeOfPartitionEntry, sizeof Entry);
    if (IsUnused(Entry.PartitionTypeGuid)) {
      continue;
    }
    if (Entry.StartingLba < Header.FirstUsableLba || Entry.EndingLba > Header.LastUsableLba ||
        Entry.StartingLba > Entry.EndingLba) {
      continue;  // a partition outside the usable area is not served
    }
    // The number comes from the slot, so free slots leave gaps: slots 0 and 2 become partitions 1
    // and 3. Blocks 2048 to 4095 inclusive make a count of 2048.
    Partitions->push_back({Index + 1, Entry.StartingLba, Entry.EndingLba - Entry.StartingLba + 1,
                           Entry.UniquePartitionGuid});
  }
  return true;
}

std::vector<uint8_t> HardDriveNode(const Partition &Part, uint32_t BlockSize) {
  (void)BlockSize;
  // The 38 bytes are number 4, start 8, size 8, signature 16, then one byte each for table format
  // and signature type. Start and size are in blocks, not bytes.
  std::vector<uint8_t> Payload(38, 0);
  std::memcpy(&Payload[0], &Part.Number, 4);
  std::memcpy(&Payload[4], &Part.StartLba, 8);
  std::memcpy(&Payload[12], &Part.Blocks, 8);
  std::memcpy(&Payload[20], &Part.Unique, 16);
  Payload[36] = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Payload[37] = SIGNATURE_TYPE_GUID;
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Payload);
}

// Cheap test without reading the disk: a whole device with a device path qualifies, and Start
// finds out whether there is a table. Refusing logical partitions keeps the driver from binding to
// the children it makes.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = Bs()->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo,
                                         This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool Whole = BlockIo->Media != nullptr && !BlockIo->Media->LogicalPartition;
  // Closed again at once, because Start opens the same protocol for the same driver and would
  // otherwise be told it is already started.
  Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  VOID *Path = nullptr;
  if (!Whole || EFI_ERROR(Bs()->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &Path))) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_STATUS Status = Bs()->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo,
                                         This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Bs()->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
  std::vector<Partition> Partitions;
  // From here each failure must give back the open made above, or the disk stays claimed by a
  // driver that did not start.
  if (Path == nullptr || !ReadTable(BlockIo, &Partitions) || Partitions.empty()) {
    Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_UNSUPPORTED;
  }
  std::vector<uint8_t> Parent = PathBody(Path);
  DiskOptions Options;
  Options.Removable = BlockIo->Media->RemovableMedia;
  Options.BlockSize = BlockIo->Media->BlockSize;
  Options.MediaId = BlockIo->Media->MediaId;
  for (const Partition &Part : Partitions) {
    std::vector<uint8_t> ChildPath = Parent;
    std::vector<uint8_t> HardDrive = HardDriveNode(Part, Options.BlockSize);
    ChildPath.insert(ChildPath.end(), HardDrive.begin(), HardDrive.end());
    AppendEnd(ChildPath);
    uint64_t Base = Part.StartLba * Options.BlockSize;
    // Turns an offset within the partition into a block of the disk. With 512-byte blocks, a
    // partition at block 2048 has Base 1048576, so offset 1024 reads block 2050. The division
    // drops remainders, so Offset must be block-aligned.
    auto Reader = [BlockIo, Base](uint64_t Offset, void *Buffer, size_t Size) {
      return !EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId,
                                            (Base + Offset) / BlockIo->Media->BlockSize, Size, Buffer));
    };
    BlockDevice *Child = NewBlockDevice(ChildPath, Part.Blocks * Options.BlockSize, Options, Reader, true);
    // One child that cannot be made does not stop the others, and Start still succeeds.
    if (Child == nullptr) {
      continue;
    }
    EFI_BLOCK_IO_PROTOCOL *Opened = nullptr;
    // Records the child as a user of the disk's Block I/O; the firmware finds the handles it
    // passes to Stop through such records.
    Bs()->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, (VOID **)&Opened, This->DriverBindingHandle,
                       Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    gChildren[Controller].push_back(Child);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Handles) {
  // The firmware stops children first and then calls once with no handles, which releases the open
  // that Start kept.
  if (Count == 0) {
    gChildren.erase(Controller);
    return Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  std::vector<BlockDevice *> &Children = gChildren[Controller];
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; ++Index) {
    for (auto It = Children.begin(); It != Children.end(); ++It) {
      if ((*It)->Handle != Handles[Index]) {
        continue;
      }
      Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Handles[Index]);
      // A child that cannot be deleted stays in the list and makes the result an error, but the
      // remaining handles are still tried.
      if (EFI_ERROR(DeleteBlockDevice(*It))) {
        Result = EFI_DEVICE_ERROR;
      } else {
        // Erasing invalidates the iterator, so the break below must follow before the loop
        // advances.
        Children.erase(It);
      }
      break;
    }
  }
  return Result;
}

// Both handles start null; InstallBinding fills them in, and the three functions use
// DriverBindingHandle as the agent of their opens.
EFI_DRIVER_BINDING_PROTOCOL gBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

}  // namespace

EFI_STATUS InstallPartitionDriver() {
  // The map outlives an installation, so entries left by an earlier one are dropped before new
  // handles appear.
  gChildren.clear();
  return InstallBinding(&gBinding);
}

}  // namespace storage
