// A fresh host firmware per test for the setup application's pages: the
// image-wide tables bound, the HII services and the PCD tokens installed,
// and readers of what a page published: the statements of one of its forms
// (decoded from the exported forms package), its strings and variables.
#pragma once

#include <Guid/GlobalVariable.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiApplicationEntryPoint.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PcdStandin/PcdStandin.h>
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

namespace setuptest {

using Bytes = std::vector<uint8_t>;

// One opcode of a form, as far as the pages' tests look at it.
struct Statement {
  uint8_t OpCode = 0;
  unsigned Depth = 0;            // scopes open around it inside the form
  uint16_t QuestionId = 0;       // questions
  uint8_t Flags = 0;             // question flags; a subtitle's or option's flags
  std::u16string Prompt, Help;   // statements and options (the option's text)
  uint16_t PromptId = 0, HelpId = 0;
  uint16_t RefFormId = 0;        // goto
  EFI_GUID RefFormSet{};         // goto into another form set
  bool HasRefFormSet = false;
  std::u16string RefDevicePath;  // goto: the device-path text (empty: none)
  uint16_t RefDevicePathId = 0;
  uint64_t OptionValue = 0;      // one-of option
  uint16_t Label = 0xFFFF;       // a label opcode's number (OpCode 0x5F)
  bool IsLabel = false;
};

inline uint16_t Word(const uint8_t *At) { return uint16_t(At[0] | (At[1] << 8)); }

// The statements of form FormId of the package list, in order (labels
// included); every string in the platform language, unless WithText is
// false (then nothing is taken from the firmware's pool).
inline std::vector<Statement> FormStatements(EFI_HII_HANDLE Handle, EFI_FORM_ID FormId, bool WithText = true) {
  UINTN Size = 0;
  gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size, nullptr);
  Bytes List(Size);
  if (Size == 0 || EFI_ERROR(gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size,
                                                              (EFI_HII_PACKAGE_LIST_HEADER *)List.data()))) {
    return {};
  }
  auto Text = [&](uint16_t Id) {
    if (Id == 0 || !WithText) return std::u16string();
    CHAR16 *S = HiiGetString(Handle, Id, nullptr);
    std::u16string Out = S == nullptr ? u"" : S;
    if (S != nullptr) FreePool(S);
    return Out;
  };
  std::vector<Statement> Out;
  for (size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= List.size();) {
    uint32_t Header;
    std::memcpy(&Header, &List[Offset], 4);
    size_t Length = Header & 0xFFFFFF;
    uint8_t Type = uint8_t(Header >> 24);
    if (Length < 4) break;
    if (Type == EFI_HII_PACKAGE_FORMS) {
      unsigned Depth = 0, FormDepth = 0;
      bool InForm = false;
      for (size_t At = Offset + 4; At + 2 <= Offset + Length;) {
        const uint8_t *Op = &List[At];
        uint8_t Code = Op[0], OpLength = Op[1] & 0x7F;
        bool Scope = (Op[1] & 0x80) != 0;
        if (OpLength < 2) break;
        if (Code == EFI_IFR_FORM_OP && Word(Op + 2) == FormId) {
          InForm = true, FormDepth = Depth;
        } else if (Code == EFI_IFR_END_OP && InForm && Depth == FormDepth + 1) {
          InForm = false;
        } else if (InForm) {
          Statement S;
          S.OpCode = Code;
          S.Depth = Depth - FormDepth - 1;
          if (Code == EFI_IFR_GUID_OP) {
            if (OpLength >= 21 && Op[18] == EFI_IFR_EXTEND_OP_LABEL) S.IsLabel = true, S.Label = Word(Op + 19);
          } else if (Code == EFI_IFR_ONE_OF_OPTION_OP) {
            S.PromptId = Word(Op + 2), S.Prompt = Text(S.PromptId), S.Flags = Op[4];
            std::memcpy(&S.OptionValue, Op + 6, std::min<size_t>(8, OpLength - 6));
          } else if (Code != EFI_IFR_END_OP && OpLength >= 6) {
            S.PromptId = Word(Op + 2), S.HelpId = Word(Op + 4);
            S.Prompt = Text(S.PromptId), S.Help = Text(S.HelpId);
            if (Code == EFI_IFR_SUBTITLE_OP && OpLength >= 7) S.Flags = Op[6];
            if (OpLength >= 13 && Code != EFI_IFR_SUBTITLE_OP && Code != EFI_IFR_TEXT_OP) {
              S.QuestionId = Word(Op + 6), S.Flags = Op[12];
            }
            if (Code == EFI_IFR_REF_OP) {
              if (OpLength >= 15) S.RefFormId = Word(Op + 13);
              if (OpLength >= 33) S.HasRefFormSet = true, std::memcpy(&S.RefFormSet, Op + 17, 16);
              if (OpLength >= 35) S.RefDevicePathId = Word(Op + 33), S.RefDevicePath = Text(S.RefDevicePathId);
            }
          }
          Out.push_back(S);
        }
        if (Scope) Depth++;
        if (Code == EFI_IFR_END_OP && Depth > 0) Depth--;
        At += OpLength;
      }
    }
    Offset += Length;
  }
  return Out;
}

