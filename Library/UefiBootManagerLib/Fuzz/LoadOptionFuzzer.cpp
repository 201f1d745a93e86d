// Fuzz target: load-option and order variables as another firmware or an
// operating system may have left them. 'L' then the bytes of Boot0001; 'O'
// then the bytes of BootOrder (Boot0001 and Boot0002 exist). Every read is
// validated; nothing the library hands out may reach past the variable.
#include "FuzzFirmware.h"

#include <Library/MemoryAllocationLib.h>
#include <Sim/Fuzz.h>

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0xB007F022, 0x6101, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
}

namespace {

void Collect() {
  UINTN Count = 0;
  LoadOptionRecord *Options = BmGetLoadOptions(&Count, LoadOptionTypeBoot);
  for (UINTN Index = 0; Index < Count; Index++) {
    // What a caller does with a record: its path measured and printed.
    GetDevicePathSize(Options[Index].FilePath);
    BmHasAutoCreatedMarker(&Options[Index]);
  }
  if (Options != nullptr) {
    BmFreeLoadOptions(Options, Count);
  }
  UINTN Free = 0;
  BmGetFreeOptionNumber(LoadOptionTypeBoot, &Free);
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return -1;
  }
  bmfuzz::StartOnce();
  std::vector<uint8_t> Body = bmfuzz::Exact(Data + 1, Size - 1);
  static const uint8_t Option[] = {1, 0, 0, 0, 8, 0, 'x', 0, 0, 0, 4, 4, 8, 0, 'a', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  static const uint16_t Order[] = {1, 2};
  bmfuzz::SetGlobal(u"Boot0002", Option, sizeof Option);
  if (Data[0] == 'O') {
    bmfuzz::SetGlobal(u"Boot0001", Option, sizeof Option);
    bmfuzz::SetGlobal(u"BootOrder", Body.data(), Body.size());
  } else {
    BmIsValidLoadOptionBuffer(Body.data(), Body.size());
    bmfuzz::SetGlobal(u"Boot0001", Body.data(), Body.size());
    bmfuzz::SetGlobal(u"BootOrder", Order, sizeof Order);
    LoadOptionRecord Record{};
    if (!EFI_ERROR(BmVariableToLoadOption(u"Boot0001", &Record))) {
      BmFindBootOptionNumber(&Record);
      BmFreeLoadOption(&Record);
    }
  }
  Collect();
  return 0;
}
