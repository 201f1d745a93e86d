// The form browser 2 and browser extension protocols, and the run of one
// form set: its forms shown one after the other through the display
// engine, the user's choices turned into value changes, navigation,
// actions, defaults and saves, and the driver's requests carried out.
#include "Display.h"

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>

#include <algorithm>

namespace formbrowser {
namespace {

// Runs a form set from opening to exit on behalf of the two protocols. SendForm opens a Session on
// the first usable handle and gives it to a FormSetRun, whose loop displays the current form,
// turns the answer into an action, a value change or a link, and then applies the requests
// gathered from the driver's callbacks. A link into another form set runs a nested FormSetRun on
// its own session. BrowserState holds what outlives a run: hot keys, scope and the stack of open
// sessions. Install has to come first, as it looks up the services used here.
struct BrowserState {
  EFI_HANDLE Handle = nullptr;
  std::vector<HotKey> Keys;
  BrowserSettingScope Scope = FormSetLevel;
  std::vector<Session *> Open;
};

BrowserState &State() {
  static BrowserState S;
  return S;
}

// Reads a little-endian 16-bit field, so the bytes 34 12 give 0x1234. A field beyond the end of a
// short opcode reads as 0, which callers take as "not given".
uint16_t Word(const Bytes &Op, size_t At) { return At + 2 <= Op.size() ? (uint16_t)(Op[At] | Op[At + 1] << 8) : 0; }

Form *FindForm(Session &S, EFI_FORM_ID Id) {
  for (auto &F : S.Set.Forms)
    if (F.FormId == Id) return &F;
  return nullptr;
}

// Walks the nodes up to and including the end node, so a 12-byte node followed by the 4-byte end
// node gives 16.
size_t DevicePathSize(const uint8_t *Path) {
  size_t Size = 0;
  for (;;) {
    size_t Length = Path[Size + 2] | Path[Size + 3] << 8;
    // A node is at least its 4-byte header. A smaller length would stall or misalign the walk, so
    // the path counts as having no size and the caller stores an empty one.
    if (Length < 4) return 0;
    Size += Length;
    if (Path[Size - Length] == END_DEVICE_PATH_TYPE && Path[Size - Length + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return Size;
  }
}

// The driver behind a package list: its handle, configuration access and
// device path.
void FindDriver(Session &S) {
  // Cleared first, so that an early return leaves a session without a driver rather than with the
  // previous one's pointers.
  S.DriverHandle = nullptr;
  S.Access = nullptr;
  S.DevicePath.clear();
  if (EFI_ERROR(Hii().Database->GetPackageListHandle(Hii().Database, S.Set.Handle, &S.DriverHandle)) ||
      S.DriverHandle == nullptr)
    return;
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Bs()->HandleProtocol(S.DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Interface)))
    S.Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
  if (!EFI_ERROR(Bs()->HandleProtocol(S.DriverHandle, &gEfiDevicePathProtocolGuid, &Interface)) && Interface != nullptr) {
    const uint8_t *Path = static_cast<const uint8_t *>(Interface);
    // Copied, because the session still needs the bytes when Reconnect disconnects the controller
    // they came from.
    S.DevicePath.assign(Path, Path + DevicePathSize(Path));
  }
}

// A failed parse leaves S untouched, which lets SendForm try the next handle with the same
// session. The parsed set is stored first because FindDriver reads its handle.
bool OpenSession(Session &S, EFI_HII_HANDLE Handle, const EFI_GUID *Guid) {
  auto Set = ParseFormSet(Handle, Guid);
  if (!Set) return false;
  S.Set = std::move(*Set);
  FindDriver(S);
  OpenStores(S);
  return true;
}

std::vector<EFI_HII_HANDLE> AllHandles() {
  UINTN Size = 0;
  std::vector<EFI_HII_HANDLE> Handles;
  // The call without a buffer only asks for the size. An empty database does not answer "buffer
  // too small", so it gives an empty list here.
  if (Hii().Database->ListPackageLists(Hii().Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL)
    return Handles;
  Handles.resize(Size / sizeof(EFI_HII_HANDLE));
  if (EFI_ERROR(Hii().Database->ListPackageLists(Hii().Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.data())))
    Handles.clear();
  return Handles;
}

bool HoldsFormSet(EFI_HII_HANDLE Handle, const EFI_GUID &Guid) { return ParseFormSet(Handle, &Guid).has_value(); }

// The text of a package list's driver device path, for form-set links that
// name their target by device path.
std::u16string DevicePathTextOf(EFI_HII_HANDLE Handle) {
  // A bare session with only the handle filled in is enough for FindDriver; no form set is parsed
  // and no store is opened.
  Session Probe;
  Probe.Set.Handle = Handle;
  FindDriver(Probe);
  if (Probe.DevicePath.empty()) return {};
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, (VOID **)&ToText))) return {};
  CHAR16 *Text = ToText->ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Probe.DevicePath.data()),
                                                 FALSE, FALSE);
  if (Text == nullptr) return {};
  std::u16string Out(Text);
  // The protocol allocates the text from pool and leaves it to the caller to free, hence the copy
  // into Out first.
  Bs()->FreePool(Text);
  return Out;
}

