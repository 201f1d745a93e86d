/** @file
  Builders of the IFR opcodes the system creates at run time. Each fills a
  zeroed template, appends it and returns the opcode's address in the buffer
  (NULL when the buffer could not grow).
**/
#include "HiiLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

//
// Bytes of a value by IFR value type: 8-, 16-, 32-, 64-bit number, boolean,
// time, date, string id.
//
constexpr UINT8  mValueWidth[] = { 1, 2, 4, 8, 1, 3, 4, 2 };

//
// Bytes of minimum, maximum and step together by the size bits of the
// numeric and one-of flags.
//
constexpr UINT8  mMinMaxStepWidth[] = { 3, 6, 12, 24 };

// Gives the builders a view of the handle's position and buffer, which AppendScopedQuestion needs
// to undo a partial append.
OpCodeBuffer *
AsBuffer (
  VOID  *OpCodeHandle
  )
{
  ASSERT (OpCodeHandle != NULL);
  return static_cast<OpCodeBuffer *>(OpCodeHandle);
}

// Leaves the opcode header alone: number, length and scope are written later by AppendOpCodeEx,
// once the final size is known.
VOID
FillQuestionHeader (
  EFI_IFR_QUESTION_HEADER  *Question,
  EFI_QUESTION_ID          QuestionId,
  EFI_VARSTORE_ID          VarStoreId,
  UINT16                   VarOffset,
  EFI_STRING_ID            Prompt,
  EFI_STRING_ID            Help,
  UINT8                    QuestionFlags
  )
{
  Question->Header.Prompt           = Prompt;
  Question->Header.Help             = Help;
  Question->QuestionId              = QuestionId;
  Question->VarStoreId              = VarStoreId;
  Question->VarStoreInfo.VarOffset  = VarOffset;
  Question->Flags                   = QuestionFlags;
}

///
/// Zeroes the template of a statement (no question) and fills its prompt
/// and help.
///
template <typename OPCODE>
VOID
StartStatement (
  OPCODE         *OpCode,
  EFI_STRING_ID  Prompt,
  EFI_STRING_ID  Help
  )
{
  // Clearing has to come first, as it would wipe the prompt and help. Fields that a builder does
  // not set are thereby zero in the buffer.
  ZeroMem (OpCode, sizeof (*OpCode));
  OpCode->Statement.Prompt = Prompt;
  OpCode->Statement.Help   = Help;
}

///
/// Zeroes the template of a question whose flags allow only read-only,
/// callback and reset-required, and fills its question header.
///
template <typename OPCODE>
VOID
StartQuestion (
  OPCODE           *OpCode,
  EFI_QUESTION_ID  QuestionId,
  EFI_VARSTORE_ID  VarStoreId,
  UINT16           VarOffset,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags
  )
{
  // Read-only, callback and reset-required are the only bits accepted here. Options-only is left
  // to StartOptionsQuestion.
  ASSERT ((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED))) == 0);
  ZeroMem (OpCode, sizeof (*OpCode));
  FillQuestionHeader (&OpCode->Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
}

