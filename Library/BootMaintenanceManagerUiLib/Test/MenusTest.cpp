// The boot and driver option menus built from the variables, the numbers
// for new options and the order arrays of the store.
#include "BmmTestSupport.h"

namespace {

using namespace bmmtest;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Returns the option numbers in menu order, so a test can check both which options are listed and
// their sequence.
std::vector<UINTN> Numbers(BmmMenuOption &Menu) {
  std::vector<UINTN> Out;
  for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) Out.push_back(BmmMenuEntryAt(&Menu, Index)->OptionNumber);
  return Out;
}

// The cast holds only for the boot and driver option menus, since console and terminal entries
// keep other context types behind the same pointer.
BmmLoadContext *LoadContextOf(BmmMenuOption &Menu, UINTN Index) {
  return (BmmLoadContext *)BmmMenuEntryAt(&Menu, Index)->VariableContext;
}

TEST_F(BmmTest, OnlyActiveShownBootOptionsAreListedWhileEveryDriverOptionIs) {
  PutOption(u"Boot", 0, u"Shown");
  PutOption(u"Boot", 1, u"Hidden", 0x09);
  PutOption(u"Boot", 2, u"Inactive", 0x00);
  PutOption(u"Boot", 3, u"Shown too", 0x01, FilePath(4, u"\\EFI\\b.efi"), {1, 2, 3});
  // The order runs against the numbering on purpose: the menu must follow BootOrder. Without
  // hidden option 1 and inactive option 2, it is 3, 0.
  SetOrder(u"BootOrder", {3, 1, 2, 0});
  PutOption(u"Driver", 4, u"Inactive driver", 0x00);
  PutOption(u"Driver", 2, u"Driver", 0x01);
  SetOrder(u"DriverOrder", {4, 2});
  Construct();
  EXPECT_THAT(Numbers(BootOptionMenu), ElementsAre(3, 0));
  EXPECT_THAT(Numbers(DriverOptionMenu), ElementsAre(4, 2));
  BmmMenuEntry *Entry = BmmMenuEntryAt(&BootOptionMenu, 0);
  EXPECT_EQ(hostfw::ToUtf8(Entry->DisplayString), "Shown too");
  EXPECT_EQ(Text(Entry->DisplayStringToken), "Shown too");
  EXPECT_EQ(hostfw::ToUtf8(Entry->HelpString), "PciRoot(0x0)/Pci(0x4,0x0)/\\EFI\\b.efi");
  BmmLoadContext *Context = LoadContextOf(BootOptionMenu, 0);
  EXPECT_EQ(Context->FilePathListLength, FilePath(4, u"\\EFI\\b.efi").size());
  ASSERT_NE(Context->OptionalData, nullptr);
  EXPECT_THAT(std::vector<uint8_t>(Context->OptionalData, Context->OptionalData + 3), ElementsAre(1, 2, 3));
  // An option without trailing bytes has a null pointer here, so users of the context must test it
  // before reading.
  EXPECT_EQ(LoadContextOf(BootOptionMenu, 1)->OptionalData, nullptr);
}

TEST_F(BmmTest, BootNextCountsOnlyAsOneNumberOfTwoBytes) {
  // Both values begin with 01 00, so a reader that ignored the size would accept the four-byte one
  // as well.
  for (const Bytes &Value : {Bytes{1, 0}, Bytes{1, 0, 0, 0}}) {
    SCOPED_TRACE(Value.size());
    PutBootOptions(2);
    ASSERT_EQ(SetRaw(u"BootNext", Value), EFI_SUCCESS);
    Construct();
    bool Two = Value.size() == 2;
    EXPECT_EQ(LoadContextOf(BootOptionMenu, 1)->IsBootNext, Two);
    EXPECT_EQ(Bmm()->BmmFakeNvData.BootNextIndex, Two ? 1u : (UINT32)NONE_BOOTNEXT_VALUE);
    BootMaintenanceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    // The library is torn down by hand to start afresh for the next value. Clearing the flag keeps
    // TearDown from running the destructor a second time.
    Constructed = false;
  }
}

