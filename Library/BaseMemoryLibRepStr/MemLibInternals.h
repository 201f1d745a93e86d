/** @file
  The string instructions behind the memory routines, shared by the public
  routines and by the compiler's own memcpy/memset/memmove/memcmp of the
  firmware build.

  Long moves and fills are inline `rep movs`/`rep stos`, short ones a fixed
  number of plain loads and stores: the compiler can turn neither back into
  a call of memcpy or memset, which is what makes them safe to use inside
  memcpy and memset themselves. Under AddressSanitizer the string
  instructions are invisible to the instrumentation, so their ranges are
  announced to the sanitizer first.
**/
#ifndef QUIL_MEM_LIB_INTERNALS_H_
#define QUIL_MEM_LIB_INTERNALS_H_

#include <Base.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#if defined (__SANITIZE_ADDRESS__)
  #define QUIL_MEMLIB_ASAN  1
#elif defined (__has_feature)
  #if __has_feature (address_sanitizer)
    #define QUIL_MEMLIB_ASAN  1
  #endif
#endif

#if defined (QUIL_MEMLIB_ASAN)
extern "C" void __asan_loadN (UINTN Address, UINTN Size);
extern "C" void __asan_storeN (UINTN Address, UINTN Size);
#endif

///
/// The routines' bodies are inlined into the public routine (and into the
/// compiler's memory functions): a call of its own would cost more than a
/// short move.
///
#define MEMLIB_INLINE  inline __attribute__((always_inline))

///
/// ASSERT with its condition tested first: a call whose rules hold does not
/// pay for asking whether assertions are on (a call into the debug library
/// per rule, which costs more than a short move); a broken rule is reported
/// with the same text, file and line as ASSERT reports it.
///
#define MEMLIB_ASSERT(Expression)               \
  do {                                          \
    if (!(Expression) && IsAssertEnabled ()) {  \
      _ASSERT (Expression);                     \
    }                                           \
  } while (FALSE)

//
// The compiler's memory functions of the firmware build must not have their
// own loops recognised as calls of themselves.
//
#if defined (__clang__)
  #define MEMLIB_NO_BUILTIN  __attribute__((no_builtin))
#else
  #define MEMLIB_NO_BUILTIN
#endif

inline VOID
InternalMemAnnounceRead (
  CONST VOID  *Buffer,
  UINTN       Length
  )
{
 #if defined (QUIL_MEMLIB_ASAN)
  if (Length != 0) {
    __asan_loadN ((UINTN)Buffer, Length);
  }

 #endif
}

inline VOID
InternalMemAnnounceWrite (
  VOID   *Buffer,
  UINTN  Length
  )
{
 #if defined (QUIL_MEMLIB_ASAN)
  if (Length != 0) {
    __asan_storeN ((UINTN)Buffer, Length);
  }

 #endif
}

///
/// Lowest byte first: 8-byte units, then the remaining 0-7 bytes. Safe for
/// overlapping ranges when Destination lies below Source.
///
inline VOID
InternalMemCopyForward (
  VOID        *Destination,
  CONST VOID  *Source,
  UINTN       Length
  )
{
  UINTN  Units = Length >> 3;

  InternalMemAnnounceRead (Source, Length);
  InternalMemAnnounceWrite (Destination, Length);
  __asm__ __volatile__ (
    "rep movsq\n\t"
    "movq %[Rest], %%rcx\n\t"
    "rep movsb"
    : "+D" (Destination), "+S" (Source), "+c" (Units)
    : [Rest] "r" (Length & 7)
    : "memory"
    );
}

///
/// Highest byte first, one byte at a time: for an overlapping move upwards.
///
inline VOID
InternalMemCopyBackward (
  VOID        *Destination,
  CONST VOID  *Source,
  UINTN       Length
  )
{
  UINT8        *Last       = (UINT8 *)Destination + Length - 1;
  CONST UINT8  *SourceLast = (CONST UINT8 *)Source + Length - 1;

  InternalMemAnnounceRead (Source, Length);
  InternalMemAnnounceWrite (Destination, Length);
  // The direction flag is clear on entry (UEFI calling convention) and is
  // cleared again before anything else can run.
  __asm__ __volatile__ (
    "std\n\t"
    "rep movsb\n\t"
    "cld"
    : "+D" (Last), "+S" (SourceLast), "+c" (Length)
    :
    : "memory", "cc"
    );
}

//
// Short ranges: a string instruction costs a start-up of tens of cycles, so
// up to 64 bytes are moved with plain 8-byte (or narrower) loads and stores,
// the first and last units overlapping each other. Every load comes before
// the first store, which makes the short move correct for any overlap.
//
constexpr UINTN  kMemShortLength = 64;

