/** @file
  The dependency-expression evaluator of the PEI dispatcher.

  An expression is outside input: it is read only inside its section, its
  GUID operands are copied out of it (they need not be aligned), and the
  evaluation stack is bounded; anything malformed is FALSE.
**/
#include "Dispatcher.h"

#include "../FwVol/FwVol.h"

#include <Library/BaseMemoryLib.h>
#include <Pi/PiDependency.h>

namespace {

// With HasOperator TRUE the value is the outcome of a PPI lookup for Operator, made when ValueOf
// is called; with HasOperator FALSE, Result holds the value and Operator is not read.
struct DepexEntry {
  BOOLEAN     Result;
  BOOLEAN     HasOperator;     // not evaluated yet: Operator names a PPI
  EFI_GUID    Operator;
};

// Only the status of the lookup counts: instance 0 of the GUID is asked for, and the interface
// returned in Ppi is discarded.
BOOLEAN
IsPpiInstalled (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST EFI_GUID               *Guid
  )
{
  VOID  *Ppi;

  return (BOOLEAN) !EFI_ERROR (PeiLocatePpi ((CONST EFI_PEI_SERVICES **) &Private->Ps, Guid, 0, nullptr, &Ppi));
}

BOOLEAN
ValueOf (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST DepexEntry             &Entry
  )
{
  return Entry.HasOperator ? IsPpiInstalled (Private, &Entry.Operator) : Entry.Result;
}

CONST CHAR8 *
TextOf (
  IN BOOLEAN  Value
  )
{
  return Value ? "TRUE" : "FALSE";
}

// Logs the reason and returns FALSE, so that EvaluateDepex can reject an expression with a single
// return statement.
BOOLEAN
Refuse (
  IN CONST CHAR8  *Reason
  )
{
  DEBUG ((DEBUG_DISPATCH, "  RESULT = FALSE (%a)\n", Reason));
  return FALSE;
}

}  // namespace

// Runs the expression as a postfix program: operands are pushed, operators replace the topmost
// entries with their result, and END hands back the one entry left. Count is the number of live
// entries, so the top of the stack is Stack[Count - 1].
extern "C" BOOLEAN
EvaluateDepex (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN CONST VOID                   *DependencyExpression,
  IN UINTN                        Size
  )
{
  CONST UINT8  *Expression = (CONST UINT8 *) DependencyExpression;
  DepexEntry   Stack[DEPEX_STACK_SIZE_INCREMENT];
  UINTN        Count  = 0;
  UINTN        Offset = 0;

  while (Offset < Size) {
    UINT8  Opcode = Expression[Offset++];

    switch (Opcode) {
      case EFI_DEP_PUSH:
        // The check comes before the write because Stack has DEPEX_STACK_SIZE_INCREMENT entries
        // and Count would index one past the last.
        if (Count == DEPEX_STACK_SIZE_INCREMENT) {
          return Refuse ("Underflow Error");
        }

        // Offset is at most Size here, so the subtraction cannot wrap. With Size 10 and Offset 1,
        // 9 bytes are left, fewer than the 16 of a GUID, and the expression is refused.
        if (Size - Offset < sizeof (EFI_GUID)) {
          return Refuse ("Truncated expression");
        }

        Stack[Count].Result      = FALSE;
        Stack[Count].HasOperator = TRUE;
        CopyMem (&Stack[Count].Operator, Expression + Offset, sizeof (EFI_GUID));
        DEBUG ((DEBUG_DISPATCH, "  PUSH GUID(%g) = %a\n", &Stack[Count].Operator, TextOf (ValueOf (Private, Stack[Count]))));
        Count++;
        Offset += sizeof (EFI_GUID);
        break;

      case EFI_DEP_AND:
      case EFI_DEP_OR:
      {
        DEBUG ((DEBUG_DISPATCH, Opcode == EFI_DEP_AND ? "  AND\n" : "  OR\n"));
        if (Count < 2) {
          return Refuse ("Underflow Error");
        }

        // Popping is enough when the top does not decide: TRUE AND x is x, and FALSE OR x is x, so
        // the entry below already stands for the result. For PUSH A, TRUE, AND the stack is left
        // with A, still to be looked up.
        BOOLEAN  Top = ValueOf (Private, Stack[--Count]);

        // The entry below stays unevaluated unless the popped one decides.
        if ((Opcode == EFI_DEP_AND) && !Top) {
          Stack[Count - 1] = { FALSE, FALSE, {} };
        } else if ((Opcode == EFI_DEP_OR) && Top) {
          Stack[Count - 1] = { TRUE, FALSE, {} };
        }

        break;
      }

      case EFI_DEP_NOT:
        DEBUG ((DEBUG_DISPATCH, "  NOT\n"));
        if (Count == 0) {
          return Refuse ("Underflow Error");
        }

        // Negation cannot be deferred, as an entry has no way to say "not installed"; the lookup
        // is made now and its inverse stored as a plain result.
        Stack[Count - 1] = { (BOOLEAN) !ValueOf (Private, Stack[Count - 1]), FALSE, {} };
        break;

      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        DEBUG ((DEBUG_DISPATCH, Opcode == EFI_DEP_TRUE ? "  TRUE\n" : "  FALSE\n"));
        if (Count == DEPEX_STACK_SIZE_INCREMENT) {
          return Refuse ("Underflow Error");
        }

        Stack[Count++] = { (BOOLEAN) (Opcode == EFI_DEP_TRUE), FALSE, {} };
        break;

      case EFI_DEP_END:
      {
        DEBUG ((DEBUG_DISPATCH, "  END\n"));
        // An expression must reduce to exactly one value: TRUE, TRUE, END leaves two and is
        // refused, and END alone leaves none. Bytes after END are not read.
        if (Count != 1) {
          return Refuse ("Underflow Error");
        }

        BOOLEAN  Result = ValueOf (Private, Stack[0]);

        DEBUG ((DEBUG_DISPATCH, "  RESULT = %a\n", TextOf (Result)));
        return Result;
      }

      default:
        return Refuse ("Invalid opcode");
    }
  }

  // The section ended before END.
  return Refuse ("Truncated expression");
}

// On failure *Size is 0 and *Expression is not written here, so a caller may use *Expression only
// after TRUE.
extern "C" BOOLEAN
FindDepexOfFile (
  IN PEI_FOUNDATION_PRIVATE_DATA  *Private,
  IN EFI_PEI_FILE_HANDLE          FileHandle,
  OUT CONST VOID                  **Expression,
  OUT UINTN                       *Size
  )
{
  VOID    *Data = nullptr;
  UINT32  AuthenticationStatus;

  *Size = 0;
  if (EFI_ERROR (FindSectionWithSize (Private, EFI_SECTION_PEI_DEPEX, 0, FileHandle, &Data, Size, &AuthenticationStatus))) {
    return FALSE;
  }

  *Expression = Data;
  return TRUE;
}
