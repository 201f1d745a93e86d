// Whole files by device path, and sections of firmware-volume files, over
// stand-in volumes and file systems.
#include <HostFirmware/TestSupport.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Guid/FileInfo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include <cstring>
#include <map>
#include <string>

extern "C" {
// Runs the library against small in-memory protocols and checks the text that comes back. The
// fixture puts a volume and a disk in the handle database, each under its own device path, and one
// test adds a network device. Each source returns a different text, so the result shows which one
// answered. Counts of open files and live pool blocks then show whether the library released what
// it acquired.
EFI_GUID gEfiCallerIdGuid = {0xF11E, 0, 0, {7}};
}

using hostfw::AsPath;
using hostfw::NodeOf;
using hostfw::PathOf;

namespace {

//
// A volume with one file that holds only a PE32 section.
//
EFI_GUID kFile = {0xF11E, 0, 0, {1}};

// Allocates from pool because the library and its callers release the buffer with FreePool.
EFI_STATUS PoolCopy(const std::string &Text, VOID **Buffer, UINTN *Size) {
  *Buffer = AllocateCopyPool(Text.size(), Text.data());
  *Size = Text.size();
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Ignores the instance number. Refusing every type but PE32 is what makes a TE request take the
// fallback.
EFI_STATUS EFIAPI FvReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *Name, EFI_SECTION_TYPE Type,
                                UINTN, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  *Authentication = 0;
  if (std::memcmp(Name, &kFile, sizeof kFile) != 0 || Type != EFI_SECTION_PE32) {
    return EFI_NOT_FOUND;
  }
  return PoolCopy("PE32 image", Buffer, Size);
}

// Answers for any name with a text of its own, so a test expecting "PE32 image" fails if the whole
// file is read in its place.
EFI_STATUS EFIAPI FvReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, VOID **Buffer, UINTN *Size,
                             EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return PoolCopy("whole file", Buffer, Size);
}

// The members are set by position, and only the two read services are present; a call to one of
// the null ones would crash the test.
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {nullptr, nullptr, FvReadFile, FvReadSection, nullptr, nullptr, 0, nullptr,
                                         nullptr, nullptr};

//
// A file system with "\dir" (a directory) and "\dir\file.txt".
//
struct OpenFile {
  // Must stay the first member: the callbacks cast the protocol pointer back to OpenFile.
  EFI_FILE_PROTOCOL Protocol;
  std::u16string Path;
};
// The keys are full paths from the root. The root has no entry because OpenVolume creates its
// handle directly.
std::map<std::u16string, std::string> gFiles = {{u"\\dir", ""}, {u"\\dir\\file.txt", "file contents"}};
// Raised by NewFile and lowered by FileClose, so zero after a read means that each handle was
// closed.
int gOpenFiles;

EFI_FILE_PROTOCOL *NewFile(const std::u16string &Path);

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64, UINT64) {
  std::u16string Path = reinterpret_cast<OpenFile *>(This)->Path;
  // A leading backslash makes the name absolute, otherwise it is appended to the parent. From the
  // root "\dir" is taken as it stands; from there "file.txt" becomes "\dir\file.txt".
  std::u16string Child = Name[0] == u'\\' ? std::u16string(Name) : Path + u"\\" + Name;
  if (gFiles.count(Child) == 0) {
    return EFI_NOT_FOUND;
  }
  *New = NewFile(Child);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  delete reinterpret_cast<OpenFile *>(This);
  --gOpenFiles;
  return EFI_SUCCESS;
}

