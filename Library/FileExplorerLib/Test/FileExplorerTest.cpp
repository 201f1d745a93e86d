// The file chooser in the host firmware with the HII stand-ins: the pages it
// shows (volumes, load-file devices, directories, the filter), descending
// and choosing as a browser calls the callback, the choose handler, names
// and paths, its form set's life, and allocation failures.
#include "FormPage.h"

#include "../FileExplorer.h"

#include <Guid/FileInfo.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadFile.h>

#include <filesystem>
#include <fstream>
#include <functional>

// The file name of the image that links the library in these tests.
extern "C" EFI_GUID gEfiCallerIdGuid;
// The link needs this symbol because the test binary has no build-generated image GUID. The form
// set test compares the vendor node of the library's device path with this value.
EFI_GUID gEfiCallerIdGuid = {0x6A7B8C9D, 0x1E2F, 0x4A3B, {0x8C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0xA3}};

namespace {

namespace fs = std::filesystem;
using formpage::Statement;

// A host folder for one test, removed after it.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
    // rather than a literal.
    std::string Pattern = (fs::temp_directory_path() / "quil-fe-XXXXXX").string();
    Path = mkdtemp(Pattern.data());
  }
  ~Folder() { fs::remove_all(Path); }
  // Parent folders are made first, so File("sub/deeper/x.efi") creates both "sub" and "sub/deeper"
  // before writing the one-byte default content.
  void File(const std::string &Name, const std::string &Bytes = "x") {
    fs::create_directories(fs::path(Path + "/" + Name).parent_path());
    std::ofstream(Path + "/" + Name, std::ios::binary) << Bytes;
  }
  void Directory(const std::string &Name) { fs::create_directories(Path + "/" + Name); }
  std::string Path;
};

//
// A volume of the test's own whose root is an empty directory that answers
// the volume-label information with a given label.
//
struct LabelledVolume {
  // This must stay the first member: LabelledOpenVolume gets a pointer to it and casts that
  // straight to the whole LabelledVolume.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem;
  EFI_FILE_PROTOCOL Root;
  std::u16string Label;
};

// Steps back from the embedded Root to the structure around it. Unlike FileSystem, Root is not at
// offset 0, so a plain cast would give the wrong address.
LabelledVolume *VolumeOf(EFI_FILE_PROTOCOL *Root) {
  return reinterpret_cast<LabelledVolume *>(reinterpret_cast<uint8_t *>(Root) - offsetof(LabelledVolume, Root));
}

