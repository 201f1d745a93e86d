/** @file
  I/O-port instructions.
**/
#include <Arch/HardwareSeam.h>

extern "C" {

UINT8 ArchIoRead8 (UINT16 Port)
{
  UINT8  Value;

  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Value) : "Nd" (Port));
  return Value;
}

UINT16 ArchIoRead16 (UINT16 Port)
{
  UINT16  Value;

  __asm__ __volatile__ ("inw %w1, %w0" : "=a" (Value) : "Nd" (Port));
  return Value;
}

UINT32 ArchIoRead32 (UINT16 Port)
{
  UINT32  Value;

  __asm__ __volatile__ ("inl %w1, %0" : "=a" (Value) : "Nd" (Port));
  return Value;
}

VOID ArchIoWrite8 (UINT16 Port, UINT8 Value)
{
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" (Port));
}

VOID ArchIoWrite16 (UINT16 Port, UINT16 Value)
{
  __asm__ __volatile__ ("outw %w0, %w1" : : "a" (Value), "Nd" (Port));
}

VOID ArchIoWrite32 (UINT16 Port, UINT32 Value)
{
  __asm__ __volatile__ ("outl %0, %w1" : : "a" (Value), "Nd" (Port));
}

} // extern "C"
