// Network controllers with MAC and VLAN device paths and their sample setup
// form sets. Each form set is a package list of its own whose driver handle
// is the handle it configures, with a configuration access that keeps no
// store (ExtractConfig and RouteConfig answer EFI_NOT_FOUND).
#include <NicStandin/NicStandin.h>

#include <Devices/Devices.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/PciIo.h>

#include <cstring>
#include <memory>

#include "NicControllerHii.h"
#include "NicPortHii.h"
#include "NicVlanHii.h"

namespace nicstd {

// Builds a family of controller handles, PCI function, port and VLANs, by extending device paths,
// and registers a form set on each when asked to. Install has to run first, since it supplies the
// boot services and the driver handle that AddNic works with. One process-wide State holds both,
// along with the path bytes the firmware points to and the configuration access shared by the form
// sets.
const EFI_GUID ControllerFormSet = NIC_CONTROLLER_FORM_SET_GUID;
const EFI_GUID PortFormSet = NIC_PORT_FORM_SET_GUID;
const EFI_GUID VlanFormSet = NIC_VLAN_FORM_SET_GUID;

namespace {

using Bytes = std::vector<uint8_t>;

// Setting Progress to the start of Request tells the caller that no part of it was processed.
// Results is left unwritten, so a caller must not use it after EFI_NOT_FOUND.
EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                           EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

struct State {
  EFI_BOOT_SERVICES *Boot = nullptr;
  EFI_HANDLE Driver = nullptr;  // the agent of the ports' PCI I/O opens
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access{ExtractConfig, RouteConfig, Callback};
  // The protocol interface is a pointer to these bytes, so a path must live as long as its handle
  // is in use. Install replaces the State and frees them all.
  std::vector<std::unique_ptr<Bytes>> Paths;  // installed device paths stay put
};

State &Current() {
  static State S;
  return S;
}

// Copies a handle's device path, end node included; the result is empty if the handle has none.
Bytes PathOf(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Current().Boot->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Interface))) return {};
  const uint8_t *Path = static_cast<const uint8_t *>(Interface);
  // Each node holds its length in bytes 2 and 3, low byte first. For PciRoot(0)/Pci(3,0) the walk
  // adds 12 and 6, stops at offset 18 and copies 22 bytes with the end node.
  size_t Size = 0;
  while (Path[Size] != END_DEVICE_PATH_TYPE) Size += size_t(Path[Size + 2] | (Path[Size + 3] << 8));
  return Bytes(Path, Path + Size + END_DEVICE_PATH_LENGTH);
}

// Path with Node put in front of its end node.
Bytes Appended(const Bytes &Path, const Bytes &Node) {
  // Path must finish with its 4-byte end node, which is cut off here and put back after Node. A
  // 22-byte path and a 37-byte MAC node give 59 bytes.
  Bytes Out(Path.begin(), Path.end() - END_DEVICE_PATH_LENGTH);
  Out.insert(Out.end(), Node.begin(), Node.end());
  Out.insert(Out.end(), Path.end() - END_DEVICE_PATH_LENGTH, Path.end());
  return Out;
}

template <typename T>
Bytes NodeBytes(const T &Node) {
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Node);
  return Bytes(Raw, Raw + sizeof Node);
}

// A new handle with the device path; nullptr on failure.
EFI_HANDLE NewPathHandle(const Bytes &Path) {
  State &S = Current();
  // The copy goes into State before the install, because the caller's Path may be a temporary.
  S.Paths.push_back(std::make_unique<Bytes>(Path));
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(S.Boot->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 S.Paths.back()->data()))) {
    return nullptr;
  }
  return Handle;
}

