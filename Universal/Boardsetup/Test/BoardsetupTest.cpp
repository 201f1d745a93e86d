// Boardsetup in the host firmware: the image as a platform loads it, with
// display controllers whose video driver makes graphics output children,
// the configuration database's stand-in, the HII database, the form browser
// and the display engine. "PlatformConfig" is checked at its bytes.
#include <Devices/Devices.h>
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/FormReader.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <PcdStandin/PcdStandin.h>

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>

#include <gmock/gmock.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Modes = std::vector<std::pair<uint32_t, uint32_t>>;
using testing::ElementsAre;
using testing::HasSubstr;

// Drives the built image through its published interfaces: the tests start the driver in the host
// firmware, add display controllers, and look at the form's opcodes, the config access results,
// the tokens and the raw variable. Prepare sets up the services, Boot loads and starts the image
// and picks up its protocol and package list, and helpers such as State and Save need a successful
// Boot first. GUIDs, sizes and question numbers are spelled out here and not taken from the
// driver's header, so a changed layout makes a test fail.
EFI_GUID kPlatformConfig = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
EFI_GUID kPackageList = {0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};
// 16 characters of 2 bytes and a 4-byte index; in the hexadecimal WIDTH fields below this is 24.
constexpr UINTN kStoreSize = 36;

const Modes kThreeModes = {{640, 480}, {800, 600}, {1024, 768}};

std::string Screen() {
  std::string Text;
  for (const auto &Row : hostfw::Screen()) Text += hostfw::ToUtf8(Row) + "\n";
  return Text;
}

