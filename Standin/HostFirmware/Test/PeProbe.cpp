// A PE32+ image made by the firmware compiler that calls nothing but the
// system table. Its message is reached through a pointer in its data, so
// the image runs right only when the loader applied its relocations.
#include <Uefi.h>

namespace {
CHAR16 mGreeting[] = u"PE probe ran\r\n";
CHAR16 *mMessages[] = {mGreeting};
}

extern "C" EFI_STATUS EFIAPI PeProbeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *St) {
  St->ConOut->OutputString(St->ConOut, mMessages[0]);
  return EFI_WARN_BUFFER_TOO_SMALL;
}
