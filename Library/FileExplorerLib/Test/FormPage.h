// What a form browser would show of a form, read straight from the IFR the
// HII database holds: the statements of one form in order, with their
// prompts in English, and a person who picks one as a browser would call
// the driver for it (CHANGING, then CHANGED, for actions, gotos and check
// boxes with the callback flag).
#pragma once

#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace formpage {

struct Statement {
  uint8_t Op = 0;
  EFI_QUESTION_ID QuestionId = 0;
  std::u16string Prompt;
  std::u16string Help;
  uint8_t Flags = 0;
  EFI_FORM_ID TargetForm = 0;  // of a goto
  uint16_t Label = 0;          // of a label
  uint64_t Minimum = 0, Maximum = 0;  // of a numeric
  std::vector<std::pair<std::u16string, uint64_t>> Options;  // of a one-of
};

// Read through the HII string protocol into the test's own memory, so that
// allocation failures injected for the driver never hit the reading.
inline std::u16string Text(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char *Language = "en-US") {
  if (Id == 0) return {};
  std::vector<CHAR16> Buffer(512);
  UINTN Size = Buffer.size() * sizeof(CHAR16);
  EFI_STATUS Status = gHiiString->GetString(gHiiString, Language, Handle, Id, Buffer.data(), &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Buffer.resize(Size / sizeof(CHAR16) + 1);
    Status = gHiiString->GetString(gHiiString, Language, Handle, Id, Buffer.data(), &Size, nullptr);
  }
  return EFI_ERROR(Status) ? std::u16string() : std::u16string(Buffer.data());
}

inline uint16_t Word(const uint8_t *Op, size_t Offset) { return uint16_t(Op[Offset] | Op[Offset + 1] << 8); }

inline uint64_t Number(const uint8_t *Op, size_t Offset, unsigned Size) {
  uint64_t Value = 0;
  std::memcpy(&Value, Op + Offset, Size);
  return Value;
}

// Calls Visit for every opcode of the handle's form packages, in order.
template <typename Visitor>
void ForEachFormOp(EFI_HII_HANDLE Handle, Visitor Visit) {
  UINTN Size = 0;
  gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size, nullptr);
  std::vector<uint8_t> List(Size);
  if (Size == 0 || EFI_ERROR(gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size,
                                                              (EFI_HII_PACKAGE_LIST_HEADER *)List.data()))) {
    return;
  }
  for (size_t Package = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Package + 4 <= List.size();) {
    uint32_t Header;
    std::memcpy(&Header, &List[Package], 4);
    uint32_t Length = Header & 0xFFFFFF;
    if (Length < 4 || Length > List.size() - Package) break;
    if ((Header >> 24) == EFI_HII_PACKAGE_FORMS) {
      for (size_t At = Package + 4; At + 2 <= Package + Length;) {
        uint8_t OpLength = List[At + 1] & 0x7F;
        if (OpLength < 2 || At + OpLength > Package + Length) break;
        Visit(&List[At], OpLength);
        At += OpLength;
      }
    }
    Package += Length;
  }
}

// The statements of Form in the handle's form set, in IFR order.
inline std::vector<Statement> StatementsOf(EFI_HII_HANDLE Handle, EFI_FORM_ID Form) {
  std::vector<Statement> Out;
  int Depth = 0, FormDepth = -1, OneOfDepth = -1;
  size_t OneOf = 0;
  ForEachFormOp(Handle, [&](const uint8_t *Op, uint8_t OpLength) {
    uint8_t Code = Op[0];
    bool Scope = (Op[1] & 0x80) != 0;
    if (Code == EFI_IFR_FORM_OP && Word(Op, 2) == Form) FormDepth = Depth;
    if (FormDepth >= 0 && Depth > FormDepth) {
      Statement S;
      S.Op = Code;
      switch (Code) {
        case EFI_IFR_SUBTITLE_OP:
        case EFI_IFR_TEXT_OP:
          S.Prompt = Text(Handle, Word(Op, 2));
          S.Help = Text(Handle, Word(Op, 4));
          Out.push_back(S);
          break;
        case EFI_IFR_ACTION_OP:
        case EFI_IFR_REF_OP:
        case EFI_IFR_CHECKBOX_OP:
        case EFI_IFR_NUMERIC_OP:
        case EFI_IFR_ONE_OF_OP:
          S.Prompt = Text(Handle, Word(Op, 2));
          S.Help = Text(Handle, Word(Op, 4));
          S.QuestionId = Word(Op, 6);
          S.Flags = Op[12];
          if (Code == EFI_IFR_REF_OP && OpLength >= 15) S.TargetForm = Word(Op, 13);
          if (Code == EFI_IFR_NUMERIC_OP) {
            unsigned Width = 1u << (Op[13] & EFI_IFR_NUMERIC_SIZE);
            S.Minimum = Number(Op, 14, Width);
            S.Maximum = Number(Op, 14 + Width, Width);
          }
          Out.push_back(S);
          if (Code == EFI_IFR_ONE_OF_OP && Scope) OneOf = Out.size() - 1, OneOfDepth = Depth;
          break;
        case EFI_IFR_ONE_OF_OPTION_OP:
          if (OneOfDepth >= 0) {
            Out[OneOf].Options.push_back({Text(Handle, Word(Op, 2)), Number(Op, 6, std::min(OpLength - 6, 8))});
          }
          break;
        case EFI_IFR_GUID_OP:
          // A label of the IFR extension GUID: opcode 0, then its number.
          if (OpLength >= 21 && Op[18] == 0) {
            S.Label = Word(Op, 19);
            Out.push_back(S);
          }
          break;
        default:
          break;
      }
    }
    if (Scope) ++Depth;
    if (Code == EFI_IFR_END_OP) {
      --Depth;
      if (Depth == OneOfDepth) OneOfDepth = -1;
      if (Depth == FormDepth) FormDepth = -1;
    }
  });
  return Out;
}

