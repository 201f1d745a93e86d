// The RAM disk form as a form browser drives it: its questions and texts,
// raw disks created and listed, ticked disks removed, disks made from a file
// chosen in the file explorer (whole blocks, only the file's bytes read),
// the pop-ups of failed creations, reserved memory in the NFIT, and
// allocation failures that leave nothing behind.
#include "MemvolumeTestSupport.h"

#include "FormPage.h"
#include "RamDiskHii.h"

#include <AcpiTables/AcpiTables.h>
#include <Storage/DiskImages.h>
#include <Storage/Storage.h>
#include <Guid/HiiFormSetClasses.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using formpage::Statement;

// The user in front of the file explorer, while the browser shows it.
std::function<void(EFI_HII_HANDLE)> gExplorerUser;

// Plays the part of the form browser and its user against the driver's RAM disk form, calling the
// config access callback with the actions a browser would send and reading the resulting forms
// back from the HII database. The fixture takes the driver's own context, so tests can compare the
// form with the list of registered disks. When the driver opens the file explorer, the scripted
// browser hands control to gExplorerUser, which picks a file or leaves. FakeFile replaces a real
// file where failures or exact read sizes matter. Two derived fixtures add ACPI tables and the
// storage drivers before the driver starts.
std::u16string ListLine(unsigned Index, uint64_t Start, uint64_t Size) {
  char Text[80];
  // The end address is inclusive: a start of 0x1000 and a size of 0x1000 give [0x1000, 0x1FFF].
  std::snprintf(Text, sizeof Text, "  RAM Disk %u: [0x%llX, 0x%llX]\r\n", Index, (unsigned long long)Start,
                (unsigned long long)(Start + Size - 1));
  return hostfw::FromUtf8(Text);
}

//
// A file of the test's own: its information and contents, and the sizes the
// driver asked to read.
//
struct FakeFile {
  // Must stay the first member: FileOf turns a pointer to it back into the FakeFile.
  EFI_FILE_PROTOCOL Protocol;
  std::vector<uint8_t> Bytes;
  // Makes FakeGetInfo fail with a device error before it looks at the buffer size.
  bool InfoFails = false;
  size_t Withheld = 0;        // bytes a read leaves out
  size_t NameLength = 8;      // characters of the name in the information
  // The size each read asked for, recorded before FakeRead cuts it down to what is available.
  std::vector<UINTN> Reads;
};

FakeFile &FileOf(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<FakeFile *>(This); }

