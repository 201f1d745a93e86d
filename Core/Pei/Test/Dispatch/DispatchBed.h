// Host test bed of the real dispatcher: Prelude with its FV reader, image
// loader, dispatcher and migration, booted from a volume the project's image
// tool built for the address it lies at. SEC is played here: temporary RAM
// (a hole with SEC's data, the PEI heap, the stack), the hand-off record, an
// IDT and a stand-in DXE IPL PPI. The PEIMs' images are minimal PE32+ files
// that the loader loads for real; since their code cannot run on the host,
// entering a PEIM calls the test's function registered for its file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <Sim/Machine.h>

#include "../../PeiMain.h"

namespace dispatchtest {

using Bytes = std::vector<uint8_t>;
using PeimEntry = std::function<EFI_STATUS(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**)>;
using HandOffCheck = std::function<void(const EFI_PEI_SERVICES**, EFI_PEI_HOB_POINTERS)>;

// A GUID whose last byte is Tag: names for files and PPIs of a test.
EFI_GUID TestGuid(uint8_t Tag);

// A PE32+ image the loader accepts: headers and one code section, laid out
// to run in place, with no relocations.
Bytes MinimalPeImage();

struct PeimFile {
  EFI_GUID Name{};
  std::string Depex;            // the assembler's text; empty: no depex section
  bool SignedNotTested = false; // image inside a GUID-defined section with auth status valid
  uint8_t Type = 0x06;          // PEIM
  std::vector<Bytes> ExtraSections;
};

struct Layout {
  size_t HoleSize = 16 * 1024;
  size_t HeapSize = 64 * 1024;
  size_t StackSize = 128 * 1024;
  size_t PermanentMemorySize = 16 * 1024 * 1024;
};

class Bed {
 public:
  explicit Bed(const Layout& L = {});
  ~Bed();
  Bed(const Bed&) = delete;
  Bed& operator=(const Bed&) = delete;

  // The FFS file of a PEIM; Entry runs when the dispatcher enters it.
  Bytes Peim(const PeimFile& File, PeimEntry Entry = nullptr);
  // The boot volume from FFS files; FFS3 and erase polarity as given.
  void BootVolume(std::vector<Bytes> Files, std::vector<EFI_GUID> Apriori = {}, unsigned ErasePolarity = 1);
  // An FV-image file holding a volume of InnerFiles; BootVolume places its
  // images for where the nested volume lies.
  Bytes FvImageFile(const EFI_GUID& Name, std::vector<Bytes> InnerFiles);

  void AddSecPpi(EFI_GUID* Guid, VOID* Ppi);
  // SEC also passes a temporary-RAM support PPI: it copies the stack right
  // below the new stack top and the heap right above it, and returns on the
  // moved stack.
  void WithTemporaryRamSupport();
  unsigned TemporaryRamMigrations = 0;
  void OnHandOff(HandOffCheck Check) { Check_ = std::move(Check); }
  sim::Stop Run();

  // Entering PEIMs (the host's CallPeimEntryPoint).
  static Bed* Current();
  EFI_STATUS Enter(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

  // A PEIM entry that installs the bed's permanent memory.
  PeimEntry InstallMemory();
  // Makes temporary RAM inaccessible (after migration nothing may use it).
  void SealTemporaryRam();

  bool HandedOff = false;
  EFI_PEI_HOB_POINTERS HobList{};
  uint8_t* TemporaryRam() const { return TemporaryRam_; }
  size_t TemporaryRamSize() const { return L_.HoleSize + L_.HeapSize + L_.StackSize; }
  uint8_t* PermanentMemory() const { return Permanent_; }
  const Layout& Sizes() const { return L_; }
  uint8_t* Volume() const { return Volume_; }

 private:
  Layout L_;
  uint8_t* TemporaryRam_ = nullptr;
  uint8_t* Permanent_ = nullptr;
  uint8_t* Volume_ = nullptr;
  size_t VolumeSize_ = 0;
  size_t VolumeLength_ = 0;
  std::map<std::string, PeimEntry> Entries_;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> SecPpis_;
  HandOffCheck Check_;
  bool Sealed_ = false;
};

// Each entry function records its name here, in order.
extern std::vector<std::string>* gEntered;

}  // namespace dispatchtest
