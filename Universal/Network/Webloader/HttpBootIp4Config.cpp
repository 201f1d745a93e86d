/** @file
  What an IPv4 boot attempt sets through the controller's IPv4
  configuration 2 protocol: a static policy while it runs DHCP itself, the
  gateway, and the DNS servers of the chosen offer.
**/
#include "Webloader.h"

EFI_STATUS
HttpBootApplyIp4Policy (
  HttpBootControllerContext  *Private
  )
{
  EFI_IP4_CONFIG2_POLICY  Policy;
  UINTN                   DataSize;
  EFI_STATUS              Status;

  DataSize = sizeof (Policy);
  Status   = Private->Ip4Config2->GetData (Private->Ip4Config2, Ip4Config2DataTypePolicy, &DataSize, &Policy);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Policy != Ip4Config2PolicyStatic) {
    Policy = Ip4Config2PolicyStatic;
    Status = Private->Ip4Config2->SetData (Private->Ip4Config2, Ip4Config2DataTypePolicy, sizeof (Policy), &Policy);
  }

  return Status;
}

EFI_STATUS
HttpBootApplyIp4Gateway (
  HttpBootControllerContext  *Private
  )
{
  CONST UINT8  *Gateway = Private->GatewayIp.v4.Addr;

  if ((Gateway[0] | Gateway[1] | Gateway[2] | Gateway[3]) == 0) {
    return EFI_SUCCESS;
  }

  return Private->Ip4Config2->SetData (Private->Ip4Config2, Ip4Config2DataTypeGateway, sizeof (EFI_IPv4_ADDRESS),
                                       &Private->GatewayIp.v4);
}

EFI_STATUS
HttpBootApplyIp4Dns (
  HttpBootControllerContext  *Private,
  UINTN                      DataLength,
  VOID                       *DnsServerData
  )
{
  return Private->Ip4Config2->SetData (Private->Ip4Config2, Ip4Config2DataTypeDnsServer, DataLength, DnsServerData);
}