// Collects what callbacks ask for while statements are being walked. Apply carries the list out
// afterwards, since a request may change the current form or end the run.
struct Requests {
  std::vector<EFI_BROWSER_ACTION_REQUEST> List;
  void Add(EFI_BROWSER_ACTION_REQUEST R) {
    if (R != EFI_BROWSER_ACTION_REQUEST_NONE) List.push_back(R);
  }
};

// What a shown status pop-up is about, so that its answer is understood.
enum class StatusKind { Plain, SaveFailed, NoSubmit, Reconnect };

// One level of the path the user took through the forms. Highlight is filled in when a deeper form
// is entered, so that GoBack can return to the same question.
struct FormEntry {
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID Highlight;
};

class FormSetRun {
 public:
  FormSetRun(Session &S, const EFI_SCREEN_DESCRIPTOR *Screen, FormDisplayProtocol *Display)
      : S_(S), Screen_(Screen), Display_(Display) {}

  EFI_STATUS Run(EFI_FORM_ID FormId);

 private:
  EFI_FORM_ID Current() const { return Stack_.back().FormId; }
  void CallForm(EFI_FORM_ID FormId, EFI_BROWSER_ACTION Action, Requests &R);
  void Enter(EFI_FORM_ID FormId, EFI_QUESTION_ID Highlight);
  void Refresh();
  void HandleAction(const UserInputRecord &Input);
  void HandleStatusAnswer(StatusKind Kind, UINT32 Action);
  void Select(Statement &Q, const UserInputRecord &Input, Requests &R);
  void ChangeValue(Statement &Q, Value New, Requests &R);
  void Goto(Statement &Q, Requests &R);
  void Act(Statement &Q, Requests &R);
  void Apply(const Requests &R);
  void GoBack(bool Ask);
  void ExitFormSet(bool Ask);
  bool Save(bool Exiting);
  void Defaults(uint16_t DefaultId);
  void Reconnect();
  void ShowStatusNow(uint32_t Code);
  // Keeps a single status for the next pass of the loop in Run; a later call before that display
  // replaces an earlier one.
  void SetPending(uint32_t Code, StatusKind Kind, const Bytes &CheckOpCode = {}) {
    Pending_.Code = Code;
    Pending_.CheckOpCode = CheckOpCode;
    Kind_ = Kind;
  }

  Session &S_;
  const EFI_SCREEN_DESCRIPTOR *Screen_;
  FormDisplayProtocol *Display_;
  // The last entry is the current form. Current() reads it without a check, so the stack must not
  // be empty once Enter has run.
  std::vector<FormEntry> Stack_;
  EFI_QUESTION_ID Highlight_ = 0;
  // Code 0 means that no status is waiting. Run clears it after each display.
  PendingStatus Pending_;
  StatusKind Kind_ = StatusKind::Plain;
  // Set by ExitFormSet alone. It ends the loop in Run and stops Apply from carrying out further
  // requests.
  bool Leave_ = false;
};

