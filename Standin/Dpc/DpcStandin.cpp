// The deferred-procedure-call stand-in (see DpcStandin.h).
#include <DpcStandin/DpcStandin.h>
#include <HostFirmware/Harness.h>

#include <deque>
#include <vector>

namespace dpcstandin {
namespace {

// Holds deferred calls until DispatchDpc runs them. QueueDpc appends to the queue of the requested
// level, and DispatchDpc asks HighestPending for the next level before every call. Both reach the
// queues through mState, so Install must come first; it replaces any earlier state, and Uninstall
// frees it.
struct QueuedCall {
  EFI_DPC_PROCEDURE Procedure;
  VOID *Context;
};

struct State {
  // One queue for each value from 0 to TPL_HIGH_LEVEL, so a level serves directly as the index.
  std::vector<std::deque<QueuedCall>> Queues = std::vector<std::deque<QueuedCall>>(TPL_HIGH_LEVEL + 1);
  EFI_HANDLE Handle = nullptr;
};

State *mState = nullptr;

EFI_STATUS EFIAPI QueueDpc(EFI_DPC_PROTOCOL *, EFI_TPL DpcTpl, EFI_DPC_PROCEDURE Procedure, VOID *Context) {
  if (DpcTpl < TPL_APPLICATION || DpcTpl > TPL_HIGH_LEVEL || Procedure == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mState->Queues[DpcTpl].push_back({Procedure, Context});
  return EFI_SUCCESS;
}

// The highest level at or above Floor that has a queued call; 0 for none.
EFI_TPL HighestPending(EFI_TPL Floor) {
  // EFI_TPL is unsigned: without the test against 0, a Floor of 0 would let Level wrap around.
  // QueueDpc refuses levels below TPL_APPLICATION, which leaves 0 free to mean none.
  for (EFI_TPL Level = TPL_HIGH_LEVEL; Level >= Floor && Level > 0; Level--) {
    if (!mState->Queues[Level].empty()) {
      return Level;
    }
  }
  return 0;
}

EFI_STATUS EFIAPI DispatchDpc(EFI_DPC_PROTOCOL *) {
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  EFI_TPL Caller = hostfw::CurrentTpl();
  bool Ran = false;
  // A call may queue further calls; each pass takes the highest level again.
  for (EFI_TPL Level; (Level = HighestPending(Caller)) != 0;) {
    QueuedCall Call = mState->Queues[Level].front();
    // Removed before it runs, so a nested DispatchDpc cannot run the same call twice.
    mState->Queues[Level].pop_front();
    EFI_TPL Old = Bs->RaiseTPL(Level);
    Call.Procedure(Call.Context);
    Bs->RestoreTPL(Old);
    Ran = true;
  }
  return Ran ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_DPC_PROTOCOL mProtocol = {QueueDpc, DispatchDpc};

}  // namespace

EFI_HANDLE Install() {
  delete mState;
  mState = new State();
  hostfw::SystemTable()->BootServices->InstallProtocolInterface(&mState->Handle, &DpcProtocolGuid,
                                                                EFI_NATIVE_INTERFACE, &mProtocol);
  return mState->Handle;
}

void Uninstall() {
  if (mState == nullptr) {
    return;
  }
  // Once the firmware has stopped, only the local state is left to free.
  if (hostfw::Running()) {
    hostfw::SystemTable()->BootServices->UninstallProtocolInterface(mState->Handle, &DpcProtocolGuid, &mProtocol);
  }
  delete mState;
  mState = nullptr;
}

size_t Pending() {
  size_t Count = 0;
  if (mState != nullptr) {
    for (const auto &Queue : mState->Queues) {
      Count += Queue.size();
    }
  }
  return Count;
}

}  // namespace dpcstandin
