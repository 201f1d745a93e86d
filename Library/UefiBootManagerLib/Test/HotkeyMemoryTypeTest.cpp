// The next boot's memory-type plan (from the PEI phase's HOB and this
// boot's table) and the hot-key service's key matching and stop.
#include "BootManagerTestSupport.h"

#include <Guid/MemoryTypeInformation.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiHob.h>

namespace {

using Plan = std::vector<std::pair<uint32_t, uint32_t>>;

// Turns a plan into the byte layout of a memory-type table: one 8-byte entry per pair, then an
// entry of type EfiMaxMemoryType that marks the end. A plan with one pair therefore gives 16
// bytes, and an empty plan still gives the 8-byte end entry.
Bytes PlanBytes(const Plan &Entries) {
  Bytes Out;
  for (auto [Type, Pages] : Entries) {
    EFI_MEMORY_TYPE_INFORMATION Entry = {Type, Pages};
    const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Entry);
    Out.insert(Out.end(), Raw, Raw + sizeof Entry);
  }
  EFI_MEMORY_TYPE_INFORMATION End = {EfiMaxMemoryType, 0};
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&End);
  Out.insert(Out.end(), Raw, Raw + sizeof End);
  return Out;
}

class MemoryTypeTest : public BootManagerTest {
 protected:
  hostfw::Config Settings() override {
    // Hand-off table with the boot mode, the previous plan's GUID HOB, end.
    Hobs.assign(sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0);
    // This pointer leads into the vector's storage, so it is used only until the inserts below,
    // which may move that storage.
    auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs.data());
    Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
    Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
    Handoff->BootMode = BootMode;
    Bytes Data = PlanBytes(Previous);
    EFI_HOB_GUID_TYPE Guid{};
    Guid.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
    // The length covers the GUID header and the plan with its end entry, since a reader steps to
    // the next HOB by it. For one pair that is 24 + 16 = 40, and 8-byte entries keep it the
    // multiple of 8 that HOBs need.
    Guid.Header.HobLength = (UINT16)(sizeof Guid + Data.size());
    Guid.Name = MemoryTypeInformationGuid;
    const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Guid);
    Hobs.insert(Hobs.end(), Raw, Raw + sizeof Guid);
    Hobs.insert(Hobs.end(), Data.begin(), Data.end());
    // The list ends with a bare header: type 0xFFFF, length 8 and four reserved zero bytes, both
    // numbers in little-endian order.
    Hobs.insert(Hobs.end(), {0xFF, 0xFF, 8, 0, 0, 0, 0, 0});
    hostfw::Config Config;
    // The configuration carries a bare pointer, so the list lives in a member and must not be
    // resized while the firmware uses it.
    Config.HobList = Hobs.data();
    return Config;
  }

  // Brings the fixture down and up again with a new hand-off list, then runs the update once.
  // Settings reads BootMode and Previous, so both are assigned before SetUp. Variables stored by
  // an earlier run do not survive this; the recovery check below relies on that.
  void Run(EFI_BOOT_MODE Mode, const Plan &Before, const Plan &Used) {
    BootMode = Mode;
    Previous = Before;
    TearDown();
    SetUp();
    // The configuration table keeps the pointer it is given and copies nothing, so the bytes must
    // stay in a member for as long as the table is installed.
    Current = PlanBytes(Used);
    ASSERT_EQ(Bs()->InstallConfigurationTable(&MemoryTypeInformationGuid, Current.data()), EFI_SUCCESS);
    HobBefore = Hobs;
    BmUpdateMemoryTypeInformation(TRUE);
  }

  // Asks for the size first with an empty buffer. Only "buffer too small" proves that the variable
  // exists; with any other status the function returns false and leaves Data as it was.
  bool Stored(Bytes *Data) {
    UINTN Size = 0;
    if (Rt()->GetVariable((CHAR16 *)u"MemoryTypeInformation", &MemoryTypeInformationGuid, nullptr, &Size,
                          nullptr) != EFI_BUFFER_TOO_SMALL) {
      return false;
    }
    Data->resize(Size);
    Rt()->GetVariable((CHAR16 *)u"MemoryTypeInformation", &MemoryTypeInformationGuid, nullptr, &Size, Data->data());
    return true;
  }

  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Plan Previous = {{EfiRuntimeServicesData, 10}};
  Bytes Hobs, Current, HobBefore;
};

