/** @file
  Boardsetup, the platform configuration driver: it keeps the preferred
  resolution of the graphics console in the "PlatformConfig" variable,
  applies it to the configuration database at every start (tokens 0x12 and
  0x13, which the graphics console reads), and offers a setup form that
  shows the preference and lets the user pick one of the modes of the
  graphics output device.
**/
#ifndef QUIL_BOARDSETUP_H_
#define QUIL_BOARDSETUP_H_

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>

/// Vendor of "PlatformConfig", the form set, and the form's buffer store.
#define PLATFORM_CONFIG_GUID \
  { 0x7235C51C, 0x0C80, 0x4CAB, { 0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1 } }

/// File GUID of the image, name of its package list and of its vendor
/// device-path node.
#define PLATFORM_FORMS_FILE_GUID \
  { 0xD9DCC5DF, 0x4007, 0x435E, { 0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2 } }

/// Configuration-database tokens the stored preference goes to.
#define BOARDSETUP_TOKEN_ACTIVE_VIDEO_WIDTH   0x12
#define BOARDSETUP_TOKEN_ACTIVE_VIDEO_HEIGHT  0x13

#pragma pack(1)
///
/// The "PlatformConfig" variable.
///
typedef struct {
  UINT32    HorizontalResolution;
  UINT32    VerticalResolution;
} PlatformConfigRecord;

///
/// The "MainFormState" buffer store of the form.
///
typedef struct {
  CHAR16    CurrentPreferredResolution[16];  ///< "%Ldx%Ld" of the stored pair, or "Unset"
  UINT32    NextPreferredResolution;         ///< index into mGopModes
} MainFormStateRecord;
#pragma pack()

static_assert (sizeof (PlatformConfigRecord) == 8, "variable layout");
static_assert (OFFSET_OF (PlatformConfigRecord, VerticalResolution) == 4, "variable layout");
static_assert (sizeof (MainFormStateRecord) == 36, "store layout");
static_assert (OFFSET_OF (MainFormStateRecord, NextPreferredResolution) == 32, "store layout");

/// What ReadPlatformConfig found besides the record.
typedef UINT64  PlatformConfigFlags;
constexpr PlatformConfigFlags  ResolutionPresent  = BIT0;   ///< the stored value has at least 8 bytes
constexpr PlatformConfigFlags  StoredRecordLarger = BIT63;  ///< it has more

typedef struct {
  UINT32    HorizontalResolution;
  UINT32    VerticalResolution;
} GopModeRecord;

extern "C" {
EFI_STATUS EFIAPI BoardsetupEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI BoardsetupUnload (EFI_HANDLE ImageHandle);
}

//
// The variable (PlatformConfig.cpp).
//
EFI_STATUS
ReadPlatformConfig (
  PlatformConfigRecord  *Record,
  PlatformConfigFlags   *Flags
  );

EFI_STATUS
WritePlatformConfig (
  CONST PlatformConfigRecord  *Record
  );

/// The stored preference into tokens 0x12 and 0x13, when there is one.
EFI_STATUS
ExecutePlatformConfig (
  VOID
  );

//
// The form (PlatformForm.cpp).
//
extern EFI_GUID                        PlatformConfigFormSetGuid;
extern EFI_GUID                        PlatformFormsFileGuid;
extern EFI_HII_HANDLE                  mPlatformHiiHandle;
extern GopModeRecord                   *mGopModes;
extern UINTN                           mGopModeCount;
extern EFI_HII_CONFIG_ACCESS_PROTOCOL  mPlatformConfigAccess;

/// The modes of the first graphics output device whose list can be built
/// go into the form; later devices are ignored.
VOID
EFIAPI
OnGraphicsOutputInstalled (
  EFI_EVENT  Event,
  VOID       *Context
  );

EFI_STATUS
BuildMainFormState (
  MainFormStateRecord  *State
  );

#endif // QUIL_BOARDSETUP_H_