// Every open hands out the one Root embedded in the volume, so nothing is allocated and
// LabelledClose has nothing to release.
EFI_STATUS EFIAPI LabelledOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  *Root = &reinterpret_cast<LabelledVolume *>(This)->Root;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LabelledClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
// Success with a size of 0 is how a directory read reports that there are no more entries, so the
// root lists as empty at the first read.
EFI_STATUS EFIAPI LabelledRead(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *) {
  *Size = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LabelledSetPosition(EFI_FILE_PROTOCOL *, UINT64) { return EFI_SUCCESS; }
// Follows the usual two-call pattern: a short buffer gets the needed size and
// EFI_BUFFER_TOO_SMALL, and a second call gets the data. The label "DATA" needs (4 + 1) * 2 = 10
// bytes; an empty label still needs 2 for its terminator and succeeds.
EFI_STATUS EFIAPI LabelledGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  if (std::memcmp(Type, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  const std::u16string &Label = VolumeOf(This)->Label;
  UINTN Needed = (Label.size() + 1) * sizeof(char16_t);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Label.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

// The tests list and choose this device but never load from it, so it has no image to give.
EFI_STATUS EFIAPI LoadNothing(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, UINTN *, VOID *) {
  return EFI_NOT_FOUND;
}
EFI_LOAD_FILE_PROTOCOL gLoadFile = {LoadNothing};

// The user in front of the browser, called while SendForm shows the chooser.
std::function<void(EFI_HII_HANDLE)> gUser;
// Counts SendForm calls, so a test can show that a refused request never reached the browser.
unsigned gShown;

// Brings up the HII services, a scripted browser and the support libraries before constructing the
// chooser. After each test it destroys the chooser and checks that no pool block or package list
// is left over.
class FileExplorerTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // The HII protocols must exist before UefiHiiServicesLibConstructor runs below, since that
    // constructor looks them up.
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    hiisvc::BrowserScript Script;
    // Plays the browser synchronously: the test's steps run inside the chooser's own SendForm
    // call, and returning from here is the user leaving the form.
    Script.SendForm = [](EFI_HII_HANDLE *Handles, UINTN, EFI_GUID *FormSet, EFI_FORM_ID Form,
                         EFI_BROWSER_ACTION_REQUEST *) {
      ++gShown;
      EXPECT_EQ(std::memcmp(FormSet, &FileExplorerFormSetGuid, sizeof(EFI_GUID)), 0);
      // Form id 0 asks the browser to start at the form set's first form.
      EXPECT_EQ(Form, 0);
      if (gUser) gUser(Handles[0]);
      return EFI_SUCCESS;
    };
    ASSERT_EQ(hiisvc::InstallScriptedBrowser(St(), Script), EFI_SUCCESS);
    // Both globals outlive a single test, so each test starts them afresh.
    gUser = nullptr;
    gShown = 0;
    // The boot services table comes first because the library constructors after it work through
    // gBS.
    ASSERT_EQ(UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    // The baseline is taken after the support libraries have made their own allocations and before
    // the chooser's constructor, so the comparison in TearDown charges the chooser alone.
    PoolBefore = hostfw::LiveMemory().PoolBlocks;
    ASSERT_EQ(FileExplorerLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
  }

  void TearDown() override {
    // Destruction comes before the counts, as the chooser holds its package list and pool blocks
    // until then. A test that destroys the library itself must leave it constructed again for this
    // call.
    EXPECT_EQ(FileExplorerLibDestructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolBefore);
    EXPECT_EQ(hiisvc::PackageListCount(), 0u);
    // The stored steps may capture locals of the finished test body by reference, so they must not
    // survive it.
    gUser = nullptr;
    FirmwareTest::TearDown();
  }

  // The entries of the page shown now, by their prompts.
  static std::vector<std::u16string> Prompts(EFI_HII_HANDLE Handle) {
    std::vector<std::u16string> Out;
    for (const Statement &S : formpage::QuestionsOf(Handle, FORM_FILE_EXPLORER_ID)) Out.push_back(S.Prompt);
    return Out;
  }

  // Picks the entry with that prompt; the page must have it.
  static formpage::Outcome Pick(EFI_HII_HANDLE Handle, const std::u16string &Prompt) {
    // The page is read anew for every pick, because descending rebuilds the form. Entry points
    // into Page, so Page has to live until Select returns.
    auto Page = formpage::QuestionsOf(Handle, FORM_FILE_EXPLORER_ID);
    const Statement *Entry = formpage::Find(Page, Prompt);
    EXPECT_NE(Entry, nullptr) << hostfw::ToUtf8(Prompt);
    // A prompt that is not on the page has already failed the test above; the default outcome
    // (success, no request) lets the remaining steps go on without a null dereference.
    return Entry == nullptr ? formpage::Outcome{} : formpage::Select(Handle, *Entry);
  }

  // The installed interfaces point into Volume and are not copies, so the caller keeps Volume in
  // place while the chooser may use it. Tag gives each volume a distinct device path.
  EFI_HANDLE AddLabelledVolume(LabelledVolume &Volume, uint8_t Tag) {
    Volume.FileSystem = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, LabelledOpenVolume};
    // The functions not assigned below stay null, so a labelled volume supports just closing,
    // reading, seeking and information queries on its root.
    Volume.Root = {};
    Volume.Root.Close = LabelledClose;
    Volume.Root.Read = LabelledRead;
    Volume.Root.SetPosition = LabelledSetPosition;
    Volume.Root.GetInfo = LabelledGetInfo;
    // Twenty bytes of Tag fill the memory-mapped node's body after its 4-byte header. The bytes
    // are kept in Paths because the handle refers to them; when Paths grows, the inner vectors are
    // moved and their buffers stay at the same address.
    Paths.push_back(hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, std::vector<uint8_t>(20, Tag))}));
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Paths.back().data(),
                                                      &gEfiSimpleFileSystemProtocolGuid, &Volume.FileSystem, nullptr),
              EFI_SUCCESS);
    return Handle;
  }

  // Chooses with the user's steps; the path chosen as text ("" for none).
  std::string ChooseWith(std::function<void(EFI_HII_HANDLE)> User, EFI_DEVICE_PATH_PROTOCOL *Root = nullptr,
                         CHAR16 *Filter = nullptr, CHOOSE_HANDLER Handler = nullptr,
                         EFI_STATUS Expected = EFI_SUCCESS) {
    // An empty function is allowed: the scripted SendForm then shows the form and returns at once,
    // as a user who leaves without choosing.
    gUser = std::move(User);
    EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
    EXPECT_EQ(FileExplorerChooseFile(Root, Filter, Handler, &File), Expected);
    // The path is turned into text before it is freed. The caller of FileExplorerChooseFile owns
    // the returned path, and leaving it allocated would upset the pool count in TearDown.
    std::string Text = File == nullptr ? "" : hostfw::DevicePathToText(File);
    if (File != nullptr) Bs()->FreePool(File);
    return Text;
  }

  std::vector<std::vector<uint8_t>> Paths;
  // Pool blocks in use just before the chooser's constructor ran.
  size_t PoolBefore = 0;
};

