// The iSCSI configuration form through the harness form browser and the
// display engine, typed at like a person would: a new port configured and
// saved (the variables read back byte by byte), a stored port shown again,
// refused values, and the variables of a port that is gone. No CHAP secret
// may ever reach the screen, the browser's store, ExtractConfig's results
// or the debug log.
#include "BlockwireImageTest.h"

#include <Sim/Machine.h>

#include <Protocol/HiiConfigAccess.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using blockwiretest::Chap;
using blockwiretest::kFormSetGuid;
using blockwiretest::LoopbackPort;
using blockwiretest::ReadVariable;

constexpr testnic::Mac kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr const char *kSecret = "initiator-key1";
constexpr const char *kReverseSecret = "target-key-0002";

std::string ScreenText() {
  std::string Text;
  for (const auto &Row : hostfw::Screen()) Text += hostfw::ToUtf8(Row) + "\n";
  return Text;
}

// Opens a string question, removes Old characters and types New.
std::string Edit(const std::string &New, size_t Old = 0) {
  std::string Keys = "Enter";
  for (size_t I = 0; I < Old; I++) Keys += " Backspace";
  return Keys + " \"" + New + "\" Enter";
}

// Both entries of a secret question.
std::string Secret(const std::string &Text) { return "Enter \"" + Text + "\" Enter \"" + Text + "\" Enter"; }

// Hex digits of a text as BlockToConfig writes a UCS-2 field (lower case,
// each character's bytes in reverse order as the block's bytes go).
std::u16string ConfigHexOf(const std::string &Text) {
  std::u16string Hex;
  static const char16_t Digits[] = u"0123456789abcdef";
  for (auto It = Text.rbegin(); It != Text.rend(); ++It) {
    for (uint8_t Byte : {(uint8_t)0, (uint8_t)*It}) {
      Hex += Digits[Byte >> 4];
      Hex += Digits[Byte & 15];
    }
  }
  return Hex;
}

class FormTest : public blockwiretest::BlockwireImageTest {
 protected:
  // Tall enough for the whole port form, so that every step is on one page.
  hostfw::Config Settings() override {
    hostfw::Config Config;
    Config.TextModes = {{80, 50}};
    return Config;
  }

  void SetUp() override {
    BlockwireImageTest::SetUp();
    LoadFormview();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  }

  // The form's configuration access, as the browser finds it.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access() {
    for (EFI_HANDLE Handle : HandlesWith(gEfiHiiConfigAccessProtocolGuid)) {
      uint8_t *Path = nullptr;
      if (EFI_ERROR(Bs()->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path))) continue;
      if (Path[0] == HARDWARE_DEVICE_PATH && Path[1] == HW_VENDOR_DP && std::memcmp(Path + 4, &kFormSetGuid, 16) == 0) {
        EFI_HII_CONFIG_ACCESS_PROTOCOL *Found = nullptr;
        Bs()->HandleProtocol(Handle, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&Found);
        return Found;
      }
    }
    return nullptr;
  }
  std::u16string ExtractAll() {
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Form = Access();
    EXPECT_NE(Form, nullptr);
    if (Form == nullptr) return {};
    EFI_STRING Progress = nullptr, Results = nullptr;
    EXPECT_EQ(Form->ExtractConfig(Form, nullptr, &Progress, &Results), EFI_SUCCESS);
    EXPECT_EQ(Progress, nullptr);
    std::u16string Out = Results == nullptr ? u"" : std::u16string(Results);
    if (Results != nullptr) Bs()->FreePool(Results);
    return Out;
  }

  // A look at the screen that also checks that no secret is on it.
  std::function<void()> Sees(std::vector<std::string> Texts) {
    return [this, Texts] {
      std::string Screen = ScreenText();
      for (const std::string &Text : Texts) EXPECT_NE(Screen.find(Text), std::string::npos) << Text << "\n" << Screen;
      EXPECT_EQ(Screen.find(kSecret), std::string::npos) << Screen;
      EXPECT_EQ(Screen.find(kReverseSecret), std::string::npos) << Screen;
      Looks++;
    };
  }

  // The secrets are nowhere the browser or a log could show them.
  void ExpectNoSecretOutside() {
    for (const char *Text : {kSecret, kReverseSecret}) {
      std::u16string Hex = ConfigHexOf(Text);
      EXPECT_EQ(ExtractAll().find(Hex), std::u16string::npos);
      for (const auto &Route : formbrowser::RouteConfigCalls()) {
        EXPECT_EQ(Route.Configuration.find(Hex), std::u16string::npos) << "RouteConfig was given a secret";
      }
      EXPECT_EQ(sim::Machine::Current().DebugLog().find(Text), std::string::npos) << "a secret in the debug log";
      EXPECT_EQ(hostfw::ConsoleTranscript().find(Text), std::string::npos) << "a secret on the console";
    }
  }

  unsigned Looks = 0;
};

