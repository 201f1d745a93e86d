// Register and Unregister: the device path and handle of a new disk, the
// checks of outside arguments, duplicates, removal by the RAM disk node,
// and allocation failures that leave nothing behind.
#include "MemvolumeTestSupport.h"

#include <Protocol/BlockIo2.h>

#include <cstring>

// What the image description gives the libraries.
extern "C" EFI_GUID gEfiCallerIdGuid;
// Exercises Register and Unregister of the RAM disk protocol from a caller's side, with static
// buffers standing in for disk memory. A test registers a buffer, finds the new handle through the
// returned device path, and checks the protocols and the number of disks. Calls that should be
// refused go straight to the protocol, so that null pointers and raw statuses pass through
// unchanged. Paths obtained that way must be added to the fixture's Paths list by hand. A disk's
// identity is its parent path plus a node made of start, inclusive end and type, though removal
// looks at the node alone.
EFI_GUID gEfiCallerIdGuid = {0x4E1F7C55, 0x9A3B, 0x4C2D, {0xB6, 0x0E, 0x7D, 0x21, 0x58, 0xC3, 0x94, 0xA6}};

namespace {

using RamDiskProtocolTest = MemvolumeTest;

// The node is 6 bytes long, a 4-byte header followed by function 0 and device 3. A RAM disk node
// appended to it therefore starts at offset 6.
std::vector<uint8_t> PciParent() { return hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3})}); }

TEST_F(RamDiskProtocolTest, RegisterAppendsTheNodeToTheParentAndInstallsTheDisk) {
  // Static because the disk is still registered when the test body returns, so the buffer has to
  // outlive it.
  alignas(8) static uint8_t Memory[4096];
  std::vector<uint8_t> Parent = PciParent();
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Register(Memory, sizeof(Memory), &Path, hostfw::AsPath(Parent)), EFI_SUCCESS);

  uint64_t Start = (uint64_t)(uintptr_t)Memory;
  // The end address in a RAM disk node is the last byte, not one past it, hence Start + 4095 for
  // 4096 bytes.
  std::vector<uint8_t> Expected = hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3}),
                                                  RamDiskNode(Start, Start + 4095, gEfiVirtualDiskGuid)});
  EXPECT_EQ(BytesOf(Path), Expected);
  // The node as the UEFI layout has it: type 4, subtype 9, length 38.
  std::vector<uint8_t> Node(Expected.begin() + 6, Expected.begin() + 6 + 38);
  EXPECT_EQ(Node[0], 4);
  EXPECT_EQ(Node[1], 9);
  EXPECT_EQ(Node[2] | Node[3] << 8, 38);

  EFI_HANDLE Handle = HandleOf(Path);
  ASSERT_NE(Handle, nullptr);
  auto *BlockIo = On<EFI_BLOCK_IO_PROTOCOL>(Handle, &gEfiBlockIoProtocolGuid);
  auto *BlockIo2 = On<EFI_BLOCK_IO2_PROTOCOL>(Handle, &gEfiBlockIo2ProtocolGuid);
  ASSERT_NE(BlockIo, nullptr);
  ASSERT_NE(BlockIo2, nullptr);
  EXPECT_EQ(BlockIo->Revision, 0x00010000u);
  // Both block protocols point to one media structure, so a change to it is seen through either.
  EXPECT_EQ(BlockIo->Media, BlockIo2->Media);
  EXPECT_EQ(hostfw::DevicePathToText(DevicePathFromHandle(Handle)),
            hostfw::DevicePathToText(Path));
  // The caller owns the returned path: it is not the one on the handle.
  EXPECT_NE((void *)DevicePathFromHandle(Handle), (void *)Path);
}

