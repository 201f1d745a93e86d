// Device-path utilities stand-in: size, copy, append and instances, each
// result a pool buffer the caller frees.
#include "Internal.h"

#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

namespace hostfw {
namespace {

// The template for both end markers: AppendEnd copies it and then overwrites the subtype. The last
// two bytes are the length, low byte first.
const uint8_t kEndNode[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
constexpr size_t kMaximumPathSize = 0x100000;

// Copies the finished bytes into pool memory that the caller owns, or returns null when the
// allocation fails. Callers pass at least four bytes, so the buffer is not empty.
EFI_DEVICE_PATH_PROTOCOL *PoolPath(const std::vector<uint8_t> &Bytes) {
  void *Pool = nullptr;
  if (EFI_ERROR(Fw().Boot.AllocatePool(EfiBootServicesData, Bytes.size(), &Pool))) {
    return nullptr;
  }
  std::memcpy(Pool, Bytes.data(), Bytes.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Pool);
}

// Adds a path without its final end node so that more can follow; instance breaks inside it are
// kept. A null or malformed path has size 0 and adds nothing.
void AppendBody(std::vector<uint8_t> &Out, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = DevicePathSize(Path);
  if (Size >= END_DEVICE_PATH_LENGTH) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
    Out.insert(Out.end(), Bytes, Bytes + Size - END_DEVICE_PATH_LENGTH);
  }
}

void AppendEnd(std::vector<uint8_t> &Out, uint8_t SubType) {
  Out.insert(Out.end(), kEndNode, kEndNode + 4);
  // The end node has just taken the last four bytes, type first, so its subtype is third from the
  // end.
  Out[Out.size() - 3] = SubType;
}

UINTN EFIAPI GetSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) { return DevicePathSize(Path); }

EFI_DEVICE_PATH_PROTOCOL *EFIAPI Duplicate(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  size_t Size = DevicePathSize(Path);
  if (Size == 0) {
    return nullptr;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  return PoolPath(std::vector<uint8_t>(Bytes, Bytes + Size));
}

// A null or malformed argument counts as empty, so two nulls still give a valid path made of one
// end node.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI Append(CONST EFI_DEVICE_PATH_PROTOCOL *First, CONST EFI_DEVICE_PATH_PROTOCOL *Second) {
  std::vector<uint8_t> Out;
  AppendBody(Out, First);
  AppendBody(Out, Second);
  AppendEnd(Out, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return PoolPath(Out);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path, CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  std::vector<uint8_t> Out;
  AppendBody(Out, Path);
  if (Node != nullptr) {
    uint16_t Length = NodeLength(Node);
    // Returning before PoolPath means that a broken node leaves no allocation behind.
    if (Length < END_DEVICE_PATH_LENGTH) {
      return nullptr;
    }
    // An end node is not copied, since AppendEnd supplies the terminator and an earlier one would
    // cut the path short.
    if (!IsEndTypeNode(Node)) {
      const auto *Bytes = reinterpret_cast<const uint8_t *>(Node);
      Out.insert(Out.end(), Bytes, Bytes + Length);
    }
  }
  AppendEnd(Out, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return PoolPath(Out);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendInstance(CONST EFI_DEVICE_PATH_PROTOCOL *Path,
                                                 CONST EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (Instance == nullptr) {
    return nullptr;
  }
  if (Path == nullptr) {
    return Duplicate(Instance);
  }
  std::vector<uint8_t> Out;
  AppendBody(Out, Path);
  // The first path closes with an instance break instead of a full end, so a walk carries on into
  // the second instance.
  AppendEnd(Out, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  AppendBody(Out, Instance);
  AppendEnd(Out, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return PoolPath(Out);
}

// Returns a copy of the instance at *Path and moves *Path to the one after it, or to null after
// the last. The source bytes are not changed, and the caller repeats the call until *Path is null.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextInstance(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  if (Path == nullptr || *Path == nullptr || Size == nullptr) {
    if (Size != nullptr) {
      *Size = 0;
    }
    return nullptr;
  }
  const auto *Node = *Path;
  size_t Offset = 0;
  // Stops at either kind of end node, since an instance may close with a break or with the end of
  // the entire path.
  while (!IsEndTypeNode(Node)) {
    uint16_t Length = NodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Offset > kMaximumPathSize) {
      *Size = 0;
      *Path = nullptr;
      return nullptr;
    }
    Offset += Length;
    Node = NextNode(Node);
  }
  *Size = Offset + END_DEVICE_PATH_LENGTH;
  std::vector<uint8_t> Out(reinterpret_cast<const uint8_t *>(*Path), reinterpret_cast<const uint8_t *>(*Path) + Offset);
  // The copy gets a full end node even where the source had an instance break, so it stands as a
  // path by itself. Its length matches *Size.
  AppendEnd(Out, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  bool Last = Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
  *Path = Last ? nullptr : const_cast<EFI_DEVICE_PATH_PROTOCOL *>(NextNode(Node));
  return PoolPath(Out);
}

BOOLEAN EFIAPI IsMultiInstance(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return FALSE;
  }
  // One instance break before the final end node is enough; a node shorter than its header stops
  // the walk with FALSE.
  for (const auto *Node = Path; !IsEndNode(Node); Node = NextNode(Node)) {
    if (NodeLength(Node) < END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  if (Length < END_DEVICE_PATH_LENGTH) {
    return nullptr;
  }
  // The body starts as zeros for the caller to fill in. The result is a bare node with no end node
  // after it, so it must be appended to a path before it is walked.
  std::vector<uint8_t> Out(Length, 0);
  Out[0] = Type;
  Out[1] = SubType;
  std::memcpy(&Out[2], &Length, 2);
  return PoolPath(Out);
}

// The order must follow the protocol structure's members. Append, AppendNode and AppendInstance
// share a signature, so swapping them would still compile.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL gUtilities = {GetSize,      Duplicate,       Append,          AppendNode,
                                                 AppendInstance, NextInstance, IsMultiInstance, CreateNode};

CHAR16 *EFIAPI NodeToText(CONST EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Node == nullptr || NodeLength(Node) < END_DEVICE_PATH_LENGTH) {
    return nullptr;
  }
  // DevicePathToText walks until an end node, and a lone node has none, so it is copied and given
  // one. The copy is temporary; the returned string is separate pool memory.
  std::vector<uint8_t> One(reinterpret_cast<const uint8_t *>(Node),
                           reinterpret_cast<const uint8_t *>(Node) + NodeLength(Node));
  AppendEnd(One, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return PoolString(FromUtf8(DevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(One.data()), DisplayOnly,
                                              AllowShortcuts)));
}

CHAR16 *EFIAPI PathToText(CONST EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Path == nullptr) {
    return nullptr;
  }
  return PoolString(FromUtf8(DevicePathToText(Path, DisplayOnly, AllowShortcuts)));
}

// Both functions have the same signature, so a swapped order would compile and walk past a lone
// node.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gToText = {NodeToText, PathToText};

}  // namespace

// Built from two bytes, low first, so alignment does not matter: 06 01 gives 262.
uint16_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) { return (uint16_t)(Node->Length[0] | (Node->Length[1] << 8)); }

