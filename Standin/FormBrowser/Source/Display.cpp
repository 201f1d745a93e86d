// One display of a form for the display engine: the records of the form
// display protocol built from the open form set, and the engine's answer
// turned back into the browser's values.
#include "Display.h"

#include <Library/HiiLib.h>

#include <algorithm>

namespace formbrowser {
namespace {

void InitListHead(LIST_ENTRY *Head) { Head->ForwardLink = Head->BackLink = Head; }

// Entry goes in just before Head, which is the tail of the circular list. Head->BackLink must
// still name the old tail when the third line links it forward, so it is overwritten last.
void InsertTailList(LIST_ENTRY *Head, LIST_ENTRY *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

// The password check the engine runs through the browser: the driver's
// Callback(CHANGING) with the typed text (NULL: string id 0, which resets
// the driver's password state).
Session *mValidatorSession = nullptr;
DisplayFrame *mValidatorFrame = nullptr;

EFI_STATUS EFIAPI ValidatePassword(FormDisplayForm *, FormDisplayStatement *Record, EFI_STRING Password) {
  if (mValidatorSession == nullptr || mValidatorFrame == nullptr) return EFI_UNSUPPORTED;
  // Owners leads from the engine's record back to the statement. Records for opcodes outside the
  // forms and the check record are not entered there, so for them the answer is EFI_UNSUPPORTED.
  auto It = mValidatorFrame->Owners.find(Record);
  if (It == mValidatorFrame->Owners.end()) return EFI_UNSUPPORTED;
  Statement &Q = *It->second;
  if ((Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0 || mValidatorSession->Access == nullptr) return EFI_UNSUPPORTED;
  Value V;
  V.Type = EFI_IFR_TYPE_STRING;
  V.NoString = Password == nullptr;
  if (Password != nullptr) V.Text = Password;
  EFI_BROWSER_ACTION_REQUEST Request;
  return CallCallback(*mValidatorSession, EFI_BROWSER_ACTION_CHANGING, Q, V, &Request);
}

// Runs as the notify function of the timer and the group events; Context is the frame's Refresh
// event, so different sources end in the single event the engine is given.
VOID EFIAPI SignalRefresh(EFI_EVENT, VOID *Context) { Bs()->SignalEvent(static_cast<EFI_EVENT>(Context)); }

bool Suppressed(Session &S, const Statement &Q) {
  return ConditionHolds(S, Q.Conditions, ConditionKind::Suppress) || ConditionHolds(S, Q.Conditions, ConditionKind::Disable);
}

// The record points at the caller's opcode bytes and does not copy them, so these must outlive it.
// An empty list head points at itself, which ties the record to its address: it must not be moved
// afterwards.
void InitRecord(FormDisplayStatement &R, const Bytes &OpCode) {
  R.Signature = FORM_DISPLAY_STATEMENT_SIGNATURE;
  R.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<uint8_t *>(OpCode.data()));
  InitListHead(&R.NestedStatements);
  InitListHead(&R.Options);
}

void FillValue(Session &S, Statement &Q, DisplayFrame &Frame, ValueRecord &Out) {
  std::memset(&Out, 0, sizeof Out);
  if (!Q.IsQuestion) return;
  Value V = QuestionValue(S, Q);
  Out.Type = V.Type;
  switch (V.Type) {
    case EFI_IFR_TYPE_BUFFER: {
      auto Data = std::make_unique<Bytes>(V.Buffer);
      // Pads a short value with zeros up to the storage width and never cuts a longer one: 3 bytes
      // with a width of 8 become 8, while 10 bytes stay 10.
      Data->resize(std::max(StorageWidth(S, Q), Data->size()), 0);
      Out.Buffer = Data->empty() ? nullptr : Data->data();
      Out.BufferLen = (UINT16)Data->size();
      Frame.Buffers.push_back(std::move(Data));
      break;
    }
    case EFI_IFR_TYPE_STRING: {
      size_t Width = StorageWidth(S, Q);
      auto Data = std::make_unique<Bytes>(ValueBytes(V, Width + sizeof(char16_t)));
      Out.Buffer = Data->data();
      Out.BufferLen = (UINT16)Width;
      // The id is kept per question in the session and passed back to SetString at the next
      // display; a question shown for the first time starts with id 0.
      EFI_STRING_ID &Id = S.StringIds[Q.QuestionId];
      Id = SetString(S.Set.Handle, Id, V.Text);
      Out.Value.string = Id;
      Frame.Buffers.push_back(std::move(Data));
      break;
    }
    default:
      std::memcpy(&Out.Value, &V.Raw, sizeof Out.Value);
      if (V.Type <= EFI_IFR_TYPE_BOOLEAN) Out.Value.u64 = V.Number;
      break;
  }
}

}  // namespace

bool Refreshes(const Statement &Q) { return Q.RefreshInterval != 0 || Q.RefreshGroup.has_value(); }

DisplayFrame::~DisplayFrame() {
  // The sources carry Refresh as their notify context, so they are closed first; otherwise one
  // could fire and signal a closed event.
  for (EFI_EVENT E : RefreshSources) Bs()->CloseEvent(E);
  if (Refresh != nullptr) Bs()->CloseEvent(Refresh);
  if (mValidatorFrame == this) {
    mValidatorFrame = nullptr;
    mValidatorSession = nullptr;
  }
}

// Frame should come in newly constructed: records are appended and nothing is cleared. The records
// point into the opcodes of F and its options, so the form set must stay in place while the frame
// is in use.
void BuildDisplay(Session &S, Form &F, const PendingStatus &Pending, EFI_QUESTION_ID Highlight,
                  const EFI_SCREEN_DESCRIPTOR *Screen, DisplayFrame &Frame) {
  FormDisplayForm &Form = Frame.Form;
  InitListHead(&Form.StatementList);
  InitListHead(&Form.OutsideStatementList);
  InitListHead(&Form.HotKeyList);
  Form.FormSetGuid = S.Set.Guid;
  Form.HiiHandle = S.Set.Handle;
  Form.FormId = F.FormId;
  Form.TitleId = F.Title;
  Form.FormAttributes = (F.Modal ? FORM_DISPLAY_FORM_MODAL : 0) | (F.Locked ? FORM_DISPLAY_FORM_LOCKED : 0);
  Form.SettingChanged = HasChanges(S);
  if (Screen != nullptr) {
    Frame.Area = *Screen;
    Form.ScreenArea = &Frame.Area;
  }
  mValidatorSession = &S;
  mValidatorFrame = &Frame;

  std::map<const Statement *, FormDisplayStatement *> Shown;
  unsigned ShortestInterval = 0;
  for (auto &Owned : F.Statements) {
    Statement &Q = *Owned;
    // Leaves out the children of a hidden statement. This relies on a parent standing before its
    // children in F.Statements, the order in which the parser appends them.
    if (Q.Parent != nullptr && !Shown.count(Q.Parent)) continue;
    if (Suppressed(S, Q)) continue;
    auto Record = std::make_unique<FormDisplayStatement>();
    std::memset(Record.get(), 0, sizeof *Record);
    InitRecord(*Record, Q.OpCode);
    FillValue(S, Q, Frame, Record->QuestionValue);
    if (ConditionHolds(S, Q.Conditions, ConditionKind::GrayOut)) Record->StatementAttributes |= FORM_DISPLAY_STATEMENT_GRAYED_OUT;
    if (Q.Locked) Record->StatementAttributes |= FORM_DISPLAY_STATEMENT_LOCKED;
    if (Q.IsQuestion && (Q.QuestionFlags & EFI_IFR_FLAG_READ_ONLY)) Record->StatementAttributes |= FORM_DISPLAY_STATEMENT_READ_ONLY;
    if (Q.Op == EFI_IFR_PASSWORD_OP) Record->PasswordValidator = ValidatePassword;
    for (auto &O : Q.Options) {
      if (ConditionHolds(S, O.Conditions, ConditionKind::Suppress)) continue;
      auto Entry = std::make_unique<QuestionOptionEntry>();
      Entry->Signature = QUESTION_OPTION_SIGNATURE;
      Entry->OneOfOptionOp = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(O.OpCode.data());
      InsertTailList(&Record->Options, &Entry->Link);
      Frame.Options.push_back(std::move(Entry));
    }
    // Nesting deeper than one level is shown one level deep.
    const Statement *Top = Q.Parent;
    while (Top != nullptr && Top->Parent != nullptr) Top = Top->Parent;
    // With A holding B and B holding C, C climbs to A and lands in A's NestedStatements beside B.
    // The lookup cannot miss, since C got here only because B was shown, and B only because A was.
    LIST_ENTRY *List = Top == nullptr ? &Form.StatementList : &Shown.at(Top)->NestedStatements;
    InsertTailList(List, &Record->Link);
    if (Q.IsQuestion && Q.QuestionId != 0 && Q.QuestionId == Highlight) Form.HighlightedStatement = Record.get();
    // Zero stands for no interval, so it neither counts nor wins: 5, 0 and 2 give 2.
    if (Q.RefreshInterval != 0 && (ShortestInterval == 0 || Q.RefreshInterval < ShortestInterval))
      ShortestInterval = Q.RefreshInterval;
    Shown[&Q] = Record.get();
    Frame.Owners[Record.get()] = &Q;
    Frame.Records.push_back(std::move(Record));

    if (Q.RefreshGroup) {
      if (Frame.Refresh == nullptr) Bs()->CreateEvent(0, 0, nullptr, nullptr, &Frame.Refresh);
      EFI_EVENT Group = nullptr;
      if (!EFI_ERROR(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalRefresh, Frame.Refresh,
                                         &*Q.RefreshGroup, &Group)))
        Frame.RefreshSources.push_back(Group);
    }
  }
  if (ShortestInterval != 0) {
    if (Frame.Refresh == nullptr) Bs()->CreateEvent(0, 0, nullptr, nullptr, &Frame.Refresh);
    EFI_EVENT Timer = nullptr;
    if (!EFI_ERROR(Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalRefresh, Frame.Refresh, &Timer))) {
      // SetTimer counts in units of 100 ns, so 10000000 is one second and an interval of 3 becomes
      // 30000000.
      Bs()->SetTimer(Timer, TimerPeriodic, ShortestInterval * 10000000ULL);
      Frame.RefreshSources.push_back(Timer);
    }
  }
  Form.RefreshEvent = Frame.Refresh;