TEST_F(RamDiskProtocolTest, MediaDescribesTheDisk) {
  alignas(8) static uint8_t Memory[4096];
  struct Case {
    uint64_t Size;
    // Sizes round up to whole 512-byte blocks and the last block is that count minus 1: 1000 bytes
    // make 2 blocks, so 1, and a single byte makes 1 block, so 0.
    EFI_LBA LastBlock;
  } Cases[] = {{4096, 7}, {1000, 1}, {512, 0}, {1, 0}, {513, 1}};
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    // The earlier disks stay registered at the same start address. They are no duplicates because
    // each size gives another end.
    ASSERT_EQ(Register(Memory, C.Size, &Path), EFI_SUCCESS) << C.Size;
    auto *BlockIo = On<EFI_BLOCK_IO_PROTOCOL>(HandleOf(Path), &gEfiBlockIoProtocolGuid);
    ASSERT_NE(BlockIo, nullptr);
    const EFI_BLOCK_IO_MEDIA &M = *BlockIo->Media;
    EXPECT_EQ(M.LastBlock, C.LastBlock) << C.Size;
    EXPECT_EQ(M.MediaId, 0u);
    EXPECT_EQ(M.BlockSize, 512u);
    EXPECT_EQ(M.IoAlign, 0u);
    EXPECT_TRUE(M.MediaPresent);
    EXPECT_FALSE(M.RemovableMedia || M.LogicalPartition || M.ReadOnly || M.WriteCaching);
  }
}

TEST_F(RamDiskProtocolTest, RegisterRefusesBadArguments) {
  // The first node claims a length of 0, less than its own 4-byte header, so a walk along the path
  // would never move on.
  std::vector<uint8_t> BadParent = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 0, 0, 0x7F, 0xFF, 4, 0};
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  // The highest end accepted, 2^64 - 512, where end means base plus size. MaxEnd - 511 plus 512 is
  // one byte over, and 0xFFFFFFFFFFFFF000 plus 0x2000 wraps to 0x1000, so looking at the sum alone
  // would let that case through.
  constexpr uint64_t MaxEnd = 0xFFFFFFFFFFFFFE00ULL;
  struct Case {
    const char *What;
    uint64_t Base;
    uint64_t Size;
    EFI_GUID *Type;
    EFI_DEVICE_PATH_PROTOCOL *Parent;
    EFI_DEVICE_PATH_PROTOCOL **Out;
  } Cases[] = {
      {"size 0", 0x100000, 0, &gEfiVirtualDiskGuid, nullptr, &Path},
      {"no type", 0x100000, 512, nullptr, nullptr, &Path},
      {"no path pointer", 0x100000, 512, &gEfiVirtualDiskGuid, nullptr, nullptr},
      {"end one byte past the limit", MaxEnd - 511, 512, &gEfiVirtualDiskGuid, nullptr, &Path},
      {"size above the limit", 0, MaxEnd + 1, &gEfiVirtualDiskGuid, nullptr, &Path},
      {"sum wraps around 2^64", 0xFFFFFFFFFFFFF000ULL, 0x2000, &gEfiVirtualDiskGuid, nullptr, &Path},
      {"largest base and size", ~0ULL, ~0ULL, &gEfiVirtualDiskGuid, nullptr, &Path},
      {"parent with a zero-length node", 0x100000, 512, &gEfiVirtualDiskGuid, hostfw::AsPath(BadParent), &Path},
  };
  for (const Case &C : Cases) {
    // The output pointer is itself one of the tested arguments, so the protocol is called
    // directly.
    EXPECT_EQ(RamDisk->Register(C.Base, C.Size, C.Type, C.Parent, C.Out), EFI_INVALID_PARAMETER) << C.What;
  }
  EXPECT_EQ(DiskCount(), 0u);

  // An end of exactly the limit is accepted (the memory is never touched here).
  ASSERT_EQ(RamDisk->Register(MaxEnd - 512, 512, &gEfiVirtualCdGuid, nullptr, &Path), EFI_SUCCESS);
  Paths.push_back(Path);
  EXPECT_EQ(DiskCount(), 1u);
}

