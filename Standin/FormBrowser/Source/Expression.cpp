// IFR expressions: postfix opcodes over a stack of values. Numbers are
// unsigned 64-bit; booleans are numbers 0 and 1 of the boolean type;
// strings carry their text. An opcode the browser does not know, a short
// opcode, a stack that runs dry or a division by zero makes the whole
// expression undefined, and an undefined condition does not hold.
#include "Internal.h"

#include <algorithm>

namespace formbrowser {
namespace {

// Operands are little-endian and may be unaligned: bytes 34 12 give 0x1234. Reading past the end
// gives 0, so callers that must tell the two apart check the size first.
uint16_t Word(const Bytes &Op, size_t At) { return At + 2 <= Op.size() ? (uint16_t)(Op[At] | Op[At + 1] << 8) : 0; }

Value Number(uint64_t N, uint8_t Type = EFI_IFR_TYPE_NUM_SIZE_64) {
  Value V;
  V.Type = Type;
  V.Number = N;
  V.Raw.u64 = N;
  return V;
}

Value Boolean(bool B) { return Number(B ? 1 : 0, EFI_IFR_TYPE_BOOLEAN); }

Value Text(std::u16string T) {
  Value V;
  V.Type = EFI_IFR_TYPE_STRING;
  V.Text = std::move(T);
  return V;
}

// Relies on the order of the type codes: the four integer sizes and the boolean are 0 to 4, and
// strings, dates and the rest lie above.
bool IsNumber(const Value &V) { return V.Type <= EFI_IFR_TYPE_BOOLEAN; }

// -1, 0 or 1; nullopt when the two cannot be compared.
std::optional<int> Compare(const Value &A, const Value &B) {
  if (IsNumber(A) && IsNumber(B)) return A.Number < B.Number ? -1 : (A.Number > B.Number ? 1 : 0);
  if (A.Type == EFI_IFR_TYPE_STRING && B.Type == EFI_IFR_TYPE_STRING) return A.Text < B.Text ? -1 : (A.Text > B.Text ? 1 : 0);
  if (A.Type == B.Type && (A.Type == EFI_IFR_TYPE_DATE || A.Type == EFI_IFR_TYPE_TIME)) {
    int C = std::memcmp(&A.Raw, &B.Raw, A.Type == EFI_IFR_TYPE_DATE ? 4 : 3);
    return C < 0 ? -1 : (C > 0 ? 1 : 0);
  }
  if (A.Type == EFI_IFR_TYPE_BUFFER && B.Type == EFI_IFR_TYPE_BUFFER)
    return A.Buffer < B.Buffer ? -1 : (A.Buffer > B.Buffer ? 1 : 0);
  // Mixed types, such as a string and a number, have no order; even the equality opcodes then
  // leave the expression undefined.
  return std::nullopt;
}

// Holds one evaluation, made anew for every call of Evaluate, so the stack starts empty. Pushing
// 5, then 3, then running EFI_IFR_SUBTRACT_OP leaves the one value 2, which Run returns.
class Machine {
 public:
  Machine(Session &S, const Statement *This) : S_(S), This_(This) {}

  Value Run(const Expression &E) {
    for (const Bytes &Op : E.OpCodes) {
      if (!Step(Op)) return Value{};
    }
    // Exactly one value must remain: an empty expression, or one that leaves operands over, is
    // undefined too.
    return Stack_.size() == 1 ? Stack_.back() : Value{};
  }

 private:
  bool Pop(Value *V) {
    if (Stack_.empty()) return false;
    *V = Stack_.back();
    Stack_.pop_back();
    return true;
  }
  bool PopNumber(uint64_t *N) {
    Value V;
    if (!Pop(&V) || !IsNumber(V)) return false;
    *N = V.Number;
    return true;
  }
  bool Push(Value V) {
    Stack_.push_back(std::move(V));
    return true;
  }
  Value QuestionById(EFI_QUESTION_ID Id) {
    Statement *Q = FindQuestion(S_, Id);
    return Q == nullptr ? Value{} : QuestionValue(S_, *Q);
  }
  bool Step(const Bytes &Op);

