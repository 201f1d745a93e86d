/** @file
  IPv4 address tests in host byte order, IPv6 prefix tests and the random
  seed.
**/
#include <Library/NetLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Entry n has the n most significant bits set.
extern "C" CONST UINT32 gIp4AllMasks[IP4_MASK_NUM] = {
  0x00000000, 0x80000000, 0xC0000000, 0xE0000000, 0xF0000000, 0xF8000000, 0xFC000000, 0xFE000000,
  0xFF000000, 0xFF800000, 0xFFC00000, 0xFFE00000, 0xFFF00000, 0xFFF80000, 0xFFFC0000, 0xFFFE0000,
  0xFFFF0000, 0xFFFF8000, 0xFFFFC000, 0xFFFFE000, 0xFFFFF000, 0xFFFFF800, 0xFFFFFC00, 0xFFFFFE00,
  0xFFFFFF00, 0xFFFFFF80, 0xFFFFFFC0, 0xFFFFFFE0, 0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFE,
  0xFFFFFFFF,
};

// Walks the mask table from the empty mask upwards. 0xFFFFFF00 matches at index 24. A mask with a
// hole, such as 0xFF00FF00, matches nothing, and the index returned is then IP4_MASK_MAX + 1,
// which callers can test for.
extern "C" INTN
EFIAPI
NetMaskPrefixLength (
  UINT32  NetMask
  )
{
  INTN  Index = 0;
  while ((Index <= IP4_MASK_MAX) && (gIp4AllMasks[Index] != NetMask)) {
    Index++;
  }

  return Index;
}

extern "C" INTN
EFIAPI
NetIp4AddressClass (
  UINT32  Address
  )
{
  UINT8  ByteOne = (UINT8) (Address >> 24);
  if (ByteOne < 0x80) {
    return IP4_ADDR_CLASSA;
  } else if (ByteOne < 0xC0) {
    return IP4_ADDR_CLASSB;
  } else if (ByteOne < 0xE0) {
    return IP4_ADDR_CLASSC;
  } else if (ByteOne < 0xF0) {
    return IP4_ADDR_CLASSD;
  }

  return IP4_ADDR_CLASSE;
}

// Both arguments are in host byte order, and the mask must not be zero.
extern "C" BOOLEAN
EFIAPI
NetIsIp4Unicast (
  UINT32  Ip,
  UINT32  NetMask
  )
{
  ASSERT (NetMask != 0);

  if ((Ip == 0) || (Ip == 0xFFFFFFFF)) {
    return FALSE;
  }

  // With mask 0xFFFFFF00, 0xC0A80107 has host part 7 and passes. 0xC0A80100 (host part 0) and
  // 0xC0A801FF (host part 0xFF, equal to ~NetMask) are the network and its broadcast address and
  // fail.
  UINT32  HostPart = Ip & ~NetMask;
  return (BOOLEAN) ((HostPart != 0) && (HostPart != ~NetMask));
}

extern "C" BOOLEAN
EFIAPI
NetIp6IsAllZero (
  CONST EFI_IPv6_ADDRESS  *Ip6
  )
{
  for (UINTN Index = 0; Index < sizeof (Ip6->Addr); Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }

  return TRUE;
}

extern "C" BOOLEAN
EFIAPI
NetIp6PrefixEqual (
  CONST EFI_IPv6_ADDRESS  *Ip1,
  CONST EFI_IPv6_ADDRESS  *Ip2,
  UINT8                   PrefixLength
  )
{
  ASSERT (PrefixLength <= 128);

  UINT8  Bytes = PrefixLength / 8;
  UINT8  Bits  = PrefixLength % 8;
  if (CompareMem (Ip1->Addr, Ip2->Addr, Bytes) != 0) {
    return FALSE;
  }

  // This return also keeps a 128-bit prefix from reading Addr[16], one past the end of the
  // address.
  if (Bits == 0) {
    return TRUE;
  }

  // For a 60-bit prefix, Bytes is 7 and Bits is 4, so the mask 0xF0 compares the upper half of
  // byte 7.
  UINT8  Mask = (UINT8) (0xFF << (8 - Bits));
  return (BOOLEAN) ((Ip1->Addr[Bytes] & Mask) == (Ip2->Addr[Bytes] & Mask));
}

extern "C" UINT32
EFIAPI
NetRandomSeed (
  VOID
  )
{
  // Zeroed first, so that the fields mixed in below have a defined value whatever GetTime fills
  // in.
  EFI_TIME  Time = {};
  gRT->GetTime (&Time, nullptr);

  UINT32  Seed = ((UINT32) (UINT8) ~Time.Hour << 24) | ((UINT32) Time.Day << 16) | ((UINT32) Time.Minute << 8) |
                 Time.Second;
  Seed ^= Time.Nanosecond;
  Seed ^= (UINT32) Time.Year << 7;

  // The count rises with each call, so two seeds taken at the same clock reading still differ.
  UINT64  MonotonicCount = 0;
  gBS->GetNextMonotonicCount (&MonotonicCount);
  return Seed + (UINT32) MonotonicCount;
}
