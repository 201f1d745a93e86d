/** @file
  Control, debug, segment and descriptor-table registers. The instructions
  name their register, so each number has its own instruction.
**/
#include <Arch/HardwareSeam.h>

// Register must be a string literal, because it is pasted into the instruction text: "cr0" gives a
// move from %cr0.
#define READ_SPECIAL(Register, Value)  __asm__ __volatile__ ("mov %%" Register ", %0" : "=r" (Value) : : "memory")
// The memory clobber matters here: a new CR0, CR3 or CR4 can change how addresses translate, so
// the compiler may not carry memory values in registers across the write.
#define WRITE_SPECIAL(Register, Value) __asm__ __volatile__ ("mov %0, %%" Register : : "r" (Value) : "memory")

extern "C" {

UINTN ArchReadCr (UINT32 Number)
{
  UINTN  Value = 0;

  switch (Number) {
    case 0: READ_SPECIAL ("cr0", Value); break;
    case 2: READ_SPECIAL ("cr2", Value); break;
    case 3: READ_SPECIAL ("cr3", Value); break;
    case 4: READ_SPECIAL ("cr4", Value); break;
    // An unlisted number, CR8 included, reads as 0, which the caller cannot tell from a register
    // that holds 0.
    default: break;
  }

  return Value;
}

VOID ArchWriteCr (UINT32 Number, UINTN Value)
{
  switch (Number) {
    case 0: WRITE_SPECIAL ("cr0", Value); break;
    case 3: WRITE_SPECIAL ("cr3", Value); break;
    case 4: WRITE_SPECIAL ("cr4", Value); break;
    // CR2 can be read through ArchReadCr but has no case here, so writing it does nothing, as for
    // any other unlisted number.
    default: break;
  }
}

UINTN ArchReadDr (UINT32 Number)
{
  UINTN  Value = 0;

  switch (Number) {
    case 0: READ_SPECIAL ("dr0", Value); break;
    case 1: READ_SPECIAL ("dr1", Value); break;
    case 2: READ_SPECIAL ("dr2", Value); break;
    case 3: READ_SPECIAL ("dr3", Value); break;
    case 6: READ_SPECIAL ("dr6", Value); break;
    case 7: READ_SPECIAL ("dr7", Value); break;
    // DR4 and DR5 have no case: depending on CR4.DE they are aliases of DR6 and DR7 or raise an
    // invalid-opcode fault.
    default: break;
  }

  return Value;
}

VOID ArchWriteDr (UINT32 Number, UINTN Value)
{
  switch (Number) {
    case 0: WRITE_SPECIAL ("dr0", Value); break;
    case 1: WRITE_SPECIAL ("dr1", Value); break;
    case 2: WRITE_SPECIAL ("dr2", Value); break;
    case 3: WRITE_SPECIAL ("dr3", Value); break;
    case 6: WRITE_SPECIAL ("dr6", Value); break;
    case 7: WRITE_SPECIAL ("dr7", Value); break;
    default: break;
  }
}

UINT16 ArchReadCs (VOID)
{
  UINT16  Selector;

  __asm__ __volatile__ ("mov %%cs, %0" : "=r" (Selector));
  return Selector;
}

UINT16 ArchReadDs (VOID)
{
  UINT16  Selector;

  __asm__ __volatile__ ("mov %%ds, %0" : "=r" (Selector));
  return Selector;
}

UINT16 ArchReadSs (VOID)
{
  UINT16  Selector;

  __asm__ __volatile__ ("mov %%ss, %0" : "=r" (Selector));
  return Selector;
}

VOID ArchReadIdtr (IA32_DESCRIPTOR *Idtr)
{
  // The output operand tells the compiler that the descriptor is written, so no memory clobber is
  // needed.
  __asm__ __volatile__ ("sidt %0" : "=m" (*Idtr));
}

VOID ArchWriteIdtr (CONST IA32_DESCRIPTOR *Idtr)
{
  // The processor keeps the base and limit, not the table, so the table itself must stay in place
  // while it is in use.
  __asm__ __volatile__ ("lidt %0" : : "m" (*Idtr) : "memory");
}

VOID ArchReadGdtr (IA32_DESCRIPTOR *Gdtr)
{
  __asm__ __volatile__ ("sgdt %0" : "=m" (*Gdtr));
}

VOID ArchWriteGdtr (CONST IA32_DESCRIPTOR *Gdtr)
{
  // Segment registers keep their cached descriptors until a selector is loaded again; this
  // instruction reloads none of them.
  __asm__ __volatile__ ("lgdt %0" : : "m" (*Gdtr) : "memory");
}

} // extern "C"
