// The HTTP boot configuration form: set up with the controller's MAC in its
// help text, extractions that always show the defaults, the URI check on a
// change, and saves that create Boot#### options, read back by the
// operating system's own load-option parser (libefiboot, libefivar).
#include "../../../../Library/UefiBootManagerLib/Test/EfivarPeer.h"
#include "WebloaderTestSupport.h"

#include <Guid/GlobalVariable.h>
#include <HiiServices/HiiServices.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/SimpleNetwork.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the form tests. It sets up the HII services, a network interface with a known MAC
// address and then the form, and the tests drive the form through Access with the calls a form
// browser would make: ExtractConfig, RouteConfig and Callback. What a save did is read back from
// the Boot variables, not from the form's own state.
class HttpBootFormTest : public WebloaderTest {
 protected:
  void SetUp() override {
    WebloaderTest::SetUp();
    // The order matters: the library constructor looks up the HII protocols and fills globals such
    // as gHiiConfigRouting, which ConfigOf and the tests call directly, so the services must
    // already be installed.
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
    // Six significant bytes out of the larger address field. They reach the help text as
    // 525400ABCDEF, so the 0x00 in third place also shows that zero bytes are printed with two
    // digits.
    Mode.HwAddressSize = 6;
    const uint8_t Mac[6] = {0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF};
    std::memcpy(Mode.CurrentAddress.Addr, Mac, 6);
    Snp.Mode = &Mode;
    // The firmware keeps pointers to the fixture's own Snp and Mode, so TearDown has to uninstall
    // the protocol before those members go away. It is installed ahead of the form because the
    // form's help text names this address.
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Controller, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &Snp),
              EFI_SUCCESS);
    // Taken after the HII services and the network protocol are in place but before the form
    // exists, so their allocations are part of the figure and the form's are not.
    Baseline = hostfw::LiveMemory();
    ASSERT_EQ(HttpBootFormSetup(Private.get()), EFI_SUCCESS);
    // Points into Private, so it is usable only while Private lives and the form is set up.
    Access = &Private->CallbackInfo.ConfigAccess;
  }
  void TearDown() override {
    // The form goes with the controller's last child.
    HttpBootFormTeardown(Private.get());
    // The first teardown call runs while Ip4Nic is still set and must leave the form alone.
    // Clearing that pointer is all that changes before the second call, which must then remove the
    // form's child handle.
    EXPECT_NE(Private->CallbackInfo.ChildHandle, nullptr) << "torn down while a child remains";
    Private->Ip4Nic = nullptr;
    HttpBootFormTeardown(Private.get());
    EXPECT_EQ(Private->CallbackInfo.ChildHandle, nullptr);
    Bs()->UninstallProtocolInterface(Controller, &gEfiSimpleNetworkProtocolGuid, &Snp);
    WebloaderTest::TearDown();
  }

  // A configuration string of the form's store holding Data.
  std::u16string ConfigOf(const HTTP_BOOT_CONFIG_IFR_NVDATA &Data) {
    // The header holds the GUID, NAME and PATH parts that tie a string to this store on this
    // handle. It comes from the pool, so it is copied into Request and freed at once.
    EFI_STRING Header = BuildConfigHeader(&HttpBootSetupFormsetGuid, u"HTTP_BOOT_CONFIG_IFR_NVDATA",
                                          Private->CallbackInfo.ChildHandle);
    // OFFSET and WIDTH are hexadecimal, so the single block starts at byte 0 and covers 0x296 =
    // 662 bytes. It has to lie within the sizeof Data bytes passed below, and a change to the
    // structure's size needs this number changed with it.
    std::u16string Request = std::u16string(Header) + u"&OFFSET=0&WIDTH=0000000000000296";
    Bs()->FreePool(Header);
    EFI_STRING Result = nullptr, Progress = nullptr;
    EXPECT_EQ(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request.data(), (const UINT8 *)&Data, sizeof Data,
                                               &Result, &Progress),
              EFI_SUCCESS);
    // A failed conversion becomes an empty string, so the expectation above reports it and the
    // helper does not build a string from a null pointer.
    std::u16string Config = Result == nullptr ? u"" : Result;
    if (Result != nullptr) {
      Bs()->FreePool(Result);
    }
    return Config;
  }

  static HTTP_BOOT_CONFIG_IFR_NVDATA Form(uint8_t IpVersion, const std::u16string &Description,
                                          const std::u16string &Uri) {
    // Zero-filling ends every text shorter than its limit. Longer text is cut at 75 or 255
    // characters, and the factor 2 turns characters into bytes, so a 13-character description
    // copies 26 bytes.
    HTTP_BOOT_CONFIG_IFR_NVDATA Data{};
    Data.IpVersion = IpVersion;
    std::memcpy(Data.Description, Description.data(), std::min<size_t>(Description.size(), 75) * 2);
    std::memcpy(Data.Uri, Uri.data(), std::min<size_t>(Uri.size(), 255) * 2);
    return Data;
  }

  // The Boot#### options in BootOrder, as libefiboot reads them.
  std::vector<efivarpeer::LoadOption> Options() {
    std::vector<efivarpeer::LoadOption> Found;
    Bytes Order = Variable(u"BootOrder");
    // BootOrder is an array of little-endian 16-bit numbers, and the At + 1 test drops a stray odd
    // byte. The list keeps the order of the variable, which lets a caller find the newest option
    // at its end.
    for (size_t At = 0; At + 1 < Order.size(); At += 2) {
      char16_t Name[9];
      unsigned Number = Order[At] | Order[At + 1] << 8;
      const char16_t Hex[] = u"0123456789ABCDEF";
      std::u16string Text = u"Boot";
      // Takes the four hex digits from the highest down, in upper case as the variable names
      // require: bytes 1A 00 give 0x001A and the name Boot001A. With the terminator that fills the
      // nine characters of Name exactly.
      for (int Shift = 12; Shift >= 0; Shift -= 4) {
        Text += Hex[(Number >> Shift) & 0xF];
      }
      std::copy(Text.begin(), Text.end(), Name);
      Name[8] = 0;
      Found.push_back(efivarpeer::ReadLoadOption(Variable(Name)));
    }
    return Found;
  }

  Bytes Variable(const char16_t *Name) {
    UINTN Size = 0;
    UINT32 Attributes;
    Bytes Data;
    // The first call offers no room, so an existing variable answers with EFI_BUFFER_TOO_SMALL and
    // its size, and the second call fetches it. A variable that does not exist yields an empty
    // vector, which is how BootOrder looks before the first save.
    if (Rt()->GetVariable((CHAR16 *)Name, &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      Data.resize(Size);
      Rt()->GetVariable((CHAR16 *)Name, &gEfiGlobalVariableGuid, &Attributes, &Size, Data.data());
    }
    return Data;
  }

  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
};