// Each test begins with the services installed but the driver not yet loaded, so it can place a
// variable or a display before Boot.
class BoardsetupTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    Prepare();
  }

  // Stand-ins and the engine; the image itself comes with Boot().
  void Prepare() {
    EFI_HANDLE Self = hostfw::FirmwareImageHandle();
    UefiBootServicesTableLibConstructor(Self, St());
    UefiRuntimeServicesTableLibConstructor(Self, St());
    ASSERT_EQ(UefiDevicePathLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(UefiLibConstructor(Self, St()), EFI_SUCCESS);
    // The HII services have to be installed before the constructor on the next line, which looks
    // up their protocols.
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Self, St()), EFI_SUCCESS);
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(devices::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(pcdstd::Install(St()), EFI_SUCCESS);
    EFI_HANDLE Engine = nullptr;
    ASSERT_EQ(hostfw::LoadImageFile(FORMVIEW_IMAGE_PATH, &Engine), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Engine, nullptr, nullptr), EFI_SUCCESS);
  }

  // A new start of the machine: the variables of this one survive.
  void Restart() {
    // The value is read before Stop ends the running firmware and put back once Prepare has set up
    // the new one. Without a stored variable nothing is written.
    std::optional<Bytes> Stored = Variable();
    hostfw::Stop();
    hostfw::Start(Settings());
    Prepare();
    if (Stored) SetVariable(*Stored);
  }

  EFI_STATUS Boot() {
    EXPECT_EQ(hostfw::LoadImageFile(BOARDSETUP_IMAGE_PATH, &Image), EFI_SUCCESS);
    return StartLoaded();
  }

  // Kept apart from Boot so that a test can load the image, take its counts and only then start
  // it. Access and Hii are refreshed only after a successful start.
  EFI_STATUS StartLoaded() {
    EFI_STATUS Status = Bs()->StartImage(Image, nullptr, nullptr);
    if (!EFI_ERROR(Status)) {
      EXPECT_EQ(Bs()->HandleProtocol(Image, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&Access), EFI_SUCCESS);
      EFI_HII_HANDLE *Handles = HiiGetHiiHandles(&kPackageList);
      EXPECT_NE(Handles, nullptr);
      Hii = Handles == nullptr ? nullptr : Handles[0];
      if (Handles != nullptr) FreePool(Handles);
    }
    return Status;
  }

  void AddDisplay(const Modes &List, uint8_t Device = 2) {
    devices::AddDisplayController(Device, List);
    // The graphics output is a child made by the video driver, so it appears, and the driver under
    // test is notified, only once the controller is connected.
    hostfw::ConnectAll();
  }

  void SetVariable(const Bytes &Value) {
    // Attributes 7 are non-volatile (1), boot service (2) and runtime access (4), the same set the
    // driver writes with.
    ASSERT_EQ(Rt()->SetVariable(const_cast<CHAR16 *>(u"PlatformConfig"), &kPlatformConfig, 7, Value.size(),
                                const_cast<uint8_t *>(Value.data())),
              EFI_SUCCESS);
  }

  std::optional<Bytes> Variable() {
    UINTN Size = 0;
    UINT32 Attributes = 0;
    // Asking with size 0 and no buffer makes GetVariable report the needed size as
    // EFI_BUFFER_TOO_SMALL; any other status is taken as no variable.
    if (Rt()->GetVariable(const_cast<CHAR16 *>(u"PlatformConfig"), &kPlatformConfig, &Attributes, &Size, nullptr) !=
        EFI_BUFFER_TOO_SMALL)
      return std::nullopt;
    Bytes Value(Size);
    Rt()->GetVariable(const_cast<CHAR16 *>(u"PlatformConfig"), &kPlatformConfig, &Attributes, &Size, Value.data());
    EXPECT_EQ(Attributes, 7u) << "non-volatile, boot service and runtime access";
    return Value;
  }

  std::u16string Header() {
    // Image is the handle on which the driver installed its vendor device path.
    EFI_STRING Text = BuildConfigHeader(&kPlatformConfig, u"MainFormState", Image);
    std::u16string Out(Text);
    FreePool(Text);
    return Out;
  }

  // The store as ExtractConfig gives it, read back by the routing protocol.
  Bytes State(EFI_STATUS *Status = nullptr) {
    std::u16string Request = Header() + u"&OFFSET=0&WIDTH=24";
    EFI_STRING Progress = nullptr, Results = nullptr;
    EFI_STATUS Got = Access->ExtractConfig(Access, Request.data(), &Progress, &Results);
    if (Status != nullptr) *Status = Got;
    if (EFI_ERROR(Got)) return {};
    // The 0xEE fill makes bytes that the result does not cover stand out from the zeros the driver
    // puts into unused parts of the store.
    Bytes Block(kStoreSize, 0xEE);
    UINTN Size = Block.size();
    EXPECT_EQ(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Results, Block.data(), &Size, &Progress), EFI_SUCCESS);
    FreePool(Results);
    return Block;
  }
  static std::string TextOf(const Bytes &State) {
    std::u16string Text;
    // Joins little-endian byte pairs until a zero character or the end of the 32-byte text: 0x31
    // 0x00 becomes "1".
    for (size_t I = 0; I + 1 < 32 && (State[I] | State[I + 1]); I += 2) Text += (char16_t)(State[I] | State[I + 1] << 8);
    return hostfw::ToUtf8(Text);
  }
  static uint32_t IndexOf(const Bytes &State) {
    // The index follows the text, lowest byte first. The cast keeps a top byte of 0x80 or more
    // from being shifted into the sign bit of an int.
    return State[32] | State[33] << 8 | State[34] << 16 | (uint32_t)State[35] << 24;
  }

  // The text is built in the caller's string because Progress comes back as a pointer into it,
  // which the test compares after the call.
  EFI_STATUS Save(uint32_t Index, EFI_STRING *Progress, std::u16string *Configuration) {
    *Configuration = Header() + u"&OFFSET=20&WIDTH=4&VALUE=";
    char Hex[16];
    // OFFSET=20 is hexadecimal for byte 32, the index. The digits go highest first, so index 3 is
    // written 00000003 and lands in the store as 03 00 00 00.
    std::snprintf(Hex, sizeof Hex, "%08x", Index);
    for (const char *P = Hex; *P; P++) *Configuration += (char16_t)*P;
    return Access->RouteConfig(Access, Configuration->data(), Progress);
  }

  // The options of the resolution list: texts and values.
  std::vector<std::pair<std::string, uint64_t>> ResolutionList() {
    std::vector<std::pair<std::string, uint64_t>> Out;
    for (const auto &Op : hiisvc::LabelContent(Hii, kPlatformConfig, 1, 1)) {
      if (Op.OpCode == EFI_IFR_ONE_OF_OP) {
        EXPECT_EQ(Op.QuestionId(), 2);
        EXPECT_EQ(Op.VarStoreId(), 1);
        EXPECT_EQ(Op.VarOffset(), 32);
        EXPECT_EQ(Op.Prompt(), 7);
        EXPECT_EQ(Op.Help(), 8);
        // Byte 13 holds the flags of the one-of opcode, whose low bits give the width of the
        // value; it has to agree with the 4-byte field in the store.
        EXPECT_EQ(Op.U8(13) & EFI_IFR_NUMERIC_SIZE, EFI_IFR_NUMERIC_SIZE_4);
      }
      if (Op.OpCode == EFI_IFR_ONE_OF_OPTION_OP) {
        EXPECT_EQ(Op.U8(5), EFI_IFR_TYPE_NUM_SIZE_32);
        // An option opcode has the string ID of its text at byte 2, the value type at byte 5 and
        // the value from byte 6.
        Out.emplace_back(hiisvc::TextOf(Hii, Op.U16(2)), Op.U32(6));
      }
    }
    return Out;
  }

  EFI_HANDLE Image = nullptr;
  EFI_HII_HANDLE Hii = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
};

