/** @file
  The memory type range registers as one record, and cache types by range.

  A range is given a cache type by planning the fixed MTRRs below 1 MB and a
  small set of variable MTRRs above, merged with what is already programmed.
  Every change runs with interrupts and caches off on the calling processor
  only; to give all processors the same MTRRs, read one processor's record
  with MtrrGetAllMtrrs and write it on each of the others with MtrrSetAllMtrrs.
**/
#ifndef QUIL_MTRR_LIB_H_
#define QUIL_MTRR_LIB_H_

#include <Base.h>

#define MTRR_NUMBER_OF_FIXED_MTRR     11
#define MTRR_NUMBER_OF_VARIABLE_MTRR  32

///
/// Cache types: the values of an MTRR type field.
///
typedef enum {
  CacheUncacheable    = 0,
  CacheWriteCombining = 1,
  CacheWriteThrough   = 4,
  CacheWriteProtected = 5,
  CacheWriteBack      = 6,
  CacheInvalid        = 7   ///< no type (yet)
} MTRR_MEMORY_CACHE_TYPE;

typedef struct {
  UINT64    Mtrr[MTRR_NUMBER_OF_FIXED_MTRR];
} MTRR_FIXED_SETTINGS;

typedef struct {
  UINT64    Base;
  UINT64    Mask;
} MTRR_VARIABLE_SETTING;

typedef struct {
  MTRR_VARIABLE_SETTING    Mtrr[MTRR_NUMBER_OF_VARIABLE_MTRR];
} MTRR_VARIABLE_SETTINGS;

///
/// Every MTRR of a processor: the fixed MTRRs in the order of their MSRs
/// (0x250, 0x258, 0x259, 0x268-0x26F), the variable pairs, the default type.
///
typedef struct {
  MTRR_FIXED_SETTINGS       Fixed;
  MTRR_VARIABLE_SETTINGS    Variables;
  UINT64                    MtrrDefType;
} MTRR_SETTINGS;

static_assert (sizeof (MTRR_SETTINGS) == 608, "11 fixed, 32 pairs, default type");
static_assert (OFFSET_OF (MTRR_SETTINGS, Variables) == 88, "layout");
static_assert (OFFSET_OF (MTRR_SETTINGS, MtrrDefType) == 600, "layout");

extern "C" {
/// CPUID says MTRRs, and MTRRcap reports variable pairs and fixed MTRRs.
BOOLEAN EFIAPI IsMtrrSupported (VOID);

/// The processor's number of variable pairs; 0 when MTRRs are not supported.
UINT32 EFIAPI MtrrVariableCountIfSupported (VOID);

/// The variable pairs the firmware may use: all but the last 2.
UINT32 EFIAPI MtrrFirmwareVariableCount (VOID);

/// Reads every MTRR into Settings (when supported); returns Settings.
MTRR_SETTINGS * EFIAPI MtrrGetAllMtrrs (MTRR_SETTINGS *Settings);

/// Writes every MTRR from Settings (when supported) with caches off during
/// the change; returns Settings.
MTRR_SETTINGS * EFIAPI MtrrSetAllMtrrs (MTRR_SETTINGS *Settings);

///
/// Gives [BaseAddress, BaseAddress + Length) the cache type Attribute in the
/// live MTRRs.
///
/// @retval RETURN_SUCCESS            programmed (or nothing needed).
/// @retval RETURN_UNSUPPORTED        no MTRRs; an address or length outside
///                                   the physical address space or not 4 KB
///                                   aligned; a fixed range that ends inside a unit.
/// @retval RETURN_INVALID_PARAMETER  Length 0, or Attribute not a cache type.
/// @retval RETURN_ACCESS_DENIED      overlaps a range of a type it cannot share with.
/// @retval RETURN_OUT_OF_RESOURCES   not enough free variable MTRRs; nothing written.
///
RETURN_STATUS EFIAPI MtrrSetMemoryAttribute (PHYSICAL_ADDRESS BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Attribute);

/// The effective cache type at Address under Settings (NULL: the live MTRRs).
MTRR_MEMORY_CACHE_TYPE EFIAPI MtrrTypeAtAddress (PHYSICAL_ADDRESS Address, CONST MTRR_SETTINGS *Settings OPTIONAL);

/// Prints every MTRR and the ranges they make, at the cache debug level.
VOID EFIAPI MtrrDebugPrintAllMtrrs (VOID);
}

#endif // QUIL_MTRR_LIB_H_