// Offers the action to each callback question of the form and gathers the requests without acting
// on them. A missing form or a driver without configuration access makes it do nothing.
void FormSetRun::CallForm(EFI_FORM_ID FormId, EFI_BROWSER_ACTION Action, Requests &R) {
  Form *F = FindForm(S_, FormId);
  if (F == nullptr || S_.Access == nullptr) return;
  // Callbacks may update the forms package; the parsed form set stays as it
  // is until the next display, so the walk is over stable statements.
  for (auto &Owned : F->Statements) {
    Statement &Q = *Owned;
    if (!Q.IsQuestion || (Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) continue;
    Value V = QuestionValue(S_, Q);
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_STATUS Status = CallCallback(S_, Action, Q, V, &Request);
    R.Add(Request);
    // A driver tells the values of questions without storage when asked.
    if (Action == EFI_BROWSER_ACTION_RETRIEVE && !EFI_ERROR(Status) && (Q.VarStoreId == 0 || StorageWidth(S_, Q) == 0))
      SetQuestionValue(S_, Q, V);
  }
}

void FormSetRun::Enter(EFI_FORM_ID FormId, EFI_QUESTION_ID Highlight) {
  // Pushed before the callbacks run, because the requests applied below may save, go back or exit,
  // and these work on the current form.
  Stack_.push_back({FormId, 0});
  Highlight_ = Highlight;
  S_.CurrentForm = FormId;
  Requests R;
  CallForm(FormId, EFI_BROWSER_ACTION_FORM_OPEN, R);
  CallForm(FormId, EFI_BROWSER_ACTION_RETRIEVE, R);
  // May itself move to another form through GoBack or set Leave_, so callers cannot assume that
  // FormId is still current after Enter.
  Apply(R);
}

void FormSetRun::Refresh() {
  Form *F = FindForm(S_, Current());
  if (F == nullptr) return;
  Requests R;
  for (auto &Owned : F->Statements) {
    Statement &Q = *Owned;
    if (!Q.IsQuestion || !Refreshes(Q)) continue;
    // Reloaded before the value is read below, so that the callback is offered what the store
    // holds now.
    if (Q.VarStoreId != 0) ReloadStore(S_, Q.VarStoreId);
    if ((Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) && S_.Access != nullptr) {
      Value V = QuestionValue(S_, Q);
      EFI_BROWSER_ACTION_REQUEST Request;
      if (!EFI_ERROR(CallCallback(S_, EFI_BROWSER_ACTION_RETRIEVE, Q, V, &Request)) && Q.VarStoreId == 0)
        SetQuestionValue(S_, Q, V);
      R.Add(Request);
    }
  }
  Apply(R);
}

EFI_STATUS FormSetRun::Run(EFI_FORM_ID FormId) {
  if (S_.Set.Forms.empty()) return EFI_NOT_FOUND;
  // Form id 0 stands for the first form of the set.
  if (FormId == 0) FormId = S_.Set.Forms.front().FormId;
  if (FindForm(S_, FormId) == nullptr) return EFI_NOT_FOUND;
  Enter(FormId, 0);

  EFI_STATUS Result = EFI_SUCCESS;
  while (!Leave_) {
    // Must come before FindForm: a reparse replaces the parsed forms, and with them each Form and
    // Statement pointer taken earlier.
    ReparseWhenUpdated(S_);
    Form *F = FindForm(S_, Current());
    if (F == nullptr) {
      // An update took the form away.
      GoBack(false);
      continue;
    }
    DisplayFrame Frame;
    BuildDisplay(S_, *F, Pending_, Highlight_, Screen_, Frame);
    RecordShownForm(S_.Set.Guid, F->FormId);
    UserInputRecord Input{};
    EFI_STATUS Status = Display_->ShowForm(&Frame.Form, &Input);
    // The status is taken out before the answer is handled, because handling it may set a new one
    // that belongs to the next display.
    bool StatusShown = Pending_.Code != 0;
    StatusKind Kind = Kind_;
    Pending_ = PendingStatus{};
    Kind_ = StatusKind::Plain;
    if (EFI_ERROR(Status)) {
      Result = Status;
      break;
    }
    // The engine answers with a pointer to its own statement. Owners leads from that back to the
    // parsed one; a pointer not found there counts as no choice.
    Statement *Chosen = nullptr;
    if (Input.ChosenStatement != nullptr) {
      auto It = Frame.Owners.find(Input.ChosenStatement);
      if (It != Frame.Owners.end()) Chosen = It->second;
    }
    if (Chosen != nullptr && Chosen->IsQuestion && Chosen->QuestionId != 0) Highlight_ = Chosen->QuestionId;

    Requests R;
    // An answer to a status pop-up is read only as that. Its action bits mean something else than
    // in HandleAction, where for example a discard can be combined with an exit.
    if (StatusShown) {
      HandleStatusAnswer(Kind, Input.RequestedAction);
    } else if (Input.RequestedAction != 0) {
      HandleAction(Input);
    } else if (Chosen != nullptr) {
      Select(*Chosen, Input, R);
    }
    if (Input.NewValue.Buffer != nullptr) {
      // A password's text goes no further than the driver.
      std::memset(Input.NewValue.Buffer, 0, Input.NewValue.BufferLen);
      Bs()->FreePool(Input.NewValue.Buffer);
    }
    // Comes last, as a request may leave the form that Chosen belongs to.
    Apply(R);
  }
  // A nested run ends the display too, before its parent's loop shows a form again.
  Display_->ExitDisplay();
  return Result;
}

void FormSetRun::HandleStatusAnswer(StatusKind Kind, UINT32 Action) {
  // For this question "go to form" means save and leave, and "discard" means drop the changes and
  // leave. Any other answer, or a save that fails, keeps the form set open.
  if (Kind == StatusKind::Reconnect) {
    if (Action & BrowserActionGotoForm) {
      if (Save(true)) ExitFormSet(false);
    } else if (Action & BrowserActionDiscard) {
      DiscardStores(S_);
      ExitFormSet(false);
    }
    return;
  }
  if (Action & BrowserActionDiscard) DiscardStores(S_);
  // FailedForm and FailedQuestion were noted by Save when a no-submit condition held. The form is
  // looked up again, as an update may have removed it since.
  if ((Action & BrowserActionGotoForm) && S_.FailedForm != 0 && FindForm(S_, S_.FailedForm) != nullptr) {
    if (S_.FailedForm == Current()) {
      Highlight_ = S_.FailedQuestion;
    } else {
      Requests R;
      CallForm(Current(), EFI_BROWSER_ACTION_FORM_CLOSE, R);
      // Has to be stored before Enter, which pushes a new entry and overwrites Highlight_.
      Stack_.back().Highlight = Highlight_;
      Enter(S_.FailedForm, S_.FailedQuestion);
      Apply(R);
    }
  }
}

void FormSetRun::Defaults(uint16_t DefaultId) {
  // Only the form level scope limits the defaults to the current form; the other scopes pass 0 as
  // the form id.
  LoadDefaults(S_, DefaultId, Scope() == FormLevel ? Current() : 0);
}

void FormSetRun::HandleAction(const UserInputRecord &Input) {
  // The action is a set of bits handled in a fixed order: discard, defaults, submit, then reset or
  // exit. Form exit and "none" are handled alone and ignore the other bits.
  UINT32 Action = Input.RequestedAction;
  if (Action & BrowserActionFormExit) {
    GoBack(true);
    return;
  }
  if (Action & BrowserActionNone) {
    Refresh();
    return;
  }
  if (Action & BrowserActionDiscard) DiscardStores(S_);
  if (Action & BrowserActionDefault) Defaults(Input.DefaultStoreId);
  // A failed save stops here, so that submit with exit or reset keeps the user in the form set
  // with the reason on display.
  if ((Action & BrowserActionSubmit) && !Save(false)) return;
  if (Action & BrowserActionReset) S_.ResetRequired = true;
  if (Action & (BrowserActionReset | BrowserActionExit))
    ExitFormSet((Action & (BrowserActionSubmit | BrowserActionDiscard)) == 0);
}

void FormSetRun::Select(Statement &Q, const UserInputRecord &Input, Requests &R) {
  switch (Q.Op) {
    case EFI_IFR_REF_OP:
      Goto(Q, R);
      return;
    case EFI_IFR_ACTION_OP:
      Act(Q, R);
      return;
    case EFI_IFR_RESET_BUTTON_OP:
      Defaults(Word(Q.OpCode, OFFSET_OF(EFI_IFR_RESET_BUTTON, DefaultId)));
      return;
    default:
      break;
  }
  if (!Q.IsQuestion) return;
  // A password flow that changed nothing hands back no text.
  if (Q.Op == EFI_IFR_PASSWORD_OP && Input.NewValue.Buffer == nullptr) return;
  Value New = FromEngineValue(S_, Q, Input.NewValue);
  ChangeValue(Q, New, R);
  if (Q.Op == EFI_IFR_PASSWORD_OP) std::fill(New.Text.begin(), New.Text.end(), u'\0');
}

// Order matters here: the driver may veto or replace the value (CHANGING), then it is stored,
// checked for inconsistency, announced (CHANGED) and last checked for warnings. A refusal after
// storing puts Old back.
void FormSetRun::ChangeValue(Statement &Q, Value New, Requests &R) {
  Value Old = QuestionValue(S_, Q);
  bool Callback = (Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) != 0 && S_.Access != nullptr;
  EFI_BROWSER_ACTION_REQUEST Request;
  if (Callback) {
    Value Offered = New;
    EFI_STATUS Status = CallCallback(S_, EFI_BROWSER_ACTION_CHANGING, Q, Offered, &Request);
    R.Add(Request);
    // EFI_UNSUPPORTED means that the driver has no opinion, so the user's value goes on unchanged.
    // Other errors drop the change before anything is stored.
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) return;
    if (!EFI_ERROR(Status)) New = Offered;
  }
  // A password without a store is the driver's alone: the browser keeps
  // no copy of its text.
  bool Kept = !(Q.Op == EFI_IFR_PASSWORD_OP && (Q.VarStoreId == 0 || StorageWidth(S_, Q) == 0));
  if (Kept) SetQuestionValue(S_, Q, New);
  for (const Check &C : Q.Checks) {
    if (C.OpCode[0] == EFI_IFR_INCONSISTENT_IF_OP && IsTrue(Evaluate(S_, C.Expr, &Q))) {
      SetQuestionValue(S_, Q, Old);
      // The status carries the opcode of the check that held. Only the first one is reported, and
      // the driver gets no CHANGED call.
      SetPending(BROWSER_STATUS_INCONSISTENT_IF, StatusKind::Plain, C.OpCode);
      return;
    }
  }
  if (Callback) {
    Value Changed = New;
    EFI_STATUS Status = CallCallback(S_, EFI_BROWSER_ACTION_CHANGED, Q, Changed, &Request);
    R.Add(Request);
    // The driver refused the value (it has told the user why).
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
      SetQuestionValue(S_, Q, Old);
      return;
    }
  }
  // A warning does not undo the change, so it is evaluated only after the driver has accepted the
  // value.
  for (const Check &C : Q.Checks) {
    if (C.OpCode[0] == EFI_IFR_WARNING_IF_OP && IsTrue(Evaluate(S_, C.Expr, &Q))) {
      SetPending(BROWSER_STATUS_WARNING_IF, StatusKind::Plain, C.OpCode);
      break;
    }
  }
  // Only noted here. Save turns these into ResetRequired and ReconnectRequired, as a change that
  // is never saved needs neither.
  if (Q.QuestionFlags & EFI_IFR_FLAG_RESET_REQUIRED) S_.ResetOnSave = true;
  if (Q.QuestionFlags & EFI_IFR_FLAG_RECONNECT_REQUIRED) S_.ReconnectOnSave = true;
}

