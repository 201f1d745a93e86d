// Tagsetup's VLAN form over the network stand-in: typed at through the
// form browser and the display engine, with Inetcore starting on the VLANs
// the form makes.
#include <DpcStandin/DpcStandin.h>
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/TestSupport.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <NetworkStandin/NetworkStandin.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/Ip4.h>
#include <Protocol/VlanConfig.h>

#include "FormPage.h"
#include "TagsetupHii.h"

#include <gmock/gmock.h>

#include <map>

namespace {

EFI_GUID kVlanForm = VLAN_CONFIG_FORM_SET_GUID;

// Brings up a firmware with one network card and the three drivers loaded and connected. Tests
// reach the drivers through Images, where index 1 is Inetcore and the last entry is Tagsetup.
class TagsetupTest : public hostfw::FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    dpcstandin::Install();
    ASSERT_EQ(hiisvc::Install(St()), EFI_SUCCESS);
    ASSERT_EQ(formbrowser::Install(St()), EFI_SUCCESS);
    // The test program links these libraries itself, so it must run their constructors by hand to
    // get its own gBS and gHiiDatabase. The HII one looks up the HII protocols and therefore comes
    // after hiisvc::Install.
    UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), St());
    UefiHiiServicesLibConstructor(hostfw::FirmwareImageHandle(), St());
    Card = netstandin::AddNic({});
    ASSERT_NE(Card, nullptr);
    for (const char *Path : {FORMVIEW_IMAGE_PATH, INETCORE_IMAGE_PATH, TAGSETUP_IMAGE_PATH}) {
      EFI_HANDLE Image = nullptr;
      ASSERT_EQ(hostfw::LoadImageFile(Path, &Image), EFI_SUCCESS) << Path;
      ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Path;
      Images.push_back(Image);
    }
    // The recursive connect starts the drivers on the card. The form tests count on Tagsetup's
    // form being there afterwards.
    ASSERT_EQ(Bs()->ConnectController(netstandin::NicHandle(Card), nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(Bs()->HandleProtocol(netstandin::NicHandle(Card), &gEfiVlanConfigProtocolGuid, (VOID **)&Vlan),
              EFI_SUCCESS);
  }

  void TearDown() override {
    for (auto It = Images.rbegin(); It != Images.rend(); ++It) Bs()->UnloadImage(*It);
    netstandin::RemoveAll();
    dpcstandin::Uninstall();
    FirmwareTest::TearDown();
  }

  netstandin::Nic *Card = nullptr;
  EFI_VLAN_CONFIG_PROTOCOL *Vlan = nullptr;
  // In load order. A test that unloads an image itself must also take it out, or TearDown would
  // unload it twice.
  std::vector<EFI_HANDLE> Images;
};

// The VLANs the protocol holds, by id, with their priorities.
std::map<uint16_t, uint8_t> Configured(EFI_VLAN_CONFIG_PROTOCOL *Vlan) {
  UINT16 Count = 0;
  EFI_VLAN_FIND_DATA *Entries = nullptr;
  std::map<uint16_t, uint8_t> Out;
  // A null id asks for every VLAN. Find reports an error when there is none, which becomes an
  // empty map here. On success the caller owns the buffer.
  if (!EFI_ERROR(Vlan->Find(Vlan, nullptr, &Count, &Entries))) {
    for (UINT16 I = 0; I < Count; I++) Out[Entries[I].VlanId] = Entries[I].Priority;
    hostfw::SystemTable()->BootServices->FreePool(Entries);
  }
  return Out;
}

// Typing a VLAN into form 1 and choosing Add VLAN.
std::string AddKeys(uint16_t Id, uint8_t Priority) {
  // The cursor must be on the VLAN ID field. AddKeys(10, 5) gives "Enter 1 0 Enter Down Enter 5
  // Enter Down Enter Up Up": the id, the priority, then Add VLAN. The closing Up Up returns to the
  // VLAN ID field, so that calls can be chained.
  std::string Keys = "Enter";
  for (char C : std::to_string(Id)) Keys += std::string(" ") + C;
  // Unlike the id, the priority is not split into keys, so it must be a single digit; VLAN
  // priorities are 0 to 7.
  Keys += " Enter Down Enter " + std::to_string(Priority) + " Enter Down Enter Up Up";
  return Keys;
}

