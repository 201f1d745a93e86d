// The storage stand-ins against volumes and tables made by mkfs.fat, mtools
// and sgdisk: every file read back byte for byte through the simple file
// system on FAT12, FAT16 and FAT32, long names, directories over several
// clusters, and partition tables that must not be believed.
#include <HostFirmware/TestSupport.h>
#include <Guid/FileInfo.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Storage/DiskImages.h>
#include <Storage/Storage.h>

#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

class StorageTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    // The base class has to run first, since Install needs the system table that St returns.
    FirmwareTest::SetUp();
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
  }

  // Tag fills the 16 bytes of a vendor node, so disks used in one test need different tags to have
  // different device paths.
  EFI_HANDLE Disk(const std::string &Image, uint8_t Tag) {
    storage::DiskOptions Options;
    Options.DevicePath = hostfw::PathOf({hostfw::NodeOf(1, 4, Bytes(16, Tag))});
    EFI_HANDLE Handle = storage::AddDiskImage(Image, Options);
    EXPECT_NE(Handle, nullptr);
    return Handle;
  }

  std::vector<EFI_HANDLE> Handles(EFI_GUID *Protocol) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    std::vector<EFI_HANDLE> Out;
    // Having no handle with the protocol is reported as an error, which here simply gives an empty
    // list.
    if (!EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, &Buffer))) {
      Out.assign(Buffer, Buffer + Count);
      // The handle buffer is pool memory that belongs to the caller, so it is released once
      // copied.
      Bs()->FreePool(Buffer);
    }
    return Out;
  }

  // Works only after the handle has been connected, because the file system protocol is put there
  // by a driver. The caller closes the returned volume.
  EFI_FILE_PROTOCOL *Root(EFI_HANDLE Handle) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem), EFI_SUCCESS);
    EFI_FILE_PROTOCOL *Volume = nullptr;
    EXPECT_EQ(FileSystem->OpenVolume(FileSystem, &Volume), EFI_SUCCESS);
    return Volume;
  }

  // The whole file, or nothing when it cannot be opened.
  bool ReadWhole(EFI_FILE_PROTOCOL *Volume, const std::u16string &Name, Bytes *Data) {
    EFI_FILE_PROTOCOL *File = nullptr;
    if (EFI_ERROR(Volume->Open(Volume, &File, const_cast<CHAR16 *>(Name.c_str()), EFI_FILE_MODE_READ, 0))) {
      return false;
    }
    // Cleared only after a successful open, so a failed call leaves the earlier contents in Data.
    Data->clear();
    uint8_t Chunk[777];  // an odd size, so reads cross cluster ends
    for (;;) {
      // Read overwrites Size with the count it delivered, so it is set again for each round. Zero
      // bytes with success means the end of the file; 150000 bytes are 193 full chunks and 39
      // bytes.
      UINTN Size = sizeof Chunk;
      EXPECT_EQ(File->Read(File, &Size, Chunk), EFI_SUCCESS);
      if (Size == 0) {
        break;
      }
      Data->insert(Data->end(), Chunk, Chunk + Size);
    }
    File->Close(File);
    return true;
  }

  // Returns the names in directory order, or an empty list when the directory cannot be opened.
  std::vector<std::u16string> List(EFI_FILE_PROTOCOL *Volume, const std::u16string &Name) {
    EFI_FILE_PROTOCOL *Directory = nullptr;
    std::vector<std::u16string> Names;
    if (EFI_ERROR(Volume->Open(Volume, &Directory, const_cast<CHAR16 *>(Name.c_str()), EFI_FILE_MODE_READ, 0))) {
      return Names;
    }
    std::vector<uint8_t> Info(1024);
    for (;;) {
      // Each read of a directory gives one entry: a fixed part of 80 bytes followed by the name.
      // The 1024-byte buffer leaves room for 472 characters, more than the 255 of a long FAT name.
      UINTN Size = Info.size();
      EXPECT_EQ(Directory->Read(Directory, &Size, Info.data()), EFI_SUCCESS);
      if (Size == 0) {
        break;
      }
      Names.push_back((char16_t *)(Info.data() + SIZE_OF_EFI_FILE_INFO));
    }
    Directory->Close(Directory);
    return Names;
  }

  diskimage::Folder Folder;
};

