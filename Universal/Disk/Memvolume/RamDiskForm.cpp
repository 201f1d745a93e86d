/** @file
  The setup form that creates RAM disks from memory or from a file and
  removes the chosen ones.

  The form set has no variable store: the size and memory type typed are
  kept in the form context and reach it through the callback, and the list
  of disks is built into the main form whenever it opens. A disk the form
  creates owns its memory, which the driver frees when the disk goes.

  Runs at TPL_APPLICATION, inside the form browser's callback.
**/
#include "Memvolume.h"

#include <Guid/FileInfo.h>
#include <Guid/RamDiskTypes.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SetupPageFormSet.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "RamDiskHii.h"

namespace {

SetupPageDevicePath  mRamDiskVendorDevicePath = SETUP_PAGE_DEVICE_PATH (RAM_DISK_SETUP_FORMSET_GUID);

EFI_GUID  RamDiskSetupFormsetGuid = RAM_DISK_SETUP_FORMSET_GUID;

/// Question ids of the disks' check boxes: the n-th disk has the first + n.
constexpr EFI_QUESTION_ID  kCheckBoxFirst = 0x1100;
constexpr EFI_QUESTION_ID  kCheckBoxLast  = 0x1FFF;
/// Characters of a disk's line in the list.
constexpr UINTN  kListLineLength = 64;

/// Shows the message in a white-on-blue box until the user presses Enter.
/// A console that gives no key at all (the pop-up then answers an empty
/// one) ends the wait instead of drawing the box forever.
VOID
ShowPopUp (
  CONST CHAR16  *Message
  )
{
  EFI_INPUT_KEY  Key;

  do {
    CreatePopUp (EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, u"", Message, u"Press ENTER to continue ...", u"", nullptr);
  } while ((Key.UnicodeChar != CHAR_CARRIAGE_RETURN) && ((Key.ScanCode != SCAN_NULL) || (Key.UnicodeChar != CHAR_NULL)));
}

/// The memory of a new disk: whole blocks of the asked type, zeroed past
/// the bytes that a file fills. nullptr when the type is not one of the
/// form's or the memory cannot be had.
VOID *
AllocateDiskMemory (
  UINT64  Size,
  UINT8   MemoryType
  )
{
  if ((MemoryType != RAM_DISK_MEMORY_BOOT_SERVICES_DATA) && (MemoryType != RAM_DISK_MEMORY_RESERVED)) {
    return nullptr;
  }

  if ((UINTN)Size != Size) {
    return nullptr;
  }

  VOID  *Memory = nullptr;
  if (EFI_ERROR (gBS->AllocatePool (
                        (MemoryType == RAM_DISK_MEMORY_RESERVED) ? EfiReservedMemoryType : EfiBootServicesData,
                        (UINTN)Size,
                        &Memory
                        )))
  {
    return nullptr;
  }

  ZeroMem (Memory, (UINTN)Size);
  return Memory;
}

RamDiskInstance *
NewestDisk (
  VOID
  )
{
  return IsListEmpty (&mRegisteredRamDisks) ? nullptr : RAM_DISK_FROM_LINK (mRegisteredRamDisks.BackLink);
}

/// Unregisters every disk whose check box is ticked.
VOID
RemoveTickedDisks (
  VOID
  )
{
  LIST_ENTRY  *Link;
  LIST_ENTRY  *Next;

  for (Link = ListFirstNode (&mRegisteredRamDisks); !IsListEnd (&mRegisteredRamDisks, Link); Link = Next) {
    RamDiskInstance  *Disk = RAM_DISK_FROM_LINK (Link);
    Next = ListNextNode (&mRegisteredRamDisks, Link);
    if (Disk->CheckBoxValue) {
      RamDiskRemove (Disk->DevicePath);
    }
  }
}

VOID
TickCheckBox (
  EFI_QUESTION_ID  QuestionId,
  BOOLEAN          Ticked
  )
{
  LIST_ENTRY  *Link;

  for (Link = ListFirstNode (&mRegisteredRamDisks); !IsListEnd (&mRegisteredRamDisks, Link);
       Link = ListNextNode (&mRegisteredRamDisks, Link))
  {
    RamDiskInstance  *Disk = RAM_DISK_FROM_LINK (Link);
    if (Disk->CheckBoxId == QuestionId) {
      Disk->CheckBoxValue = Ticked;
    }
  }
}

/// The file explorer's choice made a disk: nothing when the user chose
/// nothing or the file does not open.
VOID
CreateFromChosenFile (
  RamDiskSetupContext  *Context
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Chosen;
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_FILE_HANDLE           File;

  Chosen = nullptr;
  if (EFI_ERROR (FileExplorerChooseFile (nullptr, nullptr, nullptr, &Chosen)) || (Chosen == nullptr)) {
    return;
  }

  // The open moves along the path; the chosen path itself is freed.
  Remaining = Chosen;
  if (!EFI_ERROR (RamDiskOpenFile (&Remaining, &File, EFI_FILE_MODE_READ, 0))) {
    if (!EFI_ERROR (RamDiskCreateFromForm (0, File, Context->MemType))) {
      RamDiskFormRefresh (Context);
    }

    File->Close (File);
  }

  FreePool (Chosen);
}

}  // namespace

