/** @file
  The processor context of an exception on x64 as the UEFI debug-support
  protocol defines it, with the exception numbers and the interrupt-handler
  type. The protocol's own member table is not used by the system.
**/
#ifndef QUIL_PROTOCOL_DEBUG_SUPPORT_H_
#define QUIL_PROTOCOL_DEBUG_SUPPORT_H_

#include <Uefi/UefiBaseType.h>

// Lays out, byte for byte, the register record that an x64 exception handler receives. Entry code
// identifies the exception by its vector number, fills one context record in memory and calls a
// handler with that number and a one-pointer union, so the handler reads and edits the same
// record. The offsets are a contract with whatever fills the record, and the assertions stop the
// build if a member moves.
typedef INTN EFI_EXCEPTION_TYPE;

#define EXCEPT_X64_DIVIDE_ERROR     0
#define EXCEPT_X64_DEBUG            1
#define EXCEPT_X64_NMI              2
#define EXCEPT_X64_BREAKPOINT       3
#define EXCEPT_X64_OVERFLOW         4
#define EXCEPT_X64_BOUND            5
#define EXCEPT_X64_INVALID_OPCODE   6
// Vectors 7, 9 and 15 have no name here, so the list is not contiguous and cannot serve as a dense
// table index.
#define EXCEPT_X64_DOUBLE_FAULT     8
#define EXCEPT_X64_INVALID_TSS      10
#define EXCEPT_X64_SEG_NOT_PRESENT  11
#define EXCEPT_X64_STACK_FAULT      12
#define EXCEPT_X64_GP_FAULT         13
#define EXCEPT_X64_PAGE_FAULT       14
#define EXCEPT_X64_FP_ERROR         16
#define EXCEPT_X64_ALIGNMENT_CHECK  17
#define EXCEPT_X64_MACHINE_CHECK    18
#define EXCEPT_X64_SIMD             19

///
/// The FXSAVE image (512 bytes).
///
typedef struct {
  UINT16    Fcw;
  UINT16    Fsw;
  UINT16    Ftw;
  UINT16    Opcode;
  UINT64    Rip;
  UINT64    DataOffset;
  // These eight bytes start at offset 24, where FXSAVE stores MXCSR and its mask, so they carry
  // live state despite the name.
  UINT8     Reserved1[8];
  // Each 80-bit register takes 10 bytes of a 16-byte slot; the padding puts St0 at 32, St1 at 48
  // and Xmm0 at 160.
  UINT8     St0Mm0[10], Reserved2[6];
  UINT8     St1Mm1[10], Reserved3[6];
  UINT8     St2Mm2[10], Reserved4[6];
  UINT8     St3Mm3[10], Reserved5[6];
  UINT8     St4Mm4[10], Reserved6[6];
  UINT8     St5Mm5[10], Reserved7[6];
  UINT8     St6Mm6[10], Reserved8[6];
  UINT8     St7Mm7[10], Reserved9[6];
  UINT8     Xmm0[16];
  UINT8     Xmm1[16];
  UINT8     Xmm2[16];
  UINT8     Xmm3[16];
  UINT8     Xmm4[16];
  UINT8     Xmm5[16];
  UINT8     Xmm6[16];
  UINT8     Xmm7[16];
  UINT8     Xmm8[16];
  UINT8     Xmm9[16];
  UINT8     Xmm10[16];
  UINT8     Xmm11[16];
  UINT8     Xmm12[16];
  UINT8     Xmm13[16];
  UINT8     Xmm14[16];
  UINT8     Xmm15[16];
  UINT8     Reserved11[6 * 16];
} EFI_FX_SAVE_STATE_X64;

static_assert (sizeof (EFI_FX_SAVE_STATE_X64) == 512, "FXSAVE layout");

///
/// The processor's state at an exception. Gdtr/Idtr hold the base, then the
/// limit.
///
typedef struct {
  UINT64                   ExceptionData;
  // FXSAVE needs a 16-byte aligned operand and this member sits at offset 8, so the whole record
  // must start at an address that is 8 modulo 16.
  EFI_FX_SAVE_STATE_X64    FxSaveState;
  UINT64                   Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64                   Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64                   Rflags;
  UINT64                   Ldtr, Tr;
  UINT64                   Gdtr[2], Idtr[2];
  UINT64                   Rip;
  // Selectors are 16 bits wide but take a full 64-bit slot each, which keeps every later register
  // on an 8-byte step.
  UINT64                   Gs, Fs, Es, Ds, Cs, Ss;
  UINT64                   Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64                   R8, R9, R10, R11, R12, R13, R14, R15;
} EFI_SYSTEM_CONTEXT_X64;

static_assert (sizeof (EFI_SYSTEM_CONTEXT_X64) == 856, "UEFI layout");
// 520 is 8 bytes of ExceptionData plus the 512-byte FXSAVE image.
static_assert (__builtin_offsetof (EFI_SYSTEM_CONTEXT_X64, Dr0) == 520, "UEFI layout");
static_assert (__builtin_offsetof (EFI_SYSTEM_CONTEXT_X64, Rflags) == 616, "UEFI layout");
static_assert (__builtin_offsetof (EFI_SYSTEM_CONTEXT_X64, Rip) == 672, "UEFI layout");
static_assert (__builtin_offsetof (EFI_SYSTEM_CONTEXT_X64, Rdi) == 728, "UEFI layout");
static_assert (__builtin_offsetof (EFI_SYSTEM_CONTEXT_X64, R8) == 792, "UEFI layout");

typedef union {
  EFI_SYSTEM_CONTEXT_X64    *SystemContextX64;
} EFI_SYSTEM_CONTEXT;

typedef VOID (EFIAPI *EFI_CPU_INTERRUPT_HANDLER)(
  IN EFI_EXCEPTION_TYPE  InterruptType,
  IN EFI_SYSTEM_CONTEXT  SystemContext
  );

#endif // QUIL_PROTOCOL_DEBUG_SUPPORT_H_
