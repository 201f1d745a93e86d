// The pages: the main page, the console, mode, delete, order and COM pages,
// and the pages that add an option for a whole device or a loaded driver,
// read back from the IFR the library put between their labels; then the
// form set shown by the form browser and the display engine, typed at.
#include "BmmTestSupport.h"

namespace {

using namespace bmmtest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Optional;

std::string ScreenText() {
  std::string Text;
  for (const auto &Row : hostfw::Screen()) Text += hostfw::ToUtf8(Row) + "\n";
  return Text;
}

// The options (value, text) that follow a one-of or ordered-list opcode.
struct OptionLine {
  uint64_t Value;
  std::string Text;
  bool Default;
};

class PagesTest : public BmmTest {
 protected:
  // IFR is a flat list in which a question's options follow its opcode. Inside is set anew at each
  // one-of or ordered list, so options are collected from the wanted question up to the next such
  // opcode. They keep the page's order, and the result is empty when the question is not there.
  std::vector<OptionLine> OptionsOf(const std::vector<hiisvc::IfrOpcode> &Ops, EFI_QUESTION_ID Question) {
    std::vector<OptionLine> Out;
    bool Inside = false;
    for (const auto &Op : Ops) {
      if (Op.OpCode == EFI_IFR_ONE_OF_OP || Op.OpCode == EFI_IFR_ORDERED_LIST_OP) Inside = Op.QuestionId() == Question;
      if (Inside && Op.OpCode == EFI_IFR_ONE_OF_OPTION_OP) {
        // The option opcode holds its text id at byte 2, its flags at 4, the type of its value at
        // 5 and the value from 6 on. The width read has to follow the type, or a one-byte value
        // would take in what comes after it. Types other than 8 and 16 bits are read as 32 bits.
        uint8_t Type = Op.U8(5);
        uint64_t Value = Type == EFI_IFR_TYPE_NUM_SIZE_8 ? Op.U8(6) : Type == EFI_IFR_TYPE_NUM_SIZE_16 ? Op.U16(6) : Op.U32(6);
        Out.push_back({Value, Text(Op.U16(2)), (Op.U8(4) & EFI_IFR_OPTION_DEFAULT) != 0});
      }
    }
    return Out;
  }
  // Gives a pointer into Ops, not a copy, so the caller has to keep the vector for as long as it
  // uses the result. Null means that the page has no such question, which can also be the expected
  // answer.
  const hiisvc::IfrOpcode *Find(const std::vector<hiisvc::IfrOpcode> &Ops, uint8_t OpCode, EFI_QUESTION_ID Question) {
    for (const auto &Op : Ops)
      if (Op.OpCode == OpCode && Op.QuestionId() == Question) return &Op;
    return nullptr;
  }
};

TEST_F(PagesTest, TheMainPageOffersTheBootNextOnlyWhenThereAreOptions) {
  for (unsigned Count : {0u, 2u}) {
    SCOPED_TRACE(Count);
    if (Count > 0) {
      PutBootOptions(Count);
      // Option numbers are stored as little-endian 16-bit values: {1, 0} is Boot0001, the second
      // of the two options. It has to be written before Construct, and comes back below as the
      // default mark on Options[1].
      ASSERT_EQ(SetRaw(u"BootNext", {1, 0}), EFI_SUCCESS);
    }
    Construct();
    ASSERT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, KEY_VALUE_TRIGGER_FORM_OPEN_ACTION), EFI_SUCCESS);
    auto Ops = Page(FORM_MAIN_ID, LABEL_FORM_MAIN_START);
    std::vector<std::pair<EFI_QUESTION_ID, std::string>> Gotos;
    for (const auto &Op : Ops)
      if (Op.OpCode == EFI_IFR_REF_OP) Gotos.emplace_back(Op.QuestionId(), Text(Op.Prompt()));
    EXPECT_THAT(Gotos, ElementsAre(std::make_pair(0x1014, "Boot Options"), std::make_pair(0x1015, "Driver Options"),
                                   std::make_pair(0x1008, "Console Options"),
                                   std::make_pair(KEY_VALUE_BOOT_FROM_FILE, "Boot From File")));
    const auto *BootNext = Find(Ops, EFI_IFR_ONE_OF_OP, 0x1204);
    if (Count == 0) {
      EXPECT_EQ(BootNext, nullptr);
    } else {
      ASSERT_NE(BootNext, nullptr);
      // Where a question written here as a number has a place in the store, its id is the offset
      // plus 0x1200: 0x1204 lies at 4, and further down 0x1472 at 626 and 0x153C at 828.
      EXPECT_EQ(BootNext->VarOffset(), 4);
      auto Options = OptionsOf(Ops, 0x1204);
      ASSERT_EQ(Options.size(), 3u);
      EXPECT_EQ(Options[1].Text, "OptionB");
      EXPECT_TRUE(Options[1].Default);
      EXPECT_EQ(Options[2].Value, (uint64_t)NONE_BOOTNEXT_VALUE);
      EXPECT_EQ(Options[2].Text, "NONE");
      EXPECT_FALSE(Options[2].Default);
    }
    const auto *Timeout = Find(Ops, EFI_IFR_NUMERIC_OP, QUESTION_TIMEOUT_ID);
    ASSERT_NE(Timeout, nullptr);
    EXPECT_EQ(Timeout->VarOffset(), 0);
    EXPECT_EQ(Timeout->U8(13), 0x11) << "two bytes shown in decimal";
    // A two-byte numeric has its minimum at byte 14 and its maximum at 16, so the page accepts a
    // time-out of up to 65535.
    EXPECT_EQ(Timeout->U16(16), 0xFFFF);
    // Taken down by hand inside the loop, so that the next round constructs from the new
    // variables; the flag is cleared to tell the fixture that the library is no longer up.
    BootMaintenanceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    Constructed = false;
  }
}

