// Every operation that allocates, with each of its allocations failing in
// turn: it fails as its result says and leaves no pool behind. (The handle
// search by GUID is left out: a failed GUID export there is an assertion.)
#include "HiiLibTestFixture.h"

#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>

#include <functional>

#include "SampleHii.h"

namespace {

EFI_GUID kSampleFormSet = SAMPLE_FORM_SET_GUID;

TEST_F(HiiLibTest, EveryAllocationFailureIsReportedWithoutLeaks) {
  EFI_HII_HANDLE Handle = HiiAddPackages(&kSampleFormSet, nullptr, SampleStrings, SampleBin, NULL);
  ASSERT_NE(Handle, nullptr);
  hiisvc::SetBrowserResults(kSampleFormSet, u"SampleData", u"OFFSET=0&WIDTH=2&VALUE=0102");
  VOID *Start = AllocateOpCodeHandle();
  VOID *End = AllocateOpCodeHandle();
  CreateLabelOpCode(Start, SAMPLE_LABEL_START);
  CreateTextOpCode(Start, STR_EMPTY, 0, 0);
  CreateLabelOpCode(End, LABEL_END);
  // PlatformLang is read (and copied with its terminator) by HiiGetString.
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid, Attributes, 6,
                             const_cast<char *>("fr-FR")),
            EFI_SUCCESS);
  auto Registered = Export(Handle);
  size_t Baseline = hostfw::LiveMemory().PoolBlocks;

  // Each operation frees what it returns and says whether it succeeded.
  struct Operation {
    const char *Name;
    std::function<bool()> Run;
  } Operations[] = {
      {"HiiGetFormSets", [&] {
         EFI_IFR_FORM_SET *Sets = nullptr;
         UINTN Size = 0;
         EFI_STATUS Status = HiiGetFormSets(Handle, &Sets, &Size);
         if (Sets != nullptr) FreePool(Sets);
         return !EFI_ERROR(Status);
       }},
      {"HiiGetString", [&] {
         EFI_STRING Text = HiiGetString(Handle, STR_MODE_FAST, "fr-FR");
         if (Text != nullptr) FreePool(Text);
         return Text != nullptr;
       }},
      {"HiiSetString", [&] { return HiiSetString(Handle, STR_MODE_FAST, const_cast<CHAR16 *>(u"Fast"), nullptr) != 0; }},
      {"BuildConfigHeader", [&] {
         EFI_STRING Header = BuildConfigHeader(&kSampleFormSet, u"SampleData", nullptr);
         if (Header != nullptr) FreePool(Header);
         return Header != nullptr;
       }},
      {"GetBrowserData", [&] {
         UINT8 Block[16] = {};
         return (bool)GetBrowserData(&kSampleFormSet, u"SampleData", sizeof Block, Block);
       }},
      {"SetBrowserData", [&] {
         UINT8 Block[16] = {};
         return (bool)SetBrowserData(&kSampleFormSet, u"SampleData", sizeof Block, Block, nullptr);
       }},
      {"HiiUpdateForm", [&] { return !EFI_ERROR(HiiUpdateForm(Handle, &kSampleFormSet, SAMPLE_FORM_ID, Start, End)); }},
  };

  for (const Operation &Op : Operations) {
    bool SucceededOnce = false;
    for (unsigned Successes = 0; Successes < 8 && !SucceededOnce; Successes++) {
      hostfw::FailAllocations(Successes, 1);
      bool Succeeded = Op.Run();
      hostfw::StopFailingAllocations();
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline) << Op.Name << " with allocation " << Successes << " failing";
      SucceededOnce = Succeeded;
    }
    EXPECT_TRUE(SucceededOnce) << Op.Name << " never got through";
    EXPECT_TRUE(Op.Run()) << Op.Name;
  }
  // The form updates that failed left the list as registered; the last one
  // (without failures) put the text in.
  EXPECT_GT(Export(Handle).size(), Registered.size());
  FreeOpCodeHandle(Start);
  FreeOpCodeHandle(End);
}

}  // namespace