void FormSetRun::Goto(Statement &Q, Requests &R) {
  // The length of the opcode tells how much of the target it names. After 13 bytes of headers come
  // the form id, question id, form set GUID and device path string, ending at bytes 15, 17, 33 and
  // 35. A 17-byte link thus names a form and a question and leaves the rest zero.
  const Bytes &Op = Q.OpCode;
  EFI_FORM_ID FormId = Op.size() >= 15 ? Word(Op, 13) : 0;
  EFI_QUESTION_ID Target = Op.size() >= 17 ? Word(Op, 15) : 0;
  EFI_GUID FormSet{};
  if (Op.size() >= 33) std::memcpy(&FormSet, Op.data() + 17, sizeof FormSet);
  EFI_STRING_ID DevicePath = Op.size() >= 35 ? Word(Op, 33) : 0;
  if (Op.size() < 15) {
    // The target is the question's value.
    Value V = QuestionValue(S_, Q);
    FormId = V.Raw.ref.FormId;
    Target = V.Raw.ref.QuestionId;
    FormSet = V.Raw.ref.FormSetGuid;
    DevicePath = V.Raw.ref.DevicePath;
  }

  if ((Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) && S_.Access != nullptr) {
    Value V = QuestionValue(S_, Q);
    EFI_BROWSER_ACTION_REQUEST Request;
    EFI_STATUS Status = CallCallback(S_, EFI_BROWSER_ACTION_CHANGING, Q, V, &Request);
    R.Add(Request);
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) return;
    Status = CallCallback(S_, EFI_BROWSER_ACTION_CHANGED, Q, V, &Request);
    R.Add(Request);
  }

  static const EFI_GUID Zero{};
  // A zero GUID and the GUID of the running set both mean a link within this form set.
  bool OtherSet = std::memcmp(&FormSet, &Zero, sizeof Zero) != 0 && std::memcmp(&FormSet, &S_.Set.Guid, sizeof Zero) != 0;
  if (DevicePath != 0 || OtherSet) {
    EFI_HII_HANDLE Handle = nullptr;
    if (DevicePath != 0) {
      std::u16string Wanted = GetString(S_.Set.Handle, DevicePath);
      // A candidate must match the device path text and, when the link also names another form
      // set, hold that set. An empty wanted text matches nothing, otherwise each handle without a
      // path would fit.
      for (EFI_HII_HANDLE Candidate : AllHandles())
        if (!Wanted.empty() && DevicePathTextOf(Candidate) == Wanted &&
            (!OtherSet || HoldsFormSet(Candidate, FormSet))) {
          Handle = Candidate;
          break;
        }
      if (Handle == nullptr) {
        SetPending(BROWSER_STATUS_DEVICE_PATH_FAIL, StatusKind::Plain);
        return;
      }
    } else {
      for (EFI_HII_HANDLE Candidate : AllHandles())
        if (HoldsFormSet(Candidate, FormSet)) {
          Handle = Candidate;
          break;
        }
      if (Handle == nullptr) {
        SetPending(BROWSER_STATUS_FORM_NOT_FOUND, StatusKind::Plain);
        return;
      }
    }
    // Lives on this stack frame, and OpenSessions holds only a pointer to it, so the push and pop
    // must enclose the nested run. The parent stays open beneath it with its own form stack.
    Session Child;
    if (!OpenSession(Child, Handle, OtherSet ? &FormSet : nullptr)) {
      SetPending(BROWSER_STATUS_FORM_NOT_FOUND, StatusKind::Plain);
      return;
    }
    OpenSessions().push_back(&Child);
    EFI_STATUS Status = FormSetRun(Child, Screen_, Display_).Run(FormId);
    OpenSessions().pop_back();
    if (Status == EFI_NOT_FOUND) SetPending(BROWSER_STATUS_FORM_NOT_FOUND, StatusKind::Plain);
    // Passed upwards through each level of nesting, so that SendForm can report it to its caller
    // in ActionRequest.
    S_.ResetRequired = S_.ResetRequired || Child.ResetRequired;
    return;
  }

  // A link to the current form only moves the highlight. The form is neither closed nor opened
  // again, and its callbacks are not called.
  if (FormId == 0 || FormId == Current()) {
    if (Target != 0) Highlight_ = Target;
    return;
  }
  Form *F = FindForm(S_, FormId);
  if (F == nullptr) {
    SetPending(BROWSER_STATUS_FORM_NOT_FOUND, StatusKind::Plain);
    return;
  }
  if (ConditionHolds(S_, F->Conditions, ConditionKind::Suppress) || ConditionHolds(S_, F->Conditions, ConditionKind::Disable)) {
    SetPending(BROWSER_STATUS_FORM_SUPPRESSED, StatusKind::Plain);
    return;
  }
  // The current form is closed while it is still on top of the stack. Its highlight is set to the
  // link itself, so that going back lands on the link just followed.
  CallForm(Current(), EFI_BROWSER_ACTION_FORM_CLOSE, R);
  Stack_.back().Highlight = Q.QuestionId != 0 ? Q.QuestionId : Highlight_;
  Enter(FormId, Target);
}

