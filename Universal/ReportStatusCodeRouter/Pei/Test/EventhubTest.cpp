// Eventhub: the handler tables, registration rules and the fan-out of a
// status code, through the two PPIs the module entry installs.
#include "../ReportStatusCodeRouterPei.h"
#include "StatusCodeTestFoundation.h"

#include <Ppi/StatusCode.h>
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace {

// Every call of a numbered test handler, in order.
std::vector<int> gCalls;

// Each N instantiates a separate function with its own address, which matters because registration
// tells handlers apart by pointer alone. The body logs N, so gCalls shows who ran and in what
// order.
template <int N>
EFI_STATUS EFIAPI NumberedHandler(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                                  const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  gCalls.push_back(N);
  return EFI_DEVICE_ERROR;  // ignored by the router
}

// Expands the sequence 0, 1, ..., 69 into one instantiation per number, so kHandlers[N] is the
// handler that logs N.
template <int... N>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(N)> MakeHandlers(std::integer_sequence<int, N...>) {
  return {NumberedHandler<N>...};
}

// 70 distinct handlers: more than one table holds.
constexpr auto kHandlers = MakeHandlers(std::make_integer_sequence<int, 70>{});

// Half-open: Range(0, 3) gives 0, 1, 2, and equal bounds give an empty list.
std::vector<int> Range(int First, int End) {
  std::vector<int> Numbers;
  for (int N = First; N < End; N++) {
    Numbers.push_back(N);
  }
  return Numbers;
}

// Joins the parts in order to spell out an expected call sequence.
std::vector<int> Concat(std::initializer_list<std::vector<int>> Parts) {
  std::vector<int> All;
  for (const auto& Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

class RouterTest : public testing::Test {
 protected:
  // The fixture is built anew for each test, but gCalls is global and would carry over the calls
  // of an earlier test.
  void SetUp() override {
    gCalls.clear();
    ASSERT_EQ(EventhubEntry(nullptr, Services.Services()), EFI_SUCCESS);
    Rsc = Services.Locate<EFI_PEI_RSC_HANDLER_PPI>(gEfiPeiRscHandlerPpiGuid);
    ASSERT_NE(Rsc, nullptr);
  }

  // The pointers lead to the live tables, in HOB-list order, so a test may keep them across a
  // later Register or Unregister and read the changed contents.
  std::vector<STATUS_CODE_HANDLER_TABLE*> Tables() {
    return Services.GuidHobs<STATUS_CODE_HANDLER_TABLE>(StatusCodeHandlerTableHobGuid);
  }

  // Starting from an empty table, handler N lands in slot N up to 63, and handler 64 in slot 0 of
  // a second table. Count can be at most 70, the size of kHandlers. A failed assertion leaves only
  // this helper, not the calling test.
  void RegisterFirst(int Count) {
    for (int N = 0; N < Count; N++) {
      ASSERT_EQ(Rsc->Register(kHandlers[N]), EFI_SUCCESS) << N;
    }
  }

  // Reports one progress code through the ReportStatusCode service and
  // returns the handlers called.
  std::vector<int> ReportAndCollect() {
    // Dropping earlier calls first makes the result belong to this report alone.
    gCalls.clear();
    EXPECT_EQ(Services.Report(EFI_PROGRESS_CODE, 0x03020002), EFI_SUCCESS);
    return gCalls;
  }

  statuscodetest::Foundation Services;
  EFI_PEI_RSC_HANDLER_PPI* Rsc = nullptr;
};

TEST_F(RouterTest, EntryInstallsBothPpisOverOneEmptyTable) {
  const auto& Ppis = Services.Ppis();
  ASSERT_EQ(Ppis.size(), 2u);
  // The PPI flag 0x10 together with the terminate-list flag 0x80000000: each descriptor is a list
  // of its own. The handler-registration PPI comes first because the entry installs it first.
  EXPECT_EQ(Ppis[0]->Flags, 0x80000010u);
  EXPECT_EQ(Ppis[1]->Flags, 0x80000010u);
  EXPECT_EQ(Ppis[0]->Ppi, Rsc);
  EXPECT_EQ(Ppis[1]->Ppi, Services.Locate<VOID>(gEfiPeiStatusCodePpiGuid));

  // An 8-byte count and 64 handler pointers of 8 bytes: 8 + 64 * 8 = 520.
  ASSERT_EQ(Services.GuidHobDataSizes(StatusCodeHandlerTableHobGuid), std::vector<size_t>{520});
  EXPECT_EQ(Tables()[0]->Count, 0u);
  // No handler yet: the report still succeeds.
  EXPECT_TRUE(ReportAndCollect().empty());
}

TEST_F(RouterTest, HandlersGetTheSixArgumentsUnchanged) {
  // Static, so that the recorder can reach it without a capture; only a lambda that captures
  // nothing converts to a plain function pointer.
  static struct {
    const EFI_PEI_SERVICES** PeiServices;
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS_CODE_VALUE Value;
    UINT32 Instance;
    const EFI_GUID* CallerId;
    const EFI_STATUS_CODE_DATA* Data;
  } Seen;
  EFI_PEI_RSC_HANDLER_CALLBACK Recorder = [](const EFI_PEI_SERVICES** P, EFI_STATUS_CODE_TYPE T,
                                             EFI_STATUS_CODE_VALUE V, UINT32 I, const EFI_GUID* C,
                                             const EFI_STATUS_CODE_DATA* D) EFIAPI -> EFI_STATUS {
    Seen = {P, T, V, I, C, D};
    return EFI_SUCCESS;
  };
  static const EFI_GUID Caller = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  static const EFI_STATUS_CODE_DATA Data = {20, 0, {}};

  ASSERT_EQ(Rsc->Register(Recorder), EFI_SUCCESS);
  EXPECT_EQ(Services.Report(0x80000002, 0x03058002, 7, &Caller, &Data), EFI_SUCCESS);
  EXPECT_EQ(Seen.PeiServices, Services.Services());
  EXPECT_EQ(Seen.Type, 0x80000002u);
  EXPECT_EQ(Seen.Value, 0x03058002u);
  EXPECT_EQ(Seen.Instance, 7u);
  // Comparing addresses, not contents, shows that the router hands on the caller's own pointers.
  EXPECT_EQ(Seen.CallerId, &Caller);
  EXPECT_EQ(Seen.Data, &Data);
}

TEST_F(RouterTest, NullAndUnknownHandlersAreRefused) {
  EXPECT_EQ(Rsc->Register(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rsc->Unregister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rsc->Unregister(kHandlers[0]), EFI_NOT_FOUND);
  RegisterFirst(1);
  EXPECT_EQ(Rsc->Unregister(kHandlers[0]), EFI_SUCCESS);
  EXPECT_EQ(Rsc->Unregister(kHandlers[0]), EFI_NOT_FOUND);
  // Unregistering clears the slot but leaves it counted, so the count stays 1 with no handler
  // left.
  EXPECT_EQ(Tables()[0]->Count, 1u);
}

TEST_F(RouterTest, SixtyFifthHandlerOpensASecondTableAndAllRunInOrder) {
  RegisterFirst(64);
  ASSERT_EQ(Tables().size(), 1u);
  // Slots 0 to 63 are taken and none is cleared, so the search finds no place and a new table is
  // built, with this handler in its slot 0.
  ASSERT_EQ(Rsc->Register(kHandlers[64]), EFI_SUCCESS);

  auto Found = Tables();
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0]->Count, 64u);
  EXPECT_EQ(Found[1]->Count, 1u);
  EXPECT_EQ(Found[1]->Handler[0], kHandlers[64]);
  EXPECT_EQ(ReportAndCollect(), Range(0, 65));
}

TEST_F(RouterTest, DuplicateIsRefusedWhicheverTableHoldsIt) {
  RegisterFirst(65);
  // The first and last slots of the full table, and the only slot of the second.
  for (int N : {0, 63, 64}) {
    EXPECT_EQ(Rsc->Register(kHandlers[N]), EFI_ALREADY_STARTED) << N;
  }
  // A handler cleared from the first table is not a duplicate any more, but
  // one in the second table still is.
  ASSERT_EQ(Rsc->Unregister(kHandlers[5]), EFI_SUCCESS);
  // Slot 5 of the first table is free now, yet the search has to go on to the second table;
  // stopping at the free place would register handler 64 twice.
  EXPECT_EQ(Rsc->Register(kHandlers[64]), EFI_ALREADY_STARTED);
  EXPECT_EQ(Rsc->Register(kHandlers[5]), EFI_SUCCESS);

  auto Found = Tables();
  ASSERT_EQ(Found.size(), 2u);
  EXPECT_EQ(Found[0]->Count, 64u);
  EXPECT_EQ(Found[1]->Count, 1u);
}

TEST_F(RouterTest, ClearedSlotOfATableWithRoomStaysEmpty) {
  RegisterFirst(3);
  ASSERT_EQ(Rsc->Unregister(kHandlers[1]), EFI_SUCCESS);
  // The count is 3 and the table has room, so the handler goes to slot 3 and the count becomes 4;
  // cleared slot 1 is passed over.
  ASSERT_EQ(Rsc->Register(kHandlers[3]), EFI_SUCCESS);

  STATUS_CODE_HANDLER_TABLE* Table = Tables()[0];
  EXPECT_EQ(Table->Count, 4u);
  EXPECT_EQ(Table->Handler[1], nullptr);
  EXPECT_EQ(Table->Handler[3], kHandlers[3]);
  EXPECT_EQ(ReportAndCollect(), (std::vector<int>{0, 2, 3}));
}

TEST_F(RouterTest, ClearedSlotOfAFullTableIsReusedBeforeLaterTables) {
  RegisterFirst(65);
  ASSERT_EQ(Rsc->Unregister(kHandlers[10]), EFI_SUCCESS);
  // The first table's count is still 64, so its end is no candidate, and cleared slot 10 is found
  // before the second table is reached.
  ASSERT_EQ(Rsc->Register(kHandlers[65]), EFI_SUCCESS);

  auto Found = Tables();
  EXPECT_EQ(Found[0]->Handler[10], kHandlers[65]);
  EXPECT_EQ(Found[1]->Count, 1u);
  // Handler 65 runs between 9 and 11: the call order follows the slots, not the time of
  // registration.
  EXPECT_EQ(ReportAndCollect(), Concat({Range(0, 10), {65}, Range(11, 65)}));

  // A slot cleared in the second table, which has room, is not reused.
  ASSERT_EQ(Rsc->Unregister(kHandlers[64]), EFI_SUCCESS);
  // The second table's count is 1, so its end, slot 1, is chosen before cleared slot 0 is
  // examined.
  ASSERT_EQ(Rsc->Register(kHandlers[66]), EFI_SUCCESS);
  EXPECT_EQ(Found[1]->Count, 2u);
  EXPECT_EQ(Found[1]->Handler[0], nullptr);
  EXPECT_EQ(Found[1]->Handler[1], kHandlers[66]);
}

// A handler that reports a status code itself: no guard, so every handler
// also sees the nested report, before the outer one reaches later handlers.
EFI_STATUS EFIAPI ReportingHandler(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32, const EFI_GUID*,
                                   const EFI_STATUS_CODE_DATA*) {
  // Only value 1 causes a nested report, and that one carries 2, so the recursion ends after one
  // level.
  if (Value == 1) {
    (*PeiServices)->ReportStatusCode(PeiServices, Type, 2, 0, nullptr, nullptr);
  }
  return EFI_SUCCESS;
}

std::vector<EFI_STATUS_CODE_VALUE> gValuesSeen;

EFI_STATUS EFIAPI ValueRecorder(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE Value, UINT32,
                                const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  gValuesSeen.push_back(Value);
  return EFI_SUCCESS;
}

TEST_F(RouterTest, NestedReportReachesEveryHandlerFirst) {
  gValuesSeen.clear();
  ASSERT_EQ(Rsc->Register(ReportingHandler), EFI_SUCCESS);
  ASSERT_EQ(Rsc->Register(ValueRecorder), EFI_SUCCESS);
  EXPECT_EQ(Services.Report(EFI_PROGRESS_CODE, 1), EFI_SUCCESS);
  // Report 1 enters ReportingHandler in slot 0, which reports 2; the recorder in slot 1 logs 2
  // during that nested pass and logs 1 only when the outer pass reaches it.
  EXPECT_EQ(gValuesSeen, (std::vector<EFI_STATUS_CODE_VALUE>{2, 1}));
}

// A status-code PPI that was there before the router (from SEC, say).
int gEarlierCalls = 0;

EFI_STATUS EFIAPI EarlierStatusCode(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                                    const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  gEarlierCalls++;
  return EFI_SUCCESS;
}

TEST(RouterEntryTest, ReplacesAStatusCodePpiInstalledBefore) {
  static EFI_PEI_PROGRESS_CODE_PPI Earlier = {EarlierStatusCode};
  static EFI_PEI_PPI_DESCRIPTOR EarlierDescriptor = {0x80000010, &gEfiPeiStatusCodePpiGuid, &Earlier};
  statuscodetest::Foundation Services;
  gEarlierCalls = 0;
  gCalls.clear();
  ASSERT_EQ(PeiServicesInstallPpi(&EarlierDescriptor), EFI_SUCCESS);

  ASSERT_EQ(EventhubEntry(nullptr, Services.Services()), EFI_SUCCESS);
  // The earlier descriptor was replaced and the handler-registration one added; installing a
  // second status-code PPI beside the earlier one would make three.
  EXPECT_EQ(Services.Ppis().size(), 2u);
  EXPECT_EQ(Services.Locate<VOID>(gEfiPeiStatusCodePpiGuid, 1), nullptr);
  EXPECT_NE(Services.Locate<VOID>(gEfiPeiStatusCodePpiGuid, 0), &Earlier);

  auto* Rsc = Services.Locate<EFI_PEI_RSC_HANDLER_PPI>(gEfiPeiRscHandlerPpiGuid);
  ASSERT_EQ(Rsc->Register(kHandlers[0]), EFI_SUCCESS);
  EXPECT_EQ(Services.Report(EFI_PROGRESS_CODE, 0x03020000), EFI_SUCCESS);
  // The router does not chain to the PPI it replaced.
  EXPECT_EQ(gEarlierCalls, 0);
  EXPECT_EQ(gCalls, std::vector<int>{0});
}

}  // namespace