// The class GUIDs of the handle's form sets (which pages list them).
inline std::vector<EFI_GUID> FormSetClasses(EFI_HII_HANDLE Handle) {
  std::vector<EFI_GUID> Out;
  ForEachFormOp(Handle, [&](const uint8_t *Op, uint8_t OpLength) {
    // Form set: GUID, title, help, then the count of class GUIDs.
    if (Op[0] != EFI_IFR_FORM_SET_OP || OpLength < 23) return;
    for (unsigned I = 0; I < (Op[22] & 3u) && 23 + 16 * (I + 1) <= OpLength; ++I) {
      EFI_GUID Class;
      std::memcpy(&Class, Op + 23 + 16 * I, sizeof Class);
      Out.push_back(Class);
    }
  });
  return Out;
}

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// The statements that are questions (no subtitles, texts or labels).
inline std::vector<Statement> QuestionsOf(EFI_HII_HANDLE Handle, EFI_FORM_ID Form) {
  std::vector<Statement> Out;
  for (const Statement &S : StatementsOf(Handle, Form)) {
    if (S.QuestionId != 0) Out.push_back(S);
  }
  return Out;
}

// The configuration access of the driver that registered the handle's
// package list, as a browser finds it.
inline EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessOf(EFI_HII_HANDLE Handle) {
  EFI_HANDLE Driver = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &Driver)) ||
      EFI_ERROR(gBS->HandleProtocol(Driver, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&Access))) {
    return nullptr;
  }
  return Access;
}

struct Outcome {
  EFI_STATUS Changing = EFI_SUCCESS;
  EFI_STATUS Changed = EFI_SUCCESS;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
};

// Selects a question as a browser does for a callback question: CHANGING,
// and CHANGED when CHANGING did not fail. Value is what the question takes
// (a check box's new state, a numeric's number).
inline Outcome Select(EFI_HII_HANDLE Handle, const Statement &Q, uint64_t Value = 0) {
  Outcome Result;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOf(Handle);
  EXPECT_NE(Access, nullptr);
  if (Access == nullptr) return Result;
  EFI_IFR_TYPE_VALUE V{};
  V.u64 = Value;
  UINT8 Type = Q.Op == EFI_IFR_CHECKBOX_OP  ? EFI_IFR_TYPE_BOOLEAN
               : Q.Op == EFI_IFR_REF_OP     ? EFI_IFR_TYPE_REF
               : Q.Op == EFI_IFR_ACTION_OP  ? EFI_IFR_TYPE_ACTION
                                            : EFI_IFR_TYPE_NUM_SIZE_64;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Result.Changing = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, Q.QuestionId, Type, &V, &Request);
  if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) Result.Request = Request;
  if (EFI_ERROR(Result.Changing) && Result.Changing != EFI_UNSUPPORTED) return Result;
  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Result.Changed = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, Q.QuestionId, Type, &V, &Request);
  if (Request != EFI_BROWSER_ACTION_REQUEST_NONE) Result.Request = Request;
  return Result;
}

// The question with that prompt, or nullptr.
inline const Statement *Find(const std::vector<Statement> &Page, const std::u16string &Prompt) {
  for (const Statement &S : Page) {
    if (S.Prompt == Prompt) return &S;
  }
  return nullptr;
}

}  // namespace formpage
