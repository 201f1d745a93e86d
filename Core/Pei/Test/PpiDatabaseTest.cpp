// The PPI database against a small reference model, and its edge cases.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include <PeiTestBed.h>

using peitest::BareFoundation;

namespace {

// Three GUIDs are few enough that random PPIs and notifies often match, and each GUID gets several
// instances. The third guards against a comparison that covers only the leading part.
constexpr int kGuids = 3;
EFI_GUID gGuids[kGuids] = {
    {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}},
    {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}},
    // Differs from the first only in its last word.
    {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 9, 9, 9, 9}},
};

// (notify descriptor, interface) in the order the notifies were called.
using CallLog = std::vector<std::pair<const void*, const void*>>;
// Notify functions are plain function pointers with no context argument, so they reach the running
// test's log through this global. It is set only between SetUp and TearDown.
CallLog* gCalls = nullptr;

// Stores the two addresses, not what they point to. Descriptors and interfaces have distinct
// addresses, so a call that is missing, repeated or out of order shows up in the log. Needs gCalls
// to be set.
EFI_STATUS EFIAPI RecordNotify(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* Notify, VOID* Ppi) {
  gCalls->push_back({Notify, Ppi});
  return EFI_SUCCESS;
}

// What the database should do, without its index arithmetic.
class Model {
 public:
  // Guid is an index into gGuids. Descriptor keeps the address that was installed, because
  // PeiReInstallPpi and PeiLocatePpi are checked by descriptor address.
  struct Ppi {
    int Guid;
    const void* Interface;
    const void* Descriptor;
  };
  struct Notify {
    int Guid;
    const void* Descriptor;
  };

  // PPIs and both kinds of notify share one table of 64 entries, so the sum is what counts against
  // the limit, not any one list.
  size_t Used() const { return Ppis.size() + Callbacks.size() + Dispatches.size(); }

  // Returns the expected status.
  EFI_STATUS Install(const std::vector<Ppi>& List) {
    // Marks where this list starts, so that callbacks are offered only the PPIs added by this
    // call.
    size_t First = Ppis.size();
    for (const Ppi& P : List) {
      // Room is checked per descriptor, not for the list as a whole. With 63 entries used and a
      // list of two, the first is stored, the second fails, and the early return skips the
      // callbacks. The stored PPI can still be located and still reaches dispatch notifies later.
      if (Used() == 64) {
        return EFI_OUT_OF_RESOURCES;
      }
      Ppis.push_back(P);
    }
    // Callbacks are the outer loop: with callbacks C1 and C2 and new PPIs A and B, the order is
    // C1-A, C1-B, C2-A, C2-B.
    for (const Notify& N : Callbacks) {
      for (size_t Index = First; Index < Ppis.size(); Index++) {
        Offer(N, Ppis[Index]);
      }
    }
    return EFI_SUCCESS;
  }

  // As with Install, descriptors stored before the table fills up stay. A callback stored by such
  // a failed call misses the PPIs already present, but it is in Callbacks and so meets later ones.
  EFI_STATUS Register(const std::vector<std::pair<Notify, bool>>& List) {  // bool: dispatch
    std::vector<Notify> NewCallbacks;
    for (const auto& [N, Dispatch] : List) {
      if (Used() == 64) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (Dispatch) {
        Dispatches.push_back(N);
      } else {
        Callbacks.push_back(N);
        NewCallbacks.push_back(N);
      }
    }
    // Only the callbacks of this call catch up, each with every installed PPI, whether or not
    // dispatch notifies have had it yet. New dispatch notifies are left to ProcessPending.
    for (const Notify& N : NewCallbacks) {
      for (const Ppi& P : Ppis) {
        Offer(N, P);
      }
    }
    return EFI_SUCCESS;
  }