TEST_F(BmmTest, LegacyOptionsOfOneDeviceTypeInARowTakeOnePlaceInTheOrder) {
  // The expected values are option numbers plus one, closed by a zero. Types 2, 2, 2 form one run
  // named by option 0, giving 1, 0. In 2, 3, 2 no neighbours match, so each option keeps a place:
  // 1, 2, 3, 0.
  struct {
    const char *What;
    std::vector<uint16_t> Types;
    std::vector<uint32_t> Order;
  } Cases[] = {
      {"three hard disks", {2, 2, 2}, {1, 0}},
      {"a CD between two hard disks", {2, 3, 2}, {1, 2, 3, 0}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<uint16_t> Order;
    for (uint16_t N = 0; N < C.Types.size(); N++) {
      PutOption(u"Boot", N, u"Legacy", 1, LegacyPath(C.Types[N]));
      Order.push_back(N);
    }
    SetOrder(u"BootOrder", Order);
    Construct();
    EXPECT_TRUE(LoadContextOf(BootOptionMenu, 0)->IsLegacy);
    const UINT32 *Got = Bmm()->BmmFakeNvData.BootOptionOrder;
    // The closing zero is compared too, which shows that no further place was filled.
    EXPECT_THAT(std::vector<uint32_t>(Got, Got + C.Order.size()), ElementsAreArray(C.Order));
    BootMaintenanceManagerUiLibDestructor(hostfw::FirmwareImageHandle(), St());
    Constructed = false;
  }
}

TEST_F(BmmTest, TheFreeNumberIsNeitherInTheOrderNorHeldByAVariable) {
  PutOption(u"Boot", 0, u"Orphan");
  PutOption(u"Boot", 2, u"Ordered");
  SetOrder(u"BootOrder", {2});
  Construct();
  // Number 0 is held by a variable missing from BootOrder and 2 is in the order, so 1 is the first
  // free. No driver option exists, so its count starts at 0.
  EXPECT_EQ(FreeBootOptionNumber(), 1);
  EXPECT_EQ(FreeDriverOptionNumber(), 0);
}

TEST_F(BmmTest, AnOptionThatDoesNotHoldTogetherGetsNoEntry) {
  PutBootOptions(2);
  // Boot0001 re-read with a path length that runs past its bytes: the
  // records were taken before, the raw bytes are checked again.
  Bytes Damaged = LoadOptionBytes(1, u"Damaged", FilePath(1, u"\\x"));
  // Bytes 4 and 5 hold the path length, low byte first. They become 0x7FFF, or 32767, far more
  // than the option has.
  Damaged[4] = 0xFF;
  Damaged[5] = 0x7F;
  Construct();
  // The damage comes after Construct, so the constructor meets two sound options and only the menu
  // load below reads the bad bytes.
  ASSERT_EQ(SetRaw(NameOf(u"Boot", 1), Damaged), EFI_SUCCESS);
  EXPECT_EQ(LoadBootOptionMenu(Bmm()), EFI_SUCCESS);
  EXPECT_THAT(Numbers(BootOptionMenu), ElementsAre(0));
}

TEST_F(BmmTest, FileNamesComeFromTheLastBackslashOfThePathText) {
  Construct();
  // The second path reads as "AB" and has no backslash, so its name is "B".
  struct {
    Bytes Path;
    const char *Name;
  } Cases[] = {
      {FilePath(2, u"\\EFI\\BOOT\\BOOTX64.EFI"), "BOOTX64.EFI"},
      {hostfw::PathOf({hostfw::NodeOf(4, 4, {'A', 0, 'B', 0, 0, 0})}), "B"},  // no backslash: from the second character
  };
  for (const auto &C : Cases) {
    Bytes Path = C.Path;
    CHAR16 *Name = FileNameOfDevicePath(hostfw::AsPath(Path));
    ASSERT_NE(Name, nullptr);
    EXPECT_EQ(hostfw::ToUtf8(Name), C.Name);
    // The name is an allocated copy that the caller must free.
    FreePool(Name);
  }
}

}  // namespace
