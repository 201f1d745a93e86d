/** @file
  Small building blocks of HTTP boot: the header list of a request, the
  image kind of a response, RAM-disk registration of a downloaded disk
  image, the URI of a device path, console lines and bounded waits.

  Response headers and URIs are outside input (from the HTTP server, the
  DHCP server or whoever wrote the boot option): every length is taken
  from the bytes themselves and checked before anything behind it is read.
**/
#include "Webloader.h"

#include <Guid/RamDiskTypes.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/RamDisk.h>

namespace {

// Pairs a status code with the finished console text HttpBootPrintStatus prints for it.
struct StatusLine {
  EFI_HTTP_STATUS_CODE    Code;
  CONST CHAR8             *Text;
};

// HttpBootPrintStatus searches the rows from top to bottom by code, so their order does not
// matter. Each text brings its own line feed and indent. A code without a row, such as 200, gets
// no text.
CONST StatusLine  mStatusLines[] = {
  { HTTP_STATUS_300_MULTIPLE_CHOICES,                "\n  Redirection: 300 Multiple Choices"                  },
  { HTTP_STATUS_301_MOVED_PERMANENTLY,               "\n  Redirection: 301 Moved Permanently"                 },
  { HTTP_STATUS_302_FOUND,                           "\n  Redirection: 302 Found"                             },
  { HTTP_STATUS_303_SEE_OTHER,                       "\n  Redirection: 303 See Other"                         },
  { HTTP_STATUS_304_NOT_MODIFIED,                    "\n  Redirection: 304 Not Modified"                      },
  { HTTP_STATUS_305_USE_PROXY,                       "\n  Redirection: 305 Use Proxy"                         },
  { HTTP_STATUS_307_TEMPORARY_REDIRECT,              "\n  Redirection: 307 Temporary Redirect"                },
  { HTTP_STATUS_400_BAD_REQUEST,                     "\n  Client Error: 400 Bad Request"                      },
  { HTTP_STATUS_401_UNAUTHORIZED,                    "\n  Client Error: 401 Unauthorized"                     },
  { HTTP_STATUS_402_PAYMENT_REQUIRED,                "\n  Client Error: 402 Payment Required"                 },
  { HTTP_STATUS_403_FORBIDDEN,                       "\n  Client Error: 403 Forbidden"                        },
  { HTTP_STATUS_404_NOT_FOUND,                       "\n  Client Error: 404 Not Found"                        },
  { HTTP_STATUS_405_METHOD_NOT_ALLOWED,              "\n  Client Error: 405 Method Not Allowed"               },
  { HTTP_STATUS_406_NOT_ACCEPTABLE,                  "\n  Client Error: 406 Not Acceptable"                   },
  { HTTP_STATUS_407_PROXY_AUTHENTICATION_REQUIRED,   "\n  Client Error: 407 Proxy Authentication Required"    },
  { HTTP_STATUS_408_REQUEST_TIME_OUT,                "\n  Client Error: 408 Request Timeout"                  },
  { HTTP_STATUS_409_CONFLICT,                        "\n  Client Error: 409 Conflict"                         },
  { HTTP_STATUS_410_GONE,                            "\n  Client Error: 410 Gone"                             },
  { HTTP_STATUS_411_LENGTH_REQUIRED,                 "\n  Client Error: 411 Length Required"                  },
  { HTTP_STATUS_412_PRECONDITION_FAILED,             "\n  Client Error: 412 Precondition Failed"              },
  { HTTP_STATUS_413_REQUEST_ENTITY_TOO_LARGE,        "\n  Client Error: 413 Request Entity Too Large"         },
  { HTTP_STATUS_414_REQUEST_URI_TOO_LARGE,           "\n  Client Error: 414 Request URI Too Long"             },
  { HTTP_STATUS_415_UNSUPPORTED_MEDIA_TYPE,          "\n  Client Error: 415 Unsupported Media Type"           },
  { HTTP_STATUS_416_REQUESTED_RANGE_NOT_SATISFIED,   "\n  Client Error: 416 Requested Range Not Satisfiable"  },
  { HTTP_STATUS_417_EXPECTATION_FAILED,              "\n  Client Error: 417 Expectation Failed"               },
  { HTTP_STATUS_500_INTERNAL_SERVER_ERROR,           "\n  Server Error: 500 Internal Server Error"            },
  { HTTP_STATUS_501_NOT_IMPLEMENTED,                 "\n  Server Error: 501 Not Implemented"                  },
  { HTTP_STATUS_502_BAD_GATEWAY,                     "\n  Server Error: 502 Bad Gateway"                      },
  { HTTP_STATUS_503_SERVICE_UNAVAILABLE,             "\n  Server Error: 503 Service Unavailable"              },
  { HTTP_STATUS_504_GATEWAY_TIME_OUT,                "\n  Server Error: 504 Gateway Timeout"                  },
  { HTTP_STATUS_505_HTTP_VERSION_NOT_SUPPORTED,      "\n  Server Error: 505 HTTP Version Not Supported"       },
};

// The index of an ending is cast straight to HttpBootImageKind in HttpBootClassifyImage, so the
// order here must follow the values of that enumeration. Each ending must be four characters long,
// because exactly the last four characters of the path are compared.
CONST CHAR8  *mImageEndings[] = { ".efi", ".iso", ".img" };

// Frees the two texts of an entry but neither the entry nor its pointers, so the caller must drop
// the whole array afterwards. A field that was never filled may be null and is skipped.
VOID
FreeHeaderTexts (
  EFI_HTTP_HEADER  *Header
  )
{
  if (Header->FieldName != nullptr) {
    FreePool (Header->FieldName);
  }

  if (Header->FieldValue != nullptr) {
    FreePool (Header->FieldValue);
  }
}

}  // namespace