  // Slot must be below Ppis.size(). Only callbacks hear of the replacement at once. DeliveredPpis
  // stays as it is, so dispatch notifies that are already past the slot are not called again,
  // while a slot still pending is later delivered with its new content.
  void Reinstall(size_t Slot, const Ppi& New) {
    Ppis[Slot] = New;
    for (const Notify& N : Callbacks) {
      Offer(N, New);
    }
  }

  // Brings every dispatch notify together with every PPI once, in two steps: new notifies catch up
  // on PPIs already delivered, then all notifies get the new PPIs. With D0 caught up on P0 and P1,
  // and D1 and P2 newly added, the calls are D1-P0, D1-P1, D0-P2, D1-P2, subject to matching
  // GUIDs.
  void ProcessPending() {
    for (;;) {
      if (CaughtUpDispatches != Dispatches.size()) {
        for (size_t N = CaughtUpDispatches; N < Dispatches.size(); N++) {
          // Stops at DeliveredPpis and not at the end of Ppis; going further would offer the new
          // PPIs here and again in the step below.
          for (size_t P = 0; P < DeliveredPpis; P++) {
            Offer(Dispatches[N], Ppis[P]);
          }
        }
        CaughtUpDispatches = Dispatches.size();
        continue;
      }
      if (DeliveredPpis != Ppis.size()) {
        // Runs over all dispatch notifies, which is right only because the step above has already
        // brought the new ones level with the rest.
        for (const Notify& N : Dispatches) {
          for (size_t P = DeliveredPpis; P < Ppis.size(); P++) {
            Offer(N, Ppis[P]);
          }
        }
        DeliveredPpis = Ppis.size();
        continue;
      }
      return;
    }
  }

  // Kept in installation order. The index is the slot that Reinstall takes, and the order among
  // equal GUIDs gives the instance number for PeiLocatePpi.
  std::vector<Ppi> Ppis;
  std::vector<Notify> Callbacks;
  std::vector<Notify> Dispatches;
  // Grows over the whole sequence, just as the real log does, so the two can be compared as a
  // whole after any step.
  CallLog Expected;

 private:
  // Adds the call that RecordNotify would log if the GUIDs match, and nothing otherwise.
  void Offer(const Notify& N, const Ppi& P) {
    if (N.Guid == P.Guid) {
      Expected.push_back({N.Descriptor, P.Interface});
    }
  }
  // Between calls of ProcessPending, the first CaughtUpDispatches notifies have been offered the
  // first DeliveredPpis PPIs. Pairs outside that block are still pending.
  size_t CaughtUpDispatches = 0;
  size_t DeliveredPpis = 0;
};

class PpiDatabaseTest : public testing::Test {
 protected:
  void SetUp() override { gCalls = &Calls; }
  void TearDown() override { gCalls = nullptr; }

  // The database keeps pointers to descriptors, so these must not move. Growing a deque at its end
  // leaves existing elements in place, and the inner vector keeps its size. New descriptors are
  // zeroed: the caller sets the flags, including the one that ends the list.
  EFI_PEI_PPI_DESCRIPTOR* NewPpiList(size_t Count) {
    PpiLists.emplace_back(Count);
    return PpiLists.back().data();
  }
  EFI_PEI_NOTIFY_DESCRIPTOR* NewNotifyList(size_t Count) {
    NotifyLists.emplace_back(Count);
    return NotifyLists.back().data();
  }
  // Only the address matters; it is distinct for each call and stays valid while the deque grows.
  const void* NewInterface() {
    Interfaces.push_back(0);
    return &Interfaces.back();
  }

  // Serves the hand-written sequences. The random test builds a separate database for each seed,
  // so that every sequence starts empty.
  BareFoundation Foundation;
  CallLog Calls;
  std::deque<std::vector<EFI_PEI_PPI_DESCRIPTOR>> PpiLists;
  std::deque<std::vector<EFI_PEI_NOTIFY_DESCRIPTOR>> NotifyLists;
  std::deque<int> Interfaces;
};

