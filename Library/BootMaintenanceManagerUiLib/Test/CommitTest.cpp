// The commits of a submitted store, checked at the bytes of the variables
// and read back by libefiboot and libefivar: BootNext, deletes and orders of
// boot and driver options, the time-out, the consoles with their serial
// terminals, and new boot and driver options.
#include "BmmTestSupport.h"

namespace {

using namespace bmmtest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Optional;

// A PCI video controller's console path.
Bytes VideoPath() {
  // Node bytes are little-endian, and a PCI node holds the function before the device. So {0, 2}
  // is device 2, function 0, and the last node's 00 01 01 80 is the display address 0x80010100, as
  // libefivar's text in the ConOut test below shows.
  return hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}), hostfw::NodeOf(1, 1, {0, 2}),
                         hostfw::NodeOf(2, 3, {0x00, 0x01, 0x01, 0x80})});
}
// A PS/2 keyboard's.
Bytes KeyboardPath() {
  // Device 0x1F is also where the serial terminals of these tests sit, so only the last node tells
  // the keyboard from COM1's controller.
  return hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}), hostfw::NodeOf(1, 1, {0, 0x1F}),
                         hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x03, 0, 0, 0, 0})});
}

// libefivar's text of each instance of a multi-instance path, joined by ','.
std::string FormatInstances(const Bytes &Path) {
  // Each instance is gathered in a buffer of its own, because the formatter is given one whole
  // path at a time.
  std::string Out;
  Bytes Instance;
  // A node starts with four bytes: type, subtype and a two-byte length that counts the header too.
  // The loop stops when fewer than four bytes are left.
  for (size_t At = 0; At + 4 <= Path.size();) {
    size_t Length = Path[At + 2] | Path[At + 3] << 8;
    // A length under 4 could keep the walk on the same node for ever, and one past the end would
    // read outside the vector. Either ends the walk, and the instance gathered so far is dropped.
    if (Length < 4 || At + Length > Path.size()) break;
    // Type 0x7F closes an instance, whether more follow or not. Both kinds are replaced by the
    // end-of-path node 7F FF 04 00, so that each instance reads as a complete path.
    if (Path[At] == 0x7F) {
      Instance.insert(Instance.end(), {0x7F, 0xFF, 4, 0});
      Out += (Out.empty() ? "" : ",") + efivarpeer::Format(Instance);
      Instance.clear();
    } else {
      Instance.insert(Instance.end(), Path.begin() + At, Path.begin() + At + Length);
    }
    At += Length;
  }
  return Out;
}

// Adds a machine with consoles to the firmware of BmmTest. The tests call PutConsoles before
// Construct, since the library's menus and terminal settings are built from these variables.
class CommitTest : public BmmTest {
 protected:
  // COM1 at 115200 with a PC-ANSI terminal console, a keyboard and a video
  // console; ConIn is the keyboard, ConOut and ErrOut the video console.
  void PutConsoles(UINT32 ConOutAttributes = 7) {
    serialports::AddSerialPort({.Uid = 0});
    Bytes Terminal = serialports::TerminalPath({.Uid = 0}, gEfiPcAnsiGuid);
    // The terminal is a possible device of all three consoles, but none of the three active
    // variables below names it. Its checks therefore start clear, and a test can switch it on.
    ASSERT_EQ(serialports::SetConsoleDevices({KeyboardPath(), Terminal}, {VideoPath(), Terminal},
                                             {VideoPath(), Terminal}),
              EFI_SUCCESS);
    ASSERT_EQ(SetRaw(u"ConIn", KeyboardPath()), EFI_SUCCESS);
    // The default of 7 is non-volatile, boot-service and runtime access. A test passes fewer
    // attributes to have the library's later write to ConOut refused.
    ASSERT_EQ(SetRaw(u"ConOut", VideoPath(), ConOutAttributes), EFI_SUCCESS);
    ASSERT_EQ(SetRaw(u"ErrOut", VideoPath()), EFI_SUCCESS);
  }
};