///
/// The same for a question that chooses among options: it must be given
/// them, and its flags may also restrict it to those options.
///
template <typename OPCODE>
VOID
StartOptionsQuestion (
  OPCODE           *OpCode,
  EFI_QUESTION_ID  QuestionId,
  EFI_VARSTORE_ID  VarStoreId,
  UINT16           VarOffset,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  VOID             *OptionsOpCodeHandle
  )
{
  // A question of this kind has nothing to choose from without options, so the handle is required,
  // unlike the one for defaults.
  ASSERT (OptionsOpCodeHandle != NULL);
  ASSERT ((QuestionFlags & (~(EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED | EFI_IFR_FLAG_OPTIONS_ONLY))) == 0);
  ZeroMem (OpCode, sizeof (*OpCode));
  FillQuestionHeader (&OpCode->Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
}

///
/// Sets the value type and value of an option or default opcode and appends
/// it cut to the value's width.
///
template <typename OPCODE>
UINT8 *
AppendValueOpCode (
  VOID    *OpCodeHandle,
  OPCODE  *OpCode,
  UINT8   OpCodeNumber,
  UINT8   Type,
  UINT64  Value
  )
{
  ASSERT (Type < EFI_IFR_TYPE_OTHER);
  OpCode->Type = Type;
  // The low bytes come first on a little-endian machine, so a 16-bit value of 0x1234 is copied as
  // 34 12. Masking the type with 7 keeps the index within the eight entries of the width table.
  CopyMem (&OpCode->Value, &Value, mValueWidth[Type & 7]);
  // The value is the last field, so cutting the opcode behind it loses nothing. A one-of option
  // has 6 bytes before its value, so a 32-bit value gives 6 + 4 = 10 bytes.
  return AppendOpCode (OpCodeHandle, OpCode, OpCodeNumber, OFFSET_OF (OPCODE, Value) + mValueWidth[Type & 7]);
}

///
/// Bytes of a numeric or one-of opcode: its fixed part and the minimum,
/// maximum and step of the width its flags' size bits give.
///
template <typename OPCODE>
UINTN
MinMaxStepOpCodeSize (
  UINT8  Flags
  )
{
  // The size bits run from 0 to 3 and so always hit a table entry. A 16-bit numeric has 14 fixed
  // bytes and 3 values of 2 bytes, 20 in all.
  return OFFSET_OF (OPCODE, data) + mMinMaxStepWidth[Flags & EFI_IFR_NUMERIC_SIZE];
}

///
/// Writes the minimum, maximum and step of the width the flags' size bits
/// give into the opcode's data union.
///
VOID
FillMinMaxStep (
  MINMAXSTEP_DATA  *Data,
  UINT8            Flags,
  UINT64           Minimum,
  UINT64           Maximum,
  UINT64           Step
  )
{
  // The layout chosen here has to agree with the width table, or the appended size would cut off
  // or overrun the values. Each value is cut to the chosen width: a maximum of 300 in a 1-byte
  // question is stored as 44.
  switch (Flags & EFI_IFR_NUMERIC_SIZE) {
    case EFI_IFR_NUMERIC_SIZE_1:
      Data->u8 = { (UINT8)Minimum, (UINT8)Maximum, (UINT8)Step };
      break;
    case EFI_IFR_NUMERIC_SIZE_2:
      Data->u16 = { (UINT16)Minimum, (UINT16)Maximum, (UINT16)Step };
      break;
    case EFI_IFR_NUMERIC_SIZE_4:
      Data->u32 = { (UINT32)Minimum, (UINT32)Maximum, (UINT32)Step };
      break;
    // Two size bits leave only the 8-byte case here.
    default:
      Data->u64 = { Minimum, Maximum, Step };
      break;
  }
}

///
/// Appends a question opcode that opens a scope, the options and defaults
/// inside it and the closing END; returns the question's address. A growth
/// failure anywhere takes back everything appended here.
///
UINT8 *
AppendScopedQuestion (
  VOID   *OpCodeHandle,
  VOID   *Template,
  UINT8  OpCode,
  UINTN  OpCodeSize,
  VOID   *OptionsOpCodeHandle,
  VOID   *DefaultsOpCodeHandle
  )
{
  OpCodeBuffer  *Buffer   = AsBuffer (OpCodeHandle);
  // The start is kept as an offset, since an address taken now could be stale after the appends
  // below.
  UINTN         Position  = Buffer->Position;
  // The last argument sets the scope bit, so what follows belongs to this question until the
  // matching END.
  BOOLEAN       Appended  = (BOOLEAN)(AppendOpCodeEx (OpCodeHandle, Template, OpCode, OpCodeSize, 0, 1) != nullptr);

  // Options go in before defaults, and a null handle is skipped. Once one append fails, the later
  // ones are not tried.
  if (Appended && (OptionsOpCodeHandle != nullptr)) {
    Appended = (BOOLEAN)(AppendOpCodeHandle (OpCodeHandle, OptionsOpCodeHandle) != nullptr);
  }

  if (Appended && (DefaultsOpCodeHandle != nullptr)) {
    Appended = (BOOLEAN)(AppendOpCodeHandle (OpCodeHandle, DefaultsOpCodeHandle) != nullptr);
  }

  // Without the END, opcodes appended later would be read as part of this question.
  if (Appended) {
    Appended = (BOOLEAN)(CreateEndOpCode (OpCodeHandle) != nullptr);
  }

  // Moving the position back drops the question and whatever followed it, so no scope is left
  // open. The buffer keeps the size it has grown to.
  if (!Appended) {
    Buffer->Position = Position;
    return nullptr;
  }

  //
  // The buffer may have moved while it grew.
  //
  return Buffer->Buffer + Position;
}

///
/// A question that has a scope only when it carries defaults.
///
UINT8 *
AppendQuestion (
  VOID   *OpCodeHandle,
  VOID   *Template,
  UINT8  OpCode,
  UINTN  OpCodeSize,
  VOID   *DefaultsOpCodeHandle
  )
{
  // Without defaults there is nothing to enclose, so the opcode is appended with its scope bit
  // clear and no END follows.
  if (DefaultsOpCodeHandle == nullptr) {
    return AppendOpCode (OpCodeHandle, Template, OpCode, OpCodeSize);
  }

  return AppendScopedQuestion (OpCodeHandle, Template, OpCode, OpCodeSize, nullptr, DefaultsOpCodeHandle);
}

}  // namespace

