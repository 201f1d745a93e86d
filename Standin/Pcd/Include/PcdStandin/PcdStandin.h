// Stand-in for the PCD DXE driver (host build only): the token-number PCD
// protocol over the DXE tokens with the defaults of the firmware's database
// (Universal/PCD/Tokens.txt), so that DXE images that read or set dynamic
// PCDs by number run in the host firmware without the PEI phase.
//
//   pcdstd::Install(St);
//   pcdstd::Set(0x16, 1);                    // TestKeyWarning
//   ... the image runs ...
//   EXPECT_EQ(pcdstd::Get(0x12), 1024u);     // what the image set
//
// A new firmware (hostfw::Start) needs a new Install(), which forgets
// every value set before.
#pragma once

#include <Uefi.h>

#include <cstdint>

namespace pcdstd {

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

// Values by token number (a token the database does not have reads 0 and
// cannot be set from an image).
uint64_t Get(UINTN Token);
void Set(UINTN Token, uint64_t Value);
// How many sets the images made since Install().
unsigned SetCount();

}  // namespace pcdstd