// Trusts the stated length, so a walk must reject lengths below 4 first; a length of 0 would
// return the same node forever.
const EFI_DEVICE_PATH_PROTOCOL *NextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const uint8_t *>(Node) + NodeLength(Node));
}

// True for an instance break as well as the final end, whereas IsEndNode accepts only the final
// one.
bool IsEndTypeNode(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type == END_DEVICE_PATH_TYPE; }

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Size with the end node. A malformed path (a node shorter than its header,
// or longer than any real path) counts as 0 rather than being walked on.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return 0;
  }
  size_t Size = 0;
  const auto *Node = Path;
  while (!IsEndNode(Node)) {
    uint16_t Length = NodeLength(Node);
    // The limit is tested before the node is added, so a path may pass it by one node at most. For
    // a 12-byte ACPI node and a 6-byte PCI node the result is 12 + 6 + 4 = 22.
    if (Length < END_DEVICE_PATH_LENGTH || Size > kMaximumPathSize) {
      return 0;
    }
    Size += Length;
    Node = NextNode(Node);
  }
  return Size + END_DEVICE_PATH_LENGTH;
}

CHAR16 *PoolString(const std::u16string &Text) {
  void *Pool = nullptr;
  // Counts bytes, two per character, with one extra character for the terminator that c_str
  // supplies. The caller owns the result, and a failed allocation gives null.
  if (EFI_ERROR(Fw().Boot.AllocatePool(EfiBootServicesData, (Text.size() + 1) * 2, &Pool))) {
    return nullptr;
  }
  std::memcpy(Pool, Text.c_str(), (Text.size() + 1) * 2);
  return static_cast<CHAR16 *>(Pool);
}

void InstallDevicePathProtocols(EFI_HANDLE Handle) {
  static EFI_GUID UtilitiesGuid = EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID;
  static EFI_GUID ToTextGuid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;
  Firmware &F = Fw();
  // Both protocols go on the shared ServicesHandle. The tables are passed by address and have
  // static storage, so they stay valid after this function returns.
  InstallInterface(&F.ServicesHandle, UtilitiesGuid, &gUtilities);
  InstallInterface(&F.ServicesHandle, ToTextGuid, &gToText);
  (void)Handle;
}

}  // namespace hostfw