TEST_F(BoardsetupTest, TheStoredPreferenceGoesToTheTokensAtTheNextStart) {
  struct {
    const char *What;
    std::optional<Bytes> Stored;
    bool Sets;
    const char *Shown;
  } Cases[] = {
      {"nothing stored", std::nullopt, false, "Unset"},
      {"1024x768", Bytes{0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0}, true, "1024x768"},
      {"4 bytes, zero-extended and no preference", Bytes{0x00, 0x04, 0, 0}, false, "Unset"},
      {"12 bytes, the first 8 used", Bytes{0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0, 9, 9, 9, 9}, true, "1024x768"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    // Restart carries the variable over, so the case with nothing stored has to stay first; after
    // another one it would find that case's value.
    Restart();
    if (C.Stored) SetVariable(*C.Stored);
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    if (C.Sets) {
      // One set for the width and one for the height.
      EXPECT_EQ(pcdstd::SetCount(), 2u);
      EXPECT_EQ(pcdstd::Get(0x12), 1024u);
      EXPECT_EQ(pcdstd::Get(0x13), 768u);
    } else {
      // The 4-byte value zero-extends to 1024 by 0 but does not get ResolutionPresent, so
      // ExecutePlatformConfig returns before the first set.
      EXPECT_EQ(pcdstd::SetCount(), 0u);
      EXPECT_EQ(pcdstd::Get(0x12), 800u) << "the default stays";
    }
    EXPECT_EQ(TextOf(State()), C.Shown);
  }
}

TEST_F(BoardsetupTest, TheListHoldsEveryModeOfTheFirstDeviceInModeOrder) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_TRUE(ResolutionList().empty()) << "no device yet";
  Modes Thirty;
  // Each mode has its own text, so a wrong order shows up; the last one, mode 29, is 1568x712.
  for (uint32_t I = 0; I < 30; I++) Thirty.emplace_back(640 + 32 * I, 480 + 8 * I);
  AddDisplay(Thirty);
  auto List = ResolutionList();
  ASSERT_EQ(List.size(), 30u);
  for (uint32_t I = 0; I < 30; I++) {
    EXPECT_EQ(List[I].first, std::to_string(640 + 32 * I) + "x" + std::to_string(480 + 8 * I));
    EXPECT_EQ(List[I].second, I);
  }
  // A second device changes nothing.
  AddDisplay({{1280, 1024}}, 3);
  // The driver closed its event after the first list, so the second install no longer reaches it.
  EXPECT_EQ(ResolutionList().size(), 30u);
}

