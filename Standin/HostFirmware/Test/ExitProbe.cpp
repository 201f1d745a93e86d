// An image that leaves through Exit with exit data, calling nothing but the
// system table: the harness must come back to StartImage with both.
#include <Uefi.h>

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ExitProbeEntry(EFI_HANDLE Image,
                                                                                   EFI_SYSTEM_TABLE *St) {
  CHAR16 *Data = nullptr;
  if (St->BootServices->AllocatePool(EfiBootServicesData, 3 * sizeof(CHAR16), (VOID **)&Data) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  Data[0] = u'b';
  Data[1] = u'y';
  Data[2] = 0;
  St->BootServices->Exit(Image, EFI_ABORTED, 3 * sizeof(CHAR16), Data);
  return EFI_SUCCESS;  // never reached
}
