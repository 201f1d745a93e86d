// Task priority levels, events, event groups and timers on the virtual clock.
//
// Notifies queue per level and run, highest level first, whenever the level
// drops below theirs (RestoreTPL, or at once when signalled below it), the
// way a timer interrupt would let them run on a machine.
#include "Internal.h"

#include <algorithm>
#include <cstdio>

namespace hostfw {
namespace {

// Turns signals into notify calls in a fixed order and moves a virtual clock that counts in units
// of 100 ns. Signalling marks an event and puts its notify in the queue of its level;
// DispatchAbove is the one place that takes notifies out and runs them. Timers fire only inside
// RunTimeForward, which CheckEvent, WaitForEvent and AdvanceTime drive, so no time passes between
// such calls on its own account here. The event set in the Firmware object decides which event
// pointers are valid.
constexpr uint64_t kTick = 10000;  // 1 ms: what "the next timer tick" means

// Looks the pointer up in the set before anything reads through it, so a closed or made-up event
// is rejected without being dereferenced.
EventRecord *AsEvent(EFI_EVENT Event) {
  auto *Record = static_cast<EventRecord *>(Event);
  if (Record == nullptr || Fw().Events.count(Record) == 0) {
    return nullptr;
  }
  return Record;
}

// An event sits in a queue at most once, however often it is asked for before its notify runs.
// NotifyTpl was range checked at creation, so it can index the queues.
void QueueNotify(EventRecord *Event) {
  if (Event->Notify == nullptr || Event->NotifyQueued) {
    return;
  }
  Event->NotifyQueued = true;
  Fw().Queued[Event->NotifyTpl].push_back(Event);
}

// Runs every queued notify above Level, highest level first.
void DispatchAbove(EFI_TPL Level) {
  Firmware &F = Fw();
  EFI_TPL Saved = F.Tpl;
  // Searches again from the top after each notify, since a notify may queue others, even at a
  // higher level. At level 4 with notifies waiting at 8 and 16, the one at 16 runs first.
  for (;;) {
    int Highest = -1;
    for (int L = TPL_HIGH_LEVEL; L > (int)Level; --L) {
      if (!F.Queued[L].empty()) {
        Highest = L;
        break;
      }
    }
    if (Highest < 0) {
      break;
    }
    EventRecord *Event = F.Queued[Highest].front();
    F.Queued[Highest].pop_front();
    // Both flags are cleared before the call, so the notify can signal its own event again and
    // have it queued anew.
    Event->NotifyQueued = false;
    if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Event->Signaled = false;
    }
    // The notify runs at its own level, so signals it sends run at once only if they are for a
    // higher level; the rest wait for this loop.
    F.Tpl = (EFI_TPL)Highest;
    // The notify may close its own event, so Event must not be touched after this call.
    Event->Notify(Event, Event->Context);
  }
  F.Tpl = Saved;
}

// Only marks and queues; the caller must follow with DispatchAbove. An event still signalled is
// left alone, so repeated signals merge into one notify.
void SignalOne(EventRecord *Event) {
  if (Event->Signaled) {
    return;
  }
  Event->Signaled = true;
  if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
    QueueNotify(Event);
  }
}

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  Firmware &F = Fw();
  EFI_TPL Old = F.Tpl;
  // Misuse is recorded and the call still goes through, with levels above the highest cut down to
  // it.
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    F.Violations.push_back("RaiseTPL from " + std::to_string(Old) + " to " + std::to_string(NewTpl));
    if (NewTpl > TPL_HIGH_LEVEL) {
      NewTpl = TPL_HIGH_LEVEL;
    }
  }
  F.Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  Firmware &F = Fw();
  if (OldTpl > F.Tpl) {
    F.Violations.push_back("RestoreTPL from " + std::to_string(F.Tpl) + " up to " + std::to_string(OldTpl));
  }
  // Pending notifies run while the old level is still in force around them; the level drops to
  // OldTpl only once no queue above it has entries.
  DispatchAbove(OldTpl);
  F.Tpl = OldTpl;
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                                CONST EFI_GUID *Group, EFI_EVENT *Event) {
  CheckTpl("CreateEvent", TPL_NOTIFY);
  return CreateEventRecord(Type, NotifyTpl, Notify, const_cast<void *>(Context), Group, Event);
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                              EFI_EVENT *Event) {
  return CreateEventEx(Type, NotifyTpl, Notify, Context, nullptr, Event);
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  CheckTpl("SetTimer", TPL_HIGH_LEVEL);
  EventRecord *Record = AsEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || (UINT32)Type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  // Cancelling only disarms; the due time is still written but is ignored while TimerArmed is
  // false.
  Record->TimerArmed = Type != TimerCancel;
  // A period of zero marks a one-shot timer, so a periodic timer asked for with time zero gets one
  // tick, 10000 units, instead.
  Record->Period = Type == TimerPeriodic ? (TriggerTime == 0 ? kTick : TriggerTime) : 0;
  Record->Due = Fw().Clock100ns + (TriggerTime == 0 ? kTick : TriggerTime);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  CheckTpl("SignalEvent", TPL_HIGH_LEVEL);
  EventRecord *Record = AsEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Signalling one member of a group signals them all, including this one.
  if (Record->InGroup) {
    return SignalEventGroup(Record->Group);
  }
  SignalOne(Record);
  DispatchAbove(Fw().Tpl);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  CheckTpl("CloseEvent", TPL_HIGH_LEVEL);
  EventRecord *Record = AsEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &F = Fw();
  // The queues must be purged before the delete, or DispatchAbove would later call through a freed
  // record.
  for (auto &Queue : F.Queued) {
    for (auto It = Queue.begin(); It != Queue.end();) {
      It = *It == Record ? Queue.erase(It) : It + 1;
    }
  }
  // A protocol notify registration dies with its event.
  F.Registrations.remove_if([Record](const std::unique_ptr<NotifyRegistration> &R) { return R->Event == Record; });
  F.Events.erase(Record);
  delete Record;
  return EFI_SUCCESS;
}