TEST_F(PagesTest, AConsolePageListsTheDevicesThenTheTerminals) {
  serialports::AddSerialPort({.Uid = 0});
  Bytes Video = FilePath(2, u"\\v"), Other = FilePath(3, u"\\w");
  // The second list is the one the output page shows. Its terminal instance belongs to the serial
  // port added above and is listed as that port's terminal, not again as a device, so three
  // instances give three boxes: Video, Other and the terminal.
  ASSERT_EQ(serialports::SetConsoleDevices({}, {Video, Other, serialports::TerminalPath({.Uid = 0}, gEfiVT100Guid)}, {}),
            EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"ConOut", serialports::MultiInstance({Other, serialports::TerminalPath({.Uid = 0}, gEfiVT100Guid)})),
            EFI_SUCCESS);
  Construct();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_CON_OUT_ID), EFI_SUCCESS);
  auto Boxes = Questions(FORM_CON_OUT_ID, EFI_IFR_CHECKBOX_OP);
  ASSERT_EQ(Boxes.size(), 3u);
  std::vector<std::pair<EFI_QUESTION_ID, uint16_t>> Ids;
  for (const auto &Box : Boxes) Ids.emplace_back(Box.QuestionId(), Box.VarOffset());
  EXPECT_THAT(Ids, ElementsAre(std::make_pair(0x1472, 626), std::make_pair(0x1473, 627), std::make_pair(0x1474, 628)));
  // The check box defaults follow the devices' membership.
  EXPECT_EQ(Boxes[0].U8(13), 0);
  EXPECT_EQ(Boxes[1].U8(13), EFI_IFR_CHECKBOX_DEFAULT);
  EXPECT_EQ(Boxes[2].U8(13), EFI_IFR_CHECKBOX_DEFAULT);
  EXPECT_THAT(std::vector<uint8_t>(Bmm()->BmmFakeNvData.ConsoleOutChecks, Bmm()->BmmFakeNvData.ConsoleOutChecks + 3),
              ElementsAre(0, 1, 1));
  EXPECT_EQ(Questions(FORM_CON_OUT_ID, EFI_IFR_ACTION_OP).size(), 2u) << "commit and discard";
}

