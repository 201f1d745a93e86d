// Package lists through the library, and the form update between labels.
#include "HiiLibTestFixture.h"

#include <Library/MemoryAllocationLib.h>

#include "SampleHii.h"

namespace {

// Registers package lists built from sample blobs and hand-made opcodes, then reads them back to
// check adding, lookup, form set collection and form updates. Export returns a list as raw bytes
// and BetweenLabels cuts out the opcodes between the two sample labels, so an update is judged by
// what the database holds as well as by its status. In FormUpdateTest, SetUp registers the sample
// list and prepares one handle per label; a test then fills the start handle, calls HiiUpdateForm
// and compares the prompts it finds.
constexpr EFI_GUID kListGuid = {0x5E1A7D2C, 0x3B4F, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
// Differs from kListGuid in the last byte alone, so a lookup has to compare the whole GUID.
constexpr EFI_GUID kOtherGuid = {0x5E1A7D2C, 0x3B4F, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60}};
EFI_GUID kSampleFormSet = SAMPLE_FORM_SET_GUID;

// The 23 bytes are 2 of header, 16 of GUID, 2 of title, 2 of help and 1 of flags. The scope bit
// stays clear, so a form set that encloses a form needs it added.
std::vector<uint8_t> FormSetOpCode(const EFI_GUID &Guid, UINT16 Title) {
  std::vector<uint8_t> Op = {EFI_IFR_FORM_SET_OP, 23};
  Op.insert(Op.end(), reinterpret_cast<const uint8_t *>(&Guid), reinterpret_cast<const uint8_t *>(&Guid) + 16);
  for (uint8_t B : {uint8_t(Title), uint8_t(Title >> 8), uint8_t(0), uint8_t(0), uint8_t(0)}) Op.push_back(B);
  return Op;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// The opcodes of the sample form between its start label and the end label.
std::vector<std::vector<uint8_t>> BetweenLabels(const std::vector<uint8_t> &List) {
  std::vector<std::vector<uint8_t>> Found;
  // Packages start after the 20-byte list header of GUID and length. A package header keeps the
  // length in the low 24 bits and the type in the top 8, so 04 00 00 DF reads as length 4, type
  // 0xDF.
  for (size_t Offset = 20; Offset + 4 <= List.size();) {
    uint32_t Header;
    std::memcpy(&Header, &List[Offset], 4);
    size_t Length = Header & 0xFFFFFF;
    if ((Header >> 24) == EFI_HII_PACKAGE_FORMS) {
      bool Inside = false;
      for (size_t Op = Offset + 4; Op < Offset + Length;) {
        // The top bit of the length byte marks a scope, so it is masked off: 0x96 means 22 bytes.
        size_t OpLength = List[Op + 1] & 0x7F;
        bool Label = List[Op] == EFI_IFR_GUID_OP && OpLength == sizeof(EFI_IFR_GUID_LABEL);
        UINT16 Number = Label ? UINT16(List[Op + 19] | (List[Op + 20] << 8)) : 0;
        // The end label is tested before the opcode is collected and the start label after, so
        // neither label lands in the result.
        if (Label && Number == LABEL_END) Inside = false;
        if (Inside) Found.emplace_back(List.begin() + Op, List.begin() + Op + OpLength);
        if (Label && Number == SAMPLE_LABEL_START) Inside = true;
        Op += OpLength;
      }
    }
    Offset += Length;
  }
  return Found;
}

TEST_F(HiiLibTest, PackagesAreAddedFoundAndRemoved) {
  auto Empty = Blob(EFI_HII_PACKAGE_FORMS, {});
  Empty.resize(4);
  // A blob length of 4 covers only the length word itself, so neither argument brings a package
  // and no list is made.
  Empty[0] = 4, Empty[1] = Empty[2] = Empty[3] = 0;
  EXPECT_EQ(HiiAddPackages(&kListGuid, nullptr, Empty.data(), Empty.data(), NULL), nullptr);

  EFI_HII_HANDLE Sample = HiiAddPackages(&kListGuid, nullptr, SampleStrings, SampleBin, NULL);
  EFI_HII_HANDLE Other = HiiAddPackages(&kOtherGuid, nullptr, SampleBin, NULL);
  ASSERT_NE(Sample, nullptr);
  ASSERT_NE(Other, nullptr);

  // The list is the blobs' packages in order behind the header, then the end package.
  auto List = Export(Sample);
  UINT32 StringsLength, FormsLength;
  std::memcpy(&StringsLength, SampleStrings, 4);
  std::memcpy(&FormsLength, SampleBin, 4);
  // Each blob loses its 4-byte length word: blobs of 100 and 200 bytes would give 20 + 96 + 196 +
  // 4 = 316.
  ASSERT_EQ(List.size(), 20u + StringsLength - 4 + FormsLength - 4 + 4);
  EXPECT_EQ(std::memcmp(List.data(), &kListGuid, 16), 0);
  EXPECT_EQ(std::memcmp(&List[20 + StringsLength - 4], SampleBin + 4, FormsLength - 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(List.end() - 4, List.end()), (std::vector<uint8_t>{0x04, 0x00, 0x00, 0xDF}));

  EFI_HII_HANDLE *All = HiiGetHiiHandles(nullptr);
  ASSERT_NE(All, nullptr);
  // Handles come in the order they were added, closed by a null entry, in a pool array the caller
  // frees.
  EXPECT_EQ(All[0], Sample);
  EXPECT_EQ(All[1], Other);
  EXPECT_EQ(All[2], nullptr);
  FreePool(All);
  EFI_HII_HANDLE *ByGuid = HiiGetHiiHandles(&kOtherGuid);
  ASSERT_NE(ByGuid, nullptr);
  EXPECT_EQ(ByGuid[0], Other);
  EXPECT_EQ(ByGuid[1], nullptr);
  FreePool(ByGuid);
  EFI_GUID Unknown = kListGuid;
  Unknown.Data1++;
  EXPECT_EQ(HiiGetHiiHandles(&Unknown), nullptr);

  HiiRemovePackages(Other);
  EXPECT_EQ(hiisvc::PackageListCount(), 1u);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, FormSetsOfEveryFormsPackageAreCollected) {
  auto First = FormSetOpCode(kListGuid, 1), Second = FormSetOpCode(kOtherGuid, 2), Ignored = FormSetOpCode(kOtherGuid, 3);
  std::vector<uint8_t> End = {EFI_IFR_END_OP, 2};
  auto A = Blob(EFI_HII_PACKAGE_FORMS, Concat({First, Ignored, End}));  // only the first form set of a package
  auto B = Blob(EFI_HII_PACKAGE_FORMS, Concat({Second, End}));
  EFI_HII_HANDLE Handle = HiiAddPackages(&kListGuid, nullptr, SampleStrings, A.data(), B.data(), NULL);
  ASSERT_NE(Handle, nullptr);

  EFI_IFR_FORM_SET *FormSets = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiGetFormSets(Handle, &FormSets, &Size), EFI_SUCCESS);
  ASSERT_EQ(Size, First.size() + Second.size());
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(FormSets), reinterpret_cast<uint8_t *>(FormSets) + Size),
            Concat({First, Second}));
  FreePool(FormSets);