// Creates an empty list with a fixed capacity; it does not grow later. The caller releases it with
// HttpBootFreeHeaderList. A capacity of zero, one whose byte size would overflow, and a failed
// allocation all give null.
HttpBootHeaderList *
HttpBootNewHeaderList (
  UINTN  MaxHeaderCount
  )
{
  HttpBootHeaderList  *List;

  // The division tests the capacity without computing the product, which could itself wrap round
  // and lead to a block that is too small.
  if ((MaxHeaderCount == 0) || (MaxHeaderCount > (MAX_UINTN - sizeof (HttpBootHeaderList)) / sizeof (EFI_HTTP_HEADER))) {
    return nullptr;
  }

  List = (HttpBootHeaderList *)AllocateZeroPool (sizeof (HttpBootHeaderList) + MaxHeaderCount * sizeof (EFI_HTTP_HEADER));
  if (List == nullptr) {
    return nullptr;
  }

  List->MaxHeaderCount = MaxHeaderCount;
  // The entries lie directly behind the list structure in the same pool block, so Headers must not
  // be passed to FreePool on its own.
  List->Headers        = (EFI_HTTP_HEADER *)(List + 1);
  return List;
}

// Stores copies of both texts, so the caller keeps its own strings. A name already in the list
// gets the new value in its old position, which also works when the list is full. After any
// failure the list is as it was before.
EFI_STATUS
HttpBootPutHeader (
  HttpBootHeaderList  *List,
  CONST CHAR8         *FieldName,
  CONST CHAR8         *FieldValue
  )
{
  EFI_HTTP_HEADER  *Header;
  CHAR8            *Value;
  CHAR8            *Name;

  if ((List == nullptr) || (FieldName == nullptr) || (FieldValue == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // The value is copied before the list is touched, so running out of memory here cannot cost an
  // existing header its old value.
  Value = (CHAR8 *)AllocateCopyPool (AsciiStrSize (FieldValue), FieldValue);
  if (Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  Header = HttpHeaderLookup (List->HeaderCount, List->Headers, FieldName);
  if (Header != nullptr) {
    FreePool (Header->FieldValue);
    Header->FieldValue = Value;
    return EFI_SUCCESS;
  }

  // A full list and a failed copy of the name both end as a null Name, and so share the clean-up
  // and the status below.
  Name = (List->HeaderCount < List->MaxHeaderCount) ? (CHAR8 *)AllocateCopyPool (AsciiStrSize (FieldName), FieldName)
                                                    : nullptr;
  if (Name == nullptr) {
    FreePool (Value);
    return EFI_OUT_OF_RESOURCES;
  }

  // The count rises only once both texts exist, so HttpBootFreeHeaderList and later lookups do not
  // meet a half-filled entry.
  Header             = &List->Headers[List->HeaderCount++];
  Header->FieldName  = Name;
  Header->FieldValue = Value;
  return EFI_SUCCESS;
}

// Frees the texts of the used entries and then the single block that holds list and entries
// together. Null is accepted.
VOID
HttpBootFreeHeaderList (
  HttpBootHeaderList  *List
  )
{
  if (List == nullptr) {
    return;
  }

  for (UINTN Index = 0; Index < List->HeaderCount; Index++) {
    FreeHeaderTexts (&List->Headers[Index]);
  }

  FreePool (List);
}

// For a header array that is a pool block of its own. It must not be given the Headers of an
// HttpBootHeaderList, as that pointer lies inside a larger block.
VOID
HttpBootFreeHeaders (
  EFI_HTTP_HEADER  *Headers,
  UINTN            HeaderCount
  )
{
  if (Headers == nullptr) {
    return;
  }

  for (UINTN Index = 0; Index < HeaderCount; Index++) {
    FreeHeaderTexts (&Headers[Index]);
  }

  FreePool (Headers);
}

// Decides the image kind from the Content-Type header first and from the end of the URI path
// second. A path with no known ending gives EFI_NOT_FOUND and HTTP_BOOT_IMAGE_NONE; invalid
// parameters leave ImageType untouched.
EFI_STATUS
HttpBootClassifyImage (
  CONST CHAR8      *Uri,
  CONST UrlParts   *UriParser,
  UINTN            HeaderCount,
  EFI_HTTP_HEADER  *Headers,
  HttpBootImageKind  *ImageType
  )
{
  EFI_HTTP_HEADER  *Header;
  CHAR8            *FilePath;
  UINTN            FilePathSize;
  EFI_STATUS       Status;

  if ((Uri == nullptr) || (UriParser == nullptr) || (ImageType == nullptr) || ((HeaderCount != 0) && (Headers == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }

  Header = HttpHeaderLookup (HeaderCount, Headers, "Content-Type");
  // The whole value must match, in any letter case. It then overrides the path, so a URI ending in
  // ".iso" is still an EFI image. Any other value, including one with parameters after the type,
  // leaves the decision to the path.
  if ((Header != nullptr) && (Header->FieldValue != nullptr) &&
      (AsciiStrCmpNoCase (Header->FieldValue, "application/efi") == 0)) {
    *ImageType = HTTP_BOOT_IMAGE_EFI;
    return EFI_SUCCESS;
  }

  *ImageType = HTTP_BOOT_IMAGE_NONE;
  FilePath   = nullptr;
  Status     = UrlPath (Uri, UriParser, &FilePath);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The extension is compared as it is written: ".ISO" is no known kind.
  Status       = EFI_NOT_FOUND;
  FilePathSize = AsciiStrLen (FilePath);
  // A path of fewer than four characters would put the comparison below before the start of the
  // text. For "/a.efi" the length is 6 and the comparison starts at offset 2.
  if (FilePathSize >= 4) {
    for (UINTN Kind = 0; Kind < ARRAY_SIZE (mImageEndings); Kind++) {
      if (AsciiStrCmp (FilePath + FilePathSize - 4, mImageEndings[Kind]) == 0) {
        *ImageType = (HttpBootImageKind)Kind;
        Status     = EFI_SUCCESS;
        break;
      }
    }
  }

  FreePool (FilePath);
  return Status;
}

// Registers the downloaded image as a virtual CD or virtual disk below the network interface in
// use. The RAM disk works on Buffer itself, so after success the memory must stay allocated for as
// long as the disk is registered.
EFI_STATUS
HttpBootAddRamDisk (
  HttpBootControllerContext  *Private,
  UINTN                      BufferSize,
  VOID                       *Buffer,
  HttpBootImageKind          ImageType
  )
{
  EFI_RAM_DISK_PROTOCOL     *RamDisk;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_GUID                  *RamDiskType;
  HttpBootNicChild          *Nic;
  EFI_STATUS                Status;

  Status = gBS->LocateProtocol (&gEfiRamDiskProtocolGuid, nullptr, (VOID **)&RamDisk);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "HTTP Boot: Couldn't find the RAM Disk protocol - %r\n", Status));
    return Status;
  }

  // An EFI application is no disk image and ends in EFI_UNSUPPORTED, as does an unknown kind.
  if (ImageType == HTTP_BOOT_IMAGE_ISO) {
    RamDiskType = &gEfiVirtualCdGuid;
  } else if (ImageType == HTTP_BOOT_IMAGE_DISK) {
    RamDiskType = &gEfiVirtualDiskGuid;
  } else {
    return EFI_UNSUPPORTED;
  }

  // The parent path has to come from the child of the IP version this boot uses; the other child
  // may be absent.
  Nic = Private->UsingIpv6 ? Private->Ip6Nic : Private->Ip4Nic;
  if (Nic == nullptr) {
    return EFI_UNSUPPORTED;
  }

  DevicePath = nullptr;
  Status     = RamDisk->Register ((UINT64)(UINTN)Buffer, (UINT64)BufferSize, RamDiskType, Nic->DevicePath, &DevicePath);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "HTTP Boot: Failed to register RAM Disk - %r\n", Status));
    return Status;
  }

  // The boot manager finds the disk by itself and unregisters it later.
  if (DevicePath != nullptr) {
    FreePool (DevicePath);
  }

  return EFI_SUCCESS;
}