// Applies each random operation to both the model and the real database, then compares status and
// call log. On average an install or a registration adds two entries and seven steps in ten are
// one of these, so 80 steps ask for about 112 entries and usually fill the 64-entry table.
TEST_F(PpiDatabaseTest, RandomSequencesMatchTheReferenceModel) {
  size_t TotalCalls = 0;
  size_t OutOfResources = 0;
  for (unsigned Seed = 1; Seed <= 40; Seed++) {
    BareFoundation Db;
    SCOPED_TRACE(testing::Message() << "seed " << Seed);
    // The seed fixes the whole sequence, so a failure can be repeated from the seed and step in
    // its message. Taking the remainder instead of using a standard distribution keeps the
    // sequence the same with any standard library.
    std::mt19937 Random(Seed);
    Model Reference;
    // The log belongs to the fixture and outlives a seed, while the model starts with an empty
    // Expected.
    Calls.clear();
    auto Pick = [&](int Count) { return (int)(Random() % Count); };

    for (int Step = 0; Step < 80; Step++) {
      // Out of ten: 0 to 3 install, 4 to 6 register notifies, 7 and 8 process pending ones, and 9
      // reinstalls, or does nothing while no PPI is installed.
      int Operation = Pick(10);
      if (Operation < 4) {
        size_t Count = 1 + Pick(3);
        EFI_PEI_PPI_DESCRIPTOR* List = NewPpiList(Count);
        std::vector<Model::Ppi> ModelList;
        for (size_t Index = 0; Index < Count; Index++) {
          int Guid = Pick(kGuids);
          List[Index] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGuids[Guid], (VOID*)NewInterface()};
          ModelList.push_back({Guid, List[Index].Ppi, &List[Index]});
        }
        // Only the last descriptor carries the end flag; without it the database would look for
        // more descriptors past the list.
        List[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
        EFI_STATUS Expected = Reference.Install(ModelList);
        EXPECT_EQ(PeiInstallPpi(Db.Services(), List), Expected);
        OutOfResources += (Expected == EFI_OUT_OF_RESOURCES);
      } else if (Operation < 7) {
        size_t Count = 1 + Pick(3);
        EFI_PEI_NOTIFY_DESCRIPTOR* List = NewNotifyList(Count);
        std::vector<std::pair<Model::Notify, bool>> ModelList;
        for (size_t Index = 0; Index < Count; Index++) {
          int Guid = Pick(kGuids);
          UINTN Kinds[] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH,
                           EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES};
          UINTN Kind = Kinds[Pick(3)];
          List[Index] = {Kind, &gGuids[Guid], RecordNotify};
          // The dispatch bit alone decides the kind, so a notify with both flags counts as
          // dispatch in the model, as it must in the database.
          ModelList.push_back({{Guid, &List[Index]}, (Kind & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0});
        }
        List[Count - 1].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
        EFI_STATUS Expected = Reference.Register(ModelList);
        EXPECT_EQ(PeiNotifyPpi(Db.Services(), List), Expected);
        OutOfResources += (Expected == EFI_OUT_OF_RESOURCES);
      } else if (Operation < 9) {
        Reference.ProcessPending();
        ProcessPendingNotifies(&Db.Private());
      } else if (!Reference.Ppis.empty()) {
        size_t Slot = Pick((int)Reference.Ppis.size());
        int Guid = Pick(kGuids);
        EFI_PEI_PPI_DESCRIPTOR* New = NewPpiList(1);
        New[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[Guid],
                  (VOID*)NewInterface()};
        // Has to be read before Reinstall overwrites the slot, or Old would already be the new
        // descriptor, which the database does not know yet.
        const auto* Old = (const EFI_PEI_PPI_DESCRIPTOR*)Reference.Ppis[Slot].Descriptor;
        Reference.Reinstall(Slot, {Guid, New[0].Ppi, New});
        EXPECT_EQ(PeiReInstallPpi(Db.Services(), Old, New), EFI_SUCCESS);
      }
      // Comparing the full logs after each step names the first step that differs. The assertion
      // ends the test there, since later steps would only repeat the difference.
      ASSERT_EQ(Calls, Reference.Expected) << "after step " << Step;
    }

    // Every installed PPI is found by its GUID and instance, in order.
    for (int Guid = 0; Guid < kGuids; Guid++) {
      // Instances are counted separately for each GUID. After the loop Instance equals the number
      // of PPIs with this GUID, so the last lookup asks for the first one that does not exist. It
      // also passes null for both results.
      UINTN Instance = 0;
      for (const Model::Ppi& P : Reference.Ppis) {
        if (P.Guid != Guid) continue;
        EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
        VOID* Interface = nullptr;
        ASSERT_EQ(PeiLocatePpi(Db.Services(), &gGuids[Guid], Instance++, &Descriptor, &Interface), EFI_SUCCESS);
        EXPECT_EQ(Descriptor, P.Descriptor);
        EXPECT_EQ(Interface, P.Interface);
      }
      EXPECT_EQ(PeiLocatePpi(Db.Services(), &gGuids[Guid], Instance, nullptr, nullptr), EFI_NOT_FOUND);
    }
    TotalCalls += Calls.size();
  }
  // The sequences reach the interesting states at all.
  EXPECT_GT(TotalCalls, 100u);
  EXPECT_GT(OutOfResources, 10u);
}

