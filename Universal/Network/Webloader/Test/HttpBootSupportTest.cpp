// HTTP boot's small parts: the image kind of a response, the request's
// header list, the URI a device path carries, and the console lines.
#include "WebloaderTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adds nothing to the shared fixture. The name puts these tests into a suite of their own, and
// each one starts with a fresh fixture.
class HttpBootSupportTest : public WebloaderTest {};

TEST_F(HttpBootSupportTest, TheImageKindComesFromTheMediaTypeOrTheExtension) {
  // A known media type decides first and is matched without regard to case, so APPLICATION/EFI
  // wins over .ISO. Otherwise the extension decides, and there case counts: .ISO is not .iso. The
  // query is left out, and escapes are decoded, with %69 read as i.
  struct {
    const char *Uri;
    const char *ContentType;  // nullptr: no such header
    EFI_STATUS Status;
    HttpBootImageKind Kind;
  } Cases[] = {
      {"http://s/boot.efi", nullptr, EFI_SUCCESS, HTTP_BOOT_IMAGE_EFI},
      {"http://s/cd.iso", nullptr, EFI_SUCCESS, HTTP_BOOT_IMAGE_ISO},
      {"http://s/disk.img?v=2", nullptr, EFI_SUCCESS, HTTP_BOOT_IMAGE_DISK},
      {"http://s/cd.%69so", nullptr, EFI_SUCCESS, HTTP_BOOT_IMAGE_ISO},
      {"http://s/CD.ISO", nullptr, EFI_NOT_FOUND, HTTP_BOOT_IMAGE_NONE},
      {"http://s/CD.ISO", "APPLICATION/EFI", EFI_SUCCESS, HTTP_BOOT_IMAGE_EFI},
      {"http://s/kernel", "application/octet-stream", EFI_NOT_FOUND, HTTP_BOOT_IMAGE_NONE},
      {"http://s/a", nullptr, EFI_NOT_FOUND, HTTP_BOOT_IMAGE_NONE},
      {"http://s", nullptr, EFI_NOT_FOUND, HTTP_BOOT_IMAGE_NONE},
  };
  for (const auto &Case : Cases) {
    UseUri(Case.Uri);
    // The header holds bare pointers into these strings, so they must outlive the call.
    std::string Name = "Content-Type", Value = Case.ContentType == nullptr ? "" : Case.ContentType;
    EFI_HTTP_HEADER Header = {Name.data(), Value.data()};
    // A value that is no kind at all, so the check below fails unless the function writes
    // HTTP_BOOT_IMAGE_NONE when it finds nothing.
    HttpBootImageKind Kind = 99;
    EXPECT_EQ(HttpBootClassifyImage(Private->BootFileUri, Private->BootFileUriParser, Case.ContentType ? 1 : 0,
                                    Case.ContentType ? &Header : nullptr, &Kind),
              Case.Status)
        << Case.Uri;
    EXPECT_EQ(Kind, Case.Kind) << Case.Uri;
  }
  EXPECT_EQ(HttpBootClassifyImage(Private->BootFileUri, Private->BootFileUriParser, 1, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HttpBootSupportTest, AHeaderPutTwiceKeepsOneSlot) {
  // Room for two different names. Putting a name again replaces its value and uses no new slot.
  HttpBootHeaderList *List = HttpBootNewHeaderList(2);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(HttpBootPutHeader(List, "Host", "a"), EFI_SUCCESS);
  EXPECT_EQ(HttpBootPutHeader(List, "host", "b"), EFI_SUCCESS);
  EXPECT_EQ(List->HeaderCount, 1u);
  // Names are compared without regard to case, and the first spelling stays while the value is
  // replaced.
  EXPECT_STREQ(List->Headers[0].FieldName, "Host");
  EXPECT_STREQ(List->Headers[0].FieldValue, "b");
  EXPECT_EQ(HttpBootPutHeader(List, "Accept", "*/*"), EFI_SUCCESS);
  EXPECT_EQ(HttpBootPutHeader(List, "User-Agent", "x"), EFI_OUT_OF_RESOURCES) << "the list is full";
  // The list is already full here, so this also shows that the arguments are checked before the
  // room.
  EXPECT_EQ(HttpBootPutHeader(List, nullptr, "x"), EFI_INVALID_PARAMETER);
  HttpBootFreeHeaderList(List);
  EXPECT_EQ(HttpBootNewHeaderList(0), nullptr);
}

TEST_F(HttpBootSupportTest, TheUriOfADevicePath) {
  auto Uri = [](const std::string &Text) {
    // The node's text has no terminator; its end follows from the node length alone. The string
    // handed back must have one added.
    return hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_URI_DP, Bytes(Text.begin(), Text.end()));
  };
  const Bytes Mac = hostfw::NodeOf(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Bytes(33, 0));
  struct {
    const char *What;
    // The last URI node wins, except that an empty one stops the search and keeps what was found
    // before it. In the broken path the first node gives its length as 2, less than its own
    // four-byte header, and a walk trusting that could not step on correctly.
    Bytes Path;
    EFI_STATUS Status;
    const char *Found;  // nullptr: none
  } Cases[] = {
      {"one URI", hostfw::PathOf({Mac, Uri("http://a/b")}), EFI_SUCCESS, "http://a/b"},
      {"the second of two", hostfw::PathOf({Uri("http://first/"), Mac, Uri("http://second/")}), EFI_SUCCESS,
       "http://second/"},
      {"an empty URI node ends the search", hostfw::PathOf({Uri("http://kept/"), Uri(""), Uri("http://not/")}),
       EFI_SUCCESS, "http://kept/"},
      {"no URI", hostfw::PathOf({Mac}), EFI_SUCCESS, nullptr},
      {"a node shorter than its header", {3, 24, 2, 0, 0x7F, 0xFF, 4, 0}, EFI_INVALID_PARAMETER, nullptr},
  };
  for (auto &Case : Cases) {
    // Starts as a non-null marker, so the case without a URI passes only if the function itself
    // stores null.
    CHAR8 *Found = (CHAR8 *)0x1;
    EXPECT_EQ(HttpBootUriFromPath(hostfw::AsPath(Case.Path), &Found), Case.Status) << Case.What;
    if (Case.Status != EFI_SUCCESS) {
      continue;
    }
    if (Case.Found == nullptr) {
      EXPECT_EQ(Found, nullptr) << Case.What;
    } else {
      ASSERT_NE(Found, nullptr) << Case.What;
      EXPECT_STREQ(Found, Case.Found) << Case.What;
      // The text is a pool copy that belongs to the caller.
      Bs()->FreePool(Found);
    }
  }
}

TEST_F(HttpBootSupportTest, ConsoleLines) {
  struct {
    EFI_IPv6_ADDRESS Address;
    const char *Text;
  } Cases[] = {
      {{{0xFD, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x05}}, "FD77:0:0:0:0:0:0:105"},
      {{{0x20, 0x01, 0x0D, 0xB8, 0x00, 0x0A, 0x12, 0x03, 0, 0, 0, 0, 0, 0, 0, 0xFF}}, "2001:DB8:A:1203:0:0:0:FF"},
  };
  for (const auto &Case : Cases) {
    size_t Before = hostfw::ConsoleTranscript().size();
    // Each pair of bytes is printed as one upper-case hex group without leading zeros, and runs of
    // zero groups are not shortened to a double colon: 00 0A becomes A and 01 05 becomes 105.
    HttpBootPrintIp6(&Case.Address);
    EXPECT_EQ(hostfw::ConsoleTranscript().substr(Before), Case.Text);
  }
  EFI_IPv4_ADDRESS Ip4 = {{192, 0, 2, 17}};
  size_t Before = hostfw::ConsoleTranscript().size();
  HttpBootPrintIp4(&Ip4);
  HttpBootPrintStatus(HTTP_STATUS_200_OK);
  HttpBootPrintStatus(HTTP_STATUS_503_SERVICE_UNAVAILABLE);
  // The three calls are compared as one run of text, line breaks included. Status 200 adds no
  // words, while 503 is named with its class and reason.
  EXPECT_EQ(hostfw::ConsoleTranscript().substr(Before), "192.0.2.17\r\n\r\n\n  Server Error: 503 Service Unavailable");

  CHAR8 Digits[5];
  // Fills exactly the given number of digits with leading zeros. The array has no room for a
  // terminator, so the string is built with an explicit length.
  HttpBootWriteDecimal(42, Digits, 5);
  EXPECT_EQ(std::string(Digits, 5), "00042");
}

}  // namespace