EFI_TEXT_QUERY_MODE gHarnessQueryMode;
EFI_STATUS EFIAPI QueryModeWithoutModeOne(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                                         UINTN *Rows) {
  return Mode == 1 ? EFI_UNSUPPORTED : gHarnessQueryMode(This, Mode, Columns, Rows);
}

TEST_F(PagesTest, TheModePageOffersTheModesTheConsoleAcceptsByTheirNumbers) {
  // Saved before it is replaced: the other way round gHarnessQueryMode would point at the
  // replacement, which would then call itself without end for modes other than 1.
  gHarnessQueryMode = St()->ConOut->QueryMode;
  St()->ConOut->QueryMode = QueryModeWithoutModeOne;
  Construct();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_CON_MODE_ID), EFI_SUCCESS);
  auto Ops = Page(FORM_CON_MODE_ID);
  const auto *Mode = Find(Ops, EFI_IFR_ONE_OF_OP, 0x1C64);
  ASSERT_NE(Mode, nullptr);
  EXPECT_EQ(Mode->QuestionFlags(), EFI_IFR_FLAG_RESET_REQUIRED);
  auto Options = OptionsOf(Ops, 0x1C64);
  ASSERT_EQ(Options.size(), 2u);
  EXPECT_EQ(Options[0].Value, 0u);
  EXPECT_EQ(Options[0].Text, "80 x 25");
  EXPECT_TRUE(Options[0].Default);
  // The value is the console's own mode number, not the place in the list. With mode 1 refused the
  // second entry is mode 2; a value of 1 would select the mode the console does not accept.
  EXPECT_EQ(Options[1].Value, 2u);
  EXPECT_EQ(Options[1].Text, "100 x 31");
  St()->ConOut->QueryMode = gHarnessQueryMode;
}

// A check box's id is 0x185C plus the option's place in the boot order: A at 0 gives 0x185C and C
// at 2 gives 0x185E, while 0x185D stays unused for the legacy option. Numbering just the shown
// boxes would make C's box mark the legacy option for deletion.
TEST_F(PagesTest, TheDeletePagePassesOverLegacyOptionsButTheirPositionsCount) {
  PutOption(u"Boot", 0, u"A");
  PutOption(u"Boot", 1, u"Legacy", 1, LegacyPath(2));
  PutOption(u"Boot", 2, u"C");
  SetOrder(u"BootOrder", {0, 1, 2});
  Construct();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_DEL_ID), EFI_SUCCESS);
  std::vector<EFI_QUESTION_ID> Ids;
  for (const auto &Box : Questions(FORM_BOOT_DEL_ID, EFI_IFR_CHECKBOX_OP)) Ids.push_back(Box.QuestionId());
  EXPECT_THAT(Ids, ElementsAre(0x185C, 0x185E));
}