template <typename UnitT>
inline UnitT
InternalMemLoad (
  CONST VOID  *Address
  )
{
  UnitT  Value;

  __builtin_memcpy (&Value, Address, sizeof (Value));
  return Value;
}

template <typename UnitT>
inline VOID
InternalMemStore (
  VOID   *Address,
  UnitT  Value
  )
{
  __builtin_memcpy (Address, &Value, sizeof (Value));
}

///
/// A move of 1 to 2 * N units of UnitT bytes, N a power of two up to 4.
///
template <typename UnitT, UINTN N>
inline VOID
InternalMemMoveUnits (
  UINT8        *Destination,
  CONST UINT8  *Source,
  UINTN        Length
  )
{
  UnitT  Head[N];
  UnitT  Tail[N];

  for (UINTN Index = 0; Index < N; Index++) {
    Head[Index] = InternalMemLoad<UnitT> (Source + Index * sizeof (UnitT));
    Tail[Index] = InternalMemLoad<UnitT> (Source + Length - (N - Index) * sizeof (UnitT));
  }

  for (UINTN Index = 0; Index < N; Index++) {
    InternalMemStore (Destination + Index * sizeof (UnitT), Head[Index]);
    InternalMemStore (Destination + Length - (N - Index) * sizeof (UnitT), Tail[Index]);
  }
}

///
/// A move of 1 to kMemShortLength bytes, correct for overlapping ranges.
///
inline VOID
InternalMemMoveShort (
  VOID        *Destination,
  CONST VOID  *Source,
  UINTN       Length
  )
{
  UINT8        *To   = (UINT8 *)Destination;
  CONST UINT8  *From = (CONST UINT8 *)Source;

  if (Length > 32) {
    InternalMemMoveUnits<UINT64, 4> (To, From, Length);
  } else if (Length > 16) {
    InternalMemMoveUnits<UINT64, 2> (To, From, Length);
  } else if (Length >= 8) {
    InternalMemMoveUnits<UINT64, 1> (To, From, Length);
  } else if (Length >= 4) {
    InternalMemMoveUnits<UINT32, 1> (To, From, Length);
  } else if (Length >= 2) {
    InternalMemMoveUnits<UINT16, 1> (To, From, Length);
  } else {
    *To = *From;
  }
}

//
// Medium ranges: below this length a loop of plain 8-byte moves and stores
// beats the string instructions' start-up; from it on they are faster.
//
constexpr UINTN  kMemStringLength = 1024;

///
/// A forward move of kMemShortLength to kMemStringLength bytes: 32-byte
/// steps of four 8-byte loads, then four stores; the last 32 bytes are
/// loaded before the first store and stored last, so no step is shorter.
/// Correct when Destination lies below Source or the ranges are apart.
///
inline VOID
InternalMemCopyForwardSteps (
  UINT8        *To,
  CONST UINT8  *From,
  UINTN        Length
  )
{
  UINT8   *Last = To + Length - 32;
  UINT64  Tail[4];

  for (UINTN Index = 0; Index < 4; Index++) {
    Tail[Index] = InternalMemLoad<UINT64> (From + Length - (4 - Index) * sizeof (UINT64));
  }

  for (UINTN Steps = (Length - 1) / 32; Steps != 0; Steps--, To += 32, From += 32) {
    UINT64  Step[4];
    for (UINTN Index = 0; Index < 4; Index++) {
      Step[Index] = InternalMemLoad<UINT64> (From + Index * sizeof (UINT64));
    }

    for (UINTN Index = 0; Index < 4; Index++) {
      InternalMemStore (To + Index * sizeof (UINT64), Step[Index]);
    }
  }

  for (UINTN Index = 0; Index < 4; Index++) {
    InternalMemStore (Last + Index * sizeof (UINT64), Tail[Index]);
  }
}

///
/// A move of Length bytes (Length > 0) that is correct for overlapping ranges.
///
MEMLIB_INLINE VOID *
InternalMemCopyMem (
  VOID        *Destination,
  CONST VOID  *Source,
  UINTN       Length
  )
{
  CONST UINTN  Target = (UINTN)Destination;
  CONST UINTN  From   = (UINTN)Source;

  if (Length <= kMemShortLength) {
    InternalMemMoveShort (Destination, Source, Length);
  } else if ((From < Target) && (Target - From <= Length - 1)) {
    InternalMemCopyBackward (Destination, Source, Length);
  } else if (Length < kMemStringLength) {
    InternalMemCopyForwardSteps ((UINT8 *)Destination, (CONST UINT8 *)Source, Length);
  } else {
    InternalMemCopyForward (Destination, Source, Length);
  }

  return Destination;
}