// Returns a pool copy of the URI in the device path, which the caller frees. When several nodes
// carry a URI, the last one read wins. A path without any URI is a success with a null UriAddress,
// so the caller must check both. The path has to be closed by an end node.
EFI_STATUS
HttpBootUriFromPath (
  EFI_DEVICE_PATH_PROTOCOL  *FilePath,
  CHAR8                     **UriAddress
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  CHAR8                     *Uri;
  UINTN                     NodeLength;

  if ((FilePath == nullptr) || (UriAddress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  Uri = nullptr;
  for (Node = FilePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    NodeLength = DevicePathNodeLength (Node);
    if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      // A node that claims less than its own header would never end the walk.
      if (Uri != nullptr) {
        FreePool (Uri);
      }

      return EFI_INVALID_PARAMETER;
    }

    if ((DevicePathType (Node) != MESSAGING_DEVICE_PATH) || (DevicePathSubType (Node) != MSG_URI_DP)) {
      continue;
    }

    // A URI node that is only a header carries no text. It ends the search, and whatever an
    // earlier node gave is the result.
    if (NodeLength == sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }

    if (Uri != nullptr) {
      FreePool (Uri);
    }

    // The text is the node without its 4-byte header, and one byte is added for the NUL that the
    // node does not hold. A node of 24 bytes has 20 characters and needs 21 bytes.
    Uri = (CHAR8 *)AllocatePool (NodeLength - 3);
    if (Uri == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }

    CopyMem (Uri, (UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), NodeLength - 4);
    Uri[NodeLength - 4] = '\0';
  }

  *UriAddress = Uri;
  return EFI_SUCCESS;
}

// Prints a line feed for every code, then the matching text if the table has one.
VOID
HttpBootPrintStatus (
  EFI_HTTP_STATUS_CODE  StatusCode
  )
{
  AsciiConsolePrint ("\n");
  for (UINTN Index = 0; Index < ARRAY_SIZE (mStatusLines); Index++) {
    if (mStatusLines[Index].Code == StatusCode) {
      // The text goes in as an argument, not as the format, so its characters are printed without
      // being interpreted.
      AsciiConsolePrint ("%a", mStatusLines[Index].Text);
      return;
    }
  }
}

VOID
HttpBootPrintIp4 (
  CONST EFI_IPv4_ADDRESS  *Ip
  )
{
  for (UINTN Index = 0; Index < 4; Index++) {
    AsciiConsolePrint ("%d", Ip->Addr[Index]);
    if (Index < 3) {
      AsciiConsolePrint (".");
    }
  }
}

// Prints eight groups without leading zeros and does not shorten runs of zero groups to "::". The
// bytes 0x00 0x05 print as "5", and two zero bytes as "0".
VOID
HttpBootPrintIp6 (
  CONST EFI_IPv6_ADDRESS  *Ip
  )
{
  for (UINTN Index = 0; Index < 16; Index += 2) {
    if (Ip->Addr[Index] != 0) {
      AsciiConsolePrint ("%x", Ip->Addr[Index]);
      // Once the high byte is printed, the low byte needs both digits: 0x20 0x01 must give "2001",
      // where plain "%x" twice would give "201".
      if (Ip->Addr[Index + 1] < 0x10) {
        AsciiConsolePrint ("0");
      }
    }

    AsciiConsolePrint ("%x", Ip->Addr[Index + 1]);
    if (Index < 14) {
      AsciiConsolePrint (":");
    }
  }
}

// Fills exactly Length characters from the right, with leading zeros and no NUL, so it can
// overwrite a field inside a longer text. 16 in 5 places gives "00016". Digits that do not fit are
// lost at the left: 1234 in 3 places gives "234".
VOID
HttpBootWriteDecimal (
  UINTN  Number,
  CHAR8  *Buffer,
  INTN   Length
  )
{
  while (Length > 0) {
    Length--;
    Buffer[Length] = (CHAR8)('0' + Number % 10);
    Number        /= 10;
  }
}

// Event notification that raises the BOOLEAN behind Context, the kind of flag HttpBootWaitFlag
// watches. The flag must outlive the event.
VOID
EFIAPI
HttpBootFlagNotify (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  *(BOOLEAN *)Context = TRUE;
}

// Polls until Done is set or Timeout, in units of 100 ns, has passed. Timer must be an event that
// CheckEvent can query, thus not one of the notify-signal type. Done is volatile because a
// notification may set it while the loop runs.
EFI_STATUS
HttpBootWaitFlag (
  EFI_EVENT         Timer,
  volatile BOOLEAN  *Done,
  UINT64            Timeout,
  VOID              (*PollOnce)(VOID *),
  VOID              *PollContext
  )
{
  EFI_STATUS  Status;

  Status = gBS->SetTimer (Timer, TimerRelative, Timeout);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // CheckEvent reports an error for as long as the timer has not fired. A flag that is already set
  // ends the wait without a single poll.
  while (!*Done && EFI_ERROR (gBS->CheckEvent (Timer))) {
    PollOnce (PollContext);
  }

  gBS->SetTimer (Timer, TimerCancel, 0);
  // The flag is read once more, so work that finished just as the timer fired still counts as
  // success.
  return *Done ? EFI_SUCCESS : EFI_TIMEOUT;
}

// Returns a new path made of Parent and an IP node whose addresses are all zero; the caller frees
// it, and it is null when memory runs out. Ip6PrefixLength has no effect for IPv4.
EFI_DEVICE_PATH_PROTOCOL *
HttpBootAppendEmptyIpNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Parent,
  BOOLEAN                         UsingIpv6,
  UINT8                           Ip6PrefixLength
  )
{
  IPv4_DEVICE_PATH  Ip4Node;
  IPv6_DEVICE_PATH  Ip6Node;

  if (UsingIpv6) {
    ZeroMem (&Ip6Node, sizeof (Ip6Node));
    Ip6Node.Header.Type    = MESSAGING_DEVICE_PATH;
    Ip6Node.Header.SubType = MSG_IPv6_DP;
    Ip6Node.PrefixLength   = Ip6PrefixLength;
    SetDevicePathNodeLength (&Ip6Node.Header, sizeof (Ip6Node));
    // The node is copied into the new path, so a local variable is enough here.
    return AppendDevicePathNode (Parent, &Ip6Node.Header);
  }

  ZeroMem (&Ip4Node, sizeof (Ip4Node));
  Ip4Node.Header.Type    = MESSAGING_DEVICE_PATH;
  Ip4Node.Header.SubType = MSG_IPv4_DP;
  SetDevicePathNodeLength (&Ip4Node.Header, sizeof (Ip4Node));
  return AppendDevicePathNode (Parent, &Ip4Node.Header);
}

// Returns a pool copy with one CHAR16 for each byte, which the caller frees, or null when memory
// runs out. Size counts the NUL, so the loop also ends the wide text.
CHAR16 *
HttpBootWidenAscii (
  CONST CHAR8  *Text
  )
{
  CHAR16  *Wide;
  UINTN   Size;

  Size = AsciiStrSize (Text);
  Wide = (CHAR16 *)AllocatePool (Size * sizeof (CHAR16));
  if (Wide == nullptr) {
    return nullptr;
  }

  for (UINTN Index = 0; Index < Size; Index++) {
    // Without the step through UINT8 a signed CHAR8 above 0x7F would be sign-extended: 0xE9 would
    // become 0xFFE9 instead of 0x00E9.
    Wide[Index] = (CHAR16)(UINT8)Text[Index];
  }

  return Wide;
}