TEST_F(HttpBootFormTest, TheHelpTextNamesTheController) {
  // String 3 of the form's package is the help text that set-up completes with the address.
  // HiiGetString returns a pool copy, which the test frees.
  EFI_STRING Help = HiiGetString(Private->CallbackInfo.RegisteredHandle, 3, nullptr);
  ASSERT_NE(Help, nullptr);
  EXPECT_EQ(std::u16string(Help), u"Configure HTTP Boot parameters. (MAC:525400ABCDEF)");
  Bs()->FreePool(Help);
  EXPECT_EQ(HttpBootFormSetup(Private.get()), EFI_SUCCESS) << "a second set-up changes nothing";
}

TEST_F(HttpBootFormTest, SavesCreateBootOptionsThatLibefivarReads) {
  std::u16string Long = u"http://192.0.2.1/";
  // The prefix has 17 characters and the ending 4, so 255 - 17 - 4 = 234 fillers bring the URI to
  // exactly the longest the form can hold.
  Long.append(255 - Long.size() - 4, u'a');
  Long += u".efi";
  ASSERT_EQ(Long.size(), 255u);
  struct {
    const char *What;
    HTTP_BOOT_CONFIG_IFR_NVDATA Data;
    // False for input that must leave the boot options untouched.
    bool Creates;
    std::string Description;
    std::string PathEnd;  // libefivar's text of the path after the controller
  } Cases[] = {
      {"IPv4", Form(0, u"Boot from lab", u"http://192.0.2.1/BootTarget.efi"), true, "Boot from lab",
       "/Uri(http://192.0.2.1/BootTarget.efi)"},
      {"IPv6, scheme lower-cased", Form(1, u"Lab six", u"HTTP://Boot.Test/Disk.ISO"), true, "Lab six",
       "/Uri(http://Boot.Test/Disk.ISO)"},
      {"no URI: it comes from DHCP", Form(0, u"From DHCP", u""), true, "From DHCP", "/Uri()"},
      {"a URI of the form's full 255 characters", Form(0, u"Long one", Long), true, "Long one",
       "/Uri(" + std::string(Long.begin(), Long.end()) + ")"},
      {"a description of the full 75 characters", Form(0, std::u16string(75, u'd'), u"https://x/a"), true,
       std::string(75, 'd'), "/Uri(https://x/a)"},
      {"another scheme", Form(0, u"Old style", u"tftp://192.0.2.1/a.efi"), false, "", ""},
      {"no description", Form(0, u"", u"http://192.0.2.1/a.efi"), false, "", ""},
  };
  // The cases share one variable store, so options pile up and each case is measured against the
  // count the previous one left.
  size_t Before = 0;
  for (const auto &Case : Cases) {
    std::u16string Config = ConfigOf(Case.Data);
    EFI_STRING Progress = nullptr;
    // RouteConfig reports success for the rejected scheme and the missing description too. Only
    // the number of options afterwards tells whether the save made one.
    EXPECT_EQ(Access->RouteConfig(Access, Config.data(), &Progress), EFI_SUCCESS) << Case.What;
    std::vector<efivarpeer::LoadOption> Now = Options();
    ASSERT_EQ(Now.size(), Before + (Case.Creates ? 1 : 0)) << Case.What;
    Before = Now.size();
    if (!Case.Creates) {
      continue;
    }
    // Relies on a new option being appended to the end of BootOrder.
    const efivarpeer::LoadOption &Made = Now.back();
    ASSERT_TRUE(Made.Valid) << Case.What;
    EXPECT_EQ(Made.Attributes, (uint32_t)LOAD_OPTION_ACTIVE) << Case.What;
    EXPECT_EQ(Made.Description, Case.Description) << Case.What;
    EXPECT_TRUE(Made.Optional.empty()) << Case.What;
    std::string Text = efivarpeer::Format(Made.Path);
    // Compares only the tail of the text, since the controller's part comes first. The inner min
    // keeps the start from wrapping below zero when the text is shorter than the expected ending;
    // the comparison then simply fails.
    EXPECT_EQ(Text.substr(Text.size() - std::min(Text.size(), Case.PathEnd.size())), Case.PathEnd) << Case.What;
    EXPECT_EQ(Text.find("VenHw("), 0u) << Text;
    EXPECT_NE(Text.find(Case.Data.IpVersion == 1 ? "/IPv6(" : "/IPv4("), std::string::npos) << Text;
  }
}

