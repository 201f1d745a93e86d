// IFR of a package list into a form set: forms, statements and questions
// with their options, defaults, checks, refresh settings and the conditions
// around them, variable stores and default stores.
//
// The bytes come from drivers, so every opcode's length is checked against
// the package before it is read, and a field is read only when the opcode
// holds it; a malformed package gives no form set at all.
#include "Internal.h"

namespace formbrowser {
namespace {

// Gives 0 when the opcode is too short, so a missing field reads as 0 and callers need not check.
uint16_t Read16(const Bytes &Op, size_t At) { return At + 2 <= Op.size() ? (uint16_t)(Op[At] | Op[At + 1] << 8) : 0; }
uint32_t Read32(const Bytes &Op, size_t At) {
  return At + 4 <= Op.size() ? (uint32_t)(Read16(Op, At) | (uint32_t)Read16(Op, At + 2) << 16) : 0;
}
EFI_GUID ReadGuid(const Bytes &Op, size_t At) {
  EFI_GUID G{};
  if (At + sizeof G <= Op.size()) std::memcpy(&G, Op.data() + At, sizeof G);
  return G;
}
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// Decides where a condition's expression ends: the first opcode not listed here is taken as the
// start of the guarded content.
bool IsExpressionOpCode(uint8_t Op) {
  return (Op >= EFI_IFR_EQ_ID_VAL_OP && Op <= EFI_IFR_RULE_OP) || (Op >= EFI_IFR_TO_LOWER_OP && Op <= EFI_IFR_MAP_OP) ||
         Op == EFI_IFR_VERSION_OP || (Op >= EFI_IFR_MATCH_OP && Op <= EFI_IFR_SPAN_OP) || Op == EFI_IFR_CATENATE_OP ||
         Op == EFI_IFR_SECURITY_OP || Op == EFI_IFR_MATCH2_OP;
}

bool IsStatementOpCode(uint8_t Op) {
  switch (Op) {
    case EFI_IFR_SUBTITLE_OP: case EFI_IFR_TEXT_OP: case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP: case EFI_IFR_NUMERIC_OP: case EFI_IFR_PASSWORD_OP: case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP: case EFI_IFR_REF_OP: case EFI_IFR_DATE_OP: case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP: case EFI_IFR_ORDERED_LIST_OP: case EFI_IFR_GUID_OP:
      return true;
    default:
      return false;
  }
}

bool IsQuestionOpCode(uint8_t Op) {
  switch (Op) {
    case EFI_IFR_ONE_OF_OP: case EFI_IFR_CHECKBOX_OP: case EFI_IFR_NUMERIC_OP: case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP: case EFI_IFR_REF_OP: case EFI_IFR_DATE_OP: case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP: case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

// What an open scope is, and where its parts go.
enum class FrameKind { FormSet, Form, Statement, Condition, Check, Default, Expression, Skip };

// One entry stands for each open scope, so an END opcode closes exactly the innermost one. Skipped
// scopes are stacked as well, to pair their END opcodes correctly.
struct Frame {
  FrameKind Kind;
  Statement *Owner = nullptr;      // Statement, Check, Default
  Expression *Target = nullptr;    // Condition (while its expression is open), Check, Default value, Expression
  bool ExpressionOpen = false;     // Condition
  size_t ConditionDepth = 0;       // Statement: conditions open when it began
};

// Works through one package: Found_, Done_ and the stacks are not reset, so a second package needs
// a new Parser.
class Parser {
 public:
  Parser(const EFI_GUID *Wanted) : Wanted_(Wanted) {}

  // One forms package; true when the wanted form set was in it.
  bool ParsePackage(const uint8_t *Data, size_t Size, FormSet *Out);

 private:
  bool OpCode(const Bytes &Op, bool Scope);
  void EnterStatement(const Bytes &Op, bool Scope);
  std::vector<Condition> ActiveConditions(size_t From = 0) const;

  const EFI_GUID *Wanted_;
  FormSet *Set_ = nullptr;
  bool Found_ = false;
  bool Done_ = false;
  std::vector<Frame> Frames_;
  std::vector<std::unique_ptr<Condition>> Conditions_;  // open conditions, outermost first
  // Non-null while a form is open; this pointer decides whether an opcode is read at form-set
  // level or as form content. It points into Set_->Forms, which gets no new element until END
  // clears it.
  Form *Form_ = nullptr;
};

// Returns copies, because the originals are destroyed when their scope ends. The expressions are
// complete at this point, as the guarded content comes after them.
std::vector<Condition> Parser::ActiveConditions(size_t From) const {
  std::vector<Condition> Out;
  for (size_t I = From; I < Conditions_.size(); I++) Out.push_back(*Conditions_[I]);
  return Out;
}

bool Parser::ParsePackage(const uint8_t *Data, size_t Size, FormSet *Out) {
  Set_ = Out;
  for (size_t At = sizeof(EFI_HII_PACKAGE_HEADER); At < Size && !Done_;) {
    if (Size - At < 2) return false;
    // The second byte holds the length in its low 7 bits and the scope flag in the top bit: 0x8E
    // is length 14 with a scope opened.
    uint8_t Length = Data[At + 1] & 0x7F;
    bool Scope = (Data[At + 1] & 0x80) != 0;
    if (Length < 2 || Length > Size - At) return false;
    Bytes Op(Data + At, Data + At + Length);
    if (!OpCode(Op, Scope)) return false;
    At += Length;
  }
  // A form set whose END is missing is refused, since its frame is still open. Done_ ends the loop
  // at that END, so later opcodes of the package are not read.
  return Found_ && (Done_ || Frames_.empty());
}

void Parser::EnterStatement(const Bytes &Op, bool Scope) {
  auto S = std::make_unique<Statement>();
  S->OpCode = Op;
  S->Op = Op[0];
  // Takes conditions from every level, including those around the form and around an enclosing
  // statement.
  S->Conditions = ActiveConditions();
  for (auto It = Frames_.rbegin(); It != Frames_.rend(); ++It)
    if (It->Kind == FrameKind::Statement) {
      S->Parent = It->Owner;
      break;
    }
  // A question opcode too short for its header is kept as a plain statement, with just the prompt
  // and help read.
  if (IsQuestionOpCode(S->Op) && Op.size() >= sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER)) {
    S->IsQuestion = true;
    S->Prompt = Read16(Op, 2);
    S->Help = Read16(Op, 4);
    S->QuestionId = Read16(Op, 6);
    S->VarStoreId = Read16(Op, 8);
    S->VarOffset = Read16(Op, 10);
    S->QuestionFlags = Op[12];
  } else {
    S->Prompt = Read16(Op, 2);
    S->Help = Read16(Op, 4);
  }
  Statement *Raw = S.get();
  // Statements are held by unique_ptr, so Raw and the Parent pointers survive the growth of the
  // vector and the move of the form set to its caller.
  Form_->Statements.push_back(std::move(S));
  // ConditionDepth marks how many conditions were open outside the statement; options later take
  // just those above it.
  if (Scope) Frames_.push_back({FrameKind::Statement, Raw, nullptr, false, Conditions_.size()});
}

// The order of the tests matters: END first, then scopes that swallow their content, and only then
// opcodes by meaning. Top points into Frames_, so a branch that pushes a frame must not use it
// afterwards.
bool Parser::OpCode(const Bytes &Op, bool Scope) {
  uint8_t Code = Op[0];
  Frame *Top = Frames_.empty() ? nullptr : &Frames_.back();

  if (Code == EFI_IFR_END_OP) {
    if (Top == nullptr) return false;
    if (Top->Kind == FrameKind::Condition) Conditions_.pop_back();
    if (Top->Kind == FrameKind::Form) Form_ = nullptr;
    if (Top->Kind == FrameKind::FormSet && Found_) Done_ = true;
    Frames_.pop_back();
    return true;
  }

  // Scopes whose content is not looked at, and expressions.
  if (Top != nullptr && (Top->Kind == FrameKind::Skip || Top->Kind == FrameKind::Expression)) {
    // END opcodes never reach the expression, as they are handled above; a nested scope passes the
    // same target on, so the postfix list stays flat.
    if (Top->Kind == FrameKind::Expression) Top->Target->OpCodes.push_back(Op);
    if (Scope) Frames_.push_back({Top->Kind, nullptr, Top->Target});
    return true;
  }
  if (Top != nullptr && (Top->Kind == FrameKind::Check || (Top->Kind == FrameKind::Condition && Top->ExpressionOpen))) {
    if (IsExpressionOpCode(Code)) {
      Top->Target->OpCodes.push_back(Op);
      if (Scope) Frames_.push_back({FrameKind::Expression, nullptr, Top->Target});
      return true;
    }
    if (Top->Kind == FrameKind::Check) {
      if (Scope) Frames_.push_back({FrameKind::Skip});
      return true;
    }
    Top->ExpressionOpen = false;  // the condition's statements begin
  }
  if (Top != nullptr && Top->Kind == FrameKind::Default) {
    if (Code == EFI_IFR_VALUE_OP && Scope) {
      Frames_.push_back({FrameKind::Expression, nullptr, Top->Target});
      return true;
    }
    if (Scope) Frames_.push_back({FrameKind::Skip});
    return true;
  }

  if (Code == EFI_IFR_FORM_SET_OP) {
    if (Op.size() < sizeof(EFI_IFR_FORM_SET) || !Scope) return false;
    EFI_GUID Guid = ReadGuid(Op, 2);
    std::vector<EFI_GUID> Classes;
    // The class GUIDs start at offset 23, 16 bytes apart: the second lies at 39 and needs an
    // opcode of 55 bytes. GUIDs that do not fit are left out.
    for (size_t I = 0; I < (Op[22] & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK); I++)
      if (23 + 16 * (I + 1) <= Op.size()) Classes.push_back(ReadGuid(Op, 23 + 16 * I));
    // Without a wanted GUID the first form set matches. Otherwise its own GUID or one of its class
    // GUIDs has to be the wanted one.
    bool Match = !Found_ && (Wanted_ == nullptr || SameGuid(Guid, *Wanted_));
    for (const auto &C : Classes) Match = Match || (!Found_ && Wanted_ != nullptr && SameGuid(C, *Wanted_));
    if (!Match) {
      Frames_.push_back({FrameKind::Skip});
      return true;
    }
    Found_ = true;
    Set_->Guid = Guid;
    Set_->Title = Read16(Op, 18);
    Set_->Help = Read16(Op, 20);
    Set_->Classes = Classes;
    Frames_.push_back({FrameKind::FormSet});
    return true;
  }
  if (Top == nullptr) {
    // Opcodes outside a form set are not any form set's.
    if (Scope) Frames_.push_back({FrameKind::Skip});
    return true;
  }

  if (Code == EFI_IFR_SUPPRESS_IF_OP || Code == EFI_IFR_GRAY_OUT_IF_OP || Code == EFI_IFR_DISABLE_IF_OP) {
    if (!Scope) return false;
    auto C = std::make_unique<Condition>();
    C->Kind = Code == EFI_IFR_SUPPRESS_IF_OP ? ConditionKind::Suppress :
              Code == EFI_IFR_GRAY_OUT_IF_OP ? ConditionKind::GrayOut : ConditionKind::Disable;
    // Target points into the heap object, so it stays valid when the unique_ptr moves into
    // Conditions_ and when that vector grows.
    Frames_.push_back({FrameKind::Condition, nullptr, &C->Expr, true});
    Conditions_.push_back(std::move(C));
    return true;
  }

  if (Form_ == nullptr) {
    switch (Code) {
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP: {
        if (!Scope || Op.size() < 4) return false;
        Form F;
        F.FormId = Read16(Op, 2);
        F.Title = Code == EFI_IFR_FORM_OP ? Read16(Op, 4) : 0;
        F.Conditions = ActiveConditions();
        Set_->Forms.push_back(std::move(F));
        Form_ = &Set_->Forms.back();
        Frames_.push_back({FrameKind::Form});
        return true;
      }
      case EFI_IFR_VARSTORE_OP: {
        if (Op.size() < sizeof(EFI_IFR_VARSTORE)) return false;
        VarStore V;
        V.Kind = StoreKind::Buffer;
        V.Guid = ReadGuid(Op, 2);
        V.Id = Read16(Op, 18);
        V.Size = Read16(Op, 20);
        for (size_t I = 22; I < Op.size() && Op[I] != 0; I++) V.Name += (char16_t)Op[I];
        Set_->Stores[V.Id] = V;
        break;
      }
      case EFI_IFR_VARSTORE_EFI_OP: {
        if (Op.size() < sizeof(EFI_IFR_VARSTORE_EFI)) return false;
        VarStore V;
        V.Kind = StoreKind::EfiVariable;
        V.Id = Read16(Op, 2);
        V.Guid = ReadGuid(Op, 4);
        V.Attributes = Read32(Op, 20);
        V.Size = Read16(Op, 24);
        for (size_t I = 26; I < Op.size() && Op[I] != 0; I++) V.Name += (char16_t)Op[I];
        Set_->Stores[V.Id] = V;
        break;
      }
      case EFI_IFR_VARSTORE_NAME_VALUE_OP: {
        if (Op.size() < sizeof(EFI_IFR_VARSTORE_NAME_VALUE)) return false;
        VarStore V;
        V.Kind = StoreKind::NameValue;
        V.Id = Read16(Op, 2);
        V.Guid = ReadGuid(Op, 4);
        Set_->Stores[V.Id] = V;
        break;
      }
      case EFI_IFR_DEFAULTSTORE_OP:
        // A short default store is passed over, while a short variable store above fails the
        // package.
        if (Op.size() >= sizeof(EFI_IFR_DEFAULTSTORE)) Set_->DefaultStores.push_back(Read16(Op, 4));
        break;
      case EFI_IFR_GUID_OP:
        Set_->OutsideOpCodes.push_back(Op);
        break;
      default:
        break;
    }
    if (Scope) Frames_.push_back({FrameKind::Skip});
    return true;
  }

  // Inside a form.
  Statement *Owner = nullptr;
  size_t OwnerDepth = 0;
  for (auto It = Frames_.rbegin(); It != Frames_.rend(); ++It)
    if (It->Kind == FrameKind::Statement) {
      Owner = It->Owner;
      OwnerDepth = It->ConditionDepth;
      break;
    }

  switch (Code) {
    case EFI_IFR_MODAL_TAG_OP:
      Form_->Modal = true;
      break;
    case EFI_IFR_LOCKED_OP:
      (Owner != nullptr ? Owner->Locked : Form_->Locked) = true;
      break;
    case EFI_IFR_ONE_OF_OPTION_OP:
      if (Owner != nullptr && Op.size() >= OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value)) {
        Option O;
        O.OpCode = Op;
        // Takes just the conditions opened inside the question: with one condition around the
        // question OwnerDepth is 1, and an option under its own condition copies entry 1 and not
        // entry 0.
        O.Conditions = ActiveConditions(OwnerDepth);
        Owner->Options.push_back(O);
      }
      break;
    case EFI_IFR_DEFAULT_OP:
      if (Owner != nullptr && Op.size() >= OFFSET_OF(EFI_IFR_DEFAULT, Value)) {
        DefaultValue D;
        D.DefaultId = Read16(Op, 2);
        D.Type = Op[4];
        // The value takes the bytes after the 2-byte header, the 16-bit default id and the type
        // byte, hence offset 5.
        D.Value.assign(Op.begin() + 5, Op.end());
        Owner->Defaults.push_back(D);
        if (Scope) {
          // The pointer to the last default stays valid: until END the Default frame takes in
          // every opcode, so nothing can be added to Defaults and move it. The checks below rely
          // on the same.
          Frames_.push_back({FrameKind::Default, Owner, &Owner->Defaults.back().ValueExpr});
          return true;
        }
      }
      break;
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP:
    case EFI_IFR_WARNING_IF_OP:
      if (Owner != nullptr && Scope) {
        Owner->Checks.push_back({Op, {}});
        Frames_.push_back({FrameKind::Check, Owner, &Owner->Checks.back().Expr});
        return true;
      }
      break;
    case EFI_IFR_REFRESH_OP:
      if (Owner != nullptr && Op.size() >= sizeof(EFI_IFR_REFRESH)) Owner->RefreshInterval = Op[2];
      break;
    case EFI_IFR_REFRESH_ID_OP:
      if (Owner != nullptr && Op.size() >= sizeof(EFI_IFR_REFRESH_ID)) Owner->RefreshGroup = ReadGuid(Op, 2);
      break;
    default:
      // A GUID opcode inside a statement makes no statement of its own; elsewhere in a form it
      // counts as one.
      if (IsStatementOpCode(Code) && !(Code == EFI_IFR_GUID_OP && Owner != nullptr)) {
        EnterStatement(Op, Scope);
        return true;
      }
      break;
  }
  if (Scope) Frames_.push_back({FrameKind::Skip});
  return true;
}

// The package list of a handle as the database exports it.
Bytes ExportList(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  // The first call passes no buffer and so learns the size; a status other than
  // EFI_BUFFER_TOO_SMALL is answered with an empty list.
  if (Hii().Database->ExportPackageLists(Hii().Database, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  Bytes List(Size);
  if (EFI_ERROR(Hii().Database->ExportPackageLists(Hii().Database, Handle, &Size,
                                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()))))
    return {};
  List.resize(Size);
  return List;
}

// Calls Visit with each forms package of the list.
template <typename Visitor>
void ForEachFormsPackage(const Bytes &List, Visitor Visit) {
  if (List.size() < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return;
  // The subtraction cannot wrap, since At never passes the end: each Length is checked against the
  // rest before it is added.
  for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); List.size() - At >= sizeof(EFI_HII_PACKAGE_HEADER);) {
    uint32_t Header;
    std::memcpy(&Header, List.data() + At, 4);
    // The header packs a 24-bit length below an 8-bit type: 0x02000134 is type 2 with 0x134 bytes.
    size_t Length = Header & 0xFFFFFF;
    uint8_t Type = Header >> 24;
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > List.size() - At || Type == EFI_HII_PACKAGE_END) return;
    if (Type == EFI_HII_PACKAGE_FORMS && Visit(List.data() + At, Length)) return;
    At += Length;
  }
}

}  // namespace

