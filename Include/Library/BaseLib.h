/** @file
  The base library: strings, lists, arithmetic, bit fields, checksums,
  unaligned access (BaseLibCore.h) and the x86-64 processor routines
  (BaseLibX86.h).
**/
#ifndef QUIL_BASE_LIB_H_
#define QUIL_BASE_LIB_H_

#include <Library/BaseLibCore.h>
#include <Library/BaseLibX86.h>

#endif // QUIL_BASE_LIB_H_