TEST_F(StorageTest, EveryFileReadsBackOnEachKindOfFat) {
  // The fixed seed gives the same contents on each run, so a failure can be repeated.
  std::mt19937 Random(12);
  Bytes Big(150000), Small(10);
  for (uint8_t &Byte : Big) Byte = (uint8_t)Random();
  for (uint8_t &Byte : Small) Byte = (uint8_t)Random();
  diskimage::WriteFile(Folder / "big", Big);
  diskimage::WriteFile(Folder / "small", Small);
  std::vector<diskimage::FileOnVolume> Files = {{Folder / "big", "/EFI/BOOT/BOOTX64.EFI"},
                                                {Folder / "small", "/A long name, with spaces.txt"}};
  // Enough entries that the folder spans several clusters.
  for (int Index = 0; Index < 40; Index++) {
    // Each name takes two long-name slots and a short one, 96 bytes in all. Forty of them with the
    // two dot entries make 3904 bytes, or 8 clusters of 512.
    Files.push_back({Folder / "small", "/many/file number " + std::to_string(Index) + ".bin"});
  }
  // The FAT kind depends on the number of clusters. With one sector per cluster, 8192 KiB gives
  // about 16000, within the FAT16 range, and 40000 KiB gives nearly 80000, above the 65525 where
  // FAT32 begins. Small clusters also make long chains: the big file needs 293.
  struct {
    const char *What;
    unsigned SizeKiB;
    const char *Options;
  } const Kinds[] = {{"FAT12", 2048, "-F 12"}, {"FAT16", 8192, "-F 16 -s 1"}, {"FAT32", 40000, "-F 32 -s 1"}};
  uint8_t Tag = 1;
  for (const auto &Kind : Kinds) {
    std::string Image = Folder / (std::string(Kind.What) + ".img");
    diskimage::MakeFatVolume(Image, Kind.SizeKiB, Files, "QUIL", Kind.Options);
    EFI_HANDLE Handle = Disk(Image, Tag++);
    // The image is only a block device until this call lets a driver bind to it; Root depends on
    // that.
    ASSERT_EQ(Bs()->ConnectController(Handle, nullptr, nullptr, TRUE), EFI_SUCCESS) << Kind.What;
    EFI_FILE_PROTOCOL *Volume = Root(Handle);
    Bytes Data;
    ASSERT_TRUE(ReadWhole(Volume, u"\\EFI\\BOOT\\BOOTX64.EFI", &Data)) << Kind.What;
    EXPECT_EQ(Data, Big) << Kind.What;
    ASSERT_TRUE(ReadWhole(Volume, u"\\efi\\boot\\bootx64.efi", &Data)) << Kind.What;  // case does not matter
    // Without a leading backslash the name is relative to the directory it is opened from, here
    // the root.
    ASSERT_TRUE(ReadWhole(Volume, u"A LONG NAME, WITH SPACES.TXT", &Data)) << Kind.What;
    EXPECT_EQ(Data, Small);
    // Dot entries in the middle of a path have to be resolved, and number 39, the last file added,
    // lies well into the directory's cluster chain.
    ASSERT_TRUE(ReadWhole(Volume, u"\\many\\..\\many\\.\\file number 39.bin", &Data)) << Kind.What;
    EXPECT_EQ(Data, Small);
    // Going above the root is an error and does not stay at the root, where EFI would be found.
    EXPECT_FALSE(ReadWhole(Volume, u"\\..\\EFI", &Data));
    EXPECT_FALSE(ReadWhole(Volume, u"\\missing", &Data));
    std::vector<std::u16string> Many = List(Volume, u"\\many");
    EXPECT_EQ(Many.size(), 42u) << Kind.What;  // with "." and ".."
    // A name from the middle of the set shows that long names are joined correctly and not just
    // counted.
    EXPECT_NE(std::find(Many.begin(), Many.end(), u"file number 17.bin"), Many.end());

    // Read only: nothing opens for writing, nothing is written.
    EFI_FILE_PROTOCOL *File = nullptr;
    // The volume itself refuses the open, so no file handle comes back that would need closing.
    EXPECT_EQ(Volume->Open(Volume, &File, (CHAR16 *)u"new", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE |
                                                                EFI_FILE_MODE_CREATE, 0),
              EFI_WRITE_PROTECTED);
    std::vector<uint8_t> Info(256);
    UINTN Size = Info.size();
    ASSERT_EQ(Volume->GetInfo(Volume, &gEfiFileSystemInfoGuid, &Size, Info.data()), EFI_SUCCESS);
    EFI_FILE_SYSTEM_INFO SystemInfo;
    // Copied out because the byte buffer is not an EFI_FILE_SYSTEM_INFO object; the label follows
    // the fixed part and is read from the buffer.
    std::memcpy(&SystemInfo, Info.data(), sizeof SystemInfo);
    EXPECT_TRUE(SystemInfo.ReadOnly);
    EXPECT_EQ(std::u16string((char16_t *)(Info.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)), u"QUIL");
    Volume->Close(Volume);
  }
}

