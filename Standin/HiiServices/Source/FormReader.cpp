// Reading forms and strings back from the database, for tests.
#include <HiiServices/FormReader.h>

#include <HostFirmware/Harness.h>
#include <Guid/IfrExtension.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstring>

namespace hiisvc {
namespace {

// Reads packages, form opcodes and strings back through the located HII protocols, so a caller
// sees what the database exports and not its internal tables. Form reading is a chain: the
// exported list is split into packages, a form package is walked opcode by opcode to one form's
// body, and that body is cut down to the part behind one label. Strings take a separate path
// through the string protocol. Failures come back as empty results, no value or a placeholder
// text, not as status codes.
template <typename PROTOCOL>
PROTOCOL *Located(EFI_GUID *Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(hostfw::SystemTable()->BootServices->LocateProtocol(Guid, nullptr, &Interface))) return nullptr;
  return static_cast<PROTOCOL *>(Interface);
}

// Asks twice: the call with size zero must answer "buffer too small" and thereby gives the size to
// allocate. Any other first answer counts as no list.
std::vector<uint8_t> ExportList(EFI_HII_HANDLE Handle) {
  auto *Db = Located<EFI_HII_DATABASE_PROTOCOL>(&gEfiHiiDatabaseProtocolGuid);
  UINTN Size = 0;
  if (Db == nullptr || Handle == nullptr || Db->ExportPackageLists(Db, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return {};
  std::vector<uint8_t> List(Size);
  if (EFI_ERROR(Db->ExportPackageLists(Db, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)List.data()))) return {};
  return List;
}

}  // namespace

// Copies the bytes out because an opcode may sit at any alignment. A GUID that would run past the
// opcode's end comes back as all zeros.
EFI_GUID IfrOpcode::Guid(size_t Offset) const {
  EFI_GUID Out{};
  if (Offset + sizeof Out <= Bytes.size()) std::memcpy(&Out, &Bytes[Offset], sizeof Out);
  return Out;
}

int IfrOpcode::Label() const {
  if (OpCode != EFI_IFR_GUID_OP || Bytes.size() < sizeof(EFI_IFR_GUID_LABEL)) return -1;
  // Bytes 0 and 1 are the opcode header, so the GUID fills 2 to 17, the extended opcode is byte 18
  // and the label number starts at 19.
  EFI_GUID Extension = Guid(2);
  if (std::memcmp(&Extension, &gIfrExtensionGuid, sizeof Extension) != 0 || U8(18) != EFI_IFR_EXTEND_OP_LABEL)
    return -1;
  return U16(19);
}

std::vector<std::vector<uint8_t>> ExportedPackages(EFI_HII_HANDLE Handle, uint8_t Type) {
  std::vector<uint8_t> List = ExportList(Handle);
  std::vector<std::vector<uint8_t>> Out;
  for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= List.size();) {
    uint32_t Header;
    std::memcpy(&Header, &List[At], 4);
    // The header packs the length in its low 24 bits and the type in the top 8: 0x02000010 is a
    // type 2 package of 16 bytes, header included.
    uint32_t Length = Header & 0xFFFFFF;
    // A length below 4 could not cover its own header, and zero would keep the loop on the same
    // spot.
    if (Length < 4 || At + Length > List.size()) break;
    if ((Header >> 24) == Type) Out.emplace_back(List.begin() + At, List.begin() + At + Length);
    At += Length;
  }
  return Out;
}

std::vector<IfrOpcode> FormOpcodes(EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, uint16_t Form) {
  for (const auto &Package : ExportedPackages(Handle, EFI_HII_PACKAGE_FORMS)) {
    std::vector<IfrOpcode> Out;
    bool InSet = false;
    int FormDepth = -1;  // depth of the form's own scope while inside it
    unsigned Depth = 0;
    for (size_t At = 4; At + 2 <= Package.size();) {
      uint8_t Op = Package[At];
      // The second header byte holds the length in its low seven bits and the scope flag in the
      // top bit: 0x86 is a six-byte opcode that opens a scope.
      size_t Length = Package[At + 1] & 0x7F;
      bool Scope = (Package[At + 1] & 0x80) != 0;
      if (Length < 2 || At + Length > Package.size()) break;
      if (Op == EFI_IFR_FORM_SET_OP && Length >= 18) InSet = std::memcmp(&Package[At + 2], &FormSet, 16) == 0;
      // The depth drops before the end opcode is recorded, so an end carries the same depth as the
      // opcode that opened its scope.
      if (Op == EFI_IFR_END_OP && Depth > 0) {
        Depth--;
        if (FormDepth >= 0 && (int)Depth == FormDepth) return Out;
      }
      if (FormDepth >= 0 && Op != EFI_IFR_END_OP) {
        // Depths are relative to the form: with the form opcode at depth 1, its direct statements
        // are at 2 and are stored as 0.
        Out.push_back({Op, Depth - (unsigned)FormDepth - 1, std::vector<uint8_t>(&Package[At], &Package[At] + Length)});
      } else if (FormDepth >= 0 && Op == EFI_IFR_END_OP && (int)Depth > FormDepth) {
        Out.push_back({Op, Depth - (unsigned)FormDepth - 1, std::vector<uint8_t>(&Package[At], &Package[At] + Length)});
      }
      // Tested after the recording step, so the form opcode itself is not part of the result.
      if (InSet && FormDepth < 0 && Op == EFI_IFR_FORM_OP && Length >= 4 && (Package[At + 2] | Package[At + 3] << 8) == Form)
        FormDepth = (int)Depth;
      if (Scope) Depth++;
      At += Length;
    }
  }
  return {};
}

std::vector<IfrOpcode> LabelContent(EFI_HII_HANDLE Handle, const EFI_GUID &FormSet, uint16_t Form, uint16_t Label) {
  std::vector<IfrOpcode> Out;
  bool Inside = false;
  for (IfrOpcode &Op : FormOpcodes(Handle, FormSet, Form)) {
    int Number = Op.Label();
    if (Number >= 0) {
      // The next label of any number ends the section, so the content is what lies between two
      // labels, with neither label included.
      if (Inside) break;
      Inside = Number == Label;
      continue;
    }
    if (Inside) Out.push_back(std::move(Op));
  }
  return Out;
}

std::optional<std::u16string> StringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language) {
  auto *Strings = Located<EFI_HII_STRING_PROTOCOL>(&gEfiHiiStringProtocolGuid);
  if (Strings == nullptr || Id == 0) return std::nullopt;
  UINTN Size = 0;
  CHAR16 Probe = 0;
  // A size of zero makes the call report the bytes needed, and Probe only supplies a valid
  // address.
  EFI_STATUS Status = Strings->GetString(Strings, Language.c_str(), Handle, Id, &Probe, &Size, nullptr);
  if (Status == EFI_SUCCESS) return std::u16string();
  if (Status != EFI_BUFFER_TOO_SMALL) return std::nullopt;
  std::u16string Text(Size / 2, u'\0');
  if (EFI_ERROR(Strings->GetString(Strings, Language.c_str(), Handle, Id, Text.data(), &Size, nullptr)))
    return std::nullopt;
  // The reported size counts the terminator, so the text is cut at the first null.
  Text.resize(Text.find(u'\0') == std::u16string::npos ? Text.size() : Text.find(u'\0'));
  return Text;
}

std::string TextOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::string &Language) {
  auto Text = StringOf(Handle, Id, Language);
  return Text ? hostfw::ToUtf8(*Text) : "<none>";
}

}  // namespace hiisvc
