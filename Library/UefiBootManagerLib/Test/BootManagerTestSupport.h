// A fresh host firmware per test with the library's image-wide tables
// bound, and helpers that put load-option and order variables into the
// store and read them back as bytes.
#pragma once

#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Sim/Machine.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "../InternalBootManagerLib.h"

#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// C linkage makes the name match the library's definition, so SetUp can call the constructor
// directly.
extern "C" EFI_STATUS EFIAPI HobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Base for the library's tests. SetUp does by hand what an image's entry point does before its
// main code: it runs the library constructors against the host firmware. The helpers write
// variables as raw bytes, so a test can check the library against data it did not produce, and
// Record builds options through the library itself.
class BootManagerTest : public hostfw::FirmwareTest {
 protected:
  // The order matters. The first two constructors set the global service tables that later ones
  // call through, and the HII services must be installed before the library that looks them up.
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    ASSERT_EQ(UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(DxeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(HobLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(hiisvc::Install(hostfw::SystemTable()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable()), EFI_SUCCESS);
    // Taken last, so that pool held by the constructors is not counted as a leak.
    PoolAtStart = hostfw::LiveMemory().PoolBlocks;
  }

  // Non-volatile, boot-service and runtime access: 1 + 2 + 4.
  static constexpr UINT32 kOptionAttributes = 7;

  // A small two-node path: PciRoot-like ACPI node, then a file-path node.
  static Bytes SamplePath(uint8_t Tag = 1) {
    return hostfw::PathOf({hostfw::NodeOf(2, 1, {0xD0, 0x41, 0x03, 0x0A, Tag, 0, 0, 0}),
                           hostfw::NodeOf(4, 4, {'a', 0, 0, 0})});
  }

  // The casts are needed because the service takes non-const pointers. Empty data means a size of
  // zero, which deletes the variable.
  EFI_STATUS SetRaw(const std::u16string &Name, const Bytes &Data, UINT32 Attributes = kOptionAttributes,
                    EFI_GUID Guid = gEfiGlobalVariableGuid) {
    return gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &Guid, Attributes, Data.size(),
                            const_cast<uint8_t *>(Data.data()));
  }

  // The variable's bytes and attributes; false when it is absent.
  bool GetRaw(const std::u16string &Name, Bytes *Data, UINT32 *Attributes = nullptr) {
    UINTN Size = 0;
    UINT32 Attr = 0;
    EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, &Attr,
                                         &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return false;
    }
    Data->resize(Size);
    gRT->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, &Attr, &Size, Data->data());
    if (Attributes != nullptr) {
      *Attributes = Attr;
    }
    return true;
  }

  bool Exists(const std::u16string &Name) {
    Bytes Data;
    return GetRaw(Name, &Data);
  }

  // Writes the numbers as consecutive 16-bit values: {0, 1} becomes 00 00 01 00. A failed
  // assertion leaves only this helper, not the calling test.
  void SetOrder(const std::u16string &Name, const std::vector<uint16_t> &Numbers) {
    Bytes Data(Numbers.size() * 2);
    std::memcpy(Data.data(), Numbers.data(), Data.size());
    ASSERT_EQ(SetRaw(Name, Data), EFI_SUCCESS);
  }

  // An absent variable gives an empty list. The size is halved rounding down, so a stray last byte
  // is ignored.
  std::vector<uint16_t> Order(const std::u16string &Name) {
    Bytes Data;
    if (!GetRaw(Name, &Data)) {
      return {};
    }
    std::vector<uint16_t> Numbers(Data.size() / 2);
    std::memcpy(Numbers.data(), Data.data(), Numbers.size() * 2);
    return Numbers;
  }

  // EFI_LOAD_OPTION bytes built by hand, independent of the library.
  static Bytes LoadOptionBytes(UINT32 Attributes, const std::u16string &Description, const Bytes &Path,
                               const Bytes &OptionalData = {}) {
    Bytes Out(6);
    std::memcpy(Out.data(), &Attributes, 4);
    uint16_t PathLength = (uint16_t)Path.size();
    std::memcpy(Out.data() + 4, &PathLength, 2);
    const uint8_t *Text = reinterpret_cast<const uint8_t *>(Description.c_str());
    Out.insert(Out.end(), Text, Text + (Description.size() + 1) * 2);
    Out.insert(Out.end(), Path.begin(), Path.end());
    Out.insert(Out.end(), OptionalData.begin(), OptionalData.end());
    return Out;
  }

  // Attribute 1 marks the option active. BootOrder is not touched, which lets a test create an
  // option that the order does not list.
  void PutBootOption(uint16_t Number, const std::u16string &Description, uint8_t Tag = 1) {
    ASSERT_EQ(SetRaw(NameOf(u"Boot", Number), LoadOptionBytes(1, Description, SamplePath(Tag))), EFI_SUCCESS);
  }

  // Adds four uppercase hex digits, highest first: 0x1A gives "001A". Bits above the low 16 are
  // dropped.
  static std::u16string NameOf(const std::u16string &Prefix, unsigned Number) {
    static const char16_t Digits[] = u"0123456789ABCDEF";
    std::u16string Name = Prefix;
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      Name += Digits[(Number >> Shift) & 0xF];
    }
    return Name;
  }

  // A record owned by the test; freed by the caller with BmFreeLoadOption.
  LoadOptionRecord Record(LoadOptionType Type, const std::u16string &Description, Bytes Path,
                          const Bytes &OptionalData = {}, UINTN Number = OptionNumberUnassigned) {
    LoadOptionRecord Option{};
    EXPECT_EQ(BmInitializeLoadOption(&Option, Number, Type, 1, Description.c_str(), hostfw::AsPath(Path),
                                     OptionalData.empty() ? nullptr : OptionalData.data(),
                                     (UINT32)OptionalData.size()),
              EFI_SUCCESS);
    return Option;
  }

  // Pool blocks taken since the test began and not given back.
  size_t LeakedPool() { return hostfw::LiveMemory().PoolBlocks - PoolAtStart; }

  size_t PoolAtStart = 0;
};
