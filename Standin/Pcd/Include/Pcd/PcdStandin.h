// A stand-in for the PCD DXE driver in the host build: the token-number
// PCD protocol over the firmware's DXE tokens (0x0F to 0x16 of
// Universal/PCD/Tokens.txt, with their defaults), for images that read and
// set those tokens where Knobstore cannot run (it needs the PEI database
// in a HOB and its own firmware file).
//
//   pcdstandin::Install(St);
//   ... run an image that calls PcdSet32 ...
//   EXPECT_EQ(pcdstandin::Value(0x12), 1024u);
//
// A token outside the table reads as 0 and refuses a set with
// EFI_NOT_FOUND; a set of the wrong width is EFI_INVALID_PARAMETER, as in
// Knobstore. The token-space (Ex) members and callbacks are unsupported.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace pcdstandin {

// Installs the protocol on a new handle with every token at its default.
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

uint64_t Value(UINTN Token);
// Sets a token as if an earlier image had (not recorded as a set).
void SetValue(UINTN Token, uint64_t Value);

struct SetRecord {
  UINTN Token;
  uint64_t Value;
};
// Every set the images made, in order.
std::vector<SetRecord> Sets();

// Every set of the token answers Status from now on (EFI_SUCCESS: sets work again).
void FailSets(UINTN Token, EFI_STATUS Status);

// Called after each set an image made (quil-dxe-run prints them).
void OnSet(std::function<void(const SetRecord &)> Hook);

}  // namespace pcdstandin
