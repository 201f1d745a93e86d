/** @file
  IGMP versions 1 and 2 (RFC 1112, RFC 2236): the groups the service's
  instances have joined, the managed network's multicast filter, delayed
  reports in answer to queries, unsolicited reports on a join and leave
  messages. Every message goes out with TTL 1 and the Router Alert option.

  Runs at TPL_CALLBACK (the Groups member, the receive DPC and the timer).
**/
#include "Inetcore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

extern "C" {

// Keeps one reference-counted IgmpGroup per joined address and uses it to steer the link filter
// and the reports. Ip4IgmpInit prepares the list and Ip4IgmpStart adds the all-systems group
// before instances join and leave. Queries only set a group's DelayTime; Ip4IgmpTicking counts it
// down and sends the report, unless another host's report clears it first. Igmpv1QuerierTicks
// chooses between version-1 and version-2 behaviour for all groups. The two list helpers at the
// end work on an instance's own address array.
static CONST UINT8  mRouterAlertOption[4] = { 0x94, 0x04, 0x00, 0x00 };

/// The response time assumed for a version-1 query, in tenths of a second.
#define IGMP_V1_MAX_RESPONSE  100

EFI_STATUS
Ip4IgmpInit (
  Ip4Service  *Service
  )
{
  // Zero means no version-1 querier has been heard lately, so version-2 messages are used.
  Service->IgmpCtrl.Igmpv1QuerierTicks = 0;
  InitListHead (&Service->IgmpCtrl.Groups);
  return EFI_SUCCESS;
}

// Address is in host byte order, as stored in the groups. Returns null when the group is not
// joined.
IgmpGroup *
Ip4IgmpFindGroup (
  IgmpServiceData  *IgmpCtrl,
  UINT32           Address
  )
{
  for (LIST_ENTRY *Link = IgmpCtrl->Groups.ForwardLink; Link != &IgmpCtrl->Groups; Link = Link->ForwardLink) {
    IgmpGroup  *Group = BASE_CR (Link, IgmpGroup, Link);
    if (Group->Address == Address) {
      return Group;
    }
  }

  return nullptr;
}

/// Groups whose address maps to the same multicast MAC.
static UINT32
Ip4IgmpFindMac (
  IgmpServiceData  *IgmpCtrl,
  EFI_MAC_ADDRESS  *Mac
  )
{
  UINT32  Count = 0;
  for (LIST_ENTRY *Link = IgmpCtrl->Groups.ForwardLink; Link != &IgmpCtrl->Groups; Link = Link->ForwardLink) {
    IgmpGroup  *Group = BASE_CR (Link, IgmpGroup, Link);
    if (CompareMem (&Group->Mac, Mac, sizeof (EFI_MAC_ADDRESS)) == 0) {
      Count++;
    }
  }

  return Count;
}

static EFI_STATUS
Ip4IgmpSend (
  Ip4Service  *Service,
  UINT32      Dst,
  UINT8       Type,
  UINT32      Group
  )
{
  NetBuf  *Packet = NbufAlloc (IP4_MAX_HEADLEN + sizeof (IgmpHead));
  if (Packet == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // Leaves room in front of the message for the largest IP header, so the header and the option
  // can be put there without another buffer.
  NbufReserveHead (Packet, IP4_MAX_HEADLEN);
  IgmpHead  *Igmp = reinterpret_cast<IgmpHead *>(NbufClaimSpace (Packet, sizeof (IgmpHead), FALSE));
  ASSERT (Igmp != NULL);
  Igmp->Type        = Type;
  Igmp->MaxRespTime = 0;
  // The sum is taken with the checksum field at zero. Its complement makes the whole message add
  // up to 0xFFFF, which is what Ip4IgmpInput tests.
  Igmp->Checksum    = 0;
  Igmp->Group       = HTONL (Group);
  Igmp->Checksum    = (UINT16) ~NetSumBlock (reinterpret_cast<UINT8 *>(Igmp), sizeof (IgmpHead));

  Ip4Header  Head = {};
  Head.Tos      = 0;
  Head.Protocol = IP4_PROTOCOL_IGMP;
  Head.Ttl      = 1;
  Head.Fragment = 0;
  Head.Src      = IP4_ALLZERO_ADDRESS;
  Head.Dst      = Dst;

  EFI_STATUS  Status = Ip4SendDatagram (Service, nullptr, Packet, &Head, const_cast<UINT8 *>(mRouterAlertOption),
                                        sizeof (mRouterAlertOption), IP4_ALLZERO_ADDRESS, Ip4FragmentSent, nullptr);
  // On success the packet is left to Ip4FragmentSent; after an error it is still ours to release.
  if (EFI_ERROR (Status)) {
    NbufRelease (Packet);
  }

  return Status;
}

static EFI_STATUS
Ip4IgmpReport (
  Ip4Service  *Service,
  IgmpGroup   *Group
  )
{
  // Version-1 routers do not know the version-2 report. It is addressed to the group itself so
  // that other members hear it and drop their own.
  UINT8  Type = (Service->IgmpCtrl.Igmpv1QuerierTicks != 0) ? IGMP_V1_MEMBERSHIP_REPORT : IGMP_V2_MEMBERSHIP_REPORT;
  return Ip4IgmpSend (Service, Group->Address, Type, Group->Address);
}

// Returns a group with one reference that is on no list and not yet in the link filter, so a
// caller that fails later only has to free it.
static IgmpGroup *
Ip4IgmpNewGroup (
  Ip4Service  *Service,
  UINT32      Address
  )
{
  IgmpGroup  *Group = static_cast<IgmpGroup *>(AllocateZeroPool (sizeof (IgmpGroup)));
  if (Group == nullptr) {
    return nullptr;
  }

  InitListHead (&Group->Link);
  Group->RefCnt  = 1;
  Group->Address = Address;
  if (EFI_ERROR (Ip4MulticastMac (Service->Mnp, Address, &Group->Mac))) {
    FreePool (Group);
    return nullptr;
  }

  return Group;
}

EFI_STATUS
Ip4IgmpStart (
  Ip4Service  *Service
  )
{
  // Joined without a report: DelayTime stays zero from the allocation, so the ticking never
  // reports it either.
  IgmpGroup  *Group = Ip4IgmpNewGroup (Service, IP4_ALLSYSTEM_ADDRESS);
  if (Group == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = Service->Mnp->Groups (Service->Mnp, TRUE, &Group->Mac);
  if (EFI_ERROR (Status) && (Status != EFI_ALREADY_STARTED)) {
    FreePool (Group);
    return Status;
  }

  ListInsertHead (&Service->IgmpCtrl.Groups, &Group->Link);
  return EFI_SUCCESS;
}

VOID
Ip4IgmpRelease (
  Ip4Service  *Service
  )
{
  // The managed-network child goes with the service, and its filter too.
  LIST_ENTRY  *Groups = &Service->IgmpCtrl.Groups;
  // Groups are freed whatever their reference count, and no leave messages are sent.
  while (!IsListEmpty (Groups)) {
    IgmpGroup  *Group = BASE_CR (Groups->ForwardLink, IgmpGroup, Link);
    ListRemoveEntry (&Group->Link);
    FreePool (Group);
  }
}

EFI_STATUS
Ip4IgmpJoin (
  Ip4ProtocolInstance  *Instance,
  UINT32               Address
  )
{
  Ip4Service  *Service = Instance->Service;
  IgmpGroup   *Group   = Ip4IgmpFindGroup (&Service->IgmpCtrl, Address);
  if (Group != nullptr) {
    // Further joins only count; the filter and the first report are already in place.
    Group->RefCnt++;
    return EFI_SUCCESS;
  }

  Group = Ip4IgmpNewGroup (Service, Address);
  if (Group == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  // An unsolicited report now, repeated once after a while.
  Group->DelayTime  = IGMP_UNSOLICITED_REPORT_DELAY;
  // Marks this host as the last reporter, which decides in Ip4IgmpLeave whether a leave message is
  // due.
  Group->ReportByUs = TRUE;
  EFI_STATUS  Status = Ip4IgmpReport (Service, Group);
  if (!EFI_ERROR (Status)) {
    Status = Service->Mnp->Groups (Service->Mnp, TRUE, &Group->Mac);
    // Another group with the same MAC has already opened the filter, so this counts as success.
    if (Status == EFI_ALREADY_STARTED) {
      Status = EFI_SUCCESS;
    }
  }

  if (EFI_ERROR (Status)) {
    FreePool (Group);
    return Status;
  }

  ListInsertHead (&Service->IgmpCtrl.Groups, &Group->Link);
  return EFI_SUCCESS;
}

EFI_STATUS
Ip4IgmpLeave (
  Ip4ProtocolInstance  *Instance,
  UINT32               Address
  )
{
  Ip4Service  *Service = Instance->Service;
  IgmpGroup   *Group   = Ip4IgmpFindGroup (&Service->IgmpCtrl, Address);
  if (Group == nullptr) {
    return EFI_NOT_FOUND;
  }

  if (--Group->RefCnt > 0) {
    return EFI_SUCCESS;
  }

  // The group is still on the list, so a count of 1 means nobody else needs this MAC. With more,
  // the filter must stay open for the others.
  if (Ip4IgmpFindMac (&Service->IgmpCtrl, &Group->Mac) == 1) {
    EFI_STATUS  Status = Service->Mnp->Groups (Service->Mnp, FALSE, &Group->Mac);
    // EFI_NOT_FOUND means the filter entry is already gone. On other errors the reference goes
    // back from 0 to 1, so the group stays joined and the leave can be repeated.
    if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
      // Still joined as far as the link is concerned.
      Group->RefCnt++;
      return Status;
    }
  }

  // Leave messages are a version-2 feature, and only the last reporter
  // owes one.
  if (Group->ReportByUs && (Service->IgmpCtrl.Igmpv1QuerierTicks == 0)) {
    // The result is ignored: the group is given up even when the message cannot be sent.
    Ip4IgmpSend (Service, IP4_ALLROUTER_ADDRESS, IGMP_LEAVE_GROUP, Group->Address);
  }

  ListRemoveEntry (&Group->Link);
  FreePool (Group);
  return EFI_SUCCESS;
}

EFI_STATUS
Ip4IgmpInput (
  Ip4Service  *Service,
  Ip4Header   *Head,
  NetBuf      *Packet
  )
{
  IgmpHead  Igmp;

  // The packet is consumed on every path. An intact message sums to 0xFFFF with its checksum
  // included.
  if ((Packet->TotalSize < sizeof (Igmp)) || (NbufSum (Packet) != 0xFFFF)) {
    NbufRelease (Packet);
    return EFI_INVALID_PARAMETER;
  }

  NbufCopyOut (Packet, 0, sizeof (Igmp), reinterpret_cast<UINT8 *>(&Igmp));
  IgmpServiceData  *IgmpCtrl = &Service->IgmpCtrl;
  UINT32           Address   = NTOHL (Igmp.Group);

  switch (Igmp.Type) {
    case IGMP_MEMBERSHIP_QUERY: {
      // Version-1 queries carry zero here. Each one restarts the version-1 period, and the assumed
      // 100 tenths give 10 seconds.
      if (Igmp.MaxRespTime == 0) {
        IgmpCtrl->Igmpv1QuerierTicks = IGMP_V1_QUERIER_PRESENT;
        Igmp.MaxRespTime             = IGMP_V1_MAX_RESPONSE;
      }

      // Whole seconds, rounded down: 25 becomes 2, and 5 becomes 0, which is raised to 1 below.
      INTN  Seconds = Igmp.MaxRespTime / 10;
      if (Address == IP4_ALLSYSTEM_ADDRESS) {
        break;
      }

      // A group address of zero is a general query and concerns all groups; otherwise only the
      // named one.
      for (LIST_ENTRY *Link = IgmpCtrl->Groups.ForwardLink; Link != &IgmpCtrl->Groups; Link = Link->ForwardLink) {
        IgmpGroup  *Group = BASE_CR (Link, IgmpGroup, Link);
        // The all-systems group is never reported (RFC 2236 section 6).
        if ((Group->Address == IP4_ALLSYSTEM_ADDRESS) || ((Address != 0) && (Group->Address != Address))) {
          continue;
        }

        // A query may bring a report forward but not put it off: with 3 seconds left and 10
        // allowed, 3 stays; with 2 allowed it becomes 2. At least 1 is stored because 0 means
        // nothing is pending.
        if ((Group->DelayTime == 0) || (Group->DelayTime > Seconds)) {
          Group->DelayTime = MAX (1, Seconds);
        }
      }

      break;
    }

    case IGMP_V1_MEMBERSHIP_REPORT:
    case IGMP_V2_MEMBERSHIP_REPORT: {
      IgmpGroup  *Group = Ip4IgmpFindGroup (IgmpCtrl, Address);
      // Another member has answered, so our pending report is dropped and the leave message is no
      // longer ours to send. With nothing pending, ReportByUs is left as it was.
      if ((Group != nullptr) && (Group->DelayTime > 0)) {
        Group->DelayTime  = 0;
        Group->ReportByUs = FALSE;
      }

      break;
    }

    default:
      break;
  }

  NbufRelease (Packet);
  return EFI_SUCCESS;
}

VOID
Ip4IgmpTicking (
  Ip4Service  *Service
  )
{
  IgmpServiceData  *IgmpCtrl = &Service->IgmpCtrl;
  // When this reaches zero, reports and leaves return to version 2.
  if (IgmpCtrl->Igmpv1QuerierTicks > 0) {
    IgmpCtrl->Igmpv1QuerierTicks--;
  }

  for (LIST_ENTRY *Link = IgmpCtrl->Groups.ForwardLink; Link != &IgmpCtrl->Groups; Link = Link->ForwardLink) {
    IgmpGroup  *Group = BASE_CR (Link, IgmpGroup, Link);
    // Only the step from 1 to 0 sends, so a delay of 10 reports on the tenth call and an idle
    // group stays silent.
    if ((Group->DelayTime > 0) && (--Group->DelayTime == 0)) {
      Ip4IgmpReport (Service, Group);
      Group->ReportByUs = TRUE;
    }
  }
}

UINT32 *
Ip4GroupListAppend (
  UINT32  *Groups,
  UINT32  Count,
  UINT32  Address
  )
{
  // Builds a longer copy and leaves the old array alone, so a failure loses nothing. The caller
  // replaces the pointer, frees the old array and raises its count. Groups may be null when Count
  // is 0.
  UINT32  *Members = static_cast<UINT32 *>(AllocatePool (sizeof (UINT32) * ((UINTN) Count + 1)));
  if (Members == nullptr) {
    return nullptr;
  }

  if (Count > 0) {
    CopyMem (Members, Groups, sizeof (UINT32) * Count);
  }

  Members[Count] = Address;
  return Members;
}

// Closes the gap in place and returns the new count: removing B from A, B, C leaves A, C and
// returns 2, with the last slot stale. An unknown address returns Count unchanged. Address must be
// in the array's byte order, which Ip4InstanceAccepts takes to be network order.
UINT32
Ip4GroupListRemove (
  UINT32  *Groups,
  UINT32  Count,
  UINT32  Address
  )
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Groups[Index] == Address) {
      for ( ; Index + 1 < Count; Index++) {
        Groups[Index] = Groups[Index + 1];
      }

      return Count - 1;
    }
  }

  return Count;
}

}
