/** @file
  RDMSR, WRMSR and CPUID.
**/
#include <Arch/HardwareSeam.h>

extern "C" {

UINT64 ArchReadMsr (UINT32 Index)
{
  UINT32  Low;
  UINT32  High;

  // The processor raises a general-protection fault for an index it does not implement; nothing
  // here catches it.
  __asm__ __volatile__ ("rdmsr" : "=a" (Low), "=d" (High) : "c" (Index));
  return ((UINT64)High << 32) | Low;
}

VOID ArchWriteMsr (UINT32 Index, UINT64 Value)
{
  // A Value of 0x100000002 puts 2 in EAX and 1 in EDX.
  __asm__ __volatile__ ("wrmsr" : : "c" (Index), "a" ((UINT32)Value), "d" ((UINT32)(Value >> 32)) : "memory");
}

VOID ArchCpuid (UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4])
{
  // ECX is loaded for each leaf, because some select their data by it.
  __asm__ __volatile__ (
    "cpuid"
    : "=a" (Registers[0]), "=b" (Registers[1]), "=c" (Registers[2]), "=d" (Registers[3])
    : "a" (Leaf), "c" (SubLeaf)
    );
}

} // extern "C"
