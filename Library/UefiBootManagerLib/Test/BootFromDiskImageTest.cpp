// Booting the project's EFI application (the firmware build's PE32+ file)
// from disk images that sgdisk, mkfs.fat and mtools made: partition and
// file short forms, the "HDDP" cache, default boot files, and what a boot
// attempt leaves behind (BootCurrent, status codes, the watchdog, exit
// data, temporary options).
#include "BootManagerTestSupport.h"
#include <Storage/DiskImages.h>

#include <Guid/EventGroup.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/DevicePath.h>
#include <Sim/Machine.h>
#include <Storage/Storage.h>

#include <algorithm>

namespace {

// GPT unique ids of the partitions. Disk and Clone carry the same pair, so a match on the id alone
// can't tell those two disks apart.
const char *const kPartitionA = "0C55A9B2-1F3D-4E6A-9B7C-8D2E4F6A1B01";
const char *const kPartitionB = "0C55A9B2-1F3D-4E6A-9B7C-8D2E4F6A1B02";

// Paths of the images built once for the whole suite. Folder is kept beside them so that it lives
// as long as the paths into it are used.
struct Images {
  diskimage::Folder Folder;
  std::string Disk, Clone, Stick, NoDefault;
};

// Set by SetUpTestSuite only after the PE file has passed its size check, so it stays null when
// that check fails.
Images *gImages = nullptr;

// Flag is the context pointer given to CreateEventEx. The bool lives on the test's stack, so a
// test closes its event before it returns.
VOID EFIAPI SetFlag(EFI_EVENT, VOID *Flag) { *static_cast<bool *>(Flag) = true; }

// A firmware volume that holds one application, the boot target, under the
// name it is asked for in gVolumeFileName; its PE32 section is the PE file.
EFI_GUID gVolumeFileName = BOOT_MANAGER_MENU_FILE_GUID;

// Answers only for the one file name, a PE32 section and instance 0. It allocates a new pool
// buffer whatever *Buffer held on entry, and that buffer passes to the caller.
EFI_STATUS EFIAPI VolumeReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                    UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  if (Name == nullptr || !CompareGuid(Name, &gVolumeFileName) || Type != EFI_SECTION_PE32 || Instance != 0 ||
      Buffer == nullptr || Size == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The file is read again on each call, so the volume keeps no copy of its own.
  std::vector<uint8_t> Image = diskimage::ReadFile(BOOT_TARGET_PE);
  *Buffer = AllocateCopyPool(Image.size(), Image.data());
  *Size = Image.size();
  if (Authentication != nullptr) {
    *Authentication = 0;
  }
  // A failed copy leaves *Buffer null, which becomes the out-of-resources status; *Size has been
  // set by then in either case.
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Refuses every read, so a caller can get the application's bytes from this volume only through
// VolumeReadSection.
EFI_STATUS EFIAPI VolumeReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, VOID **, UINTN *,
                                 EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_NOT_FOUND;
}

// The costly image files are shared by the suite, while each test gets new firmware and adds just
// the disks it needs, in the order it needs. The tests then call BmGetLoadOptionBuffer, to see
// which file a path leads to, or BmBootLoadOption, to run it, and judge the outcome by the record,
// the console text, the status codes and the variables. Comparing LeakedPool with zero comes last,
// after the test has freed what it holds.
class BootFromDiskImageTest : public BootManagerTest {
 protected:
  static void SetUpTestSuite() {
    std::vector<uint8_t> Target = diskimage::ReadFile(BOOT_TARGET_PE);
    // A missing or truncated build ends the setup here, before the header bytes below are read.
    ASSERT_GT(Target.size(), 1024u) << "the firmware build's " << BOOT_TARGET_PE
                                    << " is needed: run scripts/build.sh first";
    gImages = new Images;
    diskimage::Folder &F = gImages->Folder;
    diskimage::WriteFile(F / "target.efi", Target);
    // The same application marked as a boot-service driver.
    std::vector<uint8_t> Driver = Target;
    // Offset 60 of the DOS header holds the position of the PE signature. The subsystem field lies
    // 92 bytes after that: 4 for the signature, 20 for the file header and 68 into the optional
    // header. Value 11 is the boot-service driver subsystem.
    uint32_t PeAt;
    std::memcpy(&PeAt, &Driver[60], 4);
    Driver[PeAt + 92] = 11;
    diskimage::WriteFile(F / "driver.efi", Driver);

    // Only this volume has both a default boot file and named files; driver.efi in it serves the
    // test of an image that must not be booted.
    diskimage::MakeFatVolume(F / "a.vol", 2048,
                             {{F / "target.efi", "/EFI/BOOT/BOOTX64.EFI"}, {F / "target.efi", "/apps/target.efi"},
                              {F / "driver.efi", "/apps/driver.efi"}});
    // No default file here, so a boot of the whole disk can succeed only through the first
    // partition.
    diskimage::MakeFatVolume(F / "b.vol", 2048, {{F / "target.efi", "/apps/target.efi"}});
    // A readable file system with neither a default file nor target.efi, so a failed lookup can't
    // be blamed on a missing volume.
    diskimage::MakeFatVolume(F / "empty.vol", 1024, {{F / "driver.efi", "/apps/other.efi"}});
    gImages->Disk = F / "disk.img";
    // The sizes are in KiB and the short forms count 512-byte blocks: 2048 KiB is 4096 blocks.
    // Partition 1 starts at block 2048, so partition 2 starts at 2048 + 4096 = 6144. The tests
    // rely on these numbers.
    diskimage::MakeGptDisk(gImages->Disk, {{2048, kPartitionA, F / "a.vol"}, {2048, kPartitionB, F / "b.vol"}});
    gImages->Clone = F / "clone.img";
    // Copying the finished disk, not building a second one, is what gives the clone the same
    // partition ids and positions.
    diskimage::Run("cp " + diskimage::Quoted(gImages->Disk) + " " + diskimage::Quoted(gImages->Clone));
    // A whole-disk volume, as a USB stick often is.
    gImages->Stick = F / "stick.img";
    diskimage::MakeFatVolume(gImages->Stick, 2048,
                             {{F / "target.efi", "/EFI/BOOT/BOOTX64.EFI"}, {F / "target.efi", "/apps/target.efi"}},
                             "STICK");
    gImages->NoDefault = F / "nodefault.img";
    diskimage::MakeGptDisk(gImages->NoDefault, {{1024, kPartitionB, F / "empty.vol"}});
  }