// Closes the innermost open scope. Scoped questions get theirs from AppendScopedQuestion, but a
// caller who opened a scope with CreateSubTitleOpCode appends it separately.
extern "C" UINT8 * EFIAPI
CreateEndOpCode (
  VOID  *OpCodeHandle
  )
{
  EFI_IFR_END  OpCode;

  ZeroMem (&OpCode, sizeof (OpCode));
  return AppendOpCode (OpCodeHandle, &OpCode, EFI_IFR_END_OP, sizeof (OpCode));
}

// Meant for the separate handle that is later passed as the options of a one-of or ordered-list
// question, whose scope then encloses it.
extern "C" UINT8 * EFIAPI
CreateOneOfOptionOpCode (
  VOID    *OpCodeHandle,
  UINT16  StringId,
  UINT8   Flags,
  UINT8   Type,
  UINT64  Value
  )
{
  EFI_IFR_ONE_OF_OPTION  OpCode;

  ZeroMem (&OpCode, sizeof (OpCode));
  OpCode.Option = StringId;
  // Only the two default markers are kept from Flags, because the value's type has a field of its
  // own.
  OpCode.Flags  = (UINT8)(Flags & (EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG));
  return AppendValueOpCode (OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OPTION_OP, Type, Value);
}

// Usually collected in the handle passed as a question's defaults. There are 5 bytes before the
// value, so a boolean default takes 5 + 1 = 6 bytes.
extern "C" UINT8 * EFIAPI
CreateDefaultOpCode (
  VOID    *OpCodeHandle,
  UINT16  DefaultId,
  UINT8   Type,
  UINT64  Value
  )
{
  EFI_IFR_DEFAULT  OpCode;

  ZeroMem (&OpCode, sizeof (OpCode));
  OpCode.DefaultId = DefaultId;
  return AppendValueOpCode (OpCodeHandle, &OpCode, EFI_IFR_DEFAULT_OP, Type, Value);
}