TEST_F(BoardsetupTest, ADeviceThatIsThereBeforeTheDriverStartsIsListed) {
  // With the display there first, it has to be found by the handle search behind the entry's own
  // signal and not through the registration.
  AddDisplay(kThreeModes);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  auto List = ResolutionList();
  ASSERT_EQ(List.size(), 3u);
  EXPECT_EQ(List[2].first, "1024x768");
  AddDisplay({{1280, 1024}}, 3);
  EXPECT_EQ(ResolutionList().size(), 3u) << "later devices are not looked at";
}

TEST_F(BoardsetupTest, AStoredPreferenceIsPreselectedOrShownAsItIsWhenNoModeMatches) {
  SetVariable({0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0});
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  AddDisplay(kThreeModes);
  Bytes Now = State();
  EXPECT_EQ(TextOf(Now), "1024x768");
  EXPECT_EQ(IndexOf(Now), 2u);
  // The bytes are 0x780 and 0x438, 1920x1080, which is not among the three modes. No restart is
  // needed, as the store is built from the variable on every request.
  SetVariable({0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0});
  Now = State();
  EXPECT_EQ(TextOf(Now), "1920x1080");
  // No match leaves the index at 0, although the text still names the stored pair.
  EXPECT_EQ(IndexOf(Now), 0u);
}

TEST_F(BoardsetupTest, ChoosingAModeAndCommittingWritesItsPair) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  AddDisplay(kThreeModes);
  // With nothing stored the list opens at index 0, so two steps down reach index 2, 1024x768.
  formbrowser::User User;
  // The list is the first question that takes input: open it, take the
  // third mode, then the commit action.
  User.Then([] { EXPECT_THAT(Screen(), HasSubstr("Unset")); }, "Enter Down Down Enter")
      .Then([] { EXPECT_THAT(Screen(), HasSubstr("<1024x768>")); }, "Down Enter");
  EXPECT_EQ(formbrowser::SendFormSet(kPlatformConfig), EFI_SUCCESS);
  // Two little-endian 32-bit numbers: 0x400 is 1024 and 0x300 is 768.
  EXPECT_THAT(Variable(), testing::Optional(ElementsAre(0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0)));
  EXPECT_EQ(TextOf(State()), "1024x768");

  // The next start takes it to the tokens.
  Restart();
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(pcdstd::Get(0x12), 1024u);
  EXPECT_EQ(pcdstd::Get(0x13), 768u);
}

TEST_F(BoardsetupTest, ASaveOutsideTheModeListWritesNothing) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EFI_STRING Progress = nullptr;
  std::u16string Configuration;
  EXPECT_EQ(Save(0, &Progress, &Configuration), EFI_INVALID_PARAMETER) << "no device yet";
  EXPECT_EQ(Progress, Configuration.data());
  AddDisplay(kThreeModes);
  // Three modes allow the indexes 0 to 2, so 3 is the first one outside.
  EXPECT_EQ(Save(3, &Progress, &Configuration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, Configuration.data());
  EXPECT_EQ(Variable(), std::nullopt);
  // A save that succeeds with the same kind of text shows that the refusals above came from the
  // index. Mode 1 is 800x600, 0x320 and 0x258.
  EXPECT_EQ(Save(1, &Progress, &Configuration), EFI_SUCCESS);
  EXPECT_THAT(Variable(), testing::Optional(ElementsAre(0x20, 0x03, 0, 0, 0x58, 0x02, 0, 0)));
}