TEST_F(RamDiskProtocolTest, TheSameDiskUnderTheSameParentIsRegisteredOnce) {
  alignas(8) static uint8_t Memory[2048];
  std::vector<uint8_t> Parent = PciParent();
  std::vector<uint8_t> OtherParent = hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 4})});
  EFI_DEVICE_PATH_PROTOCOL *First = nullptr;
  ASSERT_EQ(Register(Memory, sizeof(Memory), &First, hostfw::AsPath(Parent)), EFI_SUCCESS);

  // Starts out non-null so that the check below proves the refused call cleared it.
  EFI_DEVICE_PATH_PROTOCOL *Again = First;
  EXPECT_EQ(Register(Memory, sizeof(Memory), &Again, hostfw::AsPath(Parent)), EFI_ALREADY_STARTED);
  EXPECT_EQ(Again, nullptr);
  EXPECT_EQ(DiskCount(), 1u);

  EFI_DEVICE_PATH_PROTOCOL *Second = nullptr;
  EXPECT_EQ(Register(Memory, sizeof(Memory), &Second, hostfw::AsPath(OtherParent)), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Alone = nullptr;
  EXPECT_EQ(Register(Memory, sizeof(Memory), &Alone), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *AsCd = nullptr;
  EXPECT_EQ(Register(Memory, sizeof(Memory), &AsCd, hostfw::AsPath(Parent), &gEfiVirtualCdGuid), EFI_SUCCESS);
  // Another parent, no parent and another type each make a separate disk over the same memory,
  // beside the first one.
  EXPECT_EQ(DiskCount(), 4u);
}

TEST_F(RamDiskProtocolTest, UnregisterFindsTheDiskByItsNode) {
  alignas(8) static uint8_t Memory[4096];
  std::memset(Memory, 0x5A, sizeof(Memory));
  std::vector<uint8_t> Parent = PciParent();
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Register(Memory, sizeof(Memory), &Path, hostfw::AsPath(Parent)), EFI_SUCCESS);
  uint64_t Start = (uint64_t)(uintptr_t)Memory;

  std::vector<uint8_t> NoNode = PciParent();
  // Ends one byte early, which must not match: the range has to be equal, not merely contained in
  // the disk.
  std::vector<uint8_t> WrongEnd = hostfw::PathOf({RamDiskNode(Start, Start + 4094, gEfiVirtualDiskGuid)});
  std::vector<uint8_t> WrongStart = hostfw::PathOf({RamDiskNode(Start + 512, Start + 4095, gEfiVirtualDiskGuid)});
  std::vector<uint8_t> WrongType = hostfw::PathOf({RamDiskNode(Start, Start + 4095, gEfiVirtualCdGuid)});
  // The node's length of 2 is smaller than the 4-byte header, so the path cannot be walked.
  std::vector<uint8_t> Malformed = {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 2, 0, 0x7F, 0xFF, 4, 0};
  // A node of the RAM disk type but too short to hold the range is not one.
  std::vector<uint8_t> Short = hostfw::PathOf({hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, {1, 2, 3, 4})});
  // Three kinds of refusal are told apart: a path that is missing or malformed, a path without a
  // usable RAM disk node, and a proper node that matches no disk.
  struct Case {
    const char *What;
    EFI_DEVICE_PATH_PROTOCOL *Path;
    EFI_STATUS Status;
  } Refused[] = {
      {"no path", nullptr, EFI_INVALID_PARAMETER},
      {"node shorter than a header", hostfw::AsPath(Malformed), EFI_INVALID_PARAMETER},
      {"no RAM disk node", hostfw::AsPath(NoNode), EFI_UNSUPPORTED},
      {"short RAM disk node", hostfw::AsPath(Short), EFI_UNSUPPORTED},
      {"right start, another end", hostfw::AsPath(WrongEnd), EFI_NOT_FOUND},
      {"another start", hostfw::AsPath(WrongStart), EFI_NOT_FOUND},
      {"another type", hostfw::AsPath(WrongType), EFI_NOT_FOUND},
  };
  for (const Case &C : Refused) {
    EXPECT_EQ(RamDisk->Unregister(C.Path), C.Status) << C.What;
  }
  EXPECT_EQ(DiskCount(), 1u);

  // The node alone is the key; the parent part does not matter.
  std::vector<uint8_t> NodeOnly = hostfw::PathOf({RamDiskNode(Start, Start + 4095, gEfiVirtualDiskGuid)});
  EXPECT_EQ(RamDisk->Unregister(hostfw::AsPath(NodeOnly)), EFI_SUCCESS);
  EXPECT_EQ(DiskCount(), 0u);
  // The path is the caller's own copy, so it can still be read after the disk is gone.
  EXPECT_EQ(RamDisk->Unregister(Path), EFI_NOT_FOUND);
  // The caller's memory stays the caller's.
  EXPECT_EQ(Memory[0], 0x5A);
  EXPECT_EQ(Memory[4095], 0x5A);

  // Once removed, the same disk can be registered again.
  EFI_DEVICE_PATH_PROTOCOL *Again = nullptr;
  EXPECT_EQ(Register(Memory, sizeof(Memory), &Again, hostfw::AsPath(Parent)), EFI_SUCCESS);
}

