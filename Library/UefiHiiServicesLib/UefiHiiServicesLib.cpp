/** @file
  Locates the platform's HII protocols once for the whole image.
**/
#include <Library/UefiHiiServicesLib.h>

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern "C" {
// Looks up five HII protocols in the image's constructor and publishes them as global pointers.
// Each GUID and its global go to LocateInto, which stores either the interface or null. String,
// database and config routing are asserted, while font and image may be absent, so those two
// pointers need a null check before use.
EFI_HII_STRING_PROTOCOL          *gHiiString        = nullptr;
EFI_HII_DATABASE_PROTOCOL        *gHiiDatabase      = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL  *gHiiConfigRouting = nullptr;
EFI_HII_FONT_PROTOCOL            *gHiiFont          = nullptr;
EFI_HII_IMAGE_PROTOCOL           *gHiiImage         = nullptr;
}

namespace {

// PROTOCOL is deduced from the global's type, so the GUID passed must belong to that type: the
// cast from VOID cannot check it.
template <typename PROTOCOL>
EFI_STATUS
LocateInto (
  EFI_GUID  *Guid,
  PROTOCOL  **Interface
  )
{
  VOID        *Found  = nullptr;
  EFI_STATUS  Status  = gBS->LocateProtocol (Guid, nullptr, &Found);

  *Interface = EFI_ERROR (Status) ? nullptr : static_cast<PROTOCOL *>(Found);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI
UefiHiiServicesLibConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = LocateInto (&gEfiHiiStringProtocolGuid, &gHiiString);
  ASSERT_EFI_ERROR (Status);
  Status = LocateInto (&gEfiHiiDatabaseProtocolGuid, &gHiiDatabase);
  ASSERT_EFI_ERROR (Status);
  Status = LocateInto (&gEfiHiiConfigRoutingProtocolGuid, &gHiiConfigRouting);
  ASSERT_EFI_ERROR (Status);

  //
  // Font and image are optional: they stay NULL on a platform without them.
  //
  LocateInto (&gEfiHiiFontProtocolGuid, &gHiiFont);
  LocateInto (&gEfiHiiImageProtocolGuid, &gHiiImage);
  return EFI_SUCCESS;
}