// Follows the usual two-call pattern: a buffer that is too small gets the needed size back, and
// the caller tries again. The file id is ignored, so any kind of information asked for is answered
// with file information.
EFI_STATUS EFIAPI FakeGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  FakeFile &File = FileOf(This);
  if (File.InfoFails) return EFI_DEVICE_ERROR;
  // The fixed part is 80 bytes, and the name adds two bytes per character plus a terminator: 80 +
  // 18 = 98 for 8 characters, 682 for 300.
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + (File.NameLength + 1) * sizeof(CHAR16);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::vector<uint8_t> Info(Needed, 0);
  EFI_FILE_INFO Header{};
  Header.Size = Needed;
  Header.FileSize = File.Bytes.size();
  std::memcpy(Info.data(), &Header, SIZE_OF_EFI_FILE_INFO);
  // Sets only the low byte of each character. The high bytes and the terminator are already zero
  // from the vector's fill.
  for (size_t I = 0; I < File.NameLength; ++I) Info[SIZE_OF_EFI_FILE_INFO + 2 * I] = 'f';
  std::memcpy(Buffer, Info.data(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

// Keeps no file position, so each read starts at the first byte again. A short read still returns
// EFI_SUCCESS, and the caller can notice it only by the size handed back.
EFI_STATUS EFIAPI FakeRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FakeFile &File = FileOf(This);
  File.Reads.push_back(*Size);
  // The inner minimum keeps the subtraction from going below zero when more is withheld than the
  // file has. 2048 bytes with 1 withheld leave 2047.
  size_t Available = File.Bytes.size() - std::min(File.Bytes.size(), File.Withheld);
  *Size = std::min<UINTN>(*Size, Available);
  if (*Size != 0) std::memcpy(Buffer, File.Bytes.data(), *Size);
  return EFI_SUCCESS;
}

// Only GetInfo and Read are filled in; the other function pointers stay null, so the code under
// test may not call them. Tests set the failure fields after this call.
void MakeFake(FakeFile &File, size_t Size) {
  File.Protocol = {};
  File.Protocol.GetInfo = FakeGetInfo;
  File.Protocol.Read = FakeRead;
  File.Bytes.resize(Size);
  for (size_t I = 0; I < Size; ++I) File.Bytes[I] = uint8_t(I * 7 + 1);
}

// Gives the tests the driver's context and shortcuts for the steps of a browser session: Call
// sends one action, Changed answers one question, OpenMainForm makes the disk list anew, and Disks
// shows what is really registered.
class RamDiskFormTest : public MemvolumeTest {
 protected:
  hiisvc::BrowserScript Browser() override {
    hiisvc::BrowserScript Script;
    // The global is looked up when a form is shown, not when the script is made, so a test can set
    // or replace the user at any time after SetUp.
    Script.SendForm = [](EFI_HII_HANDLE *Handles, UINTN, EFI_GUID *, EFI_FORM_ID, EFI_BROWSER_ACTION_REQUEST *) {
      if (gExplorerUser) gExplorerUser(Handles[0]);
      return EFI_SUCCESS;
    };
    return Script;
  }

  void SetUp() override {
    // The global outlives a test, so it is cleared before the driver starts.
    gExplorerUser = nullptr;
    MemvolumeTest::SetUp();
    // The driver keeps its context as an interface on its own handle. Both exist only after its
    // entry point has run, hence after the base SetUp.
    ASSERT_EQ(Bs()->HandleProtocol(mRamDiskHandle, &RamDiskModuleGuid, (VOID **)&Context), EFI_SUCCESS);
    Access = &Context->ConfigAccess;
  }

  void TearDown() override {
    // Cleared before the driver is unloaded, because the function may refer to local variables of
    // the finished test.
    gExplorerUser = nullptr;
    MemvolumeTest::TearDown();
  }

  // Sets Request to none beforehand, so a request seen afterwards comes from this call and is not
  // left over from an earlier one. The value type is 64-bit for all questions, whatever their real
  // width.
  EFI_STATUS Call(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *Value,
                  EFI_BROWSER_ACTION_REQUEST *Request) {
    *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Access->Callback(Access, Action, Id, EFI_IFR_TYPE_NUM_SIZE_64, Value, Request);
  }

  // A question changed to Value; the browser's request that follows.
  EFI_BROWSER_ACTION_REQUEST Changed(EFI_QUESTION_ID Id, uint64_t Value = 0) {
    EFI_IFR_TYPE_VALUE V{};
    // Writing the widest member also sets the narrower ones of the union on a little-endian
    // machine, so this serves check boxes and the one-byte memory type as well.
    V.u64 = Value;
    EFI_BROWSER_ACTION_REQUEST Request;
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, Id, &V, &Request), EFI_SUCCESS);
    return Request;
  }

  // The main form as it opens: the check boxes of the list.
  std::vector<Statement> OpenMainForm() {
    EFI_IFR_TYPE_VALUE V{};
    EFI_BROWSER_ACTION_REQUEST Request;
    // The form-open action makes the driver rebuild the list, so it must come before the form is
    // read; otherwise the boxes would show an earlier state.
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, MAIN_GOTO_FILE_EXPLORER_ID, &V, &Request), EFI_SUCCESS);
    std::vector<Statement> Boxes;
    for (const Statement &S : formpage::QuestionsOf(Context->HiiHandle, MAIN_FORM_ID)) {
      // The fixed part of the main form has no check box, so those found are the list entries, one
      // for each disk.
      if (S.Op == EFI_IFR_CHECKBOX_OP) Boxes.push_back(S);
    }
    return Boxes;
  }

  // Walks the driver's circular list from its head back to the head, in order of registration. The
  // pointers are the driver's own records and become invalid once a disk is removed, so tests copy
  // what they need before that.
  std::vector<RamDiskInstance *> Disks() {
    std::vector<RamDiskInstance *> Out;
    for (LIST_ENTRY *Link = mRegisteredRamDisks.ForwardLink; Link != &mRegisteredRamDisks; Link = Link->ForwardLink) {
      Out.push_back(RAM_DISK_FROM_LINK(Link));
    }
    return Out;
  }

  // What the screen shows, as one text.
  static std::string ScreenText() {
    std::string Text;
    for (const auto &Row : hostfw::Screen()) Text += hostfw::ToUtf8(Row) + "\n";
    return Text;
  }

  RamDiskSetupContext *Context = nullptr;
  // Points into Context and is valid only as long as the driver is loaded.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
};

