// The simple file system over a host folder: reading, listing, writing,
// and names that try to leave the folder.
#include <HostFirmware/TestSupport.h>

#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace hostfw;

namespace {

namespace fs = std::filesystem;

// Mounts a temporary host folder as a simple file system volume and checks it from both sides,
// through the file protocol and through the host's own files. The fixture fills the folder before
// mounting it, including a symbolic link that leads out of it, and keeps the volume's root open
// for the tests. Teardown goes in reverse: the root is closed while the firmware still runs, and
// the folder is deleted last. Open and OpenRoot wrap the protocol calls, and a test closes the
// files it opens itself.
class HostFileSystemTest : public FirmwareTest {
 protected:
  fs::path Folder = fs::path(testing::TempDir()) / ("hostfs-" + std::to_string(getpid()));
  EFI_FILE_PROTOCOL *Root = nullptr;

  void SetUp() override {
    // The firmware must be up before a folder can be mounted and its protocol looked up.
    FirmwareTest::SetUp();
    fs::create_directories(Folder / "dir");
    std::ofstream(Folder / "dir" / "file.txt") << "host bytes";
    fs::create_directory_symlink("/etc", Folder / "escape");
    Root = OpenRoot(MountHostFolder(Folder.string()));
  }
  void TearDown() override {
    if (Root != nullptr) {
      Root->Close(Root);
    }
    FirmwareTest::TearDown();
    // Deletes the symbolic link itself and does not follow it, so its target stays untouched.
    fs::remove_all(Folder);
  }
  EFI_FILE_PROTOCOL *OpenRoot(EFI_HANDLE Volume) {
    EFI_GUID Guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Volume, &Guid, (VOID **)&FileSystem), EFI_SUCCESS);
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EXPECT_EQ(FileSystem->OpenVolume(FileSystem, &Opened), EFI_SUCCESS);
    return Opened;
  }
  EFI_STATUS Open(EFI_FILE_PROTOCOL *From, const char16_t *Name, EFI_FILE_PROTOCOL **File,
                  UINT64 Mode = EFI_FILE_MODE_READ) {
    // The protocol takes a non-const name, hence the cast.
    return From->Open(From, File, (CHAR16 *)Name, Mode, 0);
  }
};

TEST_F(HostFileSystemTest, ReadsFilesAndListsDirectories) {
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(Root, u"\\dir\\file.txt", &File), EFI_SUCCESS);
  char Buffer[32] = {};
  UINTN Size = sizeof Buffer;
  EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  // Read sets Size to the bytes it delivered, 10 here, which the string is built from.
  EXPECT_EQ(std::string(Buffer, Size), "host bytes");
  EFI_GUID InfoGuid = EFI_FILE_INFO_ID;
  UINTN InfoSize = 0;
  EXPECT_EQ(File->GetInfo(File, &InfoGuid, &InfoSize, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Info(InfoSize);
  ASSERT_EQ(File->GetInfo(File, &InfoGuid, &InfoSize, Info.data()), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(Info.data())->FileSize, 10u);
  File->Close(File);

  EFI_FILE_PROTOCOL *Directory = nullptr;
  ASSERT_EQ(Open(Root, u"dir", &Directory), EFI_SUCCESS);
  std::vector<uint8_t> Entry(256);
  Size = Entry.size();
  ASSERT_EQ(Directory->Read(Directory, &Size, Entry.data()), EFI_SUCCESS);
  auto *First = reinterpret_cast<EFI_FILE_INFO *>(Entry.data());
  // The file is the first entry, so the listing has no dot entries ahead of it.
  EXPECT_EQ(std::u16string(First->FileName), u"file.txt");
  Size = Entry.size();
  EXPECT_EQ(Directory->Read(Directory, &Size, Entry.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);  // the end of the listing
  Directory->Close(Directory);
}

TEST_F(HostFileSystemTest, NamesStayInsideTheFolder) {
  EFI_FILE_PROTOCOL *File = nullptr;
  EXPECT_EQ(Open(Root, u"..\\..\\etc\\passwd", &File), EFI_NOT_FOUND);
  // One step up from dir is the root; the second would leave it, and the name is then not found.
  EXPECT_EQ(Open(Root, u"\\dir\\..\\..\\x", &File), EFI_NOT_FOUND);
  // The name has no dots, so the link must be resolved to notice that it leads outside. This gets
  // a different status from climbing too far.
  EXPECT_EQ(Open(Root, u"escape\\passwd", &File), EFI_ACCESS_DENIED);
  // Forward slashes separate names as well, so they cannot be used to slip past the check.
  EXPECT_EQ(Open(Root, u"dir/../../x", &File), EFI_NOT_FOUND);
  // Dots are fine as long as the path stays inside: this goes to dir, back to the root and into
  // dir again.
  ASSERT_EQ(Open(Root, u"\\dir\\.\\..\\dir\\file.txt", &File), EFI_SUCCESS);
  File->Close(File);
}

TEST_F(HostFileSystemTest, WritesWhereAllowed) {
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Open(Root, u"new.txt", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE), EFI_SUCCESS);
  char Text[] = "written";
  UINTN Size = 7;
  EXPECT_EQ(File->Write(File, &Size, Text), EFI_SUCCESS);
  File->Close(File);
  // Read back through the host after the close, which shows that the bytes reached the real file.
  std::ifstream In(Folder / "new.txt");
  std::string Back;
  In >> Back;
  EXPECT_EQ(Back, "written");

  // Mounts the same folder a second time, read-only, beside the writable volume.
  EFI_FILE_PROTOCOL *ReadOnlyRoot = OpenRoot(MountHostFolder(Folder.string(), true));
  EXPECT_EQ(Open(ReadOnlyRoot, u"other.txt", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE),
            EFI_WRITE_PROTECTED);
  ReadOnlyRoot->Close(ReadOnlyRoot);
}

}  // namespace
