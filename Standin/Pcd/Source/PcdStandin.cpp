// The token-number PCD protocol over a map of the DXE tokens. Only the
// members by token number serve; the token-space (Ex) members, callbacks
// and the token walk answer as for a token the database does not have.
#include <PcdStandin/PcdStandin.h>

#include <Protocol/Pcd.h>

#include <map>

namespace pcdstd {
namespace {

// Serves numbered settings to images from one process-wide map, where each entry pairs a value
// with its width in bytes. The protocol's get members go through Read, which ignores the width,
// and its set members through Write, which insists on it and counts successes. Install refills the
// map and publishes the function table. Get and Set let a test reach the same values directly,
// without affecting the count.
struct Token {
  uint64_t Value;
  UINTN Size;
};

// The firmware keeps a pointer to Protocol, so this object has to outlive every image that uses
// it; State holds it in a static.
struct Service {
  TokenPcdProtocol Protocol{};
  std::map<UINTN, Token> Tokens;
  unsigned Sets = 0;
};

Service &State() {
  static Service S;
  return S;
}

// The DXE tokens and their defaults, as the firmware's database holds them.
std::map<UINTN, Token> Defaults() {
  // Each entry is token number, then value and width: {0x12, {800, 4}} is token 0x12 with value
  // 800, which images can set only through Set32.
  return {
      {0x0F, {3, 2}},     // BootTimeoutSetting
      {0x10, {0, 4}},     // reserved
      {0x11, {0, 4}},     // reserved
      {0x12, {800, 4}},   // ActiveVideoWidth
      {0x13, {600, 4}},   // ActiveVideoHeight
      {0x14, {800, 4}},   // SetupVideoWidth
      {0x15, {600, 4}},   // SetupVideoHeight
      {0x16, {0, 1}},     // TestKeyWarning
  };
}

// An unknown token reads 0, just like a known one whose value is 0; GetSize tells them apart, as
// it gives 0 only for the unknown one.
uint64_t Read(UINTN Number) {
  auto It = State().Tokens.find(Number);
  return It == State().Tokens.end() ? 0 : It->second.Value;
}

// The token is looked up before the width is compared. Set16(0x12, 1024) gets
// EFI_INVALID_PARAMETER and leaves 800 in place; Set32 with the same arguments stores 1024.
EFI_STATUS Write(UINTN Number, uint64_t Value, UINTN Size) {
  auto It = State().Tokens.find(Number);
  if (It == State().Tokens.end()) return EFI_NOT_FOUND;
  if (It->second.Size != Size) return EFI_INVALID_PARAMETER;
  It->second.Value = Value;
  // Refused sets are not counted, but storing the value a token already has is.
  ++State().Sets;
  return EFI_SUCCESS;
}

VOID EFIAPI SetSku(UINTN) {}
// A narrow read keeps the low bits: Get8(0x12) on 800 (0x320) returns 0x20.
UINT8 EFIAPI Get8(UINTN N) { return (UINT8)Read(N); }
UINT16 EFIAPI Get16(UINTN N) { return (UINT16)Read(N); }
UINT32 EFIAPI Get32(UINTN N) { return (UINT32)Read(N); }
UINT64 EFIAPI Get64(UINTN N) { return Read(N); }
VOID *EFIAPI GetPtr(UINTN) { return nullptr; }
BOOLEAN EFIAPI GetBool(UINTN N) { return Read(N) != 0; }
UINTN EFIAPI GetSize(UINTN N) {
  auto It = State().Tokens.find(N);
  return It == State().Tokens.end() ? 0 : It->second.Size;
}
UINT8 EFIAPI Get8Ex(CONST EFI_GUID *, UINTN) { return 0; }
UINT16 EFIAPI Get16Ex(CONST EFI_GUID *, UINTN) { return 0; }
UINT32 EFIAPI Get32Ex(CONST EFI_GUID *, UINTN) { return 0; }
UINT64 EFIAPI Get64Ex(CONST EFI_GUID *, UINTN) { return 0; }
VOID *EFIAPI GetPtrEx(CONST EFI_GUID *, UINTN) { return nullptr; }
BOOLEAN EFIAPI GetBoolEx(CONST EFI_GUID *, UINTN) { return FALSE; }
UINTN EFIAPI GetSizeEx(CONST EFI_GUID *, UINTN) { return 0; }
EFI_STATUS EFIAPI Set8(UINTN N, UINT8 V) { return Write(N, V, 1); }
EFI_STATUS EFIAPI Set16(UINTN N, UINT16 V) { return Write(N, V, 2); }
EFI_STATUS EFIAPI Set32(UINTN N, UINT32 V) { return Write(N, V, 4); }
// No token in the table is 8 bytes wide, so this is refused for every one of them.
EFI_STATUS EFIAPI Set64(UINTN N, UINT64 V) { return Write(N, V, 8); }
EFI_STATUS EFIAPI SetPtr(UINTN, UINTN *, VOID *) { return EFI_NOT_FOUND; }
// Stores exactly 0 or 1 and shares width 1 with Set8, so both can set token 0x16.
EFI_STATUS EFIAPI SetBool(UINTN N, BOOLEAN V) { return Write(N, V ? 1 : 0, 1); }
EFI_STATUS EFIAPI Set8Ex(CONST EFI_GUID *, UINTN, UINT8) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Set16Ex(CONST EFI_GUID *, UINTN, UINT16) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Set32Ex(CONST EFI_GUID *, UINTN, UINT32) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Set64Ex(CONST EFI_GUID *, UINTN, UINT64) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI SetPtrEx(CONST EFI_GUID *, UINTN, UINTN *, VOID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI SetBoolEx(CONST EFI_GUID *, UINTN, BOOLEAN) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI CallbackOnSet(CONST EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CancelCallback(CONST EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetNextToken(CONST EFI_GUID *, UINTN *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI GetNextTokenSpace(CONST EFI_GUID **) { return EFI_NOT_FOUND; }

}  // namespace

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  Service &S = State();
  S.Tokens = Defaults();
  S.Sets = 0;
  // The initializers are positional and must follow the member order of TokenPcdProtocol.
  S.Protocol = {SetSku,  Get8,    Get16,   Get32,    Get64,    GetPtr,   GetBool,       GetSize,
                Get8Ex,  Get16Ex, Get32Ex, Get64Ex,  GetPtrEx, GetBoolEx, GetSizeEx,    Set8,
                Set16,   Set32,   Set64,   SetPtr,   SetBool,  Set8Ex,   Set16Ex,       Set32Ex,
                Set64Ex, SetPtrEx, SetBoolEx, CallbackOnSet, CancelCallback, GetNextToken, GetNextTokenSpace};
  EFI_HANDLE Handle = nullptr;
  return SystemTable->BootServices->InstallProtocolInterface(&Handle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &S.Protocol);
}

uint64_t Get(UINTN Token) { return Read(Token); }

// Skips the width check and ignores unknown tokens. Set(0x16, 300) is kept whole, so Get returns
// 300 while an image's Get8 sees 44.
void Set(UINTN Token, uint64_t Value) {
  auto It = State().Tokens.find(Token);
  if (It != State().Tokens.end()) It->second.Value = Value;
}

unsigned SetCount() { return State().Sets; }

}  // namespace pcdstd
