// The tests' IPv4 configuration 2 protocol (Ip4ConfigStub.h).
#include "Ip4ConfigStub.h"

#include <HostFirmware/Harness.h>

#include <cstring>

namespace {

// The protocol is the record's first member.
Ip4ConfigStub *StubOf(EFI_IP4_CONFIG2_PROTOCOL *This) { return reinterpret_cast<Ip4ConfigStub *>(This); }

// Sizes are checked before the record is touched, so a refused call leaves the earlier settings as
// they were. Addresses is just a typed view of Data and is used by the two list cases alone.
EFI_STATUS EFIAPI SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, VOID *Data) {
  Ip4ConfigStub *Stub = StubOf(This);
  // Null data is accepted with a size of 0, which empties a gateway or DNS list. For the policy
  // the same call fails the size check below.
  if (Data == nullptr && Size != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Addresses = static_cast<EFI_IPv4_ADDRESS *>(Data);
  switch (Type) {
    case Ip4Config2DataTypePolicy:
      if (Size != sizeof(EFI_IP4_CONFIG2_POLICY)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      Stub->Policy = *static_cast<EFI_IP4_CONFIG2_POLICY *>(Data);
      Stub->PolicyWrites++;
      return EFI_SUCCESS;
    case Ip4Config2DataTypeGateway:
    case Ip4Config2DataTypeDnsServer:
      // The list must be whole 4-byte addresses: 8 bytes store two of them, 6 bytes are refused.
      // The assignment replaces the former list and does not append to it.
      if (Size % sizeof(EFI_IPv4_ADDRESS) != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      (Type == Ip4Config2DataTypeGateway ? Stub->Gateways : Stub->DnsServers)
          .assign(Addresses, Addresses + Size / sizeof(EFI_IPv4_ADDRESS));
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS EFIAPI GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data) {
  Ip4ConfigStub *Stub = StubOf(This);
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Just the policy can be read back through the protocol; tests look at the gateway and DNS lists
  // directly in the record.
  if (Type != Ip4Config2DataTypePolicy) {
    return EFI_UNSUPPORTED;
  }
  // A short or null buffer is answered with the size needed, so a caller can ask with *Size = 0
  // and call again.
  if (*Size < sizeof(EFI_IP4_CONFIG2_POLICY) || Data == nullptr) {
    *Size = sizeof(EFI_IP4_CONFIG2_POLICY);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, &Stub->Policy, sizeof Stub->Policy);
  *Size = sizeof Stub->Policy;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Notify(EFI_IP4_CONFIG2_PROTOCOL *, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT) { return EFI_UNSUPPORTED; }

}  // namespace

EFI_STATUS Ip4ConfigStub::Install(EFI_HANDLE Controller) {
  // Notify stands in both the register and the unregister slot. The boot services keep the address
  // of Protocol, so the record must not move or go away before Uninstall.
  Protocol = {SetData, GetData, Notify, Notify};
  mController = Controller;
  return hostfw::SystemTable()->BootServices->InstallProtocolInterface(&mController, &gEfiIp4Config2ProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &Protocol);
}

void Ip4ConfigStub::Uninstall() {
  // A null handle means not installed, or already removed, which makes a second call harmless.
  if (mController != nullptr) {
    hostfw::SystemTable()->BootServices->UninstallProtocolInterface(mController, &gEfiIp4Config2ProtocolGuid,
                                                                   &Protocol);
    mController = nullptr;
  }
}
