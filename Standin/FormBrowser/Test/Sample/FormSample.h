/** @file
  The sample form driver: its buffer store and entry points.
**/
#ifndef QUIL_FORM_SAMPLE_H_
#define QUIL_FORM_SAMPLE_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

/// The longest sample password, in characters.
#define SAMPLE_PASSWORD_MAX  12

#pragma pack(push, 1)
/// The "SampleData" buffer store; the offsets are those of the forms.
typedef struct {
  UINT8     Enable;
  UINT8     Count;
  UINT16    Mask;
  UINT16    Offset;
  UINT8     Mode;
  UINT8     Order[4];
  UINT8     Level;
  CHAR16    Name[16];
  UINT32    Size;
  UINT8     Hidden;
  UINT8     LastSwitch;
  UINT8     Reserved[2];
} SampleData;
#pragma pack(pop)
static_assert (sizeof (SampleData) == 52, "the forms' store size");
static_assert (OFFSET_OF (SampleData, Name) == 12, "the forms' offsets");
static_assert (OFFSET_OF (SampleData, Size) == 44, "the forms' offsets");

extern "C" {
EFI_STATUS EFIAPI FormSampleEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FormSampleUnload (EFI_HANDLE ImageHandle);
}

#endif // QUIL_FORM_SAMPLE_H_