TEST_F(PagesTest, TheOrderPageKeepsAnUncommittedOrderAndRefillsACommittedOne) {
  PutBootOptions(3);
  Construct();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_CHG_ID), EFI_SUCCESS);
  // Reads the list anew from the form at each call, in page order. The values are option numbers
  // plus one, because 0 marks the unused end of the order array: options 0, 1, 2 show as 1, 2, 3.
  auto Values = [&] {
    std::vector<uint64_t> Out;
    for (const auto &O : OptionsOf(Page(FORM_BOOT_CHG_ID), 0x153C)) Out.push_back(O.Value);
    return Out;
  };
  EXPECT_THAT(Values(), ElementsAre(1, 2, 3));
  // The user reorders but does not commit, then comes back.
  UINT32 *Order = Bmm()->BmmFakeNvData.BootOptionOrder;
  // Changes the edit buffer alone. It now differs from the saved copy, which marks the order as
  // not committed, so opening the page again must show 3, 2, 1.
  Order[0] = 3;
  Order[2] = 1;
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_CHG_ID), EFI_SUCCESS);
  EXPECT_THAT(Values(), ElementsAre(3, 2, 1));
  // Committed elsewhere meanwhile: the page shows the menu again.
  std::memcpy(Bmm()->BmmSavedNvData.BootOptionOrder, Order, 400);
  // The edit buffer and the saved copy now agree in all 100 four-byte entries, so the page may
  // follow the menu again. LoadBootOptionMenu reads the variables, so the order has to be written
  // before it runs; 1, 0, 2 then shows as 2, 1, 3.
  SetOrder(u"BootOrder", {1, 0, 2});
  ASSERT_EQ(LoadBootOptionMenu(Bmm()), EFI_SUCCESS);
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_CHG_ID), EFI_SUCCESS);
  EXPECT_THAT(Values(), ElementsAre(2, 1, 3));
  auto Ops = Page(FORM_BOOT_CHG_ID);
  const auto *List = Find(Ops, EFI_IFR_ORDERED_LIST_OP, 0x153C);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->VarOffset(), 828);
  EXPECT_EQ(List->U8(13), 100) << "at most 100 containers";
}

TEST_F(PagesTest, TheComPageOfATerminalHasItsSixQuestions) {
  // Listed in the order of their UIDs whatever the handles' order.
  serialports::AddSerialPort({.Uid = 1, .BaudRate = 9600});
  serialports::AddSerialPort({.Uid = 0});
  Construct();
  ASSERT_EQ(ComTerminalMenu.MenuNumber, 2u);
  EXPECT_EQ(BmmMenuEntryAt(&ComTerminalMenu, 0)->OptionNumber, 0u);
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_CON_COM_ID), EFI_SUCCESS);
  std::vector<EFI_QUESTION_ID> Gotos;
  for (const auto &Op : Questions(FORM_CON_COM_ID, EFI_IFR_REF_OP)) Gotos.push_back(Op.QuestionId());
  EXPECT_THAT(Gotos, ElementsAre(0x5000, 0x5001));

  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, 0x5001), EFI_SUCCESS);
  EXPECT_EQ(Bmm()->CurrentTerminal, 1u);
  auto Ops = Page(FORM_CON_COM_SETUP_ID);
  struct {
    EFI_QUESTION_ID Question;
    // The settings are arrays in the store, 100 bytes apart, with one byte for a terminal. These
    // offsets are those of terminal 1: its baud rate lies at 2029, terminal 0's at 2028.
    uint16_t Offset;
    size_t Options;
    // The value of the option marked as default, which does not follow the port: the baud rate's
    // is 0 although the port runs at 9600, which is value 4.
    uint64_t Default;
    const char *Prompt;
  } Expected[] = {
      {0x19ED, 2029, 19, 0, "Set COM Baud Rate"}, {0x1A51, 2129, 4, 3, "Set COM Data Bits"},
      {0x1B19, 2329, 5, 0, "Set COM Parity"},     {0x1AB5, 2229, 3, 0, "Set COM Stop Bits"},
      {0x1B7D, 2429, 5, 0, "Set COM Terminal Type"}, {0x1BE1, 2529, 2, 0, "Set COM Flow Control"},
  };
  std::vector<EFI_QUESTION_ID> Order;
  for (const auto &Op : Ops)
    if (Op.OpCode == EFI_IFR_ONE_OF_OP) Order.push_back(Op.QuestionId());
  EXPECT_THAT(Order, ElementsAre(0x19ED, 0x1A51, 0x1B19, 0x1AB5, 0x1B7D, 0x1BE1));
  for (const auto &E : Expected) {
    SCOPED_TRACE(E.Prompt);
    const auto *Q = Find(Ops, EFI_IFR_ONE_OF_OP, E.Question);
    ASSERT_NE(Q, nullptr);
    EXPECT_EQ(Q->VarOffset(), E.Offset);
    EXPECT_EQ(Text(Q->Prompt()), E.Prompt);
    EXPECT_EQ(Q->QuestionFlags(), EFI_IFR_FLAG_CALLBACK);
    auto Options = OptionsOf(Ops, E.Question);
    ASSERT_EQ(Options.size(), E.Options);
    for (const auto &O : Options) EXPECT_EQ(O.Default, O.Value == E.Default) << O.Text;
  }
  EXPECT_EQ(OptionsOf(Ops, 0x19ED)[4].Text, "9600");
  EXPECT_EQ(OptionsOf(Ops, 0x1B7D)[3].Text, "VT_UTF8");
  EXPECT_EQ(Bmm()->BmmFakeNvData.COMBaudRate[1], 4) << "the port's 9600 baud";
}

