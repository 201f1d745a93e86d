// The "BmmData" store and the configuration access: the request for the
// whole store, the commit order of a submission and where a failing field
// is reported, the callback's page bookkeeping and discards, and the ids
// and indexes from the browser checked before use.
#include "BmmTestSupport.h"

namespace {

using namespace bmmtest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Optional;

// Gives a readable text for null too, so that a check on a pointer the library left null fails
// with a message instead of reading through it.
std::string Utf8(const CHAR16 *Text) { return Text == nullptr ? "<null>" : hostfw::ToUtf8(Text); }

TEST_F(BmmTest, TheWholeStoreIsGivenForARequestWithoutOffsets) {
  PutBootOptions(2);
  Construct();
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(Access()->ExtractConfig(Access(), nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  // 0xDF8 is 3576 bytes, the size of the whole store: without offsets in the request the library
  // asks for one block over everything.
  EXPECT_THAT(Utf8(hiisvc::LastBlockToConfigRequest().c_str()), HasSubstr("&OFFSET=0&WIDTH=0000000000000DF8"));
  EXPECT_THAT(Utf8(Results), HasSubstr("&OFFSET=0&WIDTH="));
  // The results read back are the edit buffer.
  BmmNvData Back{};
  UINTN Size = sizeof Back;
  EFI_STRING End = nullptr;
  ASSERT_EQ(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Results, (UINT8 *)&Back, &Size, &End), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Back, &Bmm()->BmmFakeNvData, sizeof Back), 0);
  FreePool(Results);

  std::u16string HeaderOnly = Header();
  ASSERT_EQ(Access()->ExtractConfig(Access(), HeaderOnly.data(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, HeaderOnly.data() + HeaderOnly.size()) << "the progress is the request's end";
  FreePool(Results);
}

TEST_F(BmmTest, OtherStoresAndMissingArgumentsAreRefused) {
  Construct();
  EFI_STRING Progress = nullptr, Results = nullptr;
  EFI_GUID Other = {0x1, 0x2, 0x3, {4}};
  EFI_STRING OtherHeader = BuildConfigHeader(&Other, u"BmmData", nullptr);
  // Same store name, different GUID: the name alone does not make it the library's store. The
  // progress stays at the request's start, since none of it was used.
  EXPECT_EQ(Access()->ExtractConfig(Access(), OtherHeader, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, OtherHeader);
  EXPECT_EQ(Access()->RouteConfig(Access(), OtherHeader, &Progress), EFI_NOT_FOUND);
  FreePool(OtherHeader);
  EXPECT_EQ(Access()->ExtractConfig(Access(), nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access()->ExtractConfig(Access(), nullptr, &Progress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access()->RouteConfig(Access(), nullptr, &Progress), EFI_INVALID_PARAMETER);
  std::u16string Whole = Header();
  EXPECT_EQ(Access()->RouteConfig(Access(), Whole.data(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BmmTest, BootNextThenTheDeletesThenTheOrderAreCommittedInOneSubmit) {
  PutBootOptions(3);
  Construct();
  // Boot next = option C (position 2), delete A, order C B.
  ASSERT_EQ(Submit([](BmmNvData &D) {
              // The index is a position in the menu as it was before the delete. Boot next has to
              // be committed first: once A is gone the menu has two entries, and index 2 would be
              // past its end.
              D.BootNextIndex = 2;
              D.BootOptionDel[0] = 1;
              // Order entries are option numbers plus one, and 0 ends the list: 3, 2, 0 becomes a
              // BootOrder of 2, 1.
              D.BootOptionOrder[0] = 3;
              D.BootOptionOrder[1] = 2;
              D.BootOptionOrder[2] = 0;
            }),
            EFI_SUCCESS);
  EXPECT_THAT(Raw(u"BootNext"), Optional(ElementsAre(2, 0)));
  EXPECT_EQ(Raw(u"Boot0000"), std::nullopt);
  EXPECT_THAT(Order(u"BootOrder"), Optional(ElementsAre(2, 1)));
  EXPECT_EQ(BootOptionMenu.MenuNumber, 2u);
  EXPECT_EQ(std::memcmp(&Bmm()->BmmSavedNvData, &Bmm()->BmmFakeNvData, sizeof(BmmNvData)), 0)
      << "after a full commit the saved copy is the edit buffer";
}

TEST_F(BmmTest, AFailingFieldIsFoundInUpperOrLowerCaseAndEarlierGroupsStayCommitted) {
  PutBootOptions(2);
  Construct();
  // A time-out and a console mode that the console does not have: the
  // time-out is committed first, the mode fails.
  auto Edit = [](BmmNvData &D) {
    D.AutoBootTimeout = 7;
    D.ConOutModeIndex = 40;
  };
  for (bool Lower : {false, true}) {
    SCOPED_TRACE(Lower);
    BmmNvData Data = Bmm()->BmmSavedNvData;
    Edit(Data);
    std::u16string Configuration = ConfigurationOf(Data);
    // The routing protocol writes lower-case digits; the field's text is
    // looked for in upper case first.
    size_t At = Configuration.find(u"&OFFSET=a64&");
    ASSERT_NE(At, std::u16string::npos) << Utf8(Configuration.c_str());
    // The eight characters of "&OFFSET=" come before the digits. The three digits a64 (2660, the
    // mode index) are replaced by four, which changes the text behind At but not At itself, so the
    // progress is still expected there. The string's pointer is taken after the replacement, which
    // may move its buffer.
    size_t Digits = At + 8;
    size_t Length = Configuration.find(u'&', Digits) - Digits;
    Configuration.replace(Digits, Length, Lower ? u"0a64" : u"0A64");
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Access()->RouteConfig(Access(), Configuration.data(), &Progress), EFI_NOT_FOUND);
    ASSERT_NE(Progress, nullptr);
    EXPECT_EQ(Progress, Configuration.data() + At);
    // The time-out was written although the submission failed: what was committed before the
    // failing field is not undone.
    EXPECT_THAT(Raw(u"Timeout"), Optional(ElementsAre(7, 0)));
  }
  EXPECT_EQ(Bmm()->BmmSavedNvData.ConOutModeIndex, Bmm()->BmmSavedNvData.ConOutModeIndex);
  EXPECT_NE(Bmm()->BmmSavedNvData.ConOutModeIndex, 40) << "the saved copy is not refreshed after a failure";
}

TEST_F(BmmTest, ABootNextIndexPastTheMenuIsRefused) {
  PutBootOptions(2);
  Construct();
  EFI_STRING Progress = nullptr;
  // Progress points into the submitted text, so the test keeps that text in a string of its own
  // until the pointer has been looked at.
  std::u16string Text;
  // Two options have the indexes 0 and 1, so 2 is the first value that must be refused.
  EXPECT_EQ(Submit([](BmmNvData &D) { D.BootNextIndex = 2; }, &Progress, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(Raw(u"BootNext"), std::nullopt);
  EXPECT_THAT(Utf8(Progress), testing::StartsWith("&OFFSET=4&")) << "also without leading zeros";
  EXPECT_EQ(Submit([](BmmNvData &D) { D.BootNextIndex = NONE_BOOTNEXT_VALUE; }), EFI_SUCCESS);
}

TEST_F(BmmTest, PagesAreTrackedByTheirGotosAndTheExitsCountAsTheMainPage) {
  Construct();
  struct {
    EFI_QUESTION_ID Question;
    EFI_FORM_ID Current;
  } Steps[] = {{0x1014, 0x1014}, {0x1004, 0x1004}, {KEY_VALUE_SAVE_AND_EXIT, FORM_MAIN_ID}, {0x5003, 0x1018},
               {0x8000, 0x1018}, {0x10FF, 0x1018}, {0x1009, 0x1009}};
  // Follows the last page that was left. A question that leads to no other page, such as 0x8000 or
  // 0x10FF, must leave the previous page alone too: after 0x5003 it remains the main page through
  // both of them.
  EFI_FORM_ID Previous = FORM_MAIN_ID;
  for (const auto &Step : Steps) {
    SCOPED_TRACE(Step.Question);
    EFI_FORM_ID Before = Bmm()->BmmCurrentPageId;
    TrackPageId(Bmm(), Step.Question);
    EXPECT_EQ(Bmm()->BmmCurrentPageId, Step.Current);
    if (Step.Current != Before) {
      EXPECT_EQ(Bmm()->BmmPreviousPageId, Before);
      Previous = Before;
    } else {
      EXPECT_EQ(Bmm()->BmmPreviousPageId, Previous);
    }
  }
}

TEST_F(BmmTest, DiscardingTheOrderPageRestoresTheOrderOnly) {
  PutBootOptions(2);
  Construct();
  BmmNvData &Edited = Bmm()->BmmFakeNvData;
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_CHG_ID), EFI_SUCCESS);
  Edited.AutoBootTimeout = 9;
  // The order 1, 2 becomes 2, 1 in the edit buffer; the discard must take this back while leaving
  // the time-out, which belongs to another page.
  std::swap(Edited.BootOptionOrder[0], Edited.BootOptionOrder[1]);
  // The discard action of the page: CHANGING, then CHANGED.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, KEY_VALUE_NO_SAVE_AND_EXIT), EFI_SUCCESS);
  ASSERT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, KEY_VALUE_NO_SAVE_AND_EXIT, {}, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  EXPECT_EQ(Edited.BootOptionOrder[0], 1u);
  EXPECT_EQ(Edited.BootOptionOrder[1], 2u);
  EXPECT_EQ(Edited.AutoBootTimeout, 9) << "a change on another page stays";
}

TEST_F(BmmTest, IdsFromTheBrowserOutsideTheirArraysChangeNothing) {
  PutBootOptions(2);
  Construct();
  EFI_IFR_TYPE_VALUE On{};
  On.b = TRUE;
  BmmNvData Before = Bmm()->BmmFakeNvData;
  // The question right after the delete marks, a terminal that does not
  // exist and a console check past the array.
  for (EFI_QUESTION_ID Question : {(EFI_QUESTION_ID)(0x185C + 100), (EFI_QUESTION_ID)0x19EC, (EFI_QUESTION_ID)(0x140E + 100)}) {
    // The callback reports success for such a question and passes over it. 0x19EC is the baud rate
    // of terminal 0; its offset does lie in the store, but no serial port was added, so there is
    // no terminal to apply it to.
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, Question, On), EFI_SUCCESS) << Question;
  }
  EXPECT_EQ(std::memcmp(Before.BootDelTouched, Bmm()->BmmFakeNvData.BootDelTouched, 100), 0);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGED, 0x110B, 0, nullptr, &Request),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGED, 0x110B, 0, &On, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGING, 0x1003, 0, nullptr, &Request),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_RETRIEVE, 0x1003, 0, &On, &Request), EFI_UNSUPPORTED);
  // The same question with its arguments in place succeeds, which shows that the refusals of it
  // above came from the null pointers and not from the id.
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGED, 0x110B, 0, &On, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
}

TEST_F(BmmTest, TheStoreIsFilledFromTheMenusAndTheTimeoutToken) {
  PutBootOptions(3);
  SetRaw(u"BootNext", {1, 0});
  pcdstd::Set(0x0F, 12);
  PutOption(u"Driver", 5, u"DriverE");
  SetOrder(u"DriverOrder", {5});
  Construct();
  const BmmNvData &Edited = Bmm()->BmmFakeNvData;
  EXPECT_EQ(Edited.BootNextIndex, 1u);
  EXPECT_EQ(Edited.AutoBootTimeout, 12);
  EXPECT_THAT(std::vector<uint32_t>(Edited.BootOptionOrder, Edited.BootOptionOrder + 4), ElementsAre(1, 2, 3, 0));
  // DriverE has number 5 and is stored as 6. With the one added, option 0 is stored as 1 and
  // cannot be taken for the 0 that ends the list.
  EXPECT_THAT(std::vector<uint32_t>(Edited.DriverOptionOrder, Edited.DriverOptionOrder + 2), ElementsAre(6, 0));
  EXPECT_TRUE(Edited.NewDriverReconnect);
  // Both copies start out equal, so that a later difference between them means an edit.
  EXPECT_EQ(std::memcmp(&Edited, &Bmm()->BmmSavedNvData, sizeof Edited), 0);
}

}  // namespace