TEST_F(FileExplorerTest, VolumesShowTheirLabelAndPathAndLoadFileDevicesTheirPath) {
  Folder Host;
  // Mounted before the other volumes, and the expected page below has the entries in that same
  // order.
  EFI_HANDLE HostVolume = hostfw::MountHostFolder(Host.Path, true);
  LabelledVolume Named{}, Unnamed{};
  Named.Label = u"DATA";
  AddLabelledVolume(Named, 1);
  // Its label is empty, so the label query succeeds with a bare terminator. That gives "NO VOLUME
  // LABEL", a different prompt from the host volume's "NO FILE SYSTEM INFO".
  AddLabelledVolume(Unnamed, 2);
  std::vector<uint8_t> LoadPath =
      hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, std::vector<uint8_t>(20, 3))});
  EFI_HANDLE Loader = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Loader, &gEfiDevicePathProtocolGuid, LoadPath.data(),
                                                    &gEfiLoadFileProtocolGuid, &gLoadFile, nullptr),
            EFI_SUCCESS);
  std::u16string HostText = hostfw::FromUtf8(hostfw::DevicePathToText(DevicePathFromHandle(HostVolume), false, true));
  std::u16string NamedText = hostfw::FromUtf8(hostfw::DevicePathToText(hostfw::AsPath(Paths[0]), false, true));
  std::u16string UnnamedText = hostfw::FromUtf8(hostfw::DevicePathToText(hostfw::AsPath(Paths[1]), false, true));
  std::u16string LoadText = hostfw::FromUtf8(hostfw::DevicePathToText(hostfw::AsPath(LoadPath), false, true));

  std::string Chosen = ChooseWith([&](EFI_HII_HANDLE Handle) {
    auto Page = formpage::QuestionsOf(Handle, FORM_FILE_EXPLORER_ID);
    // Guards the indexing of Expected below. A failed ASSERT returns from this lambda alone, so
    // the chooser still ends normally.
    ASSERT_EQ(Page.size(), 4u);
    // Volumes are places to go into, the load-file device something to take.
    std::vector<std::pair<std::u16string, uint8_t>> Expected = {
        {u"NO FILE SYSTEM INFO, [" + HostText + u"]", EFI_IFR_REF_OP},
        {u"DATA, [" + NamedText + u"]", EFI_IFR_REF_OP},
        {u"NO VOLUME LABEL, [" + UnnamedText + u"]", EFI_IFR_REF_OP},
        {u"Load File [" + LoadText + u"]", EFI_IFR_ACTION_OP}};
    for (size_t I = 0; I < Page.size(); ++I) {
      EXPECT_EQ(Page[I].Prompt, Expected[I].first) << I;
      EXPECT_EQ(Page[I].Op, Expected[I].second) << I;
      // Question ids follow the position on the page: the first entry has FILE_OPTION_OFFSET, the
      // fourth FILE_OPTION_OFFSET + 3.
      EXPECT_EQ(Page[I].QuestionId, FILE_OPTION_OFFSET + I);
      EXPECT_EQ(Page[I].Help, u" ");
      // Without this flag a browser would not call the driver when the entry is picked.
      EXPECT_TRUE(Page[I].Flags & EFI_IFR_FLAG_CALLBACK);
    }
    // The goto leads back to the same form: descending changes the form's contents rather than
    // moving to another form.
    EXPECT_EQ(Page[0].TargetForm, FORM_FILE_EXPLORER_ID);
    EXPECT_EQ(Pick(Handle, Expected[3].first).Request, EFI_BROWSER_ACTION_REQUEST_EXIT);
  });
  EXPECT_EQ(Chosen, hostfw::ToUtf8(LoadText));
}

