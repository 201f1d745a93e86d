// The IPv4 configuration form: typed at through the form browser and the
// display engine, and its configuration access called as a browser would,
// with stores crafted byte by byte.
#include "InetcoreFixture.h"
#include "Ip4FormStore.h"

#include <FormBrowser/FormBrowser.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <gmock/gmock.h>

#include <cstring>

namespace {

using namespace ip4test;
using ip4wire::Ip;
using testing::HasSubstr;

// Drives the IPv4 configuration form from two ends and compares the outcome with what Config2
// holds. Some tests queue keystrokes, run the form with SendFormSet and read the screen or the
// recorded callback calls; others pass whole NvData stores through the config access with Save and
// Shown. Keys must be queued before SendFormSet, and screen rows read inside a Then callback while
// the form is still up. A save that pops something up needs the AnswerPopUps hook in place first.
EFI_GUID kForm = {0x9B942747, 0x154E, 0x4D29, {0xA4, 0x36, 0xBF, 0x71, 0x00, 0xC8, 0xB5, 0x3B}};

// EnableDhcp stays at the default of NvData; the save test counts on that default not being 1,
// since it expects the static policy after these stores.
NvData Static(const std::u16string &Address, const std::u16string &Mask, const std::u16string &Gateway,
              const std::u16string &Dns) {
  NvData Out;
  Out.Configured = 1;
  Put(Out.LocalIpAddress, Address);
  Put(Out.LocalNetMask, Mask);
  Put(Out.LocalGateway, Gateway);
  Put(Out.LocalDnsServers, Dns);
  return Out;
}

class Ip4ConfigFormTest : public InetcoreFixture {
 protected:
  void SetUp() override {
    InetcoreFixture::SetUp();
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    EFI_HANDLE View = nullptr;
    ASSERT_EQ(hostfw::LoadImageFile(FORMVIEW_IMAGE_PATH, &View), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(View, nullptr, nullptr), EFI_SUCCESS);
    // FormAccess also fills FormHandle, which is later matched against the driver handles of the
    // HII package lists.
    Access = FormAccess(&FormHandle);
    ASSERT_NE(Access, nullptr);
  }

  NvData Shown() { return ShownStore(Access); }

  // RouteConfig of a whole store, with the header the driver itself gives.
  EFI_STATUS Save(const NvData &Data) {
    EFI_STRING Progress = nullptr, Results = nullptr;
    EXPECT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
    std::u16string Text(Results);
    Bs()->FreePool(Results);
    // What precedes the first &OFFSET= is the header that routes the string to this store. The
    // width 0x260 is 608 bytes, a literal that must agree with sizeof NvData, because the loop
    // writes two digits per byte.
    std::u16string Configuration = Text.substr(0, Text.find(u"&OFFSET=")) + u"&OFFSET=0&WIDTH=0000000000000260&VALUE=";
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Data);
    // VALUE is one large hexadecimal number, highest byte first, so the store is written from its
    // last byte to its first: bytes 01 02 become 0201. The index is tested before it is
    // decremented, so the body also sees 0.
    for (size_t I = sizeof Data; I-- > 0;) {
      char Pair[3];
      std::snprintf(Pair, sizeof Pair, "%02x", Bytes[I]);
      Configuration += hostfw::FromUtf8(Pair);
    }
    return Access->RouteConfig(Access, (EFI_STRING)Configuration.c_str(), &Progress);
  }

  // Every pop-up a call shows is dismissed with Enter; its text is kept.
  void AnswerPopUps() {
    // The hook runs when the key queue is empty, while the pop-up is still on the screen waiting
    // for an answer. It therefore reads the rows first and queues Enter last.
    hostfw::WhenKeysRunOut([this] {
      for (unsigned Row = 0; Row < 25; Row++) {
        std::string Line = hostfw::ToUtf8(hostfw::ScreenRow(Row));
        size_t At = Line.find("Invalid");
        if (At != std::string::npos) {
          PopUps.push_back(Line.substr(At, Line.find('!', At) - At + 1));
          // At counts UTF-8 bytes, while ScreenAttribute wants a column. Turning the prefix back
          // into UTF-16 gives the column, since a box-drawing character takes three bytes but one
          // cell.
          PopUpAttribute = hostfw::ScreenAttribute((unsigned)hostfw::FromUtf8(Line.substr(0, At)).size(), Row);
        }
      }
      hostfw::QueueKey(SCAN_NULL, u'\r');
    });
  }