TEST_F(CommitTest, BootNextIsWrittenAsTheOptionsNumberAndNoneDeletesIt) {
  PutOption(u"Boot", 4, u"Four");
  PutOption(u"Boot", 7, u"Seven");
  SetOrder(u"BootOrder", {4, 7});
  Construct();
  // Index 1 is the second place of the menu, which is option 7. The variable must hold the
  // option's number, 07 00, and not the place.
  ASSERT_EQ(Submit([](BmmNvData &D) { D.BootNextIndex = 1; }), EFI_SUCCESS);
  EXPECT_THAT(Raw(u"BootNext"), Optional(ElementsAre(7, 0)));
  // The special index stands for no choice. The variable then has to disappear, not stay behind
  // with an old or an empty value.
  ASSERT_EQ(Submit([](BmmNvData &D) { D.BootNextIndex = NONE_BOOTNEXT_VALUE; }), EFI_SUCCESS);
  EXPECT_EQ(Raw(u"BootNext"), std::nullopt);
}

// The BootNext question names an option by its place in the menu: a new
// order moves the place, and a later submit must not point BootNext at the
// option that took the old place.
TEST_F(CommitTest, BootNextFollowsItsOptionWhenTheOrderChanges) {
  PutOption(u"Boot", 4, u"Four");
  PutOption(u"Boot", 7, u"Seven");
  SetOrder(u"BootOrder", {4, 7});
  ASSERT_EQ(SetRaw(u"BootNext", {7, 0}), EFI_SUCCESS);
  Construct();
  // The constructor turns the stored number 7 into its place in the menu 4, 7, which is index 1.
  ASSERT_EQ(Bmm()->BmmSavedNvData.BootNextIndex, 1u);
  // The order array holds option numbers plus one, as zero marks an unused place. 8 and 5
  // therefore name options 7 and 4.
  ASSERT_EQ(Submit([](BmmNvData &D) {
              D.BootOptionOrder[0] = 8;
              D.BootOptionOrder[1] = 5;
            }),
            EFI_SUCCESS);
  EXPECT_THAT(Order(u"BootOrder"), Optional(ElementsAre(7, 4)));
  // Both copies of the store must move to the new place: submits start from the saved copy or from
  // the edit buffer, and a stale index in either would name option 4.
  EXPECT_EQ(Bmm()->BmmSavedNvData.BootNextIndex, 0u);
  EXPECT_EQ(Bmm()->BmmFakeNvData.BootNextIndex, 0u);
  // Only the time-out changes here, but the whole store is submitted with the BootNext index in
  // it. An index still at 1 would now write option 4.
  ASSERT_EQ(Submit([](BmmNvData &D) { D.AutoBootTimeout = 5; }), EFI_SUCCESS);
  EXPECT_THAT(Raw(u"BootNext"), Optional(ElementsAre(7, 0)));
}

TEST_F(CommitTest, ADeleteKeepsTheOptionsThePageDoesNotShowInBootOrder) {
  PutOption(u"Boot", 0, u"Shown");
  // 0x09 is active (1) plus hidden (8), so this option is left out of the menu although it is
  // active. Boot0003 is left out because its active bit is clear.
  PutOption(u"Boot", 1, u"Hidden", 0x09);
  PutOption(u"Boot", 2, u"Next");
  PutOption(u"Boot", 3, u"Inactive", 0x00);
  SetOrder(u"BootOrder", {0, 1, 2, 3});
  ASSERT_EQ(SetRaw(u"BootNext", {2, 0}), EFI_SUCCESS);
  Construct();
  // The menu is 0 and 2: both go.
  ASSERT_EQ(Submit([](BmmNvData &D) {
              D.BootOptionDel[0] = 1;
              D.BootOptionDel[1] = 1;
            }),
            EFI_SUCCESS);
  // The delete marks count menu places, so place 1 is Boot0002 and not Boot0001. Taking 0 and 2
  // out of 0, 1, 2, 3 must leave 1 and 3 in their old order.
  EXPECT_THAT(Order(u"BootOrder"), Optional(ElementsAre(1, 3)));
  EXPECT_EQ(Raw(u"Boot0000"), std::nullopt);
  EXPECT_EQ(Raw(u"Boot0002"), std::nullopt);
  EXPECT_EQ(Raw(u"BootNext"), std::nullopt) << "the BootNext option went, and BootNext with it";
  EXPECT_NE(Raw(u"Boot0001"), std::nullopt);
  EXPECT_EQ(BootOptionMenu.MenuNumber, 0u);
}