TEST_F(FileExplorerTest, DirectoriesComeFirstTheFilterPicksFilesAndDescendingListsTheDirectory) {
  Folder Host;
  Host.File("b.EFI");
  // The one file in the top folder that the filter leaves out.
  Host.File("a.txt");
  Host.File("noext");
  Host.File(".hidden");
  Host.File("trail.");
  Host.File("sub/inner.efi");
  Host.File("sub/deeper/x.efi");
  Host.Directory("zdir");
  EFI_HANDLE Volume = hostfw::MountHostFolder(Host.Path, true);
  std::string VolumeText = hostfw::DevicePathToText(DevicePathFromHandle(Volume));

  // An array rather than a literal, since the Filter parameter is a pointer to non-const
  // characters.
  CHAR16 Filter[] = u".EFI";
  std::string Chosen = ChooseWith(
      [&](EFI_HII_HANDLE Handle) {
        ASSERT_EQ(Prompts(Handle).size(), 1u);
        Pick(Handle, Prompts(Handle)[0]);
        // The upper-case filter admits either case; a name without an
        // extension, or whose only dot starts it, shows under any filter, and
        // a bare trailing dot is part of ".efi".
        EXPECT_EQ(Prompts(Handle), (std::vector<std::u16string>{u"<sub>", u"<zdir>", u".hidden", u"b.EFI", u"noext",
                                                                u"trail."}));
        formpage::Outcome Descend = Pick(Handle, u"<sub>");
        EXPECT_EQ(Descend.Changing, EFI_SUCCESS);
        // The CHANGED that follows the goto chooses nothing.
        EXPECT_EQ(Descend.Request, EFI_BROWSER_ACTION_REQUEST_NONE);
        // The list stops at one level: "deeper" appears as a directory, while the x.efi inside it
        // does not.
        EXPECT_EQ(Prompts(Handle), (std::vector<std::u16string>{u"<deeper>", u"inner.efi"}));
        EXPECT_EQ(formpage::QuestionsOf(Handle, FORM_FILE_EXPLORER_ID)[1].Op, EFI_IFR_ACTION_OP);
        EXPECT_EQ(Pick(Handle, u"inner.efi").Request, EFI_BROWSER_ACTION_REQUEST_EXIT);
      },
      nullptr, Filter);
  // The slash separates the volume's nodes from the file path node, whose own text starts with a
  // backslash.
  EXPECT_EQ(Chosen, VolumeText + "/\\sub\\inner.efi");
}