  for (const Bytes &Op : S.Set.OutsideOpCodes) {
    auto Record = std::make_unique<FormDisplayStatement>();
    std::memset(Record.get(), 0, sizeof *Record);
    InitRecord(*Record, Op);
    InsertTailList(&Form.OutsideStatementList, &Record->Link);
    Frame.Records.push_back(std::move(Record));
  }

  for (const HotKey &Key : HotKeys()) {
    // Key and help text are copied to the heap and owned by the frame: the entry keeps bare
    // pointers to them, and these stay valid when the vectors grow.
    auto Data = std::make_unique<EFI_INPUT_KEY>(Key.Key);
    auto Text = std::make_unique<std::u16string>(Key.Help);
    auto Entry = std::make_unique<BrowserHotKeyEntry>();
    Entry->Signature = BROWSER_HOT_KEY_SIGNATURE;
    Entry->HotKeyData = Data.get();
    Entry->HotKeyAction = Key.Action;
    Entry->HotKeyDefaultId = Key.DefaultId;
    Entry->HotKeyHelp = Text->data();
    InsertTailList(&Form.HotKeyList, &Entry->Link);
    Frame.KeyData.push_back(std::move(Data));
    Frame.Texts.push_back(std::move(Text));
    Frame.Keys.push_back(std::move(Entry));
  }