// A successful check consumes the signal, so the next check starts unsignalled. For wait events
// the notify gets a chance to signal first; it runs at once only if its level is above the current
// one.
EFI_STATUS CheckOne(EventRecord *Record) {
  if ((Record->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Record->Signaled && (Record->Type & EVT_NOTIFY_WAIT) != 0) {
    QueueNotify(Record);
    DispatchAbove(Fw().Tpl);
  }
  if (Record->Signaled) {
    Record->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) {
  CheckTpl("CheckEvent", TPL_HIGH_LEVEL);
  EventRecord *Record = AsEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A poll loop makes virtual time pass, so a time-out it waits for comes.
  RunTimeForward(Fw().Settings.PollStepNs / 100);
  // Notifies run while time moved and may have closed this event, which would leave Record
  // dangling.
  if (AsEvent(Event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return CheckOne(Record);
}

// UINT64_MAX means that nothing is armed. A WatchdogDue of zero means the watchdog is off, so it
// must not count as due at time zero.
uint64_t NextTimerDue() {
  uint64_t Next = UINT64_MAX;
  for (EventRecord *Event : Fw().Events) {
    if (Event->TimerArmed && Event->Due < Next) {
      Next = Event->Due;
    }
  }
  if (Fw().WatchdogDue != 0 && Fw().WatchdogDue < Next) {
    Next = Fw().WatchdogDue;
  }
  return Next;
}

EFI_STATUS EFIAPI WaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  if (Fw().Tpl != TPL_APPLICATION) {
    CheckTpl("WaitForEvent", TPL_APPLICATION);
    return EFI_UNSUPPORTED;
  }
  if (Count == 0 || Events == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Without a terminal nothing outside can end a wait; one that lets an hour
  // of virtual time pass with nothing signalled is given up.
  const uint64_t GiveUp = Fw().Clock100ns + 3600ULL * 10000000ULL;
  for (;;) {
    for (UINTN I = 0; I < Count; ++I) {
      EventRecord *Record = AsEvent(Events[I]);
      EFI_STATUS Status = Record == nullptr ? EFI_INVALID_PARAMETER : CheckOne(Record);
      // An invalid event or one with a signal notify also ends the wait, and Index then tells the
      // caller which entry was at fault.
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
    }
    uint64_t Next = NextTimerDue();
    uint64_t Now = Fw().Clock100ns;
    // Jumps straight to the next timer instead of stepping. With no timer it uses ten ticks, 10
    // ms; an overdue timer gives zero, which still lets RunTimeForward fire it.
    uint64_t Idle = Next == UINT64_MAX ? kTick * 10 : (Next > Now ? Next - Now : 0);
    if (WaitForConsoleInput(Idle)) {
      RunTimeForward(Idle);
    } else if (Next != UINT64_MAX && Now < GiveUp) {
      RunTimeForward(Idle);
    } else {
      std::fprintf(stderr, "host firmware: WaitForEvent on events that nothing can signal\n");
      return EFI_ABORTED;
    }
  }
}

}  // namespace

EFI_STATUS CreateEventRecord(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void *Context,
                             const EFI_GUID *Group, EFI_EVENT *Event) {
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL | EVT_SIGNAL_EXIT_BOOT_SERVICES |
                       EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  bool Waits = (Type & EVT_NOTIFY_WAIT) != 0, Signals = (Type & EVT_NOTIFY_SIGNAL) != 0;
  // An event has either a wait notify or a signal notify, as QueueNotify is reached by different
  // paths for the two.
  if ((Type & ~Known) != 0 || (Waits && Signals)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Waits || Signals) && (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  static const EFI_GUID ExitBootServices = {0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
  static const EFI_GUID AddressChange = {0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};
  // These two types become ordinary group members, so SignalEventGroup reaches them together with
  // events created for the same GUID. Naming a group as well would be ambiguous and is refused.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (Group != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Group = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &ExitBootServices : &AddressChange;
  }
  auto *Record = new EventRecord;
  Record->Type = Type;
  Record->NotifyTpl = (Waits || Signals) ? NotifyTpl : 0;
  Record->Notify = (Waits || Signals) ? Notify : nullptr;
  Record->Context = Context;
  Record->InGroup = Group != nullptr;
  if (Group != nullptr) {
    Record->Group = *Group;
  }
  // A running number that breaks ties between timers due together and orders the members of a
  // group by creation.
  Record->Order = Fw().NextOrder++;
  Fw().Events.insert(Record);
  *Event = Record;
  return EFI_SUCCESS;
}

bool IsEvent(EFI_EVENT Event) { return AsEvent(Event) != nullptr; }

EFI_STATUS SignalEventGroup(const EFI_GUID &Group) {
  std::vector<EventRecord *> Members;
  for (EventRecord *Event : Fw().Events) {
    if (Event->InGroup && Event->Group == Group) {
      Members.push_back(Event);
    }
  }
  std::sort(Members.begin(), Members.end(), [](EventRecord *A, EventRecord *B) { return A->Order < B->Order; });
  // All members are marked and queued before any notify runs, so a notify that closes another
  // member cannot upset this loop.
  for (EventRecord *Event : Members) {
    SignalOne(Event);
  }
  DispatchAbove(Fw().Tpl);
  return EFI_SUCCESS;
}

void RunTimeForward(uint64_t Units) {
  Firmware &F = Fw();
  uint64_t Target = F.Clock100ns + Units;
  for (;;) {
    EventRecord *Earliest = nullptr;
    for (EventRecord *Event : F.Events) {
      // Picks the earliest timer up to the target, the older event on a tie. Searching afresh each
      // round picks up timers that notifies set or cancelled.
      if (Event->TimerArmed && Event->Due <= Target &&
          (Earliest == nullptr || Event->Due < Earliest->Due ||
           (Event->Due == Earliest->Due && Event->Order < Earliest->Order))) {
        Earliest = Event;
      }
    }
    // The watchdog wins a tie with a timer. It is disarmed first, and EndRunByReset does not
    // return.
    if (F.WatchdogDue != 0 && F.WatchdogDue <= Target &&
        (Earliest == nullptr || F.WatchdogDue <= Earliest->Due)) {
      F.Clock100ns = F.WatchdogDue;
      F.WatchdogDue = 0;
      EndRunByReset(EfiResetCold, EFI_TIMEOUT, true);
    }
    if (Earliest == nullptr) {
      break;
    }
    // A notify may itself have moved time forward, so an overdue timer must not set the clock
    // back; the last line guards the same way.
    if (Earliest->Due > F.Clock100ns) {
      F.Clock100ns = Earliest->Due;
    }
    if (Earliest->Period != 0) {
      // Counts from the due time, not from now, so no period is lost: with a period of 10 ms,
      // moving from 0 to 35 ms fires at 10, 20 and 30.
      Earliest->Due += Earliest->Period;
    } else {
      Earliest->TimerArmed = false;
    }
    SignalOne(Earliest);
    DispatchAbove(F.Tpl);
  }
  F.Clock100ns = Target > F.Clock100ns ? Target : F.Clock100ns;
}

void InstallEventServices(EFI_BOOT_SERVICES &Boot) {
  Boot.RaiseTPL = RaiseTpl;
  Boot.RestoreTPL = RestoreTpl;
  Boot.CreateEvent = CreateEvent;
  Boot.CreateEventEx = CreateEventEx;
  Boot.SetTimer = SetTimer;
  Boot.WaitForEvent = WaitForEvent;
  Boot.SignalEvent = SignalEvent;
  Boot.CloseEvent = CloseEvent;
  Boot.CheckEvent = CheckEvent;
}

// Queues are emptied first because they hold plain pointers; the event set owns the records.
void FreeAllEvents() {
  Firmware &F = Fw();
  for (auto &Queue : F.Queued) {
    Queue.clear();
  }
  for (EventRecord *Event : F.Events) {
    delete Event;
  }
  F.Events.clear();
}

uint64_t NowNs() { return Fw().Clock100ns * 100; }
// Whole units of 100 ns only: 250 ns moves the clock by 2 units and drops the rest.
void AdvanceTime(uint64_t Ns) { RunTimeForward(Ns / 100); }

}  // namespace hostfw
