// How statements show their values and what selecting them returns, the
// repair of values that match no option, passwords, and the value routines
// with the bounds they keep.
#include "FormviewTestSupport.h"

#include <climits>

namespace fvtest {
namespace {

using testing::HasSubstr;

// The prompt and question id are parameters so that a form can hold several boxes told apart by
// both; the closing byte is the checkbox's flags, with no default set.
Bytes CheckBox(uint16_t Prompt = STR_ALPHA, uint16_t Qid = 1) {
  return Question(EFI_IFR_CHECKBOX_OP, Prompt, STR_HELP, Qid, 0, {0});
}

// The four bytes after the question header are the flags and then minimum, maximum and step. Flags
// of 0 mean a one-byte value, so each limit takes a single byte.
Bytes OneOf(uint16_t Qid = 1) { return Question(EFI_IFR_ONE_OF_OP, STR_ALPHA, STR_HELP, Qid, 0, {0, 0, 0, 0}); }

// MaxContainers counts elements, not bytes. The test may set it apart from the length of the
// value's buffer, which the repair cases below rely on.
Bytes OrderedList(uint8_t MaxContainers, uint16_t Qid = 1) {
  return Question(EFI_IFR_ORDERED_LIST_OP, STR_ALPHA, STR_HELP, Qid, 0, {MaxContainers, 0});
}

// The sizes count characters and go in as 16-bit values, minimum first, the order the opcode lays
// them out in.
Bytes Password(uint16_t MinSize, uint16_t MaxSize) {
  Bytes Tail;
  Put16(Tail, MinSize), Put16(Tail, MaxSize);
  return Question(EFI_IFR_PASSWORD_OP, STR_ALPHA, STR_HELP, 1, EFI_IFR_FLAG_CALLBACK, Tail);
}

// The record's length is exactly the number of elements, one byte each, so a list without a
// closing 0 ends right at the buffer's end. The fixture is passed in because its Buffer supplies
// the storage.
ValueRecord Array(FormviewTest &T, const Bytes &Elements) {
  ValueRecord V{};
  V.Type = EFI_IFR_TYPE_BUFFER;
  V.Buffer = T.Buffer(Elements);
  V.BufferLen = (UINT16)Elements.size();
  return V;
}

TEST_F(FormviewTest, ACheckBoxShowsItsValueAndSpaceOrEnterTogglesIt) {
  struct Case {
    uint8_t Value;
    const char *Shown;
    const char *Keys;
    uint8_t Returned;
  } Cases[] = {{1, "[X]", "Space", 0}, {1, "[X]", "Enter", 0}, {0, "[ ]", "Space", 1}};
  for (const Case &C : Cases) {
    ResetForm();
    FormDisplayStatement &Box = Add(CheckBox(), Number(EFI_IFR_TYPE_BOOLEAN, C.Value));
    UserInputRecord Input{};
    ASSERT_EQ(Show(C.Keys, &Input), EFI_SUCCESS);
    // The row is read after Show has returned and still holds the old value: a box at 1 shows [X]
    // while the toggled 0 comes back in Input.NewValue.
    EXPECT_EQ(Text(30, 4, 3), C.Shown);
    EXPECT_EQ(Input.ChosenStatement, &Box);
    EXPECT_EQ(Input.NewValue.Type, EFI_IFR_TYPE_BOOLEAN);
    EXPECT_EQ(Input.NewValue.Value.u8, C.Returned) << C.Keys;
  }
}

// A toggle would end Show with a chosen statement. Reaching Esc, and so the form-exit action, is
// the proof that Space did nothing.
TEST_F(FormviewTest, SpaceChangesNoGrayedOrReadOnlyCheckBoxAndNoOtherStatement) {
  Add(CheckBox(STR_ALPHA, 1), Number(EFI_IFR_TYPE_BOOLEAN, 1), FORM_DISPLAY_STATEMENT_GRAYED_OUT);
  Add(CheckBox(STR_BETA, 2), Number(EFI_IFR_TYPE_BOOLEAN, 1), FORM_DISPLAY_STATEMENT_READ_ONLY);
  Add(Numeric(STR_GAMMA, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, 3), Number(EFI_IFR_TYPE_NUM_SIZE_8, 4));
  UserInputRecord Input{};
  ASSERT_EQ(Show("Space Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionFormExit);
  // Form-level locking disables every statement.
  ResetForm();
  // The box carries no attribute of its own here, so the form's lock alone has to stop both Space
  // and Enter.
  Form.FormAttributes = FORM_DISPLAY_FORM_LOCKED;
  Add(CheckBox(), Number(EFI_IFR_TYPE_BOOLEAN, 0));
  ASSERT_EQ(Show("Space Enter Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionFormExit);
}

// The question's width decides both sign and digits: 0xFFFF in two bytes is -1 when signed, 0x80
// in one byte is -128, and 0x1FF in one byte keeps only 0xFF, shown as 255.
TEST_F(FormviewTest, NumbersShowInTheirDisplayFormatAndWidth) {
  struct Case {
    uint8_t Flags;
    uint64_t Value;
    const char *Shown;
  } Cases[] = {
      {EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_INT_DEC, 0xFFFF, "[-1]"},
      {EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, 0x80, "[-128]"},
      {EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_INT_DEC, 0x8000000000000000ULL, "[-9223372036854775808]"},
      {EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, ~0ULL, "[18446744073709551615]"},
      {EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, 0xABCD, "[ABCD]"},
      {EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0x1FF, "[255]"},  // only the question's width
  };
  for (const Case &C : Cases) {
    ResetForm();
    // The size bits of the flags run from 0 to 3 in the same order as the numeric value types, so
    // masking them gives the type that matches the question's width.
    Add(Numeric(STR_ALPHA, C.Flags, 0, 0, 0), Number(C.Flags & EFI_IFR_NUMERIC_SIZE, C.Value));
    ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
    EXPECT_EQ(Text(30, 4, std::strlen(C.Shown)), C.Shown);
  }
  // A display format the engine does not know shows nothing.
  ResetForm();
  // The display format is a two-bit field whose values 0x00, 0x10 and 0x20 are signed, unsigned
  // and hexadecimal; 0x30 is the one left over.
  Add(Numeric(STR_ALPHA, EFI_IFR_NUMERIC_SIZE_1 | 0x30, 0, 0, 0), Number(EFI_IFR_TYPE_NUM_SIZE_8, 5));
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  EXPECT_EQ(Text(30, 4, 3), "   ");
}

// A part of 0xFF could not be read and shows as question marks, while a suppressed part leaves
// blanks between its separators. In these cases the note appears only when the first part, month
// or hour, is the unreadable one: an unreadable day and year bring none.
TEST_F(FormviewTest, DatesAndTimesShowTheirPartsAndWhatCouldNotBeRead) {
  struct Case {
    uint8_t OpCode;
    uint8_t Flags;
    EFI_IFR_TYPE_VALUE Value;
    const char *Shown;
    bool Note;
  };
  // The fields are filled as year, month, day, though the row shows month, day, year.
  auto Date = [](UINT16 Y, UINT8 M, UINT8 D) { EFI_IFR_TYPE_VALUE V{}; V.date = {Y, M, D}; return V; };
  auto Time = [](UINT8 H, UINT8 M, UINT8 S) { EFI_IFR_TYPE_VALUE V{}; V.time = {H, M, S}; return V; };
  Case Cases[] = {
      {EFI_IFR_DATE_OP, 0, Date(2024, 3, 5), "[03/05/2024]", false},
      {EFI_IFR_DATE_OP, 0, Date(2024, 0xFF, 5), "[?\?/05/2024]", true},
      {EFI_IFR_DATE_OP, 0, Date(0x00FF, 3, 0xFF), "[03/?\?/?\?\?\?]", false},
      {EFI_IFR_DATE_OP, QF_DATE_MONTH_SUPPRESS | QF_DATE_YEAR_SUPPRESS, Date(2024, 3, 5), "[  /05/    ]", false},
      {EFI_IFR_TIME_OP, 0, Time(9, 5, 59), "[09:05:59]", false},
      {EFI_IFR_TIME_OP, QF_TIME_SECOND_SUPPRESS, Time(0xFF, 5, 59), "[?\?:05:  ]", true},
  };
  for (const Case &C : Cases) {
    ResetForm();
    ValueRecord V{};
    V.Type = C.OpCode == EFI_IFR_DATE_OP ? EFI_IFR_TYPE_DATE : EFI_IFR_TYPE_TIME;
    V.Value = C.Value;
    Add(Question(C.OpCode, STR_ALPHA, STR_HELP, 1, 0, {C.Flags}), V);
    ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
    EXPECT_EQ(Text(30, 4, std::strlen(C.Shown)), C.Shown);
    // Finding just the end of the sentence counts too, so a line break inside the note does not
    // hide it.
    bool Note = RowOf("Get date/time fail, display ??.") >= 0 || RowOf("display ??.") >= 0;
    EXPECT_EQ(Note, C.Note) << C.Shown;
  }
}

// The value 7 matches neither option, 1 nor 2. The notice ignores x and takes Enter, and Show then
// returns the first option's value, 1, as if the user had chosen it.
TEST_F(FormviewTest, AOneOfValueThatMatchesNoOptionIsRepairedWithTheFirstOption) {
  FormDisplayStatement &Choice = Add(OneOf(), Number(EFI_IFR_TYPE_NUM_SIZE_8, 7));
  AddOption(Choice, Option(STR_BETA, EFI_IFR_TYPE_NUM_SIZE_8, 1));
  AddOption(Choice, Option(STR_GAMMA, EFI_IFR_TYPE_NUM_SIZE_8, 2));
  formbrowser::User User;
  std::string Notice;
  User.Then([&] { Notice = Row(RowOf("Question value")); }, "x Enter");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_THAT(Notice, HasSubstr("Question value mismatch with Option value!"));
  EXPECT_EQ(Input.ChosenStatement, &Choice);
  EXPECT_EQ(Input.NewValue.Type, EFI_IFR_TYPE_NUM_SIZE_8);
  EXPECT_EQ(Input.NewValue.Value.u8, 1);
  EXPECT_TRUE(gKeepHighlight);
  // With the repaired value the option shows.
  Choice.QuestionValue = Number(EFI_IFR_TYPE_NUM_SIZE_8, 2);
  ASSERT_EQ(Show("Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Text(30, 4, 7), "<Gamma>");
}

// Elements that match an option keep their order and the options not yet listed follow in option
// order: {2,0,0,0} becomes {2,1,3,0}. A 0 ends the list only where there is room, so {7,7,7}
// becomes {1,2,3} with no terminator. With MaxContainers 8 over three bytes, the buffer's length
// is the limit.
TEST_F(FormviewTest, OrderedListsAreRepairedWithinTheirBuffers) {
  struct Case {
    const char *What;
    uint8_t MaxContainers;
    Bytes Value;
    Bytes Repaired;  // empty: no repair
  } Cases[] = {
      {"an element no option holds", 4, {1, 9, 0, 0}, {1, 2, 3, 0}},
      {"options left out are appended", 4, {2, 0, 0, 0}, {2, 1, 3, 0}},
      {"a full array needs no terminator", 3, {3, 1, 2}, {}},
      {"MaxContainers beyond the buffer", 8, {3, 1, 2}, {}},
      {"repair into a full buffer", 3, {7, 7, 7}, {1, 2, 3}},
  };
  for (const Case &C : Cases) {
    ResetForm();
    FormDisplayStatement &List = Add(OrderedList(C.MaxContainers), Array(*this, C.Value));
    AddOption(List, Option(STR_BETA, EFI_IFR_TYPE_NUM_SIZE_8, 1));
    AddOption(List, Option(STR_GAMMA, EFI_IFR_TYPE_NUM_SIZE_8, 2));
    AddOption(List, Option(STR_DELTA, EFI_IFR_TYPE_NUM_SIZE_8, 3));
    UserInputRecord Input{};
    // Enter answers the repair notice; a list that needs no repair brings up no notice, so Esc
    // simply leaves the form.
    ASSERT_EQ(Show(C.Repaired.empty() ? "Esc" : "Enter", &Input), EFI_SUCCESS) << C.What;
    if (C.Repaired.empty()) {
      EXPECT_EQ(Input.NewValue.Buffer, nullptr) << C.What;
      continue;
    }
    ASSERT_NE(Input.NewValue.Buffer, nullptr) << C.What;
    // The vector is built from the returned length, so a wrong BufferLen fails the comparison as
    // well as a wrong element.
    EXPECT_EQ(Bytes(Input.NewValue.Buffer, Input.NewValue.Buffer + Input.NewValue.BufferLen), C.Repaired) << C.What;
    // A repaired list comes back in pool memory that the caller owns, so it is freed on each turn.
    Bs()->FreePool(Input.NewValue.Buffer);
  }
}

// The rows follow the stored array, not the order of the options: 3, 1, 2 gives Delta, Beta, Gamma
// on rows 4 to 6, which pushes the next statement to row 7.
TEST_F(FormviewTest, AnOrderedListShowsOneEntryPerRow) {
  FormDisplayStatement &List = Add(OrderedList(3), Array(*this, {3, 1, 2}));
  AddOption(List, Option(STR_BETA, EFI_IFR_TYPE_NUM_SIZE_8, 1));
  AddOption(List, Option(STR_GAMMA, EFI_IFR_TYPE_NUM_SIZE_8, 2));
  AddOption(List, Option(STR_DELTA, EFI_IFR_TYPE_NUM_SIZE_8, 3));
  Add(CheckBox(STR_ALPHA, 2));
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  EXPECT_EQ(Text(30, 4, 7), "<Delta>");
  EXPECT_EQ(Text(30, 5, 6), "<Beta>");
  EXPECT_EQ(Text(30, 6, 7), "<Gamma>");
  // The row is given because the list's own prompt is Alpha too.
  EXPECT_EQ(ColumnOf("Alpha", 7), 3);
}

TEST_F(FormviewTest, StringsShowWithinTheirBufferAndAnEmptyOneAsAnUnderscore) {
  ValueRecord Full{};
  Full.Type = EFI_IFR_TYPE_STRING;
  // Four characters filling eight bytes: no terminator to stop at.
  Full.Buffer = Buffer({'Q', 0, 'u', 0, 'i', 0, 'l', 0});
  Full.BufferLen = 8;
  Add(Question(EFI_IFR_STRING_OP, STR_ALPHA, STR_HELP, 1, 0, {0, 4, 0}), Full);
  ValueRecord Empty = Full;
  Empty.Buffer = Buffer({0, 0, 0, 0, 0, 0, 0, 0});
  Add(Question(EFI_IFR_STRING_OP, STR_BETA, STR_HELP, 2, 0, {0, 4, 0}), Empty);
  ASSERT_EQ(Show("Esc"), EFI_SUCCESS);
  // The fifth column must be blank: it would show whatever was read past the fourth character.
  EXPECT_EQ(Text(30, 4, 5), "Quil ");
  EXPECT_EQ(Text(30, 5, 2), "_ ");
}

// A browser's password check: no password until one is set, then the set
// one must be typed first.
struct Validator {
  // The engine is given a plain function pointer with no context, so this state is static and
  // outlives a test. Each test sets what it depends on before showing the form.
  static inline std::u16string Set;
  static inline std::vector<std::string> Calls;
  static inline EFI_STATUS Answer = EFI_SUCCESS;  // to the empty string, when no password is set
  static EFI_STATUS EFIAPI Check(FormDisplayForm *, FormDisplayStatement *, EFI_STRING Password) {
    // A null pointer is logged as "NULL" to tell it from the empty string, and it has to be
    // handled before the first character is read.
    Calls.push_back(Password == nullptr ? "NULL" : hostfw::ToUtf8(Password));
    if (Password == nullptr) return EFI_SUCCESS;
    // The empty string asks whether a password is set. EFI_ALREADY_STARTED means yes, so the old
    // one must be typed; otherwise Answer decides how the engine goes on.
    if (Password[0] == 0) return Set.empty() ? Answer : EFI_ALREADY_STARTED;
    return Password == Set ? EFI_SUCCESS : EFI_NOT_READY;
  }
};

TEST_F(FormviewTest, PasswordsAreTypedTwiceUnseenAndADifferentConfirmationChangesNothing) {
  Validator::Set.clear();
  Validator::Calls.clear();
  Validator::Answer = EFI_SUCCESS;
  ValueRecord V{};
  V.Type = EFI_IFR_TYPE_STRING;
  V.Buffer = Buffer(Bytes(16, 0));
  V.BufferLen = 16;
  FormDisplayStatement &Secret = Add(Password(2, 8), V);
  Secret.PasswordValidator = Validator::Check;
  formbrowser::User User;
  std::string Typed, Notice;
  // Keys are separated by spaces, so the first entry is abcd and the confirmation abce. The look
  // comes after three characters, when the row below the prompt should hold three asterisks.
  User.Types("Enter a b c")
      .Then([&] { Typed = Row(RowOf("Please type in your new password") + 1); }, "d Enter a b c e Enter")
      .Then([&] { Notice = Row(RowOf("Passwords are not the same")); }, "Enter Esc");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_THAT(Typed, HasSubstr("***"));
  EXPECT_THAT(Typed, testing::Not(HasSubstr("abc")));
  EXPECT_THAT(Notice, HasSubstr("Passwords are not the same"));
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionFormExit);
  EXPECT_EQ(Input.NewValue.Buffer, nullptr);
  // Neither typed text reaches the validator: it sees the empty question and one call with a null
  // pointer.
  EXPECT_EQ(Validator::Calls, (std::vector<std::string>{"", "NULL"}));

  // The same text twice is the new password.
  ASSERT_EQ(Show("Enter a b c d Enter a b c d Enter", &Input), EFI_SUCCESS);
  ASSERT_NE(Input.NewValue.Buffer, nullptr);
  // The string is read up to a zero character, so the returned buffer must carry its own
  // terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Input.NewValue.Buffer)), u"abcd");
  Bs()->FreePool(Input.NewValue.Buffer);
}

TEST_F(FormviewTest, ASetPasswordIsAskedForFirstAndAWrongOneIsRefused) {
  Validator::Set = u"old1";
  Validator::Calls.clear();
  ValueRecord V{};
  V.Type = EFI_IFR_TYPE_STRING;
  V.Buffer = Buffer(Bytes(16, 0));
  V.BufferLen = 16;
  Add(Password(2, 8), V).PasswordValidator = Validator::Check;
  formbrowser::User User;
  std::string Notice;
  // The two characters just meet the minimum size of 2, so the entry gets as far as the validator,
  // which answers EFI_NOT_READY.
  User.Types("Enter x x Enter").Then([&] { Notice = Row(RowOf("Incorrect password")); }, "Enter Esc");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_THAT(Notice, HasSubstr("Incorrect password"));
  EXPECT_EQ(Input.NewValue.Buffer, nullptr);
  EXPECT_EQ(Validator::Calls, (std::vector<std::string>{"", "xx"}));

  // A browser that cannot check passwords says so.
  Validator::Set.clear();
  // Check returns Answer only while Set is empty, so both have to change together.
  Validator::Answer = EFI_UNSUPPORTED;
  formbrowser::User Second;
  Second.Then([] {}, "Enter").Then([&] { Notice = Row(RowOf("Unsupported!")); }, "Enter");
  ASSERT_EQ(Show(Second, &Input), EFI_SUCCESS);
  EXPECT_THAT(Notice, HasSubstr("Unsupported! Because no interactieve flag or no ConfigAccess protocol!"));
  EXPECT_EQ(Input.NewValue.Buffer, nullptr);
}

TEST_F(FormviewTest, ShortOpCodesAreReadOnlyAsFarAsTheyGo) {
  // Every opcode here ends where its bytes end (exact-size buffers): a
  // numeric without limits, a password without sizes, an option without a
  // value, a text too short for its prompt.
  FormDisplayStatement &Count = Add(Question(EFI_IFR_NUMERIC_OP, STR_ALPHA, STR_HELP, 1, 0, {EFI_IFR_NUMERIC_SIZE_1}),
                                    Number(EFI_IFR_TYPE_NUM_SIZE_8, 3));
  ValueRecord V{};
  V.Type = EFI_IFR_TYPE_STRING;
  V.Buffer = Buffer(Bytes(2, 0));
  V.BufferLen = 2;
  FormDisplayStatement &Secret = Add(Question(EFI_IFR_PASSWORD_OP, STR_BETA, STR_HELP, 2, 0, {}), V);
  // One byte stands where a 16-bit string id is due, so the prompt's id is cut in half.
  Add(Op(EFI_IFR_TEXT_OP, {STR_DELTA}));
  UserInputRecord Input{};
  // With no step in the opcode, + must not end the display; the value returned is the 9 typed
  // after Enter, accepted although no limits are given.
  ASSERT_EQ(Show("+ Enter 9 Enter", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.ChosenStatement, &Count);
  EXPECT_EQ(Input.NewValue.Value.u8, 9);
  EXPECT_GE(RowOf("!"), 0) << "a prompt that cannot be read shows \"!\"";
  ASSERT_EQ(Show("Down Enter Enter", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.ChosenStatement, &Secret);
  EXPECT_EQ(Input.NewValue.Buffer, nullptr);

  ResetForm();
  FormDisplayStatement &Choice = Add(Question(EFI_IFR_ONE_OF_OP, STR_ALPHA, STR_HELP, 3, 0, {0, 0, 0, 0}),
                                     Number(EFI_IFR_TYPE_NUM_SIZE_8, 0));
  // The string id is whole, low byte first, but the option's flags, type and value are absent. The
  // question's value is 0, so a missing value read as 0 would wrongly count as a match.
  AddOption(Choice, Op(EFI_IFR_ONE_OF_OPTION_OP, {STR_GAMMA, 0}));
  ASSERT_EQ(Show("Enter", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.ChosenStatement, &Choice);
  EXPECT_EQ(Input.NewValue.Type, EFI_IFR_TYPE_UNDEFINED) << "an option without a value matches nothing";
}

// A break at a space drops that one space: "lead   " at width 4 leaves two blanks for the next
// line. CR and LF in either order make one break, while two LFs leave an empty line between. A
// glyph wider than the line, or a width of 0, still takes one character per line.
TEST_F(FormviewTest, TakeLineByWidthAlwaysAdvances) {
  struct Case {
    const char16_t *Text;
    UINTN Width;
    std::vector<std::u16string> Lines;  // without the width mark each line starts with
  } Cases[] = {
      {u"one two three", 7, {u"one two", u"three"}},
      {u"abcdefgh", 3, {u"abc", u"def", u"gh"}},
      {u"abc", 0, {u"a", u"b", u"c"}},
      {u"a\r\nb\n\rc\rd", 5, {u"a", u"b", u"c", u"d"}},
      {u"a\n\nb", 5, {u"a", u"", u"b"}},
      {u"\xFFF1\x4E2D\x6587", 1, {u"\xFFF1\x4E2D", u"\x6587"}},  // wide glyphs in a one-column line
      {u"\xFFF1\x4E2D\xFFF0" u"ab", 3, {u"\xFFF1\x4E2D\xFFF0" u"a", u"b"}},
      {u"lead   ", 4, {u"lead", u"  "}},
  };
  for (const Case &C : Cases) {
    std::vector<std::u16string> Lines;
    UINTN Index = 0;
    // Glyph and Index carry over from call to call: the position to go on from, and the character
    // width in force, since a wide run can be broken across lines with no mark of its own on the
    // second.
    UINT16 Glyph = 1;
    CHAR16 *Line;
    while ((Line = TakeLineByWidth(C.Text, C.Width, &Glyph, &Index)) != nullptr) {
      // The longest text has 13 characters, so 20 lines can only mean that Index has stopped
      // moving; the check keeps the loop from running forever.
      ASSERT_LT(Lines.size(), 20u) << "no progress";
      Lines.push_back(std::u16string(Line + 1));
      // Each line is a pool allocation of its own, freed from its start and not from the text
      // after the width mark.
      Bs()->FreePool(Line);
    }
    EXPECT_EQ(Lines, C.Lines) << hostfw::ToUtf8(C.Text);
  }
}

}  // namespace
}  // namespace fvtest
