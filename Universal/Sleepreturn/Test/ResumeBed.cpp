// The S3 resume test bed: the previous boot's records, the executor and
// real-mode transfer stand-ins, and the recorders of status codes and of the
// PPIs the resume installs.
#include "ResumeBed.h"

#include <Library/BaseLib.h>
#include <Ppi/BootScriptDone.h>

namespace sleepreturntest {

ResumeBed* ResumeBed::Current = nullptr;

namespace {

// movabs $Target, %rax; jmp *%rax
void WriteTrampoline(uint8_t* At, void* Target) {
  // The sequence takes 12 bytes: 2 of opcode, 8 of address and 2 of jump. It therefore fits the 16
  // bytes between kEntryOffset and kTransferOffset. It changes RAX alone, which carries no
  // argument, so the target sees the caller's arguments untouched.
  const uint64_t Address = (uintptr_t)Target;
  At[0] = 0x48;
  At[1] = 0xB8;
  std::memcpy(At + 2, &Address, 8);
  At[10] = 0xFF;
  At[11] = 0xE0;
}

VOID EFIAPI ExecutorStandIn(VOID* Context, VOID* StateAddress) {
  ResumeBed& Bed = *ResumeBed::Current;
  auto* State = static_cast<PEI_S3_RESUME_STATE*>(StateAddress);
  volatile int Local = 0;
  sim::CpuState& Cpu = sim::Machine::Current().Cpu();
  // The state is copied before the lines below write to it, so StateOnEntry keeps what the module
  // handed over. The address of Local shows which stack is in use, and 0x200 is the interrupt flag
  // of EFLAGS.
  Bed.Executor = {true, Context, State, *State, (uintptr_t)&Local, Cpu.Cs, Cpu.Ds, Cpu.GdtrBase, Cpu.GdtrLimit,
                  (Cpu.Eflags & 0x200) != 0};
  // The log's length serves as a time stamp: text that At finds at or beyond this offset was
  // printed after the executor was entered.
  Bed.ExecutorAt = Bed.Log().size();

  State->ReturnStatus = Bed.ScriptStatus;
  State->AsmTransferControl = Bed.TransferRoutine;
  // An executor runs with an IDT of its own; the resume must bring its own back.
  IA32_DESCRIPTOR Own = {(UINT16)(Bed.ExecutorIdt.size() * 8 - 1), (UINTN)Bed.ExecutorIdt.data()};
  // The limit is the offset of the table's last byte: 32 entries of 8 bytes give 255.
  WriteIdtr(&Own);
  // Leaves for S3ResumeBootOs with the context and the state as its two arguments, on the return
  // stack; control does not come back here.
  SwitchStack((SWITCH_STACK_ENTRY_POINT)(UINTN)State->ReturnEntryPoint, Context, State,
              (VOID*)(UINTN)State->ReturnStackPointer);
}

VOID EFIAPI TransferStandIn(UINT64 Vector, UINT64 LowMemoryBase) {
  ResumeBed& Bed = *ResumeBed::Current;
  Bed.Transfer = {true, Vector, LowMemoryBase};
  // The dead loop ends the run as a real wake would. With TransferReturns set, the caller gets
  // control back, so a test can see what it does then.
  if (!Bed.TransferReturns) {
    DeadLoop();
  }
}

// What runs when the executor image was not brought back.
VOID EFIAPI NotRestoredStandIn(VOID*, VOID*) {
  ResumeBed::Current->ImageNotRestored = true;
  DeadLoop();
}

EFI_STATUS EFIAPI RecordStatusCode(CONST EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32, CONST EFI_GUID*, CONST EFI_STATUS_CODE_DATA*) {
  ResumeBed::Current->Codes.push_back({Type, Value});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  ResumeBed::Current->EndOfPeiAt = ResumeBed::Current->Log().size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnPostScript(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  ResumeBed::Current->PostScriptAt = ResumeBed::Current->Log().size();
  return EFI_SUCCESS;
}

EFI_PEI_PROGRESS_CODE_PPI mStatusCodePpi = {RecordStatusCode};
EFI_PEI_PPI_DESCRIPTOR mStatusCodeDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gEfiPeiStatusCodePpiGuid, &mStatusCodePpi};
// The terminate flag ends the list, so it belongs on the last entry; an entry added after it would
// not be registered.
EFI_PEI_NOTIFY_DESCRIPTOR mNotifies[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gEfiEndOfPeiSignalPpiGuid, OnEndOfPei},
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &BootScriptDonePpiGuid,
     OnPostScript},
};

