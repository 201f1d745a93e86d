// Texts a peer or the user gives the port: the DHCP root path with its five
// fields, dotted-quad addresses, LUNs and iSCSI names.
#include "../IScsiTcpIo.h"
#include "BlockwireTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Parse runs IScsiParseRootPath on a configuration filled with marker values, so a test can see
// what was stored and also that a refused text stored nothing. The tests below it call the readers
// for addresses, LUNs and names directly and use the same kind of marker.
class RootPathTest : public BlockwireFirmwareTest {
 protected:
  EFI_STATUS Parse(const std::string &Option) {
    memset(&Config, 0, sizeof(Config));
    // 1 and 0xAA are values the cases do not produce, so a field that was left alone can be told
    // from one set to a default.
    Config.NvData.TargetPort = 1;
    memset(Config.NvData.BootLun, 0xAA, 8);
    // The option is not NUL-terminated: an exact-size copy lets ASan see overreads.
    std::vector<char> Exact(Option.begin(), Option.end());
    return IScsiParseRootPath(Exact.data(), (UINT8)Exact.size(), &Config);
  }
  IScsiSessionConfigData Config;
};

TEST_F(RootPathTest, FieldsAreReadInOrderAndEachRuleHolds) {
  // The fields are address, protocol, port, LUN and name. The name comes last and takes the rest
  // of the text, colons included. An empty protocol or 6, which is TCP, is accepted, an empty port
  // means 3260 and an empty LUN is all zeros. EFI_NOT_FOUND means the text is no iSCSI root path,
  // EFI_INVALID_PARAMETER that a field is faulty, and EFI_PROTOCOL_ERROR that the name is not
  // acceptable.
  struct {
    const char *Option;
    EFI_STATUS Status;
    uint8_t Address[4];
    uint16_t Port;
    Bytes Lun;
    const char *Name;
  } Cases[] = {
      {"iscsi:192.168.1.10::3260:0:iqn.2004-01.com.example:disk1", EFI_SUCCESS, {192, 168, 1, 10}, 3260,
       Bytes(8, 0), "iqn.2004-01.com.example:disk1"},
      {"iscsi:10.0.0.1:6:3261:4752-3A4F:iqn.2004-01.com.example:a:b", EFI_SUCCESS, {10, 0, 0, 1}, 3261,
       {0x47, 0x52, 0x3A, 0x4F, 0, 0, 0, 0}, "iqn.2004-01.com.example:a:b"},
      {"iscsi:10.0.0.1::::IQN.2004-01.Com.Example:Disk", EFI_SUCCESS, {10, 0, 0, 1}, 3260, Bytes(8, 0),
       "iqn.2004-01.com.example:disk"},
      {"iscsi:10.0.0.1::3262x::iqn.x", EFI_SUCCESS, {10, 0, 0, 1}, 3262, Bytes(8, 0), "iqn.x"},
      {"iscsi:10.0.0.1:17:3260:0:iqn.x", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1:66:3260:0:iqn.x", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1::3260:0:", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1::3260", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:::3260:0:iqn.x", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0::3260:0:iqn.x", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1::70000:0:iqn.x", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1::x:0:iqn.x", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1::3260:12345:iqn.x", EFI_INVALID_PARAMETER, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1::3260:0:eui.02004567A425678D", EFI_PROTOCOL_ERROR, {}, 0, {}, nullptr},
      {"iscsi:10.0.0.1::3260:0:iqn.with space", EFI_PROTOCOL_ERROR, {}, 0, {}, nullptr},
      {"iscsi:", EFI_NOT_FOUND, {}, 0, {}, nullptr},
      {"iSCSI:10.0.0.1::::iqn.x", EFI_NOT_FOUND, {}, 0, {}, nullptr},
      {"http://10.0.0.1/x", EFI_NOT_FOUND, {}, 0, {}, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Option);
    EXPECT_EQ(Parse(Case.Option), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Bytes(Config.NvData.TargetIp, Config.NvData.TargetIp + 4), Bytes(Case.Address, Case.Address + 4));
      EXPECT_EQ((uint16_t)Config.NvData.TargetPort, Case.Port);
      EXPECT_EQ(Bytes(Config.NvData.BootLun, Config.NvData.BootLun + 8), Case.Lun);
      EXPECT_STREQ(Config.NvData.TargetName, Case.Name);
    } else {
      // Not even the fields before the faulty one reach the configuration.
      EXPECT_EQ(Bytes(Config.NvData.TargetIp, Config.NvData.TargetIp + 4), Bytes(4, 0));
      // The marker set by Parse, not a port from the option.
      EXPECT_EQ((uint16_t)Config.NvData.TargetPort, 1);
      EXPECT_EQ(Bytes(Config.NvData.BootLun, Config.NvData.BootLun + 8), Bytes(8, 0xAA));
      EXPECT_STREQ(Config.NvData.TargetName, "");
    }
  }
  // Checked after the refused texts as well, so the early exits have to free what they took.
  EXPECT_EQ(PoolTaken(), 0);
}

