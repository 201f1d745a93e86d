/** @file
  Every MTRR of the processor as one record: read, and written in one change.
**/
#include <Library/BaseLib.h>

#include "MtrrLibInternal.h"

extern "C" {

// Copies the fixed MTRRs, the variable pairs and the default-type register between the MSRs and a
// caller-owned record. Reading takes no precautions, while writing runs between MtrrBeginChange
// and MtrrEndChangeRestoreCache. Without MTRR support both routines hand the record back and touch
// neither it nor the MSRs.
MTRR_SETTINGS * EFIAPI MtrrGetAllMtrrs (MTRR_SETTINGS *Settings)
{
  UINT32  Count;

  if (!IsMtrrSupported ()) {
    return Settings;
  }

  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    Settings->Fixed.Mtrr[Index] = ReadMsr64 (mMtrrFixedTable[Index].Msr);
  }

  Count = MtrrVariableCount ();
  // Record slots from Count on are not written and keep what the caller had there.
  for (UINT32 Pair = 0; Pair < Count; Pair++) {
    Settings->Variables.Mtrr[Pair].Base = ReadMsr64 (MtrrVariableBaseMsr (Pair));
    Settings->Variables.Mtrr[Pair].Mask = ReadMsr64 (MtrrVariableBaseMsr (Pair) + 1);
  }

  Settings->MtrrDefType = ReadMsr64 (MSR_IA32_MTRR_DEF_TYPE);
  return Settings;
}

MTRR_SETTINGS * EFIAPI MtrrSetAllMtrrs (MTRR_SETTINGS *Settings)
{
  MTRR_CONTEXT  Context;
  UINT32        Count;

  if (!IsMtrrSupported ()) {
    return Settings;
  }

  MtrrBeginChange (&Context);
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    WriteMsr64 (mMtrrFixedTable[Index].Msr, Settings->Fixed.Mtrr[Index]);
  }

  Count = MtrrVariableCount ();
  for (UINT32 Pair = 0; Pair < Count; Pair++) {
    WriteMsr64 (MtrrVariableBaseMsr (Pair), Settings->Variables.Mtrr[Pair].Base);
    WriteMsr64 (MtrrVariableBaseMsr (Pair) + 1, Settings->Variables.Mtrr[Pair].Mask);
  }

  // The record's own enable bits switch the MTRRs back on.
  WriteMsr64 (MSR_IA32_MTRR_DEF_TYPE, Settings->MtrrDefType);
  // MtrrEndChange would force both enable bits on; this variant keeps them as the record has them.
  MtrrEndChangeRestoreCache (&Context);
  return Settings;
}

} // extern "C"