std::vector<uint8_t> Bytes(const void* Data, size_t Size) {
  const uint8_t* First = static_cast<const uint8_t*>(Data);
  return std::vector<uint8_t>(First, First + Size);
}

}  // namespace

// Reset also calls this on a used fixture, so each recorder and setting is put back by hand
// instead of relying on the member initializers.
void ResumeBed::SetUp() {
  Current = this;
  Cpu() = {};
  Facs = {};
  Context = {};
  ScriptStatus = 0;
  TransferReturns = false;
  Codes.clear();
  Executor = {};
  Transfer = {};
  ImageNotRestored = false;
  EndOfPeiAt = PostScriptAt = ExecutorAt = std::string::npos;
  Foundation = std::make_unique<peitest::BareFoundation>(256 * 1024);
  Store.assign(FixedPcdGet32(PcdLockBoxStorageSize), 0);
  ASSERT_EQ(InternalLockBoxStorageInitAt((UINTN)Store.data(), Store.size()), RETURN_SUCCESS);
  ASSERT_EQ(PeiServicesInstallPpi(&mStatusCodeDescriptor), EFI_SUCCESS);
  ASSERT_EQ(PeiServicesNotifyPpi(mNotifies), EFI_SUCCESS);
  ASSERT_EQ(SleepreturnEntryPoint(nullptr, Foundation->Services()), EFI_SUCCESS);

  // The page is mapped executable because the trampolines in it are really run.
  void* Page = mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Page, MAP_FAILED);
  ExecutorImage = static_cast<uint8_t*>(Page);
  // What memory holds before the in-place restore: not the executor.
  WriteTrampoline(ExecutorImage + kEntryOffset, (void*)NotRestoredStandIn);
  WriteTrampoline(ExecutorImage + kTransferOffset, (void*)NotRestoredStandIn);
  ExecutorImageCopy.assign(kImageSize, 0);
  WriteTrampoline(ExecutorImageCopy.data() + kEntryOffset, (void*)ExecutorStandIn);
  WriteTrampoline(ExecutorImageCopy.data() + kTransferOffset, (void*)TransferStandIn);
  // The executor variable starts with the entry point's address. It goes into the saved copy
  // alone; the mapped page reads 0 there until the in-place restore.
  const uint64_t Entry = ImageAddress(kEntryOffset);
  std::memcpy(ExecutorImageCopy.data() + kVariableOffset, &Entry, sizeof(Entry));
  TransferRoutine = ImageAddress(kTransferOffset);

  ExecutorStack.assign(64 * 1024, 0);
  ExecutorIdt.assign(32, 0);
  DeviceState.assign(256, 0);
  DeviceStateCopy.assign(256, 0);
  // 13 is odd, so the 256 bytes all differ (1, 14, 27 and so on), and a shifted or partial restore
  // shows.
  for (size_t I = 0; I < DeviceStateCopy.size(); I++) DeviceStateCopy[I] = (uint8_t)(I * 13 + 1);

  Facs.Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  Facs.Length = sizeof(Facs);
  Facs.Version = 2;
  // The 32-bit vector and the flags stay 0, so by default the wake goes through the 64-bit field.
  Facs.XFirmwareWakingVector = 0x9A000;

  ContextArea.assign(2 * sizeof(ACPI_S3_CONTEXT), 0);
  // The FACS is passed by address, so a test can still edit Facs just before Resume. Context is
  // copied by SaveResumeRecords, so a change to it needs another call.
  Context.AcpiFacsTable = (uintptr_t)&Facs;
  Context.IdtrProfile = 0x1D7;
  Context.S3NvsPageTableAddress = 0x5A000;
  Context.BootScriptStackBase = (uintptr_t)ExecutorStack.data();
  Context.BootScriptStackSize = ExecutorStack.size();
  Context.S3DebugBufferAddress = 0xDB000;
  SaveResumeRecords();
  sim::Machine::Current().ClearDebugLog();
}

