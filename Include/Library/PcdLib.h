/** @file
  Platform configuration values.

  Fixed values are constants of each image, the same in every image. Dynamic
  values are read and set by token number through the PCD library of the
  image's phase (PEI or DXE).
**/
#ifndef QUIL_PCD_LIB_H_
#define QUIL_PCD_LIB_H_

#include <Base.h>

//
// Fixed values. The names are the ones assertion texts show.
//
static constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength = 1000000;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength   = 1000000;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumLinkedListLength    = 1000000;
static constexpr BOOLEAN _gPcd_FixedAtBuild_PcdListMembershipCheck       = 0;
static constexpr UINT16 _gPcd_FixedAtBuild_PcdDebugOutputPort            = 0x402;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdDebugLevel                 = 0x8000004F;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdDebugLevelBuildMask        = 0xFFFFFFFF;
static constexpr UINT8  _gPcd_FixedAtBuild_PcdDebugFeatureMask           = 0x2F;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdSpinLockTimeoutUs          = 10000000;
static constexpr UINT8  _gPcd_FixedAtBuild_PcdPerformanceFeatureMask     = 0;
static constexpr UINT64 _gPcd_FixedAtBuild_PcdSerialRegisterBase         = 0x3F8;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdSerialBaudRate             = 115200;
static constexpr UINT8  _gPcd_FixedAtBuild_PcdSerialLineControl          = 0x07;
static constexpr UINT64 _gPcd_FixedAtBuild_PcdPciExpressBaseAddress      = 0x80000000;
static constexpr BOOLEAN _gPcd_FixedAtBuild_PcdSmmSmramRequire           = 0;
// The lock-box store: RAM the platform module reserves, found again on S3 resume.
static constexpr UINT32 _gPcd_FixedAtBuild_PcdLockBoxStorageBase         = 0x806000;
static constexpr UINT32 _gPcd_FixedAtBuild_PcdLockBoxStorageSize         = 0x1000;

#define FixedPcdGet8(Name)     _gPcd_FixedAtBuild_##Name
#define FixedPcdGet16(Name)    _gPcd_FixedAtBuild_##Name
#define FixedPcdGet32(Name)    _gPcd_FixedAtBuild_##Name
#define FixedPcdGet64(Name)    _gPcd_FixedAtBuild_##Name
#define FixedPcdGetBool(Name)  _gPcd_FixedAtBuild_##Name

//
// Dynamic values: system-wide token numbers (PEI tokens first).
//
#define _PCD_TOKEN_PcdHostBridgeDeviceId  2U
// The DXE database's tokens that setup reads and sets.
#define _PCD_TOKEN_BootTimeoutSetting     0x0FU
#define _PCD_TOKEN_ActiveVideoWidth       0x12U
#define _PCD_TOKEN_ActiveVideoHeight      0x13U
#define _PCD_TOKEN_SetupVideoWidth        0x14U
#define _PCD_TOKEN_SetupVideoHeight       0x15U
#define _PCD_TOKEN_TestKeyWarning         0x16U

#define PcdGet8(Name)      LibPcdGet8 (_PCD_TOKEN_##Name)
#define PcdGet16(Name)     LibPcdGet16 (_PCD_TOKEN_##Name)
#define PcdGet32(Name)     LibPcdGet32 (_PCD_TOKEN_##Name)
#define PcdGet64(Name)     LibPcdGet64 (_PCD_TOKEN_##Name)
#define PcdGetBool(Name)   LibPcdGetBool (_PCD_TOKEN_##Name)
#define PcdGetPtr(Name)    LibPcdGetPtr (_PCD_TOKEN_##Name)
#define PcdSet8(Name, Value)     LibPcdSet8 (_PCD_TOKEN_##Name, (Value))
#define PcdSet16(Name, Value)    LibPcdSet16 (_PCD_TOKEN_##Name, (Value))
#define PcdSet32(Name, Value)    LibPcdSet32 (_PCD_TOKEN_##Name, (Value))
#define PcdSet64(Name, Value)    LibPcdSet64 (_PCD_TOKEN_##Name, (Value))
#define PcdSetBool(Name, Value)  LibPcdSetBool (_PCD_TOKEN_##Name, (Value))

extern "C" {
UINT8   EFIAPI LibPcdGet8 (UINTN TokenNumber);
UINT16  EFIAPI LibPcdGet16 (UINTN TokenNumber);
UINT32  EFIAPI LibPcdGet32 (UINTN TokenNumber);
UINT64  EFIAPI LibPcdGet64 (UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetBool (UINTN TokenNumber);
VOID *  EFIAPI LibPcdGetPtr (UINTN TokenNumber);
RETURN_STATUS EFIAPI LibPcdSet8 (UINTN TokenNumber, UINT8 Value);
RETURN_STATUS EFIAPI LibPcdSet16 (UINTN TokenNumber, UINT16 Value);
RETURN_STATUS EFIAPI LibPcdSet32 (UINTN TokenNumber, UINT32 Value);
RETURN_STATUS EFIAPI LibPcdSet64 (UINTN TokenNumber, UINT64 Value);
RETURN_STATUS EFIAPI LibPcdSetBool (UINTN TokenNumber, BOOLEAN Value);
}

#endif // QUIL_PCD_LIB_H_