TEST_F(RootPathTest, ANameTooLongOrANulInsideIsRefused) {
  // 4 + 219 characters, the longest iSCSI name. One more is refused rather than cut short.
  std::string Longest = "iqn." + std::string(219, 'a');  // 223 characters
  EXPECT_EQ(Parse("iscsi:10.0.0.1::::" + Longest), EFI_SUCCESS);
  EXPECT_EQ(strlen(Config.NvData.TargetName), 223u);
  EXPECT_EQ(Parse("iscsi:10.0.0.1::::" + Longest + "a"), EFI_INVALID_PARAMETER);
  std::string WithNul = "iscsi:10.0.0.1::::iqn.x";
  // Index 9 is the 0 after "10.", so the NUL falls inside the address. Reading the option as a C
  // string would end it there, although its length says more follows.
  WithNul[9] = '\0';
  EXPECT_EQ(Parse(WithNul), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PoolTaken(), 0);
}

TEST(IScsiConfigTextTest, DottedQuadsLunsAndNamesAreReadWholeOrNotAtAll) {
  struct {
    const char *Text;
    bool Valid;
    uint8_t Address[4];
  } Addresses[] = {
      {"10.0.0.5", true, {10, 0, 0, 5}},    {"255.255.255.255", true, {255, 255, 255, 255}},
      {"1.2.3.4.", true, {1, 2, 3, 4}},     {"1..3.4", true, {1, 0, 3, 4}},
      {"1.2.3", false, {}},                 {"1.2.3.4.5", false, {}},
      {"1.2.3.256", false, {}},             {"1.2.3.4..", false, {}},
      {"1.2.3.4x", false, {}},              {"99999999999.1.1.1", false, {}},
  };
  for (const auto &Case : Addresses) {
    uint8_t Out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(IScsiParseDottedQuad(Case.Text, Out), Case.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << Case.Text;
    if (Case.Valid) {
      EXPECT_EQ(memcmp(Out, Case.Address, 4), 0) << Case.Text;
    } else {
      EXPECT_EQ(Out[0], 0xEE) << "nothing written for " << Case.Text;
    }
  }

  // Up to four groups of one to four hex digits, each filling two bytes from the right: "9" gives
  // 00 09 and "127" gives 01 27. Groups left off the end are zero, so "1" is 00 01 followed by six
  // zero bytes. An empty group between dashes is refused.
  struct {
    const char *Text;
    bool Valid;
    Bytes Lun;
  } Luns[] = {
      {"4752-3A4F-6b7e-2F99", true, {0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99}},
      {"6734-9-156f-127", true, {0x67, 0x34, 0x00, 0x09, 0x15, 0x6F, 0x01, 0x27}},
      {"1", true, {0, 1, 0, 0, 0, 0, 0, 0}},
      {"", true, Bytes(8, 0)},
      {"12345", false, {}},
      {"1--2", false, {}},
      {"1-2-3-4-5", false, {}},
      {"-1", false, {}},
      {"12g4", false, {}},
  };
  for (const auto &Case : Luns) {
    Bytes Out(8, 0xEE);
    EXPECT_EQ(IScsiLunFromText(Case.Text, Out.data()), Case.Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << Case.Text;
    EXPECT_EQ(Out, Case.Valid ? Case.Lun : Bytes(8, 0xEE)) << Case.Text;
  }

  // An array and not a pointer to a literal, because the check turns the name into lower case in
  // place.
  char Name[] = "IQN.2004-01.Com.Example:Disk";
  EXPECT_EQ(IScsiIsNameValid(Name, strlen(Name)), EFI_SUCCESS);
  EXPECT_STREQ(Name, "iqn.2004-01.com.example:disk");
  for (const char *Refused : {"eui.02004567A425678D", "iqn", "iqn.a b", "naa.52004567", "iqn.x/y"}) {
    // Copied for the same reason: the check needs text it may write to.
    std::string Copy = Refused;
    EXPECT_EQ(IScsiIsNameValid(Copy.data(), Copy.size()), EFI_PROTOCOL_ERROR) << Refused;
  }
}

}  // namespace