TEST_F(FileExplorerTest, AGivenDirectoryIsListedAloneAndLeavingWithoutAChoiceGivesNoPath) {
  Folder Host;
  Host.File("sub/deeper/x.efi");
  Host.File("sub/inner.efi");
  EFI_HANDLE Volume = hostfw::MountHostFolder(Host.Path, true);
  // The test owns this path. It serves two chooser runs and is freed after them, so the chooser
  // must not free or keep it.
  EFI_DEVICE_PATH_PROTOCOL *Sub = BuildFileDevicePath(Volume, u"\\sub");
  ASSERT_NE(Sub, nullptr);
  std::string VolumeText = hostfw::DevicePathToText(DevicePathFromHandle(Volume));

  std::vector<std::u16string> Seen;
  // ChooseWith expects EFI_SUCCESS here, so leaving without a choice is no error; the absent path
  // is the only sign of it.
  EXPECT_EQ(ChooseWith([&](EFI_HII_HANDLE Handle) { Seen = Prompts(Handle); }, Sub), "");
  EXPECT_EQ(Seen, (std::vector<std::u16string>{u"<deeper>", u"inner.efi"}));

  // Paths are joined from the given directory's name.
  EXPECT_EQ(ChooseWith(
                [&](EFI_HII_HANDLE Handle) {
                  Pick(Handle, u"<deeper>");
                  Pick(Handle, u"x.efi");
                },
                Sub),
            VolumeText + "/\\sub\\deeper\\x.efi");
  Bs()->FreePool(Sub);

  // A path that names no directory on a volume lists nothing and shows nothing.
  std::vector<uint8_t> Elsewhere = hostfw::PathOf({hostfw::NodeOf(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP,
                                                                  std::vector<uint8_t>(20, 9))});
  EXPECT_EQ(ChooseWith(nullptr, hostfw::AsPath(Elsewhere), nullptr, nullptr, EFI_NOT_FOUND), "");
  // The two runs on "sub" showed the form. The run on the unknown path returned EFI_NOT_FOUND
  // before reaching SendForm.
  EXPECT_EQ(gShown, 2u);
}

std::vector<std::string> gOffered;
// Accepts a path whose text contains "b.efi" and declines the rest, recording each offer so the
// tests can check what was offered and in which order.
BOOLEAN EFIAPI TakeOnlyB(EFI_DEVICE_PATH_PROTOCOL *Path) {
  gOffered.push_back(hostfw::DevicePathToText(Path));
  return gOffered.back().find("b.efi") != std::string::npos;
}