TEST_F(BoardsetupTest, RequestsForOtherStoresAndMissingArgumentsAreRefused) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EFI_STRING Progress = nullptr, Results = nullptr;
  // The GUID is right and only the store name differs, so the refusal rests on the name.
  EFI_STRING Other = BuildConfigHeader(&kPlatformConfig, u"OtherState", Image);
  EXPECT_EQ(Access->ExtractConfig(Access, Other, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Other);
  EXPECT_EQ(Access->RouteConfig(Access, Other, &Progress), EFI_NOT_FOUND);
  FreePool(Other);
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
  // Without a request the whole store comes back.
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_THAT(hostfw::ToUtf8(Results), HasSubstr("&OFFSET=0&WIDTH=24&VALUE="));
  FreePool(Results);

  // Question 3 asks for submit and exit, question 4 for discard and exit.
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 3, 0, &Value, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 4, 0, &Value, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, 3, 0, &Value, &Request), EFI_UNSUPPORTED);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, 3, 0, &Value, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BoardsetupTest, UnloadingTakesEverythingBackBeforeAndAfterADevice) {
  // Without a device the unload has an open event to close; with one the event is already gone and
  // the mode array has to be freed.
  for (bool WithDevice : {false, true}) {
    SCOPED_TRACE(WithDevice);
    Restart();
    ASSERT_EQ(hostfw::LoadImageFile(BOARDSETUP_IMAGE_PATH, &Image), EFI_SUCCESS);
    // Counted between load and start, so the baseline includes what loading took; unloading can
    // bring the count below it, hence the check for less or equal.
    size_t Pool = hostfw::LiveMemory().PoolBlocks;
    size_t Lists = hiisvc::PackageListCount();
    ASSERT_EQ(StartLoaded(), EFI_SUCCESS);
    if (WithDevice) {
      AddDisplay(kThreeModes);
      ASSERT_EQ(ResolutionList().size(), 3u);
    }
    ASSERT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
    EXPECT_LE(hostfw::LiveMemory().PoolBlocks, Pool) << "the image's memory goes with it";
    EXPECT_EQ(hiisvc::PackageListCount(), Lists);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles),
              EFI_NOT_FOUND);
  }
}

TEST_F(BoardsetupTest, EachFailedAllocationOfTheStartIsAnErrorWithNothingLeftBehind) {
  // With 8 bytes stored the start also goes through the allocation of the variable read, whose
  // failure ExecutePlatformConfig returns as an error.
  SetVariable({0x00, 0x04, 0, 0, 0x00, 0x03, 0, 0});
  size_t Lists = hiisvc::PackageListCount();
  unsigned Failed = hostfw::SweepImageStart(BOARDSETUP_IMAGE_PATH, [&] {
    // Checks the undo steps of the entry: neither the package list nor the config access protocol
    // may remain after a failed start.
    EXPECT_EQ(hiisvc::PackageListCount(), Lists);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(Bs()->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles),
              EFI_NOT_FOUND);
  });
  EXPECT_GE(Failed, 2u) << "the variable read and the package list allocate";
}

TEST_F(BoardsetupTest, ADeviceWhoseListCannotBeBuiltIsPassedOverForTheNext) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  bool Through = false;
  unsigned Allowed = 0;
  // Each round adds a new controller and raises the number given to FailAllocations by one. A
  // failure still pending after the connect means that the whole path ran without meeting it,
  // which ends the loop; 60 rounds are the limit.
  for (uint8_t Device = 2; Allowed < 60 && !Through; Allowed++, Device++) {
    SCOPED_TRACE(Allowed);
    size_t Pool = hostfw::LiveMemory().PoolBlocks;
    devices::AddDisplayController(Device, kThreeModes);
    hostfw::FailAllocations(Allowed);
    hostfw::ConnectAll();
    Through = hostfw::PendingAllocationFailures() != 0;
    hostfw::StopFailingAllocations();
    if (!Through) {
      EXPECT_TRUE(ResolutionList().empty());
      // A failed round has to give back what it allocated, or the mode arrays of passed-over
      // devices would pile up.
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Pool);
    }
  }
  EXPECT_TRUE(Through);
  EXPECT_GE(Allowed, 3u);
  // The device that got through has the list.
  EXPECT_EQ(ResolutionList().size(), 3u);
}

}  // namespace