TEST_F(MemoryTypeTest, PagesGrowByAQuarterOfWhatWasUsed) {
  struct {
    uint32_t Previous, Current;
    // Lets a plan that is far too large shrink. With 20 pages used, 40 planned stay 40 without it
    // and become 20 + 5 = 25 with it, while 30 planned are kept even then.
    BOOLEAN Defaults;
    uint32_t Next;
  } const Cases[] = {
      {10, 20, FALSE, 25}, {40, 20, FALSE, 40}, {40, 20, TRUE, 25}, {30, 20, TRUE, 30},
      {0, 2, FALSE, 4},    {0, 0, FALSE, 0},    {3, 2, FALSE, 4},   {0xF0000000u, 0xF0000001u, FALSE, 0xFFFFFFFFu},
  };
  // The small cases show a floor of 4 pages for a type in use, while 0 stays 0. In the last case
  // 0xF0000001 plus its quarter exceeds 32 bits, and the result must stop at 0xFFFFFFFF instead of
  // wrapping.
  for (const auto &Case : Cases) {
    EXPECT_EQ(BmNextMemoryTypePages(Case.Previous, Case.Current, Case.Defaults), Case.Next)
        << Case.Previous << " " << Case.Current;
  }
}

TEST_F(MemoryTypeTest, ThePlanIsWrittenWhenItChangesAndTheHobStaysAsItWas) {
  Run(BOOT_WITH_FULL_CONFIGURATION, {{EfiRuntimeServicesData, 10}, {EfiACPIMemoryNVS, 4}, {EfiLoaderData, 8}},
      {{EfiRuntimeServicesData, 20}, {EfiACPIMemoryNVS, 4}});
  Bytes Data;
  ASSERT_TRUE(Stored(&Data));
  // 20 used pages outgrow the planned 10 and give 25. Loader data is absent from this boot's table
  // and keeps its 8 pages.
  EXPECT_EQ(Data, PlanBytes({{EfiRuntimeServicesData, 25}, {EfiACPIMemoryNVS, 4}, {EfiLoaderData, 8}}));
  // Working out the new plan in place, inside the HOB, would show up here.
  EXPECT_EQ(Hobs, HobBefore);

  // Present and unchanged: not written again.
  Run(BOOT_WITH_FULL_CONFIGURATION, {{EfiRuntimeServicesData, 25}}, {{EfiRuntimeServicesData, 20}});
  // The 20 used pages fit into 25, so the plan is unchanged, yet it is written because the
  // restarted store holds no such variable.
  ASSERT_TRUE(Stored(&Data));
  EXPECT_EQ(Data, PlanBytes({{EfiRuntimeServicesData, 25}}));
  // A plan the library would not compute here: if the second update wrote anything, it would
  // replace this one.
  Bytes Marker = PlanBytes({{EfiLoaderCode, 1}});
  ASSERT_EQ(Rt()->SetVariable((CHAR16 *)u"MemoryTypeInformation", &MemoryTypeInformationGuid, 3, Marker.size(),
                              Marker.data()),
            EFI_SUCCESS);
  BmUpdateMemoryTypeInformation(TRUE);
  ASSERT_TRUE(Stored(&Data));
  EXPECT_EQ(Data, Marker);
}

TEST_F(MemoryTypeTest, DefaultSettingsAlwaysWriteAndRecoveryNeverTouches) {
  Run(BOOT_WITH_DEFAULT_SETTINGS, {{EfiRuntimeServicesData, 10}}, {{EfiRuntimeServicesData, 10}});
  Bytes Data;
  ASSERT_TRUE(Stored(&Data));
  EXPECT_EQ(Data, PlanBytes({{EfiRuntimeServicesData, 10}}));

  // 90 used pages against 10 planned would call for growth, so it is the boot mode that keeps the
  // variable from appearing.
  Run(BOOT_IN_RECOVERY_MODE, {{EfiRuntimeServicesData, 10}}, {{EfiRuntimeServicesData, 90}});
  EXPECT_FALSE(Stored(&Data));
  EXPECT_EQ(LeakedPool(), 0u);
}

