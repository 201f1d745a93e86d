/** @file
  I/O-port instructions. Each is also a compiler barrier: a port write can
  start a device that reads memory the caller prepared (a DMA descriptor),
  and a port read can report that a device has written memory, so no memory
  access may move across the instruction even when it is inlined.
**/
#include <Arch/HardwareSeam.h>

extern "C" {

UINT8 ArchIoRead8 (UINT16 Port)
{
  UINT8  Value;

  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Value) : "Nd" (Port) : "memory");
  return Value;
}

UINT16 ArchIoRead16 (UINT16 Port)
{
  UINT16  Value;

  __asm__ __volatile__ ("inw %w1, %w0" : "=a" (Value) : "Nd" (Port) : "memory");
  return Value;
}

UINT32 ArchIoRead32 (UINT16 Port)
{
  UINT32  Value;

  __asm__ __volatile__ ("inl %w1, %0" : "=a" (Value) : "Nd" (Port) : "memory");
  return Value;
}

VOID ArchIoWrite8 (UINT16 Port, UINT8 Value)
{
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" (Port) : "memory");
}

VOID ArchIoWrite16 (UINT16 Port, UINT16 Value)
{
  __asm__ __volatile__ ("outw %w0, %w1" : : "a" (Value), "Nd" (Port) : "memory");
}

VOID ArchIoWrite32 (UINT16 Port, UINT32 Value)
{
  __asm__ __volatile__ ("outl %0, %w1" : : "a" (Value), "Nd" (Port) : "memory");
}

} // extern "C"
