/** @file
  The iSCSI configuration form: its setup context with the configuration
  access protocol, the port entries the form lists (one per managed
  controller, with the edited copies of the port's two variables), and
  the reconciliation of "iSCSIDeviceList".

  The edited copies hold the CHAP secrets in clear, as the CHAP variable
  stores them; they never reach the browser (ExtractConfig and every
  callback blank them) and every copy is cleared before it is freed.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_FORM_H_
#define QUIL_BLOCKWIRE_ISCSI_FORM_H_

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>

#include "BlockwireHii.h"
#include "IScsiChap.h"
#include "IScsiConfig.h"

#define ISCSI_SETUP_CONTEXT_SIGNATURE  SIGNATURE_32 ('I', 'f', 'c', 'i')  // Ifci
static_assert (ISCSI_SETUP_CONTEXT_SIGNATURE == 0x69636649, "first letter in the low byte");

inline EFI_GUID  IScsiSetupFormsetGuid = ISCSI_SETUP_FORM_SET_GUID;

#define ISCSI_CONFIG_STORE_NAME   u"ISCSI_CONFIG_IFR_NVDATA"
#define ISCSI_DEVICE_LIST_NAME    u"iSCSIDeviceList"
#define ISCSI_INITIATOR_NAME_VARIABLE  u"I_NAME"
/// The formatted port strings ("Port %s" and its help) fit this many bytes.
#define ISCSI_PORT_STRING_SIZE    256
/// The user's choice of the ISID keeps these bits of its first byte (the OUI format).
#define ISCSI_ISID_OUI_MASK       0x3F

///
/// A managed controller as the form lists it (zero-filled pool).
///
struct IScsiPortFormEntry {
  LIST_ENTRY               Link;
  EFI_HANDLE               Controller;
  CHAR16                   MacString[ISCSI_MAC_TEXT_LENGTH];
  EFI_STRING_ID            PortTitleToken;
  EFI_STRING_ID            PortTitleHelpToken;
  IScsiPortVariable        SessionConfigData;
  IScsiPortChapVariable    AuthConfigData;
};

///
/// The one setup context: the configuration access on a handle of its own.
///
struct IScsiSetupContext {
  UINTN                              Signature;
  EFI_HANDLE                         DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL     ConfigAccess;
  EFI_HII_DATABASE_PROTOCOL          *HiiDatabase;
  EFI_HII_CONFIG_ROUTING_PROTOCOL    *ConfigRouting;
  EFI_HII_HANDLE                     RegisteredHandle;
  IScsiPortFormEntry                 *Current;
};

#define ISCSI_SETUP_CONTEXT_FROM_ACCESS(Access) \
  CR (Access, IScsiSetupContext, ConfigAccess, ISCSI_SETUP_CONTEXT_SIGNATURE)

extern "C" {
//
// Driver-wide form state (IScsiForm.cpp).
//
extern LIST_ENTRY         mIScsiPortEntries;
extern UINTN              mIScsiPortEntryCount;
extern BOOLEAN            mIScsiDeviceListSynced;
extern IScsiSetupContext  *mIScsiSetupContext;

EFI_STATUS EFIAPI IScsiFormSetup (VOID);
EFI_STATUS EFIAPI IScsiFormTeardown (EFI_HANDLE BindingHandle);
EFI_STATUS EFIAPI IScsiFormPortEntry (EFI_HANDLE BindingHandle, EFI_HANDLE Controller, BOOLEAN Add);
VOID       EFIAPI IScsiSyncDeviceList (VOID);

//
// Configuration access.
//
EFI_STATUS EFIAPI IScsiFormExtract (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                    EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI IScsiFormRoute (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                  EFI_STRING *Progress);
EFI_STATUS EFIAPI IScsiFormAction (CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                   EFI_BROWSER_ACTION_REQUEST *ActionRequest);

/// The form's view of a port entry; the CHAP secrets stay blank.
VOID       EFIAPI IScsiEntryToFormData (CONST IScsiPortFormEntry *Entry, ISCSI_CONFIG_IFR_NVDATA *FormData);
/// Clears and frees a pool block that held CHAP secrets.
VOID       EFIAPI IScsiFreeSecretPool (VOID *Buffer, UINTN Size);
}

#endif // QUIL_BLOCKWIRE_ISCSI_FORM_H_