extern "C" {

CONST RamDiskSetupContext  mRamDiskSetupContextTemplate = {
  RAM_DISK_SETUP_CONTEXT_SIGNATURE,
  RAM_DISK_DEFAULT_SIZE,
  RAM_DISK_MEMORY_BOOT_SERVICES_DATA,
  { NoStoreExtractConfig, NoStoreRouteConfig, RamDiskFormAction },
  nullptr,
  nullptr,
};

EFI_STATUS
RamDiskFormSetup (
  IN OUT RamDiskSetupContext  *Context
  )
{
  return PublishSetupPagePackages (&mRamDiskVendorDevicePath, &Context->ConfigAccess, &RamDiskSetupFormsetGuid,
                                   &Context->DriverHandle, &Context->HiiHandle, RamDiskStrings, RamDiskBin);
}

VOID
RamDiskFormTeardown (
  IN RamDiskSetupContext  *Context
  )
{
  if (Context->HiiHandle != nullptr) {
    HiiRemovePackages (Context->HiiHandle);
  }

  if (Context->DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces (
           Context->DriverHandle,
           &gEfiDevicePathProtocolGuid, &mRamDiskVendorDevicePath,
           &gEfiHiiConfigAccessProtocolGuid, &Context->ConfigAccess,
           NULL
           );
  }

  FreePool (Context);
}

EFI_STATUS
EFIAPI
RamDiskFormAction (
  IN  CONST EFI_HII_CONFIG_ACCESS_PROTOCOL  *This,
  IN  EFI_BROWSER_ACTION                    Action,
  IN  EFI_QUESTION_ID                       QuestionId,
  IN  UINT8                                 Type,
  IN  EFI_IFR_TYPE_VALUE                    *Value,
  OUT EFI_BROWSER_ACTION_REQUEST            *ActionRequest
  )
{
  RamDiskSetupContext  *Context;

  if ((This == nullptr) || (Value == nullptr) || (ActionRequest == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Context = RAM_DISK_SETUP_FROM_CONFIG_ACCESS (This);
  switch (Action) {
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (QuestionId == CREATE_RAW_SIZE_QUESTION_ID) {
        Value->u64    = RAM_DISK_DEFAULT_SIZE;
        Context->Size = RAM_DISK_DEFAULT_SIZE;
        return EFI_SUCCESS;
      }

      if (QuestionId == CREATE_RAW_MEMORY_TYPE_QUESTION_ID) {
        Value->u8        = RAM_DISK_MEMORY_BOOT_SERVICES_DATA;
        Context->MemType = RAM_DISK_MEMORY_BOOT_SERVICES_DATA;
        return EFI_SUCCESS;
      }

      return EFI_UNSUPPORTED;

    case EFI_BROWSER_ACTION_FORM_OPEN:
      if (QuestionId == MAIN_GOTO_FILE_EXPLORER_ID) {
        RamDiskFormRefresh (Context);
        return EFI_SUCCESS;
      }

      return EFI_UNSUPPORTED;

    case EFI_BROWSER_ACTION_CHANGING:
      if (QuestionId == MAIN_GOTO_FILE_EXPLORER_ID) {
        CreateFromChosenFile (Context);
      }

      return EFI_SUCCESS;

    case EFI_BROWSER_ACTION_CHANGED:
      switch (QuestionId) {
        case CREATE_RAW_SUBMIT_QUESTION_ID:
          if (!EFI_ERROR (RamDiskCreateFromForm (Context->Size, nullptr, Context->MemType))) {
            RamDiskFormRefresh (Context);
            *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
          }

          break;
        case CREATE_RAW_DISCARD_QUESTION_ID:
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
          break;
        case MAIN_REMOVE_RD_QUESTION_ID:
          RemoveTickedDisks ();
          RamDiskFormRefresh (Context);
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
          break;
        case CREATE_RAW_SIZE_QUESTION_ID:
          Context->Size = Value->u64;
          break;
        case CREATE_RAW_MEMORY_TYPE_QUESTION_ID:
          Context->MemType = Value->u8;
          break;
        default:
          if ((QuestionId >= kCheckBoxFirst) && (QuestionId <= kCheckBoxLast)) {
            TickCheckBox (QuestionId, Value->b);
          }

          break;
      }

      return EFI_SUCCESS;

    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS
RamDiskCreateFromForm (
  IN UINT64           Size,
  IN EFI_FILE_HANDLE  FileHandle OPTIONAL,
  IN UINT8            MemoryType
  )
{
  EFI_STATUS                Status;
  EFI_FILE_INFO             *Info;
  UINT64                    FileSize;
  UINTN                     ReadSize;
  VOID                      *Memory;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;

  FileSize = 0;
  if (FileHandle != nullptr) {
    Info = RamDiskReadFileInfo (FileHandle);
    if (Info == nullptr) {
      ShowPopUp (u"Not enough memory to get the file information!");
      return EFI_OUT_OF_RESOURCES;
    }

    // The disk is whole blocks; what lies past the file's bytes is zero.
    FileSize = Info->FileSize;
    FreePool (Info);
    Size = (FileSize > RAM_DISK_MAX_END) ? MAX_UINT64 : ALIGN_VALUE (FileSize, RAM_DISK_BLOCK_SIZE);
  }

  Memory = AllocateDiskMemory (Size, MemoryType);
  if (Memory == nullptr) {
    ShowPopUp (u"Not enough memory to create the RAM disk!");
    return EFI_OUT_OF_RESOURCES;
  }

  if (FileHandle != nullptr) {
    // Only the file's own bytes are asked for.
    ReadSize = (UINTN)FileSize;
    Status   = FileHandle->Read (FileHandle, &ReadSize, Memory);
    if (EFI_ERROR (Status) || (ReadSize != FileSize)) {
      FreePool (Memory);
      ShowPopUp (u"File content read error!");
      return EFI_DEVICE_ERROR;
    }
  }

  DevicePath = nullptr;
  Status     = RamDiskAdd ((UINT64)(UINTN)Memory, Size, &gEfiVirtualDiskGuid, nullptr, &DevicePath);
  if (EFI_ERROR (Status)) {
    FreePool (Memory);
    ShowPopUp (u"Fail to register the newly created RAM disk!");
    return Status;
  }

  FreePool (DevicePath);
  NewestDisk ()->CreateMethod = RAM_DISK_CREATED_BY_FORM;
  return EFI_SUCCESS;
}

VOID
RamDiskFormRefresh (
  IN RamDiskSetupContext  *Context
  )
{
  VOID        *StartOpCodeHandle;
  VOID        *EndOpCodeHandle;
  LIST_ENTRY  *Link;
  UINTN       Index;
  CHAR16      Line[kListLineLength];

  StartOpCodeHandle = AllocateOpCodeHandle ();
  EndOpCodeHandle   = AllocateOpCodeHandle ();
  if ((StartOpCodeHandle != nullptr) && (EndOpCodeHandle != nullptr) &&
      (CreateLabelOpCode (StartOpCodeHandle, MAIN_LABEL_LIST_START) != nullptr) &&
      (CreateLabelOpCode (EndOpCodeHandle, MAIN_LABEL_LIST_END) != nullptr))
  {
    Index = 0;
    for (Link = ListFirstNode (&mRegisteredRamDisks); !IsListEnd (&mRegisteredRamDisks, Link);
         Link = ListNextNode (&mRegisteredRamDisks, Link), Index++)
    {
      RamDiskInstance  *Disk = RAM_DISK_FROM_LINK (Link);
      Disk->CheckBoxValue = FALSE;
      if (Index > (UINTN)(kCheckBoxLast - kCheckBoxFirst)) {
        // Past the last id a disk has no check box; it is not listed.
        Disk->CheckBoxId = 0;
        continue;
      }

      Disk->CheckBoxId = (UINT16)(kCheckBoxFirst + Index);
      UnicodeBufferPrint (Line, sizeof (Line), u"  RAM Disk %d: [0x%lx, 0x%lx]\n", Index, Disk->StartingAddr,
                          Disk->StartingAddr + Disk->Size - 1);
      EFI_STRING_ID  Prompt = HiiSetString (Context->HiiHandle, 0, Line, nullptr);
      CreateCheckBoxOpCode (StartOpCodeHandle, Disk->CheckBoxId, 0, 0, Prompt, STR_RAM_DISK_LIST_HELP,
                            EFI_IFR_FLAG_CALLBACK, 0, nullptr);
    }

    HiiUpdateForm (Context->HiiHandle, &RamDiskSetupFormsetGuid, MAIN_FORM_ID, StartOpCodeHandle, EndOpCodeHandle);
  }

  if (StartOpCodeHandle != nullptr) {
    FreeOpCodeHandle (StartOpCodeHandle);
  }

  if (EndOpCodeHandle != nullptr) {
    FreeOpCodeHandle (EndOpCodeHandle);
  }
}

}