TEST_F(FileExplorerTest, AChooseHandlerThatDeclinesKeepsTheChooserOpenAndTheLastPickStands) {
  Folder Host;
  Host.File("a.efi");
  Host.File("b.efi");
  Host.File("c.efi");
  EFI_HANDLE Volume = hostfw::MountHostFolder(Host.Path, true);
  std::string Root = hostfw::DevicePathToText(DevicePathFromHandle(Volume)) + "/\\";
  EFI_DEVICE_PATH_PROTOCOL *Top = BuildFileDevicePath(Volume, u"\\");

  // Going into the volume offers nothing, although the new page's first
  // entry is a file with the question id the volume had.
  gOffered.clear();
  EXPECT_EQ(ChooseWith([&](EFI_HII_HANDLE Handle) {
              EXPECT_EQ(Pick(Handle, Prompts(Handle)[0]).Request, EFI_BROWSER_ACTION_REQUEST_NONE);
              EXPECT_EQ(Prompts(Handle), (std::vector<std::u16string>{u"a.efi", u"b.efi", u"c.efi"}));
            }),
            "");
  EXPECT_TRUE(gOffered.empty());

  EXPECT_EQ(ChooseWith(
                [&](EFI_HII_HANDLE Handle) {
                  EXPECT_EQ(Pick(Handle, u"a.efi").Request, EFI_BROWSER_ACTION_REQUEST_NONE);
                  EXPECT_EQ(Pick(Handle, u"b.efi").Request, EFI_BROWSER_ACTION_REQUEST_EXIT);
                },
                Top, nullptr, TakeOnlyB),
            Root + "b.efi");
  // Select calls the driver twice for a pick, with CHANGING and then CHANGED, yet each pick
  // appears here once: the handler must not be asked in both phases.
  EXPECT_EQ(gOffered, (std::vector<std::string>{Root + "a.efi", Root + "b.efi"}));

  // Declined picks, then the user leaves: the last one is returned.
  EXPECT_EQ(ChooseWith(
                [&](EFI_HII_HANDLE Handle) {
                  Pick(Handle, u"c.efi");
                  Pick(Handle, u"a.efi");
                },
                Top, nullptr, TakeOnlyB),
            Root + "a.efi");

  // Without a place for the path the handler alone decides.
  gUser = [&](EFI_HII_HANDLE Handle) { Pick(Handle, u"b.efi"); };
  // Called directly because ChooseWith always supplies a place for the path.
  EXPECT_EQ(FileExplorerChooseFile(Top, nullptr, TakeOnlyB, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gOffered.back(), Root + "b.efi");
  Bs()->FreePool(Top);

  unsigned Shown = gShown;
  // With neither a handler nor a place for the path a choice could have no effect, so the call is
  // refused before any form is shown.
  EXPECT_EQ(FileExplorerChooseFile(nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gShown, Shown);
}

TEST_F(FileExplorerTest, ADirectoryThatCannotBeOpenedLeavesAnEmptyPage) {
  Folder Host;
  Host.File("gone/file.efi");
  hostfw::MountHostFolder(Host.Path, true);
  std::string Chosen = ChooseWith([&](EFI_HII_HANDLE Handle) {
    Pick(Handle, Prompts(Handle)[0]);
    // The folder goes away after the page listing it was built, so the entry is still there to
    // pick but can no longer be opened.
    fs::remove_all(Host.Path + "/gone");
    formpage::Outcome Descend = Pick(Handle, u"<gone>");
    // Select stops after a failed CHANGING, so no CHANGED follows. The old entries must be gone
    // too, or the user could pick from a page that no longer matches the directory.
    EXPECT_TRUE(EFI_ERROR(Descend.Changing));
    EXPECT_TRUE(Prompts(Handle).empty());
  });
  EXPECT_EQ(Chosen, "");
}

TEST_F(FileExplorerTest, TheFormSetHasNoStoreAndAnswersOnlyItsOwnQuestions) {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = &gFileExplorerPrivate.FeConfigAccess;
  EFI_STRING Progress = nullptr, Results = nullptr;
  CHAR16 Request[] = u"GUID=00&NAME=00&PATH=00";
  EXPECT_EQ(Access->ExtractConfig(Access, Request, &Progress, &Results), EFI_NOT_FOUND);
  // Progress at the very start of the request says that no part of it was processed.
  EXPECT_EQ(Progress, Request);
  EXPECT_EQ(Access->ExtractConfig(Access, Request, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->RouteConfig(Access, Request, &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request2 = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_FORM_OPEN, 0x8000, 0, &Value, &Request2), EFI_UNSUPPORTED);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 0x8000, 0, &Value, nullptr), EFI_INVALID_PARAMETER);
  // The chooser has not run in this test, so no entry answers to 0x8000. The callback still
  // succeeds and leaves the request at NONE.
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 0x8000, 0, &Value, &Request2), EFI_SUCCESS);
  EXPECT_EQ(Request2, EFI_BROWSER_ACTION_REQUEST_NONE);

  // The form: the labels only, the form set's class its own GUID.
  EFI_HII_HANDLE Handle = gFileExplorerPrivate.FeHiiHandle;
  auto Form = formpage::StatementsOf(Handle, FORM_FILE_EXPLORER_ID);
  // Both statements are labels, which carry question id 0, so QuestionsOf leaves them out and the
  // tests see page entries alone.
  ASSERT_EQ(Form.size(), 2u);
  EXPECT_EQ(Form[0].Label, 0x1000);
  EXPECT_EQ(Form[1].Label, 0xFFFF);
  EXPECT_EQ(formpage::Text(Handle, STR_FILE_EXPLORER_TITLE), u"File Explorer");
  EXPECT_EQ(hiisvc::LanguagesWithString(Handle, STR_LANGUAGE_NAME), (std::vector<std::string>{"en-US", "fr-FR"}));
  EFI_STRING French = HiiGetString(Handle, STR_LANGUAGE_NAME, "fr-FR");
  ASSERT_NE(French, nullptr);
  EXPECT_EQ(std::u16string(French), u"Français");
  // HiiGetString returns a pool copy that the caller frees.
  Bs()->FreePool(French);
  std::vector<EFI_GUID> Classes = formpage::FormSetClasses(Handle);
  ASSERT_EQ(Classes.size(), 1u);
  EXPECT_TRUE(formpage::SameGuid(Classes[0], FileExplorerFormSetGuid));
  // The vendor node names the linking image.
  EXPECT_EQ(std::memcmp(&((VENDOR_DEVICE_PATH *)gHiiVendorDevicePath)->Guid, &gEfiCallerIdGuid, sizeof(EFI_GUID)), 0);
}