// Keeps no file position, so each read starts at the beginning of the contents.
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  const std::string &Data = gFiles[reinterpret_cast<OpenFile *>(This)->Path];
  *Size = std::min<UINTN>(*Size, Data.size());
  std::memcpy(Buffer, Data.data(), *Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  const std::u16string &Path = reinterpret_cast<OpenFile *>(This)->Path;
  // The extra 2 bytes hold the terminator of an empty file name. A query with size 0 ends here and
  // learns the size it needs.
  if (*Size < SIZE_OF_EFI_FILE_INFO + 2) {
    *Size = SIZE_OF_EFI_FILE_INFO + 2;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO Info{};
  Info.Size = SIZE_OF_EFI_FILE_INFO + 2;
  Info.FileSize = gFiles[Path].size();
  Info.Attribute = Path == u"\\dir" ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(Buffer, &Info, SIZE_OF_EFI_FILE_INFO + 2);
  return EFI_SUCCESS;
}

// Only the four functions set here are usable; the empty initialiser leaves the others null.
EFI_FILE_PROTOCOL *NewFile(const std::u16string &Path) {
  auto *File = new OpenFile{{}, Path};
  File->Protocol.Open = FileOpen;
  File->Protocol.Close = FileClose;
  File->Protocol.Read = FileRead;
  File->Protocol.GetInfo = FileGetInfo;
  ++gOpenFiles;
  return &File->Protocol;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  *Root = NewFile(u"");
  return EFI_SUCCESS;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL gFileSystem = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};

// The payload includes a terminator: "\dir" has 4 characters, giving (4 + 1) * 2 = 10 bytes and,
// with the 4-byte header, a node of 14.
std::vector<uint8_t> NameNode(const std::u16string &Name) {
  std::vector<uint8_t> Payload((Name.size() + 1) * 2, 0);
  std::memcpy(Payload.data(), Name.data(), Name.size() * 2);
  return NodeOf(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Payload);
}

class DxeServicesLibTest : public hostfw::FirmwareTest {
 protected:
  // The 20 bytes are the body of a memory-mapped node: a 4-byte memory type and two 8-byte
  // addresses. The paths are members because the handle database keeps pointers to them, not
  // copies.
  std::vector<uint8_t> VolumePath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, std::vector<uint8_t>(20, 1))});
  std::vector<uint8_t> DiskPath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 4})});
  EFI_HANDLE Volume = nullptr, Disk = nullptr;

  void SetUp() override {
    FirmwareTest::SetUp();
    // The base SetUp has to come first to provide the system table, and both library constructors
    // must run before a test calls the library.
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    Bs()->InstallMultipleProtocolInterfaces(&Volume, &gEfiDevicePathProtocolGuid, VolumePath.data(),
                                            &gEfiFirmwareVolume2ProtocolGuid, &gVolume, nullptr);
    Bs()->InstallMultipleProtocolInterfaces(&Disk, &gEfiDevicePathProtocolGuid, DiskPath.data(),
                                            &gEfiSimpleFileSystemProtocolGuid, &gFileSystem, nullptr);
    gOpenFiles = 0;
  }

  // Turns a failed read into "<null>" and frees a successful one, so that the tests can compare
  // plain strings and still expect no live pool blocks.
  std::string Read(std::vector<uint8_t> Path) {
    UINTN Size = 7;
    UINT32 Authentication = 9;
    VOID *Data = ReadFileByDevicePath(FALSE, AsPath(Path), &Size, &Authentication);
    std::string Text = Data == nullptr ? "<null>" : std::string(static_cast<char *>(Data), Size);
    if (Data != nullptr) {
      FreePool(Data);
    }
    return Text;
  }
};

TEST_F(DxeServicesLibTest, ReadsFilesFromEverySource) {
  std::vector<uint8_t> FvFile(16);
  // The body of a firmware-volume file node is just the 16-byte file GUID.
  std::memcpy(FvFile.data(), &kFile, 16);
  auto VolumeNode = NodeOf(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, std::vector<uint8_t>(20, 1));
  auto DiskNode = NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 4});
  // The first node matches the handle's own path, so the library is left with the second one as
  // the file name.
  EXPECT_EQ(Read(PathOf({VolumeNode, NodeOf(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, FvFile)})), "PE32 image");
  EXPECT_EQ(Read(PathOf({DiskNode, NameNode(u"\\dir"), NameNode(u"file.txt")})), "file contents");
  // A directory opens successfully but is not readable as a file, so the result is null, as it is
  // for the absent name below.
  EXPECT_EQ(Read(PathOf({DiskNode, NameNode(u"\\dir")})), "<null>");
  EXPECT_EQ(Read(PathOf({DiskNode, NameNode(u"\\absent")})), "<null>");
  EXPECT_EQ(gOpenFiles, 0);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
  // Null arguments are turned away before the library writes through the output pointers.
  EXPECT_EQ(ReadFileByDevicePath(FALSE, nullptr, nullptr, nullptr), nullptr);
}

//
// A network device with both load-file protocols, each recording the boot
// policy it was called with.
//
std::string gLoadCalls;

