/** @file
  Base types, status codes and helper macros shared by every Quil image.

  System code is freestanding: this header relies only on compiler builtins,
  so it compiles the same way with and without a host C++ library.
**/
#ifndef QUIL_BASE_H_
#define QUIL_BASE_H_

//
// Placement new: take the host's declaration when there is a host library,
// otherwise declare it here (firmware build).
//
#if __has_include(<new>) && !defined (QUIL_FIRMWARE)
  #include <new>
#else
inline void *
operator new (
  __SIZE_TYPE__  Size,
  void           *Where
  ) noexcept
{
  (void)Size;
  return Where;
}

#endif

//
// Calling convention of every interface that crosses an image boundary.
// Both builds use the Microsoft x64 convention so that a slip shows on the host.
//
#define EFIAPI  __attribute__((ms_abi))

#define IN
#define OUT
#define OPTIONAL
#define CONST  const
#define STATIC  static
#define VOID   void

typedef unsigned char       BOOLEAN;
typedef signed char         INT8;
typedef unsigned char       UINT8;
typedef short               INT16;
typedef unsigned short      UINT16;
typedef int                 INT32;
typedef unsigned int        UINT32;
typedef long long           INT64;
typedef unsigned long long  UINT64;
typedef INT64               INTN;
typedef UINT64              UINTN;
typedef char                CHAR8;
typedef char16_t            CHAR16;

static_assert (sizeof (BOOLEAN) == 1, "BOOLEAN is one byte");
static_assert (sizeof (CHAR16) == 2, "CHAR16 is a UCS-2 unit");
static_assert (sizeof (UINTN) == sizeof (void *), "UINTN holds a pointer");
static_assert (sizeof (UINT64) == 8 && sizeof (UINT32) == 4 && sizeof (UINT16) == 2, "fixed widths");

//
// These spell the way assertion texts show them: ASSERT stringizes its
// expression after macro expansion. NULL is only for comparisons and void
// pointer arguments; assign nullptr to typed pointers.
//
#undef NULL
#define NULL   ((void *) 0)
#define TRUE   ((BOOLEAN)(1==1))
#define FALSE  ((BOOLEAN)(0==1))

#define MAX_INT8     ((INT8)0x7F)
#define MAX_UINT8    ((UINT8)0xFF)
#define MAX_INT16    ((INT16)0x7FFF)
#define MAX_UINT16   ((UINT16)0xFFFF)
#define MAX_INT32    ((INT32)0x7FFFFFFF)
#define MAX_UINT32   ((UINT32)0xFFFFFFFF)
#define MAX_INT64    ((INT64)0x7FFFFFFFFFFFFFFFULL)
#define MAX_UINT64   ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_INTN     MAX_INT64
#define MAX_UINTN    MAX_UINT64
#define MAX_ADDRESS  0xFFFFFFFFFFFFFFFFULL
#define MAX_BIT      0x8000000000000000ULL

#define BIT0   0x00000001
#define BIT1   0x00000002
#define BIT2   0x00000004
#define BIT3   0x00000008
#define BIT4   0x00000010
#define BIT5   0x00000020
#define BIT6   0x00000040
#define BIT7   0x00000080
#define BIT8   0x00000100
#define BIT9   0x00000200
#define BIT10  0x00000400
#define BIT11  0x00000800
#define BIT12  0x00001000
#define BIT13  0x00002000
#define BIT14  0x00004000
#define BIT15  0x00008000
#define BIT16  0x00010000
#define BIT23  0x00800000
#define BIT29  0x20000000
#define BIT30  0x40000000
#define BIT31  0x80000000
#define BIT63  0x8000000000000000ULL

#define SIZE_1KB    0x00000400
#define SIZE_4KB    0x00001000
#define SIZE_64KB   0x00010000
#define SIZE_1MB    0x00100000
#define SIZE_16MB   0x01000000
#define SIZE_1GB    0x40000000
#define SIZE_4GB    0x0000000100000000ULL
#define BASE_1MB    SIZE_1MB
#define BASE_4GB    SIZE_4GB

typedef struct {
  UINT32    Data1;
  UINT16    Data2;
  UINT16    Data3;
  UINT8     Data4[8];
} GUID;

static_assert (sizeof (GUID) == 16, "GUID is 16 bytes");

typedef UINT64 PHYSICAL_ADDRESS;

///
/// Node of a circular doubly-linked list; a list head is a node too.
///
typedef struct _LIST_ENTRY LIST_ENTRY;
struct _LIST_ENTRY {
  LIST_ENTRY    *ForwardLink;
  LIST_ENTRY    *BackLink;
};

#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead)  {&(ListHead), &(ListHead)}

//
// Descriptor-table register image: 16-bit limit followed by a 64-bit base.
//
#pragma pack(push, 1)
typedef struct {
  UINT16    Limit;
  UINTN     Base;
} IA32_DESCRIPTOR;
#pragma pack(pop)
static_assert (sizeof (IA32_DESCRIPTOR) == 10, "processor layout");

//
// Variable-argument lists. EFIAPI functions use the Microsoft convention, in
// which every argument takes one 8-byte slot.
//
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter)  __builtin_ms_va_start (Marker, Parameter)
#define VA_ARG(Marker, TYPE)         ((sizeof (TYPE) < sizeof (UINTN)) ? (TYPE)(__builtin_va_arg (Marker, UINTN)) : (TYPE)(__builtin_va_arg (Marker, TYPE)))
#define VA_END(Marker)               __builtin_ms_va_end (Marker)
#define VA_COPY(Dest, Start)         __builtin_ms_va_copy (Dest, Start)

