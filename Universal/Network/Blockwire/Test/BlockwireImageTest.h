// The Blockwire image as the platform runs it: loaded into the host
// firmware with the HII services, the form browser, the ACPI tables and
// the Devices stand-in around it, bound to test controllers (TestNic.h)
// through the driver model, and unloaded at the end. Ports are configured
// the way the form leaves them: "I_NAME" and the port's two variables.
#pragma once

#include "../IScsiChap.h"
#include "../IScsiConfig.h"
#include "TestNic.h"

#include <AcpiTables/AcpiTables.h>
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>

#include <Protocol/HiiDatabase.h>
#include <Protocol/IScsiInitiatorName.h>
#include <Protocol/ScsiPassThruExt.h>
#include <Protocol/Tcp4.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace blockwiretest {

// StorePort saves both records of a port under the same variable name, so this GUID alone keeps
// the CHAP record apart from the port record.
inline EFI_GUID kChapVariableGuid = {0x786EC0AC, 0x65AE, 0x4D1B, {0xB1, 0x37, 0x0D, 0x11, 0x0A, 0x48, 0x37, 0x97}};
inline EFI_GUID kControllerTagGuid = {0x4579B72D, 0x7EC4, 0x4DD4, {0x84, 0x86, 0x08, 0x3C, 0x86, 0xB1, 0x82, 0xA7}};
inline EFI_GUID kFormSetGuid = {0x6456ED61, 0x3579, 0x41C9, {0x8A, 0x26, 0x0A, 0x0B, 0xD6, 0x2B, 0x78, 0xFC}};
constexpr const char *kInitiatorName = "iqn.2026-12.org.quil:initiator";

// A port enabled for a target on 127.0.0.1 (addresses in network order).
inline IScsiPortVariable LoopbackPort(uint16_t TargetPort, const char *TargetName, uint16_t Lun = 1) {
  IScsiPortVariable Port = {};
  Port.Enabled = 1;
  const uint8_t Loopback[4] = {127, 0, 0, 1}, Mask[4] = {255, 0, 0, 0};
  std::memcpy(Port.LocalIp, Loopback, 4);
  std::memcpy(Port.SubnetMask, Mask, 4);
  std::memcpy(Port.TargetIp, Loopback, 4);
  Port.TargetPort = TargetPort;
  // Port starts zeroed and the copy stops one byte short of the field, so the name stays
  // terminated; a longer name is cut without notice.
  std::strncpy(Port.TargetName, TargetName, sizeof(Port.TargetName) - 1);
  // The LUN's first two bytes are big-endian: 0x0102 is stored as 01 02 and the default 1 as 00
  // 01, with the rest of the field left zero.
  Port.BootLun[0] = (uint8_t)(Lun >> 8);
  Port.BootLun[1] = (uint8_t)Lun;
  const uint8_t Isid[6] = {0x12, 0x54, 0x00, 0x12, 0x34, 0x56};
  std::memcpy(Port.IsId, Isid, 6);
  return Port;
}

inline IScsiPortChapVariable Chap(uint8_t Type = 0, const char *Name = "", const char *Secret = "",
                                  const char *ReverseName = "", const char *ReverseSecret = "") {
  // Zeroing first is what terminates the four texts below, since strncpy adds no NUL when the
  // source fills the space it is given.
  IScsiPortChapVariable Out = {};
  Out.CHAPType = Type;
  std::strncpy(Out.CHAPName, Name, sizeof(Out.CHAPName) - 1);
  std::strncpy(Out.CHAPSecret, Secret, sizeof(Out.CHAPSecret) - 1);
  std::strncpy(Out.ReverseCHAPName, ReverseName, sizeof(Out.ReverseCHAPName) - 1);
  std::strncpy(Out.ReverseCHAPSecret, ReverseSecret, sizeof(Out.ReverseCHAPSecret) - 1);
  return Out;
}

// A text's bytes with its NUL.
inline std::vector<uint8_t> TextBytes(const char *Text) { return std::vector<uint8_t>(Text, Text + std::strlen(Text) + 1); }