  // Finds the topmost row that contains the text, or -1, which callers must rule out before they
  // use the result as a row.
  static int RowOf(const std::string &Text) {
    for (unsigned Row = 0; Row < 25; Row++) {
      if (hostfw::ToUtf8(hostfw::ScreenRow(Row)).find(Text) != std::string::npos) return (int)Row;
    }
    return -1;
  }

  // What the configuration holds now.
  template <typename T>
  EFI_STATUS Read(EFI_IP4_CONFIG2_DATA_TYPE Type, T *Value, UINTN *Size = nullptr) {
    // The room offered comes from the type of Value, so a pointer to an array of 32 addresses
    // offers 128 bytes. Size is stored on failure too and counts only together with a good status.
    UINTN Given = sizeof(T);
    EFI_STATUS Status = Config2->GetData(Config2, Type, &Given, Value);
    if (Size != nullptr) *Size = Given;
    return Status;
  }

  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  EFI_HANDLE FormHandle = nullptr;
  std::vector<std::string> PopUps;
  // Keeps the attribute of the last pop-up seen and is not reset between cases, so it says
  // something only where a pop-up was recorded.
  unsigned PopUpAttribute = 0;
};

TEST_F(Ip4ConfigFormTest, AStaticConfigurationTypedIntoTheFormIsApplied) {
  formbrowser::User User;
  std::string Address, Dns;
  // Space changes the question the cursor starts on, the first Down reaches Enable DHCP and the
  // second the address. One Down each then leads to mask, gateway and DNS list, and the last Down
  // Enter presses the item that applies them.
  User.Types("Space Down Down Enter \"192.0.2.9\" Enter Down Enter \"255.255.255.0\" Enter")
      .Types("Down Enter \"192.0.2.1\" Enter Down Enter \"192.0.2.53 192.0.2.54\" Enter Down Enter")
      .Then([] {}, "Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kForm), EFI_SUCCESS);

  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  ASSERT_EQ(Read(Ip4Config2DataTypeManualAddress, &Manual), EFI_SUCCESS);
  EXPECT_EQ(Host(Manual.Address), Ip("192.0.2.9"));
  EXPECT_EQ(Host(Manual.SubnetMask), Ip("255.255.255.0"));
  EFI_IPv4_ADDRESS Gateway;
  ASSERT_EQ(Read(Ip4Config2DataTypeGateway, &Gateway), EFI_SUCCESS);
  EXPECT_EQ(Host(Gateway), Ip("192.0.2.1"));
  EFI_IPv4_ADDRESS Servers[2];
  ASSERT_EQ(Read(Ip4Config2DataTypeDnsServer, &Servers), EFI_SUCCESS);
  EXPECT_EQ(Host(Servers[1]), Ip("192.0.2.54"));

  // Opened again, the form shows what was applied.
  formbrowser::User Again;
  // The rows are copied while the form is displayed and compared after it has closed. A label that
  // is not found leaves an empty text, so the expectation fails.
  Again.Then([&] {
    int Row = RowOf("Local IP Address");
    Address = Row < 0 ? "" : hostfw::ToUtf8(hostfw::ScreenRow(Row));
    Row = RowOf("Local DNS Servers");
    Dns = Row < 0 ? "" : hostfw::ToUtf8(hostfw::ScreenRow(Row));
  }, "Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kForm), EFI_SUCCESS);
  EXPECT_THAT(Address, HasSubstr("192.0.2.9"));
  EXPECT_THAT(Dns, HasSubstr("192.0.2.53 192.0.2.54"));
}

// A changed text that does not convert, or names an address the question
// cannot take, is refused at once with the question's pop-up.
TEST_F(Ip4ConfigFormTest, ChangedTextsThatCannotBeTakenArePoppedUp) {
  struct Case {
    int Downs;  // from Enable DHCP to the question
    std::string Text;
    std::string PopUp;  // empty: taken
  } Cases[] = {
      {1, "255.255.255.255", "Invalid IP address!"},
      {1, "0.0.0.0", "Invalid IP address!"},
      {1, "192.0.2", "Invalid IP address!"},
      {2, "255.0.255.0", "Invalid Subnet Mask!"},
      {2, "0.0.0.0", ""},
      {3, "255.255.255.255", "Invalid Gateway!"},
      {3, "0.0.0.0", ""},
      {4, "192.168.10.8 abc", "Invalid Dns Server!"},
      {4, "192.168.10.8 0.0.0.0", "Invalid Dns Server!"},
      {4, "192.168.10.8 192.168.10.9", ""},
  };
  for (const Case &C : Cases) {
    PopUps.clear();
    formbrowser::User User;
    std::string Keys = "Space Down";
    for (int I = 0; I < C.Downs; I++) Keys += " Down";
    bool Seen = false;
    unsigned Attribute = 0;
    User.Types(Keys + " Enter \"" + C.Text + "\" Enter");
    // The extra Enter that dismisses a pop-up is queued only where one is expected; elsewhere it
    // would go to the form and act on the item under the cursor.
    if (!C.PopUp.empty()) {
      User.Then([&] {
        int Row = RowOf(C.PopUp);
        Seen = Row >= 0;
        if (Seen) {
          std::string Line = hostfw::ToUtf8(hostfw::ScreenRow(Row));
          Attribute = hostfw::ScreenAttribute((unsigned)hostfw::FromUtf8(Line.substr(0, Line.find(C.PopUp))).size(), Row);
        }
      }, "Enter");
    }
    User.Types("Esc | n");
    ASSERT_EQ(formbrowser::SendFormSet(kForm), EFI_SUCCESS) << C.Text;
    if (!C.PopUp.empty()) {
      EXPECT_TRUE(Seen) << C.Text << " shows " << C.PopUp;
      // The high four bits hold the background and the low four the text colour: blue 1 and light
      // gray 7 make 0x17.
      EXPECT_EQ(Attribute, 0x17u) << "light gray on blue";
    }
    // The text question's change, as the driver answered it.
    std::vector<formbrowser::CallbackRecord> Changes;
    // Question ids follow the form order, so Downs 1 to 4 select 0x102 to 0x105. Exactly one
    // changed call is expected, and it must fail precisely when a pop-up is expected.
    for (const auto &Call : formbrowser::CallbackCalls()) {
      if (Call.Action == EFI_BROWSER_ACTION_CHANGED && Call.QuestionId == 0x101 + C.Downs) Changes.push_back(Call);
    }
    ASSERT_EQ(Changes.size(), 1u) << C.Text;
    EXPECT_EQ(EFI_ERROR(Changes[0].Status), !C.PopUp.empty()) << C.Text;
    // Records add up across form runs; without clearing them the next case for the same question
    // would find two changes.
    formbrowser::ClearRecords();
  }
}

// A save checks the whole configuration before it applies anything, and
// says in a pop-up what it refuses.
TEST_F(Ip4ConfigFormTest, SavesApplyWhatTheyCanAndSayWhatTheyRefuse) {
  NvData Full = Static(u"192.168.10.12", u"255.255.255.0", u"192.168.10.1", u"");
  // 16 addresses of 15 characters and 15 blanks fill the DNS field, with
  // no room for a terminator.
  std::u16string Sixteen;
  for (int I = 10; I < 26; I++) Sixteen += (I == 10 ? u"" : u" ") + hostfw::FromUtf8("100.100.100.1" + std::to_string(I));
  ASSERT_EQ(Sixteen.size(), 255u);
  Put(Full.LocalDnsServers, Sixteen);
  NvData Dhcp;
  Dhcp.Configured = 1;
  Dhcp.EnableDhcp = 1;

  struct Case {
    NvData Data;
    EFI_STATUS Status;
    std::string PopUp;
    uint32_t Address;  // the manual address afterwards (0: none)
    UINTN Gateways, DnsServers;
    const char *What;
  } Cases[] = {
      {Static(u"192.168.10.255", u"255.255.255.0", u"192.168.10.1", u""), EFI_INVALID_PARAMETER,
       "Invalid IP address!", 0, 0, 0, "the subnet's broadcast"},
      {Static(u"192.168.10.12", u"255.0.255.0", u"", u""), EFI_INVALID_PARAMETER, "Invalid Subnet Mask!", 0, 0, 0,
       "a mask with a hole"},
      {Static(u"192.168.10.12", u"0.0.0.0", u"", u""), EFI_INVALID_PARAMETER, "Invalid Subnet Mask!", 0, 0, 0,
       "no mask"},
      {Static(u"192.168.10.12", u"255.255.255.0", u"192.168.10.255", u""), EFI_INVALID_PARAMETER, "Invalid Gateway!",
       0, 0, 0, "the subnet's broadcast as gateway"},
      {Static(u"192.168.10.12", u"255.255.255.0", u"192.168.10.1", u"192.168.10.8 255.255.255.255"),
       EFI_INVALID_PARAMETER, "Invalid Dns Server!", 0, 0, 0, "the broadcast as DNS server"},
      {Static(u"192.168.10.12", u"255.255.255.0", u"0.0.0.0", u""), EFI_INVALID_PARAMETER, "", Ip("192.168.10.12"), 0,
       0, "the gateway 0.0.0.0, refused by the gateway item"},
      {Static(u"192.168.10.12", u"255.255.255.0", u"192.168.10.1", u"192.168.10.8 abc"), EFI_SUCCESS,
       "Invalid Dns Server!", Ip("192.168.10.12"), 1, 0, "a DNS list that does not convert"},
      {Static(u"192.168.10.12", u"255.255.255.0", u"", u"192.168.10.8 192.168.10.9"), EFI_SUCCESS, "",
       Ip("192.168.10.12"), 0, 2, "no gateway, two DNS servers"},
      {Full, EFI_SUCCESS, "", Ip("192.168.10.12"), 1, 16, "a DNS field without a terminator"},
      {NvData(), EFI_SUCCESS, "", 0, 0, 0, "not configured: nothing changes"},
      {Dhcp, EFI_SUCCESS, "", 0, 0, 0, "DHCP"},
  };
  AnswerPopUps();
  for (const Case &C : Cases) {
    // Setting static first makes the step to DHCP a real change even after a case that left the
    // DHCP policy. The step back to static gives each save the same empty starting point.
    UINT32 Policy = Ip4Config2PolicyStatic;
    ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Policy), EFI_SUCCESS);
    UINT32 Dhcp = Ip4Config2PolicyDhcp;
    // A policy change clears the static items of the case before.
    ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
    ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Policy), EFI_SUCCESS);
    PopUps.clear();
    EXPECT_EQ(Save(C.Data), C.Status) << C.What;
    EXPECT_EQ(PopUps, C.PopUp.empty() ? std::vector<std::string>{} : std::vector<std::string>{C.PopUp}) << C.What;
    if (!C.PopUp.empty()) {
      EXPECT_EQ(PopUpAttribute, 0x17u) << C.What;
    }
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{};
    EXPECT_EQ(Read(Ip4Config2DataTypeManualAddress, &Manual) == EFI_SUCCESS ? Host(Manual.Address) : 0u, C.Address)
        << C.What;
    EFI_IPv4_ADDRESS List[32];
    UINTN Size = 0;
    // The condition runs first, so Size is what this read reported. An address takes 4 bytes, so
    // 64 bytes are 16 servers, and a failed read counts as none.
    EXPECT_EQ(Read(Ip4Config2DataTypeGateway, &List, &Size) == EFI_SUCCESS ? Size / 4 : 0u, C.Gateways) << C.What;
    EXPECT_EQ(Read(Ip4Config2DataTypeDnsServer, &List, &Size) == EFI_SUCCESS ? Size / 4 : 0u, C.DnsServers) << C.What;
    // Starts at a value that is neither policy, so a read that stores nothing cannot pass.
    UINT32 Now = 9;
    ASSERT_EQ(Read(Ip4Config2DataTypePolicy, &Now), EFI_SUCCESS);
    EXPECT_EQ(Now, C.Data.Configured == 1 && C.Data.EnableDhcp == 1 ? (UINT32)Ip4Config2PolicyDhcp
                                                                    : (UINT32)Ip4Config2PolicyStatic)
        << C.What;
  }
  // The hook captured this and must not outlive the fixture object.
  hostfw::WhenKeysRunOut(nullptr);
}

