// The token-number PCD protocol over a table of the firmware's DXE tokens.
#include <Pcd/PcdStandin.h>

#include <HostFirmware/Harness.h>
#include <Protocol/Pcd.h>

#include <map>

namespace pcdstandin {
namespace {

struct Token {
  unsigned Width;  // bytes
  uint64_t Value;
  EFI_STATUS SetStatus = EFI_SUCCESS;
};

// The DXE part of Universal/PCD/Tokens.txt.
std::map<UINTN, Token> Defaults() {
  return {
      {0x0F, {2, 3}},    // BootTimeoutSetting
      {0x10, {4, 0}},    // reserved
      {0x11, {4, 0}},    // reserved
      {0x12, {4, 800}},  // ActiveVideoWidth
      {0x13, {4, 600}},  // ActiveVideoHeight
      {0x14, {4, 800}},  // SetupVideoWidth
      {0x15, {4, 600}},  // SetupVideoHeight
      {0x16, {1, 0}},    // TestKeyWarning
  };
}

struct State {
  std::map<UINTN, Token> Tokens = Defaults();
  std::vector<SetRecord> Sets;
  std::function<void(const SetRecord &)> Hook;
};

State &TheState() {
  static State S;
  return S;
}

uint64_t Get(UINTN Number) {
  auto Found = TheState().Tokens.find(Number);
  return Found == TheState().Tokens.end() ? 0 : Found->second.Value;
}

EFI_STATUS Set(UINTN Number, unsigned Width, uint64_t Value) {
  auto Found = TheState().Tokens.find(Number);
  if (Found == TheState().Tokens.end()) {
    return EFI_NOT_FOUND;
  }
  if (Found->second.Width != Width) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Found->second.SetStatus)) {
    return Found->second.SetStatus;
  }
  Found->second.Value = Value;
  TheState().Sets.push_back({Number, Value});
  if (TheState().Hook) {
    TheState().Hook(TheState().Sets.back());
  }
  return EFI_SUCCESS;
}

VOID EFIAPI SetSku(UINTN) {}
UINT8 EFIAPI Get8(UINTN N) { return (UINT8)Get(N); }
UINT16 EFIAPI Get16(UINTN N) { return (UINT16)Get(N); }
UINT32 EFIAPI Get32(UINTN N) { return (UINT32)Get(N); }
UINT64 EFIAPI Get64(UINTN N) { return Get(N); }
VOID *EFIAPI GetPtr(UINTN) { return nullptr; }
BOOLEAN EFIAPI GetBool(UINTN N) { return Get(N) != 0; }
UINTN EFIAPI GetSize(UINTN N) {
  auto Found = TheState().Tokens.find(N);
  return Found == TheState().Tokens.end() ? 0 : Found->second.Width;
}
UINT8 EFIAPI Get8Ex(CONST EFI_GUID *, UINTN) { return 0; }
UINT16 EFIAPI Get16Ex(CONST EFI_GUID *, UINTN) { return 0; }
UINT32 EFIAPI Get32Ex(CONST EFI_GUID *, UINTN) { return 0; }
UINT64 EFIAPI Get64Ex(CONST EFI_GUID *, UINTN) { return 0; }
VOID *EFIAPI GetPtrEx(CONST EFI_GUID *, UINTN) { return nullptr; }
BOOLEAN EFIAPI GetBoolEx(CONST EFI_GUID *, UINTN) { return FALSE; }
UINTN EFIAPI GetSizeEx(CONST EFI_GUID *, UINTN) { return 0; }
EFI_STATUS EFIAPI Set8(UINTN N, UINT8 V) { return Set(N, 1, V); }
EFI_STATUS EFIAPI Set16(UINTN N, UINT16 V) { return Set(N, 2, V); }
EFI_STATUS EFIAPI Set32(UINTN N, UINT32 V) { return Set(N, 4, V); }
EFI_STATUS EFIAPI Set64(UINTN N, UINT64 V) { return Set(N, 8, V); }
EFI_STATUS EFIAPI SetPtr(UINTN, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBool(UINTN N, BOOLEAN V) { return Set(N, 1, V ? 1 : 0); }
EFI_STATUS EFIAPI Set8Ex(CONST EFI_GUID *, UINTN, UINT8) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Set16Ex(CONST EFI_GUID *, UINTN, UINT16) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Set32Ex(CONST EFI_GUID *, UINTN, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Set64Ex(CONST EFI_GUID *, UINTN, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetPtrEx(CONST EFI_GUID *, UINTN, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBoolEx(CONST EFI_GUID *, UINTN, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CallbackOnSet(CONST EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CancelCallback(CONST EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetNextToken(CONST EFI_GUID *, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetNextTokenSpace(CONST EFI_GUID **) { return EFI_UNSUPPORTED; }

PCD_PROTOCOL gProtocol = {SetSku,    Get8,      Get16,      Get32,       Get64,     GetPtr,    GetBool,
                          GetSize,   Get8Ex,    Get16Ex,    Get32Ex,     Get64Ex,   GetPtrEx,  GetBoolEx,
                          GetSizeEx, Set8,      Set16,      Set32,       Set64,     SetPtr,    SetBool,
                          Set8Ex,    Set16Ex,   Set32Ex,    Set64Ex,     SetPtrEx,  SetBoolEx, CallbackOnSet,
                          CancelCallback, GetNextToken, GetNextTokenSpace};

}  // namespace

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr || SystemTable != hostfw::SystemTable()) {
    return EFI_INVALID_PARAMETER;
  }
  TheState() = State{};
  EFI_HANDLE Handle = nullptr;
  return SystemTable->BootServices->InstallProtocolInterface(&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &gProtocol);
}

uint64_t Value(UINTN Token) { return Get(Token); }

void SetValue(UINTN Token, uint64_t Value) {
  auto Found = TheState().Tokens.find(Token);
  if (Found != TheState().Tokens.end()) {
    Found->second.Value = Value;
  }
}

std::vector<SetRecord> Sets() { return TheState().Sets; }

void FailSets(UINTN Token, EFI_STATUS Status) {
  auto Found = TheState().Tokens.find(Token);
  if (Found != TheState().Tokens.end()) {
    Found->second.SetStatus = Status;
  }
}

void OnSet(std::function<void(const SetRecord &)> Hook) { TheState().Hook = std::move(Hook); }

}  // namespace pcdstandin