  static void TearDownTestSuite() {
    delete gImages;
    gImages = nullptr;
  }

  // The base class must run first, since storage is installed into the system table it sets up.
  // Codes reported during setup are dropped because the tests compare whole lists of codes.
  void SetUp() override {
    BootManagerTest::SetUp();
    ASSERT_NE(gImages, nullptr);
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
    hostfw::ClearStatusCodes();
  }

  // Path becomes the disk's device path, which the tests later look for at the front of full
  // paths. A failure is recorded without ending the test, and the null handle is returned.
  EFI_HANDLE AddDisk(const std::string &Image, std::vector<uint8_t> Path, bool Removable = false) {
    storage::DiskOptions Options;
    Options.DevicePath = std::move(Path);
    Options.Removable = Removable;
    EFI_HANDLE Disk = storage::AddDiskImage(Image, Options);
    EXPECT_NE(Disk, nullptr) << Image;
    return Disk;
  }

  // HD(number, GPT, guid) short form followed by a file node.
  static Bytes PartitionShortForm(uint32_t Number, const char *Guid, uint64_t Start, uint64_t Blocks,
                                  const std::u16string &File) {
    Bytes Payload(38, 0);
    std::memcpy(&Payload[0], &Number, 4);
    std::memcpy(&Payload[4], &Start, 8);
    std::memcpy(&Payload[12], &Blocks, 8);
    Bytes Signature = diskimage::GuidBytes(Guid);
    std::memcpy(&Payload[20], Signature.data(), 16);
    Payload[36] = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Payload[37] = SIGNATURE_TYPE_GUID;
    return hostfw::PathOf({hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Payload), FileNode(File)});
  }