///
/// Arguments as consecutive 8-byte slots (used where a list of values is built
/// by hand rather than passed as variable arguments).
///
typedef UINTN *ARG_SLOT_LIST;

//
// Sizes and alignment.
//
#define OFFSET_OF(TYPE, Field)  ((UINTN) __builtin_offsetof (TYPE, Field))
#define ARRAY_SIZE(Array)       (sizeof (Array) / sizeof ((Array)[0]))
#define ALIGN_VALUE(Value, Alignment)  ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))
#define ALIGN_POINTER(Pointer, Alignment)  ((VOID *) (ALIGN_VALUE ((UINTN)(Pointer), (Alignment))))
#define MAX(a, b)  (((a) > (b)) ? (a) : (b))
#define MIN(a, b)  (((a) < (b)) ? (a) : (b))
#define ABS(a)     (((a) < 0) ? (-(a)) : (a))

//
// Four-letter record signatures, first letter in the low byte.
//
#define SIGNATURE_16(A, B)        ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D)  (SIGNATURE_16 (A, B) | (SIGNATURE_16 (C, D) << 16))
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32 (A, B, C, D) | ((UINT64) (SIGNATURE_32 (E, F, G, H)) << 32))

///
/// The record that embeds Field, found from a pointer to that field.
///
#define BASE_CR(Record, TYPE, Field)  ((TYPE *) ((CHAR8 *) (Record) - OFFSET_OF (TYPE, Field)))

//
// Status codes. Errors have bit 63 set; warnings are small values without it.
//
typedef UINTN RETURN_STATUS;

#define ENCODE_ERROR(StatusCode)    ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode)  ((RETURN_STATUS)(StatusCode))
#define RETURN_ERROR(StatusCode)    (((INTN)(RETURN_STATUS)(StatusCode)) < 0)

#define RETURN_SUCCESS               (RETURN_STATUS) 0
#define RETURN_LOAD_ERROR            ENCODE_ERROR (1)
#define RETURN_INVALID_PARAMETER     ENCODE_ERROR (2)
#define RETURN_UNSUPPORTED           ENCODE_ERROR (3)
#define RETURN_BAD_BUFFER_SIZE       ENCODE_ERROR (4)
#define RETURN_BUFFER_TOO_SMALL      ENCODE_ERROR (5)
#define RETURN_NOT_READY             ENCODE_ERROR (6)
#define RETURN_DEVICE_ERROR          ENCODE_ERROR (7)
#define RETURN_WRITE_PROTECTED       ENCODE_ERROR (8)
#define RETURN_OUT_OF_RESOURCES      ENCODE_ERROR (9)
#define RETURN_VOLUME_CORRUPTED      ENCODE_ERROR (10)
#define RETURN_VOLUME_FULL           ENCODE_ERROR (11)
#define RETURN_NO_MEDIA              ENCODE_ERROR (12)
#define RETURN_MEDIA_CHANGED         ENCODE_ERROR (13)
#define RETURN_NOT_FOUND             ENCODE_ERROR (14)
#define RETURN_ACCESS_DENIED         ENCODE_ERROR (15)
#define RETURN_NO_RESPONSE           ENCODE_ERROR (16)
#define RETURN_NO_MAPPING            ENCODE_ERROR (17)
#define RETURN_TIMEOUT               ENCODE_ERROR (18)
#define RETURN_NOT_STARTED           ENCODE_ERROR (19)
#define RETURN_ALREADY_STARTED       ENCODE_ERROR (20)
#define RETURN_ABORTED               ENCODE_ERROR (21)
#define RETURN_ICMP_ERROR            ENCODE_ERROR (22)
#define RETURN_TFTP_ERROR            ENCODE_ERROR (23)
#define RETURN_PROTOCOL_ERROR        ENCODE_ERROR (24)
#define RETURN_INCOMPATIBLE_VERSION  ENCODE_ERROR (25)
#define RETURN_SECURITY_VIOLATION    ENCODE_ERROR (26)
#define RETURN_CRC_ERROR             ENCODE_ERROR (27)
#define RETURN_END_OF_MEDIA          ENCODE_ERROR (28)
#define RETURN_END_OF_FILE           ENCODE_ERROR (31)
#define RETURN_INVALID_LANGUAGE      ENCODE_ERROR (32)
#define RETURN_COMPROMISED_DATA      ENCODE_ERROR (33)

#define RETURN_WARN_UNKNOWN_GLYPH     ENCODE_WARNING (1)
#define RETURN_WARN_DELETE_FAILURE    ENCODE_WARNING (2)
#define RETURN_WARN_WRITE_FAILURE     ENCODE_WARNING (3)
#define RETURN_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING (4)
#define RETURN_WARN_STALE_DATA        ENCODE_WARNING (5)
#define RETURN_WARN_FILE_SYSTEM       ENCODE_WARNING (6)

//
// Machine types of PE/COFF images.
//
#define IMAGE_FILE_MACHINE_I386   0x014C
#define IMAGE_FILE_MACHINE_X64    0x8664
#define IMAGE_FILE_MACHINE_EBC    0x0EBC

#endif // QUIL_BASE_H_