void ResumeBed::TearDown() {
  if (ExecutorImage != nullptr) munmap(ExecutorImage, kImageSize);
  Current = nullptr;
}

void ResumeBed::SaveResumeRecords() {
  // Wipes the slots of an earlier call but keeps the header that the storage initialization wrote.
  std::memset(Store.data() + sizeof(LOCK_BOX_GLOBAL), 0, Store.size() - sizeof(LOCK_BOX_GLOBAL));
  // The slots hold raw pointers into these buffers, so Keep must stay unchanged until the resume
  // has run. Boxes refers to them by index: 0 is the context, 1 its address, 2 the executor
  // variable's address.
  Keep.clear();
  Keep.push_back(Bytes(&Context, sizeof(Context)));
  const uint64_t ContextAddress = (uintptr_t)ContextArea.data();
  Keep.push_back(Bytes(&ContextAddress, 8));
  const uint64_t VariableAddress = ImageAddress(kVariableOffset);
  Keep.push_back(Bytes(&VariableAddress, 8));

  struct Saved {
    const EFI_GUID* Guid;
    const void* From;
    const void* Copy;
    size_t Size;
    bool InPlace;
  };
  // Boxes restored in place carry their home address; the two that hold just an address have none.
  const Saved Boxes[] = {
      {&AcpiVariableLockBoxGuid, nullptr, Keep[1].data(), 8, false},
      {&AcpiS3ContextLockBoxGuid, ContextArea.data(), Keep[0].data(), sizeof(Context), true},
      {&BootScriptExecutorVariableLockBoxGuid, nullptr, Keep[2].data(), 8, false},
      {&BootScriptExecutorContextLockBoxGuid, ExecutorImage, ExecutorImageCopy.data(), kImageSize, true},
      {&kDeviceStateGuid, DeviceState.data(), DeviceStateCopy.data(), DeviceState.size(), true},
  };
  LOCK_BOX_ENTRY* Slot = (LOCK_BOX_ENTRY*)(Store.data() + sizeof(LOCK_BOX_GLOBAL));
  for (const Saved& B : Boxes) {
    Slot->Guid = *B.Guid;
    Slot->OrigAddress = (uintptr_t)B.From;
    Slot->CopyAddress = (uintptr_t)B.Copy;
    Slot->Size = (UINT32)B.Size;
    Slot->Attributes = B.InPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0;
    Slot++;
  }
}

LOCK_BOX_ENTRY* ResumeBed::Box(const EFI_GUID& Guid) {
  // This is the live slot in the store, so a test can corrupt a record through it; the next
  // SaveResumeRecords undoes the change.
  LOCK_BOX_ENTRY* Entry = FindLockBoxEntry(&Guid);
  EXPECT_NE(Entry, nullptr);
  return Entry;
}

sim::Stop ResumeBed::Resume() {
  EFI_PEI_S3_RESUME2_PPI* Ppi = nullptr;
  EXPECT_EQ(PeiServicesLocatePpi(&gEfiPeiS3Resume2PpiGuid, 0, nullptr, (VOID**)&Ppi), EFI_SUCCESS);
  if (Ppi == nullptr) return {};
  // S3RestoreConfig2 never returns, so the simulator runs it and reports how it stopped.
  return sim::RunUntilStop([Ppi] { Ppi->S3RestoreConfig2(Ppi); });
}

}  // namespace sleepreturntest