  // The name goes in as UTF-16 with its terminator. "x" gives (1 + 1) * 2 = 4 bytes, 8 with the
  // node header, and the code that cuts such a node out again counts on that size.
  static Bytes FileNode(const std::u16string &Name) {
    const uint8_t *Text = reinterpret_cast<const uint8_t *>(Name.c_str());
    return hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Bytes(Text, Text + (Name.size() + 1) * 2));
  }

  // Cuts off the 4-byte end node so that more nodes can follow. The path must end in one.
  static Bytes Body(const Bytes &Path) { return Bytes(Path.begin(), Path.end() - 4); }

  // Only Device loses its end node; the one in Rest ends the joined path.
  static Bytes Join(const Bytes &Device, const Bytes &Rest) {
    Bytes Out = Body(Device);
    Out.insert(Out.end(), Rest.begin(), Rest.end());
    return Out;
  }

  // Options are stored without a terminator: u"hello" becomes 10 bytes of optional data, and an
  // empty string becomes none. The caller frees the record with BmFreeLoadOption.
  LoadOptionRecord BootRecord(const std::u16string &Description, Bytes Path, const std::u16string &Options = u"") {
    const uint8_t *Data = reinterpret_cast<const uint8_t *>(Options.c_str());
    return Record(LoadOptionTypeBoot, Description, std::move(Path), Bytes(Data, Data + Options.size() * 2));
  }

  // The low byte of a status code's type tells progress from error, and the bits above it, such as
  // the severity, are masked off. Values keep the order in which they were reported.
  std::vector<uint32_t> CodeValues(uint32_t Type) {
    std::vector<uint32_t> Values;
    for (const auto &Code : hostfw::StatusCodes()) {
      if ((Code.Type & 0xFF) == Type) {
        Values.push_back(Code.Value);
      }
    }
    return Values;
  }

  bool Transcript(const std::string &Text) { return hostfw::ConsoleTranscript().find(Text) != std::string::npos; }

  // The first call offers no buffer, so "buffer too small" is the answer that shows the variable
  // exists and gives its size. Any other status yields an empty result.
  Bytes CachedPartitions() {
    UINTN Size = 0;
    EFI_GUID Vendor = PARTITION_PATH_CACHE_VARIABLE_GUID;
    if (Rt()->GetVariable((CHAR16 *)u"HDDP", &Vendor, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Data(Size);
    Rt()->GetVariable((CHAR16 *)u"HDDP", &Vendor, nullptr, &Size, Data.data());
    return Data;
  }

  static std::string Text(const Bytes &Path) {
    return hostfw::DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()));
  }
};

// The whole successful path, from a stored option to a clean return, with each trace it leaves.
TEST_F(BootFromDiskImageTest, BootsTheApplicationThroughAPartitionShortForm) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  bool ReadyToBoot = false;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &ReadyToBoot, &gEfiEventReadyToBootGuid,
                                &Event),
            EFI_SUCCESS);

  LoadOptionRecord Option = BootRecord(u"Target", PartitionShortForm(1, kPartitionA, 2048, 4096, u"\\apps\\target.efi"),
                                       u"hello");
  // The store has no boot options yet, so appending gives number 0, which the application later
  // reports as BootCurrent 0000.
  ASSERT_EQ(BmAddLoadOptionVariable(&Option, LOAD_OPTION_ORDER_APPEND), EFI_SUCCESS);
  ASSERT_EQ(Option.OptionNumber, 0u);
  BmBootLoadOption(&Option);

  EXPECT_EQ(Option.Status, EFI_SUCCESS);
  EXPECT_TRUE(Transcript("Boot target started from \\apps\\target.efi")) << hostfw::ConsoleTranscript();
  EXPECT_TRUE(Transcript("Boot target options: \"hello\""));
  EXPECT_TRUE(Transcript("Boot target BootCurrent 0000"));
  EXPECT_TRUE(Transcript("Boot target returns"));
  EXPECT_TRUE(ReadyToBoot);
  // The application saw BootCurrent while it ran, so its absence now shows that it was removed
  // after the return.
  EXPECT_FALSE(Exists(u"BootCurrent"));
  // The list is compared whole and in order. The menu boot further down expects the same list
  // without 0x03051001, as it signals no ready-to-boot event.
  EXPECT_EQ(CodeValues(EFI_PROGRESS_CODE), std::vector<uint32_t>({0x03051001, 0x03058000, 0x03058001}));
  EXPECT_TRUE(CodeValues(EFI_ERROR_CODE).empty());

  // The partition it was found on is remembered with the disk's full path.
  Bytes Cache = CachedPartitions();
  ASSERT_FALSE(Cache.empty());
  // rfind with position 0 matches only at the start of the text, so this is a prefix test.
  EXPECT_EQ(Text(Cache).rfind("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,", 0), 0u) << Text(Cache);
  Bs()->CloseEvent(Event);
  // The record owns pool memory, so it has to go before the leak count is taken.
  BmFreeLoadOption(&Option);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Both disks satisfy the same short form, so the port number in the result tells whether the cache