TEST_F(PagesTest, ABootOptionForAWholeDeviceComesFromTheDeviceList) {
  char Folder[] = "/tmp/bmm-volume-XXXXXX";
  ASSERT_NE(mkdtemp(Folder), nullptr);
  EFI_HANDLE Volume = hostfw::MountHostFolder(Folder, true);
  ASSERT_NE(Volume, nullptr);
  Construct();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_DEVICE_LIST_ID), EFI_SUCCESS);
  auto Gotos = Questions(FORM_BOOT_DEVICE_LIST_ID, EFI_IFR_REF_OP);
  ASSERT_EQ(Gotos.size(), 1u);
  EXPECT_EQ(Gotos[0].QuestionId(), BOOT_DEVICE_KEY_BASE);
  std::string Device = Text(Gotos[0].Prompt());
  EXPECT_THAT(Device, testing::StartsWith("UEFI "));
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, BOOT_DEVICE_KEY_BASE), EFI_SUCCESS);
  // Its page starts from the device's own description.
  EXPECT_EQ(hostfw::ToUtf8(Bmm()->BmmFakeNvData.NewBootDescription), Device);
  auto Strings = Questions(FORM_BOOT_DEVICE_DESC_ID, EFI_IFR_STRING_OP);
  ASSERT_EQ(Strings.size(), 2u);
  EXPECT_EQ(Strings[0].VarOffset(), 2662);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // The callback answers with a request for the browser to submit and leave. No browser runs in
  // this test, so SubmitEdited does the submission that writes the option.
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, KEY_VALUE_SAVE_AND_EXIT_DEVICE, {}, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  ASSERT_EQ(SubmitEdited(), EFI_SUCCESS);
  auto Option = efivarpeer::ReadLoadOption(*Raw(u"Boot0000"));
  ASSERT_TRUE(Option.Valid);
  EXPECT_EQ(Option.Description, Device);
  auto *Path = DevicePathFromHandle(Volume);
  // The option holds the volume's device path byte for byte, end node included, with no file node
  // added behind the device.
  EXPECT_EQ(Option.Path, Bytes((uint8_t *)Path, (uint8_t *)Path + GetDevicePathSize(Path)));
  rmdir(Folder);
}

