/** @file
  Events of the ready-to-boot and legacy-boot groups, and protocol notify
  events.
**/
#include <Library/UefiLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Guid/EventGroup.h>

namespace {
// Creates events in the ready-to-boot and legacy-boot groups, signals ready-to-boot, and sets up
// notifications for protocol installs. The public group creators choose a GUID and a message and
// go through CreateGroupEvent, which refuses firmware older than UEFI 2.0 and replaces a null
// callback with EmptyEventNotify. CreateProtocolNotifyEvent stands apart: it uses plain
// CreateEvent and has no revision check.
EFI_STATUS
CreateGroupEvent (
  IN EFI_GUID          *Group,
  IN CONST CHAR8       *Unsupported,
  IN EFI_TPL           NotifyTpl,
  IN EFI_EVENT_NOTIFY  NotifyFunction,
  IN VOID              *NotifyContext,
  OUT EFI_EVENT        *Event
  )
{
  ASSERT (Event != NULL);

  // Event groups came with UEFI 2.0.
  if (gST->Hdr.Revision < 0x00020000) {
    DEBUG ((DEBUG_ERROR, "%a", Unsupported));
    return EFI_UNSUPPORTED;
  }

  return gBS->CreateEventEx (
                EVT_NOTIFY_SIGNAL,
                NotifyTpl,
                (NotifyFunction != NULL) ? NotifyFunction : EmptyEventNotify,
                NotifyContext,
                Group,
                Event
                );
}
}

extern "C" {
// An EVT_NOTIFY_SIGNAL event cannot be created without a notify function, so this one fills the
// slot when there is no work to do.
VOID
EFIAPI
EmptyEventNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
}

EFI_STATUS
EFIAPI
CreateLegacyBootEventEx (
  IN EFI_TPL           NotifyTpl,
  IN EFI_EVENT_NOTIFY  NotifyFunction OPTIONAL,
  IN VOID              *NotifyContext OPTIONAL,
  OUT EFI_EVENT        *Event
  )
{
  return CreateGroupEvent (&LegacyBootEventGroupGuid, "EFI1.1 can't support LegacyBootEvent!", NotifyTpl,
                           NotifyFunction, NotifyContext, Event);
}

EFI_STATUS
EFIAPI
CreateReadyToBootEventEx (
  IN EFI_TPL           NotifyTpl,
  IN EFI_EVENT_NOTIFY  NotifyFunction OPTIONAL,
  IN VOID              *NotifyContext OPTIONAL,
  OUT EFI_EVENT        *Event
  )
{
  return CreateGroupEvent (&gEfiEventReadyToBootGuid, "EFI1.1 can't support ReadyToBootEvent!", NotifyTpl,
                           NotifyFunction, NotifyContext, Event);
}

EFI_STATUS
EFIAPI
CreateReadyToBootEvent (
  OUT EFI_EVENT  *Event
  )
{
  return CreateReadyToBootEventEx (TPL_CALLBACK, EmptyEventNotify, NULL, Event);
}

VOID
EFIAPI
SignalReadyToBoot (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  Status = CreateReadyToBootEvent (&Event);
  if (!EFI_ERROR (Status)) {
    // Signalling one member of an event group signals the whole group, so callbacks registered
    // elsewhere run although this event's own does nothing. The event has no further use and is
    // closed at once.
    gBS->SignalEvent (Event);
    gBS->CloseEvent (Event);
  }
}

// The caller owns the returned event and uses Registration to find new instances. NotifyFunction
// is also triggered once by the signal below, even if no instance exists yet, so it has to cope
// with a failed lookup.
EFI_EVENT
EFIAPI
CreateProtocolNotifyEvent (
  IN EFI_GUID          *ProtocolGuid,
  IN EFI_TPL           NotifyTpl,
  IN EFI_EVENT_NOTIFY  NotifyFunction,
  IN VOID              *NotifyContext OPTIONAL,
  OUT VOID             **Registration
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  ASSERT (ProtocolGuid != NULL);
  ASSERT (NotifyFunction != NULL);
  ASSERT (Registration != NULL);

  Event  = nullptr;
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  ASSERT_EFI_ERROR (Status);

  // Registering before the signal leaves no gap: an instance that arrives between the two calls is
  // still reported.
  Status = gBS->RegisterProtocolNotify (ProtocolGuid, Event, Registration);
  ASSERT_EFI_ERROR (Status);

  // Instances installed before the registration are seen at once.
  Status = gBS->SignalEvent (Event);
  ASSERT_EFI_ERROR (Status);

  return Event;
}
}
