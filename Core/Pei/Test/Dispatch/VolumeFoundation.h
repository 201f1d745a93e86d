// A bare PEI foundation that knows one volume as its boot volume, with the
// walk over everything its reader finds: for the volume reader's tests and
// its fuzz target.
#pragma once

#include <PeiTestBed.h>

#include <cstdint>
#include <vector>

#include "../../FwVol/FwVol.h"
#include "../../PeiMain.h"

namespace dispatchtest {

using Bytes = std::vector<uint8_t>;

// A bare foundation that knows one volume as its boot volume.
class VolumeFoundation {
 public:
  explicit VolumeFoundation(const Bytes& Volume) : Volume_(Volume), Records_(PEI_FOUNDATION_MAX_FV), States_(6 * 32), Handles_(6 * 32) {
    PEI_FOUNDATION_PRIVATE_DATA& P = Bare_.Private();
    P.Fv = Records_.data();
    for (size_t Index = 0; Index < Records_.size(); Index++) {
      Records_[Index].PeimState = &States_[Index * 32];
      Records_[Index].FvFileHandles = &Handles_[Index * 32];
    }
    P.UnknownFvInfo = Unknown_;
    EFI_SEC_PEI_HAND_OFF Sec{};
    Sec.BootFirmwareVolumeBase = Volume_.data();
    Sec.BootFirmwareVolumeSize = Volume_.size();
    PeiInitializeFv(&P, &Sec);
  }

  PEI_FOUNDATION_PRIVATE_DATA& Private() { return Bare_.Private(); }
  EFI_PEI_FIRMWARE_VOLUME_PPI* Ppi() { return Bare_.Private().Fv[0].FvPpi; }
  EFI_PEI_FV_HANDLE Handle() { return Bare_.Private().Fv[0].FvHandle; }
  Bytes& Volume() { return Volume_; }

  // Every file the walk finds (bounded), and every section of every type in
  // each, of the boot volume or of another volume the reader took.
  size_t WalkAll() { return WalkAll(Handle()); }
  size_t WalkAll(EFI_PEI_FV_HANDLE Volume) {
    if (Ppi() == nullptr) {
      return 0;
    }
    size_t Found = 0;
    EFI_PEI_FILE_HANDLE File = nullptr;
    for (int Guard = 0; Guard < 64 && !EFI_ERROR(Ppi()->FindFileByType(Ppi(), EFI_FV_FILETYPE_ALL, Volume, &File)); Guard++) {
      Found++;
      EFI_FV_FILE_INFO Info;
      Ppi()->GetFileInfo(Ppi(), File, &Info);
      for (unsigned Type = 1; Type < 0x20; Type++) {
        VOID* Data;
        UINT32 Authentication;
        for (UINTN Instance = 0; Instance < 3; Instance++) {
          Ppi()->FindSectionByType2(Ppi(), (EFI_SECTION_TYPE)Type, Instance, File, &Data, &Authentication);
        }
      }
    }
    return Found;
  }

 private:
  Bytes Volume_;
  peitest::BareFoundation Bare_;
  std::vector<PEI_FOUNDATION_FV_RECORD> Records_;
  std::vector<UINT8> States_;
  std::vector<EFI_PEI_FILE_HANDLE> Handles_;
  PEI_FOUNDATION_UNKNOWN_FV_RECORD Unknown_[PEI_FOUNDATION_MAX_FV] = {};
};

}  // namespace dispatchtest