// OpCodeSize is the size of the whole opcode, header and GUID included. GuidOpCode points to a
// structure of that size, of which only the part behind the header and GUID is used.
extern "C" UINT8 * EFIAPI
CreateGuidOpCode (
  VOID            *OpCodeHandle,
  CONST EFI_GUID  *Guid,
  CONST VOID      *GuidOpCode,
  UINTN           OpCodeSize
  )
{
  EFI_IFR_GUID  OpCode;

  ASSERT (Guid != NULL);
  // A smaller size would make the subtractions below wrap around to a huge extension.
  ASSERT (OpCodeSize >= sizeof (OpCode));
  ZeroMem (&OpCode, sizeof (OpCode));
  CopyGuid (&OpCode.Guid, Guid);

  UINT8  *OpCodeInBuffer = AppendOpCodeEx (OpCodeHandle, &OpCode, EFI_IFR_GUID_OP, sizeof (OpCode), OpCodeSize - sizeof (OpCode), 0);
  // With a null GuidOpCode the extension is reserved but not written, and the caller fills it
  // through the returned address.
  if ((OpCodeInBuffer != nullptr) && (GuidOpCode != nullptr)) {
    CopyMem (OpCodeInBuffer + sizeof (OpCode), static_cast<CONST UINT8 *>(GuidOpCode) + sizeof (OpCode), OpCodeSize - sizeof (OpCode));
  }

  return OpCodeInBuffer;
}

// The header and GUID inside Label stay zero, because CreateGuidOpCode writes its own. Of the 21
// bytes, 18 come from there and the last 3, the extended opcode and the number, from Label.
extern "C" UINT8 * EFIAPI
CreateLabelOpCode (
  VOID    *OpCodeHandle,
  UINT16  LabelNumber
  )
{
  EFI_IFR_GUID_LABEL  Label;

  ZeroMem (&Label, sizeof (Label));
  Label.ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label.Number       = LabelNumber;
  return CreateGuidOpCode (OpCodeHandle, &gIfrExtensionGuid, &Label, sizeof (Label));
}