TEST_F(PpiDatabaseTest, AListWithADescriptorLackingThePpiFlagIsUndone) {
  EFI_PEI_PPI_DESCRIPTOR* List = NewPpiList(2);
  List[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGuids[0], (VOID*)NewInterface()};
  // Ends the list properly but lacks the PPI flag. The first descriptor is valid, so an end index
  // of 0 afterwards shows that it was taken out again, unlike a list that runs out of room, whose
  // stored part stays.
  List[1] = {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1], (VOID*)NewInterface()};
  EXPECT_EQ(PeiInstallPpi(Foundation.Services(), List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Foundation.Private().PpiData.PpiListEnd, 0);
  // The message must name the GUID of the descriptor at fault, the second one, not that of the
  // list's first.
  EXPECT_NE(sim::Machine::Current().DebugLog().find("ERROR -> InstallPpi: 22222222-2222-2222-0202-020202020202"),
            std::string::npos);
  EXPECT_EQ(PeiInstallPpi(Foundation.Services(), nullptr), EFI_INVALID_PARAMETER);

  EFI_PEI_NOTIFY_DESCRIPTOR* Notifies = NewNotifyList(2);
  Notifies[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gGuids[0], RecordNotify};
  Notifies[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], RecordNotify};
  EXPECT_EQ(PeiNotifyPpi(Foundation.Services(), Notifies), EFI_INVALID_PARAMETER);
  // Notifies fill the table downwards from slot 63 while PPIs fill it upwards from 0, so 63 means
  // that no notify is stored.
  EXPECT_EQ(Foundation.Private().PpiData.NotifyListEnd, 63);
  EXPECT_NE(sim::Machine::Current().DebugLog().find("ERROR -> InstallNotify: "), std::string::npos);
}