TEST_F(CommitTest, DeletingEveryBootOptionLeavesNoBootOrder) {
  PutBootOptions(2);
  Construct();
  // Both marks are set in one submit, so the second delete must still find its option after the
  // first has gone.
  ASSERT_EQ(Submit([](BmmNvData &D) { D.BootOptionDel[0] = D.BootOptionDel[1] = 1; }), EFI_SUCCESS);
  EXPECT_EQ(Raw(u"BootOrder"), std::nullopt);
}

TEST_F(CommitTest, AReorderPutsTheNamedOptionsFirstAndKeepsTheOthersAfterThem) {
  PutOption(u"Boot", 0, u"A");
  PutOption(u"Boot", 1, u"Hidden", 0x09);
  PutOption(u"Boot", 2, u"B");
  PutOption(u"Boot", 3, u"C");
  SetOrder(u"BootOrder", {0, 1, 2, 3});
  Construct();
  // Less one, the values 4, 1, 3 name options 3, 0, 2. Hidden option 1 is not named by the page,
  // so it follows them and the order becomes 3, 0, 2, 1.
  ASSERT_EQ(Submit([](BmmNvData &D) {
              D.BootOptionOrder[0] = 4;
              D.BootOptionOrder[1] = 1;
              D.BootOptionOrder[2] = 3;
            }),
            EFI_SUCCESS);
  EXPECT_THAT(Order(u"BootOrder"), Optional(ElementsAre(3, 0, 2, 1)));
  std::vector<UINTN> Menu;
  for (UINTN I = 0; I < BootOptionMenu.MenuNumber; I++) Menu.push_back(BmmMenuEntryAt(&BootOptionMenu, I)->OptionNumber);
  EXPECT_THAT(Menu, ElementsAre(3, 0, 2)) << "the menu is built again";
}

TEST_F(CommitTest, TheDriverOrderIsOverwrittenInPlaceAndNeverDeletedFirst) {
  PutOption(u"Driver", 5, u"Five");
  PutOption(u"Driver", 7, u"Seven");
  // DriverOrder stored without runtime access: the commit's write is
  // refused, and the order must still be there.
  Bytes Stored = {5, 0, 7, 0};
  // UEFI refuses to overwrite a variable with different attributes. Had the library deleted the
  // order first, its write would have met no old attributes and could have gone through, so the
  // unchanged bytes below rule out a delete.
  ASSERT_EQ(SetRaw(u"DriverOrder", Stored, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS), EFI_SUCCESS);
  Construct();
  EFI_STRING Progress = nullptr;
  // Progress points into the submitted text. The test keeps that text in its own string, because
  // the one local to SubmitFrom is gone when the call returns.
  std::u16string Configuration;
  EXPECT_EQ(Submit([](BmmNvData &D) { std::swap(D.DriverOptionOrder[0], D.DriverOptionOrder[1]); }, &Progress,
                   &Configuration),
            EFI_NOT_FOUND);
  EXPECT_THAT(Raw(u"DriverOrder"), Optional(ElementsAre(5, 0, 7, 0)));
  // 0x4cc is 1228, the offset of the driver order in the store, so the progress pointer names the
  // field whose commit failed.
  EXPECT_THAT(hostfw::ToUtf8(Progress), testing::StartsWith("&OFFSET=4cc&"));
}