  if (Pending.Code != 0) {
    Form.PendingStatus = Pending.Code;
    if (!Pending.Text.empty()) {
      auto Text = std::make_unique<std::u16string>(Pending.Text);
      Form.StatusText = Text->data();
      Frame.Texts.push_back(std::move(Text));
    }
    if (!Pending.CheckOpCode.empty()) {
      // The opcode is copied first, because the record points into the frame's copy. That record
      // then replaces a highlight chosen in the statement loop.
      Frame.CheckOpCode = Pending.CheckOpCode;
      Frame.CheckRecord = std::make_unique<FormDisplayStatement>();
      std::memset(Frame.CheckRecord.get(), 0, sizeof *Frame.CheckRecord);
      InitRecord(*Frame.CheckRecord, Frame.CheckOpCode);
      Form.HighlightedStatement = Frame.CheckRecord.get();
    }
  }
}

Value FromEngineValue(Session &S, const Statement &Q, const ValueRecord &In) {
  Value V;
  // The question decides the type; the type in the engine's record is not looked at.
  V.Type = ValueType(Q);
  switch (V.Type) {
    case EFI_IFR_TYPE_BUFFER:
      if (In.Buffer != nullptr) V.Buffer.assign(In.Buffer, In.Buffer + In.BufferLen);
      V.Buffer.resize(StorageWidth(S, Q), 0);
      break;
    case EFI_IFR_TYPE_STRING:
      if (In.Buffer != nullptr) {
        // Reads little-endian units up to a zero or the end of the buffer; the bound on I + 1
        // ignores an odd last byte.
        for (size_t I = 0; I + 1 < In.BufferLen; I += 2) {
          char16_t C = (char16_t)(In.Buffer[I] | In.Buffer[I + 1] << 8);
          if (C == 0) break;
          V.Text += C;
        }
      } else if (In.Value.string != 0) {
        V.Text = GetString(S.Set.Handle, In.Value.string);
      }
      break;
    case EFI_IFR_TYPE_DATE:
    case EFI_IFR_TYPE_TIME:
      std::memcpy(&V.Raw, &In.Value, sizeof V.Raw);
      break;
    default: {
      // EFI_IFR_TYPE_NUM_SIZE_16 is 1, so 1 << 1 gives 2 bytes and the mask 0xFFFF: 0x12345
      // becomes 0x2345. Eight bytes skip the mask, as shifting by 64 is undefined in C++.
      size_t Width = V.Type == EFI_IFR_TYPE_BOOLEAN ? 1 : V.Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? (size_t)1 << V.Type : 8;
      V.Number = Width == 8 ? In.Value.u64 : In.Value.u64 & ((1ULL << (8 * Width)) - 1);
      V.Raw.u64 = V.Number;
      break;
    }
  }
  return V;
}

}  // namespace formbrowser
