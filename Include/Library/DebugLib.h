/** @file
  DEBUG and ASSERT: formatted debug text on the debug port, and the checks
  every image is built on.

  ASSERT stringizes its expression after macro expansion, so the text a failed
  assertion prints shows constants as they expand (NULL as ((void *) 0)).
**/
#ifndef QUIL_DEBUG_LIB_H_
#define QUIL_DEBUG_LIB_H_

#include <Base.h>

//
// Message levels.
//
#define DEBUG_INIT      0x00000001
// Each level is a bit of its own, so several fit in one mask: DEBUG_WARN | DEBUG_INFO is 0x42.
#define DEBUG_WARN      0x00000002
#define DEBUG_LOAD      0x00000004
#define DEBUG_FS        0x00000008
#define DEBUG_POOL      0x00000010
#define DEBUG_PAGE      0x00000020
#define DEBUG_INFO      0x00000040
#define DEBUG_DISPATCH  0x00000080
#define DEBUG_VARIABLE  0x00000100
#define DEBUG_BM        0x00000400
#define DEBUG_BLKIO     0x00001000
#define DEBUG_NET       0x00004000
#define DEBUG_UNDI      0x00010000
#define DEBUG_LOADFILE  0x00020000
#define DEBUG_EVENT     0x00080000
#define DEBUG_GCD       0x00100000
#define DEBUG_CACHE     0x00200000
#define DEBUG_VERBOSE   0x00400000
#define DEBUG_ERROR     0x80000000

//
// Feature-mask bits.
//
#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED      0x01
// These are also single bits that add up in one mask: 0x07 turns on asserts, prints and debug code
// together.
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED       0x02
#define DEBUG_PROPERTY_DEBUG_CODE_ENABLED        0x04
#define DEBUG_PROPERTY_CLEAR_MEMORY_ENABLED      0x08
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED 0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED   0x20

/// Bytes of the on-stack buffer that one message is formatted into.
#define MAX_DEBUG_MESSAGE_LENGTH  0x100

extern "C" {
RETURN_STATUS EFIAPI DebugPortLibConstructor (VOID);
VOID EFIAPI DebugPrint (UINTN ErrorLevel, CONST CHAR8 *Format, ...);
VOID EFIAPI DebugVPrint (UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST Marker);
VOID EFIAPI DebugAssert (CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);
// The macros below call these predicates at run time, at every use, so a disabled check or message
// must still compile.
BOOLEAN EFIAPI IsAssertEnabled (VOID);
BOOLEAN EFIAPI IsDebugPrintEnabled (VOID);
BOOLEAN EFIAPI IsDebugCodeEnabled (VOID);
BOOLEAN EFIAPI IsDebugLevelEnabled (UINTN ErrorLevel);
UINTN EFIAPI DebugRuntimeLevel (VOID);
}

// ASSERT hands its argument on without #, so the preprocessor expands it before this # makes the
// text. Used directly, _ASSERT keeps the expression as written.
#define _ASSERT(Expression)  DebugAssert (__FILE__, __LINE__, #Expression)

// With asserts disabled the expression is not evaluated at all, so it must have no side effect
// that the program needs. The do/while (FALSE) makes the macro a single statement that fits an
// unbraced if/else.
#define ASSERT(Expression)              \
  do {                                  \
    if (IsAssertEnabled ()) {           \
      if (!(Expression)) {              \
        _ASSERT (Expression);           \
      }                                 \
    }                                   \
  } while (FALSE)

// The level is tested before the call, so the message arguments are evaluated only when that level
// is enabled. PrintLevel itself is expanded twice.
#define _DEBUG_PRINT(PrintLevel, ...)             \
  do {                                            \
    if (IsDebugLevelEnabled (PrintLevel)) {       \
      DebugPrint (PrintLevel, ##__VA_ARGS__);     \
    }                                             \
  } while (FALSE)

// Expression brings its own parentheses, which become the argument list: DEBUG ((DEBUG_INFO,
// "x\n")) turns into _DEBUG_PRINT (DEBUG_INFO, "x\n"). This is why callers write double
// parentheses.
#define _DEBUG(Expression)  _DEBUG_PRINT Expression

#define DEBUG(Expression)          \
  do {                             \
    if (IsDebugPrintEnabled ()) {  \
      _DEBUG (Expression);         \
    }                              \
  } while (FALSE)

// The status is evaluated once; the assertion text names it as written.
#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (IsAssertEnabled ()) {                                                          \
      RETURN_STATUS  AssertedStatus_ = (StatusParameter);                              \
      if (RETURN_ERROR (AssertedStatus_)) {                                            \
        DEBUG ((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", AssertedStatus_));  \
        DebugAssert (__FILE__, __LINE__, "!EFI_ERROR (" #StatusParameter ")");         \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)

// StatusParameter is not evaluated when asserts are disabled, so make a needed call first and pass
// its saved status.
#define ASSERT_RETURN_ERROR(StatusParameter)                                              \
  do {                                                                                    \
    if (IsAssertEnabled ()) {                                                             \
      RETURN_STATUS  AssertedStatus_ = (StatusParameter);                                 \
      if (RETURN_ERROR (AssertedStatus_)) {                                               \
        DEBUG ((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", AssertedStatus_));  \
        DebugAssert (__FILE__, __LINE__, "!RETURN_ERROR (" #StatusParameter ")");         \
      }                                                                                   \
    }                                                                                     \
  } while (FALSE)

// Leaves the do and if blocks open, so it must be paired with DEBUG_CODE_END in the same block.
// Variables declared in between are local to that block.
#define DEBUG_CODE_BEGIN()  do { if (IsDebugCodeEnabled ()) { UINT8  __DebugCodeLocal
// The assignment and the cast use the marker variable, which avoids an unused-variable warning.
#define DEBUG_CODE_END()    __DebugCodeLocal = 0; (void)__DebugCodeLocal; } } while (FALSE)
// Expression must end with its own semicolon or brace, because the end macro starts with a
// statement. A comma outside parentheses would split it into two macro arguments.
#define DEBUG_CODE(Expression)  DEBUG_CODE_BEGIN (); Expression DEBUG_CODE_END ()

///
/// Checks the signature of the record found from an embedded member and
/// returns the record's address either way.
///
inline VOID *
InternalCheckRecordSignature (
  VOID          *Record,
  UINT64        Found,
  UINT64        Expected,
  CONST CHAR8   *FileName,
  UINTN         LineNumber
  )
{
  if (IsAssertEnabled () && (Found != Expected)) {
    // The file and line come from the place where CR is expanded, so the report points at the
    // caller.
    DebugAssert (FileName, LineNumber, "CR has Bad Signature");
  }

  // A mismatch does not show in the result, so callers cannot use a NULL test to detect a wrong
  // record.
  return Record;
}

// Steps back from the member to its record: a Field at offset 0x18 found at 0x1018 gives a record
// at 0x1000. Record is expanded twice, so it must have no side effects. Signature is read even
// with asserts disabled, so the memory must be readable. The casts to UINT64 let one function
// serve signatures of different integer widths.
#define CR(Record, TYPE, Field, TestSignature)                                      \
  ((TYPE *) InternalCheckRecordSignature (                                          \
              BASE_CR (Record, TYPE, Field),                                        \
              (UINT64) (BASE_CR (Record, TYPE, Field)->Signature),                  \
              (UINT64) (TestSignature), __FILE__, __LINE__))

#endif // QUIL_DEBUG_LIB_H_
