/** @file
  Memory-mapped register accesses: one move of the given width each, so the
  compiler can neither split, merge nor drop them.
**/
#include <Arch/HardwareSeam.h>

extern "C" {

UINT8 ArchMmioRead8 (UINTN Address)
{
  UINT8  Value;

  // The q constraint asks for a register that has a byte form. The memory clobber keeps the
  // compiler from moving ordinary loads and stores across the register access.
  __asm__ __volatile__ ("movb (%1), %0" : "=q" (Value) : "r" (Address) : "memory");
  return Value;
}

UINT16 ArchMmioRead16 (UINTN Address)
{
  UINT16  Value;

  __asm__ __volatile__ ("movw (%1), %0" : "=r" (Value) : "r" (Address) : "memory");
  return Value;
}

UINT32 ArchMmioRead32 (UINTN Address)
{
  UINT32  Value;

  __asm__ __volatile__ ("movl (%1), %0" : "=r" (Value) : "r" (Address) : "memory");
  return Value;
}

UINT64 ArchMmioRead64 (UINTN Address)
{
  UINT64  Value;

  // One movq takes all 64 bits in a single instruction; two 32-bit reads could pair halves of a
  // changing register from different moments.
  __asm__ __volatile__ ("movq (%1), %0" : "=r" (Value) : "r" (Address) : "memory");
  return Value;
}

VOID ArchMmioWrite8 (UINTN Address, UINT8 Value)
{
  __asm__ __volatile__ ("movb %0, (%1)" : : "q" (Value), "r" (Address) : "memory");
}

VOID ArchMmioWrite16 (UINTN Address, UINT16 Value)
{
  __asm__ __volatile__ ("movw %0, (%1)" : : "r" (Value), "r" (Address) : "memory");
}

VOID ArchMmioWrite32 (UINTN Address, UINT32 Value)
{
  // Memory the caller filled beforehand, such as a buffer this write tells a device to fetch, is
  // stored by the compiler before the move.
  __asm__ __volatile__ ("movl %0, (%1)" : : "r" (Value), "r" (Address) : "memory");
}

VOID ArchMmioWrite64 (UINTN Address, UINT64 Value)
{
  __asm__ __volatile__ ("movq %0, (%1)" : : "r" (Value), "r" (Address) : "memory");
}

} // extern "C"