// The package list of one form set (strings and forms of HiiPack's blobs),
// with the configuration access on the handle it configures.
EFI_HII_HANDLE AddFormSet(EFI_HANDLE Handle, const EFI_GUID &FormSet, const UINT8 *Strings, const UINT8 *Forms) {
  State &S = Current();
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(S.Boot->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database))) return nullptr;
  // Reserves room for the list header, which is filled in last, once the total size is known.
  Bytes List(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const UINT8 *Blob : {Strings, Forms}) {
    uint32_t Length;
    std::memcpy(&Length, Blob, sizeof Length);
    // A blob starts with a 4-byte length that counts itself, so a length of 100 means 96 bytes of
    // package data after it.
    List.insert(List.end(), Blob + sizeof Length, Blob + Length);
  }
  EFI_HII_PACKAGE_HEADER End = {};
  End.Length = sizeof End;
  End.Type = EFI_HII_PACKAGE_END;
  List.insert(List.end(), reinterpret_cast<uint8_t *>(&End), reinterpret_cast<uint8_t *>(&End) + sizeof End);
  // The size covers this header, both packages and the end package.
  EFI_HII_PACKAGE_LIST_HEADER Header{FormSet, uint32_t(List.size())};
  std::memcpy(List.data(), &Header, sizeof Header);
  EFI_HII_HANDLE Hii = nullptr;
  // The access goes on the handle first, so it is in place when the package list names that handle
  // as its driver. If this install fails, the list is not added.
  if (EFI_ERROR(S.Boot->InstallProtocolInterface(&Handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 &S.Access)) ||
      EFI_ERROR(Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                                         Handle, &Hii))) {
    return nullptr;
  }
  return Hii;
}

}  // namespace

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  State &S = Current();
  S = State{};
  S.Boot = SystemTable->BootServices;
  // This GUID serves only to obtain a handle: installing any interface on a null handle creates
  // one, which then acts as the driver in OpenProtocol.
  static const EFI_GUID DriverGuid = {0x2F6E1C93, 0x5A7B, 0x4D20, {0x8C, 0x41, 0xB7, 0x09, 0xE3, 0x5D, 0x62, 0xAF}};
  static int DriverMark;
  return S.Boot->InstallProtocolInterface(&S.Driver, const_cast<EFI_GUID *>(&DriverGuid), EFI_NATIVE_INTERFACE,
                                          &DriverMark);
}

Nic AddNic(const NicScript &Script) {
  State &S = Current();
  Nic Out;
  Out.Pci = devices::AddPciFunction(Script.PciDevice, 0x02, 0x00);
  if (Out.Pci == nullptr) return {};

  MAC_ADDR_DEVICE_PATH Mac{};
  // The length is stored as low and high byte; the node is shorter than 256 bytes, so the high
  // byte is 0.
  Mac.Header = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof Mac, 0}};
  // Fills the first six bytes of a longer address field; the rest stays zero.
  std::memcpy(&Mac.MacAddress, Script.Mac.data(), Script.Mac.size());
  Mac.IfType = 1;  // Ethernet
  Bytes PortPath = Appended(PathOf(Out.Pci), NodeBytes(Mac));
  Out.Port = NewPathHandle(PortPath);
  VOID *PciIo = nullptr;
  if (Out.Port == nullptr ||
      EFI_ERROR(S.Boot->OpenProtocol(Out.Pci, &gEfiPciIoProtocolGuid, &PciIo, S.Driver, Out.Port,
                                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))) {
    return {};
  }
  for (uint16_t Id : Script.Vlans) {
    VLAN_DEVICE_PATH Vlan{};
    Vlan.Header = {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof Vlan, 0}};
    Vlan.VlanId = Id;
    // Each VLAN extends the port's path, not the previous VLAN's, so they are siblings in the
    // order of Script.Vlans.
    EFI_HANDLE Child = NewPathHandle(Appended(PortPath, NodeBytes(Vlan)));
    if (Child == nullptr) return {};
    Out.Vlans.push_back(Child);
  }
  if (!Script.Forms) return Out;

  Out.Forms.push_back(AddFormSet(Out.Pci, ControllerFormSet, NicControllerStrings, NicControllerBin));
  Out.Forms.push_back(AddFormSet(Out.Port, PortFormSet, NicPortStrings, NicPortBin));
  for (EFI_HANDLE Child : Out.Vlans) Out.Forms.push_back(AddFormSet(Child, VlanFormSet, NicVlanStrings, NicVlanBin));
  // One failed form set makes the whole result empty, so a caller never gets a Forms list with
  // gaps.
  for (EFI_HII_HANDLE Hii : Out.Forms) {
    if (Hii == nullptr) return {};
  }
  return Out;
}

}  // namespace nicstd
