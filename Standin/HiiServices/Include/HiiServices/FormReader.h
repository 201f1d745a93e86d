// What the HII database holds, read back for tests: the opcodes of a form
// as a driver's updates left them, the text of a string, the packages of a
// list. Everything goes through the database and string protocols of the
// running firmware (hiisvc::Install first).
//
//   for (const auto &Op : hiisvc::LabelContent(Hii, kFormSet, 0x1001, 0x2000))
//     if (Op.OpCode == EFI_IFR_ACTION_OP) ... Op.QuestionId() ... hiisvc::TextOf(Hii, Op.Prompt())
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hiisvc {

struct IfrOpcode {
  uint8_t OpCode = 0;
  unsigned Depth = 0;          // scopes open around it inside the form (0: the form's own statements)
  std::vector<uint8_t> Bytes;  // the whole opcode, its header included

  uint8_t U8(size_t Offset) const { return Offset < Bytes.size() ? Bytes[Offset] : 0; }
  uint16_t U16(size_t Offset) const { return (uint16_t)(U8(Offset) | U8(Offset + 1) << 8); }
  uint32_t U32(size_t Offset) const { return U16(Offset) | (uint32_t)U16(Offset + 2) << 16; }
  uint64_t U64(size_t Offset) const { return U32(Offset) | (uint64_t)U32(Offset + 4) << 32; }
  EFI_GUID Guid(size_t Offset) const;
  // Statement and question headers.
  EFI_STRING_ID Prompt() const { return U16(2); }
  EFI_STRING_ID Help() const { return U16(4); }
  EFI_QUESTION_ID QuestionId() const { return U16(6); }
  EFI_VARSTORE_ID VarStoreId() const { return U16(8); }
  uint16_t VarOffset() const { return U16(10); }
  uint8_t QuestionFlags() const { return U8(12); }
  // A label of the IFR extension GUID: its number, or -1.
  int Label() const;
};

// The packages of one type of an exported package list, each whole.
std::vector<std::vector<uint8_t>> ExportedPackages(EFI_HII_HANDLE Handle, uint8_t Type);

// The opcodes inside form Form of the form set (the form's own opcode and
// its END left out); empty when the database has no such form.
std::vector<IfrOpcode> FormOpcodes(EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, uint16_t Form);

// The opcodes after label Label of the form, up to the next label at the
// same depth (or the end of the form).
std::vector<IfrOpcode> LabelContent(EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, uint16_t Form, uint16_t Label);

// A string of the package list in the language; nullopt when it has none.
std::optional<std::u16string> StringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language = "en-US");
// The same as UTF-8, "<none>" when absent.
std::string TextOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language = "en-US");

}  // namespace hiisvc
