// Stand-ins for the HII services around the system, for the host build: the
// HII database, HII string and configuration-routing protocols, font and image
// protocols that can only be located (every member answers EFI_UNSUPPORTED),
// and a scripted form browser for tests.
//
// Install() puts them into the running firmware through the system table's
// boot services; after that images find them with LocateProtocol as on a real
// platform. A new firmware (hostfw::Start) needs a new Install().
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>

#include <functional>
#include <string>
#include <vector>

namespace hiisvc {

// Installs database, string, routing, font and image protocols on a new
// handle. Forgets every package list of an earlier firmware.
EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable);

// How many package lists the database holds.
size_t PackageListCount();

// The last request BlockToConfig received (for tests of what callers send).
std::u16string LastBlockToConfigRequest();

// The languages of a package list that hold a text of their own for the id
// (GetString falls back to the first language for the others).
std::vector<std::string> LanguagesWithString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id);

//
// Scripted form browser: SendForm runs the test's function; BrowserCallback
// serves and records the browser's copy of each store's results ("&OFFSET=..."
// blocks without a header), keyed by the store's GUID and name.
//
struct BrowserScript {
  std::function<EFI_STATUS(EFI_HII_HANDLE *Handles, UINTN Count, EFI_GUID *FormSet, EFI_FORM_ID Form,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest)>
      SendForm;
};
EFI_STATUS InstallScriptedBrowser(EFI_SYSTEM_TABLE *SystemTable, const BrowserScript &Script = {});
void SetBrowserResults(const EFI_GUID &Store, const std::u16string &Name, const std::u16string &Results);
// Every set call the browser received, in order, as given.
std::vector<std::u16string> BrowserSetCalls();

}  // namespace hiisvc
