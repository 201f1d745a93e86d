// The file chooser as the library sees it: the path the test scripted goes
// to the handler the library gave, as the file explorer does when the user
// picks a file.
#include "BmmTestSupport.h"

extern "C" EFI_STATUS EFIAPI FileExplorerChooseFile(EFI_DEVICE_PATH_PROTOCOL *RootDirectory, CHAR16 *FileType,
                                                    CHOOSE_HANDLER ChooseHandler,
                                                    EFI_DEVICE_PATH_PROTOCOL **File) {
  bmmtest::gChooser.Calls++;
  bmmtest::gChooser.Filter = (FileType == nullptr) ? u"" : FileType;
  if (ChooseHandler == nullptr && File == nullptr) return EFI_INVALID_PARAMETER;
  if (bmmtest::gChooser.Chosen && ChooseHandler != nullptr) {
    bmmtest::gChooser.HandlerAnswer = ChooseHandler(hostfw::AsPath(*bmmtest::gChooser.Chosen));
  }
  return EFI_SUCCESS;
}

// What the application's image description gives the libraries.
extern "C" EFI_GUID gEfiCallerIdGuid;
EFI_GUID gEfiCallerIdGuid = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