// The hot-key list and the loaded option are globals of the library and outlast a test, so each
// teardown has to empty them.
class HotkeyTest : public BootManagerTest {
 protected:
  void TearDown() override {
    BmStopHotkeyService(nullptr, nullptr);
    FreeIfHeld();
    BootManagerTest::TearDown();
  }
  // OptionNumberUnassigned means that no option is held. Resetting the record after the free makes
  // a second call harmless.
  void FreeIfHeld() {
    if (mBmHotkeyBootOption.OptionNumber != OptionNumberUnassigned) {
      BmFreeLoadOption(&mBmHotkeyBootOption);
    }
    mBmHotkeyBootOption = {OptionNumberUnassigned};
  }
  static EFI_KEY_DATA Key(char16_t Char, uint32_t Shift = 0) {
    EFI_KEY_DATA Data{};
    Data.Key.UnicodeChar = Char;
    Data.KeyState.KeyShiftState = Shift;
    return Data;
  }
  // Links an entry into the service's list directly. It comes from the pool because stopping the
  // service frees it, and zeroed memory leaves WaitingKey at the first key. The caller must keep
  // Keys within the entry's KeyData array.
  HotkeyEntry *Add(std::vector<EFI_KEY_DATA> Keys, uint16_t Option) {
    auto *Entry = static_cast<HotkeyEntry *>(AllocateZeroPool(sizeof(HotkeyEntry)));
    Entry->Signature = BM_HOTKEY_SIGNATURE;
    Entry->BootOption = Option;
    Entry->KeyCount = (UINT8)Keys.size();
    for (size_t Index = 0; Index < Keys.size(); Index++) {
      Entry->KeyData[Index] = Keys[Index];
    }
    ListInsertTail(&mBmHotkeyList, &Entry->Link);
    return Entry;
  }
};

TEST_F(HotkeyTest, AWrongKeyStartsTheSequenceOverAndTheWholeOneLoadsItsOption) {
  PutBootOption(4, u"Hot");
  HotkeyEntry *Entry = Add({Key(u'a'), Key(u'b')}, 4);
  // 'a' moves the entry on to its second key, 'x' sets it back to the first, and 'b' alone then
  // matches nothing.
  EFI_KEY_DATA Typed[] = {Key(u'a'), Key(u'x'), Key(u'b')};
  for (EFI_KEY_DATA &Data : Typed) {
    BmHotkeyCallback(&Data);
  }
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, OptionNumberUnassigned);
  EXPECT_EQ(Entry->WaitingKey, 0u);
  // A shift state with its valid bit must match; without it, any does.
  EFI_KEY_DATA Shifted = Key(u'a', EFI_SHIFT_STATE_VALID | 1);
  // The entry holds shift state 0, so this key with its valid bit set does not match, and the
  // sequence does not advance.
  BmHotkeyCallback(&Shifted);
  EXPECT_EQ(Entry->WaitingKey, 0u);
  EFI_KEY_DATA Again[] = {Key(u'a', 0x2), Key(u'b')};
  for (EFI_KEY_DATA &Data : Again) {
    BmHotkeyCallback(&Data);
  }
  EXPECT_EQ(mBmHotkeyBootOption.OptionNumber, 4u) << sim::Machine::Current().DebugLog();
  EXPECT_EQ(std::u16string((char16_t *)mBmHotkeyBootOption.Description), u"Hot");
}

TEST_F(HotkeyTest, StoppingEmptiesTheList) {
  sim::Machine::Current().ClearDebugLog();
  BmStopHotkeyService(nullptr, nullptr);
  EXPECT_EQ(sim::Machine::Current().DebugLog(), "[Bds]Stop Hotkey Service!\r\n");
  // The first stop met an empty list; this one has an entry to unlink and free.
  Add({Key(u'q')}, 1);
  BmStopHotkeyService(nullptr, nullptr);
  EXPECT_TRUE(IsListEmpty(&mBmHotkeyList));
  EXPECT_EQ(LeakedPool(), 0u);
}

}  // namespace
