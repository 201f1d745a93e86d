// The stand-in dispatcher of the test bed: enters the bed's PEIMs in order,
// processes notifies after each, and moves temporary RAM into permanent
// memory once a PEIM installed it, re-entering Prelude there.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PeiTestBed.h"

#include <Arch/HardwareSeam.h>
#include <Library/HobLib.h>
#include <Library/PeimEntryPoint.h>
#include <Library/PeiServicesTablePointerLib.h>

using peitest::TestBed;

namespace {

VOID EFIAPI ResumeOnPermanentMemory(VOID* SecCoreData, VOID* Private) {
  PreludeMain((const EFI_SEC_PEI_HAND_OFF*)SecCoreData, nullptr, Private);
}

template <typename T>
T* Moved(T* Pointer, UINTN Offset, BOOLEAN Positive) {
  return PeiFoundationMovePointer(Pointer, Offset, Positive);
}

// Copies all of temporary RAM, layout kept, to the bottom of permanent
// memory and continues on the copied stack.
[[noreturn]] void MigrateTemporaryRam(const EFI_SEC_PEI_HAND_OFF* SecCoreData, PEI_FOUNDATION_PRIVATE_DATA* Private) {
  TestBed* Bed = TestBed::Current();
  MigratePeiServicesTablePointer();

  UINTN OldBase = (UINTN)SecCoreData->TemporaryRamBase;
  UINTN NewBase = (UINTN)Private->PhysicalMemoryBegin;
  UINTN Size = SecCoreData->TemporaryRamSize;
  if (NewBase + Size > Private->FreePhysicalMemoryTop) {
    std::fputs("peitest: permanent memory too small for the copy of temporary RAM\n", stderr);
    std::abort();
  }

  BOOLEAN Positive = (BOOLEAN)(NewBase > OldBase);
  UINTN Offset = Positive ? NewBase - OldBase : OldBase - NewBase;
  Private->HeapOffset = Offset;
  Private->HeapOffsetPositive = Positive;
  Private->StackOffset = Offset;
  Private->StackOffsetPositive = Positive;
  Bed->Migrations++;

  // The copy of the stack part stays in use below the HOB list.
  BuildStackHob(NewBase, SecCoreData->StackSize & ~(UINTN)EFI_PAGE_MASK);

  std::memcpy((void*)NewBase, (const void*)OldBase, Size);

  UINTN Here = (UINTN)__builtin_frame_address(0);
  // Below the copy of the frames that are live now (the private data among
  // them), with room to spare.
  VOID* NewStack = (VOID*)((PeiFoundationMove(Here, Offset, Positive) - 0x1000) & ~(UINTN)0xF);
  ArchSwitchStack(ResumeOnPermanentMemory, Moved((VOID*)SecCoreData, Offset, Positive), Moved((VOID*)Private, Offset, Positive),
                  NewStack);
}

}  // namespace

extern "C" VOID DispatchPeims(IN CONST EFI_SEC_PEI_HAND_OFF* SecCoreData, IN PEI_FOUNDATION_PRIVATE_DATA* Private) {
  TestBed* Bed = TestBed::Current();
  while (Private->CurrentPeimCount < Bed->PeimCount()) {
    UINTN Index = Private->CurrentPeimCount++;
    Private->CurrentFileHandle = Bed->FileHandle(Index);
    _ModuleEntryPoint(Private->CurrentFileHandle, (CONST EFI_PEI_SERVICES**)&Private->Ps);
    ProcessPendingNotifies(Private);
    if (Private->SwitchStackSignal && !Private->PeiMemoryInstalled) {
      MigrateTemporaryRam(SecCoreData, Private);
    }
  }
  Private->CurrentFileHandle = nullptr;
}

extern "C" EFI_STATUS EFIAPI PeiRegisterForShadow(IN EFI_PEI_FILE_HANDLE) { return EFI_NOT_FOUND; }

// The PEIM entry library's two lists: the bed's PEIMs have no libraries
// with constructors beyond the debug output, and their entry is the one the
// test gave for the file handle.
extern "C" VOID EFIAPI ProcessLibraryConstructorList(IN EFI_PEI_FILE_HANDLE, IN CONST EFI_PEI_SERVICES**) {
  DebugPortLibConstructor();
}

extern "C" EFI_STATUS EFIAPI ProcessModuleEntryPointList(IN EFI_PEI_FILE_HANDLE FileHandle,
                                                        IN CONST EFI_PEI_SERVICES** PeiServices) {
  return TestBed::Current()->EnterPeim(FileHandle, PeiServices);
}

// The file name of every image of the bed (status-code caller id).
extern "C" {
EFI_GUID gEfiCallerIdGuid = {0x5EE1B3D4, 0x7A2C, 0x4F61, {0x9B, 0x0E, 0x3C, 0x55, 0x21, 0x8D, 0x47, 0xA9}};
}
