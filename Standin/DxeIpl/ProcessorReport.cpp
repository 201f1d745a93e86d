// The processors as the MP services PPI shows them: the configuration
// tokens the MP start-up ran with, the processor count, every processor's
// APIC id and place, the BIST HOB, and every processor's MTRRs read on that
// processor through the PPI (StartupAllAPs, then StartupThisAP on the last
// one), and last the BSP role handed to the last processor. Printed as "CPU-...", "BIST ..." and "MTRR ..." lines for the boot
// checks. Without the PPI only the boot processor's MTRRs are printed. It
// is not part of the system.
#include "DxeIplStandIn.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MpServices.h>
#include <Ppi/SecPlatformInformation2.h>

namespace {

constexpr UINTN   kMaxReportedProcessors = 64;
constexpr UINTN   kApTimeoutUs           = 5000000;
constexpr UINTN   kTokenCpuMaxCount      = 13;
constexpr UINTN   kTokenApInitTimeoutUs  = 14;
constexpr UINTN   kBistEntriesOffset     = 8;
constexpr UINTN   kBistEntrySize         = 64;

struct MtrrCollection {
  const EFI_PEI_SERVICES   **PeiServices;
  EFI_PEI_MP_SERVICES_PPI  *Mp;
  PROCESSOR_MTRRS          Mtrrs[kMaxReportedProcessors];
  volatile BOOLEAN         Read[kMaxReportedProcessors];
};

// Runs on each application processor.
VOID EFIAPI
ReadMtrrsOnThisProcessor (
  VOID  *Context
  )
{
  MtrrCollection  *Collection = (MtrrCollection *) Context;
  UINTN           Number;

  if (EFI_ERROR (Collection->Mp->WhoAmI (Collection->PeiServices, Collection->Mp, &Number)) || (Number >= kMaxReportedProcessors)) {
    return;
  }

  ReadMtrrs (&Collection->Mtrrs[Number]);
  Collection->Read[Number] = TRUE;
}

VOID
PrintBistHob (
  VOID
  )
{
  EFI_GUID                 BistGuid = EFI_SEC_PLATFORM_INFORMATION2_GUID;
  const EFI_HOB_GUID_TYPE  *Hob     = (const EFI_HOB_GUID_TYPE *) GetFirstGuidHob (&BistGuid);

  if (Hob == nullptr) {
    DEBUG ((DEBUG_INFO, "BIST none\n"));
    return;
  }

  const UINT8  *Data   = (const UINT8 *) GET_GUID_HOB_DATA (Hob);
  UINTN        Size    = GET_GUID_HOB_DATA_SIZE (Hob);
  UINT32       Count   = Size >= 4 ? ReadUnaligned32 ((const UINT32 *) Data) : 0;

  DEBUG ((DEBUG_INFO, "BIST Size=%u Count=%u\n", (UINT32) Size, Count));
  for (UINT32 Index = 0; Index < Count && kBistEntriesOffset + (Index + 1) * kBistEntrySize <= Size; Index++) {
    const UINT8  *Entry = Data + kBistEntriesOffset + Index * kBistEntrySize;

    DEBUG ((DEBUG_INFO, "BIST Cpu=%u Location=%u Health=0x%x\n", Index, ReadUnaligned32 ((const UINT32 *) Entry),
            ReadUnaligned32 ((const UINT32 *) (Entry + 8))));
  }
}

}  // namespace

VOID
ReportProcessors (
  EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_PEI_MP_SERVICES_PPI  *Mp = nullptr;
  static MtrrCollection    Collection;

  if (EFI_ERROR (PeiServicesLocatePpi (&gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **) &Mp))) {
    DEBUG ((DEBUG_INFO, "CPU-COUNT none\n"));
    ReadMtrrs (&Collection.Mtrrs[0]);
    PrintMtrrs (0, &Collection.Mtrrs[0]);
    return;
  }

  const EFI_PEI_SERVICES  **Services = (const EFI_PEI_SERVICES **) PeiServices;
  UINTN                   Count      = 0;
  UINTN                   Enabled    = 0;
  UINTN                   Bsp        = 0;

  DEBUG ((DEBUG_INFO, "CPU-TOKENS PcdCpuMaxCount=%u PcdApInitTimeoutUs=%u\n", LibPcdGet32 (kTokenCpuMaxCount), LibPcdGet32 (kTokenApInitTimeoutUs)));
  EFI_STATUS  Status = Mp->GetNumberOfProcessors (Services, Mp, &Count, &Enabled);

  Mp->WhoAmI (Services, Mp, &Bsp);
  DEBUG ((DEBUG_INFO, "CPU-COUNT Total=%u Enabled=%u Bsp=%u Status=%r\n", (UINT32) Count, (UINT32) Enabled, (UINT32) Bsp, Status));
  for (UINTN Number = 0; Number < Count; Number++) {
    EFI_PROCESSOR_INFORMATION  Info;

    Status = Mp->GetProcessorInfo (Services, Mp, Number, &Info);
    DEBUG ((DEBUG_INFO, "CPU Number=%u ApicId=%Lu Flags=0x%x Package=%u Core=%u Thread=%u Status=%r\n", (UINT32) Number,
            Info.ProcessorId, Info.StatusFlag, Info.Location.Package, Info.Location.Core, Info.Location.Thread, Status));
  }

  PrintBistHob ();

  if (Count > kMaxReportedProcessors) {
    Count = kMaxReportedProcessors;
  }

  Collection.PeiServices = Services;
  Collection.Mp          = Mp;
  Status                 = Mp->StartupAllAPs (Services, Mp, ReadMtrrsOnThisProcessor, FALSE, kApTimeoutUs, &Collection);
  DEBUG ((DEBUG_INFO, "CPU-ALL-APS Status=%r\n", Status));
  ReadMtrrs (&Collection.Mtrrs[Bsp]);
  Collection.Read[Bsp] = TRUE;

  // The last application processor once more, on its own.
  if (Count > 1) {
    UINTN  Last = (Bsp == Count - 1) ? Count - 2 : Count - 1;

    Collection.Read[Last] = FALSE;
    Status                = Mp->StartupThisAP (Services, Mp, ReadMtrrsOnThisProcessor, Last, kApTimeoutUs, &Collection);
    DEBUG ((DEBUG_INFO, "CPU-THIS-AP Number=%u Status=%r Ran=%u\n", (UINT32) Last, Status, (UINT32) Collection.Read[Last]));
  }

  // Last, the BSP role to the last processor: QEMU restarts processor 0
  // at the reset vector on any INIT, so the old BSP is not woken again.
  if (Count > 1) {
    UINTN                      Me = Bsp;
    EFI_PROCESSOR_INFORMATION  Info;

    Status = Mp->SwitchBSP (Services, Mp, Count - 1, TRUE);
    Mp->WhoAmI (Services, Mp, &Me);
    Mp->GetProcessorInfo (Services, Mp, Count - 1, &Info);
    DEBUG ((DEBUG_INFO, "CPU-SWITCH-BSP Number=%u Status=%r WhoAmI=%u Flags=0x%x\n", (UINT32) (Count - 1), Status,
            (UINT32) Me, Info.StatusFlag));
  }

  for (UINTN Number = 0; Number < Count; Number++) {
    if (Collection.Read[Number]) {
      PrintMtrrs ((UINT32) Number, &Collection.Mtrrs[Number]);
    } else {
      DEBUG ((DEBUG_INFO, "MTRR Cpu=%u unread\n", (UINT32) Number));
    }
  }
}