TEST_F(RamDiskFormTest, TheFormSetHasItsQuestionsTextsAndPlaceAmongTheSetupPages) {
  EFI_HII_HANDLE Hii = Context->HiiHandle;
  // What one statement must look like. Id 0 stands for statements that are no questions, and a
  // null Help is not compared.
  struct Line {
    uint8_t Op;
    EFI_QUESTION_ID Id;
    const char16_t *Prompt, *Help;
  };
  auto Check = [&](EFI_FORM_ID Form, const std::vector<Line> &Expected) {
    std::vector<Statement> Got;
    for (const Statement &S : formpage::StatementsOf(Hii, Form)) {
      // Labels are GUID opcodes that a user doesn't see; they are left out here and checked
      // separately further down.
      if (S.Op != EFI_IFR_GUID_OP) Got.push_back(S);
    }
    ASSERT_EQ(Got.size(), Expected.size()) << Form;
    for (size_t I = 0; I < Got.size(); ++I) {
      EXPECT_EQ(Got[I].Op, Expected[I].Op) << Form << " " << I;
      EXPECT_EQ(Got[I].QuestionId, Expected[I].Id) << Form << " " << I;
      EXPECT_EQ(Got[I].Prompt, Expected[I].Prompt) << Form << " " << I;
      if (Expected[I].Help != nullptr) EXPECT_EQ(Got[I].Help, Expected[I].Help) << Form << " " << I;
    }
  };
  auto Main = formpage::StatementsOf(Hii, MAIN_FORM_ID);
  Check(MAIN_FORM_ID,
        {{EFI_IFR_ONE_OF_OP, 0x2004, u"Disk Memory Type:",
          u"Specifies type of memory to use from available memory pool in system to create a disk."},
         {EFI_IFR_SUBTITLE_OP, 0, u"", nullptr},
         {EFI_IFR_REF_OP, 0x0001, u"Create raw", u"Create a raw RAM disk."},
         {EFI_IFR_REF_OP, 0x1001, u"Create from file", u"Create a RAM disk from a given file."},
         {EFI_IFR_SUBTITLE_OP, 0, u"", nullptr},
         {EFI_IFR_SUBTITLE_OP, 0, u"Created RAM disk list:", nullptr},
         {EFI_IFR_SUBTITLE_OP, 0, u"", nullptr},
         {EFI_IFR_ACTION_OP, 0x1002, u"Remove selected RAM disk(s).", u"Remove selected RAM disk(s)"}});
  Check(CREATE_RAW_FORM_ID,
        {{EFI_IFR_SUBTITLE_OP, 0, u"", nullptr},
         {EFI_IFR_NUMERIC_OP, 0x2001, u"Size (Hex):",
          u"The valid RAM disk size should be multiples of the RAM disk block size."},
         {EFI_IFR_SUBTITLE_OP, 0, u"", nullptr},
         {EFI_IFR_ACTION_OP, 0x2002, u"Create & Exit",
          u"Create a new RAM disk with the given starting and ending address."},
         {EFI_IFR_ACTION_OP, 0x2003, u"Discard & Exit", u"Discard and exit."}});

  // The details a browser acts on: the callbacks, the targets, the options,
  // the limits of the size, the list's labels.
  auto Questions = formpage::QuestionsOf(Hii, MAIN_FORM_ID);
  EXPECT_EQ(Questions[0].Options, (std::vector<std::pair<std::u16string, uint64_t>>{{u"Boot Service Data", 0},
                                                                                   {u"Reserved", 1}}));
  EXPECT_EQ(Questions[1].TargetForm, CREATE_RAW_FORM_ID);
  // The goto leads back to the main form itself, so after the file explorer closes the browser
  // enters the form again and the list is made anew.
  EXPECT_EQ(Questions[2].TargetForm, MAIN_FORM_ID);
  // The memory type, the file goto and the removal need the driver's callback. Question 1 is left
  // out, being a plain goto to the form for raw disks.
  for (size_t I : {0, 2, 3}) EXPECT_TRUE(Questions[I].Flags & EFI_IFR_FLAG_CALLBACK) << I;
  auto Size = formpage::QuestionsOf(Hii, CREATE_RAW_FORM_ID)[0];
  EXPECT_EQ(Size.Minimum, 1u);
  EXPECT_EQ(Size.Maximum, 0xFFFFFFFFFFFFFFFFull);
  std::vector<uint16_t> Labels;
  for (const Statement &S : Main) {
    if (S.Op == EFI_IFR_GUID_OP) Labels.push_back(S.Label);
  }
  EXPECT_EQ(Labels, (std::vector<uint16_t>{0x1003, 0x1004}));

  // Every string of the table, by its number.
  const char16_t *Strings[] = {
      u"English", u"RAM Disk Configuration", u"Press <Enter> to add/remove RAM disks.", u"RAM Disk HII Main Screen", u"",
      u"Created RAM disk list:", u"Select for remove", u"Create raw", u"Create a raw RAM disk.", u"Create from file",
      u"Create a RAM disk from a given file.", u"Remove selected RAM disk(s)", u"Remove selected RAM disk(s).",
      u"Add A Raw RAM Disk", u"Size (Hex):",
      u"The valid RAM disk size should be multiples of the RAM disk block size.", u"Disk Memory Type:",
      u"Specifies type of memory to use from available memory pool in system to create a disk.", u"Boot Service Data",
      u"Reserved", u"Create a new RAM disk with the given starting and ending address.", u"Create & Exit",
      u"Discard and exit.", u"Discard & Exit"};
  // String ids start at 1, so id 1 is entry 0 of the array.
  for (EFI_STRING_ID Id = 1; Id <= 24; ++Id) EXPECT_EQ(formpage::Text(Hii, Id), Strings[Id - 1]) << Id;

  // A setup page: the device manager finds it by the platform-setup class,
  // and the driver handle's path names the form set.
  std::vector<EFI_GUID> Classes = formpage::FormSetClasses(Hii);
  ASSERT_EQ(Classes.size(), 1u);
  EXPECT_TRUE(formpage::SameGuid(Classes[0], gEfiHiiPlatformSetupFormsetGuid));
  EXPECT_EQ(hostfw::DevicePathToText(DevicePathFromHandle(Context->DriverHandle)),
            "VenHw(2A46715F-3581-4A55-8E73-2B769AAA30C5)");

  EFI_STRING Progress = nullptr, Results = nullptr;
  CHAR16 Request[] = u"GUID=00&NAME=00&PATH=00";
  // The form set keeps no storage that can be read or written as a configuration string, so both
  // routing functions report not found and leave Progress at the start of the request.
  EXPECT_EQ(Access->ExtractConfig(Access, Request, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Request);
  EXPECT_EQ(Access->RouteConfig(Access, Request, &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Access->ExtractConfig(Access, Request, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
}

TEST_F(RamDiskFormTest, CreateAndExitWithTheDefaultsAddsA4096ByteDiskListedAsDisk0) {
  EFI_IFR_TYPE_VALUE V{};
  EFI_BROWSER_ACTION_REQUEST Request;
  // A leftover size that retrieving must replace: the value handed back is 4096, and the disk
  // created below has that size too.
  Context->Size = 7;
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_RETRIEVE, CREATE_RAW_SIZE_QUESTION_ID, &V, &Request), EFI_SUCCESS);
  EXPECT_EQ(V.u64, 4096u);
  // Likewise a value that is not the default, to show that the driver writes the memory type.
  V.u8 = 9;
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_RETRIEVE, CREATE_RAW_MEMORY_TYPE_QUESTION_ID, &V, &Request), EFI_SUCCESS);
  EXPECT_EQ(V.u8, 0u);
  EXPECT_TRUE(OpenMainForm().empty());

  EXPECT_EQ(Changed(CREATE_RAW_SUBMIT_QUESTION_ID), EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  ASSERT_EQ(Disks().size(), 1u);
  RamDiskInstance *Disk = Disks()[0];
  EXPECT_EQ(Disk->Size, 4096u);
  EXPECT_EQ(Disk->CreateMethod, (UINT32)RAM_DISK_CREATED_BY_FORM);
  EXPECT_EQ(std::memcmp(&Disk->TypeGuid, &gEfiVirtualDiskGuid, sizeof(EFI_GUID)), 0);
  // Boot-services pool, handed over zeroed.
  char Expected[80];
  // The allocation log is matched as text, with the kind of pool, size and address together. Type
  // 4 is EfiBootServicesData.
  std::snprintf(Expected, sizeof Expected, "pool type 4, 4096 bytes at %p", (void *)(uintptr_t)Disk->StartingAddr);
  auto Live = hostfw::LiveAllocations();
  EXPECT_NE(std::find(Live.begin(), Live.end(), Expected), Live.end());
  EXPECT_EQ(*(uint8_t *)(uintptr_t)(Disk->StartingAddr + 4095), 0);

  std::vector<Statement> Boxes = OpenMainForm();
  ASSERT_EQ(Boxes.size(), 1u);
  // The first list entry has question id 0x1100, well apart from the ids of the fixed questions.
  EXPECT_EQ(Boxes[0].QuestionId, 0x1100);
  EXPECT_EQ(Boxes[0].Prompt, ListLine(0, Disk->StartingAddr, 4096));
  EXPECT_EQ(Boxes[0].Help, u"Select for remove");
  EXPECT_TRUE(Boxes[0].Flags & EFI_IFR_FLAG_CALLBACK);

  // Discard leaves without a disk.
  EXPECT_EQ(Changed(CREATE_RAW_DISCARD_QUESTION_ID), EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  EXPECT_EQ(Disks().size(), 1u);
}

TEST_F(RamDiskFormTest, TickingTheSecondOfTwoAndRemovingLeavesOneListedAsDisk0) {
  Changed(CREATE_RAW_SIZE_QUESTION_ID, 0x1000);
  Changed(CREATE_RAW_SUBMIT_QUESTION_ID);
  Changed(CREATE_RAW_SIZE_QUESTION_ID, 0x2000);
  Changed(CREATE_RAW_SUBMIT_QUESTION_ID);
  // Counted before the form is opened, so the exact difference below would also reveal pool blocks
  // that listing and removing leave behind.
  size_t PoolWithBoth = hostfw::LiveMemory().PoolBlocks;
  std::vector<Statement> Boxes = OpenMainForm();
  ASSERT_EQ(Boxes.size(), 2u);
  // Copied now, because the second record no longer exists once its disk is removed.
  uint64_t First = Disks()[0]->StartingAddr, Second = Disks()[1]->StartingAddr;
  EXPECT_EQ(Boxes[1].Prompt, ListLine(1, Second, 0x2000));

  Changed(Boxes[1].QuestionId, TRUE);
  // Removal works on the ticks set by earlier callbacks; the value that comes with this question
  // plays no part.
  EXPECT_EQ(Changed(MAIN_REMOVE_RD_QUESTION_ID), EFI_BROWSER_ACTION_REQUEST_FORM_APPLY);
  ASSERT_EQ(Disks().size(), 1u);
  EXPECT_EQ(Disks()[0]->StartingAddr, First);
  // Its memory, path and record went with it.
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolWithBoth - 3);
  Boxes = OpenMainForm();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Prompt, ListLine(0, First, 0x1000));

  // A tick is forgotten when the list is made again.
  Changed(Boxes[0].QuestionId, TRUE);
  OpenMainForm();
  Changed(MAIN_REMOVE_RD_QUESTION_ID);
  EXPECT_EQ(Disks().size(), 1u);
}

