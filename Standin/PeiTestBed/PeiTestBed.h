// The host test bed of the PEI phase.
//
// TestBed plays the reset-vector code (SEC): it lays out temporary RAM as the
// foundation expects (stack, then the PEI heap above it), puts the hand-off
// record, the SEC PPI list and an IDT (with the 8-byte services slot below
// its base) on that stack, loads the simulated IDT register and enters
// Prelude on the temporary stack. Its stand-in dispatcher enters the PEIMs a
// test adds, in order, through PeimEntryPoint, and moves temporary RAM into
// permanent memory when a PEIM installed it. Control comes back to the test
// when Prelude calls the stand-in DXE IPL PPI, or when it stops (a failed
// assertion or a dead loop).
//
// BareFoundation is the foundation's private data without Prelude around
// it: a HOB list, a PPI database and the services pointer below a simulated
// IDT, for unit tests of the services and of the PEI libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Sim/Machine.h>

#include "../../Core/Pei/PeiMain.h"

namespace peitest {

using PeimEntry = std::function<EFI_STATUS(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**)>;
using HandOffCheck = std::function<void(const EFI_PEI_SERVICES**, EFI_PEI_HOB_POINTERS)>;

struct TestBedLayout {
  size_t StackSize = 256 * 1024;
  size_t HeapSize = 128 * 1024;
  size_t PermanentMemorySize = 16 * 1024 * 1024;
};

struct HandOffRecord {
  bool Reached = false;
  const EFI_PEI_SERVICES** PeiServices = nullptr;
  EFI_PEI_HOB_POINTERS HobList{};
};

class TestBed {
 public:
  explicit TestBed(const TestBedLayout& Layout = {});
  ~TestBed();
  TestBed(const TestBed&) = delete;
  TestBed& operator=(const TestBed&) = delete;

  // PEIMs, entered in the order added (through _ModuleEntryPoint).
  void AddPeim(PeimEntry Entry);
  // A PPI that SEC passes in its list (besides the DXE IPL stand-in).
  void AddSecPpi(EFI_GUID* Guid, VOID* Ppi);
  // Leave the DXE IPL stand-in out of SEC's list.
  void WithoutDxeIpl();
  // Runs inside the DXE IPL stand-in, with the foundation still alive.
  void OnHandOff(HandOffCheck Check);

  // Enters Prelude; returns when it handed off or stopped.
  sim::Stop Run();

  const HandOffRecord& HandOff() const { return HandOff_; }
  uint8_t* TemporaryRam() const { return TemporaryRam_; }
  size_t TemporaryRamSize() const { return Layout_.StackSize + Layout_.HeapSize; }
  uint8_t* PermanentMemory() const { return PermanentMemory_; }
  size_t PermanentMemorySize() const { return Layout_.PermanentMemorySize; }
  const TestBedLayout& Layout() const { return Layout_; }

  // For the stand-ins.
  static TestBed* Current();
  size_t PeimCount() const { return Peims_.size(); }
  EFI_PEI_FILE_HANDLE FileHandle(size_t Index) const;
  EFI_STATUS EnterPeim(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);
  void ReachHandOff(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_HOB_POINTERS HobList);
  bool SecPassesDxeIpl() const { return PassDxeIpl_; }
  const std::vector<EFI_PEI_PPI_DESCRIPTOR>& SecPpis() const { return SecPpis_; }
  unsigned Migrations = 0;

 private:
  TestBedLayout Layout_;
  uint8_t* TemporaryRam_ = nullptr;
  uint8_t* PermanentMemory_ = nullptr;
  std::vector<PeimEntry> Peims_;
  std::vector<uint8_t> FileNames_;  // one byte per PEIM: its file handle
  std::vector<EFI_PEI_PPI_DESCRIPTOR> SecPpis_;
  bool PassDxeIpl_ = true;
  HandOffCheck Check_;
  HandOffRecord HandOff_;
};

class BareFoundation {
 public:
  explicit BareFoundation(size_t HeapSize = 64 * 1024);
  ~BareFoundation();
  BareFoundation(const BareFoundation&) = delete;
  BareFoundation& operator=(const BareFoundation&) = delete;

  PEI_FOUNDATION_PRIVATE_DATA& Private() { return *Private_; }
  const EFI_PEI_SERVICES** Services() { return (const EFI_PEI_SERVICES**) &Private_->Ps; }
  EFI_HOB_HANDOFF_INFO_TABLE* Phit() { return Private_->HobList.HandoffInformationTable; }
  uint8_t* Heap() { return Heap_; }
  size_t HeapSize() const { return HeapSize_; }

  // Permanent memory (host memory) recorded with InstallPeiMemory.
  uint8_t* InstallMemory(size_t Size);
  // As the re-entry leaves things: the HOB list stays where it is and pages
  // come from the top of [Memory, + Size) while HOBs grow from its bottom.
  void BecomePermanent(uint8_t* Memory, size_t Size);
  // The IDT the services pointer sits below.
  const IA32_DESCRIPTOR& Idtr() const { return Idtr_; }

 private:
  std::unique_ptr<PEI_FOUNDATION_PRIVATE_DATA> Private_;
  uint8_t* Heap_ = nullptr;
  size_t HeapSize_ = 0;
  std::vector<PEI_PPI_LIST_POINTERS> Slots_;
  std::vector<uint64_t> Idt_;
  IA32_DESCRIPTOR Idtr_{};
  std::vector<std::pair<uint8_t*, size_t>> Memory_;
};

// One HOB as the independent walker saw it.
struct HobEntry {
  uint16_t Type;
  uint16_t Length;
  const uint8_t* Address;
};

// Walks a HOB list without the system's code and records a test failure for
// anything that breaks the list's rules: a PHIT first, lengths that are
// non-zero multiples of 8 and reserved words of 0, the end HOB where the PHIT
// says, free memory starting right after it and lying within the PHIT's
// memory. Returns the HOBs in order, the end HOB last.
std::vector<HobEntry> WalkHobList(const void* HobList);

// The HOBs of one type, from a walk.
std::vector<HobEntry> HobsOfType(const std::vector<HobEntry>& Hobs, uint16_t Type);

}  // namespace peitest