extern "C" UINT8 * EFIAPI
CreateActionOpCode (
  VOID             *OpCodeHandle,
  EFI_QUESTION_ID  QuestionId,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  EFI_STRING_ID    QuestionConfig
  )
{
  EFI_IFR_ACTION  OpCode;

  // An action stores no value, so its variable store and offset are both 0.
  StartQuestion (&OpCode, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.QuestionConfig = QuestionConfig;
  return AppendOpCode (OpCodeHandle, &OpCode, EFI_IFR_ACTION_OP, sizeof (OpCode));
}

// With a Scope of 1 the subtitle encloses the opcodes appended after it, and the caller must close
// it with CreateEndOpCode. With 0 it stands alone.
extern "C" UINT8 * EFIAPI
CreateSubTitleOpCode (
  VOID           *OpCodeHandle,
  EFI_STRING_ID  Prompt,
  EFI_STRING_ID  Help,
  UINT8          Flags,
  UINT8          Scope
  )
{
  EFI_IFR_SUBTITLE  OpCode;

  ASSERT (Scope <= 1);
  ASSERT ((Flags & (~(EFI_IFR_FLAGS_HORIZONTAL))) == 0);
  StartStatement (&OpCode, Prompt, Help);
  OpCode.Flags = Flags;
  return AppendOpCodeEx (OpCodeHandle, &OpCode, EFI_IFR_SUBTITLE_OP, sizeof (OpCode), 0, Scope);
}

// Links to a form by its id alone, in the shortest REF form. CreateGotoExOpCode covers targets
// that need more.
extern "C" UINT8 * EFIAPI
CreateGotoOpCode (
  VOID             *OpCodeHandle,
  EFI_FORM_ID      FormId,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  EFI_QUESTION_ID  QuestionId
  )
{
  EFI_IFR_REF  OpCode;

  // QuestionId identifies the link itself, which like an action has no storage behind it.
  StartQuestion (&OpCode, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId = FormId;
  return AppendOpCode (OpCodeHandle, &OpCode, EFI_IFR_REF_OP, sizeof (OpCode));
}

// Fills the longest REF form and appends only as much of it as the given targets need. A target of
// zero or null counts as not given.
extern "C" UINT8 * EFIAPI
CreateGotoExOpCode (
  VOID             *OpCodeHandle,
  EFI_FORM_ID      RefFormId,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  EFI_QUESTION_ID  QuestionId,
  EFI_QUESTION_ID  RefQuestionId,
  EFI_GUID         *RefFormSetId,
  EFI_STRING_ID    RefDevicePath
  )
{
  EFI_IFR_REF4  OpCode;

  StartQuestion (&OpCode, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  OpCode.FormId     = RefFormId;
  // This is the question to jump to. The link's own id is in the question header, filled by
  // StartQuestion above.
  OpCode.QuestionId = RefQuestionId;
  OpCode.DevicePath = RefDevicePath;
  if (RefFormSetId != nullptr) {
    CopyGuid (&OpCode.FormSetId, RefFormSetId);
  }

  //
  // The shortest REF form that still holds every field given.
  //
  UINTN  Size = sizeof (EFI_IFR_REF);
  // Each longer form begins with the fields of the shorter ones, so the test runs from the last
  // field back. The sizes are 15, 17, 33 and 35 bytes: a target question alone gives 17, while a
  // device path gives 35 even if the form-set GUID is zero.
  if (RefDevicePath != 0) {
    Size = sizeof (EFI_IFR_REF4);
  } else if (RefFormSetId != nullptr) {
    Size = sizeof (EFI_IFR_REF3);
  } else if (RefQuestionId != 0) {
    Size = sizeof (EFI_IFR_REF2);
  }

  // All forms share one opcode number, and a reader tells them apart by their length.
  return AppendOpCode (OpCodeHandle, &OpCode, EFI_IFR_REF_OP, Size);
}

// CheckBoxFlags is stored as given, apart from the question flags that StartQuestion checks.
extern "C" UINT8 * EFIAPI
CreateCheckBoxOpCode (
  VOID             *OpCodeHandle,
  EFI_QUESTION_ID  QuestionId,
  EFI_VARSTORE_ID  VarStoreId,
  UINT16           VarOffset,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  UINT8            CheckBoxFlags,
  VOID             *DefaultsOpCodeHandle
  )
{
  EFI_IFR_CHECKBOX  OpCode;

  StartQuestion (&OpCode, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = CheckBoxFlags;
  return AppendQuestion (OpCodeHandle, &OpCode, EFI_IFR_CHECKBOX_OP, sizeof (OpCode), DefaultsOpCodeHandle);
}

// NumericFlags also decides the width of the limits, and with it the opcode's size. A null
// defaults handle gives a question without a scope.
extern "C" UINT8 * EFIAPI
CreateNumericOpCode (
  VOID             *OpCodeHandle,
  EFI_QUESTION_ID  QuestionId,
  EFI_VARSTORE_ID  VarStoreId,
  UINT16           VarOffset,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  UINT8            NumericFlags,
  UINT64           Minimum,
  UINT64           Maximum,
  UINT64           Step,
  VOID             *DefaultsOpCodeHandle
  )
{
  // The template has room for three 64-bit values, but only the first Size bytes of it reach the
  // buffer.
  EFI_IFR_NUMERIC  OpCode;

  StartQuestion (&OpCode, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.Flags = NumericFlags;
  // The same flags must go to this call and the size calculation below, so that exactly the values
  // written are appended.
  FillMinMaxStep (&OpCode.data, NumericFlags, Minimum, Maximum, Step);
  UINTN  Size = MinMaxStepOpCodeSize<EFI_IFR_NUMERIC> (NumericFlags);
  return AppendQuestion (OpCodeHandle, &OpCode, EFI_IFR_NUMERIC_OP, Size, DefaultsOpCodeHandle);
}

// The size is fixed, as MinSize and MaxSize are single bytes whatever the length of the text.
extern "C" UINT8 * EFIAPI
CreateStringOpCode (
  VOID             *OpCodeHandle,
  EFI_QUESTION_ID  QuestionId,
  EFI_VARSTORE_ID  VarStoreId,
  UINT16           VarOffset,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  UINT8            StringFlags,
  UINT8            MinSize,
  UINT8            MaxSize,
  VOID             *DefaultsOpCodeHandle
  )
{
  EFI_IFR_STRING  OpCode;

  StartQuestion (&OpCode, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OpCode.MinSize = MinSize;
  OpCode.MaxSize = MaxSize;
  // Any bit other than multi-line is dropped.
  OpCode.Flags   = (UINT8)(StringFlags & EFI_IFR_STRING_MULTI_LINE);
  return AppendQuestion (OpCodeHandle, &OpCode, EFI_IFR_STRING_OP, sizeof (OpCode), DefaultsOpCodeHandle);
}

// Always opens a scope, even without defaults, because the options have to lie inside it. The
// opcode is followed by options, defaults and END.
extern "C" UINT8 * EFIAPI
CreateOneOfOpCode (
  VOID             *OpCodeHandle,
  EFI_QUESTION_ID  QuestionId,
  EFI_VARSTORE_ID  VarStoreId,
  UINT16           VarOffset,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  UINT8            OneOfFlags,
  VOID             *OptionsOpCodeHandle,
  VOID             *DefaultsOpCodeHandle
  )
{
  EFI_IFR_ONE_OF  OpCode;

  StartOptionsQuestion (&OpCode, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags, OptionsOpCodeHandle);
  OpCode.Flags = OneOfFlags;
  // As for a numeric question, the size bits of the flags fix the length: with 1-byte values it is
  // 14 + 3 = 17 bytes.
  UINTN  Size = MinMaxStepOpCodeSize<EFI_IFR_ONE_OF> (OneOfFlags);
  return AppendScopedQuestion (OpCodeHandle, &OpCode, EFI_IFR_ONE_OF_OP, Size, OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

// Takes the same scoped path as a one-of question, but with a fixed size, since it carries no
// minimum, maximum or step.
extern "C" UINT8 * EFIAPI
CreateOrderedListOpCode (
  VOID             *OpCodeHandle,
  EFI_QUESTION_ID  QuestionId,
  EFI_VARSTORE_ID  VarStoreId,
  UINT16           VarOffset,
  EFI_STRING_ID    Prompt,
  EFI_STRING_ID    Help,
  UINT8            QuestionFlags,
  UINT8            OrderedListFlags,
  UINT8            DataType,
  UINT8            MaxContainers,
  VOID             *OptionsOpCodeHandle,
  VOID             *DefaultsOpCodeHandle
  )
{
  EFI_IFR_ORDERED_LIST  OpCode;

  (void)DataType;
  StartOptionsQuestion (&OpCode, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags, OptionsOpCodeHandle);
  // The limit on entries is stored as given and is not compared with the number of options in the
  // handle.
  OpCode.MaxContainers = MaxContainers;
  OpCode.Flags         = OrderedListFlags;
  return AppendScopedQuestion (OpCodeHandle, &OpCode, EFI_IFR_ORDERED_LIST_OP, sizeof (OpCode), OptionsOpCodeHandle, DefaultsOpCodeHandle);
}

// A statement rather than a question: it has no id, storage or flags, and opens no scope.
extern "C" UINT8 * EFIAPI
CreateTextOpCode (
  VOID           *OpCodeHandle,
  EFI_STRING_ID  Prompt,
  EFI_STRING_ID  Help,
  EFI_STRING_ID  TextTwo
  )
{
  EFI_IFR_TEXT  OpCode;

  StartStatement (&OpCode, Prompt, Help);
  OpCode.TextTwo = TextTwo;
  return AppendOpCode (OpCodeHandle, &OpCode, EFI_IFR_TEXT_OP, sizeof (OpCode));
}
