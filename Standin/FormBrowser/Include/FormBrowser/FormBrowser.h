// A form browser for the host build: the platform's form browser 2 protocol
// and the browser extension protocol, written for the system's forms. It
// parses the IFR of the installed form sets, keeps question values and the
// browser's copy of each variable store, evaluates conditions, calls the
// drivers' configuration access (ExtractConfig, RouteConfig, Callback) and
// hands every form to the display engine through the form display protocol
// (Formview), which must be running. README.md lists what it supports.
//
// Install() puts both protocols into the running firmware (after
// hiisvc::Install). Tests then start form sets, type through the harness's
// key queue and read its screen grid:
//
//   formbrowser::User User;                          // a person at the keyboard
//   User.Types("Down Down Enter 42 Enter F10 y Esc");
//   formbrowser::SendFormSet(kMyFormSet);            // returns when the user leaves
//   EXPECT_THAT(formbrowser::RouteConfigCalls().back(), HasSubstr(u"&VALUE=2a"));
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>

#include <functional>
#include <string>
#include <vector>

namespace formbrowser {

// Installs the form browser 2 and the browser extension protocols on a new
// handle and forgets the hot keys and records of an earlier firmware.
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

// SendForm of the protocol for the first package list that holds the form
// set (a form set GUID or a class GUID of one).
EFI_STATUS SendFormSet(const EFI_GUID &FormSet, EFI_FORM_ID Form = 0, EFI_BROWSER_ACTION_REQUEST *ActionRequest = nullptr,
                       const EFI_SCREEN_DESCRIPTOR *Screen = nullptr);
// Every form set of the HII database, by the first package list holding it.
std::vector<EFI_GUID> FormSets();

//
// What the drivers received, in order, since Install() or the last Clear().
//
struct RouteConfigRecord {
  std::u16string Configuration;
  EFI_STATUS Status;
};
std::vector<RouteConfigRecord> RouteConfigCalls();
struct ExtractConfigRecord {
  std::u16string Request;
  EFI_STATUS Status;
};
std::vector<ExtractConfigRecord> ExtractConfigCalls();
struct CallbackRecord {
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID QuestionId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE Value;
  std::vector<uint8_t> Buffer;  // the array of an ordered list, the text of a string
  EFI_STATUS Status;
  EFI_BROWSER_ACTION_REQUEST Request;
};
std::vector<CallbackRecord> CallbackCalls();
void ClearRecords();
// The forms the browser handed to the display engine (form set, form id).
struct ShownForm {
  EFI_GUID FormSet;
  EFI_FORM_ID FormId;
};
std::vector<ShownForm> ShownForms();

//
// A person at the keyboard. Steps run in turn whenever the display waits
// for a key and none is queued: each looks at the screen (optional) and
// types. Key words: Up Down Left Right PageUp PageDown Home End Enter Esc
// Space Backspace Delete Tab F1..F12; "text" in quotes types its
// characters; any other word types its characters (so "42" is 4 then 2).
// " | " in the keys ends a step, so that what follows is typed only when the
// display waits again (a question that drops a key typed ahead, such as the
// one about unsaved changes, gets its answer). A step without keys lets the
// display wait on (for its timers or events).
// When the steps have run out the screen goes to stderr once; a display
// that then waits on without end stops the process.
//
class User {
 public:
  User();
  ~User();
  User(const User &) = delete;
  User &operator=(const User &) = delete;

  User &Types(const std::string &Keys);
  User &Looks(std::function<void()> Check);
  // Looks, then types.
  User &Then(std::function<void()> Check, const std::string &Keys);
  // Screens seen by Looks steps are the harness's; this is the last one.
  size_t StepsLeft() const;
};

std::vector<EFI_KEY_DATA> ParseKeys(const std::string &Keys);

}  // namespace formbrowser
