// The firmware every HII library test runs in: the host firmware with the HII
// stand-ins and the scripted browser, and the image-wide globals the library
// reads (gBS, gRT, gHii*) set by their constructors as an image entry would.
#pragma once

#include <HiiServices/HiiServices.h>
#include <HostFirmware/Harness.h>

#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class HiiLibTest : public testing::Test {
 protected:
  void SetUp() override {
    hostfw::Start();
    EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
    ASSERT_EQ(hiisvc::Install(St), EFI_SUCCESS);
    ASSERT_EQ(hiisvc::InstallScriptedBrowser(St), EFI_SUCCESS);
    ASSERT_EQ(UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(hostfw::FirmwareImageHandle(), St), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(hostfw::FirmwareImageHandle(), St), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(hostfw::FirmwareImageHandle(), St), EFI_SUCCESS);
    PoolAtStart = hostfw::LiveMemory().PoolBlocks;
  }

  void TearDown() override { hostfw::Stop(); }

  // Pool blocks the test still holds beyond those live at its start.
  size_t PoolHeld() const { return hostfw::LiveMemory().PoolBlocks - PoolAtStart; }

  // The package list of a handle, as the database exports it.
  static std::vector<uint8_t> Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size, nullptr);
    std::vector<uint8_t> List(Size);
    EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
              EFI_SUCCESS);
    return List;
  }

  size_t PoolAtStart = 0;
};

// A blob (length word + one package) of the given type around some bytes.
inline std::vector<uint8_t> Blob(uint8_t Type, const std::vector<uint8_t> &Body) {
  uint32_t PackageLength = static_cast<uint32_t>(Body.size() + 4);
  uint32_t BlobLength = PackageLength + 4;
  std::vector<uint8_t> Out(8);
  std::memcpy(Out.data(), &BlobLength, 4);
  uint32_t Header = PackageLength | (uint32_t(Type) << 24);
  std::memcpy(Out.data() + 4, &Header, 4);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// A string package blob for one language with strings 1, 2, ... in order.
inline std::vector<uint8_t> StringBlob(const std::string &Language, const std::vector<std::u16string> &Texts) {
  std::vector<uint8_t> Body(8 + 32 + 2, 0);
  uint32_t HeaderSize = static_cast<uint32_t>(46 + Language.size() + 1);
  std::memcpy(Body.data(), &HeaderSize, 4);
  std::memcpy(Body.data() + 4, &HeaderSize, 4);
  Body.insert(Body.end(), Language.begin(), Language.end());
  Body.push_back(0);
  for (const auto &Text : Texts) {
    Body.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t C : Text) Body.push_back(C & 0xFF), Body.push_back(C >> 8);
    Body.push_back(0), Body.push_back(0);
  }
  Body.push_back(EFI_HII_SIBT_END);
  return Blob(EFI_HII_PACKAGE_STRINGS, Body);
}

// The used bytes of an opcode handle.
inline std::vector<uint8_t> BytesOf(VOID *Handle) {
  auto *Buffer = static_cast<OpCodeBuffer *>(Handle);
  return std::vector<uint8_t>(Buffer->Buffer, Buffer->Buffer + Buffer->Position);
}