  EFI_HII_HANDLE StringsOnly = HiiAddPackages(&kOtherGuid, nullptr, SampleStrings, NULL);
  EXPECT_EQ(HiiGetFormSets(StringsOnly, &FormSets, &Size), EFI_NOT_FOUND);
  // The pointer still held the freed array from above, so null shows that the call resets it on
  // failure.
  EXPECT_EQ(FormSets, nullptr);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, OpCodeWalksStopOnLengthsThatCannotBeRight) {
  // A zero-length opcode, then one that runs past its package: no walk loops
  // or reads beyond, and the form set behind them is not reached.
  std::vector<uint8_t> Zero = {EFI_IFR_TEXT_OP, 0x00};
  std::vector<uint8_t> Overlong = {EFI_IFR_TEXT_OP, 0x7F};
  auto Form = FormSetOpCode(kListGuid, 1);
  auto A = Blob(EFI_HII_PACKAGE_FORMS, Concat({Zero, Form}));
  auto B = Blob(EFI_HII_PACKAGE_FORMS, Concat({Overlong, Form}));
  EFI_HII_HANDLE Handle = HiiAddPackages(&kListGuid, nullptr, A.data(), B.data(), NULL);
  ASSERT_NE(Handle, nullptr);
  EFI_IFR_FORM_SET *FormSets = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(HiiGetFormSets(Handle, &FormSets, &Size), EFI_NOT_FOUND);

  VOID *Start = AllocateOpCodeHandle();
  CreateLabelOpCode(Start, 1);
  auto Before = Export(Handle);
  EXPECT_EQ(HiiUpdateForm(Handle, nullptr, 1, Start, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Export(Handle), Before);
  FreeOpCodeHandle(Start);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, FormMapOpensAFormForTheUpdate) {
  // A form set whose form is a FORM_MAP (one method) with the two labels.
  auto FormSet = FormSetOpCode(kListGuid, 1);
  // Opens the form set's scope, turning 23 into 0x97; the last end opcode in the package closes
  // it, and the one before closes the map.
  FormSet[1] |= 0x80;
  // The 22 bytes are 2 of header, 2 of form id (5, little-endian) and one method of 2-byte title
  // and 16-byte GUID, which stay zero.
  std::vector<uint8_t> FormMap = {EFI_IFR_FORM_MAP_OP, 0x80 | 22, 0x05, 0x00};
  FormMap.resize(22, 0);
  VOID *Labels = AllocateOpCodeHandle();
  CreateLabelOpCode(Labels, SAMPLE_LABEL_START);
  CreateLabelOpCode(Labels, LABEL_END);
  std::vector<uint8_t> End = {EFI_IFR_END_OP, 2};
  auto Forms = Blob(EFI_HII_PACKAGE_FORMS, Concat({FormSet, FormMap, BytesOf(Labels), End, End}));
  FreeOpCodeHandle(Labels);
  EFI_HII_HANDLE Handle = HiiAddPackages(&kListGuid, nullptr, Forms.data(), NULL);
  ASSERT_NE(Handle, nullptr);

  VOID *Start = AllocateOpCodeHandle();
  VOID *Stop = AllocateOpCodeHandle();
  CreateLabelOpCode(Start, SAMPLE_LABEL_START);
  CreateTextOpCode(Start, 7, 0, 0);
  CreateLabelOpCode(Stop, LABEL_END);
  EFI_GUID FormSetGuid = kListGuid;
  // The map's id is 5, so 4 must find nothing even though the labels are there.
  EXPECT_EQ(HiiUpdateForm(Handle, &FormSetGuid, 4, Start, Stop), EFI_NOT_FOUND);
  ASSERT_EQ(HiiUpdateForm(Handle, &FormSetGuid, 5, Start, Stop), EFI_SUCCESS);
  auto Between = BetweenLabels(Export(Handle));
  ASSERT_EQ(Between.size(), 1u);
  EXPECT_EQ(Between[0][0], EFI_IFR_TEXT_OP);
  FreeOpCodeHandle(Start);
  FreeOpCodeHandle(Stop);
  EXPECT_EQ(PoolHeld(), 0u);
}

// Gives each update test a registered sample list and two label handles. The base SetUp must run
// first, since it starts the firmware they are allocated from.
class FormUpdateTest : public HiiLibTest {
 protected:
  void SetUp() override {
    HiiLibTest::SetUp();
    Handle = HiiAddPackages(&kSampleFormSet, nullptr, SampleStrings, SampleBin, NULL);
    ASSERT_NE(Handle, nullptr);
    Start = AllocateOpCodeHandle();
    End = AllocateOpCodeHandle();
    CreateLabelOpCode(Start, SAMPLE_LABEL_START);
    CreateLabelOpCode(End, LABEL_END);
    PoolAtStart = hostfw::LiveMemory().PoolBlocks;  // the list and both handles stay
  }
  void TearDown() override {
    FreeOpCodeHandle(Start);
    FreeOpCodeHandle(End);
    HiiLibTest::TearDown();
  }

  // A start handle: the label, then one text opcode per prompt.
  void Fill(std::initializer_list<UINT16> Prompts) {
    // Rewinds to just after the 21-byte label, dropping earlier prompts. After Fill({1, 2, 3}) the
    // position is 21 + 3 * 8 = 45; Fill({4, 5}) goes back to 21 and ends at 37.
    static_cast<OpCodeBuffer *>(Start)->Position = sizeof(EFI_IFR_GUID_LABEL);
    for (UINT16 Prompt : Prompts) CreateTextOpCode(Start, Prompt, 0, 0);
  }

  static std::vector<UINT16> Prompts(const std::vector<std::vector<uint8_t>> &OpCodes) {
    std::vector<UINT16> Out;
    // The prompt id is bytes 2 and 3, low byte first. Other opcodes become 0xEEEE, so an
    // unexpected one spoils the comparison instead of vanishing.
    for (const auto &Op : OpCodes) Out.push_back(Op[0] == EFI_IFR_TEXT_OP ? UINT16(Op[2] | (Op[3] << 8)) : 0xEEEE);
    return Out;
  }

  EFI_HII_HANDLE Handle = nullptr;
  VOID *Start = nullptr;
  VOID *End = nullptr;
};

TEST_F(FormUpdateTest, UpdatingTwiceBetweenTheSameLabelsReplaces) {
  Fill({1, 2, 3});
  ASSERT_EQ(HiiUpdateForm(Handle, &kSampleFormSet, SAMPLE_FORM_ID, Start, End), EFI_SUCCESS);
  EXPECT_EQ(Prompts(BetweenLabels(Export(Handle))), (std::vector<UINT16>{1, 2, 3}));
  Fill({4, 5});
  // A null GUID lets the form id alone pick the form.
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID, Start, End), EFI_SUCCESS);
  EXPECT_EQ(Prompts(BetweenLabels(Export(Handle))), (std::vector<UINT16>{4, 5}));
  // Only the label is left in the start handle, so the update clears the space between the labels.
  Fill({});
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID, Start, End), EFI_SUCCESS);
  EXPECT_TRUE(BetweenLabels(Export(Handle)).empty());
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(FormUpdateTest, WithoutAnEndLabelNewOpCodesGoFirstAndTheOldStay) {
  Fill({1});
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID, Start, nullptr), EFI_SUCCESS);
  Fill({2});
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID, Start, nullptr), EFI_SUCCESS);
  // Each update inserts right behind the start label, so the later prompt 2 comes before 1.
  EXPECT_EQ(Prompts(BetweenLabels(Export(Handle))), (std::vector<UINT16>{2, 1}));
}