// or a scan supplied it.
TEST_F(BootFromDiskImageTest, TheCachedPartitionIsUsedFirstAndMovesToTheFront) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  AddDisk(gImages->Clone, storage::SataDiskPath(1));
  // The clone (port 1) is cached for both partitions; a scan of the
  // handles would meet the first disk (port 0) first.
  Bytes CloneA = Join(storage::SataDiskPath(1), PartitionShortForm(1, kPartitionA, 2048, 4096, u"x"));
  Bytes CloneB = Join(storage::SataDiskPath(1), PartitionShortForm(2, kPartitionB, 6144, 4096, u"x"));
  auto DropFile = [](Bytes Path) {
    Path.erase(Path.end() - 4 - 8, Path.end() - 4);  // the 8-byte file node "x"
    return Path;
  };
  CloneA = DropFile(CloneA);
  CloneB = DropFile(CloneB);
  // Builds a path of two instances: the first without its end node, an end-of-instance node in its
  // place, then the second with the end node that closes the whole.
  Bytes Cache = Body(CloneA);
  Cache.insert(Cache.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
  Cache.insert(Cache.end(), CloneB.begin(), CloneB.end());
  EFI_GUID Vendor = PARTITION_PATH_CACHE_VARIABLE_GUID;
  // Attributes 3 are non-volatile plus boot-service access.
  ASSERT_EQ(Rt()->SetVariable((CHAR16 *)u"HDDP", &Vendor, 3, Cache.size(), Cache.data()), EFI_SUCCESS);

  Bytes ShortB = PartitionShortForm(2, kPartitionB, 6144, 4096, u"\\apps\\target.efi");
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  // The file and its full path are two separate pool buffers, both owned by the caller.
  VOID *File = BmGetLoadOptionBuffer(hostfw::AsPath(ShortB), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Size, diskimage::ReadFile(BOOT_TARGET_PE).size());
  std::string FullText = hostfw::DevicePathToText(Full);
  // Port 1 is the clone, which only the cached entry could put ahead of the disk on port 0.
  EXPECT_NE(FullText.find("Sata(0x1,0xFFFF,0x0)/HD(2,GPT,"), std::string::npos) << FullText;
  FreePool(File);
  FreePool(Full);

  // The hit was the second instance: it is first now, the other follows.
  Bytes Expected = Body(CloneB);
  Expected.insert(Expected.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
  Expected.insert(Expected.end(), CloneA.begin(), CloneA.end());
  EXPECT_EQ(Text(CachedPartitions()), Text(Expected));

  // A cache that is not a device path is dropped and rebuilt by a scan.
  ASSERT_EQ(Rt()->SetVariable((CHAR16 *)u"HDDP", &Vendor, 3, 6, (VOID *)"\x01\x01\x02\x00\x7f\xff"), EFI_SUCCESS);
  File = BmGetLoadOptionBuffer(hostfw::AsPath(ShortB), &Full, &Size);
  ASSERT_NE(File, nullptr);
  std::string Cached = Text(CachedPartitions());
  // 0x1800 is block 6144 and 0x1000 is 4096 blocks. The disk is left open here, because either one
  // is a valid result of a scan.
  EXPECT_NE(Cached.find("/HD(2,GPT,0C55A9B2-1F3D-4E6A-9B7C-8D2E4F6A1B02,0x1800,0x1000)"), std::string::npos) << Cached;
  // This equality also shows that the rebuilt cache holds a single instance: the partition just
  // found.
  EXPECT_EQ(hostfw::DevicePathToText(Full), Cached + "/\\apps\\target.efi");
  FreePool(File);
  FreePool(Full);
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(BootFromDiskImageTest, TheMenuApplicationIsBootedWithoutTheReadyToBootSteps) {
  // The volume stays installed when the test body ends, so the interface and its device path are
  // static to outlive it.
  static EFI_FIRMWARE_VOLUME2_PROTOCOL Volume{};
  Volume.ReadSection = VolumeReadSection;
  Volume.ReadFile = VolumeReadFile;
  static Bytes VolumePath = hostfw::PathOf({hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Bytes(16, 0x3C))});
  EFI_HANDLE VolumeHandle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&VolumeHandle, &gEfiFirmwareVolume2ProtocolGuid, &Volume,
                                                    &gEfiDevicePathProtocolGuid, VolumePath.data(), nullptr),
            EFI_SUCCESS);
  const uint8_t *Name = reinterpret_cast<const uint8_t *>(&gVolumeFileName);
  // This local hides the class's FileNode helper. It is a firmware-volume file node, whose payload
  // is the 16-byte GUID name instead of text.
  Bytes FileNode = hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Bytes(Name, Name + 16));
  Bytes MenuPath = Join(VolumePath, hostfw::PathOf({FileNode}));
  bool ReadyToBoot = false;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &ReadyToBoot, &gEfiEventReadyToBootGuid,
                                &Event),
            EFI_SUCCESS);
  // Cleared just before the boot so that the messages found below come from it.
  sim::Machine::Current().ClearDebugLog();
  LoadOptionRecord Menu = BootRecord(u"Boot Manager Menu", MenuPath);
  BmBootLoadOption(&Menu);
  EXPECT_EQ(Menu.Status, EFI_SUCCESS);
  EXPECT_TRUE(Transcript("Boot target returns"));
  // The event is registered as in the first test, so an unset flag means it was not signalled, not
  // that nobody listened.
  EXPECT_FALSE(ReadyToBoot);
  EXPECT_EQ(CodeValues(EFI_PROGRESS_CODE), std::vector<uint32_t>({0x03058000, 0x03058001}));
  const std::string &Log = sim::Machine::Current().DebugLog();
  EXPECT_NE(Log.find("[Bds] Booting Boot Manager Menu."), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Bds]Stop Hotkey Service!"), std::string::npos);
  BmFreeLoadOption(&Menu);

  // The memory-mapped short form of the same file is found on the volume.
  Bytes MemoryMapped = hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, Bytes(20, 0)), FileNode});
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  VOID *File = BmGetLoadOptionBuffer(hostfw::AsPath(MemoryMapped), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(hostfw::DevicePathToText(Full), Text(MenuPath));
  FreePool(File);
  FreePool(Full);
  Bs()->CloseEvent(Event);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Works on paths alone, with no disk attached: the cache update only compares and reorders device
// paths.
TEST_F(BootFromDiskImageTest, ThePartitionCacheKeepsTheTwelveMostRecent) {
  std::vector<Bytes> Partitions;
  // Thirteen entries, one more than the cache keeps. They share one partition id and differ in
  // number and start, so comparing ids alone would merge them.
  for (uint32_t Number = 1; Number <= 13; Number++) {
    Bytes Part = Join(storage::SataDiskPath(0), PartitionShortForm(Number, kPartitionA, 2048 * Number, 1024, u"x"));
    Part.erase(Part.end() - 4 - 8, Part.end() - 4);
    Partitions.push_back(Part);
  }
  // Null stands for a cache that does not exist yet; the first call builds a list of one from it.
  EFI_DEVICE_PATH_PROTOCOL *Cache = nullptr;
  for (Bytes &Part : Partitions) {
    EFI_DEVICE_PATH_PROTOCOL *Updated = nullptr;
    // The result is a new buffer and the old list is left to the caller, who can free it only
    // after the call has read it.
    ASSERT_EQ(BmRememberPartitionPath(Cache, hostfw::AsPath(Part), &Updated), EFI_SUCCESS);
    if (Cache != nullptr) {
      FreePool(Cache);
    }
    Cache = Updated;
  }
  // Each instance comes back as a pool copy that must be freed. The walk moves only Cursor, so the
  // list itself stays intact for later use.
  auto Instances = [](EFI_DEVICE_PATH_PROTOCOL *Multi) {
    std::vector<std::string> Out;
    EFI_DEVICE_PATH_PROTOCOL *Cursor = Multi;
    UINTN Size = 0;
    while (EFI_DEVICE_PATH_PROTOCOL *Instance = GetNextDevicePathInstance(&Cursor, &Size)) {
      Out.push_back(hostfw::DevicePathToText(Instance));
      FreePool(Instance);
    }
    return Out;
  };
  std::vector<std::string> Kept = Instances(Cache);
  ASSERT_EQ(Kept.size(), 12u);
  // After 13 insertions the order is 13, 12, ... 2. Index 12 is partition 13 and index 1 is
  // partition 2.
  EXPECT_EQ(Kept.front(), Text(Partitions[12]));  // newest first
  EXPECT_EQ(Kept.back(), Text(Partitions[1]));    // the oldest, partition 1, is gone
  // Remembering one that is there moves it to the front, once.
  EFI_DEVICE_PATH_PROTOCOL *Updated = nullptr;
  // Index 5 is partition 6. Its old place is given up as it moves forward, so the length stays 12
  // and nothing is pushed out.
  ASSERT_EQ(BmRememberPartitionPath(Cache, hostfw::AsPath(Partitions[5]), &Updated), EFI_SUCCESS);
  Kept = Instances(Updated);
  ASSERT_EQ(Kept.size(), 12u);
  EXPECT_EQ(Kept.front(), Text(Partitions[5]));
  EXPECT_EQ(std::count(Kept.begin(), Kept.end(), Text(Partitions[5])), 1);
  FreePool(Updated);
  FreePool(Cache);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Covers the three outcomes for a path that names only a device: the file system on the device
// itself, one on a partition of it, and one that has no default file.
TEST_F(BootFromDiskImageTest, ADeviceWithoutAFileBootsItsDefaultFile) {
  AddDisk(gImages->Stick, hostfw::PathOf({hostfw::NodeOf(1, 4, Bytes(16, 0x5A))}), true);
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  AddDisk(gImages->NoDefault, storage::SataDiskPath(2));
  hostfw::ConnectAll();

  struct {
    const char *What;
    Bytes Path;
    const char *FullPathEnd;  // nullptr: no file
  } const Cases[] = {
      {"whole-disk volume", hostfw::PathOf({hostfw::NodeOf(1, 4, Bytes(16, 0x5A))}), "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"partitioned disk", storage::SataDiskPath(0), "/HD(1,GPT,0C55A9B2-1F3D-4E6A-9B7C-8D2E4F6A1B01,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI"},
      {"file system without the default file", storage::SataDiskPath(2), nullptr},
  };
  for (const auto &Case : Cases) {
    Bytes Path = Case.Path;
    EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
    // Starts at a value other than zero so that the zero expected on failure must have been
    // written by the call.
    UINTN Size = 7;
    VOID *File = BmGetLoadOptionBuffer(hostfw::AsPath(Path), &Full, &Size);
    if (Case.FullPathEnd == nullptr) {
      EXPECT_EQ(File, nullptr) << Case.What;
      EXPECT_EQ(Full, nullptr) << Case.What;
      EXPECT_EQ(Size, 0u) << Case.What;
      continue;
    }
    ASSERT_NE(File, nullptr) << Case.What;
    std::string FullText = hostfw::DevicePathToText(Full);
    // Only the end is compared, which is the part the library had to add to the device's path.
    EXPECT_EQ(FullText.substr(FullText.size() - std::strlen(Case.FullPathEnd)), Case.FullPathEnd) << FullText;
    FreePool(File);
    FreePool(Full);
  }

  // Booting the disk without a default file: no file, a load error.
  LoadOptionRecord Option = BootRecord(u"Empty", storage::SataDiskPath(2));
  BmBootLoadOption(&Option);
  EXPECT_EQ(Option.Status, EFI_NOT_FOUND);
  // Exactly one error code: the lookups in the loop above, including the failed one, reported
  // none.
  EXPECT_EQ(CodeValues(EFI_ERROR_CODE), std::vector<uint32_t>({0x03051002}));
  BmFreeLoadOption(&Option);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Both disks hold \apps\target.efi and the fixed disk is added first, so plain order of arrival
// would pick the wrong one. The stick's path is a vendor hardware node, which prints as VenHw.
TEST_F(BootFromDiskImageTest, AFileShortFormIsTakenFromRemovableMediaFirst) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  AddDisk(gImages->Stick, hostfw::PathOf({hostfw::NodeOf(1, 4, Bytes(16, 0x5A))}), true);
  Bytes Short = hostfw::PathOf({FileNode(u"\\apps\\target.efi")});
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  VOID *File = BmGetLoadOptionBuffer(hostfw::AsPath(Short), &Full, &Size);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(hostfw::DevicePathToText(Full).rfind("VenHw(", 0), 0u) << hostfw::DevicePathToText(Full);
  FreePool(File);
  FreePool(Full);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Separates failures by how far the boot got: the image ran and failed, it could not be loaded, or
// the option was refused at once.
TEST_F(BootFromDiskImageTest, FailuresEndInTheRecordAndTheirErrorCodes) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  Bytes Fails = PartitionShortForm(1, kPartitionA, 2048, 4096, u"\\apps\\target.efi");
  // The application acts on its load options: "fail" makes it return a device error with a message
  // as exit data.
  LoadOptionRecord Failing = BootRecord(u"Failing", Fails, u"fail");
  BmBootLoadOption(&Failing);
  EXPECT_EQ(Failing.Status, EFI_DEVICE_ERROR);
  // The exit data now belongs to the record. BmFreeLoadOption releases it, which the leak count at
  // the end confirms.
  ASSERT_NE(Failing.ExitData, nullptr);
  EXPECT_EQ(std::u16string((const char16_t *)Failing.ExitData), u"boot target failed");
  EXPECT_EQ(CodeValues(EFI_ERROR_CODE), std::vector<uint32_t>({0x03051003}));
  EXPECT_FALSE(Exists(u"BootCurrent"));
  BmFreeLoadOption(&Failing);

  // A driver image is not an application: not loaded, BootCurrent stays.
  hostfw::ClearStatusCodes();
  LoadOptionRecord Driver = BootRecord(u"Driver", PartitionShortForm(1, kPartitionA, 2048, 4096, u"\\apps\\driver.efi"));
  BmBootLoadOption(&Driver);
  EXPECT_EQ(Driver.Status, EFI_NOT_FOUND);
  EXPECT_EQ(CodeValues(EFI_ERROR_CODE), std::vector<uint32_t>({0x03051002}));
  EXPECT_TRUE(Exists(u"BootCurrent"));
  BmFreeLoadOption(&Driver);

  // Not a boot option, no path, a legacy path: refused before anything runs.
  LoadOptionRecord NotBoot = Record(LoadOptionTypeDriver, u"d", SamplePath());
  BmBootLoadOption(&NotBoot);
  EXPECT_EQ(NotBoot.Status, EFI_INVALID_PARAMETER);
  BmFreeLoadOption(&NotBoot);
  // Type 5 is the legacy BIOS boot path: two 16-bit fields, then an empty string of one terminator
  // byte.
  LoadOptionRecord Legacy = BootRecord(u"Legacy", hostfw::PathOf({hostfw::NodeOf(5, 1, {1, 0, 0, 0, 0})}));
  BmBootLoadOption(&Legacy);
  EXPECT_EQ(Legacy.Status, EFI_UNSUPPORTED);
  BmFreeLoadOption(&Legacy);
  // A null record has no place for a status, so the call only has to return without leaving
  // anything behind.
  BmBootLoadOption(nullptr);
  EXPECT_EQ(LeakedPool(), 0u);
}

// Repeats one boot and fails a later allocation each time, so that every cleanup path is reached
// and measured.
TEST_F(BootFromDiskImageTest, EveryAllocationFailingInTurnEndsInAStatusAndLeavesNothing) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  LoadOptionRecord Option = BootRecord(u"Target", PartitionShortForm(1, kPartitionA, 2048, 4096, u"\\apps\\target.efi"));
  ASSERT_EQ(BmAddLoadOptionVariable(&Option, LOAD_OPTION_ORDER_APPEND), EFI_SUCCESS);
  // The baselines are taken after the option is built and stored, so they include what the test
  // itself holds.
  size_t Pool = hostfw::LiveMemory().PoolBlocks;
  size_t Pages = hostfw::LiveMemory().Pages;
  bool Failed = false;
  unsigned Successes = 0, LastFailure = 0;
  // The counter is both the run number and how many allocations succeed before the one that fails.
  for (;; Successes++) {
    EFI_GUID Cache = PARTITION_PATH_CACHE_VARIABLE_GUID;
    Rt()->SetVariable((CHAR16 *)u"HDDP", &Cache, 0, 0, nullptr);  // every run scans the disk anew
    hostfw::FailAllocations(Successes, 1);
    BmBootLoadOption(&Option);
    // Switched off before the checks, so the failure can hit only the boot itself.
    hostfw::StopFailingAllocations();
    // Rules out warning statuses, which are neither success nor an error.
    ASSERT_TRUE(Option.Status == EFI_SUCCESS || EFI_ERROR(Option.Status)) << Successes;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool) << Successes;
    EXPECT_EQ(hostfw::LiveMemory().Pages, Pages) << Successes;
    Failed = Failed || EFI_ERROR(Option.Status);
    LastFailure = EFI_ERROR(Option.Status) ? Successes : LastFailure;
    // Well past the last allocation whose failure showed, the boot has run
    // out of allocations to fail.
    if (Successes > LastFailure + 100) {
      break;
    }
  }
  EXPECT_TRUE(Failed);
  BmFreeLoadOption(&Option);
}

// Proves both halves: a hung image is reset on time, and a returned one leaves no timer behind.
TEST_F(BootFromDiskImageTest, TheWatchdogRunsOnlyWhileTheImageRuns) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  Bytes Path = PartitionShortForm(1, kPartitionA, 2048, 4096, u"\\apps\\target.efi");
  LoadOptionRecord Hanging = BootRecord(u"Hang", Path, u"hang");
  uint64_t Started = hostfw::NowNs();
  hostfw::ResetRecord Reset = hostfw::RunUntilReset([&] { BmBootLoadOption(&Hanging); });
  EXPECT_TRUE(Reset.Happened);
  EXPECT_TRUE(Reset.ByWatchdog);
  // The limit is 300 seconds, five minutes, and the reset must come within one second of it.
  EXPECT_GE(hostfw::NowNs() - Started, 300ull * 1000000000ull);
  EXPECT_LT(hostfw::NowNs() - Started, 301ull * 1000000000ull);
  BmFreeLoadOption(&Hanging);

  // The reset ended the first machine's run, so the second half starts new firmware, repeats the
  // setup and attaches the disk again.
  hostfw::Start();
  SetUp();
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  LoadOptionRecord Quick = BootRecord(u"Quick", Path);
  Reset = hostfw::RunUntilReset([&] {
    BmBootLoadOption(&Quick);
    // Stall counts microseconds: 400 seconds, well past the 300-second limit.
    Bs()->Stall(400ull * 1000000);  // the watchdog was disarmed on return
  });
  EXPECT_FALSE(Reset.Happened);
  EXPECT_EQ(Quick.Status, EFI_SUCCESS);
  BmFreeLoadOption(&Quick);
}

// Numbers 0 and 1 are in BootOrder, 2 exists only as a variable and 3 is only named by BootNext.
// The first number free of all three uses is 4.
TEST_F(BootFromDiskImageTest, ATemporaryBootTakesANumberNobodyHoldsAndGivesItBack) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  PutBootOption(0, u"Zero");
  PutBootOption(1, u"One");
  PutBootOption(2, u"Orphan, not in BootOrder");
  SetOrder(u"BootOrder", {0, 1});
  ASSERT_EQ(SetRaw(u"BootNext", Bytes{3, 0}), EFI_SUCCESS);  // BootNext names an option too
  Bytes Orphan;
  // Saved to show that the orphaned option is neither reused nor rewritten.
  ASSERT_TRUE(GetRaw(u"Boot0002", &Orphan));

  LoadOptionRecord Chosen = BootRecord(u"Chosen file", PartitionShortForm(1, kPartitionA, 2048, 4096, u"\\apps\\target.efi"));
  BmBootLoadOption(&Chosen);
  EXPECT_EQ(Chosen.Status, EFI_SUCCESS);
  EXPECT_TRUE(Transcript("Boot target BootCurrent 0004")) << hostfw::ConsoleTranscript();
  Bytes After;
  ASSERT_TRUE(GetRaw(u"Boot0002", &After));
  EXPECT_EQ(After, Orphan);
  // The temporary variable is gone and BootOrder never kept its number.
  EXPECT_FALSE(Exists(u"Boot0004"));
  EXPECT_EQ(Order(u"BootOrder"), std::vector<uint16_t>({0, 1}));
  BmFreeLoadOption(&Chosen);

  // An option equal to a stored one boots under that one's number.
  LoadOptionRecord Stored{};
  ASSERT_EQ(BmVariableToLoadOption(u"Boot0001", &Stored), EFI_SUCCESS);
  EXPECT_EQ(BmFindBootOptionNumber(&Stored), 1u);
  // With the number erased, the lookup has to compare contents. The stored options share one path,
  // so the description "One" singles out Boot0001.
  Stored.OptionNumber = OptionNumberUnassigned;
  EXPECT_EQ(BmFindBootOptionNumber(&Stored), 1u);
  BmFreeLoadOption(&Stored);
  EXPECT_EQ(LeakedPool(), 0u);
}

// The optional data is only a marker for the boot manager. If it were passed on, the application
// would print those 16 bytes as its options.
TEST_F(BootFromDiskImageTest, AnAutomaticOptionHandsNoLoadOptionsToItsImage) {
  AddDisk(gImages->Disk, storage::SataDiskPath(0));
  EFI_GUID Marker = AUTO_CREATED_BOOT_OPTION_GUID;
  const uint8_t *MarkerBytes = reinterpret_cast<const uint8_t *>(&Marker);
  LoadOptionRecord Auto = Record(LoadOptionTypeBoot, u"UEFI Hard Drive", storage::SataDiskPath(0),
                                 Bytes(MarkerBytes, MarkerBytes + 16));
  EXPECT_TRUE(BmHasAutoCreatedMarker(&Auto));
  BmBootLoadOption(&Auto);
  EXPECT_EQ(Auto.Status, EFI_SUCCESS);
  EXPECT_TRUE(Transcript("Boot target options: \"\"")) << hostfw::ConsoleTranscript();
  BmFreeLoadOption(&Auto);
}

}  // namespace