TEST_F(PpiDatabaseTest, WithOneSlotLeftATwoPpiListStoresTheFirstAndCallsNothing) {
  EFI_PEI_NOTIFY_DESCRIPTOR* Notify = NewNotifyList(1);
  Notify[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1], RecordNotify};
  ASSERT_EQ(PeiNotifyPpi(Foundation.Services(), Notify), EFI_SUCCESS);
  // One notify and 62 PPIs use 63 of the 64 slots. The PPIs have another GUID than the notify, so
  // Calls is still empty before the list under test.
  for (int Index = 0; Index < 62; Index++) {
    EFI_PEI_PPI_DESCRIPTOR* One = NewPpiList(1);
    One[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], (VOID*)NewInterface()};
    ASSERT_EQ(PeiInstallPpi(Foundation.Services(), One), EFI_SUCCESS);
  }
  EFI_PEI_PPI_DESCRIPTOR* Two = NewPpiList(2);
  // Both PPIs match the registered callback, so the empty log below means that the calls were held
  // back, not that nothing matched.
  Two[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGuids[1], (VOID*)NewInterface()};
  Two[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1], (VOID*)NewInterface()};
  EXPECT_EQ(PeiInstallPpi(Foundation.Services(), Two), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Calls.empty()) << "no notify runs for a list that did not fit";
  VOID* Found = nullptr;
  EXPECT_EQ(PeiLocatePpi(Foundation.Services(), &gGuids[1], 0, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Two[0].Ppi) << "the stored descriptor stays installed";
  // The stored PPI took the last slot, so now not even a single notify fits.
  EXPECT_EQ(PeiNotifyPpi(Foundation.Services(), Notify), EFI_OUT_OF_RESOURCES);
}

TEST_F(PpiDatabaseTest, AListWithoutItsEndIsRefusedAtTheDatabasesSize) {
  // Exactly as many descriptors as the database holds, none ending the list:
  // refused without reading past them (the sanitizer would see it) and
  // without storing any.
  EFI_PEI_PPI_DESCRIPTOR* List = NewPpiList(64);
  for (int Index = 0; Index < 64; Index++) {
    List[Index] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGuids[0], (VOID*)NewInterface()};
  }
  EXPECT_EQ(PeiInstallPpi(Foundation.Services(), List), EFI_INVALID_PARAMETER);
  // The database was empty and 64 descriptors would just fit, so the refusal is for the missing
  // end and has another status than running out of room.
  EXPECT_EQ(Foundation.Private().PpiData.PpiListEnd, 0);

  EFI_PEI_NOTIFY_DESCRIPTOR* Notifies = NewNotifyList(64);
  for (int Index = 0; Index < 64; Index++) {
    Notifies[Index] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gGuids[0], RecordNotify};
  }
  EXPECT_EQ(PeiNotifyPpi(Foundation.Services(), Notifies), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Foundation.Private().PpiData.NotifyListEnd, 63);
}

TEST_F(PpiDatabaseTest, ANotifyListThatRunsOutKeepsEachKindInItsPlace) {
  // 62 PPIs leave two slots: a callback and a dispatch notify get them, a
  // third does not fit. The stored dispatch notify must still act as one.
  for (int Index = 0; Index < 62; Index++) {
    EFI_PEI_PPI_DESCRIPTOR* One = NewPpiList(1);
    One[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[2], (VOID*)NewInterface()};
    ASSERT_EQ(PeiInstallPpi(Foundation.Services(), One), EFI_SUCCESS);
  }
  EFI_PEI_NOTIFY_DESCRIPTOR* List = NewNotifyList(3);
  // The dispatch notify comes first on purpose: it goes to the top slot, 63, and the callback
  // stored after it goes below, to 62.
  List[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &gGuids[0], RecordNotify};
  List[1] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gGuids[0], RecordNotify};
  List[2] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], RecordNotify};
  EXPECT_EQ(PeiNotifyPpi(Foundation.Services(), List), EFI_OUT_OF_RESOURCES);
  const PEI_PPI_DATABASE& Data = Foundation.Private().PpiData;
  // The boundary between the kinds: slots above it hold dispatch notifies, and callbacks start at
  // it and go down. A boundary left at 63 would make the stored dispatch notify count as a
  // callback.
  EXPECT_EQ(Data.DispatchListEnd, 62);
  EXPECT_EQ(Data.PpiListPtrs[63].Notify, &List[0]);
  EXPECT_EQ(Data.PpiListPtrs[62].Notify, &List[1]);
  EXPECT_TRUE(Calls.empty());
}