TEST_F(FileExplorerTest, JoiningFoldsDotStepsAndTheFilterLooksAtTheExtensionOnly) {
  // A ".." or "." step is folded when a backslash follows it: "\a\b" with "..\c" drops "b" and
  // gives "\a\c". As the last part it is kept literally, giving "\a\b\..". Steps above the root
  // stop there, so "\a" with "..\..\c" gives "\c".
  struct Join {
    const char16_t *Path, *Name, *Joined;
  } Joins[] = {
      {u"\\", u"name", u"\\name"},
      {u"\\a\\b", u"..\\c", u"\\a\\c"},
      {u"\\a\\b", u"..", u"\\a\\b\\.."},
      {u"\\a\\b", u".", u"\\a\\b\\."},
      {u"\\a", u".\\c", u"\\a\\c"},
      {u"\\a\\b", u"..\\..\\c", u"\\c"},
      {u"\\a", u"..\\..\\c", u"\\c"},
      {u"dir", u"file", u"dir\\file"},
  };
  for (const Join &J : Joins) {
    CHAR16 *Joined = FileExplorerJoinPath(J.Path, J.Name);
    ASSERT_NE(Joined, nullptr);
    EXPECT_EQ(std::u16string(Joined), J.Joined) << hostfw::ToUtf8(J.Path) << " + " << hostfw::ToUtf8(J.Name);
    Bs()->FreePool(Joined);
  }

  // The extension runs from the last dot, and a dot at the very start does not count. It is looked
  // up as a substring of the filter: ".ef" is found in ".efi", so "a.ef" is listed, while ".x.txt"
  // has the extension ".txt" and is not.
  struct Match {
    const char16_t *Filter, *Name;
    bool Listed;
  } Matches[] = {
      {u".efi", u"BOOT.EFI", true},   {u".efi", u"boot.efi", true},  {u".efi", u"boot.txt", false},
      {u".efi", u"boot", true},       {u".efi", u".efi", true},      {u".efi", u".x.txt", false},
      {u".efi", u"a.ef", true},       {u".efi;.img", u"d.IMG", true}, {u".efi", u"", true},
  };
  for (const Match &M : Matches) {
    // The filter is set directly, without a chooser run. It must be a lower-case copy, as the
    // names are compared in lower case: "d.IMG" matches ".img".
    gFileExplorerPrivate.FileType = FileExplorerLowerCopy(M.Filter);
    EXPECT_EQ(FileExplorerTypeMatches(M.Name), M.Listed) << hostfw::ToUtf8(M.Filter) << " " << hostfw::ToUtf8(M.Name);
    Bs()->FreePool(gFileExplorerPrivate.FileType);
  }
  // The last copy has been freed, so the pointer is cleared before the next call and before the
  // destructor in TearDown. A null filter admits every name.
  gFileExplorerPrivate.FileType = nullptr;
  EXPECT_TRUE(FileExplorerTypeMatches(u"anything.bin"));
}