void FormSetRun::Act(Statement &Q, Requests &R) {
  // An action opcode too short to hold a configuration string gives 0, which skips the RouteConfig
  // call.
  EFI_STRING_ID Config = Q.OpCode.size() >= sizeof(EFI_IFR_ACTION) ? Word(Q.OpCode, OFFSET_OF(EFI_IFR_ACTION, QuestionConfig)) : 0;
  if (Config != 0) {
    std::u16string Text = GetString(S_.Set.Handle, Config);
    if (!Text.empty()) CallRouteConfig(S_, Text);
  }
  if ((Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0 || S_.Access == nullptr) return;
  Value V;
  V.Type = EFI_IFR_TYPE_ACTION;
  V.Raw.string = Config;
  EFI_BROWSER_ACTION_REQUEST Request;
  EFI_STATUS Status = CallCallback(S_, EFI_BROWSER_ACTION_CHANGING, Q, V, &Request);
  R.Add(Request);
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) return;
  CallCallback(S_, EFI_BROWSER_ACTION_CHANGED, Q, V, &Request);
  R.Add(Request);
}

void FormSetRun::Apply(const Requests &R) {
  for (EFI_BROWSER_ACTION_REQUEST Request : R.List) {
    // Once a request has ended the run, the rest are dropped, since their form set is already
    // closed.
    if (Leave_) return;
    switch (Request) {
      case EFI_BROWSER_ACTION_REQUEST_RESET:
        S_.ResetRequired = true;
        DiscardStores(S_);
        ExitFormSet(false);
        break;
      case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
        Save(false);
        break;
      case EFI_BROWSER_ACTION_REQUEST_EXIT:
        DiscardStores(S_);
        ExitFormSet(false);
        break;
      case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
        // A save that fails stays on the form, where the pending status explains why.
        if (Save(false)) GoBack(false);
        break;
      case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
        DiscardStores(S_);
        GoBack(false);
        break;
      case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
        DiscardStores(S_);
        break;
      case EFI_BROWSER_ACTION_REQUEST_RECONNECT:
        // Only marked; the reconnect itself waits for ExitFormSet.
        S_.ReconnectRequired = true;
        break;
      default:
        break;
    }
  }
}