TEST_F(PagesTest, ADriverOptionForALoadedDriverNamesItsImageFile) {
  EFI_HANDLE Toy = nullptr;
  ASSERT_EQ(hostfw::LoadImageFile(TOY_DRIVER_IMAGE_PATH, &Toy), EFI_SUCCESS);
  ASSERT_EQ(Bs()->StartImage(Toy, nullptr, nullptr), EFI_SUCCESS);
  Construct();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_DRV_ADD_HANDLE_ID), EFI_SUCCESS);
  auto Gotos = Questions(FORM_DRV_ADD_HANDLE_ID, EFI_IFR_REF_OP);
  ASSERT_GE(Gotos.size(), 1u);
  EXPECT_THAT(Text(Gotos[0].Prompt()), HasSubstr("ToyDriver"));
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, DRIVER_HANDLE_KEY_BASE), EFI_SUCCESS);
  auto Boxes = Questions(FORM_DRV_ADD_HANDLE_DESC_ID, EFI_IFR_CHECKBOX_OP);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].VarOffset(), 3573);
  ASSERT_EQ(Change(KEY_VALUE_HANDLE_DESCRIPTION, [](BmmNvData &D) { SafeStrCpy(D.NewDriverDescription, 100, u"Toy"); }),
            EFI_SUCCESS);
  ASSERT_EQ(SubmitEdited(), EFI_SUCCESS);
  auto Option = efivarpeer::ReadLoadOption(*Raw(u"Driver0000"));
  ASSERT_TRUE(Option.Valid);
  EXPECT_EQ(Option.Description, "Toy");
  // Active (1) and force reconnect (2). The second comes from the page's one check box, which is
  // set from the start, so the test does not touch it.
  EXPECT_EQ(Option.Attributes, 0x03u);
  EXPECT_THAT(efivarpeer::Format(Option.Path), HasSubstr("ToyDriver"));
}

// The form set as the user sees it: the main page, the time-out typed and
// saved with F10.
TEST_F(PagesTest, TheTimeoutAndBootNextAreSetFromTheMainPage) {
  PutBootOptions(2);
  Construct();
  formbrowser::User User;
  // Then pairs a check of the current screen with the keys typed after it. Six Ups reach the first
  // row, and four Downs from there the fifth, Boot Next Value. Its list opens on NONE, the last of
  // three, so one Up picks OptionB. The next step goes one row down to the time-out and types 9.
  User.Then(
          [] {
            std::string Screen = ScreenText();
            EXPECT_THAT(Screen, HasSubstr("Boot Maintenance Manager"));
            EXPECT_THAT(Screen, HasSubstr("Boot Options"));
            // The values are the library's, not the browser's zeros of
            // fields it had no question for when the form set opened.
            EXPECT_THAT(Screen, testing::ContainsRegex("Boot Next Value +<NONE>"));
            EXPECT_THAT(Screen, testing::ContainsRegex("Auto Boot Time-out +\\[3\\]"));
          },
          // Boot Options, Driver Options, Console Options, Boot From File,
          // Boot Next Value (NONE, after the two options), Auto Boot Time-out.
          "Up Up Up Up Up Up Down Down Down Down Enter Up Enter")
      .Then([] { EXPECT_THAT(ScreenText(), HasSubstr("<OptionB>")); }, "Down Enter 9 Enter")
      .Then([] {}, "F10 | y")
      .Then([] {}, "Esc");
  EXPECT_EQ(formbrowser::SendFormSet(BootMaintenanceFormSetGuid), EFI_SUCCESS);
  EXPECT_THAT(Raw(u"BootNext"), Optional(ElementsAre(1, 0)));
  EXPECT_THAT(Raw(u"Timeout"), Optional(ElementsAre(9, 0)));
}

}  // namespace

namespace {

// "Boot From File": the chosen file is booted at once, and the chooser stays
// open when the attempt returns.
TEST_F(PagesTest, BootingAChosenFileKeepsTheChooserOpen) {
  Construct();
  gChooser.Chosen = FilePath(3, u"\\EFI\\missing.efi");
  hostfw::ClearStatusCodes();
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, KEY_VALUE_BOOT_FROM_FILE), EFI_SUCCESS);
  EXPECT_EQ(gChooser.Calls, 1);
  // This is what the library's handler answered the chooser: false keeps it open, so the user can
  // choose another file.
  EXPECT_FALSE(gChooser.HandlerAnswer);
  bool Attempted = false;
  for (const auto &Code : hostfw::StatusCodes()) Attempted = Attempted || Code.Value == 0x03051001;
  EXPECT_TRUE(Attempted) << "the boot manager tried the file";
  EXPECT_EQ(Raw(u"Boot0000"), std::nullopt) << "no option is left behind";
}

}  // namespace