// Listing the volumes, descending twice and choosing, with one allocation
// failing, or every one from some point on: the chooser answers success or
// out of resources, frees what it made and closes what it opened (the leak
// checker of the host build sees open files).
TEST_F(FileExplorerTest, AllocationFailuresInAChooserRunFailItCleanly) {
  Folder Host;
  Host.File("sub/inner.efi");
  hostfw::MountHostFolder(Host.Path, true);
  LabelledVolume Named{};
  Named.Label = u"DATA";
  AddLabelledVolume(Named, 1);
  // Lets Successes allocations through, fails the next Count, and returns whether the run got as
  // far as choosing "inner.efi".
  auto Run = [&](unsigned Successes, unsigned Count) {
    size_t Before = hostfw::LiveMemory().PoolBlocks;
    // Whatever the pages show: into the first volume, into "sub", take
    // "inner.efi".
    gUser = [](EFI_HII_HANDLE Handle) {
      auto Page = formpage::QuestionsOf(Handle, FORM_FILE_EXPLORER_ID);
      // No "<sub>" means the volume list is showing, so the first entry is entered. After a failed
      // allocation the page may be empty, and then there is nothing to pick.
      if (formpage::Find(Page, u"<sub>") == nullptr && !Page.empty()) {
        formpage::Select(Handle, Page[0]);
        Page = formpage::QuestionsOf(Handle, FORM_FILE_EXPLORER_ID);
      }
      if (const Statement *Sub = formpage::Find(Page, u"<sub>")) {
        formpage::Select(Handle, *Sub);
        Page = formpage::QuestionsOf(Handle, FORM_FILE_EXPLORER_ID);
      }
      if (const Statement *File = formpage::Find(Page, u"inner.efi")) formpage::Select(Handle, *File);
    };
    EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
    hostfw::FailAllocations(Successes, Count);
    EFI_STATUS Status = FileExplorerChooseFile(nullptr, nullptr, nullptr, &File);
    // Counted before failures are switched off and before the path is turned into text, so the
    // test's own work cannot disturb the number.
    size_t After = hostfw::LiveMemory().PoolBlocks;
    hostfw::StopFailingAllocations();
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES) << Successes;
    // The comparison adds 1 when a path came back, since that block now belongs to the caller;
    // everything else must have been freed.
    EXPECT_EQ(After, Before + (File != nullptr)) << Successes;
    std::string Text = File == nullptr ? "" : hostfw::DevicePathToText(File);
    if (File != nullptr) Bs()->FreePool(File);
    return Text.find("inner.efi") != std::string::npos;
  };
  unsigned Allocations = 0;
  // A count of 1000 fails every allocation from the given point on. The number let through grows
  // by one until "inner.efi" is chosen, which makes Allocations the number a full run needs; the
  // bound of 300 ends a loop that never gets there.
  while (!Run(Allocations, 1000)) {
    ASSERT_LT(++Allocations, 300u);
  }
  // The second sweep fails a single allocation at each position and lets later ones succeed, so
  // code that carries on after a failure is exercised too. Whether the file was still chosen does
  // not matter here.
  for (unsigned Successes = 0; Successes < Allocations; ++Successes) {
    Run(Successes, 1);
  }
}

TEST_F(FileExplorerTest, TheConstructorFailsCleanlyAndASecondInstanceStaysOut) {
  // Undoes the construction from SetUp so that the loop below starts with nothing installed.
  EXPECT_EQ(FileExplorerLibDestructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
  for (unsigned Successes = 0;; ++Successes) {
    ASSERT_LT(Successes, 50u);
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = FileExplorerLibConstructor(hostfw::FirmwareImageHandle(), St());
    hostfw::StopFailingAllocations();
    // The first run in which the failure no longer hits an allocation succeeds, and it leaves the
    // library constructed for the steps below and for TearDown.
    if (!EFI_ERROR(Status)) break;
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolBefore) << Successes;
    EXPECT_EQ(hiisvc::PackageListCount(), 0u);
  }

  // Another instance of the same image finds the vendor path taken.
  FileExplorerPrivate Mine = gFileExplorerPrivate;
  // Saved along with the private data, because the second constructor and destructor work on the
  // same globals.
  EFI_DEVICE_PATH_PROTOCOL *MinePath = gHiiVendorDevicePath;
  // Cleared handles make the globals look like those of an instance that has installed nothing
  // yet.
  gFileExplorerPrivate.FeHiiHandle = nullptr;
  gFileExplorerPrivate.FeDriverHandle = nullptr;
  // Staying out counts as success: the package list count remains 1, and the chooser then answers
  // EFI_NOT_READY.
  EXPECT_EQ(FileExplorerLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
  EXPECT_EQ(hiisvc::PackageListCount(), 1u);
  EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
  EXPECT_EQ(FileExplorerChooseFile(nullptr, nullptr, nullptr, &File), EFI_NOT_READY);
  // The second instance's destructor must leave the first one's installation alone, since the
  // first is destroyed later in TearDown.
  EXPECT_EQ(FileExplorerLibDestructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
  // Puts the first instance's handles back, so the destructor in TearDown can remove its package
  // list and free its memory.
  gFileExplorerPrivate = Mine;
  gHiiVendorDevicePath = MinePath;
}

}  // namespace