TEST_F(PpiDatabaseTest, NotifyKindsAndTheirTiming) {
  const void* Early = NewInterface();
  EFI_PEI_PPI_DESCRIPTOR* Before = NewPpiList(1);
  Before[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], (VOID*)Early};
  ASSERT_EQ(PeiInstallPpi(Foundation.Services(), Before), EFI_SUCCESS);

  EFI_PEI_NOTIFY_DESCRIPTOR* Notifies = NewNotifyList(3);
  Notifies[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gGuids[0], RecordNotify};
  Notifies[1] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &gGuids[0], RecordNotify};
  Notifies[2] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], RecordNotify};
  ASSERT_EQ(PeiNotifyPpi(Foundation.Services(), Notifies), EFI_SUCCESS);
  EXPECT_EQ(Calls, (CallLog{{&Notifies[0], Early}})) << "a callback meets what is installed at once";
  // Two of the three notifies went to the dispatch part: 63 - 2 = 61.
  EXPECT_EQ(Foundation.Private().PpiData.DispatchListEnd, 61) << "both flags: a dispatch notify";

  const void* Late = NewInterface();
  EFI_PEI_PPI_DESCRIPTOR* After = NewPpiList(1);
  After[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], (VOID*)Late};
  ASSERT_EQ(PeiInstallPpi(Foundation.Services(), After), EFI_SUCCESS);
  // One call each for Early and Late, both from the callback. The two dispatch notifies would
  // match as well but have to wait for ProcessPendingNotifies.
  EXPECT_EQ(Calls.size(), 2u) << "dispatch notifies wait";

  ProcessPendingNotifies(&Foundation.Private());
  // Earlier-registered notifies first; for each, the PPIs in installation order.
  CallLog Expected = {{&Notifies[0], Early}, {&Notifies[0], Late}, {&Notifies[1], Early},
                      {&Notifies[1], Late},  {&Notifies[2], Early}, {&Notifies[2], Late}};
  EXPECT_EQ(Calls, Expected);
  // Nothing was added since the last call, so the log must stay at six entries: three notifies
  // with two PPIs each.
  ProcessPendingNotifies(&Foundation.Private());
  EXPECT_EQ(Calls.size(), Expected.size()) << "each pair once";
}

TEST_F(PpiDatabaseTest, LocateAndReinstall) {
  EFI_PEI_PPI_DESCRIPTOR* List = NewPpiList(2);
  List[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGuids[1], (VOID*)NewInterface()};
  List[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1], (VOID*)NewInterface()};
  ASSERT_EQ(PeiInstallPpi(Foundation.Services(), List), EFI_SUCCESS);

  EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
  // Instance numbers start at 0 and follow installation order, so 1 is the second descriptor.
  EXPECT_EQ(PeiLocatePpi(Foundation.Services(), &gGuids[1], 1, &Descriptor, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Descriptor, &List[1]);
  EXPECT_EQ(PeiLocatePpi(Foundation.Services(), &gGuids[2], 0, &Descriptor, nullptr), EFI_NOT_FOUND);

  EFI_PEI_PPI_DESCRIPTOR* New = NewPpiList(1);
  New[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1], (VOID*)NewInterface()};
  // A copy with equal content at another address. Reinstalling looks for the installed descriptor
  // by address, so the copy is not found.
  EFI_PEI_PPI_DESCRIPTOR NotInstalled = New[0];
  EFI_PEI_PPI_DESCRIPTOR NoPpiFlag = {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1], nullptr};
  EXPECT_EQ(PeiReInstallPpi(Foundation.Services(), &NotInstalled, New), EFI_NOT_FOUND);
  EXPECT_EQ(PeiReInstallPpi(Foundation.Services(), &List[0], &NoPpiFlag), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PeiReInstallPpi(Foundation.Services(), nullptr, New), EFI_INVALID_PARAMETER);
  // Succeeds only if the three refused calls before it left List[0] installed.
  EXPECT_EQ(PeiReInstallPpi(Foundation.Services(), &List[0], New), EFI_SUCCESS);
  VOID* Interface = nullptr;
  // The replacement takes over the old descriptor's slot, so it is found as instance 0, ahead of
  // List[1].
  EXPECT_EQ(PeiLocatePpi(Foundation.Services(), &gGuids[1], 0, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, New[0].Ppi);
}