///
/// Count values of one width (1, 2, 4 or 8 bytes) stored from Buffer on.
///
template <typename ValueT>
inline VOID
InternalMemFill (
  VOID    *Buffer,
  UINTN   Count,
  ValueT  Value
  )
{
  static_assert (sizeof (ValueT) == 1 || sizeof (ValueT) == 2 || sizeof (ValueT) == 4 || sizeof (ValueT) == 8, "a string-store width");
  InternalMemAnnounceWrite (Buffer, Count * sizeof (ValueT));
  if constexpr (sizeof (ValueT) == 1) {
    __asm__ __volatile__ ("rep stosb" : "+D" (Buffer), "+c" (Count) : "a" (Value) : "memory");
  } else if constexpr (sizeof (ValueT) == 2) {
    __asm__ __volatile__ ("rep stosw" : "+D" (Buffer), "+c" (Count) : "a" (Value) : "memory");
  } else if constexpr (sizeof (ValueT) == 4) {
    __asm__ __volatile__ ("rep stosl" : "+D" (Buffer), "+c" (Count) : "a" (Value) : "memory");
  } else {
    __asm__ __volatile__ ("rep stosq" : "+D" (Buffer), "+c" (Count) : "a" (Value) : "memory");
  }
}

///
/// 1 to 2 * N units of UnitT bytes, N a power of two up to 4, all Unit.
///
template <typename UnitT, UINTN N>
inline VOID
InternalMemFillUnits (
  UINT8  *Buffer,
  UINTN  Length,
  UnitT  Unit
  )
{
  // A fixed number of stores: no loop the compiler could turn into a call
  // (in the firmware build the caller may be memset itself).
  for (UINTN Index = 0; Index < N; Index++) {
    InternalMemStore (Buffer + Index * sizeof (UnitT), Unit);
    InternalMemStore (Buffer + Length - (N - Index) * sizeof (UnitT), Unit);
  }
}

///
/// kMemShortLength to kMemStringLength bytes of Unit: 32-byte steps of four
/// 8-byte stores, the last 32 bytes stored last, so no step is shorter.
///
inline VOID
InternalMemFillSteps (
  UINT8   *Buffer,
  UINTN   Length,
  UINT64  Unit
  )
{
  UINT8  *Last = Buffer + Length - 32;

  for (UINTN Steps = (Length - 1) / 32; Steps != 0; Steps--, Buffer += 32) {
    for (UINTN Index = 0; Index < 4; Index++) {
      InternalMemStore (Buffer + Index * sizeof (UINT64), Unit);
    }
  }

  for (UINTN Index = 0; Index < 4; Index++) {
    InternalMemStore (Last + Index * sizeof (UINT64), Unit);
  }
}

///
/// Length bytes of Value: 8-byte units of the repeated byte, then the
/// remaining 0-7 bytes (short and medium ranges by plain stores, as for
/// moves).
///
MEMLIB_INLINE VOID *
InternalMemSetMem (
  VOID   *Buffer,
  UINTN  Length,
  UINT8  Value
  )
{
  CONST UINT64  Pattern = Value * 0x0101010101010101ULL;
  UINT8         *Bytes  = (UINT8 *)Buffer;

  if (Length >= kMemStringLength) {
    InternalMemFill<UINT64> (Buffer, Length >> 3, Pattern);
    InternalMemFill<UINT8> (Bytes + (Length & ~(UINTN)7), Length & 7, Value);
  } else if (Length > kMemShortLength) {
    InternalMemFillSteps (Bytes, Length, Pattern);
  } else if (Length > 32) {
    InternalMemFillUnits<UINT64, 4> (Bytes, Length, Pattern);
  } else if (Length > 16) {
    InternalMemFillUnits<UINT64, 2> (Bytes, Length, Pattern);
  } else if (Length >= 8) {
    InternalMemFillUnits<UINT64, 1> (Bytes, Length, Pattern);
  } else if (Length >= 4) {
    InternalMemFillUnits<UINT32, 1> (Bytes, Length, (UINT32)Pattern);
  } else if (Length >= 2) {
    InternalMemFillUnits<UINT16, 1> (Bytes, Length, (UINT16)Pattern);
  } else if (Length == 1) {
    *Bytes = Value;
  }

  return Buffer;
}

/// The first differing byte of DestinationBuffer minus SourceBuffer's (unsigned), or 0.
INTN InternalMemCompareMem (CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);

#endif // QUIL_MEM_LIB_INTERNALS_H_
