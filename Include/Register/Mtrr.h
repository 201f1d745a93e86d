/** @file
  Memory type range registers: the capability, default-type, fixed-range and
  variable-range MSRs and the memory types they hold.
**/
#ifndef QUIL_REGISTER_MTRR_H_
#define QUIL_REGISTER_MTRR_H_

#include <Base.h>

//
// MSR numbers.
//
#define MSR_IA32_MTRRCAP              0x000000FE
#define MSR_IA32_MTRR_DEF_TYPE        0x000002FF
#define MSR_IA32_MTRR_PHYSBASE0       0x00000200   ///< base of pair i: 0x200 + 2i
#define MSR_IA32_MTRR_PHYSMASK0       0x00000201   ///< mask of pair i: 0x201 + 2i
#define MSR_IA32_MTRR_FIX64K_00000    0x00000250
#define MSR_IA32_MTRR_FIX16K_80000    0x00000258
#define MSR_IA32_MTRR_FIX16K_A0000    0x00000259
#define MSR_IA32_MTRR_FIX4K_C0000     0x00000268   ///< 0x268-0x26F, 32 KB apart

//
// MTRRcap: bits 0-7 the number of variable pairs, bit 8 fixed ranges present.
//
#define MTRR_CAP_VARIABLE_COUNT_MASK  0x000000FFULL
#define MTRR_CAP_FIXED_SUPPORTED      BIT8

//
// Default-type register: bits 0-2 the type, bit 10 fixed ranges enabled,
// bit 11 MTRRs enabled.
//
#define MTRR_DEF_TYPE_TYPE_MASK       0x00000007ULL
#define MTRR_DEF_TYPE_FIXED_ENABLE    BIT10
#define MTRR_DEF_TYPE_ENABLE          BIT11

//
// Variable pair: the base holds the type in bits 0-7, the mask its valid bit 11.
//
#define MTRR_PHYSBASE_TYPE_MASK       0x000000FFULL
#define MTRR_PHYSMASK_VALID           BIT11

//
// Memory types of a range register.
//
#define MTRR_TYPE_UC                  0
#define MTRR_TYPE_WC                  1
#define MTRR_TYPE_WT                  4
#define MTRR_TYPE_WP                  5
#define MTRR_TYPE_WB                  6
/// No type yet (while combining or planning); never written to a register.
#define MTRR_TYPE_NONE                7

#endif // QUIL_REGISTER_MTRR_H_