// A callback that installs a PPI another callback is waiting for.
EFI_PEI_NOTIFY_DESCRIPTOR* gChainedNotify = nullptr;
// The list that InstallFromNotify installs each time it is called; a test must set it before
// anything can trigger that notify.
EFI_PEI_PPI_DESCRIPTOR* gChainedPpi = nullptr;
// Records its own call before installing, so that calls set off by the nested install come after
// it in the log. The install goes through the services table, as a real notify's would, and its
// status is passed on.
EFI_STATUS EFIAPI InstallFromNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Notify, VOID* Ppi) {
  RecordNotify(PeiServices, Notify, Ppi);
  return (*PeiServices)->InstallPpi((const EFI_PEI_SERVICES**)PeiServices, gChainedPpi);
}

TEST_F(PpiDatabaseTest, NotifiesMayInstallPpisThemselves) {
  gChainedPpi = NewPpiList(1);
  gChainedPpi[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1],
                    (VOID*)NewInterface()};
  EFI_PEI_NOTIFY_DESCRIPTOR* Notifies = NewNotifyList(2);
  // First triggers this callback at once, and the callback installs the chained PPI while the
  // outer install is still offering its own. The chained PPI has another GUID, so the callback
  // does not trigger itself.
  Notifies[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gGuids[0], InstallFromNotify};
  Notifies[1] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1],
                 RecordNotify};
  ASSERT_EQ(PeiNotifyPpi(Foundation.Services(), Notifies), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR* First = NewPpiList(1);
  First[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], (VOID*)NewInterface()};
  ASSERT_EQ(PeiInstallPpi(Foundation.Services(), First), EFI_SUCCESS);
  // The notify for the chained PPI is a dispatch notify, so it is called only here, although its
  // PPI has been installed since the nested call.
  ProcessPendingNotifies(&Foundation.Private());
  EXPECT_EQ(Calls, (CallLog{{&Notifies[0], First[0].Ppi}, {&Notifies[1], gChainedPpi[0].Ppi}}));
}

}  // namespace

// Notify functions that register a dispatch notify (for the second GUID)
// from inside a notify, as a PEIM's callback may.
EFI_PEI_NOTIFY_DESCRIPTOR* gRegisteredFromNotify = nullptr;
// Optional: while it is null, RegisterDispatchFromNotify registers its notify and installs
// nothing.
EFI_PEI_PPI_DESCRIPTOR* gInstalledFromNotify = nullptr;
// Registers before it installs, so the new notify is already present when its PPI arrives. Each
// call registers the same descriptor again and uses up another slot. Both globals point into lists
// owned by the fixture, so the tests clear them before those lists go away.
EFI_STATUS EFIAPI RegisterDispatchFromNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Notify,
                                             VOID* Ppi) {
  RecordNotify(PeiServices, Notify, Ppi);
  const auto** Services = (const EFI_PEI_SERVICES**)PeiServices;
  EXPECT_EQ((*PeiServices)->NotifyPpi(Services, gRegisteredFromNotify), EFI_SUCCESS);
  if (gInstalledFromNotify != nullptr) {
    EXPECT_EQ((*PeiServices)->InstallPpi(Services, gInstalledFromNotify), EFI_SUCCESS);
  }
  return EFI_SUCCESS;
}