TEST_F(RamDiskFormTest, ADiskFromAChosenFileHoldsItsBytesInWholeBlocks) {
  namespace fs = std::filesystem;
  std::string Pattern = (fs::temp_directory_path() / "quil-rd-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable string.
  std::string Folder = mkdtemp(Pattern.data());
  std::string Bytes(1000, '\0');
  // The values run from 1 to 251 and are never zero, so the zero padding after the file can be
  // told from its contents.
  for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = char(I % 251 + 1);
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // folder is mounted.
  std::ofstream(Folder + "/disk.img", std::ios::binary) << Bytes;
  hostfw::MountHostFolder(Folder, true);

  // Left without a choice, the explorer changes nothing.
  gExplorerUser = [](EFI_HII_HANDLE) {};
  EFI_IFR_TYPE_VALUE V{};
  EFI_BROWSER_ACTION_REQUEST Request;
  // The explorer runs inside this call: the driver shows it, the script calls the user function,
  // and the callback returns when that is done.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, MAIN_GOTO_FILE_EXPLORER_ID, &V, &Request), EFI_SUCCESS);
  EXPECT_TRUE(Disks().empty());

  gExplorerUser = [](EFI_HII_HANDLE Explorer) {
    // The first page lists the volumes, and the mounted folder is the only one. Selecting it makes
    // the explorer fill the same form with the folder's entries, so the page has to be read a
    // second time.
    auto Page = formpage::QuestionsOf(Explorer, 0x1000);
    ASSERT_EQ(Page.size(), 1u);
    formpage::Select(Explorer, Page[0]);
    Page = formpage::QuestionsOf(Explorer, 0x1000);
    const Statement *File = formpage::Find(Page, u"disk.img");
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(formpage::Select(Explorer, *File).Request, EFI_BROWSER_ACTION_REQUEST_EXIT);
  };
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, MAIN_GOTO_FILE_EXPLORER_ID, &V, &Request), EFI_SUCCESS);
  ASSERT_EQ(Disks().size(), 1u);
  RamDiskInstance *Disk = Disks()[0];
  // 1000 bytes are rounded up to two blocks of 512, which makes block 1 the last one.
  EXPECT_EQ(Disk->Size, 1024u);
  EXPECT_EQ(Disk->CreateMethod, (UINT32)RAM_DISK_CREATED_BY_FORM);

  EFI_BLOCK_IO_PROTOCOL *BlockIo = On<EFI_BLOCK_IO_PROTOCOL>(Disk->Handle, &gEfiBlockIoProtocolGuid);
  ASSERT_NE(BlockIo, nullptr);
  EXPECT_EQ(BlockIo->Media->LastBlock, 1u);
  // Prefilled with 0xEE, so the 24 zeros after the file's bytes must come from the disk.
  std::vector<uint8_t> Read(1024, 0xEE);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, Read.size(), Read.data()), EFI_SUCCESS);
  EXPECT_EQ(std::string(Read.begin(), Read.begin() + 1000), Bytes);
  EXPECT_EQ(std::vector<uint8_t>(Read.begin() + 1000, Read.end()), std::vector<uint8_t>(24, 0));
  // The list the form shows after the browser's goto.
  auto Boxes = OpenMainForm();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Prompt, ListLine(0, Disk->StartingAddr, 1024));
  fs::remove_all(Folder);
}