TEST_F(HttpBootFormTest, ExtractionAlwaysShowsTheDefaults) {
  // Every saved value differs from its default, so a form that remembered the save would be caught
  // below.
  std::u16string Saved = ConfigOf(Form(1, u"Saved before", u"http://192.0.2.1/x.efi"));
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Access->RouteConfig(Access, Saved.data(), &Progress), EFI_SUCCESS);

  EFI_STRING Results = nullptr;
  // A null request asks for the whole store. There is then no request string to point into, so
  // Progress comes back null.
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  HTTP_BOOT_CONFIG_IFR_NVDATA Shown{};
  UINTN Size = sizeof Shown;
  ASSERT_EQ(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Results, (UINT8 *)&Shown, &Size, &Progress),
            EFI_SUCCESS);
  Bs()->FreePool(Results);
  EXPECT_EQ(Shown.IpVersion, 0);
  EXPECT_EQ(std::u16string((const char16_t *)Shown.Description), u"UEFI HTTP");
  EXPECT_EQ(Shown.Uri[0], 0);

  // Requests for another store are not this form's.
  std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00";
  // A refused string is reported with Progress at its very start, meaning that none of it was
  // processed.
  EXPECT_EQ(Access->ExtractConfig(Access, Other.data(), &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Other.data());
  EXPECT_EQ(Access->RouteConfig(Access, Other.data(), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
}

TEST_F(HttpBootFormTest, ATypedUriIsCheckedAsItChanges) {
  EFI_HII_HANDLE Hii = Private->CallbackInfo.RegisteredHandle;
  struct {
    const char16_t *Typed;
    const char16_t *Stored;
    bool PopUp;
  } Cases[] = {
      {u"HTTPS://Server/Path/A.EFI", u"https://Server/Path/A.EFI", false},
      {u"", u"", false},
      {u"FTP://server/a.efi", u"ftp://server/a.efi", true},
      {u"no scheme at all", u"no scheme at all", true},
  };
  for (const auto &Case : Cases) {
    // String id 0 asks for a new string. The callback receives this id, not the text, and stores
    // its result under the same id, which is why the text is read back through Id afterwards.
    EFI_STRING_ID Id = HiiSetString(Hii, 0, (EFI_STRING)Case.Typed, nullptr);
    ASSERT_NE(Id, 0);
    EFI_IFR_TYPE_VALUE Value{};
    Value.string = Id;
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    size_t Before = hostfw::ConsoleTranscript().size();
    if (Case.PopUp) {
      // The key must be queued before the call: the pop-up waits for one inside Callback, and
      // nothing else could supply it.
      hostfw::QueueKey(0, u'\r');
    }
    EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, 0x0101, EFI_IFR_TYPE_STRING, &Value, &Request),
              EFI_SUCCESS);
    EFI_STRING Stored = HiiGetString(Hii, Id, nullptr);
    ASSERT_NE(Stored, nullptr);
    EXPECT_EQ(std::u16string(Stored), Case.Stored);
    Bs()->FreePool(Stored);
    std::string Shown = hostfw::ConsoleTranscript().substr(Before);
    EXPECT_EQ(Shown.find("ERROR: Unsupported URI!") != std::string::npos, Case.PopUp) << hostfw::ToUtf8(Case.Typed);
    EXPECT_EQ(Shown.find("Only supports HTTP and HTTPS") != std::string::npos, Case.PopUp);
    // Shows that the pop-up consumed its key, so none is left over for the next case.
    EXPECT_EQ(hostfw::PendingKeys(), 0u);
  }
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  // Only the CHANGING action is handled. A different action is turned down even for the URI
  // question, while a different question under CHANGING is accepted without a check.
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 0x0101, EFI_IFR_TYPE_STRING, &Value, &Request),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, 0x0002, EFI_IFR_TYPE_NUM_SIZE_8, &Value, &Request),
            EFI_SUCCESS);
}

}  // namespace
