// Fuzz target: device paths read from variables and walked by the library.
// 'C' then a ConOut value (validated, its instances connected and edited);
// any other first byte, the rest is both the "HDDP" cache consulted for a
// partition short form and, when it is a whole path, an option's path that
// is classified, compared and expanded.
#include "FuzzFirmware.h"

#include <Library/MemoryAllocationLib.h>
#include <Sim/Fuzz.h>

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0xB007F023, 0x6101, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
}

namespace {

// HD(1,GPT,...)/\a: a partition short form, and its file node alone.
std::vector<uint8_t> ShortForm(bool FileOnly) {
  std::vector<uint8_t> HardDrive = {4, 1, 42, 0, 1, 0, 0, 0};
  const uint64_t Start = 2048, Blocks = 4096;
  HardDrive.insert(HardDrive.end(), reinterpret_cast<const uint8_t *>(&Start), reinterpret_cast<const uint8_t *>(&Start) + 8);
  HardDrive.insert(HardDrive.end(), reinterpret_cast<const uint8_t *>(&Blocks), reinterpret_cast<const uint8_t *>(&Blocks) + 8);
  for (uint8_t Byte = 1; Byte <= 16; Byte++) {
    HardDrive.push_back(Byte);
  }
  HardDrive.insert(HardDrive.end(), {2, 2});
  std::vector<uint8_t> Rest = {4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  if (FileOnly) {
    return Rest;
  }
  HardDrive.insert(HardDrive.end(), Rest.begin(), Rest.end());
  return HardDrive;
}

void Expand(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Full = nullptr;
  UINTN Size = 0;
  VOID *File = BmGetLoadOptionBuffer(Path, &Full, &Size);
  if (File != nullptr) {
    FreePool(File);
  }
  if (Full != nullptr) {
    FreePool(Full);
  }
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return -1;
  }
  bmfuzz::StartOnce();
  std::vector<uint8_t> Body = bmfuzz::Exact(Data + 1, Size - 1);
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Body.data());
  if (Data[0] == 'C') {
    bmfuzz::SetGlobal(u"ConOut", Body.data(), Body.size());
    BmConnectConsoleVariable(BM_CONSOLE_OUT);
    bmfuzz::SetGlobal(u"ConOut", Body.data(), Body.size());
    std::vector<uint8_t> Short = ShortForm(true);
    BmUpdateConsoleVariable(BM_CONSOLE_OUT, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short.data()), nullptr);
    return 0;
  }
  EFI_GUID Cache = PARTITION_PATH_CACHE_VARIABLE_GUID;
  bmfuzz::SetGlobal(u"HDDP", Body.data(), Body.size(), Cache);
  std::vector<uint8_t> Short = ShortForm(false);
  Expand(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short.data()));
  if (Body.size() >= 4 && BmBoundedDevicePathSize(Body.data(), Body.size()) == Body.size()) {
    BmClassifyDevicePath(Path);
    BmNetworkPathsCorrespond(Path, Path);
    BmPathHasInstance(Path, Path);
    EFI_DEVICE_PATH_PROTOCOL *Kept = nullptr;
    if (!EFI_ERROR(BmCopyUnmatchedInstances(Path, Path, &Kept)) && Kept != nullptr) {
      FreePool(Kept);
    }
    Expand(Path);
  }
  return 0;
}
