// Option variable names: parsing names found in the store and the names
// the library writes.
#include "BootManagerTestSupport.h"

#include <Library/MemoryAllocationLib.h>

namespace {

class LoadOptionNameTest : public BootManagerTest {};

// Rows for invalid names leave out Type and Number, which are then zero and are not compared.
struct NameCase {
  const char16_t *Name;
  bool Valid;
  LoadOptionType Type;
  UINTN Number;
};

TEST_F(LoadOptionNameTest, ParsesOnlyPrefixAndFourUpperCaseHexDigits) {
  const NameCase Cases[] = {
      {u"Boot000A", true, LoadOptionTypeBoot, 10},
      {u"Boot0000", true, LoadOptionTypeBoot, 0},
      {u"BootFFFF", true, LoadOptionTypeBoot, 0xFFFF},
      {u"Driver1234", true, LoadOptionTypeDriver, 0x1234},
      {u"SysPrep00C0", true, LoadOptionTypeSysPrep, 0xC0},
      {u"PlatformRecovery0003", true, LoadOptionTypePlatformRecovery, 3},
      {u"Boot000a", false},   // lower-case digit
      {u"Boot00A", false},    // three digits
      {u"Boot0000A", false},  // five digits
      {u"Boot00G0", false},
      {u"Boot", false},
      {u"0001", false},
      {u"", false},
      {u"BootOrder", false},
      {u"DriverOrder", false},
      {u"boot0001", false},
      {u"Key0001", false},
      {u"PlatformRecovery", false},
  };
  for (const NameCase &Case : Cases) {
    // Neither start value can come from a valid name, as four hex digits reach 0xFFFF at most. A
    // parser that returned true without setting its outputs would be caught.
    LoadOptionType Type = LoadOptionTypeMax;
    UINTN Number = 0x12345;
    EXPECT_EQ(BmParseLoadOptionName(Case.Name, &Type, &Number), Case.Valid) << hostfw::ToUtf8(Case.Name);
    if (Case.Valid) {
      EXPECT_EQ(Type, Case.Type) << hostfw::ToUtf8(Case.Name);
      EXPECT_EQ(Number, Case.Number) << hostfw::ToUtf8(Case.Name);
    }
  }
  EXPECT_FALSE(BmParseLoadOptionName(nullptr, nullptr, nullptr));
  // Both outputs are optional, so a caller may ask only whether a name is valid.
  EXPECT_TRUE(BmParseLoadOptionName(u"Boot0001", nullptr, nullptr));
}

TEST_F(LoadOptionNameTest, WritesNamesWithUpperCaseDigitsPerType) {
  struct {
    LoadOptionType Type;
    UINTN Number;
    const char16_t *Name;
    UINT32 Attributes;
  } const Cases[] = {
      {LoadOptionTypeDriver, 0xAB, u"Driver00AB", 7},
      {LoadOptionTypeSysPrep, 0x1F, u"SysPrep001F", 7},
      {LoadOptionTypeBoot, 0xBEEF, u"BootBEEF", 7},
      {LoadOptionTypePlatformRecovery, 0xA, u"PlatformRecovery000A", 6},
  };
  for (const auto &Case : Cases) {
    // The number lies in the record and the name is built from it: 0xA must be padded with zeros
    // to 000A. The type selects the prefix and the attributes, which are 6 for recovery options
    // and 7 for the others.
    LoadOptionRecord Option = Record(Case.Type, u"x", SamplePath(), {}, Case.Number);
    ASSERT_EQ(BmWriteLoadOptionVariable(&Option), EFI_SUCCESS);
    Bytes Data;
    UINT32 Attributes = 0;
    ASSERT_TRUE(GetRaw(Case.Name, &Data, &Attributes)) << hostfw::ToUtf8(Case.Name);
    EXPECT_EQ(Attributes, Case.Attributes);
    // The record is freed before the variable count is checked, because the stored variable does
    // not depend on it.
    BmFreeLoadOption(&Option);
  }
  // Four writes leave four variables, so writing an option creates no order variable beside it.
  EXPECT_EQ(hostfw::VariableCount(), 4u);
}

}  // namespace
