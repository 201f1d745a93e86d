// Knobseed on the PEI test bed's bare foundation: the database image in a
// raw section that a stand-in FfsFindSectionData finds for Knobseed's file
// handle, a stand-in read-only variable PPI, and the module entry run.
#pragma once

#include <PeiTestBed.h>
#include <PcdDbBuilder.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReadOnlyVariable2.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../Knobseed.h"

namespace knobseedtest {

constexpr const char* kSpaceGuid = "5B6A2E0C-3D1F-4A8E-9C7B-2E4D6F8A0B1C";
constexpr const char* kOtherSpaceGuid = "7C8B3F1D-4E20-4B9F-8D8C-3F5E7A9B1C2D";
// The one vendor StandInGetVariable answers for; a lookup under another GUID gets EFI_NOT_FOUND
// even when the name is in gVariables.
constexpr const char* kVendorGuid = "1E2D3C4B-5A69-4788-9900-AABBCCDDEEFF";

inline EFI_GUID ToGuid(const char* Text) {
  pcddb::GuidBytes Bytes = pcddb::ParseGuid(Text);
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes.data(), sizeof(Guid));
  return Guid;
}

// Variables the stand-in read-only variable PPI serves, by UCS-2 name.
inline std::map<std::u16string, std::vector<uint8_t>> gVariables;

inline EFI_STATUS EFIAPI StandInGetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI*, CONST CHAR16* Name,
                                            CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  EFI_GUID Vendor = ToGuid(kVendorGuid);
  auto It = gVariables.find(std::u16string(reinterpret_cast<const char16_t*>(Name)));
  if (It == gVariables.end() || std::memcmp(Guid, &Vendor, sizeof(Vendor)) != 0) return EFI_NOT_FOUND;
  // A short buffer gets the needed size back and no data, so a caller can ask for the size first
  // and read on a second call.
  if (*DataSize < It->second.size()) {
    *DataSize = It->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = It->second.size();
  std::memcpy(Data, It->second.data(), It->second.size());
  return EFI_SUCCESS;
}

inline EFI_PEI_READ_ONLY_VARIABLE2_PPI gStandInVariablePpi = {StandInGetVariable, nullptr};

// The raw section Knobseed's stand-in file holds.
inline std::vector<uint8_t> gSection;

inline EFI_STATUS EFIAPI StandInFindSectionData(CONST EFI_PEI_SERVICES**, EFI_SECTION_TYPE Type,
                                                EFI_PEI_FILE_HANDLE, VOID** Data) {
  // The handle is ignored, and an empty gSection plays the file without a database. The pointer
  // handed out lies inside gSection's buffer, past the section header, so a later PutSection may
  // leave it dangling.
  if (Type != EFI_SECTION_RAW || gSection.empty()) return EFI_NOT_FOUND;
  *Data = gSection.data() + sizeof(EFI_COMMON_SECTION_HEADER);
  return EFI_SUCCESS;
}

class Bed : public peitest::BareFoundation {
 public:
  Bed() : peitest::BareFoundation(256 * 1024) {
    gVariables.clear();
    gSection.clear();
    // A private copy of the services table with the stand-in section finder.
    Private().ServiceTableShadow = *Private().Ps;
    // The table must be copied before this override and before Ps moves to the copy, or the other
    // services would be lost.
    Private().ServiceTableShadow.FfsFindSectionData = StandInFindSectionData;
    Private().Ps = &Private().ServiceTableShadow;
  }

  // A raw section around Image (the section may be longer than the image).
  static void PutSection(const std::vector<uint8_t>& Image, size_t Slack = 0) {
    size_t Size = sizeof(EFI_COMMON_SECTION_HEADER) + Image.size() + Slack;
    gSection.assign(Size, 0);
    // The size is 24 bits, low byte first, and counts the header: a 1000-byte image without slack
    // gives 1004 = 0x3EC, stored as EC 03 00. Slack bytes stay zero.
    gSection[0] = uint8_t(Size);
    gSection[1] = uint8_t(Size >> 8);
    gSection[2] = uint8_t(Size >> 16);
    gSection[3] = EFI_SECTION_RAW;
    std::memcpy(gSection.data() + sizeof(EFI_COMMON_SECTION_HEADER), Image.data(), Image.size());
  }

  // Encodes Db, runs the module entry and returns the token-number PPI.
  TokenPcdPpi* Start(const pcddb::Database& Db) {
    Image = pcddb::Encode(Db, 1);
    PutSection(Image.Data);
    return Enter();
  }

  TokenPcdPpi* Enter() {
    EFI_STATUS Status = KnobseedEntry(FileHandle(), Services());
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value; after a
    // failure the caller may get null.
    EXPECT_EQ(Status, EFI_SUCCESS);
    return Locate<TokenPcdPpi>(TokenPcdPpiGuid);
  }

  void InstallVariablePpi() {
    // Static because the PEI core keeps a pointer to the descriptor instead of a copy.
    static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                &gEfiPeiReadOnlyVariable2PpiGuid, &gStandInVariablePpi};
    ASSERT_EQ(PeiServicesInstallPpi(&Descriptor), EFI_SUCCESS);
  }

  template <typename T>
  T* Locate(const EFI_GUID& Guid) {
    VOID* Ppi = nullptr;
    return PeiServicesLocatePpi(&Guid, 0, nullptr, &Ppi) == EFI_SUCCESS ? static_cast<T*>(Ppi) : nullptr;
  }

  // Needs Start first, which fills Image; an unknown name makes at() throw.
  uint32_t Token(const std::string& Name) const { return Image.TokenNumbers.at(Name); }

  static EFI_PEI_FILE_HANDLE FileHandle() { return reinterpret_cast<EFI_PEI_FILE_HANDLE>(&KnobseedCallbackHobGuid); }

  pcddb::Image Image;
};

// Database builders.
inline pcddb::Database NewDatabase() {
  pcddb::Database Db;
  Db.Spaces["gQuilTokenSpaceGuid"] = pcddb::ParseGuid(kSpaceGuid);
  Db.Spaces["gOtherTokenSpaceGuid"] = pcddb::ParseGuid(kOtherSpaceGuid);
  return Db;
}

// Low byte first, Size at most 8: Le(0x1234, 4) gives 34 12 00 00.
inline pcddb::Bytes Le(uint64_t Value, size_t Size) {
  pcddb::Bytes Out;
  for (size_t I = 0; I < Size; I++) Out.push_back(uint8_t(Value >> (8 * I)));
  return Out;
}

inline pcddb::Token& AddToken(pcddb::Database& Db, const std::string& Name, pcddb::Datum Type, pcddb::Bytes Value,
                              uint16_t MaxSize = 0) {
  pcddb::Token T;
  T.Space = "gQuilTokenSpaceGuid";
  T.Name = Name;
  T.Type = Type;
  T.MaxSize = MaxSize;
  T.Values.push_back({0, Value, 0});
  Db.Tokens.push_back(T);
  // The reference points into Db.Tokens, so finish with it before the next AddToken, whose
  // push_back may move the tokens.
  return Db.Tokens.back();
}

}  // namespace knobseedtest