TEST_F(PpiDatabaseTest, ADispatchNotifyRegisteredInsideACallbackMovesNoCallbackTwice) {
  // Registering a dispatch notify moves the callback notifies down a slot
  // while the install is walking them: each must still be called once.
  gRegisteredFromNotify = NewNotifyList(1);
  gRegisteredFromNotify[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                              &gGuids[1], RecordNotify};
  gInstalledFromNotify = nullptr;
  EFI_PEI_NOTIFY_DESCRIPTOR* Callbacks = NewNotifyList(3);
  // Starts in slot 63. Its first call registers a dispatch notify that takes 63 and pushes this
  // callback to 62, where a walk that just steps down to the next slot would meet it again.
  Callbacks[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gGuids[0], RegisterDispatchFromNotify};
  Callbacks[1] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gGuids[0], RecordNotify};
  Callbacks[2] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0],
                  RecordNotify};
  ASSERT_EQ(PeiNotifyPpi(Foundation.Services(), Callbacks), EFI_SUCCESS);

  EFI_PEI_PPI_DESCRIPTOR* Two = NewPpiList(2);
  // Two matching PPIs run the first callback twice, so the callbacks move twice during the same
  // install.
  Two[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &gGuids[0], (VOID*)NewInterface()};
  Two[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], (VOID*)NewInterface()};
  ASSERT_EQ(PeiInstallPpi(Foundation.Services(), Two), EFI_SUCCESS);

  // The first callback registered two dispatch notifies (one per PPI).
  CallLog Expected = {{&Callbacks[0], Two[0].Ppi}, {&Callbacks[0], Two[1].Ppi}, {&Callbacks[1], Two[0].Ppi},
                      {&Callbacks[1], Two[1].Ppi}, {&Callbacks[2], Two[0].Ppi}, {&Callbacks[2], Two[1].Ppi}};
  EXPECT_EQ(Calls, Expected);
  // 63 - 2 = 61: the same descriptor was registered twice and counts twice. Neither entry is
  // called, since no PPI with the second GUID is installed.
  EXPECT_EQ(Foundation.Private().PpiData.DispatchListEnd, 61);
  gRegisteredFromNotify = nullptr;
}

TEST_F(PpiDatabaseTest, ADispatchNotifyRegisteredWhilePendingPpisAreOfferedMeetsEachPpiOnce) {
  // A dispatch notify for the first GUID registers one for the second GUID
  // and installs a PPI of the second GUID: the new notify is called with it
  // exactly once.
  gRegisteredFromNotify = NewNotifyList(1);
  gRegisteredFromNotify[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                              &gGuids[1], RecordNotify};
  gInstalledFromNotify = NewPpiList(1);
  gInstalledFromNotify[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[1],
                             (VOID*)NewInterface()};
  EFI_PEI_NOTIFY_DESCRIPTOR* First = NewNotifyList(1);
  First[0] = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0],
              RegisterDispatchFromNotify};
  ASSERT_EQ(PeiNotifyPpi(Foundation.Services(), First), EFI_SUCCESS);
  // No PPI is installed yet, so this makes no calls. It lets First count as caught up, so that
  // Trigger later reaches it as a new PPI and not as part of a new notify's catching up.
  ProcessPendingNotifies(&Foundation.Private());

  EFI_PEI_PPI_DESCRIPTOR* Trigger = NewPpiList(1);
  Trigger[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gGuids[0], (VOID*)NewInterface()};
  ASSERT_EQ(PeiInstallPpi(Foundation.Services(), Trigger), EFI_SUCCESS);
  // First is called with Trigger and, during that call, adds both a notify and a matching PPI. The
  // pair could be met from either side, as a new notify or as a new PPI, but must be offered only
  // once.
  ProcessPendingNotifies(&Foundation.Private());
  // A second pass with nothing new: a pair still wrongly counted as pending would appear in the
  // log a second time.
  ProcessPendingNotifies(&Foundation.Private());

  EXPECT_EQ(Calls, (CallLog{{&First[0], Trigger[0].Ppi}, {gRegisteredFromNotify, gInstalledFromNotify[0].Ppi}}));
  gRegisteredFromNotify = nullptr;
  gInstalledFromNotify = nullptr;
}
