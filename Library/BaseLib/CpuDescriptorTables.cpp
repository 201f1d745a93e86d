/** @file
  Interrupt and global descriptor-table registers.
**/
#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

extern "C" {

// Reads and writes the two descriptor-table registers through the Arch layer, asserting the
// pointer first.
VOID EFIAPI ReadIdtr (IA32_DESCRIPTOR *Idtr)
{
  ASSERT (Idtr != NULL);
  ArchReadIdtr (Idtr);
}

VOID EFIAPI WriteIdtr (CONST IA32_DESCRIPTOR *Idtr)
{
  ASSERT (Idtr != NULL);
  ArchWriteIdtr (Idtr);
}

VOID EFIAPI ReadGdtr (IA32_DESCRIPTOR *Gdtr)
{
  ASSERT (Gdtr != NULL);
  ArchReadGdtr (Gdtr);
}

// Loading GDTR does not by itself refresh the descriptors already cached in the segment registers.
VOID EFIAPI WriteGdtr (CONST IA32_DESCRIPTOR *Gdtr)
{
  ASSERT (Gdtr != NULL);
  ArchWriteGdtr (Gdtr);
}

} // extern "C"