TEST_F(CommitTest, ADriverOrderThatShrankSinceTheMenuWasBuiltIsNotOverrun) {
  PutOption(u"Driver", 5, u"Five");
  PutOption(u"Driver", 7, u"Seven");
  SetOrder(u"DriverOrder", {5, 7});
  Construct();
  // The variable changes behind the library's back: the menu and the store still hold two options
  // while the variable has room for one number.
  SetOrder(u"DriverOrder", {7});
  // The swapped store asks for 7, 5. Only as many numbers as the variable now holds may be
  // written, which leaves 7 alone.
  ASSERT_EQ(Submit([](BmmNvData &D) { std::swap(D.DriverOptionOrder[0], D.DriverOptionOrder[1]); }), EFI_SUCCESS);
  EXPECT_THAT(Order(u"DriverOrder"), Optional(ElementsAre(7)));
  // No data and no attributes delete the variable. The next submit names option 5, stored as 6,
  // but finds no order to change and still succeeds.
  ASSERT_EQ(SetRaw(u"DriverOrder", {}, 0), EFI_SUCCESS);
  EXPECT_EQ(Submit([](BmmNvData &D) { D.DriverOptionOrder[0] = 6; }), EFI_SUCCESS);
  EXPECT_EQ(Raw(u"DriverOrder"), std::nullopt) << "no order is made up";
}

TEST_F(CommitTest, TheTimeoutIsTwoBytesWithTheGlobalAttributes) {
  Construct();
  ASSERT_EQ(Submit([](BmmNvData &D) { D.AutoBootTimeout = 0x1234; }), EFI_SUCCESS);
  EXPECT_THAT(Raw(u"Timeout"), Optional(ElementsAre(0x34, 0x12)));
  UINT32 Attributes = 0;
  // The size is both the room offered and part of the check: a variable longer than two bytes
  // would return EFI_BUFFER_TOO_SMALL.
  UINTN Size = 2;
  UINT16 Value = 0;
  ASSERT_EQ(Rt()->GetVariable(const_cast<CHAR16 *>(u"Timeout"), &gEfiGlobalVariableGuid, &Attributes, &Size, &Value),
            EFI_SUCCESS);
  EXPECT_EQ(Attributes, 7u);
}

TEST_F(CommitTest, AComTerminalSetOnConOutAddsItsPathWithTheSettingsAndTheTerminalType) {
  PutConsoles();
  Construct();
  // One port gives one terminal entry, though all three console device lists name it.
  ASSERT_EQ(ComTerminalMenu.MenuNumber, 1u);
  ASSERT_EQ(ConsoleOutMenu.MenuNumber, 1u) << "the terminal is offered through the terminal menu";
  // COM1: 9600 baud (index 4), VT-UTF8 (type 3); then ConOut's terminal
  // check (after the one video console).
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, TERMINAL_KEY_BASE), EFI_SUCCESS);
  // The store holds a table index and not the rate itself. Each change goes through the callback,
  // which carries it from the edit buffer into the terminal's context.
  ASSERT_EQ(Change(0x19EC, [](BmmNvData &D) { D.COMBaudRate[0] = 4; }), EFI_SUCCESS);
  ASSERT_EQ(Change(0x1B7C, [](BmmNvData &D) { D.COMTermType[0] = 3; }), EFI_SUCCESS);
  // Console checks run through the console menu first and the terminals after it. With one video
  // console, terminal 0 has check 1 and the question number after the first.
  ASSERT_EQ(Change(0x1472 + 1, [](BmmNvData &D) { D.ConsoleOutChecks[1] = 1; }, 1), EFI_SUCCESS);
  // The changes live in the edit buffer, so that buffer is submitted. Submit would start from the
  // saved copy and lose them.
  ASSERT_EQ(SubmitEdited(), EFI_SUCCESS);

  // The video console stays first and the terminal follows as a second instance. Only the rate is
  // given, and the text below shows the other settings as 8 data bits, no parity and 1 stop bit.
  Bytes Expected = serialports::MultiInstance(
      {VideoPath(), serialports::TerminalPath({.Uid = 0, .BaudRate = 9600}, gEfiVTUTF8Guid)});
  EXPECT_THAT(Raw(u"ConOut"), Optional(Expected));
  std::string Text = FormatInstances(*Raw(u"ConOut"));
  EXPECT_EQ(Text,
            "PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100),"
            "PciRoot(0x0)/Pci(0x1f,0x0)/Serial(0x0)/Uart(9600,8,N,1)/VenUtf8()");
  // ConIn and ErrOut keep their devices; the terminal is on neither.
  EXPECT_THAT(Raw(u"ConIn"), Optional(KeyboardPath()));
  EXPECT_THAT(Raw(u"ErrOut"), Optional(VideoPath()));
}

