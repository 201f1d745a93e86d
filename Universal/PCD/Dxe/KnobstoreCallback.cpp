/** @file
  Set callbacks of DXE-phase PCDs: one list per token, registered and
  cancelled under the database lock, called before a value changes.
**/
#include "Knobstore.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

///
/// A walk over a token's callbacks under way. A callback may cancel itself
/// or another callback of the same token, so the walk keeps the entry it
/// calls next where a cancellation can move it on before freeing it. Walks
/// nest when a callback sets another PCD.
///
struct CALLBACK_WALK {
  LIST_ENTRY     *Next;
  CALLBACK_WALK  *Outer;
};

CALLBACK_WALK  *mCallbackWalks = nullptr;

CALLBACK_FN_ENTRY *
FindCallback (
  LIST_ENTRY             *List,
  PCD_PROTOCOL_CALLBACK  CallBackFunction
  )
{
  for (LIST_ENTRY *Node = ListFirstNode (List); !IsListEnd (List, Node); Node = ListNextNode (List, Node)) {
    CALLBACK_FN_ENTRY  *Entry = BASE_CR (Node, CALLBACK_FN_ENTRY, Node);

    if (Entry->CallbackFn == CallBackFunction) {
      return Entry;
    }
  }

  return nullptr;
}

EFI_STATUS
RegisterWorker (
  UINTN                  TokenNumber,
  PCD_PROTOCOL_CALLBACK  CallBackFunction,
  BOOLEAN                Register
  )
{
  if (TokenNumber == 0 || TokenNumber > mPcdTotalTokenCount) {
    return EFI_NOT_FOUND;
  }

  LIST_ENTRY         *List  = &mCallbackFnTable[TokenNumber - 1];
  CALLBACK_FN_ENTRY  *Entry = FindCallback (List, CallBackFunction);

  if (Register) {
    if (Entry != nullptr) {
      return EFI_SUCCESS;
    }

    CALLBACK_FN_ENTRY  *FnTableEntry = (CALLBACK_FN_ENTRY *)AllocatePool (sizeof (CALLBACK_FN_ENTRY));

    ASSERT (FnTableEntry != NULL);
    if (FnTableEntry == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    FnTableEntry->CallbackFn = CallBackFunction;
    ListInsertTail (List, &FnTableEntry->Node);
    return EFI_SUCCESS;
  }

  if (Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  for (CALLBACK_WALK *Walk = mCallbackWalks; Walk != nullptr; Walk = Walk->Outer) {
    if (Walk->Next == &Entry->Node) {
      Walk->Next = Entry->Node.ForwardLink;
    }
  }

  ListRemoveEntry (&Entry->Node);
  FreePool (Entry);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS
KNOBSTORE_PHASE::RegisterCallback (
  CONST EFI_GUID         *Guid,
  UINTN                  TokenNumber,
  PCD_PROTOCOL_CALLBACK  CallBackFunction,
  BOOLEAN                Register
  )
{
  AcquireLock (&mPcdDatabaseLock);
  EFI_STATUS  Status = RegisterWorker (Guid != nullptr ? GetExPcdTokenNumber (Guid, TokenNumber) : TokenNumber,
                                       CallBackFunction, Register);

  ReleaseLock (&mPcdDatabaseLock);
  return Status;
}

VOID
KNOBSTORE_PHASE::InvokeCallbackOnSet (
  UINTN           ExTokenNumber,
  CONST EFI_GUID  *Guid,
  UINTN           TokenNumber,
  VOID            *Data,
  UINTN           Size
  )
{
  LIST_ENTRY     *List = &mCallbackFnTable[TokenNumber - 1];
  CALLBACK_WALK  Walk  = { nullptr, mCallbackWalks };

  mCallbackWalks = &Walk;
  for (LIST_ENTRY *Node = ListFirstNode (List); !IsListEnd (List, Node); Node = Walk.Next) {
    Walk.Next = ListNextNode (List, Node);
    BASE_CR (Node, CALLBACK_FN_ENTRY, Node)->CallbackFn (Guid, Guid != nullptr ? ExTokenNumber : TokenNumber, Data, Size);
  }

  mCallbackWalks = Walk.Outer;
}