// What the form shows is cut to its fields: whole addresses that fit the
// DNS field with its terminator; the address with no gateway or several.
TEST_F(Ip4ConfigFormTest, TheFormShowsTheConfigurationWithinItsFields) {
  EXPECT_EQ(Shown().Configured, 0) << "no address yet";
  SetStatic(Ip("192.0.2.2"), Ip("255.255.255.0"));
  NvData Now = Shown();
  EXPECT_EQ(Now.Configured, 1);
  EXPECT_EQ(Now.EnableDhcp, 0);
  EXPECT_EQ(Get(Now.LocalIpAddress), u"192.0.2.2") << "shown without a gateway";
  EXPECT_EQ(Get(Now.LocalNetMask), u"255.255.255.0");
  EXPECT_EQ(Get(Now.LocalGateway), u"");

  std::vector<EFI_IPv4_ADDRESS> Gateways = {Address(Ip("192.0.2.1")), Address(Ip("192.0.2.254"))};
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeGateway, 8, Gateways.data()), EFI_SUCCESS);
  std::vector<EFI_IPv4_ADDRESS> Servers;
  // Forty servers are more than the field holds. The first takes 14 characters and each further
  // one 15 with its blank, so 17 fit: 14 + 16 * 15 = 254, leaving one for the terminator.
  for (uint32_t I = 0; I < 40; I++) Servers.push_back(Address(Ip("198.51.100.100") + I));
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypeDnsServer, Servers.size() * 4, Servers.data()), EFI_SUCCESS);
  Now = Shown();
  EXPECT_EQ(Get(Now.LocalGateway), u"192.0.2.1") << "the first of two";
  std::u16string Dns = Get(Now.LocalDnsServers);
  EXPECT_LT(Dns.size(), 255u) << "room for the terminator";
  // Every address shown is whole, and they are the first ones in order.
  std::string Text = hostfw::ToUtf8(Dns);
  std::string Expected;
  for (uint32_t I = 0; I < 40; I++) {
    std::string Next = (I == 0 ? "" : " ") + std::string("198.51.100.") + std::to_string(100 + I);
    if (Expected.size() + Next.size() > 254) break;
    Expected += Next;
  }
  EXPECT_EQ(Text, Expected);

  // Under the DHCP policy without a lease the interface has no address.
  UINT32 Dhcp = Ip4Config2PolicyDhcp;
  ASSERT_EQ(Config2->SetData(Config2, Ip4Config2DataTypePolicy, 4, &Dhcp), EFI_SUCCESS);
  EXPECT_EQ(Shown().Configured, 0);
}