TEST_F(FormTest, ANewPortIsConfiguredAndSavedAndNoSecretComesBack) {
  testnic::Nic &Nic = AddNic(kMac);
  EXPECT_EQ(Connect(Nic), EFI_NOT_FOUND) << "not configured yet, but listed";
  formbrowser::User User;
  User.Then(Sees({"iSCSI Initiator Name", "Port 52-54-00-12-34-56"}), Edit("IQN.2026-12.Org.Quil:Initiator"))
      .Then(Sees({"iqn.2026-12.org.quil:initi"}), "Down Enter")
      // A new port: ISID from the MAC with the top bits of its first byte clear, no CHAP, no addresses.
      .Then(Sees({"Port 52-54-00-12-34-56", "125400123456", "<None>", "0.0.0.0", "[ ]"}), "Space Down Down")
      .Types(Edit("127.0.0.1", 7) + " Down " + Edit("255.0.0.0", 7) + " Down Down")
      .Types(Edit("IQN.2026-12.Org.Quil:Disk") + " Down " + Edit("127.0.0.1", 7) + " Down Down")
      .Types(Edit("4752-3a4f", 1) + " Down Enter Down Enter Down")
      .Then(Sees({"<One way>", "CHAP Name", "CHAP Secret"}), Edit("quil-initiator") + " Down " + Secret(kSecret))
      .Then(Sees({"quil-initiator"}), "Down " + Edit("F07901", 12))
      .Then(Sees({"125400F07901", "4752-3a4f", "iqn.2026-12.org.quil:disk"}), "Down Enter")
      .Then(Sees({"Target Port"}), "Esc Esc");
  EXPECT_EQ(formbrowser::SendFormSet(kFormSetGuid), EFI_SUCCESS);
  EXPECT_EQ(Looks, 7u);

  EXPECT_EQ(ReadVariable(u"I_NAME", gEfiIScsiInitiatorNameProtocolGuid),
            blockwiretest::TextBytes("iqn.2026-12.org.quil:initiator"));
  std::u16string Name = testnic::MacName(kMac);
  std::vector<uint8_t> Session = ReadVariable(Name, gEfiIScsiInitiatorNameProtocolGuid);
  ASSERT_EQ(Session.size(), 259u);
  std::vector<uint8_t> Expected(259, 0);
  Expected[0] = 1;
  const uint8_t Loopback[4] = {127, 0, 0, 1}, Mask[4] = {255, 0, 0, 0};
  std::memcpy(&Expected[2], Loopback, 4);
  std::memcpy(&Expected[6], Mask, 4);
  std::memcpy(&Expected[15], "iqn.2026-12.org.quil:disk", 25);
  std::memcpy(&Expected[239], Loopback, 4);
  Expected[243] = 3260 & 0xFF;  // port 0 is saved as 3260, little-endian
  Expected[244] = 3260 >> 8;
  const uint8_t Lun[8] = {0x47, 0x52, 0x3A, 0x4F, 0, 0, 0, 0}, Isid[6] = {0x12, 0x54, 0x00, 0xF0, 0x79, 0x01};
  std::memcpy(&Expected[245], Lun, 8);
  std::memcpy(&Expected[253], Isid, 6);
  EXPECT_EQ(Session, Expected);

  std::vector<uint8_t> Auth = ReadVariable(Name, blockwiretest::kChapVariableGuid);
  ASSERT_EQ(Auth.size(), 289u);
  std::vector<uint8_t> ExpectedAuth(289, 0);
  ExpectedAuth[0] = 1;
  std::memcpy(&ExpectedAuth[1], "quil-initiator", 14);
  std::memcpy(&ExpectedAuth[128], kSecret, std::strlen(kSecret));  // the variable keeps it as typed
  EXPECT_EQ(Auth, ExpectedAuth);
  ExpectNoSecretOutside();
}

