// URL splitting, percent-decoding and the decoded-field accessors.
#include "HttpLibTestSupport.h"

#include <Library/MemoryAllocationLib.h>

#include <vector>

namespace {

// Indexed by field number, so the order has to follow the HTTP_URI_FIELD_ constants. It also fixes
// the order inside the expected strings: userinfo, host and port come after fragment, although
// they are written earlier in a URL.
const char *const kFieldNames[HTTP_URI_FIELD_MAX] = {"scheme", "authority", "path", "query",
                                                    "fragment", "userinfo", "host", "port"};

// Holds one parsed URL at a time. The spans in Parts are offsets into Url, so Url must not be
// changed while Parts is still being read.
class UrlTest : public HttpLibraryTest {
 protected:
  // Parts has to go before the base TearDown runs, because that compares the live pool blocks with
  // the baseline and would count it as left behind.
  void TearDown() override {
    UrlFree(Parts);
    HttpLibraryTest::TearDown();
  }

  // Frees the previous result first, so a test can parse many URLs in a row. Clearing Parts means
  // a refused parse leaves it null rather than dangling. The size is passed explicitly, so a NUL
  // inside the text reaches the parser.
  EFI_STATUS Parse(const std::string &Text, bool Connect = false) {
    Url = Text;
    UrlFree(Parts);
    Parts = nullptr;
    return UrlParse(Url.data(), (UINT32)Url.size(), Connect, &Parts);
  }

  // Every field found, as "name=text" joined by spaces.
  std::string Fields() const {
    std::string Out;
    for (UINT32 Field = 0; Field < HTTP_URI_FIELD_MAX; Field++) {
      if ((Parts->FieldBitMap & (1u << Field)) == 0) {
        continue;
      }
      const UrlFieldSpan &Span = Parts->FieldData[Field];
      Out += (Out.empty() ? "" : " ") + std::string(kFieldNames[Field]) + "=" + Url.substr(Span.Offset, Span.Length);
    }
    return Out;
  }

  // A decoded string accessor's answer, or its status.
  template <typename Accessor>
  std::string Decoded(Accessor Get) {
    CHAR8 *Text = nullptr;
    EFI_STATUS Status = Get(Url.data(), Parts, &Text);
    if (EFI_ERROR(Status)) {
      // EFI error codes carry the top bit; masking it leaves the small number: 2 for
      // EFI_INVALID_PARAMETER, 9 for EFI_OUT_OF_RESOURCES, 14 for EFI_NOT_FOUND.
      return "status " + std::to_string(Status & ~MAX_BIT);
    }
    std::string Result = Text;
    // The accessor hands over a pool block that the caller owns; without this the block count in
    // TearDown would not match.
    FreePool(Text);
    return Result;
  }