EFI_STATUS LoadText(const char *Who, const std::string &Text, BOOLEAN BootPolicy, UINTN *Size, VOID *Buffer) {
  // Logged before the size check, so the size query leaves an entry as well as the load itself.
  gLoadCalls += std::string(Who) + (BootPolicy ? "(boot);" : "(file);");
  // Follows the two-call convention: without a large enough buffer it reports the needed size, and
  // the caller comes back with one.
  if (Buffer == nullptr || *Size < Text.size()) {
    *Size = Text.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Text.size();
  std::memcpy(Buffer, Text.data(), Text.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoadFile1(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN BootPolicy, UINTN *Size,
                            VOID *Buffer) {
  return LoadText("LoadFile", "boot image", BootPolicy, Size, Buffer);
}

EFI_STATUS EFIAPI LoadFile2(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN BootPolicy, UINTN *Size,
                            VOID *Buffer) {
  return LoadText("LoadFile2", "plain file", BootPolicy, Size, Buffer);
}

EFI_LOAD_FILE_PROTOCOL gLoadFile = {LoadFile1};
EFI_LOAD_FILE2_PROTOCOL gLoadFile2 = {LoadFile2};

// Both protocols sit on one handle, so the boot policy alone decides which is used. With FALSE,
// LoadFile2 answers the query and the load, and LoadFile is never reached; with TRUE, LoadFile2 is
// skipped.
TEST_F(DxeServicesLibTest, LoadFileHandlesFollowTheBootPolicy) {
  std::vector<uint8_t> NetPath = PathOf({NodeOf(HARDWARE_DEVICE_PATH, HW_PCI_DP, {0, 3})});
  EFI_HANDLE Net = nullptr;
  Bs()->InstallMultipleProtocolInterfaces(&Net, &gEfiDevicePathProtocolGuid, NetPath.data(), &gEfiLoadFileProtocolGuid,
                                          &gLoadFile, &gEfiLoadFile2ProtocolGuid, &gLoadFile2, nullptr);
  struct Case {
    BOOLEAN BootPolicy;
    const char *Text;
    const char *Calls;
  } Cases[] = {
      {FALSE, "plain file", "LoadFile2(file);LoadFile2(file);"},
      {TRUE, "boot image", "LoadFile(boot);LoadFile(boot);"},
  };
  for (const Case &C : Cases) {
    gLoadCalls.clear();
    UINTN Size = 0;
    UINT32 Authentication = 9;
    VOID *Data = ReadFileByDevicePath(C.BootPolicy, AsPath(NetPath), &Size, &Authentication);
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(Data), Size), C.Text);
    EXPECT_EQ(gLoadCalls, C.Calls);
    // The value starts at 9, so 0 shows that the library wrote it although no firmware volume took
    // part.
    EXPECT_EQ(Authentication, 0u);
    FreePool(Data);
  }

  // Without memory for the file nothing is returned, and nothing is left.
  hostfw::FailAllocations(1, 100);
  // A nonzero start makes the later check for 0 prove that the failing call cleared the size.
  UINTN Size = 7;
  UINT32 Authentication = 0;
  EXPECT_EQ(ReadFileByDevicePath(FALSE, AsPath(NetPath), &Size, &Authentication), nullptr);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

TEST_F(DxeServicesLibTest, TeSectionFallsBackToPe32) {
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  // The volume refuses TE, so success here can only come from the second request for PE32.
  ASSERT_EQ(GetSectionFromFvFile(Volume, &kFile, EFI_SECTION_TE, 0, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), "PE32 image");
  FreePool(Buffer);
  // RAW is refused in the same way but has no fallback; the disk in the next line fails earlier,
  // as it carries no volume protocol.
  EXPECT_EQ(GetSectionFromFvFile(Volume, &kFile, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(GetSectionFromFvFile(Disk, &kFile, EFI_SECTION_PE32, 0, &Buffer, &Size), EFI_NOT_FOUND);
}

TEST_F(DxeServicesLibTest, OwnFileIsFoundThroughTheLoadedImage) {
  // Static because the handle database still points to it after the test body returns.
  static EFI_LOADED_IMAGE_PROTOCOL Loaded;
  Loaded = EFI_LOADED_IMAGE_PROTOCOL{};
  Loaded.DeviceHandle = Volume;
  EFI_HANDLE Image = nullptr;
  Bs()->InstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded);
  // Run again so that gImageHandle becomes the new image. The own-volume and own-file calls below
  // start from that handle and would otherwise look at the fixture's image.
  UefiBootServicesTableLibConstructor(Image, hostfw::SystemTable());
  EXPECT_EQ(GetImageFvHandle(Image), Volume);
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(GetSectionFromOwnFv(&kFile, EFI_SECTION_PE32, 0, &Buffer, &Size), EFI_SUCCESS);
  FreePool(Buffer);
  EXPECT_EQ(GetSectionFromOwnFile(EFI_SECTION_PE32, 0, &Buffer, &Size), EFI_NOT_FOUND);  // caller id is another file
}

}  // namespace
