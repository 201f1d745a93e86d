// DHCP offers as HTTP boot sees them: the option walkers bounded by the
// packet, the eight offer kinds of DHCPv4 offers and DHCPv6
// advertisements, the choice between them, and the options the client
// sends. Packets are built byte by byte here, as a server would send them.
#include "WebloaderTestSupport.h"

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes carry no terminating zero, just as text in a DHCP option has none.
Bytes Text(const std::string &Value) { return Bytes(Value.begin(), Value.end()); }

// A DHCPv4 option is a tag byte, a length byte and the data: Option4(52, {1}) gives 52, 1, 1. The
// length is a single byte, so Data must not exceed 255 bytes.
Bytes Option4(uint8_t Tag, const Bytes &Data) {
  Bytes Option = {Tag, (uint8_t)Data.size()};
  Option.insert(Option.end(), Data.begin(), Data.end());
  return Option;
}

// DHCPv6 options have a 16-bit code and a 16-bit length, both high byte first: Option6(61, {0,
// 16}) gives 0, 61, 0, 2, 0, 16.
Bytes Option6(uint16_t Code, const Bytes &Data) {
  Bytes Option = {(uint8_t)(Code >> 8), (uint8_t)Code, (uint8_t)(Data.size() >> 8), (uint8_t)Data.size()};
  Option.insert(Option.end(), Data.begin(), Data.end());
  return Option;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// Option 60 is the vendor class, which marks an offer as meant for HTTP boot. Option 6 below lists
// DNS servers, without which a host name in a URI cannot be resolved.
const Bytes kHttpClass4 = Option4(60, Text("HTTPClient"));
const Bytes kDns4 = Option4(6, {192, 0, 2, 53});

// A DHCPv4 message: the your-address field (0 for a proxy offer), the
// options after the cookie, and the boot file field.
Bytes Message4(bool Proxy, const Bytes &Options, const std::string &File = "") {
  // The fixed part of a DHCPv4 message before the magic cookie. The file field is its last 128
  // bytes, from offset 108 to 235, so File must not be longer than that.
  Bytes Message(236, 0);
  Message[0] = 2;
  if (!Proxy) {
    // Offset 16 is the your-address field. A proxy offer leaves it zero, and that alone separates
    // the two sorts of offer here.
    Message[16] = 192, Message[17] = 0, Message[18] = 2, Message[19] = 120;
  }
  std::copy(File.begin(), File.end(), Message.begin() + 108);
  // The four cookie bytes open the options area. No end option is added after Options, so a caller
  // that wants one passes {255} itself and the others test a packet that just stops.
  Message.insert(Message.end(), {0x63, 0x82, 0x53, 0x63});
  Message.insert(Message.end(), Options.begin(), Options.end());
  return Message;
}

// A DHCPv6 message of type 2 (advertise).
Bytes Message6(const Bytes &Options) {
  // One type byte and a 24-bit transaction id; the options follow directly.
  Bytes Message = {2, 0x12, 0x34, 0x56};
  Message.insert(Message.end(), Options.begin(), Options.end());
  return Message;
}

Bytes IaNa(const Bytes &SubOptions = {}) {
  // The fixed part of an IA_NA option is twelve bytes, the IAID and the times T1 and T2, and
  // sub-options such as a status code come after it.
  Bytes Data(12, 0);
  Data.insert(Data.end(), SubOptions.begin(), SubOptions.end());
  return Option6(3, Data);
}

Bytes StatusCode(uint16_t Value) { return Option6(13, {(uint8_t)(Value >> 8), (uint8_t)Value}); }

Bytes VendorClass6(const std::string &Class) {
  // Four bytes of enterprise number, then one class entry with its own 16-bit length. The text
  // therefore starts six bytes into the option's data.
  Bytes Data = {0, 0, 1, 0x57, (uint8_t)(Class.size() >> 8), (uint8_t)Class.size()};
  Data.insert(Data.end(), Class.begin(), Class.end());
  return Option6(16, Data);
}

const Bytes kDns6 = Option6(23, Bytes(16, 0xFD));

// {UINT32 Size, UINT32 Length, message}: a packet record of both versions.
Bytes RecordOf(const Bytes &Message, uint32_t Length = 0) {
  Bytes Record(8 + Message.size());
  uint32_t Size = (uint32_t)Record.size();
  // Length 0 stands for the real message size. Size counts the eight header bytes as well, so a
  // message of 1473 bytes gives Size 1481 and Length 1473, both in the host's byte order.
  Length = Length == 0 ? (uint32_t)Message.size() : Length;
  std::memcpy(Record.data(), &Size, 4);
  std::memcpy(Record.data() + 4, &Length, 4);
  std::copy(Message.begin(), Message.end(), Record.begin() + 8);
  return Record;
}

// Fixture for the offer tests. Keep4 and Keep6 wrap a raw message into a packet record and hand it
// to the classifier, which files it in Private: the slot in OfferBuffer, the total in OfferNum,
// and a count and index list for each kind. Reset brings that state back to empty, so that one
// test can run many cases.
class HttpBootOfferTest : public WebloaderTest {
 protected:
  // Puts Message into a packet record and keeps it as an offer; the status
  // of the classification.
  EFI_STATUS Keep4(const Bytes &Message) {
    // Record is the buffer the classifier sees and Sent an untouched copy. Comparing them
    // afterwards shows whether the received packet was written to.
    Sent = Record = RecordOf(Message);
    return HttpBootKeepDhcp4Offer(Private.get(), reinterpret_cast<EFI_DHCP4_PACKET *>(Record.data()));
  }
  EFI_STATUS Keep6(const Bytes &Message) {
    Sent = Record = RecordOf(Message);
    return HttpBootKeepDhcp6Offer(Private.get(), reinterpret_cast<EFI_DHCP6_PACKET *>(Record.data()));
  }

  void SetUp() override {
    WebloaderTest::SetUp();
    Reset();
  }
  void TearDown() override {
    HttpBootReleaseOffers(Private.get());
    WebloaderTest::TearDown();
  }

  void Reset() {
    HttpBootReleaseOffers(Private.get());
    // Each slot's packet begins with its Size field, which must state the slot's room before an
    // offer can be kept there. It is written unaligned because Raw is addressed as plain bytes.
    for (auto &Slot : Private->OfferBuffer) {
      WriteUnaligned32((UINT32 *)Slot.Packet.Raw, HTTP_BOOT_DHCP_PACKET_SIZE);
    }
  }

  // Needs at least one kept offer, since OfferNum 0 would index before the first slot. The tests
  // assert the count before they call it.
  HttpBootOfferSlot &Last() { return Private->OfferBuffer[Private->OfferNum - 1]; }
  std::string LastUri() { return Last().UriText == nullptr ? "" : Last().UriText; }

  Bytes Record, Sent;
};

TEST_F(HttpBootOfferTest, Dhcp4OffersFallIntoTheirKinds) {
  const Bytes Literal = Option4(67, Text("http://192.0.2.1/a.efi"));
  const Bytes Name = Option4(67, Text("http://boot.test/a.efi"));
  // With an address and the HTTP class, a literal URI is kind 0, or 1 with DNS, and a named one is
  // 2 with DNS, or 7 without. Address offers lacking the class are 3 with DNS and 4 without.
  // Proxies are 5 for a named URI and 6 for a literal one. An HTTP offer without a usable URI, or
  // a proxy without the class, is dropped.
  struct {
    const char *What;
    Bytes Message;
    EFI_STATUS Status;
    HttpBootOfferKind Kind;
    // Left empty where the URI text is not compared.
    std::string Uri;
  } Cases[] = {
      {"literal URI", Message4(false, Join({kHttpClass4, Literal, {255}})), EFI_SUCCESS, 0, "http://192.0.2.1/a.efi"},
      {"literal URI, DNS", Message4(false, Join({kHttpClass4, kDns4, Literal, {255}})), EFI_SUCCESS, 1, ""},
      {"named URI, DNS", Message4(false, Join({kDns4, kHttpClass4, Name, {255}})), EFI_SUCCESS, 2, ""},
      {"named URI, no DNS", Message4(false, Join({kHttpClass4, Name, {255}})), EFI_SUCCESS, 7, ""},
      {"no HTTP class, DNS (its boot file ignored)", Message4(false, Join({kDns4, Literal, {255}}), "x.efi"),
       EFI_SUCCESS, 3, ""},
      {"no HTTP class, no DNS", Message4(false, Join({{0, 0}, {255}})), EFI_SUCCESS, 4, ""},
      {"proxy, named URI", Message4(true, Join({kHttpClass4, Name, {255}})), EFI_SUCCESS, 5, "http://boot.test/a.efi"},
      {"proxy, literal URI", Message4(true, Join({kHttpClass4, Literal, {255}})), EFI_SUCCESS, 6, ""},
      {"proxy without HTTP class", Message4(true, Join({kDns4, Literal, {255}})), EFI_DEVICE_ERROR, 0, ""},
      {"HTTP class without any URI", Message4(false, Join({kHttpClass4, {255}})), EFI_DEVICE_ERROR, 0, ""},
      {"HTTP class, URI in the file field", Message4(false, Join({kHttpClass4, {255}}), "http://192.0.2.9/f.efi"),
       EFI_SUCCESS, 0, "http://192.0.2.9/f.efi"},
      {"vendor class that only starts like it", Message4(false, Join({Option4(60, Text("HTTPClie")), Literal, {255}})),
       EFI_SUCCESS, 4, ""},
      {"URI that is no URL", Message4(false, Join({kHttpClass4, Option4(67, Text("a b")), {255}})), EFI_DEVICE_ERROR,
       0, ""},
      {"boot file option running past the packet", Message4(false, Join({kHttpClass4, {67, 40, 'h', 't'}})),
       EFI_DEVICE_ERROR, 0, ""},
      {"message shorter than its fixed part", Bytes(100, 0), EFI_DEVICE_ERROR, 0, ""},
  };
  for (const auto &Case : Cases) {
    // Without this the counts of earlier cases would add up and the checks for exactly one offer
    // would fail.
    Reset();
    EXPECT_EQ(Keep4(Case.Message), Case.Status) << Case.What;
    if (Case.Status != EFI_SUCCESS) {
      EXPECT_EQ(Private->OfferNum, 0u) << Case.What << ": a dropped offer takes no slot";
      continue;
    }
    ASSERT_EQ(Private->OfferNum, 1u) << Case.What;
    EXPECT_EQ(Last().OfferType, Case.Kind) << Case.What;
    // The count per kind has to agree with the type in the slot, because the choice between offers
    // works from the counts and indexes.
    EXPECT_EQ(Private->OfferCount[Case.Kind], 1u) << Case.What;
    if (!Case.Uri.empty()) {
      EXPECT_EQ(LastUri(), Case.Uri) << Case.What;
    }
    EXPECT_EQ(Record, Sent) << Case.What << ": the received packet is never written";
  }
}

TEST_F(HttpBootOfferTest, Dhcp4OptionsAreFoundOnlyInsideTheirArea) {
  // Option 67 as the last bytes of the options, without terminator: the
  // URI ends with the option, and the byte after it in the slot is not
  // touched.
  Bytes Message = Message4(false, Join({kHttpClass4, Option4(67, Text("http://192.0.2.1/end.efi"))}));
  // The URI has to be bounded by the option's length byte, as neither a zero nor an end option
  // follows it in the packet.
  ASSERT_EQ(Keep4(Message), EFI_SUCCESS);
  EXPECT_EQ(LastUri(), "http://192.0.2.1/end.efi");

  // Overload: option 67 inside the file field, which then holds no name.
  Reset();
  std::string File;
  // These are 25 bytes of options: two for the header, 22 of URI and the end mark. They travel
  // through a std::string only because Message4 takes the file field that way.
  Bytes InFile = Join({Option4(67, Text("http://192.0.2.7/o.efi")), {255}});
  File.assign(InFile.begin(), InFile.end());
  // Option 52 with value 1 says that the file field holds further options. The walker must then
  // search there for option 67, and the field must not be taken as a boot file name.
  ASSERT_EQ(Keep4(Message4(false, Join({kHttpClass4, Option4(52, {1}), {255}}), File)), EFI_SUCCESS);
  EXPECT_EQ(LastUri(), "http://192.0.2.7/o.efi");

  // Raw option areas for the walker alone. A pad is a single zero byte without a length, so it
  // advances by one. In {6, 200, 67, 1, 'x'} option 6 claims 200 bytes of an area of five, which
  // ends the search although a 67 follows.
  struct {
    const char *What;
    Bytes Area;
    bool Found;
  } Walks[] = {
      {"after pads", {0, 0, 0, 67, 1, 'x'}, true},
      {"after the end option", {255, 67, 1, 'x'}, false},
      {"length byte missing", {6, 4, 1, 2, 3, 4, 67}, false},
      {"data cut by the area", {67, 5, 'a', 'b'}, false},
      {"behind an option that claims too much", {6, 200, 67, 1, 'x'}, false},
  };
  for (const auto &Walk : Walks) {
    Bytes Exact = Walk.Area;  // ASan sees any read past it
    // The area size is the walker's only bound. For {67, 5, 'a', 'b'} the option would need seven
    // bytes and has four, so it is not returned even though its tag matches.
    EFI_DHCP4_PACKET_OPTION *Option = HttpBootSeekDhcp4Option(Exact.data(), (UINT32)Exact.size(), 67);
    EXPECT_EQ(Option != nullptr, Walk.Found) << Walk.What;
  }
}

TEST_F(HttpBootOfferTest, Dhcp6AdvertisementsFallIntoTheirKinds) {
  const Bytes Literal = Option6(59, Text("http://[fd77::1]/a.efi"));
  const Bytes Name = Option6(59, Text("http://boot.test/a.efi"));
  const Bytes Http = VendorClass6("HTTPClient");
  // The kinds carry the same numbers as for DHCPv4, but what makes an address offer here is a
  // usable IA_NA option. Without one, or with one shorter than its twelve fixed bytes, the
  // advertisement counts as a proxy. The class is matched on its leading text, so HTTPClientX:Arch
  // is accepted and HTTP is not.
  struct {
    const char *What;
    Bytes Message;
    EFI_STATUS Status;
    HttpBootOfferKind Kind;
  } Cases[] = {
      {"address, literal URI", Message6(Join({IaNa(), Http, Literal})), EFI_SUCCESS, 0},
      {"address, literal URI, DNS", Message6(Join({IaNa(), Http, Literal, kDns6})), EFI_SUCCESS, 1},
      {"address, named URI, DNS", Message6(Join({IaNa(), Http, Name, kDns6})), EFI_SUCCESS, 2},
      {"address, named URI", Message6(Join({IaNa(), Http, Name})), EFI_SUCCESS, 7},
      {"address without HTTP class, DNS", Message6(Join({IaNa(), kDns6, Literal})), EFI_SUCCESS, 3},
      {"address without HTTP class", Message6(IaNa()), EFI_SUCCESS, 4},
      {"no IA_NA: a proxy, named URI", Message6(Join({Http, Name})), EFI_SUCCESS, 5},
      {"no IA_NA: a proxy, literal URI", Message6(Join({Http, Literal})), EFI_SUCCESS, 6},
      {"IA_NA status 2 (high byte 0) still grants", Message6(Join({IaNa(StatusCode(2)), Http, Literal})),
       EFI_SUCCESS, 0},
      {"IA_NA status 0x0100 makes a proxy", Message6(Join({IaNa(StatusCode(0x100)), Http, Literal})), EFI_SUCCESS, 6},
      {"class text that goes on after HTTPClient", Message6(Join({IaNa(), VendorClass6("HTTPClientX:Arch"), Literal})),
       EFI_SUCCESS, 0},
      {"class text shorter than HTTPClient", Message6(Join({IaNa(), VendorClass6("HTTP"), Literal})), EFI_SUCCESS, 4},
      {"HTTP class without URL", Message6(Join({IaNa(), Http})), EFI_DEVICE_ERROR, 0},
      {"proxy without HTTP class", Message6(Join({kDns6})), EFI_DEVICE_ERROR, 0},
      {"URL bracketless IPv6 is a name", Message6(Join({IaNa(), Http, Option6(59, Text("http://boot/a"))})),
       EFI_SUCCESS, 7},
      {"URL option running past the packet", Message6(Join({IaNa(), Http, {0, 59, 0, 60, 'h'}})), EFI_DEVICE_ERROR,
       0},
      {"IA_NA shorter than its fixed part", Message6(Join({Option6(3, {1, 2, 3}), Http, Literal})), EFI_SUCCESS, 6},
  };
  for (const auto &Case : Cases) {
    Reset();
    EXPECT_EQ(Keep6(Case.Message), Case.Status) << Case.What;
    if (Case.Status == EFI_SUCCESS) {
      ASSERT_EQ(Private->OfferNum, 1u) << Case.What;
      EXPECT_EQ(Last().OfferType, Case.Kind) << Case.What;
    } else {
      EXPECT_EQ(Private->OfferNum, 0u) << Case.What;
    }
    // Checked for refused advertisements too, so a parse that fails halfway must not have altered
    // the packet either.
    EXPECT_EQ(Record, Sent) << Case.What;
  }
}

TEST_F(HttpBootOfferTest, TheChoiceFollowsTheFixedOrder) {
  // Without a URI from the device path, kind 0 goes before 1. Kind 3 can be completed by a named
  // proxy (5) or a named DHCP offer (7), and kind 4 only by a literal proxy (6). With a URI from
  // the path the offer only has to bring an address: 3 first, then 4, then the others, and proxies
  // are passed over.
  struct {
    const char *What;
    std::vector<HttpBootOfferKind> Arrived;
    bool UriFromPath;
    // SelectIndex is one more than the slot's array index, which leaves 0 free for no choice.
    int Selected;  // slot number (1-based), 0 = none
    // The kind of the offer that supplies the URI, or 8, one past the last kind, when no second
    // offer is involved.
    HttpBootOfferKind Proxy;
  } Cases[] = {
      {"type 0 wins over an earlier type 1", {1, 0}, false, 2, 8},
      {"the earliest of a type", {2, 2}, false, 1, 8},
      {"address-only offer with a literal proxy", {5, 4, 6}, false, 2, 6},
      {"type 4 never pairs with a named proxy", {4, 5}, false, 0, 8},
      {"DNS offer with a named proxy", {5, 3}, false, 2, 5},
      {"DNS offer with a named DHCP offer", {7, 3}, false, 2, 7},
      {"nothing usable", {4, 7}, false, 0, 8},
      {"URI from the path takes the DNS offer first", {0, 1, 3}, true, 3, 8},
      {"URI from the path, then type 1", {0, 4, 1}, true, 3, 8},
      {"URI from the path, address-only before type 0", {0, 4}, true, 2, 8},
      {"URI from the path: proxies are of no use", {5, 6}, true, 0, 8},
  };
  char PathUri[] = "http://192.0.2.1/p.efi";
  for (const auto &Case : Cases) {
    Reset();
    for (HttpBootOfferKind Kind : Case.Arrived) {
      // Plants offers by kind alone, with no packets behind them. The type must be stored before
      // the next statement, which moves OfferNum on. For {2, 2} the index list of kind 2 becomes
      // 0, 1 with a count of 2, and the earliest, index 0, is reported as slot 1.
      Private->OfferBuffer[Private->OfferNum].OfferType = Kind;
      Private->OfferIndex[Kind][Private->OfferCount[Kind]++] = Private->OfferNum++;
    }
    Private->FilePathUri = Case.UriFromPath ? PathUri : nullptr;
    HttpBootChooseOffer(Private.get());
    EXPECT_EQ(Private->SelectIndex, (UINT32)Case.Selected) << Case.What;
    EXPECT_EQ(Private->SelectProxyType, Case.Proxy) << Case.What;
  }
  // The pointer leads to an array local to this test, so it must be cleared before TearDown works
  // on Private.
  Private->FilePathUri = nullptr;
}

TEST_F(HttpBootOfferTest, TheClientAnnouncesItselfAsAnHttpClient) {
  EFI_DHCP4_PACKET_OPTION *List4[5];
  uint8_t Buffer4[128];
  ASSERT_EQ(HttpBootWriteDhcp4Options(Private.get(), List4, Buffer4), 5u);
  // The 26 option codes the client asks for, in the exact order sent. The comparison below covers
  // 2 + 26 bytes, so adding a code means changing that count as well.
  Bytes Parameters = {1, 2, 3, 4, 5, 6, 12, 13, 15, 17, 18, 22, 23, 28, 40, 41, 42, 43, 50, 51, 54, 58, 59, 60, 67, 97};
  EXPECT_EQ(Bytes((uint8_t *)List4[0], (uint8_t *)List4[0] + 2 + 26), Option4(55, Parameters));
  EXPECT_EQ(List4[1]->OpCode, 97);
  // One type byte and a 16-byte identifier. Only the length is checked, as the identifier belongs
  // to the machine.
  EXPECT_EQ(List4[1]->Length, 17);
  // Without an interface identifier the values 1, 3, 0 are sent, and the class text of the last
  // option repeats them as UNDI:003000.
  EXPECT_EQ(Bytes((uint8_t *)List4[2], (uint8_t *)List4[2] + 5), Option4(94, {1, 3, 0}));
  // Architecture 0x0010 is 16 in decimal and appears as Arch:00016 in the class text, so the two
  // must change together.
  EXPECT_EQ(Bytes((uint8_t *)List4[3], (uint8_t *)List4[3] + 4), Option4(93, {0x00, 0x10}));
  EXPECT_EQ(Bytes((uint8_t *)List4[4], (uint8_t *)List4[4] + 35), Option4(60, Text("HTTPClient:Arch:00016:UNDI:003000")));

  // With a network interface identifier its name and version go in.
  HttpBootNii31 Nii{};
  std::memcpy(Nii.StringId, "PXE!", 4);
  // Major and minor version are each written with three digits in the class text, so 3 and 10
  // become 003010. In option 62 they stay single bytes.
  Nii.Type = 2, Nii.MajorVer = 3, Nii.MinorVer = 10;
  Private->Nii = &Nii;
  EFI_DHCP6_PACKET_OPTION *List6[4];
  // The four options take 12 + 7 + 6 + 43 = 68 bytes, so a longer class text soon needs a larger
  // buffer here.
  uint8_t Buffer6[80];
  ASSERT_EQ(HttpBootWriteDhcp6Options(Private.get(), List6, Buffer6), 4u);
  // Nii is a local object, so the pointer is dropped right after the call. The checks that follow
  // read only what was written to Buffer6.
  Private->Nii = nullptr;
  // Each requested code takes two bytes: 59, 60, 23 and 16, eight bytes of data after the
  // four-byte header.
  EXPECT_EQ(Bytes((uint8_t *)List6[0], (uint8_t *)List6[0] + 12), Option6(6, {0, 59, 0, 60, 0, 23, 0, 16}));
  EXPECT_EQ(Bytes((uint8_t *)List6[1], (uint8_t *)List6[1] + 7), Option6(62, {2, 3, 10}));
  EXPECT_EQ(Bytes((uint8_t *)List6[2], (uint8_t *)List6[2] + 6), Option6(61, {0, 16}));
  Bytes Class = {0, 0, 1, 0x57, 0, 33};
  Bytes Name = Text("HTTPClient:Arch:00016:PXE!:003010");
  Class.insert(Class.end(), Name.begin(), Name.end());
  EXPECT_EQ(Bytes((uint8_t *)List6[3], (uint8_t *)List6[3] + 43), Option6(16, Class));
}

TEST_F(HttpBootOfferTest, OffersBeyondTheSlotsOrTheirRoomAreIgnored) {
  Bytes Offer = Message4(false, Join({kHttpClass4, Option4(67, Text("http://192.0.2.1/a.efi")), {255}}));
  Bytes Recorded = RecordOf(Offer);
  for (int Index = 0; Index < 20; Index++) {
    // The callback answers EFI_NOT_READY whether or not the offer was kept, which tells the DHCP
    // driver to go on collecting. Of the twenty offers the first sixteen fill the slots and the
    // last four are left out without an error.
    EXPECT_EQ(HttpBootDhcp4Event(nullptr, Private.get(), Dhcp4Selecting, Dhcp4RcvdOffer,
                                 reinterpret_cast<EFI_DHCP4_PACKET *>(Recorded.data()), nullptr),
              EFI_NOT_READY);
  }
  EXPECT_EQ(Private->OfferNum, 16u);
  EXPECT_EQ(Private->OfferCount[0], 16u);

  // A packet longer than the room of a slot is not kept.
  Reset();
  // One record of 8 + 1473 bytes, longer than a slot's packet can take. It must be refused before
  // any copy, and the collecting still goes on.
  Bytes Long = RecordOf(Bytes(1473, 0));
  EXPECT_EQ(HttpBootDhcp6Event(nullptr, Private.get(), Dhcp6Selecting, Dhcp6RcvdAdvertise,
                               reinterpret_cast<EFI_DHCP6_PACKET *>(Long.data()), nullptr),
            EFI_NOT_READY);
  EXPECT_EQ(Private->OfferNum, 0u);
  EFI_DHCP6_PACKET *Chosen = nullptr;
  // With no advertisement kept there is nothing to choose, so the selecting step ends the exchange
  // with EFI_ABORTED.
  EXPECT_EQ(HttpBootDhcp6Event(nullptr, Private.get(), Dhcp6Selecting, Dhcp6SelectAdvertise, nullptr, &Chosen),
            EFI_ABORTED);
}

}  // namespace
