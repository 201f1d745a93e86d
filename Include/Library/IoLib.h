/** @file
  I/O-port and memory-mapped register access.

  Port routines execute one in/out instruction of their width (the
  read-modify-write forms one read and one write). Memory-mapped routines make
  exactly one access of their width, between two MemoryBarrier calls, so the
  access keeps its place among the other memory accesses. Wider accesses
  assert that the port or address is naturally aligned.
**/
#ifndef QUIL_IO_LIB_H_
#define QUIL_IO_LIB_H_

#include <Base.h>

extern "C" {
//
// I/O ports. Writes and read-modify-writes return the value written.
//
UINT8  EFIAPI IoRead8 (UINTN Port);
UINT16 EFIAPI IoRead16 (UINTN Port);
UINT32 EFIAPI IoRead32 (UINTN Port);
UINT8  EFIAPI IoWrite8 (UINTN Port, UINT8 Value);
UINT16 EFIAPI IoWrite16 (UINTN Port, UINT16 Value);
UINT32 EFIAPI IoWrite32 (UINTN Port, UINT32 Value);

UINT8  EFIAPI IoOr8 (UINTN Port, UINT8 OrData);
UINT16 EFIAPI IoOr16 (UINTN Port, UINT16 OrData);
UINT32 EFIAPI IoOr32 (UINTN Port, UINT32 OrData);
UINT8  EFIAPI IoAnd8 (UINTN Port, UINT8 AndData);
UINT16 EFIAPI IoAnd16 (UINTN Port, UINT16 AndData);
UINT32 EFIAPI IoAnd32 (UINTN Port, UINT32 AndData);
UINT8  EFIAPI IoAndThenOr8 (UINTN Port, UINT8 AndData, UINT8 OrData);
UINT16 EFIAPI IoAndThenOr16 (UINTN Port, UINT16 AndData, UINT16 OrData);
UINT32 EFIAPI IoAndThenOr32 (UINTN Port, UINT32 AndData, UINT32 OrData);

//
// Memory-mapped registers. Writes and read-modify-writes return the value
// written.
//
UINT8  EFIAPI MmioRead8 (UINTN Address);
UINT16 EFIAPI MmioRead16 (UINTN Address);
UINT32 EFIAPI MmioRead32 (UINTN Address);
UINT64 EFIAPI MmioRead64 (UINTN Address);
UINT8  EFIAPI MmioWrite8 (UINTN Address, UINT8 Value);
UINT16 EFIAPI MmioWrite16 (UINTN Address, UINT16 Value);
UINT32 EFIAPI MmioWrite32 (UINTN Address, UINT32 Value);
UINT64 EFIAPI MmioWrite64 (UINTN Address, UINT64 Value);

UINT32 EFIAPI MmioOr32 (UINTN Address, UINT32 OrData);
UINT32 EFIAPI MmioAnd32 (UINTN Address, UINT32 AndData);
UINT32 EFIAPI MmioAndThenOr32 (UINTN Address, UINT32 AndData, UINT32 OrData);
UINT64 EFIAPI MmioOr64 (UINTN Address, UINT64 OrData);
UINT64 EFIAPI MmioAnd64 (UINTN Address, UINT64 AndData);
UINT64 EFIAPI MmioAndThenOr64 (UINTN Address, UINT64 AndData, UINT64 OrData);
}

#endif // QUIL_IO_LIB_H_
