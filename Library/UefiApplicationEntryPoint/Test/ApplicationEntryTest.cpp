// The application entry: constructors, the module entry, then the
// destructors whatever the entry returned.
#include <HostFirmware/TestSupport.h>
#include <Library/UefiApplicationEntryPoint.h>

#include <string>

namespace {
// The list functions defined here append their names to one shared string, so a single comparison
// shows that _ModuleEntryPoint ran each once, in order, and returned the entry's status.
std::string gCalls;
EFI_STATUS gEntryStatus;
}

extern "C" {
EFI_GUID gEfiCallerIdGuid = {0xA99, 0, 0, {1}};
// Zero switches off the revision comparison in _ModuleEntryPoint, which could otherwise return
// before any list runs.
CONST UINT32 _gUefiDriverRevision = 0;

VOID EFIAPI ProcessLibraryConstructorList(EFI_HANDLE, EFI_SYSTEM_TABLE *) { gCalls += "constructors;"; }
VOID EFIAPI ProcessLibraryDestructorList(EFI_HANDLE, EFI_SYSTEM_TABLE *) { gCalls += "destructors;"; }
EFI_STATUS EFIAPI ProcessModuleEntryPointList(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gCalls += "entry;";
  return gEntryStatus;
}
}

namespace {

class ApplicationEntryTest : public hostfw::FirmwareTest {};

TEST_F(ApplicationEntryTest, DestructorsRunInEveryCase) {
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_ABORTED}) {
    gCalls.clear();
    gEntryStatus = Status;
    EXPECT_EQ(_ModuleEntryPoint(hostfw::FirmwareImageHandle(), St()), Status);
    EXPECT_EQ(gCalls, "constructors;entry;destructors;");
  }
}

}  // namespace
