// The file explorer of the setup application over a FAT image made by
// mkfs.fat and mtools: a directory's page lists its directories, then its
// files, each in the order mtools' own mdir shows the directory, with the
// names mdir shows (long names where the entry has one); a filter leaves
// out files of other extensions only.
#include <Library/FileExplorerLib.h>
#include <Storage/DiskImages.h>
#include <Storage/Storage.h>

#include "SetupPageTest.h"

#include <cstdio>

namespace {

using setuptest::Bytes;
using setuptest::Statement;

// The output of a command line of the tools.
std::string Output(const std::string &Command) {
  std::string Out;
  FILE *Pipe = popen((Command + " 2>/dev/null").c_str(), "r");
  if (Pipe == nullptr) return Out;
  char Buffer[512];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Out.append(Buffer, Got);
  pclose(Pipe);
  return Out;
}

struct Entry {
  std::string Name;
  bool Directory;
};

// The entries of a directory of the image as `mdir -b` lists them, in its
// order (the "." and ".." of a subdirectory, which it leaves out, first).
std::vector<Entry> MdirEntries(const std::string &Image, const std::string &Directory) {
  std::vector<Entry> Out;
  if (Directory != "/") {
    std::string Long = Output("mdir -i " + diskimage::Quoted(Image) + " " + diskimage::Quoted("::" + Directory));
    size_t Dot = Long.find("\n.            <DIR>"), DotDot = Long.find("\n..           <DIR>");
    EXPECT_TRUE(Dot != std::string::npos && DotDot != std::string::npos && Dot < DotDot) << Long;
    Out.push_back({".", true}), Out.push_back({"..", true});
  }
  std::string Bare = Output("mdir -b -i " + diskimage::Quoted(Image) + " " + diskimage::Quoted("::" + Directory));
  std::string Prefix = "::" + Directory + (Directory == "/" ? "" : "/");
  for (size_t At = 0; At < Bare.size();) {
    size_t End = Bare.find('\n', At);
    std::string Line = Bare.substr(At, End == std::string::npos ? std::string::npos : End - At);
    At = End == std::string::npos ? Bare.size() : End + 1;
    if (Line.rfind(Prefix, 0) != 0) continue;
    std::string Name = Line.substr(Prefix.size());
    bool Directory = !Name.empty() && Name.back() == '/';
    if (Directory) Name.pop_back();
    Out.push_back({Name, Directory});
  }
  return Out;
}

std::string Lower(std::string Text) {
  for (char &C : Text) C = (char)std::tolower((unsigned char)C);
  return Text;
}

// What the page should list: directories, then the files the filter admits.
std::vector<std::u16string> Expected(const std::vector<Entry> &Entries, const std::string &Filter) {
  std::vector<std::u16string> Out;
  for (const Entry &E : Entries) {
    if (E.Directory) Out.push_back(hostfw::FromUtf8("<" + E.Name + ">"));
  }
  for (const Entry &E : Entries) {
    if (E.Directory) continue;
    size_t Dot = E.Name.rfind('.');
    bool HasExtension = Dot != std::string::npos && Dot != 0;
    if (Filter.empty() || !HasExtension || Filter.find(Lower(E.Name.substr(Dot))) != std::string::npos) {
      Out.push_back(hostfw::FromUtf8(E.Name));
    }
  }
  return Out;
}

class FileExplorerOrderTest : public setuptest::SetupPageTest {
 protected:
  static void SetUpTestSuite() {
    Folder = new diskimage::Folder();
    Image = *Folder / "files.img";
    std::string Note = *Folder / "note.txt";
    diskimage::WriteFile(Note, Bytes{'q', 'u', 'i', 'l', '\n'});
    // Made in an order that is neither alphabetical nor directories first.
    diskimage::Run("mkfs.fat -C -n QUILFILES " + diskimage::Quoted(Image) + " 2048");
    std::string I = " -i " + diskimage::Quoted(Image) + " ";
    diskimage::Run("mmd" + I + "::/zeta");
    diskimage::Run("mcopy" + I + diskimage::Quoted(Note) + " ::/readme.txt");
    diskimage::Run("mmd" + I + "::/Alpha");
    diskimage::Run("mcopy" + I + diskimage::Quoted(Note) + " ::/BOOTX64.EFI");
    diskimage::Run("mcopy" + I + diskimage::Quoted(Note) + " '::/A long name.efi'");
    diskimage::Run("mcopy" + I + diskimage::Quoted(Note) + " ::/NODOT");
    diskimage::Run("mmd" + I + "::/tools");
    diskimage::Run("mcopy" + I + diskimage::Quoted(Note) + " ::/tools/shell.efi");
    diskimage::Run("mmd" + I + "::/tools/more");
    diskimage::Run("mcopy" + I + diskimage::Quoted(Note) + " ::/tools/config.ini");
  }
  static void TearDownTestSuite() { delete Folder; }