TEST_F(FormTest, AStoredPortIsShownAgainWithItsSecretsBlankAndSavedWithThemKept) {
  testnic::Nic &Nic = AddNic(kMac);
  IScsiPortVariable Port = LoopbackPort(3261, "iqn.2026-12.org.quil:st");
  Port.BootLun[2] = 0x6B;
  Port.BootLun[3] = 0x7E;
  IScsiPortChapVariable Auth = Chap(ISCSI_CHAP_MUTUAL, "quil-mutual", kSecret, "quil-target", kReverseSecret);
  StorePort(Nic, Port, Auth);
  Connect(Nic);

  formbrowser::User User;
  std::function<void()> Shown = Sees({"iqn.2026-12.org.quil:st", "127.0.0.1", "255.0.0.0", "[3261]", "1-6B7E",
                                      "<Mutual>"});
  User.Types("Down Enter")
      .Then(
          [&] {
            Shown();
            // The browser's copy of the store: both secret fields blank, the names there.
            std::u16string Results = ExtractAll();
            EXPECT_NE(Results.find(ConfigHexOf("quil-mutual")), std::u16string::npos);
            EXPECT_EQ(Results.find(ConfigHexOf(kSecret)), std::u16string::npos);
            EXPECT_EQ(Results.find(ConfigHexOf(kReverseSecret)), std::u16string::npos);
          },
          "Down Down Down Down Down Down Down Down Down Down Down Down")
      .Then(Sees({"Reverse CHAP Name", "quil-target", "125400123456"}), "Down Down Down Enter Esc Esc");
  EXPECT_EQ(formbrowser::SendFormSet(kFormSetGuid), EFI_SUCCESS);
  EXPECT_EQ(Looks, 2u);

  std::u16string Name = testnic::MacName(kMac);
  std::vector<uint8_t> Stored = ReadVariable(Name, blockwiretest::kChapVariableGuid);
  ASSERT_EQ(Stored.size(), sizeof(Auth));
  EXPECT_EQ(std::memcmp(Stored.data(), &Auth, sizeof(Auth)), 0) << "secrets the form never showed are kept";
  ExpectNoSecretOutside();
}

TEST_F(FormTest, RefusedValuesAreExplainedAndLeaveThePortAsItWas) {
  testnic::Nic &Nic = AddNic(kMac);
  Connect(Nic);
  auto Refused = [this](const std::string &Message) { return Sees({Message}); };
  formbrowser::User User;
  User.Types(Edit("eui.02004567A425678D"))
      .Then(Refused("Invalid iSCSI Name!"), "Enter Down Enter Down Down")
      .Types(Edit("1.2.3.400", 7))
      .Then(Refused("Invalid IP address!"), "Enter Down")
      .Types(Edit("255.0.255.0", 7))
      .Then(Refused("Invalid Subnet Mask!"), "Enter Down Down")
      .Types(Edit("iqn.a b"))
      .Then(Refused("Invalid iSCSI Name!"), "Enter Down")
      .Types(Edit("255.255.255.255", 7))
      .Then(Refused("Invalid IP address!"), "Enter Down Down")
      .Types(Edit("1--2", 1))
      .Then(Refused("Invalid LUN string!"), "Enter")
      .Types(Edit("12345", 1))
      .Then(Refused("Invalid LUN string!"), "Enter Down Down")
      .Types(Edit("F0790Z", 12))
      .Then(Refused("Error! Input is incorrect, please input 6 hex numbers!"), "Enter")
      .Then(Sees({"0.0.0.0", "125400123456"}), "Up Up Up Up Up Up Up Up Up Up Space")
      .Types("Down Down Down Down Down Down Down Down Down Down Down Enter")
      .Then(Refused("Target IP is invalid!"), "Enter Esc")
      .Then(Sees({"iSCSI Initiator Name"}), "Esc")
      // The question drops a key typed before it is shown: that one, then the answer.
      .Then(Sees({}), "x n");
  EXPECT_EQ(formbrowser::SendFormSet(kFormSetGuid), EFI_SUCCESS);
  EXPECT_EQ(Looks, 12u);
  EXPECT_TRUE(ReadVariable(u"I_NAME", gEfiIScsiInitiatorNameProtocolGuid).empty());
  EXPECT_TRUE(ReadVariable(testnic::MacName(kMac), gEfiIScsiInitiatorNameProtocolGuid).empty())
      << "a refused save writes nothing";
}