TEST_F(FormUpdateTest, NothingChangesWhenTheFormOrALabelIsMissing) {
  Fill({1});
  auto Before = Export(Handle);
  VOID *Missing = AllocateOpCodeHandle();
  CreateLabelOpCode(Missing, 0x3333);
  EFI_GUID OtherSet = kOtherGuid;
  EXPECT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID, Start, Missing), EFI_NOT_FOUND);  // end label missing
  EXPECT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID, Missing, End), EFI_NOT_FOUND);   // start label missing
  EXPECT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID + 1, Start, End), EFI_NOT_FOUND);
  EXPECT_EQ(HiiUpdateForm(Handle, &OtherSet, SAMPLE_FORM_ID, Start, End), EFI_NOT_FOUND);
  EXPECT_EQ(Export(Handle), Before);
  FreeOpCodeHandle(Missing);

  hostfw::FailAllocations(1, 1);  // the export succeeds, the new list cannot be had
  EXPECT_EQ(HiiUpdateForm(Handle, nullptr, SAMPLE_FORM_ID, Start, End), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Export(Handle), Before);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(FormUpdateTest, EveryMatchingFormsPackageGetsRoomForTheNewOpCodes) {
  // Two forms packages hold the same form; both are updated with a start
  // handle far longer than the list, so one extra handle's room is not enough.
  EFI_HII_HANDLE Twice = HiiAddPackages(&kOtherGuid, nullptr, SampleStrings, SampleBin, SampleBin, NULL);
  ASSERT_NE(Twice, nullptr);
  // Rewound by hand because Fill takes an initializer list, which is no use for 300 prompts made
  // in a loop.
  static_cast<OpCodeBuffer *>(Start)->Position = sizeof(EFI_IFR_GUID_LABEL);
  // At 8 bytes each, the text opcodes add 2400 bytes to each of the two packages, 4800 in all.
  for (UINT16 Prompt = 1; Prompt <= 300; Prompt++) CreateTextOpCode(Start, Prompt, 0, 0);
  ASSERT_EQ(HiiUpdateForm(Twice, nullptr, SAMPLE_FORM_ID, Start, End), EFI_SUCCESS);
  auto Between = BetweenLabels(Export(Twice));
  ASSERT_EQ(Between.size(), 600u);
  // Index 299 is the last prompt of the first package and 599 that of the second, so both hold the
  // full run.
  EXPECT_EQ(Prompts(Between)[299], 300);
  EXPECT_EQ(Prompts(Between)[599], 300);
}

}  // namespace
