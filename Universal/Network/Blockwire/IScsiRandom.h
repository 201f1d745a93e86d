/** @file
  The processor's random-number instruction behind one routine, so that the
  host build can stand in for it.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_RANDOM_H_
#define QUIL_BLOCKWIRE_ISCSI_RANDOM_H_

#include <Base.h>

/// CPUID leaf 1, ECX: the RDRAND instruction exists.
#define ISCSI_CPUID_RDRAND_BIT  BIT30

extern "C" {
/// One RDRAND step; FALSE when the instruction had no value ready (carry clear).
BOOLEAN EFIAPI IScsiRdRandStep (UINT64 *Value);
}

#endif // QUIL_BLOCKWIRE_ISCSI_RANDOM_H_
