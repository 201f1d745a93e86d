// Fuzz target: any bytes as a PEIM's dependency expression, evaluated over
// a PPI database that holds two of the PPIs the expressions name. Malformed
// expressions must come out FALSE, never stop the machine or read past
// their end (the bytes lie in an exactly-sized heap block).
#include <PeiTestBed.h>
#include <Sim/Fuzz.h>

#include <cstring>
#include <memory>

#include <Library/PeiServicesLib.h>

#include "../Dispatcher/Dispatcher.h"

namespace {

// The PPIs of the seeds' expressions: GUIDs whose last byte is 0x01 or
// 0x02 are installed, 0x03 is not.
EFI_GUID PpiGuid(uint8_t Tag) {
  return {0x51F2A9D4, 0x7C3E, 0x4B18, {0x9E, 0x65, 0x0D, 0x2B, 0x7A, 0x44, 0xC1, Tag}};
}

}  // namespace

extern "C" int QuilFuzzOneInput(const uint8_t* Data, size_t Size) {
  static EFI_GUID Installed[2] = {PpiGuid(1), PpiGuid(2)};
  static UINT32 Ppi;
  static EFI_PEI_PPI_DESCRIPTOR Descriptors[2] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &Installed[0], &Ppi},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Installed[1], &Ppi}};
  peitest::BareFoundation Foundation;
  PeiServicesInstallPpi(Descriptors);

  std::unique_ptr<uint8_t[]> Expression(new uint8_t[Size ? Size : 1]);
  if (Size != 0) {
    std::memcpy(Expression.get(), Data, Size);
  }
  EvaluateDepex(&Foundation.Private(), Expression.get(), Size);
  return 0;
}