TEST_F(RamDiskFormTest, FailedCreationsSayWhyAndFreeWhatTheyMade) {
  // One file and the outcome of making a disk from it. An empty file gives a disk of 0 bytes,
  // which fails at registration; a read that is one byte short must undo the memory already taken.
  struct Case {
    const char *What;
    size_t FileSize;
    bool InfoFails;
    size_t Withheld;
    size_t NameLength;
    EFI_STATUS Status;
    const char *Message;  // nullptr: no pop-up
    uint64_t DiskSize;
  } Cases[] = {
      {"an odd-sized file fills whole blocks", 1000, false, 0, 8, EFI_SUCCESS, nullptr, 1024},
      {"a long name grows the information buffer", 512, false, 0, 300, EFI_SUCCESS, nullptr, 512},
      {"an empty file makes no disk", 0, false, 0, 8, EFI_INVALID_PARAMETER,
       "Fail to register the newly created RAM disk!", 0},
      {"information that cannot be read", 512, true, 0, 8, EFI_OUT_OF_RESOURCES,
       "Not enough memory to get the file information!", 0},
      {"a read that comes short", 2048, false, 1, 8, EFI_DEVICE_ERROR, "File content read error!", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    FakeFile File;
    MakeFake(File, C.FileSize);
    File.InfoFails = C.InfoFails;
    File.Withheld = C.Withheld;
    File.NameLength = C.NameLength;
    // The reference for both outcomes: a failed creation must return to it at once, a successful
    // one after the disk is unregistered.
    size_t PoolBefore = hostfw::LiveMemory().PoolBlocks;
    // The pop-up stays until Enter; other keys draw it again.
    hostfw::QueueText(u"x\r");
    EXPECT_EQ(RamDiskCreateFromForm(0, &File.Protocol, RAM_DISK_MEMORY_BOOT_SERVICES_DATA), C.Status);
    if (C.Message != nullptr) {
      EXPECT_NE(ScreenText().find(C.Message), std::string::npos) << ScreenText();
      EXPECT_NE(ScreenText().find("Press ENTER to continue ..."), std::string::npos);
      EXPECT_EQ(hostfw::PendingKeys(), 0u);
      EXPECT_TRUE(Disks().empty());
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolBefore);
    } else {
      EXPECT_EQ(hostfw::PendingKeys(), 2u);
      ASSERT_EQ(Disks().size(), 1u);
      EXPECT_EQ(Disks()[0]->Size, C.DiskSize);
      // Only the file's own bytes were asked for.
      EXPECT_EQ(File.Reads, std::vector<UINTN>{C.FileSize});
      uint8_t *Memory = (uint8_t *)(uintptr_t)Disks()[0]->StartingAddr;
      EXPECT_EQ(std::vector<uint8_t>(Memory, Memory + C.FileSize), File.Bytes);
      // Leaves the list empty for the next case. The block count below shows that unregistering
      // also frees the memory the form had allocated.
      EXPECT_EQ(RamDisk->Unregister(Disks()[0]->DevicePath), EFI_SUCCESS);
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolBefore);
      // Keys that no pop-up consumed would otherwise be waiting when the next case counts its own.
      while (hostfw::PendingKeys() != 0) {
        EFI_INPUT_KEY Key;
        St()->ConIn->ReadKeyStroke(St()->ConIn, &Key);
      }
    }
  }
  // The box is white on blue.
  hostfw::QueueText(u"\r");
  // A raw disk of size 0 with memory type 7, which is neither of the two offered; it ends in the
  // pop-up whose colours are read below.
  RamDiskCreateFromForm(0, nullptr, 7);
  EXPECT_NE(ScreenText().find("Not enough memory to create the RAM disk!"), std::string::npos);
  auto Screen = hostfw::Screen();
  for (unsigned Row = 0; Row < Screen.size(); ++Row) {
    size_t Column = Screen[Row].find(u"Not enough memory to create");
    // The attribute holds the foreground in its low four bits, here 7, and the background above
    // them, here 1 for blue.
    if (Column != std::u16string::npos) EXPECT_EQ(hostfw::ScreenAttribute(unsigned(Column), Row), 0x17u);
  }
}