// On the first form, going back means leaving the form set, and only then is Ask used. Changes
// made on deeper forms stay in the browser's copy without a question.
void FormSetRun::GoBack(bool Ask) {
  if (Stack_.size() <= 1) {
    ExitFormSet(Ask);
    return;
  }
  Requests R;
  CallForm(Current(), EFI_BROWSER_ACTION_FORM_CLOSE, R);
  Stack_.pop_back();
  // The parent is popped as well because Enter pushes it again, which also repeats its open and
  // retrieve callbacks. From [1, 2] the stack goes to [1], then empty, then [1].
  FormEntry Parent = Stack_.back();
  Stack_.pop_back();
  Enter(Parent.FormId, Parent.Highlight);
  Apply(R);
}

// Returns false with a status pending if a no-submit condition holds or the stores cannot be
// written. Conditions are checked over all forms before anything is submitted, and those of
// suppressed questions are passed over.
bool FormSetRun::Save(bool Exiting) {
  for (auto &F : S_.Set.Forms)
    for (auto &Q : F.Statements)
      for (const Check &C : Q->Checks)
        if (C.OpCode[0] == EFI_IFR_NO_SUBMIT_IF_OP && !ConditionHolds(S_, Q->Conditions, ConditionKind::Suppress) &&
            IsTrue(Evaluate(S_, C.Expr, Q.get()))) {
          S_.FailedForm = F.FormId;
          S_.FailedQuestion = Q->QuestionId;
          SetPending(Exiting ? BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF : BROWSER_STATUS_NO_SUBMIT_IF, StatusKind::NoSubmit,
                     C.OpCode);
          return false;
        }
  if (!SubmitStores(S_)) {
    SetPending(BROWSER_STATUS_SUBMIT_FAIL, StatusKind::SaveFailed);
    return false;
  }
  std::vector<Statement *> Submitted;
  for (auto &F : S_.Set.Forms)
    for (auto &Q : F.Statements)
      if (Q->IsQuestion && (Q->QuestionFlags & EFI_IFR_FLAG_CALLBACK)) Submitted.push_back(Q.get());
  Requests R;
  for (Statement *Q : Submitted) {
    Value V = QuestionValue(S_, *Q);
    EFI_BROWSER_ACTION_REQUEST Request;
    CallCallback(S_, EFI_BROWSER_ACTION_SUBMITTED, *Q, V, &Request);
  }
  S_.ResetRequired = S_.ResetRequired || S_.ResetOnSave;
  S_.ReconnectRequired = S_.ReconnectRequired || S_.ReconnectOnSave;
  // Cleared after being carried over, so that a later save without such changes does not count
  // them again.
  S_.ResetOnSave = S_.ReconnectOnSave = false;
  return true;
}

