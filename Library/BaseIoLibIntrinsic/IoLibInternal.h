/** @file
  Read-modify-write built from a library read and write routine.
**/
#ifndef QUIL_IO_LIB_INTERNAL_H_
#define QUIL_IO_LIB_INTERNAL_H_

#include <Base.h>

template <typename Width>
inline Width
ReadAndThenOrWrite (
  UINTN  Where,
  Width  AndData,
  Width  OrData,
  Width (EFIAPI *Read)(UINTN),
  Width (EFIAPI *Write)(UINTN, Width)
  )
{
  return Write (Where, (Width)((Read (Where) & AndData) | OrData));
}

#endif // QUIL_IO_LIB_INTERNAL_H_