TEST_F(RamDiskFormTest, AllocationFailuresOfACreationLeaveNoDiskAndNoMemory) {
  for (bool FromFile : {false, true}) {
    // Fails one allocation per round, each time one later, until a creation gets through. That way
    // each allocation on the path is the failing one once.
    for (unsigned Successes = 0;; ++Successes) {
      // Ends the test if creation never succeeds, since the loop has no other limit.
      ASSERT_LT(Successes, 40u);
      SCOPED_TRACE(testing::Message() << (FromFile ? "file" : "raw") << ", successes " << Successes);
      FakeFile File;
      MakeFake(File, 3000);
      size_t PoolBefore = hostfw::LiveMemory().PoolBlocks;
      hostfw::FailAllocations(Successes, 1);
      EFI_STATUS Status = RamDiskCreateFromForm(4096, FromFile ? &File.Protocol : nullptr,
                                                RAM_DISK_MEMORY_BOOT_SERVICES_DATA);
      // Failing has to be switched off before the checks, because unregistering a disk and the
      // test's own calls may allocate too.
      hostfw::StopFailingAllocations();
      if (!EFI_ERROR(Status)) {
        ASSERT_EQ(Disks().size(), 1u);
        EXPECT_EQ(RamDisk->Unregister(Disks()[0]->DevicePath), EFI_SUCCESS);
        EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolBefore);
        break;
      }
      // Whichever allocation fails, the caller gets the same status, and the disk list and the
      // pool are as they were before.
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_TRUE(Disks().empty());
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, PoolBefore);
    }
  }
}

