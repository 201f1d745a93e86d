// The display engine in the host firmware, driven directly: the test
// builds the records a form browser would hand over (exact-size opcode
// buffers, so that AddressSanitizer sees any read past an opcode) and
// reads the harness's cell-grid screen.
#pragma once

#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <gmock/gmock.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Formview.h"
#include "FormviewTestHii.h"

namespace fvtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &B, uint64_t V) { B.push_back((uint8_t)V), B.push_back((uint8_t)(V >> 8)); }
inline void PutN(Bytes &B, uint64_t V, unsigned Width) {
  for (unsigned I = 0; I < Width; I++) B.push_back((uint8_t)(V >> (8 * I)));
}

// An opcode: header (length and scope bit), then the body.
inline Bytes Op(uint8_t Code, const Bytes &Body, bool Scope = false) {
  Bytes B = {Code, (uint8_t)((Body.size() + 2) | (Scope ? 0x80 : 0))};
  B.insert(B.end(), Body.begin(), Body.end());
  return B;
}

// Prompt, help, question id, store 1 at offset 0, flags; then Tail.
inline Bytes Question(uint8_t Code, uint16_t Prompt, uint16_t Help, uint16_t Qid, uint8_t Flags, const Bytes &Tail) {
  Bytes Body;
  Put16(Body, Prompt), Put16(Body, Help), Put16(Body, Qid), Put16(Body, 1), Put16(Body, 0);
  Body.push_back(Flags);
  Body.insert(Body.end(), Tail.begin(), Tail.end());
  return Op(Code, Body);
}

inline Bytes Numeric(uint16_t Prompt, uint8_t NumericFlags, uint64_t Min, uint64_t Max, uint64_t Step, uint16_t Qid = 1,
                     uint16_t Help = STR_HELP) {
  unsigned Width = 1u << (NumericFlags & 3);
  Bytes Tail = {NumericFlags};
  PutN(Tail, Min, Width), PutN(Tail, Max, Width), PutN(Tail, Step, Width);
  return Question(EFI_IFR_NUMERIC_OP, Prompt, Help, Qid, 0, Tail);
}

inline Bytes Statement(uint8_t Code, uint16_t Prompt, uint16_t Help = 0) {
  Bytes Body;
  Put16(Body, Prompt), Put16(Body, Help);
  if (Code == EFI_IFR_SUBTITLE_OP) Body.push_back(0);
  if (Code == EFI_IFR_TEXT_OP) Put16(Body, 0);
  return Op(Code, Body);
}

inline Bytes Option(uint16_t Text, uint8_t Type, uint64_t Value) {
  static const unsigned Widths[] = {1, 2, 4, 8, 1, 3, 4, 2};
  Bytes Body;
  Put16(Body, Text);
  Body.push_back(0);
  Body.push_back(Type);
  PutN(Body, Value, Type < 8 ? Widths[Type] : 8);
  return Op(EFI_IFR_ONE_OF_OPTION_OP, Body);
}

inline ValueRecord Number(uint8_t Type, uint64_t Value) {
  ValueRecord V{};
  V.Type = Type;
  V.Value.u64 = Value;
  return V;
}

class FormviewTest : public hostfw::FirmwareTest {
 public:
  void SetUp() override {
    FirmwareTest::SetUp();
    EFI_SYSTEM_TABLE *System = St();
    EFI_HANDLE Image = hostfw::FirmwareImageHandle();
    ASSERT_EQ(hiisvc::Install(System), EFI_SUCCESS);
    ASSERT_EQ(UefiBootServicesTableLibConstructor(Image, System), EFI_SUCCESS);
    ASSERT_EQ(UefiRuntimeServicesTableLibConstructor(Image, System), EFI_SUCCESS);
    ASSERT_EQ(UefiDevicePathLibConstructor(Image, System), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(Image, System), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Image, System), EFI_SUCCESS);
    BeforeEngine();
    ASSERT_EQ(CustomizedDisplayLibConstructor(Image, System), EFI_SUCCESS);
    ASSERT_EQ(FormviewEntryPoint(Image, System), EFI_SUCCESS);
    static EFI_GUID Strings = {0x4F1B2A63, 0x5C7D, 0x4E8F, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
    Handle = HiiAddPackages(&Strings, nullptr, FormviewTestStrings, NULL);
    ASSERT_NE(Handle, nullptr);
    ResetForm();
  }

  void TearDown() override {
    FormviewUnload(hostfw::FirmwareImageHandle());
    CustomizedDisplayLibDestructor(hostfw::FirmwareImageHandle(), St());
    FirmwareTest::TearDown();
  }

  // Before the engine starts (the platform language, for instance).
  virtual void BeforeEngine() {}

  void ResetForm() {
    Form = FormDisplayForm{};
    InitListHead(&Form.StatementList);
    InitListHead(&Form.OutsideStatementList);
    InitListHead(&Form.HotKeyList);
    Form.HiiHandle = Handle;
    Form.FormId = 1;
    Form.TitleId = STR_TITLE;
  }

