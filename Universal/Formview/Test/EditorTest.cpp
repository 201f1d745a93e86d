// The editors: numbers typed and stepped within their limits and their
// 64 bits, date and time parts with the calendar, the string editor within
// its buffer, and the selection pop-up.
#include "FormviewTestSupport.h"

namespace fvtest {
namespace {

using testing::HasSubstr;

// The record starts zeroed, so fields not set here, such as Buffer and BufferLen, stay null and 0.
// Type must say date, because the calendar test picks both the question's opcode and the number of
// bytes to compare from it.
ValueRecord DateValue(UINT16 Year, UINT8 Month, UINT8 Day) {
  ValueRecord V{};
  V.Type = EFI_IFR_TYPE_DATE;
  V.Value.date = {Year, Month, Day};
  return V;
}

ValueRecord TimeValue(UINT8 Hour, UINT8 Minute, UINT8 Second) {
  ValueRecord V{};
  V.Type = EFI_IFR_TYPE_TIME;
  V.Value.time = {Hour, Minute, Second};
  return V;
}

// The limits are 0 to 100. Typing 1 and 2 gives 12; the 3 would make 123, so that digit is dropped
// and Enter takes 12.
TEST_F(FormviewTest, ADigitThatPassesTheMaximumShowsTheErrorMarkAndIsDropped) {
  FormDisplayStatement &Count = Add(Numeric(STR_ALPHA, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 1),
                                    Number(EFI_IFR_TYPE_NUM_SIZE_8, 7));
  formbrowser::User User;
  std::string Mark;
  unsigned MarkColour = 0;
  // The callback runs between the two key strings, so it samples the mark while the number is
  // still being edited. After Show returns the mark is blank again and could not be checked.
  User.Types("Enter 1 2 3").Then([&] { Mark = Text(26, 24, 2); MarkColour = Attribute(26, 24); }, "Enter");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_EQ(Mark, "!!");
  EXPECT_EQ(MarkColour, 0x0Cu);
  EXPECT_EQ(Input.ChosenStatement, &Count);
  EXPECT_EQ(Input.NewValue.Value.u8, 12);
  EXPECT_EQ(Text(26, 24, 2), "  ") << "the mark is cleared when the value is taken";
}

TEST_F(FormviewTest, TypedNumbersStayWithinTheirLimitsAndSixtyFourBits) {
  struct Case {
    const char *What;
    uint8_t Flags;
    // Limits are raw bit patterns of the question's width: 0xFF9C with the signed display flag is
    // -100. The cases with 0 for both limits accept any number that fits the width.
    uint64_t Min, Max;
    const char *Keys;
    // The expected bits after the refused keys are left out. Nineteen nines fit in 64 bits and the
    // twentieth is dropped; for "- 1 0 1" the last digit would make -101, below -100, so -10
    // remains, which is 0xFFF6 in 16 bits.
    uint64_t Result;
  } Cases[] = {
      {"twenty nines do not wrap", EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0,
       "Enter 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 Enter", 9999999999999999999ULL},
      {"the largest number fits", EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0,
       "Enter 1 8 4 4 6 7 4 4 0 7 3 7 0 9 5 5 1 6 1 5 Enter", ~0ULL},
      {"hexadecimal digits", EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, 0, 0, "Enter a B 1 z Enter", 0xAB1},
      {"a negative number", EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_INT_DEC, 0xFF9C, 100, "Enter - 5 0 Enter", 0xFFCE},
      {"below the minimum while negative", EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_INT_DEC, 0xFF9C, 100,
       "Enter - 1 0 1 Enter", 0xFFF6},
      {"backspace takes the digit back", EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 200,
       "Enter 4 7 Backspace 2 Enter", 42},
      {"below the minimum is refused at the end", EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 10, 200,
       "Enter 5 Enter 0 Enter", 50},
      {"the most negative 64-bit number", EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_INT_DEC, 0x8000000000000000ULL, 0,
       "Enter - 9 2 2 3 3 7 2 0 3 6 8 5 4 7 7 5 8 0 8 9 Enter", 0x8000000000000000ULL},
  };
  for (const Case &C : Cases) {
    ResetForm();
    // The size bits of the flags, 0 to 3, have the same values as the numeric type codes from 8 to
    // 64 bits, so they serve as the type of the starting value.
    Add(Numeric(STR_ALPHA, C.Flags, C.Min, C.Max, 1), Number(C.Flags & EFI_IFR_NUMERIC_SIZE, 1));
    UserInputRecord Input{};
    ASSERT_EQ(Show(C.Keys, &Input), EFI_SUCCESS) << C.What;
    // Keeps only the bits of the question's width: size code 1 gives 8 << 1 = 16 bits and the mask
    // 0xFFFF. The 64-bit size needs its own branch, since shifting a 64-bit one by 64 is
    // undefined.
    uint64_t Mask = (C.Flags & 3) == 3 ? ~0ULL : (1ULL << (8u << (C.Flags & 3))) - 1;
    EXPECT_EQ(Input.NewValue.Value.u64 & Mask, C.Result) << C.What;
  }
}

// With limits 10 to 100 and a step of 5, a step that would pass a limit first stops there: 98 goes
// to 100, not 103, and 12 goes to 10. Only a value already at the limit wraps to the other end.
TEST_F(FormviewTest, PlusAndMinusStepANumberAndWrapAtItsLimits) {
  struct Case {
    uint64_t Value;
    const char *Key;
    uint64_t Result;
  } Cases[] = {{50, "+", 55}, {98, "+", 100}, {100, "+", 10}, {50, "-", 45}, {12, "-", 10}, {10, "-", 100}};
  for (const Case &C : Cases) {
    ResetForm();
    Add(Numeric(STR_ALPHA, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 10, 100, 5), Number(EFI_IFR_TYPE_NUM_SIZE_8, C.Value));
    UserInputRecord Input{};
    // A single step key is enough to end Show with the new value; no Enter follows.
    ASSERT_EQ(Show(C.Key, &Input), EFI_SUCCESS);
    EXPECT_EQ(Input.NewValue.Value.u8, C.Result) << C.Value << C.Key;
  }
  // A step of 0 steps nothing.
  ResetForm();
  Add(Numeric(STR_ALPHA, EFI_IFR_NUMERIC_SIZE_1, 0, 100, 0), Number(EFI_IFR_TYPE_NUM_SIZE_8, 3));
  UserInputRecord Input{};
  // A step that changed the value would end Show at once, so reaching the form exit through Esc
  // proves that both keys did nothing.
  ASSERT_EQ(Show("+ - Esc", &Input), EFI_SUCCESS);
  EXPECT_EQ(Input.RequestedAction, (UINT32)BrowserActionFormExit);
}

// The keys start on the month of a date and the hour of a time. Right moves on to the day and then
// the year, or to the minute and then the second, so "Right Right" reaches the year or the second.
TEST_F(FormviewTest, DateAndTimePartsStepWithTheCalendar) {
  struct Case {
    const char *What;
    ValueRecord Value;
    const char *Keys;
    EFI_IFR_TYPE_VALUE Expected;
  };
  auto D = [](UINT16 Y, UINT8 M, UINT8 Dd) { EFI_IFR_TYPE_VALUE V{}; V.date = {Y, M, Dd}; return V; };
  auto T = [](UINT8 H, UINT8 M, UINT8 S) { EFI_IFR_TYPE_VALUE V{}; V.time = {H, M, S}; return V; };
  Case Cases[] = {
      {"31 January to February of a leap year", DateValue(2024, 1, 31), "+", D(2024, 2, 29)},
      {"31 January to February", DateValue(2023, 1, 31), "+", D(2023, 2, 28)},
      {"29 February 2024 to 2025", DateValue(2024, 2, 29), "Right Right +", D(2025, 2, 1)},
      {"the last day wraps to the first", DateValue(2023, 2, 28), "Right +", D(2023, 2, 1)},
      {"December wraps to January", DateValue(2023, 12, 5), "+", D(2023, 1, 5)},
      {"2000 is a leap year", DateValue(2000, 2, 28), "Right +", D(2000, 2, 29)},
      {"a typed year", DateValue(2023, 6, 5), "Right Right Enter 1 9 9 9 Enter", D(1999, 6, 5)},
      {"minute 59 wraps to 00", TimeValue(10, 59, 0), "Right +", T(10, 0, 0)},
      {"hour 0 steps down to 23", TimeValue(0, 1, 2), "-", T(23, 1, 2)},
      {"a typed second", TimeValue(1, 2, 3), "Right Right Enter 4 5 Enter", T(1, 2, 45)},
  };
  for (const Case &C : Cases) {
    ResetForm();
    uint8_t OpCode = C.Value.Type == EFI_IFR_TYPE_DATE ? EFI_IFR_DATE_OP : EFI_IFR_TIME_OP;
    Add(Question(OpCode, STR_ALPHA, STR_HELP, 1, 0, {0}), C.Value);
    UserInputRecord Input{};
    ASSERT_EQ(Show(C.Keys, &Input), EFI_SUCCESS) << C.What;
    EXPECT_EQ(Input.NewValue.Type, C.Value.Type) << C.What;
    // Compares just the bytes in use, 4 for a date (two for the year, one each for month and day)
    // and 3 for a time, so the rest of the union does not matter.
    EXPECT_EQ(std::memcmp(&Input.NewValue.Value, &C.Expected, C.Value.Type == EFI_IFR_TYPE_DATE ? 4 : 3), 0) << C.What;
  }
}

TEST_F(FormviewTest, TheStringEditorKeepsWithinMaxSizeAndAsksForMinSize) {
  ValueRecord V{};
  V.Type = EFI_IFR_TYPE_STRING;
  V.Buffer = Buffer({'a', 0, 'b', 0, 0, 0, 0, 0});  // four characters, no room for a terminator
  V.BufferLen = 8;
  V.Value.string = STR_BLANK;
  // MinSize 3, MaxSize 4.
  FormDisplayStatement &Name = Add(Question(EFI_IFR_STRING_OP, STR_ALPHA, STR_HELP, 1, 0, {3, 4, 0}), V);
  formbrowser::User User;
  std::string Notice;
  // The first two Enters open the editor and submit "ab", which is shorter than 3 and brings the
  // notice. The next two leave the notice and open the editor again; c and d fill the text to 4
  // characters, so e, f and g are ignored.
  User.Types("Enter Enter").Then([&] { Notice = Row(RowOf("Please enter enough")); }, "Enter Enter c d e f g Enter");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  EXPECT_THAT(Notice, HasSubstr("Please enter enough characters"));
  EXPECT_EQ(Input.ChosenStatement, &Name);
  ASSERT_NE(Input.NewValue.Buffer, nullptr);
  EXPECT_EQ(Input.NewValue.BufferLen, 8);
  // The count of 4 is needed because the full 8-byte buffer has no room for a terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Input.NewValue.Buffer), 4), u"abcd");
  // The new text is also available under the string token in the returned value, not just in the
  // buffer.
  EXPECT_EQ(hostfw::ToUtf8(HiiGetString(Handle, Input.NewValue.Value.string, nullptr)), "abcd");
  // The returned buffer belongs to the caller, so it is freed before Input is used for the next
  // Show.
  Bs()->FreePool(Input.NewValue.Buffer);

  // Editing inside the text: Left, Backspace at the start, Delete, insert.
  ASSERT_EQ(Show("Enter Left Left Left Left Left Backspace Delete x y Enter", &Input), EFI_SUCCESS);
  ASSERT_NE(Input.NewValue.Buffer, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(Input.NewValue.Buffer)), u"xyb");
  Bs()->FreePool(Input.NewValue.Buffer);
}

TEST_F(FormviewTest, TheSelectionPopUpCutsLongTextsAndEscLeavesTheOrderAsItWas) {
  EFI_SCREEN_DESCRIPTOR Area = {0, 40, 0, 25};
  // The form holds only a pointer to Area, so Area has to outlive the Show calls that use it.
  Form.ScreenArea = &Area;
  FormDisplayStatement &Choice = Add(Question(EFI_IFR_ONE_OF_OP, STR_ALPHA, STR_HELP, 1, 0, {0, 0, 0, 0}),
                                     Number(EFI_IFR_TYPE_NUM_SIZE_8, 1));
  AddOption(Choice, Option(STR_BETA, EFI_IFR_TYPE_NUM_SIZE_8, 1));
  AddOption(Choice, Option(STR_LONG_OPTION, EFI_IFR_TYPE_NUM_SIZE_8, 2));
  formbrowser::User User;
  std::string Long;
  // The callback reads the open pop-up. The next Enter picks the current value 1, which does not
  // end Show, so the pop-up is opened once more and Down selects the second option.
  User.Types("Enter").Then([&] { Long = Row(RowOf("An option")); }, "Enter Enter Down Enter");
  UserInputRecord Input{};
  ASSERT_EQ(Show(User, &Input), EFI_SUCCESS);
  // The area is 40 columns: the box 38 wide, the text cut to 33 and "...".
  EXPECT_THAT(Long, HasSubstr("An option text far too long for t..."));
  EXPECT_EQ(Input.NewValue.Value.u8, 2) << "Enter on the current value changes nothing; the second Enter chose";

  ResetForm();
  FormDisplayStatement &List = Add(Question(EFI_IFR_ORDERED_LIST_OP, STR_ALPHA, STR_HELP, 2, 0, {3, 0}));
  List.QuestionValue.Type = EFI_IFR_TYPE_BUFFER;
  // One byte per entry, matching the 8-bit options added below; the order of the bytes is the
  // order of the list.
  List.QuestionValue.Buffer = Buffer({1, 2, 3});
  List.QuestionValue.BufferLen = 3;
  AddOption(List, Option(STR_BETA, EFI_IFR_TYPE_NUM_SIZE_8, 1));
  AddOption(List, Option(STR_GAMMA, EFI_IFR_TYPE_NUM_SIZE_8, 2));
  AddOption(List, Option(STR_DELTA, EFI_IFR_TYPE_NUM_SIZE_8, 3));
  // The first visit moves the second entry and leaves with Esc. The second visit moves the last
  // entry up one place, turning 1, 2, 3 into 1, 3, 2. Had Esc kept the first move, the final order
  // would differ.
  ASSERT_EQ(Show("Enter Down - Esc Enter Down Down + Enter", &Input), EFI_SUCCESS);
  ASSERT_NE(Input.NewValue.Buffer, nullptr);
  EXPECT_EQ(Bytes(Input.NewValue.Buffer, Input.NewValue.Buffer + 3), (Bytes{1, 3, 2}));
  Bs()->FreePool(Input.NewValue.Buffer);
}

}  // namespace
}  // namespace fvtest