TEST_F(RamDiskFormTest, TheCallbackRefusesWhatItDoesNotServe) {
  EFI_IFR_TYPE_VALUE V{};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // One call with all arguments spelled out, since the helper Call could not pass a null protocol
  // or a null request.
  struct Case {
    const char *What;
    const EFI_HII_CONFIG_ACCESS_PROTOCOL *This;
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Id;
    EFI_IFR_TYPE_VALUE *Value;
    EFI_BROWSER_ACTION_REQUEST *Request;
    EFI_STATUS Status;
  } Cases[] = {
      {"no protocol", nullptr, EFI_BROWSER_ACTION_CHANGED, 0x2002, &V, &Request, EFI_INVALID_PARAMETER},
      {"no value", Access, EFI_BROWSER_ACTION_CHANGED, 0x2002, nullptr, &Request, EFI_INVALID_PARAMETER},
      {"no request", Access, EFI_BROWSER_ACTION_CHANGED, 0x2002, &V, nullptr, EFI_INVALID_PARAMETER},
      {"retrieve of another question", Access, EFI_BROWSER_ACTION_RETRIEVE, 0x1002, &V, &Request, EFI_UNSUPPORTED},
      {"form open of another question", Access, EFI_BROWSER_ACTION_FORM_OPEN, 0x2004, &V, &Request, EFI_UNSUPPORTED},
      {"another action", Access, EFI_BROWSER_ACTION_DEFAULT_STANDARD, 0x2001, &V, &Request, EFI_UNSUPPORTED},
      {"changing another question", Access, EFI_BROWSER_ACTION_CHANGING, 0x2001, &V, &Request, EFI_SUCCESS},
      {"changed of an unknown question", Access, EFI_BROWSER_ACTION_CHANGED, 0x3000, &V, &Request, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Access->Callback(C.This, C.Action, C.Id, 0, C.Value, C.Request), C.Status) << C.What;
  }
  // 0x2002 is the question that creates a raw disk, so an empty list shows that the argument
  // checks come before any action.
  EXPECT_TRUE(Disks().empty());
  // The two cases that return success did not ask the browser for anything either.
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

class RamDiskFormNfitTest : public RamDiskFormTest {
 protected:
  // Runs before the driver's entry point, so ACPI support is already there when the driver starts.
  void InstallPlatform() override { ASSERT_EQ(acpistd::Install(St()), EFI_SUCCESS); }
};

TEST_F(RamDiskFormNfitTest, AReservedDiskOfTheFormIsPublishedAndWithdrawnWithIt) {
  Changed(CREATE_RAW_MEMORY_TYPE_QUESTION_ID, RAM_DISK_MEMORY_RESERVED);
  // The first disk uses reserved memory and the second, made below, boot-services memory; only the
  // first may appear in the table.
  Changed(CREATE_RAW_SUBMIT_QUESTION_ID);
  Changed(CREATE_RAW_MEMORY_TYPE_QUESTION_ID, RAM_DISK_MEMORY_BOOT_SERVICES_DATA);
  Changed(CREATE_RAW_SUBMIT_QUESTION_ID);
  // The table is looked for only after this signal, with both disks already registered.
  SignalReadyToBootGroup();
  auto Nfits = acpistd::TablesWithSignature("NFIT");
  ASSERT_EQ(Nfits.size(), 1u);
  // A 40-byte table header and one 56-byte address range entry make 96 bytes. A second disk in the
  // table would make it longer.
  ASSERT_EQ(Nfits[0].size(), 96u);
  uint64_t Base;
  // The range's base address lies 32 bytes into the entry, which itself starts at byte 40. It is
  // copied because the bytes have no guaranteed alignment.
  std::memcpy(&Base, &Nfits[0][40 + 32], 8);
  EXPECT_EQ(Base, Disks()[0]->StartingAddr);

  auto Boxes = OpenMainForm();
  Changed(Boxes[0].QuestionId, TRUE);
  Changed(MAIN_REMOVE_RD_QUESTION_ID);
  // With its only range gone the table is withdrawn as a whole and not left empty, while the other
  // disk stays registered.
  EXPECT_TRUE(acpistd::Tables().empty());
  EXPECT_EQ(Disks().size(), 1u);
}

// The firmware's own partition and FAT drivers bind to the disks the form
// makes; the RAM disk protocol is Memvolume's, not the stand-in's.
class RamDiskFatVolumeTest : public RamDiskFormTest {
 protected:
  void InstallPlatform() override {
    ASSERT_EQ(storage::Install(St()), EFI_SUCCESS);
    EFI_HANDLE Handle = nullptr;
    // Room for exactly one handle, so the lookup fails if more than one handle carries the
    // protocol.
    UINTN Size = sizeof Handle;
    VOID *Theirs = nullptr;
    ASSERT_EQ(Bs()->LocateHandle(ByProtocol, &gEfiRamDiskProtocolGuid, nullptr, &Size, &Handle), EFI_SUCCESS);
    Bs()->HandleProtocol(Handle, &gEfiRamDiskProtocolGuid, &Theirs);
    // Without this the base SetUp, which takes whichever RAM disk protocol it finds, could end up
    // testing the wrong one. Uninstalling needs the very interface pointer that was installed,
    // hence the lookup before it.
    ASSERT_EQ(Bs()->UninstallProtocolInterface(Handle, &gEfiRamDiskProtocolGuid, Theirs), EFI_SUCCESS);
  }

  // The whole file at Name on the volume below the disk's path, or nothing.
  std::vector<uint8_t> ReadFromVolumeOf(RamDiskInstance *Disk, const char16_t *Name) {
    // A local copy, since LocateDevicePath moves the pointer it is given; the disk's own path
    // pointer must not change.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Disk->DevicePath;
    EFI_HANDLE Volume = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
    std::vector<uint8_t> Bytes;
    // The volume is the disk itself (no partition table on it).
    if (EFI_ERROR(Bs()->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Volume)) ||
        !IsDevicePathEnd(Remaining) ||
        EFI_ERROR(Bs()->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem)) ||
        EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
      return Bytes;
    }
    if (!EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0))) {
      // Reads at most 1 MiB in one call; Size comes back as the number of bytes really read, and
      // the vector is cut to it.
      Bytes.resize(1 << 20);
      UINTN Size = Bytes.size();
      // A failed read gives an empty result, which looks the same to the caller as a missing file.
      if (EFI_ERROR(File->Read(File, &Size, Bytes.data()))) Size = 0;
      Bytes.resize(Size);
      File->Close(File);
    }
    Root->Close(Root);
    return Bytes;
  }
};