class TagsetupFormTest : public TagsetupTest {
 protected:
  void SetUp() override {
    TagsetupTest::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so without this check the
    // lookup would go on with a half-built firmware.
    if (HasFatalFailure()) return;
    Hii = FormHii();
    ASSERT_NE(Hii, nullptr);
  }

  // The package list of the form's child handle.
  EFI_HII_HANDLE FormHii() {
    // Size is in bytes, both in and out. More than 16 package lists would make the call fail, and
    // SetUp then stops on the null handle.
    EFI_HII_HANDLE Lists[16];
    UINTN Size = sizeof Lists;
    if (EFI_ERROR(gHiiDatabase->ListPackageLists(gHiiDatabase, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Lists))) {
      return nullptr;
    }
    for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); Index++) {
      for (const formpage::Statement &S : formpage::StatementsOf(Lists[Index], VLAN_HEAD_FORM_ID)) {
        // Several drivers may have package lists; Tagsetup's is recognised by its update question
        // in the head form.
        if (S.QuestionId == VLAN_UPDATE_QUESTION_ID) return Lists[Index];
      }
    }
    return nullptr;
  }

  // The prompts of the list's check boxes, in order, with their question ids.
  std::vector<std::pair<EFI_QUESTION_ID, std::u16string>> Listed() {
    std::vector<std::pair<EFI_QUESTION_ID, std::u16string>> Out;
    for (const formpage::Statement &S : formpage::StatementsOf(Hii, VLAN_CONFIGURATION_FORM_ID)) {
      // Each listed VLAN is one check box, so other statements of the form are skipped. The help
      // text is checked on the way, in every test that calls this.
      if (S.Op == EFI_IFR_CHECKBOX_OP) {
        Out.push_back({S.QuestionId, S.Prompt});
        EXPECT_EQ(S.Help, u"Select for remove");
      }
    }
    return Out;
  }

  bool HasIp4(uint16_t VlanId) {
    // Without a child handle for the VLAN there is nothing to ask, and the answer is false.
    EFI_HANDLE Handle = netstandin::VlanHandle(Card, VlanId);
    VOID *Service = nullptr;
    return Handle != nullptr &&
           !EFI_ERROR(Bs()->HandleProtocol(Handle, &gEfiIp4ServiceBindingProtocolGuid, &Service));
  }

  // Found once in SetUp. After Stop has removed the form it is stale, and FormHii must be asked
  // again.
  EFI_HII_HANDLE Hii = nullptr;
};

