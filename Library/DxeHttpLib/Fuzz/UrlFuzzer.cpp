// Fuzz target: any bytes as a URL (the first byte says whether it is the
// authority of a CONNECT request), then every accessor over the fields that
// were found. The text lies in an exactly-sized heap block; a decoded host
// or path holding a control character is a finding, and so is pool left
// behind.
#include <Library/HttpLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Sim/Fuzz.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "HttpFuzzSupport.h"

namespace {

void CheckDecoded(EFI_STATUS Status, CHAR8 *Text) {
  if (EFI_ERROR(Status)) {
    return;
  }
  for (const CHAR8 *At = Text; *At != '\0'; At++) {
    if ((UINT8)*At < 0x20 || (UINT8)*At == 0x7F) {
      std::abort();
    }
  }
  FreePool(Text);
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  httpfuzz::NoPoolLeft Check;
  size_t Length = Size - 1;
  std::unique_ptr<CHAR8[]> Url(new CHAR8[Length]);
  std::memcpy(Url.get(), Data + 1, Length);

  UrlParts *Parts = nullptr;
  if (EFI_ERROR(UrlParse(Url.get(), (UINT32)Length, (BOOLEAN)(Data[0] & 1), &Parts))) {
    return 0;
  }
  CHAR8 *Text = nullptr;
  CheckDecoded(UrlHostName(Url.get(), Parts, &Text), Text);
  Text = nullptr;
  CheckDecoded(UrlPath(Url.get(), Parts, &Text), Text);
  UINT16 Port;
  UrlPort(Url.get(), Parts, &Port);
  EFI_IPv4_ADDRESS Ip4;
  UrlHostIp4(Url.get(), Parts, &Ip4);
  EFI_IPv6_ADDRESS Ip6;
  UrlHostIp6(Url.get(), Parts, &Ip6);
  UrlFree(Parts);
  return 0;
}