// A variable as stored, or empty when there is none.
inline std::vector<uint8_t> ReadVariable(const std::u16string &Name, EFI_GUID Guid) {
  EFI_RUNTIME_SERVICES *Rt = hostfw::SystemTable()->RuntimeServices;
  UINTN Size = 0;
  // GetVariable takes a non-const name, so it gets a private copy of the caller's string.
  std::u16string Copy = Name;
  // The first call offers no room and only asks for the size. Any answer but EFI_BUFFER_TOO_SMALL,
  // such as not found, yields the empty result, so callers can't tell a missing variable from a
  // failed read.
  if (Rt->GetVariable(Copy.data(), &Guid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  std::vector<uint8_t> Data(Size);
  if (EFI_ERROR(Rt->GetVariable(Copy.data(), &Guid, nullptr, &Size, Data.data()))) return {};
  return Data;
}

// The question ids of the goto opcodes of every forms package that lead to
// a port (ids from 0x1000 on), read from the exported package lists.
inline std::vector<uint16_t> ListedPortQuestions() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  if (EFI_ERROR(Bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) return {};
  UINTN Size = 0;
  if (Database->ExportPackageLists(Database, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  std::vector<uint8_t> All(Size);
  if (EFI_ERROR(Database->ExportPackageLists(Database, nullptr, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)All.data()))) {
    return {};
  }
  // Read through memcpy because packages and opcodes are packed and At need not be aligned.
  auto Get32 = [&](size_t At) { uint32_t V; std::memcpy(&V, &All[At], 4); return V; };
  std::vector<uint16_t> Found;
  // A package list header is 20 bytes: a 16-byte GUID, then the 32-bit length of the whole list,
  // header included, which is read at offset 16.
  for (size_t List = 0; List + 20 <= All.size();) {
    size_t ListEnd = List + Get32(List + 16);
    for (size_t Package = List + 20; Package + 4 <= ListEnd;) {
      uint32_t Header = Get32(Package);
      // The low 24 bits of a package header hold its length and the high 8 its type: 0x02000030 is
      // a forms package of 48 bytes.
      size_t PackageEnd = Package + (Header & 0xFFFFFF);
      if ((Header >> 24) == EFI_HII_PACKAGE_FORMS) {
        // The low 7 bits of an opcode's second byte are its length and the top bit is the scope
        // flag, hence the mask. A length below 2 ends the walk, as a zero length would never
        // advance.
        for (size_t Op = Package + 4; Op + 2 <= PackageEnd && (All[Op + 1] & 0x7F) >= 2; Op += All[Op + 1] & 0x7F) {
          if (All[Op] != EFI_IFR_REF_OP || (All[Op + 1] & 0x7F) < 8 || Op + 8 > PackageEnd) continue;
          // The question id sits in bytes 6 and 7, after the opcode header, prompt and help, low
          // byte first: 01 10 gives 0x1001, which is kept. The length test above ensures that both
          // bytes exist.
          uint16_t Question = (uint16_t)(All[Op + 6] | (All[Op + 7] << 8));
          if (Question >= 0x1000) Found.push_back(Question);
        }
      }
      Package = PackageEnd;
    }
    List = ListEnd;
  }
  return Found;
}

// Fixture for tests that load the driver as a real image. A test normally stores the initiator
// name and a port's variables, calls LoadDriver, then Connect on a controller from AddNic;
// PortChild, HandlesWith and Has look at what came of it, and TearDown unloads the driver if the
// test has not.
class BlockwireImageTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(acpistd::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
  }

  void TearDown() override {
    // Unloading comes first, so that the count of TCP children below is taken after the driver had
    // its chance to release them, and while the controllers still exist.
    if (DriverImage != nullptr) {
      EXPECT_EQ(Unload(), EFI_SUCCESS);
    }
    EXPECT_EQ(tcpstandin::LiveChildren(), 0u) << "TCP children left behind";
    for (auto &N : Nics) testnic::Remove(*N);
    FirmwareTest::TearDown();
  }

  EFI_STATUS LoadDriver() {
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = hostfw::LoadImageFile(BLOCKWIRE_IMAGE_PATH, &Image);
    if (EFI_ERROR(Status)) return Status;
    Status = Bs()->StartImage(Image, nullptr, nullptr);
    // Recorded only after a successful start, so TearDown never tries to unload an image whose
    // start failed.
    if (!EFI_ERROR(Status)) DriverImage = Image;
    return Status;
  }
  void LoadFormview() {
    EFI_HANDLE Image = nullptr;
    ASSERT_EQ(hostfw::LoadImageFile(FORMVIEW_IMAGE_PATH, &Image), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  }
  EFI_STATUS Unload() {
    EFI_STATUS Status = Bs()->UnloadImage(DriverImage);
    // A failed unload keeps the handle, so TearDown tries again and reports it.
    if (!EFI_ERROR(Status)) DriverImage = nullptr;
    return Status;
  }

  testnic::Nic &AddNic(const testnic::Mac &Address, uint8_t PciDevice = 3, std::optional<uint16_t> Vlan = {}) {
    // The vector owns each controller through a pointer, so the returned reference stays valid
    // when later calls make the vector grow.
    Nics.push_back(testnic::Add(Address, PciDevice, Vlan));
    EXPECT_NE(Nics.back(), nullptr);
    return *Nics.back();
  }

  void SetInitiatorName(const char *Name = kInitiatorName) {
    std::u16string Variable = u"I_NAME";
    // Attributes 3 are non-volatile plus boot-service access; the stored size counts the
    // terminating NUL.
    ASSERT_EQ(Rt()->SetVariable(Variable.data(), &gEfiIScsiInitiatorNameProtocolGuid, 3, std::strlen(Name) + 1,
                                const_cast<char *>(Name)),
              EFI_SUCCESS);
  }
  void StorePort(const testnic::Nic &N, const IScsiPortVariable &Port, const IScsiPortChapVariable &Auth = Chap()) {
    // The variable name comes from the MAC address and VLAN, so two controllers with one address
    // but different VLANs can be configured apart.
    std::u16string Name = testnic::MacName(N.Address, N.Vlan);
    ASSERT_EQ(Rt()->SetVariable(Name.data(), &gEfiIScsiInitiatorNameProtocolGuid, 3, sizeof(Port),
                                const_cast<IScsiPortVariable *>(&Port)),
              EFI_SUCCESS);
    ASSERT_EQ(Rt()->SetVariable(Name.data(), &kChapVariableGuid, 3, sizeof(Auth),
                                const_cast<IScsiPortChapVariable *>(&Auth)),
              EFI_SUCCESS);
  }

  EFI_STATUS Connect(const testnic::Nic &N) { return Bs()->ConnectController(N.Handle, nullptr, nullptr, FALSE); }

  // The TCP child the driver holds for the controller (how the platform reaches the port).
  EFI_HANDLE PortChild(const testnic::Nic &N) {
    // Goes through every handle with TCPv4 and reads who has it open; returns null when no handle
    // matches or the lookup fails.
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &gEfiTcp4ProtocolGuid, nullptr, &Count, &Handles))) return nullptr;
    EFI_HANDLE Found = nullptr;
    for (UINTN I = 0; I < Count && Found == nullptr; I++) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = nullptr;
      UINTN OpenCount = 0;
      if (EFI_ERROR(Bs()->OpenProtocolInformation(Handles[I], &gEfiTcp4ProtocolGuid, &Opens, &OpenCount))) continue;
      for (UINTN J = 0; J < OpenCount; J++) {
        // All three must hold: opened by a driver, on behalf of this controller, and by the image
        // under test. Other agents may have the same protocol open.
        if ((Opens[J].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && Opens[J].ControllerHandle == N.Handle &&
            Opens[J].AgentHandle == DriverImage) {
          Found = Handles[I];
        }
      }
      // The firmware allocates this list anew for each handle, so it is freed in every pass; a
      // failed query skips to the next handle before this point.
      Bs()->FreePool(Opens);
    }
    Bs()->FreePool(Handles);
    return Found;
  }
  EFI_STATUS Stop(const testnic::Nic &N) {
    // The driver is disconnected from the TCP child, not from the controller's own handle, so a
    // port without a child gives EFI_NOT_FOUND.
    EFI_HANDLE Child = PortChild(N);
    return Child == nullptr ? EFI_NOT_FOUND : Bs()->DisconnectController(Child, DriverImage, nullptr);
  }

  // Handles that carry the protocol (empty when none).
  std::vector<EFI_HANDLE> HandlesWith(EFI_GUID Guid) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) return {};
    // Copied out before the firmware's pool buffer is freed.
    std::vector<EFI_HANDLE> Out(Handles, Handles + Count);
    Bs()->FreePool(Handles);
    return Out;
  }
  bool Has(EFI_HANDLE Handle, EFI_GUID Guid) {
    VOID *Interface = nullptr;
    return !EFI_ERROR(Bs()->HandleProtocol(Handle, &Guid, &Interface));
  }

  // Set between a successful LoadDriver and a successful Unload; PortChild also uses it to
  // recognise the driver's own opens.
  EFI_HANDLE DriverImage = nullptr;
  std::vector<std::unique_ptr<testnic::Nic>> Nics;
};

}  // namespace blockwiretest