TEST_F(Ip4ConfigFormTest, TheAccessRefusesWhatIsNotItsStore) {
  EFI_STRING Progress = nullptr, Results = nullptr;
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, nullptr), EFI_INVALID_PARAMETER);
  std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00&OFFSET=0&WIDTH=1";
  EXPECT_EQ(Access->ExtractConfig(Access, (EFI_STRING)Other.c_str(), &Progress, &Results), EFI_NOT_FOUND);
  // Progress is compared as a pointer: back at the start of the string, it tells the caller that
  // no part was processed.
  EXPECT_EQ(Progress, (EFI_STRING)Other.c_str());
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->RouteConfig(Access, (EFI_STRING)Other.c_str(), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, (EFI_STRING)Other.c_str());

  // A whole-store request ends with Progress at its end.
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  std::u16string Whole(Results);
  Bs()->FreePool(Results);
  EXPECT_EQ(Progress, nullptr);
  std::u16string Header = Whole.substr(0, Whole.find(u"&OFFSET="));
  ASSERT_EQ(Access->ExtractConfig(Access, (EFI_STRING)Header.c_str(), &Progress, &Results), EFI_SUCCESS);
  Bs()->FreePool(Results);
  // A header without an offset and width stands for the whole store, and Progress ends at the
  // terminator, one past its last character.
  EXPECT_EQ(Progress, (EFI_STRING)Header.c_str() + Header.size());

  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_IFR_TYPE_VALUE Value{};
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_FORM_OPEN, 0x100, 0, &Value, &Request), EFI_UNSUPPORTED);

  // The form set's help names the controller.
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&Database), EFI_SUCCESS);
  ASSERT_EQ(Bs()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, (VOID **)&Strings), EFI_SUCCESS);
  EFI_HII_HANDLE Lists[16];
  UINTN ListsSize = sizeof Lists;
  ASSERT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &ListsSize, Lists), EFI_SUCCESS);
  EFI_HII_HANDLE Hii = nullptr;
  // ListPackageLists counts in bytes, so the number of handles is ListsSize divided by the handle
  // size. The form's list is the one registered with FormHandle as its driver.
  for (UINTN Index = 0; Index < ListsSize / sizeof(EFI_HII_HANDLE); Index++) {
    EFI_HANDLE Driver = nullptr;
    if (!EFI_ERROR(Database->GetPackageListHandle(Database, Lists[Index], &Driver)) && Driver == FormHandle) {
      Hii = Lists[Index];
    }
  }
  ASSERT_NE(Hii, nullptr);
  CHAR16 Text[80];
  UINTN Size = sizeof Text;
  ASSERT_EQ(Strings->GetString(Strings, (CHAR8 *)"en-US", Hii, 3, Text, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((char16_t *)Text), u"Configure network parameters. (MAC:02005E100001)");
}

}  // namespace