TEST_F(CommitTest, AUartNodeOfAConsoleVariableGivesTheTerminalItsSettings) {
  PutConsoles();
  // Rate, data bits and parity all differ from what PutConsoles set up, so values left over from
  // the port itself would be noticed.
  Bytes Slow = serialports::TerminalPath({.Uid = 0, .BaudRate = 9600, .DataBits = 7, .Parity = EvenParity}, gEfiVTUTF8Guid);
  ASSERT_EQ(SetRaw(u"ConOut", serialports::MultiInstance({VideoPath(), Slow})), EFI_SUCCESS);
  ASSERT_EQ(SetRaw(u"ConIn", serialports::MultiInstance({KeyboardPath(), serialports::TerminalPath(
                                                                             {.Uid = 0, .BaudRate = 9600, .DataBits = 7,
                                                                              .Parity = EvenParity},
                                                                             gEfiPcAnsiGuid)})),
            EFI_SUCCESS);
  Construct();
  auto *Terminal = (BmmTerminalContext *)BmmMenuEntryAt(&ComTerminalMenu, 0)->VariableContext;
  // The settings come from the console variables and not from the port. ErrOut still names only
  // the video console, so that flag alone stays clear.
  EXPECT_EQ(Terminal->BaudRate, 9600u);
  EXPECT_TRUE(Terminal->IsConOut);
  EXPECT_TRUE(Terminal->IsConIn);
  EXPECT_FALSE(Terminal->IsStdErr);
  EXPECT_EQ(Terminal->TerminalType, 3) << "the types are tried in table order, the last found wins";
  // The context holds real values and the store holds table indexes: 9600 baud is index 4, 7 data
  // bits index 2 and even parity index 1.
  const BmmNvData &D = Bmm()->BmmFakeNvData;
  EXPECT_EQ(D.COMBaudRate[0], 4);
  EXPECT_EQ(D.COMDataRate[0], 2);
  EXPECT_EQ(D.COMParity[0], 1);
  EXPECT_EQ(D.COMTermType[0], 3);
}

TEST_F(CommitTest, ARateAboveTheTableLeavesTheFirstIndex) {
  // No table entry matches 230400, so the search ends without a hit and the question must still
  // show a valid choice.
  serialports::AddSerialPort({.Uid = 0, .BaudRate = 230400});
  Construct();
  EXPECT_EQ(Bmm()->BmmFakeNvData.COMBaudRate[0], 0);
}

TEST_F(CommitTest, UncheckingEveryConInDeviceDeletesConIn) {
  PutConsoles();
  Construct();
  // The keyboard is the only active input device, so clearing its check leaves no path to write.
  // ConIn must then be gone, not stored as an empty path.
  ASSERT_EQ(Change(0x140E, [](BmmNvData &D) { D.ConsoleInChecks[0] = 0; }), EFI_SUCCESS);
  ASSERT_EQ(SubmitEdited(), EFI_SUCCESS);
  EXPECT_EQ(Raw(u"ConIn"), std::nullopt);
  EXPECT_THAT(Raw(u"ConOut"), Optional(VideoPath()));
}