  Session &S_;
  const Statement *This_;
  std::vector<Value> Stack_;
};

// Reads Op[0] unchecked, since the parser stores no opcode shorter than 2 bytes. Returning false
// at any point makes the whole expression undefined, so the stack may be left half popped.
bool Machine::Step(const Bytes &Op) {
  uint8_t Code = Op[0];
  uint64_t A, B;
  Value X, Y, Z;
  switch (Code) {
    case EFI_IFR_TRUE_OP: return Push(Boolean(true));
    case EFI_IFR_FALSE_OP: return Push(Boolean(false));
    case EFI_IFR_ONE_OP: return Push(Number(1));
    case EFI_IFR_ZERO_OP: return Push(Number(0));
    case EFI_IFR_ONES_OP: return Push(Number(~0ULL));
    case EFI_IFR_UNDEFINED_OP: return false;
    case EFI_IFR_VERSION_OP: return Push(Number(0x0210, EFI_IFR_TYPE_NUM_SIZE_16));
    case EFI_IFR_UINT8_OP:
      return Op.size() >= 3 && Push(Number(Op[2], EFI_IFR_TYPE_NUM_SIZE_8));
    case EFI_IFR_UINT16_OP:
      return Op.size() >= 4 && Push(Number(Word(Op, 2), EFI_IFR_TYPE_NUM_SIZE_16));
    case EFI_IFR_UINT32_OP:
      // Two words make the number: bytes 78 56 34 12 give 0x5678 | 0x1234 << 16, which is
      // 0x12345678.
      return Op.size() >= 6 && Push(Number(Word(Op, 2) | (uint64_t)Word(Op, 4) << 16, EFI_IFR_TYPE_NUM_SIZE_32));
    case EFI_IFR_UINT64_OP: {
      if (Op.size() < 10) return false;
      uint64_t N = 0;
      for (int I = 0; I < 8; I++) N |= (uint64_t)Op[2 + I] << (8 * I);
      return Push(Number(N));
    }
    case EFI_IFR_STRING_REF1_OP:
      return Op.size() >= 4 && Push(Text(GetString(S_.Set.Handle, Word(Op, 2))));
    case EFI_IFR_STRING_REF2_OP:
      return PopNumber(&A) && Push(Text(GetString(S_.Set.Handle, (EFI_STRING_ID)A)));
    case EFI_IFR_QUESTION_REF1_OP: {
      if (Op.size() < 4) return false;
      Value V = QuestionById(Word(Op, 2));
      // An unknown id or a question without a value ends the expression here, instead of pushing a
      // value that later steps cannot use.
      return !V.Undefined() && Push(V);
    }
    case EFI_IFR_QUESTION_REF2_OP: {
      if (!PopNumber(&A)) return false;
      Value V = QuestionById((EFI_QUESTION_ID)A);
      return !V.Undefined() && Push(V);
    }
    case EFI_IFR_THIS_OP:
      // ConditionHolds evaluates without a question, so a condition that uses this opcode is
      // undefined there and does not hold.
      return This_ != nullptr && Push(QuestionValue(S_, *This_));
    case EFI_IFR_EQ_ID_VAL_OP: {
      if (Op.size() < 6) return false;
      Value V = QuestionById(Word(Op, 2));
      return IsNumber(V) && Push(Boolean(V.Number == Word(Op, 4)));
    }
    case EFI_IFR_EQ_ID_ID_OP: {
      if (Op.size() < 6) return false;
      auto C = Compare(QuestionById(Word(Op, 2)), QuestionById(Word(Op, 4)));
      return C && Push(Boolean(*C == 0));
    }
    case EFI_IFR_EQ_ID_VAL_LIST_OP: {
      if (Op.size() < 6) return false;
      Value V = QuestionById(Word(Op, 2));
      size_t Count = Word(Op, 4);
      // Checked before the loop, because Word would answer 0 past the end and could match a
      // question whose value is 0. A list of 3 needs 6 + 2 * 3 = 12 bytes.
      if (!IsNumber(V) || Op.size() < 6 + 2 * Count) return false;
      bool Found = false;
      for (size_t I = 0; I < Count; I++) Found = Found || V.Number == Word(Op, 6 + 2 * I);
      return Push(Boolean(Found));
    }
    case EFI_IFR_NOT_OP:
      return PopNumber(&A) && Push(Boolean(A == 0));
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
      // The operand pushed last comes off first. Both are popped before either is judged, so a
      // non-number makes the result undefined even when the other operand would decide it.
      if (!PopNumber(&B) || !PopNumber(&A)) return false;
      return Push(Boolean(Code == EFI_IFR_AND_OP ? (A && B) : (A || B)));
    case EFI_IFR_TO_BOOLEAN_OP:
      if (!Pop(&X)) return false;
      // Just these two spellings count as true; "True" or "1" gives false.
      if (X.Type == EFI_IFR_TYPE_STRING) return Push(Boolean(X.Text == u"true" || X.Text == u"TRUE"));
      return IsNumber(X) && Push(Boolean(X.Number != 0));
    case EFI_IFR_TO_UINT_OP:
      if (!Pop(&X)) return false;
      if (X.Type == EFI_IFR_TYPE_BOOLEAN) return Push(Number(X.Number));
      return IsNumber(X) && Push(X);
    case EFI_IFR_BITWISE_NOT_OP:
      return PopNumber(&A) && Push(Number(~A));
    case EFI_IFR_EQUAL_OP:
    case EFI_IFR_NOT_EQUAL_OP:
    case EFI_IFR_GREATER_THAN_OP:
    case EFI_IFR_GREATER_EQUAL_OP:
    case EFI_IFR_LESS_THAN_OP:
    case EFI_IFR_LESS_EQUAL_OP: {
      // Y is the right-hand side: pushing 10, then 3, then greater-than compares 10 with 3, gets 1
      // and pushes true.
      if (!Pop(&Y) || !Pop(&X)) return false;
      auto C = Compare(X, Y);
      if (!C) return false;
      switch (Code) {
        case EFI_IFR_EQUAL_OP: return Push(Boolean(*C == 0));
        case EFI_IFR_NOT_EQUAL_OP: return Push(Boolean(*C != 0));
        case EFI_IFR_GREATER_THAN_OP: return Push(Boolean(*C > 0));
        case EFI_IFR_GREATER_EQUAL_OP: return Push(Boolean(*C >= 0));
        case EFI_IFR_LESS_THAN_OP: return Push(Boolean(*C < 0));
        default: return Push(Boolean(*C <= 0));
      }
    }
    case EFI_IFR_BITWISE_AND_OP: case EFI_IFR_BITWISE_OR_OP: case EFI_IFR_SHIFT_LEFT_OP:
    case EFI_IFR_SHIFT_RIGHT_OP: case EFI_IFR_ADD_OP: case EFI_IFR_SUBTRACT_OP: case EFI_IFR_MULTIPLY_OP:
    case EFI_IFR_DIVIDE_OP: case EFI_IFR_MODULO_OP:
      if (!PopNumber(&B) || !PopNumber(&A)) return false;
      switch (Code) {
        case EFI_IFR_BITWISE_AND_OP: return Push(Number(A & B));
        case EFI_IFR_BITWISE_OR_OP: return Push(Number(A | B));
        // C++ leaves shifts by 64 or more undefined, so they are given the result 0.
        case EFI_IFR_SHIFT_LEFT_OP: return Push(Number(B >= 64 ? 0 : A << B));
        case EFI_IFR_SHIFT_RIGHT_OP: return Push(Number(B >= 64 ? 0 : A >> B));
        case EFI_IFR_ADD_OP: return Push(Number(A + B));
        // Wraps modulo 2^64: 3 - 5 gives 0xFFFFFFFFFFFFFFFE.
        case EFI_IFR_SUBTRACT_OP: return Push(Number(A - B));
        case EFI_IFR_MULTIPLY_OP: return Push(Number(A * B));
        case EFI_IFR_DIVIDE_OP: return B != 0 && Push(Number(A / B));
        default: return B != 0 && Push(Number(A % B));
      }
    case EFI_IFR_LENGTH_OP:
      if (!Pop(&X)) return false;
      if (X.Type == EFI_IFR_TYPE_STRING) return Push(Number(X.Text.size()));
      return X.Type == EFI_IFR_TYPE_BUFFER && Push(Number(X.Buffer.size()));
    case EFI_IFR_TO_LOWER_OP:
    case EFI_IFR_TO_UPPER_OP:
      if (!Pop(&X) || X.Type != EFI_IFR_TYPE_STRING) return false;
      for (char16_t &C : X.Text) {
        // Shifts ASCII letters alone, by the 32 between 'A' (65) and 'a' (97); accented letters
        // stay as they are.
        if (Code == EFI_IFR_TO_LOWER_OP && C >= u'A' && C <= u'Z') C = (char16_t)(C + 32);
        if (Code == EFI_IFR_TO_UPPER_OP && C >= u'a' && C <= u'z') C = (char16_t)(C - 32);
      }
      return Push(X);
    case EFI_IFR_CATENATE_OP:
      if (!Pop(&Y) || !Pop(&X) || X.Type != EFI_IFR_TYPE_STRING || Y.Type != EFI_IFR_TYPE_STRING) return false;
      return Push(Text(Y.Text + X.Text));
    case EFI_IFR_CONDITIONAL_OP:
      // Pushed in order: the condition, the value when true, the value when false.
      if (!Pop(&Z) || !Pop(&Y) || !Pop(&X) || !IsNumber(X)) return false;
      return Push(X.Number != 0 ? Y : Z);
    case EFI_IFR_DUP_OP:
      // Push takes its argument by value, so the top is copied before the vector can grow and move
      // it.
      return !Stack_.empty() && Push(Stack_.back());
    default:
      return false;
  }
}

}  // namespace

Value Evaluate(Session &S, const Expression &E, const Statement *This) { return Machine(S, This).Run(E); }

bool IsTrue(const Value &V) { return IsNumber(V) && V.Number != 0; }

// Conditions of one kind are joined by OR, and the first that holds ends the search. They are
// evaluated anew at each call, so the answer follows the values the questions have at that moment.
bool ConditionHolds(Session &S, const std::vector<Condition> &Conditions, ConditionKind Kind) {
  for (const auto &C : Conditions)
    if (C.Kind == Kind && IsTrue(Evaluate(S, C.Expr, nullptr))) return true;
  return false;
}

// Looks through every form of the set, not just the shown one, so an expression can refer to a
// question on another form. Id 0 means no question and is refused first, or a question with id 0
// would match.
Statement *FindQuestion(Session &S, EFI_QUESTION_ID Id) {
  if (Id == 0) return nullptr;
  for (auto &F : S.Set.Forms)
    for (auto &Q : F.Statements)
      if (Q->IsQuestion && Q->QuestionId == Id) return Q.get();
  return nullptr;
}

}  // namespace formbrowser
