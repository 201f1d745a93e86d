// The console-mode switch over a graphics output on the console handle
// whose modes and failing modes the test chooses: the mode of the wanted
// resolution set (the next one when the first fails), the text mode when
// the graphics mode is right already, and nothing changed when no mode
// fits; and the entry, which shows the front page in the setup mode and
// puts the boot mode back.
#include <Library/ConsoleModeSwitch.h>

#include "../Frontdesk.h"
#include "SetupPageTest.h"

#include <set>

namespace {

using Resolution = std::pair<uint32_t, uint32_t>;

// A graphics output with a mode list; SetMode of a mode in Failing fails.
struct ScriptedGraphics {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  std::vector<Resolution> Modes;
  std::set<uint32_t> Failing;
  std::vector<uint32_t> SetModes;

  static ScriptedGraphics &Of(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
    return *reinterpret_cast<ScriptedGraphics *>(reinterpret_cast<uint8_t *>(This) - offsetof(ScriptedGraphics, Protocol));
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Number, UINTN *Size,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
    ScriptedGraphics &G = Of(This);
    if (Number >= G.Modes.size()) return EFI_INVALID_PARAMETER;
    *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocateZeroPool(sizeof **Info);
    (*Info)->HorizontalResolution = G.Modes[Number].first;
    (*Info)->VerticalResolution = G.Modes[Number].second;
    *Size = sizeof **Info;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Number) {
    ScriptedGraphics &G = Of(This);
    G.SetModes.push_back(Number);
    if (Number >= G.Modes.size() || G.Failing.count(Number)) return EFI_DEVICE_ERROR;
    G.Select(Number);
    return EFI_SUCCESS;
  }
  void Select(uint32_t Number) {
    Mode.Mode = Number;
    Info.HorizontalResolution = Modes[Number].first;
    Info.VerticalResolution = Modes[Number].second;
  }
  void Install(EFI_SYSTEM_TABLE *St, std::vector<Resolution> List, uint32_t Current, std::set<uint32_t> Fail = {}) {
    Modes = std::move(List), Failing = std::move(Fail);
    Protocol.QueryMode = QueryMode, Protocol.SetMode = SetMode, Protocol.Mode = &Mode;
    Mode.MaxMode = (UINT32)Modes.size(), Mode.Info = &Info, Mode.SizeOfInfo = sizeof Info;
    Select(Current);
    ASSERT_EQ(St->BootServices->InstallProtocolInterface(&St->ConsoleOutHandle, &gEfiGraphicsOutputProtocolGuid,
                                                         EFI_NATIVE_INTERFACE, &Protocol),
              EFI_SUCCESS);
  }
};

class ConsoleModeTest : public setuptest::SetupPageTest {
 protected:
  // The harness's text modes: 0 is 80 x 25, 1 is 80 x 50, 2 is 100 x 31.
  UINTN TextColumns() {
    UINTN Columns = 0, Rows = 0;
    St()->ConOut->QueryMode(St()->ConOut, (UINTN)St()->ConOut->Mode->Mode, &Columns, &Rows);
    return Columns * 1000 + Rows;
  }
  ScriptedGraphics Graphics;
};

TEST_F(ConsoleModeTest, TheSwitchFindsTheModeOfTheResolutionOrTheTextModeOrChangesNothing) {
  struct Case {
    const char *What;
    std::vector<Resolution> Modes;
    uint32_t Current;
    std::set<uint32_t> Failing;
    UINTN TextModeBefore;
    ConsoleModeSet Target;
    EFI_STATUS Status;
    std::vector<uint32_t> SetModes;  // in order
    uint32_t ModeAfter;
    UINTN TextAfter;                 // columns * 1000 + rows
    bool ActiveResolutionSet;
  } Cases[] = {
      {"the first mode of the resolution fails, the next is set", {{640, 480}, {800, 600}, {800, 600}, {1024, 768}},
       0, {1}, 2, {800, 600, 80, 25}, EFI_SUCCESS, {1, 2}, 2, 100031, true},
      {"graphics and text modes right already", {{640, 480}, {800, 600}}, 1, {}, 0, {800, 600, 80, 25}, EFI_SUCCESS,
       {}, 1, 80025, false},
      {"graphics right, the text mode of the size is set", {{640, 480}, {800, 600}}, 1, {}, 1, {800, 600, 80, 25},
       EFI_SUCCESS, {}, 1, 80025, false},
      {"graphics right, no text mode of the size", {{640, 480}, {800, 600}}, 1, {}, 1, {800, 600, 132, 43},
       EFI_UNSUPPORTED, {}, 1, 80050, false},
      {"no mode of the resolution", {{640, 480}, {800, 600}}, 0, {}, 2, {1920, 1080, 80, 25}, EFI_UNSUPPORTED, {}, 0,
       100031, false},
      {"every mode of the resolution fails", {{640, 480}, {800, 600}}, 0, {1}, 2, {800, 600, 80, 25}, EFI_UNSUPPORTED,
       {1}, 0, 100031, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    hostfw::Start();
    BindLibraries();
    Graphics = ScriptedGraphics{};
    Graphics.Install(St(), C.Modes, C.Current, C.Failing);
    St()->ConOut->SetMode(St()->ConOut, C.TextModeBefore);
    pcdstd::Set(0x12, 0);
    pcdstd::Set(0x13, 0);
    EXPECT_EQ(SwitchToConsoleMode(&C.Target), C.Status);
    EXPECT_EQ(Graphics.SetModes, C.SetModes);
    EXPECT_EQ(Graphics.Mode.Mode, C.ModeAfter);
    EXPECT_EQ(TextColumns(), C.TextAfter);
    EXPECT_EQ(pcdstd::Get(0x12), C.ActiveResolutionSet ? C.Target.HorizontalResolution : 0u);
    EXPECT_EQ(pcdstd::Get(0x13), C.ActiveResolutionSet ? C.Target.VerticalResolution : 0u);
  }
}

TEST_F(ConsoleModeTest, WithoutGraphicsOutputTheConsoleKeepsItsMode) {
  St()->ConOut->SetMode(St()->ConOut, 1);
  ConsoleModeSet Target = {800, 600, 80, 25};
  EXPECT_EQ(SwitchToConsoleMode(&Target), EFI_UNSUPPORTED);
  EXPECT_EQ(TextColumns(), 80050u);
}

TEST_F(ConsoleModeTest, TheFrontPageIsShownInTheSetupModeAndTheBootModeComesBack) {
  Graphics.Install(St(), {{1024, 768}, {800, 600}}, 0);
  St()->ConOut->SetMode(St()->ConOut, 2);
  Resolution GraphicsWhileShown{};
  UINTN TextWhileShown = 0;
  hiisvc::BrowserScript Script;
  Script.SendForm = [&](EFI_HII_HANDLE *, UINTN, EFI_GUID *, EFI_FORM_ID, EFI_BROWSER_ACTION_REQUEST *) {
    GraphicsWhileShown = {Graphics.Info.HorizontalResolution, Graphics.Info.VerticalResolution};
    TextWhileShown = TextColumns();
    return EFI_SUCCESS;
  };
  ASSERT_EQ(hiisvc::InstallScriptedBrowser(St(), Script), EFI_SUCCESS);
  EXPECT_EQ(FrontdeskEntryPoint(hostfw::FirmwareImageHandle(), St()), EFI_SUCCESS);
  // The setup set: tokens 0x14 and 0x15 (800 x 600); the text mode stays
  // as the graphics mode changed, as the console drivers would pick it.
  EXPECT_EQ(GraphicsWhileShown, Resolution(800, 600));
  EXPECT_EQ(TextWhileShown, 100031u);
  EXPECT_EQ(Graphics.SetModes, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(Graphics.Mode.Mode, 0u);
  EXPECT_EQ(pcdstd::Get(0x12), 1024u);
  EXPECT_EQ(pcdstd::Get(0x13), 768u);
  EXPECT_EQ(hiisvc::PackageListCount(), 0u);
}

}  // namespace