TEST_F(CommitTest, AConsoleVariableThatCannotBeWrittenKeepsItsValue) {
  PutConsoles(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  Construct();
  // Swapping the video console for the terminal makes the new value differ from the old one, so a
  // write that went through could not pass for the kept value.
  ASSERT_EQ(Change(0x1472, [](BmmNvData &D) { D.ConsoleOutChecks[0] = 0; }), EFI_SUCCESS);
  ASSERT_EQ(Change(0x1472 + 1, [](BmmNvData &D) { D.ConsoleOutChecks[1] = 1; }, 1), EFI_SUCCESS);
  EXPECT_EQ(SubmitEdited(), EFI_NOT_FOUND);
  EXPECT_THAT(Raw(u"ConOut"), Optional(VideoPath()));
}

TEST_F(CommitTest, DiscardingTheConsolePageTakesItsChecksBackOutOfTheMenus) {
  PutConsoles();
  Construct();
  // Opening the page comes first, because the later discard has to know which page it is taking
  // back.
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_CON_OUT_ID), EFI_SUCCESS);
  ASSERT_EQ(Change(0x1472 + 1, [](BmmNvData &D) { D.ConsoleOutChecks[1] = 1; }, 1), EFI_SUCCESS);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, KEY_VALUE_NO_SAVE_AND_EXIT), EFI_SUCCESS);
  // The browser reports the discard twice, as changing and as changed. The request to leave the
  // form is read from the second call.
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, KEY_VALUE_NO_SAVE_AND_EXIT, {}, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  // A later change of the terminal's settings commits the consoles: the
  // discarded check must not come with it.
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, TERMINAL_KEY_BASE), EFI_SUCCESS);
  ASSERT_EQ(Change(0x19EC, [](BmmNvData &D) { D.COMBaudRate[0] = 4; }), EFI_SUCCESS);
  ASSERT_EQ(SubmitEdited(), EFI_SUCCESS);
  EXPECT_THAT(Raw(u"ConOut"), Optional(VideoPath()));
  // And discarding the COM page takes its settings back.
  ASSERT_EQ(Change(0x19EC, [](BmmNvData &D) { D.COMBaudRate[0] = 8; }), EFI_SUCCESS);
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, KEY_VALUE_NO_SAVE_AND_EXIT), EFI_SUCCESS);
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, KEY_VALUE_NO_SAVE_AND_EXIT, {}, &Request), EFI_SUCCESS);
  auto *Terminal = (BmmTerminalContext *)BmmMenuEntryAt(&ComTerminalMenu, 0)->VariableContext;
  // The rate falls back to 9600, the last one submitted, and not to the 115200 the port started
  // with.
  EXPECT_EQ(Terminal->BaudRate, 9600u);
}

TEST_F(CommitTest, ANewBootOptionComesFromTheChosenFileAndTheDescriptionPage) {
  // Options 0 to 2 are taken, so the new option must become Boot0003 and go to the end of
  // BootOrder.
  PutBootOptions(3);
  Construct();
  Bytes File = FilePath(3, u"\\EFI\\BOOT\\BOOTX64.EFI");
  gChooser.Chosen = File;
  // The key is scripted before the call, because the page is shown and left while the callback is
  // still running.
  formbrowser::User User;
  User.Types("Esc");  // leaves the page that shows the file
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_ADD_ID), EFI_SUCCESS);
  EXPECT_EQ(gChooser.Filter, u".efi");
  EXPECT_TRUE(gChooser.HandlerAnswer) << "the chooser ends after the page";
  // The page shows the file's name.
  auto Shown = Questions(FORM_BOOT_ADD_ID, EFI_IFR_SUBTITLE_OP);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Text(Shown[0].Prompt()), "BOOTX64.EFI");

  // Description left empty: the option is named by its number.
  ASSERT_EQ(Submit([](BmmNvData &D) { SafeStrCpy(D.NewBootOptionalData, 127, u"quiet"); }), EFI_SUCCESS);
  auto Option = efivarpeer::ReadLoadOption(*Raw(u"Boot0003"));
  ASSERT_TRUE(Option.Valid);
  EXPECT_EQ(Option.Attributes, 1u);
  EXPECT_EQ(Option.Description, "Boot0003");
  EXPECT_EQ(Option.Path, File);
  const char16_t Quiet[] = u"quiet";
  // The optional data includes the closing null character: six characters of two bytes, 12 bytes
  // in all.
  EXPECT_EQ(Option.Optional, Bytes((const uint8_t *)Quiet, (const uint8_t *)Quiet + sizeof Quiet));
  EXPECT_THAT(Order(u"BootOrder"), Optional(ElementsAre(0, 1, 2, 3)));
  EXPECT_EQ(BootOptionMenu.MenuNumber, 4u);
  EXPECT_FALSE(Bmm()->BmmFakeNvData.NewBootEdited);
}