std::optional<FormSet> ParseFormSet(EFI_HII_HANDLE Handle, const EFI_GUID *Guid) {
  Bytes List = ExportList(Handle);
  std::optional<FormSet> Result;
  ForEachFormsPackage(List, [&](const uint8_t *Package, size_t Size) {
    // Set and parser are new for each package, so what a failed parse left behind does not reach
    // the result; the walk then goes on to the next package.
    FormSet Set;
    Parser P(Guid);
    if (!P.ParsePackage(Package, Size, &Set)) return false;
    Set.Handle = Handle;
    Set.Package.assign(Package, Package + Size);
    Result = std::move(Set);
    return true;
  });
  return Result;
}

Bytes FormsPackageOf(EFI_HII_HANDLE Handle, const EFI_GUID &FormSetGuid) {
  Bytes List = ExportList(Handle);
  Bytes Result;
  ForEachFormsPackage(List, [&](const uint8_t *Package, size_t Size) {
    FormSet Set;
    Parser P(&FormSetGuid);
    // The parser accepts a class GUID as well, so the form set's own GUID is compared again.
    if (!P.ParsePackage(Package, Size, &Set) || !SameGuid(Set.Guid, FormSetGuid)) return false;
    Result.assign(Package, Package + Size);
    return true;
  });
  return Result;
}

std::vector<EFI_GUID> FormSetGuidsOf(EFI_HII_HANDLE Handle) {
  Bytes List = ExportList(Handle);
  std::vector<EFI_GUID> Guids;
  ForEachFormsPackage(List, [&](const uint8_t *Package, size_t Size) {
    // Goes over the opcodes flat, without tracking scopes, and gathers GUIDs even from packages
    // ParsePackage would refuse. A bad length ends the walk of this package alone.
    for (size_t At = sizeof(EFI_HII_PACKAGE_HEADER); At + 2 <= Size;) {
      uint8_t Length = Package[At + 1] & 0x7F;
      if (Length < 2 || Length > Size - At) break;
      if (Package[At] == EFI_IFR_FORM_SET_OP && Length >= 18) {
        EFI_GUID G;
        std::memcpy(&G, Package + At + 2, sizeof G);
        Guids.push_back(G);
      }
      At += Length;
    }
    return false;
  });
  return Guids;
}

}  // namespace formbrowser