  std::string Url;
  UrlParts *Parts = nullptr;
};

TEST_F(UrlTest, FullUrlWithIpv6LiteralGivesEveryField) {
  // The colons inside the brackets belong to the host; only the one after "]" starts the port.
  ASSERT_EQ(Parse("http://[fe80::1:2]:8080/boot/a%20b.efi?arch=x64&v=2#part"), EFI_SUCCESS);
  EXPECT_EQ(Fields(),
            "scheme=http authority=[fe80::1:2]:8080 path=/boot/a%20b.efi query=arch=x64&v=2 fragment=part "
            "host=[fe80::1:2] port=8080");

  EFI_IPv6_ADDRESS Ip6{};
  ASSERT_EQ(UrlHostIp6(Url.data(), Parts, &Ip6), EFI_SUCCESS);
  // "::" stands for the five missing zero groups, ten bytes, between fe80 and the final groups 1
  // and 2.
  const UINT8 Expected[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};
  EXPECT_EQ(std::memcmp(&Ip6, Expected, 16), 0);
  UINT16 Port = 0;
  ASSERT_EQ(UrlPort(Url.data(), Parts, &Port), EFI_SUCCESS);
  EXPECT_EQ(Port, 8080);
  EXPECT_EQ(Decoded(UrlPath), "/boot/a b.efi");
  EXPECT_EQ(Decoded(UrlHostName), "[fe80::1:2]");
}

TEST_F(UrlTest, FieldsOfWellFormedUrls) {
  // Only the first "?" and the first "#" split the text; later ones stay inside query or fragment.
  // An empty authority or an empty port leaves its field out altogether. With Connect set, the
  // text is a bare host and port without a scheme.
  struct Case {
    const char *Url;
    bool Connect;
    const char *Fields;
  } Cases[] = {
      {"http://user:pw@host.example:80/p", false,
       "scheme=http authority=user:pw@host.example:80 path=/p userinfo=user:pw host=host.example port=80"},
      {"/boot/x.efi?q", false, "path=/boot/x.efi query=q"},
      {"*", false, "path=*"},
      {"http://host", false, "scheme=http authority=host host=host"},
      {"http://host?q#f", false, "scheme=http authority=host query=q fragment=f host=host"},
      {"http:///p", false, "scheme=http path=/p"},
      {"http://h/p?a?b#c#d", false, "scheme=http authority=h path=/p query=a?b fragment=c#d host=h"},
      {"http://[::1]x:9/", false, "scheme=http authority=[::1]x:9 path=/ host=[::1]x port=9"},
      {"http://[a:b]/", false, "scheme=http authority=[a:b] path=/ host=[a:b]"},
      {"http://h:/", false, "scheme=http authority=h: path=/ host=h"},
      {"proxy.example:3128", true, "authority=proxy.example:3128 host=proxy.example port=3128"},
      {"a\x01\xff://h", false, "scheme=a\x01\xff authority=h host=h"},  // other bytes are accepted
  };
  for (const Case &C : Cases) {
    ASSERT_EQ(Parse(C.Url, C.Connect), EFI_SUCCESS) << C.Url;
    EXPECT_EQ(Fields(), C.Fields) << C.Url;
  }
}

TEST_F(UrlTest, MalformedUrlsAreRefused) {
  const char *Cases[] = {
      "http://a b/", "http://a/b c", "http://a\r/", "http://a/\n", " ", "http://h/#frag ment",
      "http://u@@h/",    // two "@" in a row
      "http://u@v@h/",   // a second "@" in front of the host
      "http://u@h@/",    // a second "@" at the end of the host
  };
  for (const char *Text : Cases) {
    EXPECT_EQ(Parse(Text), EFI_INVALID_PARAMETER) << Text;
    // Parse cleared Parts beforehand, so this shows that a refusal hands out no partial result.
    EXPECT_EQ(Parts, nullptr) << Text;
  }
  UrlParts *Out = nullptr;
  EXPECT_EQ(UrlParse(NULL, 4, FALSE, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UrlParse("http", 0, FALSE, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UrlParse("http", 4, FALSE, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(UrlTest, OnlyLengthCharactersAreRead) {
  // The text after Length would be invalid; the parser must not look at it.
  Url = "http://h/p q";
  // Ten characters end right after "/p". UrlParse is called directly because Parse would pass the
  // whole size.
  ASSERT_EQ(UrlParse(Url.data(), 10, FALSE, &Parts), EFI_SUCCESS);
  EXPECT_EQ(Fields(), "scheme=http authority=h path=/p host=h");
}

TEST_F(UrlTest, PercentDecode) {
  struct Case {
    // A std::string with a separate Length lets a case stop in the middle of an escape, as "%41"
    // with Length 2 does.
    std::string Text;
    UINT32 Length;
    EFI_STATUS Status;
    std::string Result;
  } Cases[] = {
      {"a%41%62c", 8, EFI_SUCCESS, "aAbc"},
      {"%4a%4A%7e", 9, EFI_SUCCESS, "JJ~"},
      {"%00", 3, EFI_SUCCESS, std::string(1, '\0')},
      {"%41", 2, EFI_INVALID_PARAMETER, ""},  // the escape is cut by Length
      {"%", 1, EFI_INVALID_PARAMETER, ""},
      {"ab%4", 4, EFI_INVALID_PARAMETER, ""},
      {"%G1", 3, EFI_INVALID_PARAMETER, ""},
      {"%1g", 3, EFI_INVALID_PARAMETER, ""},
      {"%%41", 4, EFI_INVALID_PARAMETER, ""},
  };
  for (const Case &C : Cases) {
    // Decoding never lengthens text, so one spare element keeps Result[Written] in bounds even
    // when nothing is escaped. The '#' filling reveals a write past the decoded end: "a%41%62c"
    // gives 4 characters and element 4 must still be '#'.
    std::vector<CHAR8> Result(C.Text.size() + 1, '#');
    UINT32 Written = 12345;
    EXPECT_EQ(UrlPercentDecode(C.Text.data(), C.Length, Result.data(), &Written), C.Status) << C.Text;
    if (C.Status == EFI_SUCCESS) {
      // Built from Written rather than as a C string, so the NUL decoded from "%00" takes part in
      // the comparison.
      EXPECT_EQ(std::string(Result.data(), Written), C.Result) << C.Text;
      EXPECT_EQ(Result[Written], '#') << "no terminator is written";
    }
  }
  CHAR8 Out[4];
  UINT32 Written;
  EXPECT_EQ(UrlPercentDecode("a", 0, Out, &Written), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UrlPercentDecode(NULL, 1, Out, &Written), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UrlPercentDecode("a", 1, NULL, &Written), EFI_INVALID_PARAMETER);
}

// Host and path go into the request line and the Host header: a decoded
// CR or LF would let the URL add headers of its own.
TEST_F(UrlTest, StringAccessorsRefuseControlCharacters) {
  const struct {
    const char *What;
    std::string Url;
  } Cases[] = {
      {"escaped CR LF", "http://ho%0d%0ast/x%0D%0AX-Injected:%201"},
      {"escaped TAB", "http://h%09x/a%09b"},
      {"escaped DEL", "http://h%7Fx/a%7fb"},
      {"escaped 0x1F", "http://h%1Fx/a%1Fb"},
      {"literal TAB", "http://h\tx/a\tb"},
      {"literal 0x01", "http://h\x01x/a\x01b"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Splitting succeeds because the parser leaves escapes undecoded and lets a literal TAB or
    // 0x01 through; the refusal comes from the accessors, which check the text after decoding.
    ASSERT_EQ(Parse(Case.Url), EFI_SUCCESS);
    EXPECT_EQ(Decoded(UrlHostName), "status 2");
    EXPECT_EQ(Decoded(UrlPath), "status 2");
  }
  // Printable text around them is still fine: a space, '~' and bytes past 0x7F.
  ASSERT_EQ(Parse("http://h%20x/%7E%80%FF"), EFI_SUCCESS);
  EXPECT_EQ(Decoded(UrlHostName), "h x");
  // Bytes are compared as unsigned; as signed characters 0x80 and 0xFF would be negative and fall
  // below the 0x20 limit.
  EXPECT_EQ(Decoded(UrlPath), "/~\x80\xFF");
}

TEST_F(UrlTest, StringAccessorsDecodeAndRefuseHiddenNul) {
  // The URL is split before it is decoded, so "%2f" becomes a slash within the path and never acts
  // as a separator.
  ASSERT_EQ(Parse("http://h%2Dx.example/a%2fb"), EFI_SUCCESS);
  EXPECT_EQ(Decoded(UrlHostName), "h-x.example");
  EXPECT_EQ(Decoded(UrlPath), "/a/b");

  // A NUL would cut the returned C string short of what the URL says.
  ASSERT_EQ(Parse("http://evil%00.good.example/x.iso%00.efi"), EFI_SUCCESS);
  EXPECT_EQ(Decoded(UrlHostName), "status 2");
  EXPECT_EQ(Decoded(UrlPath), "status 2");
  ASSERT_EQ(Parse(std::string("http://h/a\0b", 12)), EFI_SUCCESS);
  EXPECT_EQ(Decoded(UrlPath), "status 2");

  ASSERT_EQ(Parse("http://h/bad%zz"), EFI_SUCCESS);  // escapes are checked when a field is decoded
  EXPECT_EQ(Decoded(UrlPath), "status 2");

  ASSERT_EQ(Parse("/only/path"), EFI_SUCCESS);
  EXPECT_EQ(Decoded(UrlHostName), "status 14");  // EFI_NOT_FOUND
  ASSERT_EQ(Parse("http://h?q"), EFI_SUCCESS);
  EXPECT_EQ(Decoded(UrlPath), "status 14");

  CHAR8 *Text = nullptr;
  // Arguments are checked before anything is allocated, so Text needs no freeing here.
  EXPECT_EQ(UrlHostName(NULL, Parts, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UrlHostName(Url.data(), nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UrlPath(Url.data(), Parts, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(UrlTest, Port) {
  // The port text is decoded first, so "%38%30" reads as 80. 65616 is 65536 + 80 and would turn
  // into port 80 if cut to 16 bits. A missing port answers EFI_INVALID_PARAMETER, unlike a missing
  // host name or path, which answers EFI_NOT_FOUND.
  struct Case {
    const char *Url;
    EFI_STATUS Status;
    UINT16 Port;
  } Cases[] = {
      {"http://h:80/", EFI_SUCCESS, 80},
      {"http://h:0/", EFI_SUCCESS, 0},
      {"http://h:65535/", EFI_SUCCESS, 65535},
      {"http://h:%38%30/", EFI_SUCCESS, 80},
      {"http://h:8080abc/", EFI_SUCCESS, 8080},  // the leading digits
      {"http://h:65536/", EFI_INVALID_PARAMETER, 0},  // not cut to 16 bits
      {"http://h:65616/", EFI_INVALID_PARAMETER, 0},
      {"http://h:99999999999999999999999/", EFI_INVALID_PARAMETER, 0},
      {"http://h/", EFI_INVALID_PARAMETER, 0},
      {"http://h:8%00/", EFI_INVALID_PARAMETER, 0},
  };
  for (const Case &C : Cases) {
    ASSERT_EQ(Parse(C.Url), EFI_SUCCESS) << C.Url;
    // No case expects 7, so finding it afterwards proves that a failed call leaves the caller's
    // value alone.
    UINT16 Port = 7;
    EXPECT_EQ(UrlPort(Url.data(), Parts, &Port), C.Status) << C.Url;
    EXPECT_EQ(Port, C.Status == EFI_SUCCESS ? C.Port : 7) << C.Url;
  }
}

TEST_F(UrlTest, HostAddresses) {
  EFI_IPv4_ADDRESS Ip4{};
  ASSERT_EQ(Parse("http://192.168.10.2:80/x"), EFI_SUCCESS);
  ASSERT_EQ(UrlHostIp4(Url.data(), Parts, &Ip4), EFI_SUCCESS);
  EXPECT_EQ(Ip4.Addr[0], 192);
  EXPECT_EQ(Ip4.Addr[3], 2);

  ASSERT_EQ(Parse("http://boot.example/x"), EFI_SUCCESS);
  // The status for a name that is not an address comes from the NetLib parser, so only failure is
  // required, not a particular code.
  EXPECT_NE(UrlHostIp4(Url.data(), Parts, &Ip4), EFI_SUCCESS);
  ASSERT_EQ(Parse("/x"), EFI_SUCCESS);
  EXPECT_EQ(UrlHostIp4(Url.data(), Parts, &Ip4), EFI_INVALID_PARAMETER);

  EFI_IPv6_ADDRESS Ip6{};
  // All of these split without error and fail only as addresses. "[]" passes the bracket check but
  // leaves zero characters to decode, "[::1" and "[::1]x" do not end in "]", and the escaped NUL
  // is refused after decoding.
  const char *NotIpv6[] = {"http://[]/", "http://host/", "http://[::1/", "http://[::1]x/", "/x",
                           "http://[%3A%3A1%00]/"};
  for (const char *Text : NotIpv6) {
    ASSERT_EQ(Parse(Text), EFI_SUCCESS) << Text;
    EXPECT_EQ(UrlHostIp6(Url.data(), Parts, &Ip6), EFI_INVALID_PARAMETER) << Text;
  }
  ASSERT_EQ(Parse("http://[%3A%3A1]/"), EFI_SUCCESS);  // the literal is decoded before it is read
  ASSERT_EQ(UrlHostIp6(Url.data(), Parts, &Ip6), EFI_SUCCESS);
  EXPECT_EQ(Ip6.Addr[15], 1);
  EXPECT_EQ(UrlHostIp6(Url.data(), Parts, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(UrlTest, AllocationFailures) {
  Url = "http://h/p";
  // Makes the very next allocation fail, which here is one made by UrlParse.
  hostfw::FailAllocations(0);
  EXPECT_EQ(UrlParse(Url.data(), (UINT32)Url.size(), FALSE, &Parts), EFI_OUT_OF_RESOURCES);
  hostfw::StopFailingAllocations();
  ASSERT_EQ(Parse(Url), EFI_SUCCESS);
  hostfw::FailAllocations(0);
  EXPECT_EQ(Decoded(UrlHostName), "status 9");
  // Armed again for the second accessor. The base TearDown switches the failures off, so the test
  // need not.
  hostfw::FailAllocations(0);
  EXPECT_EQ(Decoded(UrlPath), "status 9");
}

TEST_F(UrlTest, HeaderLookupIgnoresLetterCase) {
  CHAR8 Name0[] = "content-TYPE", Value0[] = "application/efi";
  CHAR8 Name1[] = "Content-Type", Value1[] = "text/plain";
  CHAR8 Name2[] = "Content-Length", Value2[] = "5";
  // Entries 1 and 2 differ in name only by letter case, so the lookup must return the earlier one
  // even though entry 2 matches the requested spelling exactly.
  EFI_HTTP_HEADER Headers[] = {{nullptr, Value1}, {Name0, Value0}, {Name1, Value1}, {Name2, Value2}};
  EXPECT_EQ(HttpHeaderLookup(4, Headers, "Content-Type"), &Headers[1]);  // the first match, nameless skipped
  EXPECT_EQ(HttpHeaderLookup(4, Headers, "CONTENT-LENGTH"), &Headers[3]);
  // The whole name has to match: one character fewer or one more finds nothing.
  EXPECT_EQ(HttpHeaderLookup(4, Headers, "Content-Lengt"), nullptr);
  EXPECT_EQ(HttpHeaderLookup(4, Headers, "Content-Lengths"), nullptr);
  EXPECT_EQ(HttpHeaderLookup(3, Headers, "Content-Length"), nullptr);  // only HeaderCount entries are read
  EXPECT_EQ(HttpHeaderLookup(0, Headers, "Content-Type"), nullptr);
  EXPECT_EQ(HttpHeaderLookup(4, nullptr, "Content-Type"), nullptr);
  EXPECT_EQ(HttpHeaderLookup(4, Headers, NULL), nullptr);
}

}  // namespace