TEST_F(CommitTest, ANewDriverOptionCarriesTheReconnectAttributeWhenAsked) {
  // Bit 0 marks the option active and bit 1 asks for a reconnect, so the attributes are 3 with it
  // and 1 without.
  struct {
    BOOLEAN Reconnect;
    UINT32 Attributes;
  } Cases[] = {{TRUE, 0x03}, {FALSE, 0x01}};
  Construct();
  Bytes File = FilePath(3, u"\\EFI\\Drivers\\disk.efi");
  gChooser.Chosen = File;
  // Both cases run on the same firmware, so the second option is Driver0001 and DriverOrder ends
  // as 0, 1.
  uint16_t Number = 0;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Reconnect);
    formbrowser::User User;
    User.Types("Esc");
    ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_DRV_ADD_FILE_ID), EFI_SUCCESS);
    ASSERT_EQ(Submit([&](BmmNvData &D) {
                SafeStrCpy(D.NewDriverDescription, 100, u"Disk driver");
                D.NewDriverReconnect = C.Reconnect;
              }),
              EFI_SUCCESS);
    auto Option = efivarpeer::ReadLoadOption(*Raw(NameOf(u"Driver", Number)));
    ASSERT_TRUE(Option.Valid);
    EXPECT_EQ(Option.Attributes, C.Attributes);
    EXPECT_EQ(Option.Description, "Disk driver");
    EXPECT_EQ(Option.Path, File);
    // The case that submits FALSE gives this check its weight: the flag must be back at TRUE
    // afterwards.
    EXPECT_TRUE(Bmm()->BmmFakeNvData.NewDriverReconnect) << "set again for the next option";
    Number++;
  }
  EXPECT_THAT(Order(u"DriverOrder"), Optional(ElementsAre(0, 1)));
}

TEST_F(CommitTest, DeletesRunBeforeANewOptionOfTheSameSubmit) {
  PutBootOptions(2);
  Construct();
  gChooser.Chosen = FilePath(3, u"\\EFI\\new.efi");
  formbrowser::User User;
  User.Types("Esc");
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_ADD_ID), EFI_SUCCESS);
  ASSERT_EQ(Submit([](BmmNvData &D) {
              D.BootOptionDel[0] = 1;
              SafeStrCpy(D.NewBootDescription, 100, u"Fresh option");
            }),
            EFI_SUCCESS);
  // Boot0000 went first, so the new option takes its number.
  auto Option = efivarpeer::ReadLoadOption(*Raw(u"Boot0000"));
  ASSERT_TRUE(Option.Valid);
  EXPECT_EQ(Option.Description, "Fresh option");
  // The delete leaves BootOrder as 1, and the new option 0 is added at its end. Had the new option
  // been made first, it would have become Boot0002.
  EXPECT_THAT(Order(u"BootOrder"), Optional(ElementsAre(1, 0)));
}

}  // namespace

namespace {

// The ports the run tool adds: terminals beside the system table's console,
// which is the one active console until the user chooses otherwise.
TEST_F(CommitTest, TheRunToolsPortsAreTerminalsBesideTheConsole) {
  // No console variable is set here. The two ports must add two terminals without becoming active
  // consoles themselves.
  ASSERT_EQ(serialports::AddConsolePorts({0, 1}), EFI_SUCCESS);
  Construct();
  EXPECT_EQ(ComTerminalMenu.MenuNumber, 2u);
  for (BmmMenuOption *Menu : {&ConsoleInpMenu, &ConsoleOutMenu, &ConsoleErrMenu}) {
    ASSERT_EQ(Menu->MenuNumber, 1u);
    EXPECT_TRUE(((BmmConsoleContext *)BmmMenuEntryAt(Menu, 0)->VariableContext)->IsActive);
  }
  const BmmNvData &D = Bmm()->BmmFakeNvData;
  EXPECT_EQ(D.ConsoleOutChecks[0], 1);
  auto *Terminal = (BmmTerminalContext *)BmmMenuEntryAt(&ComTerminalMenu, 0)->VariableContext;
  // The terminal's own flag must agree with the menus: being offered as a console does not make it
  // an active one.
  EXPECT_FALSE(Terminal->IsConOut);
}

}  // namespace