TEST_F(StorageTest, APartitionTableIsBelievedOnlyWhenItsChecksumsHold) {
  diskimage::MakeFatVolume(Folder / "p.vol", 1024, {});
  std::string Image = Folder / "disk.img";
  diskimage::MakeGptDisk(Image, {{1024, "11111111-2222-3333-4444-555555555555", Folder / "p.vol"},
                                 {1024, "11111111-2222-3333-4444-555555555556", ""}});
  EFI_HANDLE Good = Disk(Image, 1);
  // Connecting recursively matters here: the partition driver first makes the children, then the
  // FAT driver can bind to one of them.
  Bs()->ConnectController(Good, nullptr, nullptr, TRUE);
  // Two partitions, one of them with a file system.
  EXPECT_EQ(Handles(&gEfiBlockIoProtocolGuid).size(), 3u);
  // The three block devices are the disk itself and its two partitions.
  EXPECT_EQ(Handles(&gEfiSimpleFileSystemProtocolGuid).size(), 1u);

  // A header whose checksum fails, and an entry array whose checksum fails.
  for (size_t Offset : {512 + 16, 1024 + 40}) {
    // Read afresh from the intact image, so each copy has exactly one damaged byte.
    Bytes Damaged = diskimage::ReadFile(Image);
    Damaged[Offset] ^= 0xFF;
    std::string Copy = Folder / ("damaged-" + std::to_string(Offset) + ".img");
    diskimage::WriteFile(Copy, Damaged);
    size_t Before = Handles(&gEfiBlockIoProtocolGuid).size();
    // The low bytes of 528 and 1064 are 16 and 40, which differ from each other and from tag 1 of
    // the good disk.
    EFI_HANDLE Bad = Disk(Copy, (uint8_t)(Offset & 0xFF));
    Bs()->ConnectController(Bad, nullptr, nullptr, TRUE);
    // Only the damaged disk itself is added; a believed table would have added its two partitions
    // as well.
    EXPECT_EQ(Handles(&gEfiBlockIoProtocolGuid).size(), Before + 1) << Offset;
  }

  // Disconnecting the disk takes its children down.
  EXPECT_EQ(Bs()->DisconnectController(Good, nullptr, nullptr), EFI_SUCCESS);
  // The file system sat on a child handle, so its disappearance shows that the FAT driver was
  // stopped along with the partition.
  EXPECT_EQ(Handles(&gEfiSimpleFileSystemProtocolGuid).size(), 0u);
}

}  // namespace