TEST_F(FormTest, APortThatIsGoneLosesItsVariablesTheFirstTimeTheFormIsRead) {
  const testnic::Mac Gone = {0x52, 0x54, 0x00, 0xAA, 0xBB, 0xCC};
  const testnic::Mac Present = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  testnic::Nic &Nic = AddNic(Present, 3, 100);
  testnic::Nic Absent;
  Absent.Address = Gone;
  StorePort(Absent, LoopbackPort(3260, "iqn.2026-12.org.quil:a"), Chap(1, "a", kSecret));
  StorePort(Nic, LoopbackPort(3260, "iqn.2026-12.org.quil:b"));
  // The list as an earlier boot left it: the gone port first, then the present one on VLAN 100.
  std::vector<uint8_t> List = {2};
  for (const auto &[Mac, Vlan] : {std::pair{Gone, 0}, std::pair{Present, 100}}) {
    std::vector<uint8_t> Entry(35, 0);
    std::memcpy(Entry.data(), Mac.data(), 6);
    Entry[32] = 6;
    Entry[33] = (uint8_t)Vlan;
    List.insert(List.end(), Entry.begin(), Entry.end());
  }
  std::u16string ListName = u"iSCSIDeviceList";
  ASSERT_EQ(Rt()->SetVariable(ListName.data(), &kFormSetGuid, 3, List.size(), List.data()), EFI_SUCCESS);

  ExtractAll();
  EXPECT_TRUE(ReadVariable(testnic::MacName(Gone), gEfiIScsiInitiatorNameProtocolGuid).empty());
  EXPECT_TRUE(ReadVariable(testnic::MacName(Gone), blockwiretest::kChapVariableGuid).empty());
  EXPECT_EQ(ReadVariable(testnic::MacName(Present, 100), gEfiIScsiInitiatorNameProtocolGuid).size(), 259u);
  std::vector<uint8_t> Now(List.begin(), List.begin() + 1 + 35);
  Now[0] = 1;
  std::memcpy(&Now[1], &List[1 + 35], 35);
  EXPECT_EQ(ReadVariable(ListName, kFormSetGuid), Now) << "rewritten from the ports present";
}

// Leaves the stack below the caller full of 'Z', where the next call's
// frames will lie.
__attribute__((noinline)) void PaintStack() {
  volatile char Paint[16384];
  for (char &Byte : const_cast<char (&)[16384]>(Paint)) Byte = 'Z';
}

// Other code may store the initiator name without its NUL: the form shows
// the name alone, nothing of what its buffer held before.
TEST_F(FormTest, AnInitiatorNameStoredWithoutItsNulIsShownAsStored) {
  const std::string Name = "iqn.2026-12.org.quil:unterminated";
  ASSERT_EQ(Rt()->SetVariable(const_cast<CHAR16 *>(u"I_NAME"), &gEfiIScsiInitiatorNameProtocolGuid, 3, Name.size(),
                              const_cast<char *>(Name.data())),
            EFI_SUCCESS);
  PaintStack();
  // The field in the results: the name, then NULs (the hex runs from the
  // field's last byte to its first).
  EXPECT_NE(ExtractAll().find(ConfigHexOf(Name + std::string(1, '\0'))), std::u16string::npos);
}

}  // namespace
