// The browser's calls into a form driver's configuration access, recorded
// for the tests, and the re-reading of a form set whose forms a callback
// changed (HiiUpdateForm between labels).
#include "Internal.h"

#include <algorithm>

namespace formbrowser {
namespace {

// Wraps the calls into a driver's configuration access and logs each call made with its outcome,
// in one static record that the test accessors copy out. CallCallback also converts between the
// browser's Value and the protocol's union in both directions. ReparseWhenUpdated swaps in a
// changed form set between displays while keeping the store contents.
struct Records {
  std::vector<RouteConfigRecord> Routes;
  std::vector<ExtractConfigRecord> Extracts;
  std::vector<CallbackRecord> Callbacks;
  std::vector<ShownForm> Shown;
};

Records &TheRecords() {
  static Records R;
  return R;
}

}  // namespace

std::vector<RouteConfigRecord> RouteConfigCalls() { return TheRecords().Routes; }
std::vector<ExtractConfigRecord> ExtractConfigCalls() { return TheRecords().Extracts; }
std::vector<CallbackRecord> CallbackCalls() { return TheRecords().Callbacks; }
std::vector<ShownForm> ShownForms() { return TheRecords().Shown; }
void ClearRecords() { TheRecords() = Records{}; }
void RecordShownForm(const EFI_GUID &FormSet, EFI_FORM_ID Form) { TheRecords().Shown.push_back({FormSet, Form}); }

EFI_STATUS CallExtractConfig(Session &S, const std::u16string &Request, std::u16string *Results) {
  if (S.Access == nullptr) return EFI_NOT_FOUND;
  EFI_STRING Progress = nullptr, Out = nullptr;
  // The protocol takes a writable string, so the driver gets a copy and the record keeps the
  // request as it was sent.
  std::u16string Copy = Request;
  EFI_STATUS Status = S.Access->ExtractConfig(S.Access, Copy.data(), &Progress, &Out);
  TheRecords().Extracts.push_back({Request, Status});
  // Freed on failure too; Results is written only on success.
  if (Out != nullptr) {
    if (!EFI_ERROR(Status)) *Results = Out;
    Bs()->FreePool(Out);
  }
  return Status;
}

EFI_STATUS CallRouteConfig(Session &S, const std::u16string &Configuration) {
  if (S.Access == nullptr) return EFI_NOT_FOUND;
  EFI_STRING Progress = nullptr;
  std::u16string Copy = Configuration;
  EFI_STATUS Status = S.Access->RouteConfig(S.Access, Copy.data(), &Progress);
  TheRecords().Routes.push_back({Configuration, Status});
  return Status;
}

EFI_STATUS CallCallback(Session &S, EFI_BROWSER_ACTION Action, const Statement &Q, Value &V,
                        EFI_BROWSER_ACTION_REQUEST *Request) {
  *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (S.Access == nullptr || S.Access->Callback == nullptr) return EFI_UNSUPPORTED;

  // A buffer value is passed as the buffer itself, with room for the union.
  Bytes Storage(std::max(V.Buffer.size(), sizeof(EFI_IFR_TYPE_VALUE)), 0);
  EFI_IFR_TYPE_VALUE *Passed = reinterpret_cast<EFI_IFR_TYPE_VALUE *>(Storage.data());
  // An undefined value has no type of its own, so the question's type decides how it is passed.
  uint8_t Type = V.Undefined() ? ValueType(Q) : V.Type;
  switch (Type) {
    case EFI_IFR_TYPE_BUFFER:
      std::copy(V.Buffer.begin(), V.Buffer.end(), Storage.begin());
      break;
    case EFI_IFR_TYPE_STRING:
      if (!V.NoString) {
        // Each question keeps one string id, which later calls hand back to SetString.
        EFI_STRING_ID &Id = S.StringIds[Q.QuestionId];
        Id = SetString(S.Set.Handle, Id, V.Text);
        Passed->string = Id;
      }
      break;
    default:
      std::memcpy(Passed, &V.Raw, sizeof V.Raw);
      if (Type <= EFI_IFR_TYPE_BOOLEAN) Passed->u64 = V.Number;
      break;
  }

  EFI_STATUS Status = S.Access->Callback(S.Access, Action, Q.QuestionId, Type, Passed, Request);
  // Taken after the call, so the record shows the value as the driver left it.
  CallbackRecord Record{Action, Q.QuestionId, Type, {}, {}, Status, *Request};
  std::memcpy(&Record.Value, Passed, sizeof Record.Value);
  if (Type == EFI_IFR_TYPE_BUFFER) Record.Buffer.assign(Storage.begin(), Storage.begin() + V.Buffer.size());

  // What the driver gave back.
  if (!EFI_ERROR(Status)) {
    switch (Type) {
      case EFI_IFR_TYPE_BUFFER:
        // The length stays that of the value passed in, whatever the driver wrote.
        V.Buffer.assign(Storage.begin(), Storage.begin() + V.Buffer.size());
        break;
      case EFI_IFR_TYPE_STRING:
        if (!V.NoString && Passed->string != 0) V.Text = GetString(S.Set.Handle, Passed->string);
        break;
      default:
        std::memcpy(&V.Raw, Passed, sizeof V.Raw);
        if (Type <= EFI_IFR_TYPE_BOOLEAN) {
          // Types 0 to 3 are 1, 2, 4 and 8 bytes wide. Type 1 gives width 2 and mask 0xFFFF,
          // dropping stray upper bytes; width 8 skips the mask, as shifting by 64 is undefined.
          size_t Width = Type == EFI_IFR_TYPE_BOOLEAN ? 1 : (size_t)1 << Type;
          V.Number = Width == 8 ? Passed->u64 : Passed->u64 & ((1ULL << (8 * Width)) - 1);
        }
        break;
    }
    if (V.Undefined()) V.Type = Type;
  }
  if (Type == EFI_IFR_TYPE_STRING) {
    // Low byte first, so "A" is recorded as 41 00.
    for (char16_t C : V.Text) Record.Buffer.push_back((uint8_t)C), Record.Buffer.push_back((uint8_t)(C >> 8));
  }
  TheRecords().Callbacks.push_back(Record);
  return Status;
}

void ReparseWhenUpdated(Session &S) {
  Bytes Now = FormsPackageOf(S.Set.Handle, S.Set.Guid);
  // An empty package means that the set was not found; the old forms then stay in use.
  if (Now.empty() || Now == S.Set.Package) return;
  auto Updated = ParseFormSet(S.Set.Handle, &S.Set.Guid);
  if (!Updated) return;
  // The forms change; what the browser holds of the stores stays.
  for (auto &[Id, Store] : Updated->Stores) {
    auto Old = S.Set.Stores.find(Id);
    if (Old != S.Set.Stores.end()) Store = Old->second;
  }
  // Invalidates pointers into the old forms, so callers must look them up again.
  S.Set = std::move(*Updated);
}

}  // namespace formbrowser