  void SetUp() override {
    SetupPageTest::SetUp();
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
    ASSERT_NE(storage::AddDiskImage(Image, {.DevicePath = storage::SataDiskPath(0)}), nullptr);
    hostfw::ConnectAll();
    ASSERT_EQ(FileExplorerLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
  }
  void TearDown() override {
    FileExplorerLibDestructor(hostfw::FirmwareImageHandle(), St());
    SetupPageTest::TearDown();
  }

  // The entries of the chooser's page for a directory of the volume.
  std::vector<std::u16string> Page(const std::u16string &Directory, const char16_t *Filter) {
    std::vector<std::u16string> Shown;
    hiisvc::BrowserScript Script;
    Script.SendForm = [&](EFI_HII_HANDLE *Handles, UINTN, EFI_GUID *, EFI_FORM_ID, EFI_BROWSER_ACTION_REQUEST *) {
      for (const Statement &S : setuptest::FormStatements(Handles[0], 0x1000)) {
        if (S.OpCode == EFI_IFR_REF_OP || S.OpCode == EFI_IFR_ACTION_OP) Shown.push_back(S.Prompt);
      }
      return EFI_SUCCESS;
    };
    EXPECT_EQ(hiisvc::InstallScriptedBrowser(St(), Script), EFI_SUCCESS);
    Bytes Path = storage::SataDiskPath(0);
    if (!Directory.empty()) {
      Bytes Name;
      for (char16_t C : Directory + u'\0') Name.push_back(uint8_t(C)), Name.push_back(uint8_t(C >> 8));
      Path.resize(Path.size() - 4);
      Bytes Node = hostfw::NodeOf(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Name);
      Path.insert(Path.end(), Node.begin(), Node.end());
      Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    }
    EFI_DEVICE_PATH_PROTOCOL *Chosen = nullptr;
    EXPECT_EQ(FileExplorerChooseFile(hostfw::AsPath(Path), const_cast<CHAR16 *>(Filter), nullptr, &Chosen), EFI_SUCCESS);
    EXPECT_EQ(Chosen, nullptr);
    return Shown;
  }

  static diskimage::Folder *Folder;
  static std::string Image;
};
diskimage::Folder *FileExplorerOrderTest::Folder = nullptr;
std::string FileExplorerOrderTest::Image;

TEST_F(FileExplorerOrderTest, ADirectoryIsListedInTheOrderMdirShowsItDirectoriesFirst) {
  struct Case {
    const char *What;
    std::string Directory;
    std::u16string DirectoryPath;
    const char16_t *Filter;
  } Cases[] = {
      {"the root, every file", "/", u"", nullptr},
      {"the root, EFI files and files without an extension", "/", u"", u".EFI"},
      {"a subdirectory", "/tools", u"\\tools", nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<Entry> Entries = MdirEntries(Image, C.Directory);
    ASSERT_GE(Entries.size(), 4u);
    std::string Filter = C.Filter == nullptr ? "" : Lower(hostfw::ToUtf8(C.Filter));
    EXPECT_EQ(Page(C.DirectoryPath, C.Filter), Expected(Entries, Filter));
  }
}

}  // namespace