TEST_F(TagsetupFormTest, AddingAVlanListsItAndStartsTheStackOnIt) {
  formbrowser::User User;
  std::vector<std::pair<EFI_QUESTION_ID, std::u16string>> First, Second;
  std::string Row;
  // The first Enter goes from the head form to the configuration form. Each Then callback runs
  // once the keys before it are handled, while the form is still on the screen.
  User.Types("Enter " + AddKeys(10, 5))
      .Then([&] {
        First = Listed();
        // Reads the drawn screen as well, since the form's data could be right without having been
        // redrawn.
        for (unsigned R = 0; R < 25; R++) {
          std::string Line = hostfw::ToUtf8(hostfw::ScreenRow(R));
          if (Line.find("VLAN ID:") != std::string::npos) Row = Line;
        }
      }, AddKeys(10, 3))
      .Then([&] { Second = Listed(); }, "Esc Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kVlanForm), EFI_SUCCESS);
  ASSERT_EQ(First.size(), 1u);
  // Check box question ids start at 3 and rise by one per row.
  EXPECT_EQ(First[0].first, 3);
  // The id is right-aligned in four columns, hence two spaces before 10 but one before 100.
  EXPECT_EQ(First[0].second, u"  VLAN ID:  10, Priority:5");
  EXPECT_THAT(Row, testing::HasSubstr("  VLAN ID:  10, Priority:5"));
  ASSERT_EQ(Second.size(), 1u) << "the same VLAN updated";
  EXPECT_EQ(Second[0].second, u"  VLAN ID:  10, Priority:3");
  EXPECT_EQ(Configured(Vlan), (std::map<uint16_t, uint8_t>{{10, 3}}));
  // The VLAN's child was connected: the IPv4 driver runs on it.
  EXPECT_TRUE(HasIp4(10));
}

TEST_F(TagsetupFormTest, TickedVlansAreRemovedAndTheLastOneReconnectsTheController) {
  formbrowser::User User;
  std::vector<std::pair<EFI_QUESTION_ID, std::u16string>> Three, Two;
  // Three VLANs, then the middle one ticked and removed.
  User.Types("Enter " + AddKeys(10, 0) + " " + AddKeys(20, 1) + " " + AddKeys(30, 2))
      .Then([&] { Three = Listed(); }, "Down Down Down Down Space Down Down Enter")
      .Then([&] { Two = Listed(); }, "Esc Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kVlanForm), EFI_SUCCESS);
  ASSERT_EQ(Three.size(), 3u);
  ASSERT_EQ(Two.size(), 2u);
  EXPECT_EQ(Two[1].second, u"  VLAN ID:  30, Priority:2");
  EXPECT_EQ(Configured(Vlan), (std::map<uint16_t, uint8_t>{{10, 0}, {30, 2}}));
  EXPECT_EQ(netstandin::VlanHandle(Card, 20), nullptr) << "its child and the driver on it went";
  EXPECT_TRUE(HasIp4(30));

  // The last ones gone, the controller itself is connected again: the
  // IPv4 driver, stopped everywhere meanwhile, starts on it.
  EFI_HANDLE Nic = netstandin::NicHandle(Card);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  // Copied so that the pool buffer can be freed before the handles are walked.
  std::vector<EFI_HANDLE> All(Handles, Handles + Count);
  Bs()->FreePool(Handles);
  // Results are ignored: many handles are not managed by Inetcore, and child handles may vanish as
  // their parents are disconnected.
  for (EFI_HANDLE Handle : All) Bs()->DisconnectController(Handle, Images[1], nullptr);
  VOID *Ip4 = nullptr;
  // Proves that the IPv4 service is really gone from the card, so that finding it at the end can
  // be credited to the form's reconnect.
  ASSERT_EQ(Bs()->HandleProtocol(Nic, &gEfiIp4ServiceBindingProtocolGuid, &Ip4), EFI_UNSUPPORTED);
  formbrowser::User Last;
  // With two VLANs left, three Downs reach VLAN 10. Both rows are ticked, and the next Down lands
  // on Remove VLAN.
  Last.Types("Enter Down Down Down Space Down Space Down Enter Esc Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kVlanForm), EFI_SUCCESS);
  EXPECT_TRUE(Configured(Vlan).empty());
  EXPECT_EQ(Bs()->HandleProtocol(Nic, &gEfiIp4ServiceBindingProtocolGuid, &Ip4), EFI_SUCCESS);
}

TEST_F(TagsetupFormTest, OnlyTheFirstHundredOfMoreVlansAreListedAndMarked) {
  // Set directly through the protocol, since the form is not what is being tested here. The
  // priorities cycle through 0 to 7, so VLAN 100 gets 100 % 8 = 4.
  for (uint16_t Id = 1; Id <= 150; Id++) ASSERT_EQ(Vlan->Set(Vlan, Id, Id % 8), EFI_SUCCESS);
  std::vector<std::pair<EFI_QUESTION_ID, std::u16string>> Shown;
  // Every listed entry ticked, then Remove VLAN.
  std::string Ticks = "Enter Down Down Down";
  // Each pair ticks a row and moves on, so after a hundred the cursor is on Remove VLAN.
  for (int I = 0; I < 100; I++) Ticks += " Space Down";
  formbrowser::User User;
  // The list is read after the opening Enter has been handled. That Enter is sent separately, so
  // substr(6) cuts the leading "Enter " from Ticks.
  User.Then([&] {}, "Enter")
      .Then([&] { Shown = Listed(); }, Ticks.substr(6) + " Enter")
      .Types("Esc Esc");
  ASSERT_EQ(formbrowser::SendFormSet(kVlanForm), EFI_SUCCESS);
  ASSERT_EQ(Shown.size(), 100u);
  EXPECT_EQ(Shown.front().first, 3);
  // A hundred rows starting at id 3 end at 3 + 99 = 102.
  EXPECT_EQ(Shown.back().first, 102);
  EXPECT_EQ(Shown.back().second, u"  VLAN ID: 100, Priority:4");
  auto Left = Configured(Vlan);
  EXPECT_EQ(Left.size(), 50u);
  EXPECT_EQ(Left.begin()->first, 101) << "the hundred listed went";
  // The form was refreshed after the removal and now lists the VLANs that had not fitted before.
  EXPECT_EQ(Listed().size(), 50u);
}

TEST_F(TagsetupFormTest, TheBindingAndTheAccessKeepTheirRules) {
  EFI_HANDLE Nic = netstandin::NicHandle(Card);
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Images.back(), &gEfiDriverBindingProtocolGuid, (VOID **)&Binding), EFI_SUCCESS);
  EXPECT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_ALREADY_STARTED);

  // The form's child: the one handle with the form's device path.
  EFI_HANDLE FormChild = nullptr;
  // Returns the handle the package list was registered with, which is the form's child.
  ASSERT_EQ(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Hii, &FormChild), EFI_SUCCESS);
  EFI_HANDLE Two[2] = {FormChild, Nic};
  // Stop accepts at most one child, and it must be the form's own. Both refusals have to leave the
  // form working, as the checks below use it.
  EXPECT_EQ(Binding->Stop(Binding, Nic, 2, Two), EFI_DEVICE_ERROR);
  EXPECT_EQ(Binding->Stop(Binding, Nic, 1, &Two[1]), EFI_DEVICE_ERROR);

  // The form set's help names the controller.
  EXPECT_EQ(formpage::Text(Hii, STR_VLAN_FORM_SET_TITLE_HELP), u"VLAN Configuration (MAC:02005E100001)");

  EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Images.back(), &gEfiComponentName2ProtocolGuid, (VOID **)&Names), EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  ASSERT_EQ(Names->GetDriverName(Names, (CHAR8 *)"en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((char16_t *)Name), u"VLAN Configuration Driver");
  EXPECT_EQ(Names->GetControllerName(Names, Nic, nullptr, (CHAR8 *)"en", &Name), EFI_UNSUPPORTED);

  // The store: 104 zero bytes out, nothing kept in.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(FormChild, &gEfiHiiConfigAccessProtocolGuid, (VOID **)&Access), EFI_SUCCESS);
  EFI_STRING Progress = nullptr, Results = nullptr;
  // A null Progress is refused, while a null Request is valid and asks for the whole store.
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  std::u16string Whole(Results);
  Bs()->FreePool(Results);
  EXPECT_EQ(Progress, nullptr);
  // The width 0x68 is 104, the size of VlanConfigNvData. Each byte is two hex digits, hence 208
  // zeros.
  EXPECT_NE(Whole.find(u"&WIDTH=0000000000000068&VALUE=" + std::u16string(208, u'0')), std::u16string::npos);
  EXPECT_EQ(Access->RouteConfig(Access, (EFI_STRING)Whole.c_str(), &Progress), EFI_SUCCESS);
  // Progress at the terminating null means that the whole string was accepted.
  EXPECT_EQ(Progress, (EFI_STRING)Whole.c_str() + Whole.size());
  // A well-formed header with a different GUID and name, which both directions must turn away as
  // not theirs.
  std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=00";
  EXPECT_EQ(Access->RouteConfig(Access, (EFI_STRING)Other.c_str(), &Progress), EFI_NOT_FOUND);
  EXPECT_EQ(Access->ExtractConfig(Access, (EFI_STRING)Other.c_str(), &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Access->RouteConfig(Access, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_FORM_OPEN, 1, 0, nullptr, &Request), EFI_SUCCESS);
  EXPECT_EQ(Access->Callback(Access, EFI_BROWSER_ACTION_RETRIEVE, 1, 0, nullptr, &Request), EFI_UNSUPPORTED);

  // Stop for the form's child removes the form, then the rest goes.
  EXPECT_EQ(Binding->Stop(Binding, Nic, 1, &FormChild), EFI_SUCCESS);
  EXPECT_EQ(FormHii(), nullptr);
  EXPECT_EQ(Binding->Stop(Binding, Nic, 0, nullptr), EFI_SUCCESS);
  VOID *Marker = nullptr;
  // The GUID of the marker protocol that Tagsetup keeps on a controller while it manages it. It
  // must be gone once Stop is complete.
  EFI_GUID Private = {0xE4F61863, 0xFE2C, 0x4B56, {0xA8, 0xF4, 0x08, 0x51, 0x9B, 0xC4, 0x39, 0xDF}};
  EXPECT_EQ(Bs()->HandleProtocol(Nic, &Private, &Marker), EFI_UNSUPPORTED);
}

// Every allocation of the image's entry, of Start and of Stop failing in
// turn: each gives an error status and leaves no pool behind.
class TagsetupAllocationTest : public TagsetupTest {};

TEST_F(TagsetupAllocationTest, EveryFailedAllocationIsReportedWithoutLeaks) {
  EFI_HANDLE Nic = netstandin::NicHandle(Card);
  // SetUp has already loaded Tagsetup. It is removed so that the baselines are taken without it
  // and its entry can be run again under failure.
  Bs()->UnloadImage(Images.back());
  Images.pop_back();
  hostfw::MemoryUse Baseline = hostfw::LiveMemory();
  size_t Lists = hiisvc::PackageListCount();

  EFI_HANDLE Image = nullptr;
  bool Started = false;
  // Round n lets n allocations pass and fails the next one. The loop ends when the entry succeeds,
  // normally because it needs no more than n; the limit of 20 stops it if that never happens.
  for (unsigned Successes = 0; Successes < 20 && !Started; Successes++) {
    ASSERT_EQ(hostfw::LoadImageFile(TAGSETUP_IMAGE_PATH, &Image), EFI_SUCCESS);
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Bs()->StartImage(Image, nullptr, nullptr);
    hostfw::StopFailingAllocations();
    Started = !EFI_ERROR(Status);
    if (!Started) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      Bs()->UnloadImage(Image);
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Baseline.PoolBlocks) << "allocation " << Successes << " of the entry";
    }
  }
  ASSERT_TRUE(Started);
  Images.push_back(Image);
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Image, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding), EFI_SUCCESS);
  // A second baseline, which includes what the loaded image itself holds, for the Start and Stop
  // checks.
  hostfw::MemoryUse Loaded = hostfw::LiveMemory();

  // Stops the form's child and then the controller, trying twice, because an injected failure can
  // interrupt the first round halfway.
  auto Stop = [&] {
    bool Stopped = true;
    for (int Round = 0; Round < 2; Round++) {
      EFI_HANDLE Child = nullptr;
      EFI_HANDLE *Children = nullptr;
      UINTN Count = 0;
      // This search allocates too and may take the injected failure. Count then stays 0 and no
      // child is found in that round.
      Bs()->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Children);
      for (UINTN I = 0; I < Count; I++) {
        EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
        Bs()->HandleProtocol(Children[I], &gEfiDevicePathProtocolGuid, (VOID **)&Path);
        // Other drivers can offer config access as well, so the form's child is picked by the
        // vendor node in its device path.
        if (Path && hostfw::DevicePathToText(Path).find("VenHw(D79DF6B0") != std::string::npos) Child = Children[I];
      }
      if (Children) Bs()->FreePool(Children);
      // No child may mean that an earlier round already removed it, so the controller's Stop is
      // still tried.
      EFI_STATUS Status = Child == nullptr ? EFI_SUCCESS : Binding->Stop(Binding, Nic, 1, &Child);
      if (!EFI_ERROR(Status)) Status = Binding->Stop(Binding, Nic, 0, nullptr);
      Stopped = !EFI_ERROR(Status);
      if (Stopped) break;
    }
    return Stopped;
  };

  bool Succeeded = false;
  unsigned Successes = 0;
  for (; Successes < 60 && !Succeeded; Successes++) {
    hostfw::FailAllocations(Successes, 1);
    EFI_STATUS Status = Binding->Start(Binding, Nic, nullptr);
    hostfw::StopFailingAllocations();
    Succeeded = !EFI_ERROR(Status);
    if (!Succeeded) {
      // A failed Start must undo everything it had done, in pool and in HII package lists alike.
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Loaded.PoolBlocks) << "allocation " << Successes << " of Start";
      EXPECT_EQ(hiisvc::PackageListCount(), Lists) << "allocation " << Successes << " of Start";
    }
  }
  ASSERT_TRUE(Succeeded);
  // The counter ends one above the successful round, so more than 3 means that rounds 0, 1 and 2
  // each hit an allocation and failed. Otherwise the loop would have proved little.
  EXPECT_GT(Successes, 3u) << "Start allocates";
  for (unsigned Fail = 0; Fail < 10; Fail++) {
    hostfw::FailAllocations(Fail, 1);
    bool Stopped = Stop();
    hostfw::StopFailingAllocations();
    // A Stop that failed must leave the driver in a state from which Stop can be called again,
    // this time without failures.
    if (!Stopped) ASSERT_TRUE(Stop()) << "allocation " << Fail << " of Stop, then again";
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Loaded.PoolBlocks) << "allocation " << Fail << " of Stop";
    // Every round needs a running driver to stop; the last one leaves it running for TearDown to
    // unload.
    ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  }
}

}  // namespace
