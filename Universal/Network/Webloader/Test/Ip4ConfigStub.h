// A small IPv4 configuration 2 protocol for the tests' controllers: it
// keeps what HTTP boot sets (policy, gateway, DNS servers) so that the
// tests can look at it; it configures nothing itself (the HTTP stand-in
// puts the station address on the interface).
#pragma once

#include <Protocol/Ip4Config2.h>

#include <vector>

struct Ip4ConfigStub {
  EFI_IP4_CONFIG2_PROTOCOL Protocol{};  // first, so that This leads to the record
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
  std::vector<EFI_IPv4_ADDRESS> Gateways;
  std::vector<EFI_IPv4_ADDRESS> DnsServers;
  unsigned PolicyWrites = 0;

  // Installs the protocol on Controller.
  EFI_STATUS Install(EFI_HANDLE Controller);
  void Uninstall();

 private:
  EFI_HANDLE mController = nullptr;
};