// The statements between a form's start label and the label after it.
inline std::vector<Statement> Between(const std::vector<Statement> &All, uint16_t StartLabel) {
  std::vector<Statement> Out;
  bool Inside = false;
  for (const Statement &S : All) {
    if (S.IsLabel) {
      if (Inside) break;
      Inside = S.Label == StartLabel;
      continue;
    }
    if (Inside) Out.push_back(S);
  }
  return Out;
}

// A form-set GUID of the tests, one per number.
inline EFI_GUID FormSetGuid(uint8_t N) { return {0xC0DE0000u + N, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, N}}; }

inline void PutGuid(Bytes &B, const EFI_GUID &G) {
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&G);
  B.insert(B.end(), Raw, Raw + sizeof G);
}

// A forms package (with HiiAddPackages' length in front) of one form set
// opcode: its GUID, title and help, the class count in its flags and the
// class GUIDs given, cut to Length bytes when Length is not 0; then END.
inline Bytes FormsBlob(const EFI_GUID &Guid, uint16_t Title, uint16_t Help, uint8_t ClassCount,
                std::vector<EFI_GUID> Classes, size_t Length = 0) {
  Bytes Op = {EFI_IFR_FORM_SET_OP, 0};
  PutGuid(Op, Guid);
  Op.insert(Op.end(), {uint8_t(Title), uint8_t(Title >> 8), uint8_t(Help), uint8_t(Help >> 8), ClassCount});
  for (const EFI_GUID &C : Classes) PutGuid(Op, C);
  if (Length != 0) Op.resize(Length);
  Op[1] = uint8_t(Op.size() | 0x80);
  Op.insert(Op.end(), {EFI_IFR_END_OP, 2});
  uint32_t PackageLength = uint32_t(4 + Op.size());
  Bytes Blob(4);
  uint32_t BlobLength = PackageLength + 4;
  std::memcpy(Blob.data(), &BlobLength, 4);
  uint32_t Header = PackageLength | (uint32_t(EFI_HII_PACKAGE_FORMS) << 24);
  Blob.insert(Blob.end(), reinterpret_cast<uint8_t *>(&Header), reinterpret_cast<uint8_t *>(&Header) + 4);
  Blob.insert(Blob.end(), Op.begin(), Op.end());
  return Blob;
}

inline std::u16string StringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char *Language = nullptr) {
  CHAR16 *S = HiiGetString(Handle, Id, Language);
  std::u16string Out = S == nullptr ? u"<none>" : S;
  if (S != nullptr) FreePool(S);
  return Out;
}

class SetupPageTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    BindLibraries();
  }

  // The tables every library of the image reaches, bound to this firmware.
  void BindLibraries() {
    EFI_HANDLE Image = hostfw::FirmwareImageHandle();
    UefiBootServicesTableLibConstructor(Image, St());
    UefiRuntimeServicesTableLibConstructor(Image, St());
    ASSERT_EQ(UefiDevicePathLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(DxeServicesTableLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(HobLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(pcdstd::Install(St()), EFI_SUCCESS);
  }

  static constexpr UINT32 kGlobalAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  EFI_STATUS SetGlobal(const std::u16string &Name, const Bytes &Data, UINT32 Attributes = kGlobalAttributes) {
    return Rt()->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, Attributes, Data.size(),
                             const_cast<uint8_t *>(Data.data()));
  }
  EFI_STATUS SetGlobalText(const std::u16string &Name, const std::string &Text) {
    return SetGlobal(Name, Bytes(Text.c_str(), Text.c_str() + Text.size() + 1));
  }
  // The variable's bytes; empty and false when absent.
  bool GetGlobal(const std::u16string &Name, Bytes *Data) {
    UINTN Size = 0;
    if (Rt()->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
      Data->clear();
      return false;
    }
    Data->resize(Size);
    return !EFI_ERROR(
        Rt()->GetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, nullptr, &Size, Data->data()));
  }
};

// Counts the variable writes of the images (names in order) while it lives.
class VariableWrites {
 public:
  explicit VariableWrites(EFI_RUNTIME_SERVICES *Rt) : Rt_(Rt), Saved_(Rt->SetVariable) {
    Current() = this;
    Rt->SetVariable = Record;
  }
  ~VariableWrites() {
    Rt_->SetVariable = Saved_;
    Current() = nullptr;
  }
  VariableWrites(const VariableWrites &) = delete;
  VariableWrites &operator=(const VariableWrites &) = delete;
  const std::vector<std::u16string> &Names() const { return Names_; }

 private:
  static VariableWrites *&Current() {
    static VariableWrites *C = nullptr;
    return C;
  }
  static EFI_STATUS EFIAPI Record(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
    Current()->Names_.push_back(Name);
    return Current()->Saved_(Name, Guid, Attributes, Size, Data);
  }
  EFI_RUNTIME_SERVICES *Rt_;
  EFI_SET_VARIABLE Saved_;
  std::vector<std::u16string> Names_;
};

}  // namespace setuptest
