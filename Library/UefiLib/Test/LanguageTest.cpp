// Language selection and component-name string tables.
#include "UefiLibTestSupport.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

#include <string>

namespace {

// Exercises language selection, then component-name tables from the first add to the final free.
// Best turns the result of SelectBestLanguage into a plain string, so that a list of cases can be
// compared in a loop. The string table tests depend on call order, since lookups and adds see the
// entries left by earlier calls.
class LanguageTest : public UefiLibraryTest {
 protected:
  std::string Best(const char *Supported, bool Iso, const char *First, const char *Second = nullptr) {
    // A null Second ends the variable arguments early; the final NULL is the terminator when both
    // candidates are given.
    CHAR8 *Found = SelectBestLanguage(Supported, Iso, First, Second, NULL);
    std::string Text = Found == nullptr ? "<none>" : Found;
    if (Found != nullptr) {
      FreePool(Found);
    }
    return Text;
  }
};

TEST_F(LanguageTest, SelectBestLanguage) {
  // In the en-US-x row the candidate is cut to en-US and then to en before it matches. The row
  // with de and fr shows the second candidate being used once the first has failed at every
  // length.
  struct Case {
    const char *Supported;
    bool Iso;
    const char *First;
    const char *Second;
    const char *Expected;
  } Cases[] = {
      {"en-US;fr", false, "en", nullptr, "en-US"},
      {"en-US;fr", false, "fr-CA", nullptr, "fr"},
      {"en-US;fr", false, "de", "fr", "fr"},
      {"en-US;fr", false, "de", nullptr, "<none>"},
      {"en;fr-FR", false, "en-US-x", nullptr, "en"},
      {";;en-US", false, "en-US", nullptr, "en-US"},
      {"engfra", true, "fra", nullptr, "fra"},
      {"engfra", true, "deu", "eng", "eng"},
      {"engfr", true, "fra", nullptr, "<none>"},  // a truncated last code is never read past its end
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Best(C.Supported, C.Iso, C.First, C.Second), C.Expected) << C.Supported << " / " << C.First;
  }
}

TEST_F(LanguageTest, StringTableLookupAndAdd) {
  UnicodeStringTableEntry *Table = nullptr;
  const char *Supported = "en;fr;de";
  // Accepted because the list starts with en, a supported code. The entry then answers for both en
  // and fr.
  ASSERT_EQ(AddUnicodeString("en;fr", Supported, &Table, u"Toy", FALSE), EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  EXPECT_EQ(LookupUnicodeString("fr", Supported, Table, &Name, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Toy");
  // de is supported but has no entry, while the next lookup fails earlier, on the supported list.
  // Both report the same status.
  EXPECT_EQ(LookupUnicodeString("de", Supported, Table, &Name, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupUnicodeString("it", Supported, Table, &Name, FALSE), EFI_UNSUPPORTED);
  // The duplicate is found through the second code of the existing en;fr entry.
  EXPECT_EQ(AddUnicodeString("fr", Supported, &Table, u"Jouet", FALSE), EFI_ALREADY_STARTED);
  EXPECT_EQ(AddUnicodeString("de", Supported, &Table, u"", FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddUnicodeString("de", nullptr, &Table, u"Spielzeug", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupUnicodeString(nullptr, Supported, Table, &Name, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupUnicodeString("en", Supported, nullptr, &Name, FALSE), EFI_UNSUPPORTED);

  // A failed allocation leaves the table as it was.
  UnicodeStringTableEntry *Before = Table;
  hostfw::FailAllocations(1, 1);
  EXPECT_EQ(AddUnicodeString("de", Supported, &Table, u"Spielzeug", FALSE), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  EXPECT_EQ(Table, Before);
  // Adding needs only a supported prefix, so de covers de-CH.
  EXPECT_EQ(AddUnicodeString("de-CH", Supported, &Table, u"Spielzeug", FALSE), EFI_SUCCESS);
  EXPECT_EQ(FreeUnicodeStringTable(Table), EFI_SUCCESS);
  EXPECT_EQ(FreeUnicodeStringTable(nullptr), EFI_SUCCESS);
  // This also covers the buffers of the add that ran out of memory.
  EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, 0u);
}

TEST_F(LanguageTest, IsoStringTables) {
  UnicodeStringTableEntry *Table = nullptr;
  // Without separators the list is read three characters at a time, as eng and fra.
  ASSERT_EQ(AddUnicodeString("eng", "engfra", &Table, u"Toy", TRUE), EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  EXPECT_EQ(LookupUnicodeString("eng", "engfra", Table, &Name, TRUE), EFI_SUCCESS);
  EXPECT_EQ(LookupUnicodeString("fra", "engfra", Table, &Name, TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(AddUnicodeString("deu", "engfra", &Table, u"Toy", TRUE), EFI_UNSUPPORTED);
  FreeUnicodeStringTable(Table);
  EXPECT_TRUE(Iso639CodesMatch("eng", "eng"));
  EXPECT_FALSE(Iso639CodesMatch("eng", "enx"));
}

}  // namespace
