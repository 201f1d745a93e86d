// Fuzz target: any bytes as the package list the HII database hands the
// form update, walked for the form set, the form and its start and end
// labels, and rebuilt with new opcodes spliced in. The list lies in an
// exactly-sized pool block; the rebuilt list is read back whole by the
// database's update, so a length it claims beyond its block is a finding,
// and so is pool left behind.
//
// Input: form id (2 bytes), start label (2 bytes), flags (bit 0: look for
// the sample's form set, else any; bit 1: an end label 0xFFFF), then the
// package list.
#include <HostFirmware/Harness.h>
#include <Sim/Fuzz.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

EFI_GUID mSampleFormSet = {0x3B8C0B6E, 0x7D1A, 0x4F0E, {0x9C, 0x35, 0x2A, 0x6F, 0x1D, 0x8E, 0x4B, 0x70}};
std::vector<uint8_t> mList;
std::vector<uint8_t> mUpdated;

EFI_STATUS EFIAPI ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE, UINTN* Size,
                                     EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  if (*Size < mList.size() || Buffer == nullptr) {
    *Size = mList.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, mList.data(), mList.size());
  *Size = mList.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE,
                                    CONST EFI_HII_PACKAGE_LIST_HEADER* List) {
  const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(List);
  mUpdated.assign(Bytes, Bytes + List->PackageLength);
  return EFI_SUCCESS;
}

EFI_HII_DATABASE_PROTOCOL mDatabase;

}  // namespace

// The firmware is started before the first input (so that its own blocks
// are not taken for an input's leak) and stopped at the end of the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hostfw::Start();
  UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), hostfw::SystemTable());
  mDatabase.ExportPackageLists = ExportPackageLists;
  mDatabase.UpdatePackageList = UpdatePackageList;
  std::atexit(hostfw::Stop);
  return 0;
}

extern "C" int QuilFuzzOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 5 + sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return 0;
  }
  gHiiDatabase = &mDatabase;
  size_t Blocks = hostfw::LiveMemory().PoolBlocks;

  EFI_FORM_ID FormId = (EFI_FORM_ID)(Data[0] | (Data[1] << 8));
  UINT16 Label = (UINT16)(Data[2] | (Data[3] << 8));
  mList.assign(Data + 5, Data + Size);

  VOID* Start = AllocateOpCodeHandle();
  VOID* End = (Data[4] & 2) ? AllocateOpCodeHandle() : nullptr;
  if (Start != nullptr) {
    CreateLabelOpCode(Start, Label);
    CreateSubTitleOpCode(Start, 1, 2, 0, 0);
    CreateActionOpCode(Start, 0x100, 3, 4, 0, 0);
    if (End != nullptr) {
      CreateLabelOpCode(End, 0xFFFF);
    }
    HiiUpdateForm(reinterpret_cast<EFI_HII_HANDLE>(&mList), (Data[4] & 1) ? &mSampleFormSet : nullptr, FormId, Start, End);
  }
  if (End != nullptr) {
    FreeOpCodeHandle(End);
  }
  if (Start != nullptr) {
    FreeOpCodeHandle(Start);
  }
  if (hostfw::LiveMemory().PoolBlocks != Blocks) {
    std::fprintf(stderr, "the form update left pool behind\n");
    std::abort();
  }
  return 0;
}
