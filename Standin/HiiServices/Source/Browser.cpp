// The scripted form browser: SendForm runs the test's script; BrowserCallback
// serves the results set for each store and records what callers send.
#include "Internal.h"

namespace hiisvc {
namespace {

// Plays the browser's part for tests from one shared state: a script, the results text of each
// store and a log of set calls. A store has to be given results before the callback can find it,
// and it is then read or replaced as one whole text. Installing the browser starts that state
// afresh, so results must be set after it.
struct StoreKey {
  EFI_GUID Guid;
  std::u16string Name;
  bool operator<(const StoreKey &Other) const {
    int Order = std::memcmp(&Guid, &Other.Guid, sizeof(EFI_GUID));
    return Order != 0 ? Order < 0 : Name < Other.Name;
  }
};

struct BrowserState {
  BrowserScript Script;
  std::map<StoreKey, std::u16string> Results;
  std::vector<std::u16string> SetCalls;
};

BrowserState &State() {
  static BrowserState S;
  return S;
}

// A NULL GUID and name stand for the form's first store, as a browser takes
// the current form's default store.
const StoreKey *FindStore(CONST EFI_GUID *Guid, CONST CHAR16 *Name) {
  // A null GUID or name alone matches anything, and the first match in key order wins. That order
  // is by GUID bytes and then name, not by when stores were added. The returned pointer refers to
  // a map key, which stays valid while other stores are added.
  auto &Results = State().Results;
  if (Guid == nullptr && Name == nullptr) return Results.empty() ? nullptr : &Results.begin()->first;
  for (const auto &[Key, Value] : Results)
    if ((Guid == nullptr || std::memcmp(&Key.Guid, Guid, sizeof(EFI_GUID)) == 0) && (Name == nullptr || Key.Name == Name))
      return &Key;
  return nullptr;
}

EFI_STATUS EFIAPI SendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *Handle, UINTN HandleCount, EFI_GUID *FormSetGuid,
                           EFI_FORM_ID FormId, CONST EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Handle == nullptr || HandleCount == 0) return EFI_INVALID_PARAMETER;
  if (ActionRequest != nullptr) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (!State().Script.SendForm) return EFI_SUCCESS;
  return State().Script.SendForm(Handle, HandleCount, FormSetGuid, FormId, ActionRequest);
}

EFI_STATUS EFIAPI BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                  BOOLEAN RetrieveData, CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName) {
  if (ResultsDataSize == nullptr || (!RetrieveData && ResultsData == nullptr)) return EFI_INVALID_PARAMETER;
  const StoreKey *Key = FindStore(VariableGuid, VariableName);
  if (!RetrieveData) {
    // The call is logged before the store's existence is checked, so a set for an unknown store
    // still appears in the log although it returns EFI_NOT_FOUND.
    State().SetCalls.push_back(ResultsData);
    if (Key == nullptr) return EFI_NOT_FOUND;
    State().Results[*Key] = ResultsData;
    return EFI_SUCCESS;
  }
  if (Key == nullptr) return EFI_NOT_FOUND;
  const std::u16string &Results = State().Results.at(*Key);
  if (Results.empty()) return EFI_SUCCESS;
  // Sizes are in bytes and include the terminator: a text of 3 characters needs 8. A caller can
  // pass size 0 first to learn this number.
  UINTN Needed = (Results.size() + 1) * sizeof(char16_t);
  if (*ResultsDataSize < Needed || ResultsData == nullptr) {
    *ResultsDataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(ResultsData, Results.c_str(), Needed);
  *ResultsDataSize = Needed;
  return EFI_SUCCESS;
}

EFI_FORM_BROWSER2_PROTOCOL mBrowserProtocol = {SendForm, BrowserCallback};

}  // namespace

EFI_STATUS InstallScriptedBrowser(EFI_SYSTEM_TABLE *SystemTable, const BrowserScript &Script) {
  // Replaces script, results and log together, so nothing carries over from an earlier test.
  State() = BrowserState{Script, {}, {}};
  EFI_HANDLE Handle = nullptr;
  return SystemTable->BootServices->InstallProtocolInterface(&Handle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &mBrowserProtocol);
}

void SetBrowserResults(const EFI_GUID &Store, const std::u16string &Name, const std::u16string &Results) {
  State().Results[{Store, Name}] = Results;
}

std::vector<std::u16string> BrowserSetCalls() { return State().SetCalls; }

}  // namespace hiisvc
