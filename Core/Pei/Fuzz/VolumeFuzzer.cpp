// Fuzz target: any bytes as a firmware volume handed to the PEI foundation
// by another module, flush against the end of an exactly-sized buffer: the
// FV PPI's ProcessVolume, then a walk over everything the reader finds in
// it (every file, its information, every section of every type in three
// instances, encapsulations included), then its announcement through an
// FV-info PPI, which records it and opens the FV-image files in it and the
// volumes nested in those. Nothing may read outside the buffer or stop the
// machine. (The boot volume is SEC's, the platform's own: a fixed empty one.)
#include <Library/BaseMemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Sim/Fuzz.h>

#include <ImageTool.h>

#include <cstring>
#include <memory>

#include "../Test/Dispatch/VolumeFoundation.h"

extern "C" int QuilFuzzOneInput(const uint8_t* Data, size_t Size) {
  static const dispatchtest::Bytes BootVolume = imagetool::BuildFv(imagetool::FvSpec{});
  dispatchtest::VolumeFoundation Foundation(BootVolume);
  std::unique_ptr<uint8_t[]> Volume(new uint8_t[Size ? Size : 1]);
  std::memcpy(Volume.get(), Data, Size);

  EFI_PEI_FIRMWARE_VOLUME_PPI* Ppi = Foundation.Ppi();
  EFI_PEI_FV_HANDLE Handle = nullptr;
  if (Ppi == nullptr || EFI_ERROR(Ppi->ProcessVolume(Ppi, Volume.get(), Size, &Handle))) {
    return 0;
  }
  Foundation.WalkAll(Handle);

  // Announced in the format its header names, so that both readers open it.
  const EFI_FIRMWARE_VOLUME_HEADER* Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Volume.get());
  EFI_GUID Format = CompareGuid(&Header->FileSystemGuid, &gEfiFirmwareFileSystem3Guid) ? gEfiFirmwareFileSystem3Guid
                                                                                          : gEfiFirmwareFileSystem2Guid;
  PeiServicesInstallFvInfo2Ppi(&Format, Volume.get(), (UINT32)Size, nullptr, nullptr, 0);
  return 0;
}
