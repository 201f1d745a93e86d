/** @file
  The wake decision: which waking vector of the FACS is entered, and in
  which processor mode, as ACPI prescribes for each form.

  A non-zero 64-bit field (X_Firmware_Waking_Vector) wins over the 32-bit
  field. It is entered in long mode only when the operating system asks for
  it (OSPM flag 64BIT_WAKE_F) and the FACS offers it (flag
  64BIT_WAKE_SUPPORTED_F); both flags exist from version 2 of the structure
  on, in every later version too. Otherwise it is entered in 32-bit protected
  mode with paging off, which only reaches the first 4 GB. The 32-bit field
  is a real-mode vector, entered by the boot-script executor's routine.
**/
#include "Sleepreturn.h"

S3_WAKE_MODE
S3WakeModeOfFacs (
  IN CONST EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE  *Facs
  )
{
  if ((Facs == nullptr) ||
      (Facs->Signature != EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE) ||
      (Facs->Length < sizeof (*Facs)))
  {
    return S3WakeNoFacs;
  }

  if (Facs->XFirmwareWakingVector != 0) {
    if ((Facs->Version >= EFI_ACPI_FACS_VERSION_WITH_64BIT_WAKE) &&
        ((Facs->OspmFlags & EFI_ACPI_OSPM_64BIT_WAKE_F) != 0))
    {
      return ((Facs->Flags & EFI_ACPI_64BIT_WAKE_SUPPORTED_F) != 0) ? S3WakeLongMode : S3WakeLongModeNotOffered;
    }

    return (Facs->XFirmwareWakingVector > MAX_UINT32) ? S3WakeVectorOutOfReach : S3WakeProtectedMode;
  }

  return (Facs->FirmwareWakingVector != 0) ? S3WakeRealMode : S3WakeNoVector;
}