// Shows a status at once instead of through Pending_, because Reconnect runs while the form set is
// closing and the loop will not display again. The answer is not used.
void FormSetRun::ShowStatusNow(uint32_t Code) {
  Form *F = FindForm(S_, Current());
  if (F == nullptr) return;
  PendingStatus Status;
  Status.Code = Code;
  DisplayFrame Frame;
  BuildDisplay(S_, *F, Status, 0, Screen_, Frame);
  UserInputRecord Input{};
  Display_->ShowForm(&Frame.Form, &Input);
}

void FormSetRun::Reconnect() {
  // The controller is the handle whose device path the driver's handle
  // path continues.
  if (S_.DevicePath.empty()) return;
  ShowStatusNow(BROWSER_STATUS_RECONNECT_REQUIRED);
  EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(S_.DevicePath.data());
  EFI_HANDLE Controller = nullptr;
  // Moves Path to the part that the found handle does not cover. Only the pointer moves; the bytes
  // in S_.DevicePath stay as they are.
  EFI_STATUS Status = Bs()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Path, &Controller);
  if (!EFI_ERROR(Status)) {
    Bs()->DisconnectController(Controller, nullptr, nullptr);
    Status = Bs()->ConnectController(Controller, nullptr, nullptr, TRUE);
  }
  if (EFI_ERROR(Status)) ShowStatusNow(BROWSER_STATUS_RECONNECT_FAILED);
}

void FormSetRun::ExitFormSet(bool Ask) {
  if (Ask && HasChanges(S_)) {
    // Changes that need a reconnect are asked about with a status pop-up, so this returns to the
    // loop and HandleStatusAnswer finishes the exit.
    if (S_.ReconnectOnSave) {
      SetPending(BROWSER_STATUS_RECONNECT_SUBMIT_CONFIRM, StatusKind::Reconnect);
      return;
    }
    UINTN Choice = Display_->ConfirmDataChange();
    if (Choice == BrowserActionSubmit) {
      // If the save fails, the run goes on and the next display gives the reason.
      if (!Save(true)) return;
    } else if (Choice == BrowserActionDiscard) {
      DiscardStores(S_);
    } else {
      return;
    }
  }
  Requests R;
  // Comes before Reconnect, because disconnecting can stop the driver that these callbacks go to.
  CallForm(Current(), EFI_BROWSER_ACTION_FORM_CLOSE, R);
  if (S_.ReconnectRequired) Reconnect();
  Leave_ = true;
}

//
// Protocol members.
//
EFI_STATUS EFIAPI SendForm(CONST EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *Handles, UINTN HandleCount,
                           EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, CONST EFI_SCREEN_DESCRIPTOR *Screen,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Handles == nullptr || HandleCount == 0) return EFI_INVALID_PARAMETER;
  // Set before the first failure below, so that the caller reads a defined value whatever the
  // result.
  if (ActionRequest != nullptr) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  FormDisplayProtocol *Display = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(&FormDisplayProtocolGuid, nullptr, (VOID **)&Display))) return EFI_NOT_READY;
  Session S;
  bool Opened = false;
  // The first handle that opens wins; null handles and those without a matching form set are
  // skipped.
  for (UINTN I = 0; I < HandleCount && !Opened; I++)
    Opened = Handles[I] != nullptr && OpenSession(S, Handles[I], FormSetGuid);
  if (!Opened) return EFI_NOT_FOUND;
  OpenSessions().push_back(&S);
  EFI_STATUS Status = FormSetRun(S, Screen, Display).Run(FormId);
  OpenSessions().pop_back();
  if (ActionRequest != nullptr && S.ResetRequired) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_RESET;
  return Status;
}