  FormDisplayStatement &Add(const Bytes &OpCode, ValueRecord Value = {}, UINT32 Attributes = 0,
                            FormDisplayStatement *Parent = nullptr) {
    OpCodes.push_back(std::make_unique<Bytes>(OpCode));
    auto S = std::make_unique<FormDisplayStatement>();
    S->Signature = FORM_DISPLAY_STATEMENT_SIGNATURE;
    S->OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(OpCodes.back()->data());
    S->QuestionValue = Value;
    S->StatementAttributes = Attributes;
    InitListHead(&S->NestedStatements);
    InitListHead(&S->Options);
    ListInsertTail(Parent != nullptr ? &Parent->NestedStatements : &Form.StatementList, &S->Link);
    Statements.push_back(std::move(S));
    return *Statements.back();
  }

  void AddOption(FormDisplayStatement &S, const Bytes &OptionOp) {
    OpCodes.push_back(std::make_unique<Bytes>(OptionOp));
    auto O = std::make_unique<QuestionOptionEntry>();
    O->Signature = QUESTION_OPTION_SIGNATURE;
    O->OneOfOptionOp = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(OpCodes.back()->data());
    ListInsertTail(&S.Options, &O->Link);
    Options.push_back(std::move(O));
  }

  // A buffer of exactly Size bytes for a string or an ordered list.
  UINT8 *Buffer(const Bytes &Content) {
    Buffers.push_back(std::make_unique<Bytes>(Content));
    return Buffers.back()->data();
  }

  // A string question's value over an exact-size buffer (its string id
  // STR_BLANK).
  ValueRecord StringValue(const Bytes &Content) {
    ValueRecord V{};
    V.Type = EFI_IFR_TYPE_STRING;
    V.Buffer = Buffer(Content);
    V.BufferLen = (UINT16)Content.size();
    V.Value.string = STR_BLANK;
    return V;
  }

  void AddHotKey(uint16_t Scan, uint32_t Action, const char16_t *Help, uint16_t DefaultId = 0) {
    auto Key = std::make_unique<EFI_INPUT_KEY>(EFI_INPUT_KEY{Scan, 0});
    auto Entry = std::make_unique<BrowserHotKeyEntry>();
    Entry->Signature = BROWSER_HOT_KEY_SIGNATURE;
    Entry->HotKeyData = Key.get();
    Entry->HotKeyAction = Action;
    Entry->HotKeyDefaultId = DefaultId;
    Entry->HotKeyHelp = const_cast<CHAR16 *>(Help);
    ListInsertTail(&Form.HotKeyList, &Entry->Link);
    Keys.push_back(std::move(Key));
    HotKeys.push_back(std::move(Entry));
  }

  // Shows the form with these keys typed, one step after the other as the
  // engine waits; the checks of Looks steps run in between.
  EFI_STATUS Show(formbrowser::User &User, UserInputRecord *Input = nullptr) {
    UserInputRecord Local{};
    return ShowForm(&Form, Input != nullptr ? Input : &Local);
  }

  EFI_STATUS Show(const std::string &Keys, UserInputRecord *Input = nullptr) {
    formbrowser::User User;
    User.Types(Keys);
    return Show(User, Input);
  }

  static std::string Row(unsigned R) { return hostfw::ToUtf8(hostfw::ScreenRow(R)); }
  static std::string Text(unsigned Column, unsigned R, size_t Length) {
    std::u16string Line = hostfw::ScreenRow(R);
    return Column >= Line.size() ? "" : hostfw::ToUtf8(Line.substr(Column, Length));
  }
  static unsigned Attribute(unsigned Column, unsigned R) { return hostfw::ScreenAttribute(Column, R); }
  // The first row holding Needle, or -1.
  static int RowOf(const std::string &Needle) {
    auto Screen = hostfw::Screen();
    for (size_t R = 0; R < Screen.size(); R++)
      if (hostfw::ToUtf8(Screen[R]).find(Needle) != std::string::npos) return (int)R;
    return -1;
  }
  // Column (in cells) of Needle on a row, or -1.
  static int ColumnOf(const std::string &Needle, unsigned R) {
    std::u16string Line = hostfw::ScreenRow(R);
    size_t At = Line.find(hostfw::FromUtf8(Needle));
    return At == std::u16string::npos ? -1 : (int)At;
  }

  // The option rows and the arrow rows around them, left of the help
  // column (80x25): a row's characters, then each cell's attribute in hex.
  static std::string OptionRows() {
    std::string Cells;
    for (unsigned R = 3; R <= 19; R++) {
      Cells += Text(0, R, 57) + "\n";
      for (unsigned C = 0; C < 57; C++) {
        Cells += "0123456789ABCDEF"[Attribute(C, R) >> 4 & 0xF];
        Cells += "0123456789ABCDEF"[Attribute(C, R) & 0xF];
      }
      Cells += "\n";
    }
    return Cells;
  }
  // The same, with the form drawn again on a blank screen.
  std::string OptionRowsDrawnAfresh() {
    gST->ConOut->ClearScreen(gST->ConOut);
    EXPECT_EQ(Show("Esc"), EFI_SUCCESS);
    return OptionRows();
  }

  EFI_HII_HANDLE Handle = nullptr;
  FormDisplayForm Form{};
  std::vector<std::unique_ptr<Bytes>> OpCodes, Buffers;
  std::vector<std::unique_ptr<FormDisplayStatement>> Statements;
  std::vector<std::unique_ptr<QuestionOptionEntry>> Options;
  std::vector<std::unique_ptr<EFI_INPUT_KEY>> Keys;
  std::vector<std::unique_ptr<BrowserHotKeyEntry>> HotKeys;
};

}  // namespace fvtest
