// A fresh host firmware per test, with the image-wide tables of the
// libraries under test captured as an image's constructors would.
#pragma once

#include <HostFirmware/TestSupport.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <string>

class UefiLibraryTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
    UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  }
};

// The death-test pattern of a failed assertion with this expression text.
inline std::string AssertText(const std::string &Expression) {
  std::string Pattern = "ASSERT .*: ";
  for (char Char : Expression) {
    if (std::string("\\^$.|?*+()[]{}").find(Char) != std::string::npos) {
      Pattern += '\\';
    }
    Pattern += Char;
  }
  return Pattern;
}
