/** @file
  The exception handler library's records, the entry code's context and the
  routines its parts share.
**/
#ifndef QUIL_CPU_EXCEPTION_COMMON_H_
#define QUIL_CPU_EXCEPTION_COMMON_H_

#include <Library/CpuExceptionHandlerLib.h>
#include <Library/SynchronizationLib.h>

#define CPU_EXCEPTION_NUM         32
/// Vectors whose processor pushes an error code: 8, 10-14 and 17.
#define CPU_EXCEPTION_ERROR_CODE_MASK  0x00027D00
/// The attribute every vector has before the hand-off list is read.
#define EXCEPTION_NO_HANDOFF      0xFFFFFFFFU
#define EXCEPTION_STUB_SIZE       15
#define HOOK_AFTER_STUB_SIZE_MAX  16
#define IDT_INTERRUPT_GATE_TYPE   0x8E

///
/// The context the entry code builds: the UEFI record, then whether the
/// previous handler expects the error code and the previous handler to jump
/// to (0: return to the interrupted code).
///
typedef struct {
  EFI_SYSTEM_CONTEXT_X64    Uefi;
  BOOLEAN                   ExceptionDataFlag;
  UINT8                     Reserved[7];
  UINT64                    OldIdtHandler;
} CPU_EXCEPTION_CONTEXT;

static_assert (__builtin_offsetof (CPU_EXCEPTION_CONTEXT, ExceptionDataFlag) == 856, "entry code layout");
static_assert (__builtin_offsetof (CPU_EXCEPTION_CONTEXT, OldIdtHandler) == 864, "entry code layout");
static_assert (sizeof (CPU_EXCEPTION_CONTEXT) == 872, "entry code layout");

///
/// What the library keeps per vector.
///
typedef struct {
  SPIN_LOCK_WORD    SpinLock;           ///< held between the two halves of a hook-after
  UINT32            ApicId;             ///< the processor inside a hook-after
  UINT32            Attribute;          ///< hand-off attribute or EXCEPTION_NO_HANDOFF
  UINTN             ExceptionHandler;   ///< the previous handler (hook before/after)
  UINTN             OldSs;
  UINTN             OldSp;
  UINTN             OldFlags;
  UINTN             OldCs;
  UINTN             OldIp;
  UINTN             ExceptionData;
  UINT8             HookAfterStubHeaderCode[HOOK_AFTER_STUB_SIZE_MAX];
} RESERVED_VECTOR_RECORD;

static_assert (sizeof (RESERVED_VECTOR_RECORD) * CPU_EXCEPTION_NUM == 0xB00, "reserved-vector block");

typedef struct {
  UINTN                        IdtEntryCount;
  SPIN_LOCK_WORD               DisplayMessageSpinLock;
  RESERVED_VECTOR_RECORD       *ReservedVectors;
  EFI_CPU_INTERRUPT_HANDLER    *ExternalInterruptHandler;   ///< NULL in PEI
} EXCEPTION_HANDLER_DATA;

static_assert (sizeof (EXCEPTION_HANDLER_DATA) == 32, "handler data record");

///
/// Where the entry code's stubs are.
///
typedef struct {
  UINTN    ExceptionStart;             ///< stub of vector 0; vector n at + n * size
  UINTN    ExceptionStubHeaderSize;
  UINTN    HookAfterStubHeaderStart;   ///< copied per vector, vector byte at offset 1
} EXCEPTION_HANDLER_TEMPLATE_MAP;

///
/// An x64 IDT gate.
///
#pragma pack(push, 1)
typedef struct {
  UINT16    OffsetLow;
  UINT16    Selector;
  UINT8     Ist;
  UINT8     GateType;
  UINT16    OffsetHigh;
  UINT32    OffsetUpper;
  UINT32    Reserved;
} EXCEPTION_IDT_GATE;
#pragma pack(pop)

static_assert (sizeof (EXCEPTION_IDT_GATE) == 16, "processor layout");

/// GUID HOB whose 8 data bytes are the address of EXCEPTION_HANDLER_DATA.
#define EXCEPTION_HANDLER_DATA_HOB_GUID \
  { 0xB21D9148, 0x9211, 0x4D8F, { 0xAD, 0xD3, 0x66, 0xB1, 0x89, 0xC9, 0x2C, 0x83 } }

inline EFI_GUID ExceptionHandlerDataHobGuid = EXCEPTION_HANDLER_DATA_HOB_GUID;

extern "C" {
/// The stubs of the entry code (assembly in the firmware build).
VOID EFIAPI AsmGetTemplateAddressMap (EXCEPTION_HANDLER_TEMPLATE_MAP *AddressMap);

/// Called by the entry code with the vector and the context it built.
VOID EFIAPI CommonExceptionHandler (EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);

VOID EFIAPI ExceptionHandlerWorker (EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext, EXCEPTION_HANDLER_DATA *ExceptionHandlerData);

/// The data record the HOB names; NULL when there is no such HOB.
EXCEPTION_HANDLER_DATA * EFIAPI GetExceptionHandlerData (VOID);

EFI_STATUS EFIAPI InitExceptionWorker (EFI_VECTOR_HANDOFF_INFO *VectorInfo, EXCEPTION_HANDLER_DATA *ExceptionHandlerData);

/// Prints the exception, the registers and the image around RIP on the UART.
VOID EFIAPI DumpExceptionContext (EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);

/// The exception's name ("Reserved" from vector 21 on).
CONST CHAR8 * EFIAPI GetExceptionNameStr (EFI_EXCEPTION_TYPE ExceptionType);

/// Formats into 256 bytes and writes the text to the UART (not programmed here).
VOID EFIAPI ExceptionPrint (CONST CHAR8 *Format, ...);
}

/// Whether the processor pushes an error code for the vector.
inline BOOLEAN
ExceptionHasErrorCode (
  EFI_EXCEPTION_TYPE  ExceptionType
  )
{
  return (BOOLEAN)((ExceptionType >= 0) && (ExceptionType < CPU_EXCEPTION_NUM) &&
                   ((CPU_EXCEPTION_ERROR_CODE_MASK & (1U << ExceptionType)) != 0));
}

#endif // QUIL_CPU_EXCEPTION_COMMON_H_