TEST_F(RamDiskProtocolTest, ADiskADriverHoldsStaysRegisteredAndUsable) {
  alignas(8) static uint8_t Memory[1024];
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Register(Memory, sizeof(Memory), &Path), EFI_SUCCESS);
  EFI_HANDLE Disk = HandleOf(Path);
  // An agent that holds the block protocol and cannot be stopped.
  static EFI_GUID AgentTag = {0x1D2C3B4A, 0x5E6F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
  EFI_HANDLE Agent = nullptr;
  // The handle carries just a tag and no driver binding, so the firmware has nothing it could call
  // to make the agent let go.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Agent, &AgentTag, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  VOID *Held = nullptr;
  // A BY_DRIVER open is what blocks removal: the interface cannot be uninstalled while a driver
  // that will not disconnect holds it.
  ASSERT_EQ(Bs()->OpenProtocol(Disk, &gEfiBlockIoProtocolGuid, &Held, Agent, Disk, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);

  EXPECT_TRUE(EFI_ERROR(RamDisk->Unregister(Path)));
  auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Held);
  uint8_t Block[512];
  // The refused removal must leave the disk working. 1024 bytes make 2 blocks, so block 1 is the
  // last.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 1, sizeof(Block), Block), EFI_SUCCESS);
  // Unloading the driver has to fail for the same reason, as the agent still holds an interface of
  // this disk.
  EXPECT_TRUE(EFI_ERROR(MemvolumeUnload(Image)));
  EXPECT_EQ(DiskCount(), 1u);

  // Closing the agent's open is all it takes for the same Unregister call to succeed.
  Bs()->CloseProtocol(Disk, &gEfiBlockIoProtocolGuid, Agent, Disk);
  EXPECT_EQ(RamDisk->Unregister(Path), EFI_SUCCESS);
  EXPECT_EQ(DiskCount(), 0u);
  Bs()->UninstallProtocolInterface(Agent, &AgentTag, nullptr);
}

TEST_F(RamDiskProtocolTest, AllocationFailuresLeaveNothingRegistered) {
  alignas(8) static uint8_t Memory[1024];
  std::vector<uint8_t> Parent = PciParent();
  // Has no condition of its own: it ends at the first successful registration, or at the limit of
  // 50 if none comes.
  for (unsigned Successes = 0;; Successes++) {
    // Measured anew in every round, before any allocation fails, as the baseline for the leak
    // check below.
    hostfw::MemoryUse Before = hostfw::LiveMemory();
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    // The large count makes every allocation after the first failing one fail too, so the cleanup
    // must manage without new memory.
    hostfw::FailAllocations(Successes, 1000);
    EFI_STATUS Status = RamDisk->Register((UINT64)(uintptr_t)Memory, sizeof(Memory), &gEfiVirtualDiskGuid,
                                          hostfw::AsPath(Parent), &Path);
    hostfw::StopFailingAllocations();
    if (!EFI_ERROR(Status)) {
      Paths.push_back(Path);
      EXPECT_EQ(DiskCount(), 1u);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Successes;
    EXPECT_EQ(DiskCount(), 0u) << Successes;
    // Equal block counts show that whatever was allocated before the failure has been freed again.
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before.PoolBlocks) << Successes;
    ASSERT_LT(Successes, 50u);
  }
}

}  // namespace