EFI_STATUS EFIAPI BrowserCallback(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                  BOOLEAN RetrieveData, CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName) {
  if (ResultsDataSize == nullptr || (!RetrieveData && ResultsData == nullptr)) return EFI_INVALID_PARAMETER;
  auto &Open = OpenSessions();
  // Newest session first, so a nested form set answers before its parent. EFI_NOT_FOUND passes the
  // question on to the next one; any other result is final.
  for (auto It = Open.rbegin(); It != Open.rend(); ++It) {
    EFI_STATUS Status = BrowserData(**It, ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName);
    if (Status != EFI_NOT_FOUND) return Status;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetScope(BrowserSettingScope NewScope) {
  if (NewScope > SystemLevel) return EFI_INVALID_PARAMETER;
  Scope() = NewScope;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsBrowserDataModified() {
  for (Session *S : OpenSessions())
    if (HasChanges(*S)) return TRUE;
  return FALSE;
}

// Hot keys are told apart by scan code. Registering a known one replaces its entry, and action 0
// removes it, with EFI_NOT_FOUND if there was none.
EFI_STATUS EFIAPI RegisterHotKey(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId, EFI_STRING HelpString) {
  if (KeyData == nullptr) return EFI_INVALID_PARAMETER;
  auto &Keys = HotKeys();
  auto Same = [&](const HotKey &K) { return K.Key.ScanCode == KeyData->ScanCode; };
  if (Action == 0) {
    size_t Before = Keys.size();
    std::erase_if(Keys, Same);
    return Keys.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  HotKey Key{*KeyData, Action, DefaultId, HelpString != nullptr ? std::u16string(HelpString) : std::u16string()};
  auto It = std::find_if(Keys.begin(), Keys.end(), Same);
  if (It != Keys.end()) *It = Key;
  else Keys.push_back(Key);
  return EFI_SUCCESS;
}

EFI_FORM_BROWSER2_PROTOCOL mBrowser2 = {SendForm, BrowserCallback};
FormBrowserExtensionProtocol mExtension = {SetScope, IsBrowserDataModified, RegisterHotKey};

}  // namespace

std::vector<HotKey> &HotKeys() { return State().Keys; }
BrowserSettingScope &Scope() { return State().Scope; }
std::vector<Session *> &OpenSessions() { return State().Open; }

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable) {
  // Also resets Handle to null, which makes the install call below create a new handle instead of
  // adding to one from an earlier firmware.
  State() = BrowserState{};
  ClearRecords();
  Services &H = Hii();
  H = Services{};
  H.SystemTable = SystemTable;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  if (EFI_ERROR(Boot->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&H.Database)) ||
      EFI_ERROR(Boot->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, (VOID **)&H.Strings)) ||
      EFI_ERROR(Boot->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&H.Routing)))
    return EFI_NOT_READY;
  return Boot->InstallMultipleProtocolInterfaces(&State().Handle, &gEfiFormBrowser2ProtocolGuid, &mBrowser2,
                                                 &FormBrowserExtensionProtocolGuid, &mExtension, nullptr);
}

EFI_STATUS SendFormSet(const EFI_GUID &FormSet, EFI_FORM_ID Form, EFI_BROWSER_ACTION_REQUEST *ActionRequest,
                       const EFI_SCREEN_DESCRIPTOR *Screen) {
  for (EFI_HII_HANDLE Handle : AllHandles()) {
    if (!HoldsFormSet(Handle, FormSet)) continue;
    // A copy, as the protocol takes a pointer to a GUID that is not const.
    EFI_GUID Guid = FormSet;
    return mBrowser2.SendForm(&mBrowser2, &Handle, 1, &Guid, Form, Screen, ActionRequest);
  }
  return EFI_NOT_FOUND;
}

std::vector<EFI_GUID> FormSets() {
  std::vector<EFI_GUID> Out;
  for (EFI_HII_HANDLE Handle : AllHandles())
    for (const EFI_GUID &G : FormSetGuidsOf(Handle))
      if (std::none_of(Out.begin(), Out.end(), [&](const EFI_GUID &O) { return std::memcmp(&O, &G, sizeof G) == 0; }))
        Out.push_back(G);
  return Out;
}

}  // namespace formbrowser
