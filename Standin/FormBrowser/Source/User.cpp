// The person at the keyboard for tests: key words into keys, and steps
// that look at the harness's screen and type when the display waits.
#include "Internal.h"

#include <HostFirmware/Harness.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <string>

namespace formbrowser {
namespace {

// Check runs before Keys are queued, so it sees the screen as the earlier keys left it. Either may
// be empty.
struct Step {
  std::function<void()> Check;
  std::vector<EFI_KEY_DATA> Keys;
};

// The script is shared by the whole process, not held in a User, because the harness calls back a
// plain function that has no object to work on.
std::deque<Step> &Steps() {
  static std::deque<Step> S;
  return S;
}

EFI_KEY_DATA KeyOf(uint16_t Scan, char16_t Char) {
  EFI_KEY_DATA Key{};
  Key.Key.ScanCode = Scan;
  Key.Key.UnicodeChar = Char;
  return Key;
}

// Waits after the script ran out: a timer or event of the form may still
// end the display, but not forever.
constexpr unsigned kWaitsAfterTheEnd = 10000;
unsigned mWaitsAfterTheEnd = 0;

// Runs each time the harness has no keys left, and plays one step per call. That is what ties a
// step to a wait of the display: the screen has settled on the previous keys before the next check
// looks at it.
void NextStep() {
  if (Steps().empty()) {
    // The counter is still 0 only at the first wait after the script's end, so the screen is
    // printed once and not at each of the later waits.
    if (mWaitsAfterTheEnd == 0 && std::getenv("FORMBROWSER_SHOW_END") != nullptr) {
      for (const auto &Row : hostfw::Screen()) std::fprintf(stderr, "|%s|\n", hostfw::ToUtf8(Row).c_str());
    }
    // Waits 1 to 10000 after the end return without keys; wait 10001 prints the screen and aborts,
    // so a script that is too short fails with a picture instead of hanging.
    if (++mWaitsAfterTheEnd > kWaitsAfterTheEnd) {
      std::fputs("formbrowser::User: the script has ended and the display still waits for keys; the screen:\n", stderr);
      for (const auto &Row : hostfw::Screen()) std::fprintf(stderr, "|%s|\n", hostfw::ToUtf8(Row).c_str());
      std::abort();
    }
    return;
  }
  // The step leaves the queue before its check runs, so StepsLeft() inside a check no longer
  // counts it.
  Step S = std::move(Steps().front());
  Steps().pop_front();
  if (S.Check) S.Check();
  hostfw::QueueKeys(S.Keys);
}

}  // namespace

// A word from the table becomes one key, and any other word is typed letter by letter, so "4 2
// Enter" and "42 Enter" give the same three keys. Quotes force typing: "\"Up\"" is the letters U
// and p, not the arrow. Names are case-sensitive.
std::vector<EFI_KEY_DATA> ParseKeys(const std::string &Text) {
  static const std::map<std::string, EFI_KEY_DATA> Named = {
      {"Up", KeyOf(SCAN_UP, 0)},         {"Down", KeyOf(SCAN_DOWN, 0)},       {"Left", KeyOf(SCAN_LEFT, 0)},
      {"Right", KeyOf(SCAN_RIGHT, 0)},   {"PageUp", KeyOf(SCAN_PAGE_UP, 0)},  {"PageDown", KeyOf(SCAN_PAGE_DOWN, 0)},
      {"Home", KeyOf(SCAN_HOME, 0)},     {"End", KeyOf(SCAN_END, 0)},         {"Esc", KeyOf(SCAN_ESC, 0)},
      {"Delete", KeyOf(SCAN_DELETE, 0)}, {"Enter", KeyOf(0, CHAR_CARRIAGE_RETURN)},
      {"Space", KeyOf(0, u' ')},         {"Backspace", KeyOf(0, CHAR_BACKSPACE)}, {"Tab", KeyOf(0, CHAR_TAB)},
      {"F1", KeyOf(SCAN_F1, 0)},   {"F2", KeyOf(SCAN_F2, 0)},   {"F3", KeyOf(SCAN_F3, 0)},   {"F4", KeyOf(SCAN_F4, 0)},
      {"F5", KeyOf(SCAN_F5, 0)},   {"F6", KeyOf(SCAN_F6, 0)},   {"F7", KeyOf(SCAN_F7, 0)},   {"F8", KeyOf(SCAN_F8, 0)},
      {"F9", KeyOf(SCAN_F9, 0)},   {"F10", KeyOf(SCAN_F10, 0)}, {"F11", KeyOf(SCAN_F11, 0)}, {"F12", KeyOf(SCAN_F12, 0)},
  };
  std::vector<EFI_KEY_DATA> Keys;
  for (size_t At = 0; At < Text.size();) {
    if (Text[At] == ' ') {
      At++;
      continue;
    }
    std::string Word;
    if (Text[At] == '"') {
      // Quoted text keeps its spaces. Without a closing quote, the rest of the text is taken as
      // typed.
      size_t End = Text.find('"', At + 1);
      Word = Text.substr(At + 1, End == std::string::npos ? std::string::npos : End - At - 1);
      At = End == std::string::npos ? Text.size() : End + 1;
      for (char16_t C : hostfw::FromUtf8(Word)) Keys.push_back(KeyOf(0, C));
      continue;
    }
    size_t End = Text.find(' ', At);
    Word = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    At = End == std::string::npos ? Text.size() : End;
    auto It = Named.find(Word);
    if (It != Named.end()) {
      Keys.push_back(It->second);
    } else {
      for (char16_t C : hostfw::FromUtf8(Word)) Keys.push_back(KeyOf(0, C));
    }
  }
  return Keys;
}

// Starts from an empty script and a fresh wait count, then hooks into the harness. Since that
// state is shared, two Users alive at once would wipe each other's steps; the tests make one at a
// time.
User::User() {
  Steps().clear();
  mWaitsAfterTheEnd = 0;
  hostfw::WhenKeysRunOut(NextStep);
}

// Unhooks first, so no wait can reach a step whose check refers to variables of a test that has
// ended.
User::~User() {
  hostfw::WhenKeysRunOut(nullptr);
  Steps().clear();
}

// " | " ends a step: what follows is typed when the display waits again.
std::vector<std::string> SplitSteps(const std::string &Keys) {
  // "Esc | n" gives "Esc" and "n". The last part is added even when empty, so there is at least
  // one part and Then() may use Parts[0] unchecked.
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (size_t Bar; (Bar = Keys.find(" | ", Start)) != std::string::npos; Start = Bar + 3) Parts.push_back(Keys.substr(Start, Bar - Start));
  Parts.push_back(Keys.substr(Start));
  return Parts;
}

User &User::Types(const std::string &Keys) {
  for (const std::string &Part : SplitSteps(Keys)) Steps().push_back({nullptr, ParseKeys(Part)});
  return *this;
}

// A step without keys: it looks, queues nothing, and leaves the display waiting.
User &User::Looks(std::function<void()> Check) {
  Steps().push_back({std::move(Check), {}});
  return *this;
}

User &User::Then(std::function<void()> Check, const std::string &Keys) {
  auto Parts = SplitSteps(Keys);
  // The check belongs to the first part only; parts after a " | " become steps of their own
  // without a check.
  Steps().push_back({std::move(Check), ParseKeys(Parts[0])});
  for (size_t I = 1; I < Parts.size(); I++) Steps().push_back({nullptr, ParseKeys(Parts[I])});
  return *this;
}

size_t User::StepsLeft() const { return Steps().size(); }

}  // namespace formbrowser