TEST_F(RamDiskFatVolumeTest, AFatImageChosenAsAFileBecomesAVolumeWhoseFilesReadBack) {
  diskimage::Folder Images;
  std::vector<uint8_t> Payload(70000);
  // The multiplier alone would repeat every 256 bytes. Mixing in the higher bits of the index
  // makes the stretches differ, so sectors read back in the wrong order are noticed.
  for (size_t I = 0; I < Payload.size(); ++I) Payload[I] = uint8_t((I * 131) ^ (I >> 8));
  diskimage::WriteFile(Images / "payload.bin", Payload);
  diskimage::MakeFatVolume(Images / "fat.img", 1024, {{Images / "payload.bin", "/DATA/PAYLOAD.BIN"}}, "RAMFAT");
  std::string Folder = Images / "";
  Folder.pop_back();
  hostfw::MountHostFolder(Folder, true);

  gExplorerUser = [](EFI_HII_HANDLE Explorer) {
    auto Page = formpage::QuestionsOf(Explorer, 0x1000);
    ASSERT_EQ(Page.size(), 1u);
    formpage::Select(Explorer, Page[0]);
    Page = formpage::QuestionsOf(Explorer, 0x1000);
    const Statement *Image = formpage::Find(Page, u"fat.img");
    ASSERT_NE(Image, nullptr);
    formpage::Select(Explorer, *Image);
  };
  EFI_IFR_TYPE_VALUE V{};
  EFI_BROWSER_ACTION_REQUEST Request;
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, MAIN_GOTO_FILE_EXPLORER_ID, &V, &Request), EFI_SUCCESS);
  ASSERT_EQ(Disks().size(), 1u);
  RamDiskInstance *Disk = Disks()[0];
  // The image is made with a size of 1024 KiB, already whole blocks, so nothing is added.
  EXPECT_EQ(Disk->Size, 1024u * 1024);
  EXPECT_EQ(ReadFromVolumeOf(Disk, u"\\DATA\\PAYLOAD.BIN"), Payload);

  // The new volume shows in the explorer by its label.
  std::vector<std::u16string> Volumes;
  gExplorerUser = [&](EFI_HII_HANDLE Explorer) {
    // Only notes the names and selects nothing, so this visit to the explorer creates no second
    // disk.
    for (const Statement &S : formpage::QuestionsOf(Explorer, 0x1000)) Volumes.push_back(S.Prompt);
  };
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, MAIN_GOTO_FILE_EXPLORER_ID, &V, &Request), EFI_SUCCESS);
  // The mounted host folder comes first and the volume on the RAM disk second.
  ASSERT_EQ(Volumes.size(), 2u);
  // A search that may match only at position 0, so this tests for the prefix; the rest of the name
  // is left open.
  EXPECT_EQ(Volumes[1].rfind(u"RAMFAT, [", 0), 0u) << hostfw::ToUtf8(Volumes[1]);

  // Removed through the form, the volume goes with the disk.
  auto Boxes = OpenMainForm();
  ASSERT_EQ(Boxes.size(), 1u);
  Changed(Boxes[0].QuestionId, TRUE);
  Changed(MAIN_REMOVE_RD_QUESTION_ID);
  EXPECT_TRUE(Disks().empty());
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  // Only the host folder's volume remains. A count of 2 would mean that the file system on the
  // removed disk still exists.
  EXPECT_EQ(Count, 1u);
  Bs()->FreePool(Handles);
}

}  // namespace
