// Device-path text in the UEFI text forms ("PciRoot(0x0)/Pci(0x1,0x0)/...").
// Display-only text uses the short forms the specification gives for
// display; nodes without a form of their own print as Path(type,subtype,hex).
#include "Internal.h"

#include <cstdio>

namespace hostfw {
namespace {

// A view of one node: Bytes points at its four-byte header and Length is the length that header
// states. The memory is borrowed, so the path must outlive the reader. At checks its range, but
// code that goes through Bytes directly does not, and relies on NodeText having compared Length
// with ShortestNode first.
struct NodeReader {
  const uint8_t *Bytes;
  size_t Length;
  // Copying with memcpy allows fields at unaligned offsets, such as the 64-bit value at 4 in a RAM
  // disk node. A field that would run past Length reads as zero: with Length 6, a byte at 5 is
  // read but a uint32_t at 4 gives 0.
  template <typename T>
  T At(size_t Offset) const {
    T Value{};
    if (Offset + sizeof(T) <= Length) {
      std::memcpy(&Value, Bytes + Offset, sizeof(T));
    }
    return Value;
  }
};

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", (unsigned long long)Value);
  return Text;
}

std::string Decimal(uint64_t Value) { return std::to_string(Value); }

// Bytes keep their memory order, so a little-endian field is not turned round: 0A 00 gives "0A00".
// A Count of zero gives an empty string.
std::string HexBytes(const uint8_t *Bytes, size_t Count) {
  std::string Text;
  char Pair[4];
  for (size_t I = 0; I < Count; ++I) {
    std::snprintf(Pair, sizeof Pair, "%02X", Bytes[I]);
    Text += Pair;
  }
  return Text;
}

std::string Ipv4(const uint8_t *A) {
  char Text[20];
  std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", A[0], A[1], A[2], A[3]);
  return Text;
}

// Joins big-endian byte pairs into eight groups and does not shorten runs of zeros, so loopback
// prints as 0:0:0:0:0:0:0:1. The caller must have 16 readable bytes at A; the longest text, 39
// characters, fits the buffer.
std::string Ipv6(const uint8_t *A) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%x:%x:%x:%x:%x:%x:%x:%x", A[0] << 8 | A[1], A[2] << 8 | A[3], A[4] << 8 | A[5],
                A[6] << 8 | A[7], A[8] << 8 | A[9], A[10] << 8 | A[11], A[12] << 8 | A[13], A[14] << 8 | A[15]);
  return Text;
}

std::string GuidOf(const NodeReader &N, size_t Offset) { return GuidText(N.At<EFI_GUID>(Offset)); }

std::string Protocol(uint16_t Value) {
  return Value == 6 ? "TCP" : Value == 17 ? "UDP" : Decimal(Value);
}

// A compressed EISA id keeps the vendor in its low 16 bits and the product number in its high 16.
// Hid 0x0A0341D0 therefore passes the PNP test, yields 0x0A03 and prints as PciRoot with the Uid.
std::string Acpi(const NodeReader &N) {
  uint32_t Hid = N.At<uint32_t>(4), Uid = N.At<uint32_t>(8);
  if ((Hid & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST) {
    switch (EISA_ID_TO_NUM(Hid)) {
      case 0x0A03: return "PciRoot(" + Hex(Uid) + ")";
      case 0x0A08: return "PcieRoot(" + Hex(Uid) + ")";
      case 0x0604: return "Floppy(" + Hex(Uid) + ")";
      case 0x0301: return "Keyboard(" + Hex(Uid) + ")";
      case 0x0501: return "Serial(" + Hex(Uid) + ")";
      case 0x0401: return "ParallelPort(" + Hex(Uid) + ")";
    }
  }
  char Id[16];
  std::snprintf(Id, sizeof Id, "PNP%04X", EISA_ID_TO_NUM(Hid));
  // PNP products without a name above arrive here, so 0x0C0F prints as PNP0C0F, while other
  // vendors show the raw Hid. The temporary from Hex lives until the whole expression ends, which
  // keeps its c_str pointer valid during the joining.
  return std::string("Acpi(") + ((Hid & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST ? Id : Hex(Hid).c_str()) + "," +
         Hex(Uid) + ")";
}

// Serves the hardware, messaging and media vendor nodes, which differ only in Kind. Header and
// GUID fill the first 20 bytes; what follows is vendor data, and without it the comma is dropped
// too.
std::string Vendor(const char *Kind, const NodeReader &N) {
  std::string Text = std::string(Kind) + "(" + GuidOf(N, 4);
  if (N.Length > 20) {
    Text += "," + HexBytes(N.Bytes + 20, N.Length - 20);
  }
  return Text + ")";
}

// The text puts the remote address, at offset 8, before the local one at 4. The display form stops
// after the remote address.
std::string Ipv4Node(const NodeReader &N, bool DisplayOnly) {
  std::string Text = "IPv4(" + Ipv4(N.Bytes + 8);
  if (DisplayOnly) {
    return Text + ")";
  }
  Text += "," + Protocol(N.At<uint16_t>(16)) + "," + (N.At<uint8_t>(18) ? "Static" : "DHCP") + "," + Ipv4(N.Bytes + 4);
  // A node may be as short as 19 bytes, so the gateway at 19 and subnet mask at 23 are read only
  // when all 27 bytes are there. These reads bypass At and need this test.
  if (N.Length >= 27) {
    Text += "," + Ipv4(N.Bytes + 19) + "," + Ipv4(N.Bytes + 23);
  }
  return Text + ")";
}

std::string Ipv6Node(const NodeReader &N, bool DisplayOnly) {
  std::string Text = "IPv6(" + Ipv6(N.Bytes + 20);
  if (DisplayOnly) {
    return Text + ")";
  }
  static const char *const kOrigins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
  uint8_t Origin = N.At<uint8_t>(42);
  // An Origin of 3 or more prints as its number instead of indexing past kOrigins.
  Text += "," + Protocol(N.At<uint16_t>(40)) + "," + (Origin < 3 ? kOrigins[Origin] : Decimal(Origin).c_str()) + "," +
          Ipv6(N.Bytes + 4);
  // Prefix length at 43 and gateway at 44 to 59 need a 60-byte node; the 43-byte minimum ends
  // after the local address.
  if (N.Length >= 60) {
    Text += "," + Decimal(N.At<uint8_t>(43)) + "," + Ipv6(N.Bytes + 44);
  }
  return Text + ")";
}

std::string Mac(const NodeReader &N) {
  uint8_t IfType = N.At<uint8_t>(36);
  // The address field takes 32 bytes whatever the interface type, which sits after it at 36. Types
  // 0 and 1 use the first six bytes, so the padding is left out for them.
  size_t Count = (IfType == 0x01 || IfType == 0x00) ? 6 : 32;
  return "MAC(" + HexBytes(N.Bytes + 4, Count) + "," + Hex(IfType) + ")";
}

std::string Iscsi(const NodeReader &N) {
  // The target name has no stored length: it runs from 18 to the end of the node, and the loop
  // below strips its zero padding. A node of exactly 18 bytes gives an empty name.
  std::string Name(reinterpret_cast<const char *>(N.Bytes + 18), N.Length > 18 ? N.Length - 18 : 0);
  while (!Name.empty() && Name.back() == 0) {
    Name.pop_back();
  }
  uint16_t Options = N.At<uint16_t>(6);
  uint8_t Lun[8];
  std::memcpy(Lun, N.Bytes + 8, 8);
  std::string Text = "iSCSI(" + Name + "," + Hex(N.At<uint16_t>(16)) + "," + Hex(N.At<uint64_t>(8)) + ",";
  // Bit 1 selects the header digest and bit 3 the data digest, so Options 0x0002 gives
  // "CRC32C,None,".
  Text += (Options & 0x0002) ? "CRC32C," : "None,";
  Text += (Options & 0x0008) ? "CRC32C," : "None,";
  // Authentication is a field under the mask 0x0C00, so it is compared as a whole. The CHAP
  // direction bit counts only when authentication is in use.
  if ((Options & 0x0C00) == ISCSI_LOGIN_OPTION_AUTHMETHOD_NON) {
    Text += "None,";
  } else {
    Text += (Options & ISCSI_LOGIN_OPTION_CHAP_UNI) ? "CHAP_UNI," : "CHAP_BI,";
  }
  return Text + (N.At<uint16_t>(4) == 0 ? "TCP)" : "Reserved)");
}

std::string HardDrive(const NodeReader &N) {
  uint8_t SignatureType = N.At<uint8_t>(41);
  std::string Text = "HD(" + Decimal(N.At<uint32_t>(4)) + ",";
  // The type byte at 41 decides how the 16-byte signature at 24 is read: MBR takes its first four
  // bytes as a number, GPT takes it as a GUID, and other types print the type number and the raw
  // bytes.
  if (SignatureType == SIGNATURE_TYPE_MBR) {
    Text += "MBR," + Hex(N.At<uint32_t>(24));
  } else if (SignatureType == SIGNATURE_TYPE_GUID) {
    Text += "GPT," + GuidOf(N, 24);
  } else {
    Text += Decimal(SignatureType) + "," + HexBytes(N.Bytes + 24, 16);
  }
  return Text + "," + Hex(N.At<uint64_t>(8)) + "," + Hex(N.At<uint64_t>(16)) + ")";
}

std::string FilePath(const NodeReader &N) {
  // Needs Length to be at least 4, or the unsigned subtraction would wrap. An odd last byte is
  // dropped: Length 11 leaves 7 bytes and gives 3 characters.
  std::u16string Name((N.Length - 4) / 2, u'\0');
  std::memcpy(Name.data(), N.Bytes + 4, Name.size() * 2);
  // A terminator left in place would put a NUL inside the joined path text.
  while (!Name.empty() && Name.back() == 0) {
    Name.pop_back();
  }
  return ToUtf8(Name);
}

std::string RamDisk(const NodeReader &N) {
  static const EFI_GUID kVirtualDisk = {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
  static const EFI_GUID kVirtualCd = {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
  EFI_GUID Type = N.At<EFI_GUID>(20);
  std::string Range = Hex(N.At<uint64_t>(4)) + "," + Hex(N.At<uint64_t>(12)) + "," + Decimal(N.At<uint16_t>(36));
  // The two known type GUIDs have names of their own, so the GUID is printed only for other types.
  if (Type == kVirtualDisk) {
    return "VirtualDisk(" + Range + ")";
  }
  if (Type == kVirtualCd) {
    return "VirtualCD(" + Range + ")";
  }
  return "RamDisk(" + Range + "," + GuidText(Type) + ")";
}

// Drops the two length bytes from the output. A controller node of 6 bytes, 01 05 06 00 AA BB, is
// below its minimum of 8 and prints as Path(1,5,AABB).
std::string Generic(const NodeReader &N) {
  return "Path(" + Decimal(N.Bytes[0]) + "," + Decimal(N.Bytes[1]) + "," + HexBytes(N.Bytes + 4, N.Length - 4) + ")";
}

// The shortest node of each known kind; a shorter one prints in the
// generic form rather than being read past its end.
size_t ShortestNode(unsigned Kind) {
  // Keys join type and subtype, so type 3 with subtype 5 is 0x0305. The lengths cover the fixed
  // fields that formatters read straight through Bytes; a new formatter that does so needs a row
  // here.
  static const std::pair<unsigned, size_t> kShortest[] = {
      {HARDWARE_DEVICE_PATH << 8 | HW_PCI_DP, 6},          {HARDWARE_DEVICE_PATH << 8 | HW_MEMMAP_DP, 24},
      {HARDWARE_DEVICE_PATH << 8 | HW_VENDOR_DP, 20},      {HARDWARE_DEVICE_PATH << 8 | HW_CONTROLLER_DP, 8},
      {ACPI_DEVICE_PATH << 8 | ACPI_DP, 12},               {ACPI_DEVICE_PATH << 8 | ACPI_ADR_DP, 8},
      {MESSAGING_DEVICE_PATH << 8 | MSG_ATAPI_DP, 8},      {MESSAGING_DEVICE_PATH << 8 | MSG_SCSI_DP, 8},
      {MESSAGING_DEVICE_PATH << 8 | MSG_USB_DP, 6},        {MESSAGING_DEVICE_PATH << 8 | MSG_DEVICE_LOGICAL_UNIT_DP, 5},
      {MESSAGING_DEVICE_PATH << 8 | MSG_SATA_DP, 10},      {MESSAGING_DEVICE_PATH << 8 | MSG_VENDOR_DP, 20},
      {MESSAGING_DEVICE_PATH << 8 | MSG_MAC_ADDR_DP, 37},  {MESSAGING_DEVICE_PATH << 8 | MSG_IPv4_DP, 19},
      {MESSAGING_DEVICE_PATH << 8 | MSG_IPv6_DP, 43},      {MESSAGING_DEVICE_PATH << 8 | MSG_UART_DP, 19},
      {MESSAGING_DEVICE_PATH << 8 | MSG_ISCSI_DP, 18},     {MESSAGING_DEVICE_PATH << 8 | MSG_VLAN_DP, 6},
      {MESSAGING_DEVICE_PATH << 8 | MSG_NVME_NAMESPACE_DP, 16}, {MESSAGING_DEVICE_PATH << 8 | MSG_DNS_DP, 5},
      {MEDIA_DEVICE_PATH << 8 | MEDIA_HARDDRIVE_DP, 42},   {MEDIA_DEVICE_PATH << 8 | MEDIA_CDROM_DP, 24},
      {MEDIA_DEVICE_PATH << 8 | MEDIA_VENDOR_DP, 20},      {MEDIA_DEVICE_PATH << 8 | MEDIA_PROTOCOL_DP, 20},
      {MEDIA_DEVICE_PATH << 8 | MEDIA_PIWG_FW_FILE_DP, 20}, {MEDIA_DEVICE_PATH << 8 | MEDIA_PIWG_FW_VOL_DP, 20},
      {MEDIA_DEVICE_PATH << 8 | MEDIA_RELATIVE_OFFSET_RANGE_DP, 24}, {MEDIA_DEVICE_PATH << 8 | MEDIA_RAM_DISK_DP, 38},
      {BBS_DEVICE_PATH << 8 | BBS_BBS_DP, 8},
  };
  for (const auto &[Known, Length] : kShortest) {
    if (Known == Kind) {
      return Length;
    }
  }
  // Kinds without a row need just the header, which suits Uri and FilePath, whose code subtracts 4
  // from Length.
  return 4;
}

// Reads the two header bytes unchecked; DevicePathToText has already made sure that Length is at
// least 4.
std::string NodeText(const NodeReader &N, bool DisplayOnly) {
  uint8_t Type = N.Bytes[0], SubType = N.Bytes[1];
  if (N.Length < ShortestNode(Type << 8 | SubType)) {
    return Generic(N);
  }
  switch (Type << 8 | SubType) {
    case HARDWARE_DEVICE_PATH << 8 | HW_PCI_DP:
      // The function is stored at 4 and the device at 5, but the text names the device first:
      // bytes 00 1D give Pci(0x1D,0x0).
      return "Pci(" + Hex(N.At<uint8_t>(5)) + "," + Hex(N.At<uint8_t>(4)) + ")";
    case HARDWARE_DEVICE_PATH << 8 | HW_MEMMAP_DP:
      return "MemoryMapped(" + Hex(N.At<uint32_t>(4)) + "," + Hex(N.At<uint64_t>(8)) + "," + Hex(N.At<uint64_t>(16)) + ")";
    case HARDWARE_DEVICE_PATH << 8 | HW_VENDOR_DP: return Vendor("VenHw", N);
    case HARDWARE_DEVICE_PATH << 8 | HW_CONTROLLER_DP: return "Ctrl(" + Hex(N.At<uint32_t>(4)) + ")";
    case ACPI_DEVICE_PATH << 8 | ACPI_DP: return Acpi(N);
    case ACPI_DEVICE_PATH << 8 | ACPI_ADR_DP: return "AcpiAdr(" + Hex(N.At<uint32_t>(4)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_ATAPI_DP:
      return std::string("Ata(") + (N.At<uint8_t>(4) ? "Secondary," : "Primary,") + (N.At<uint8_t>(5) ? "Slave," : "Master,") +
             Hex(N.At<uint16_t>(6)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_SCSI_DP: return "Scsi(" + Hex(N.At<uint16_t>(4)) + "," + Hex(N.At<uint16_t>(6)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_USB_DP: return "USB(" + Hex(N.At<uint8_t>(4)) + "," + Hex(N.At<uint8_t>(5)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_DEVICE_LOGICAL_UNIT_DP: return "Unit(" + Hex(N.At<uint8_t>(4)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_SATA_DP:
      return "Sata(" + Hex(N.At<uint16_t>(4)) + "," + Hex(N.At<uint16_t>(6)) + "," + Hex(N.At<uint16_t>(8)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_VENDOR_DP: return Vendor("VenMsg", N);
    case MESSAGING_DEVICE_PATH << 8 | MSG_MAC_ADDR_DP: return Mac(N);
    case MESSAGING_DEVICE_PATH << 8 | MSG_IPv4_DP: return Ipv4Node(N, DisplayOnly);
    case MESSAGING_DEVICE_PATH << 8 | MSG_IPv6_DP: return Ipv6Node(N, DisplayOnly);
    case MESSAGING_DEVICE_PATH << 8 | MSG_UART_DP:
      return "Uart(" + Decimal(N.At<uint64_t>(8)) + "," + Decimal(N.At<uint8_t>(16)) + "," + Decimal(N.At<uint8_t>(17)) +
             "," + Decimal(N.At<uint8_t>(18)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_ISCSI_DP: return Iscsi(N);
    case MESSAGING_DEVICE_PATH << 8 | MSG_VLAN_DP: return "Vlan(" + Decimal(N.At<uint16_t>(4)) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_NVME_NAMESPACE_DP:
      return "NVMe(" + Hex(N.At<uint32_t>(4)) + "," + HexBytes(N.Bytes + 8, 8) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_URI_DP:
      return "Uri(" + std::string(reinterpret_cast<const char *>(N.Bytes + 4), N.Length - 4) + ")";
    case MESSAGING_DEVICE_PATH << 8 | MSG_DNS_DP: {
      bool V6 = N.At<uint8_t>(4) != 0;
      std::string Text = "Dns(";
      // An address takes a 16-byte slot even for IPv4, which uses its first four bytes. A partial
      // last slot is skipped: Length 37 prints the slots at 5 and 21, Length 30 only the one at 5.
      for (size_t At = 5; At + 16 <= N.Length; At += 16) {
        Text += (At > 5 ? "," : "") + (V6 ? Ipv6(N.Bytes + At) : Ipv4(N.Bytes + At));
      }
      return Text + ")";
    }
    case MEDIA_DEVICE_PATH << 8 | MEDIA_HARDDRIVE_DP: return HardDrive(N);
    case MEDIA_DEVICE_PATH << 8 | MEDIA_CDROM_DP:
      return "CDROM(" + Hex(N.At<uint32_t>(4)) + "," + Hex(N.At<uint64_t>(8)) + "," + Hex(N.At<uint64_t>(16)) + ")";
    case MEDIA_DEVICE_PATH << 8 | MEDIA_VENDOR_DP: return Vendor("VenMedia", N);
    case MEDIA_DEVICE_PATH << 8 | MEDIA_FILEPATH_DP: return FilePath(N);
    case MEDIA_DEVICE_PATH << 8 | MEDIA_PROTOCOL_DP: return "Media(" + GuidOf(N, 4) + ")";
    case MEDIA_DEVICE_PATH << 8 | MEDIA_PIWG_FW_FILE_DP: return "FvFile(" + GuidOf(N, 4) + ")";
    case MEDIA_DEVICE_PATH << 8 | MEDIA_PIWG_FW_VOL_DP: return "Fv(" + GuidOf(N, 4) + ")";
    case MEDIA_DEVICE_PATH << 8 | MEDIA_RELATIVE_OFFSET_RANGE_DP:
      return "Offset(" + Hex(N.At<uint64_t>(8)) + "," + Hex(N.At<uint64_t>(16)) + ")";
    case MEDIA_DEVICE_PATH << 8 | MEDIA_RAM_DISK_DP: return RamDisk(N);
    case BBS_DEVICE_PATH << 8 | BBS_BBS_DP:
      // The description ends at its first NUL or at the end of the node, so a missing terminator
      // does not carry the read further.
      return "BBS(" + Hex(N.At<uint16_t>(4)) + "," +
             std::string(reinterpret_cast<const char *>(N.Bytes + 8), N.Length > 8 ? strnlen(reinterpret_cast<const char *>(N.Bytes + 8), N.Length - 8) : 0) +
             "," + Hex(N.At<uint16_t>(6)) + ")";
  }
  return Generic(N);
}

}  // namespace

std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, bool DisplayOnly, bool AllowShortcuts) {
  std::string Text;
  const auto *Node = Path;
  // A null Path gives empty text, and the count bounds the walk when no end node turns up within
  // 4096 nodes.
  for (size_t Count = 0; Node != nullptr && !IsEndNode(Node) && Count < 4096; ++Count) {
    uint16_t Length = NodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH) {
      return Text;  // a broken node ends the text rather than the walk looping
    }
    // The loop condition has already stopped at the end of the entire path, so this is a break
    // between instances and becomes a comma.
    if (IsEndTypeNode(Node)) {
      Text += ",";
    } else {
      // No slash at the start or after a comma, which gives
      // "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)" for two instances.
      if (!Text.empty() && Text.back() != ',') {
        Text += "/";
      }
      Text += NodeText(NodeReader{reinterpret_cast<const uint8_t *>(Node), Length}, DisplayOnly);
    }
    Node = NextNode(Node);
  }
  (void)AllowShortcuts;
  return Text;
}

std::string ToUtf8(const std::u16string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t C = Text[I];
    // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. A surrogate without its partner becomes the replacement character U+FFFD
    // below.
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[++I] - 0xDC00);
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = 0xFFFD;
    }
    // Code points take one to four bytes by size: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC and
    // 0x1F600 becomes F0 9F 98 80.
    if (C < 0x80) {
      Out += (char)C;
    } else if (C < 0x800) {
      Out += (char)(0xC0 | C >> 6);
      Out += (char)(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += (char)(0xE0 | C >> 12);
      Out += (char)(0x80 | ((C >> 6) & 0x3F));
      Out += (char)(0x80 | (C & 0x3F));
    } else {
      Out += (char)(0xF0 | C >> 18);
      Out += (char)(0x80 | ((C >> 12) & 0x3F));
      Out += (char)(0x80 | ((C >> 6) & 0x3F));
      Out += (char)(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

std::u16string FromUtf8(const std::string &Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    uint8_t B = (uint8_t)Text[I];
    uint32_t C = 0xFFFD;
    // The lead byte's high bits give the number of continuation bytes; 9 marks a byte that cannot
    // start a sequence.
    size_t Extra = B < 0x80 ? 0 : (B >> 5) == 6 ? 1 : (B >> 4) == 14 ? 2 : (B >> 3) == 30 ? 3 : 9;
    if (Extra == 0) {
      C = B;
    } else if (Extra <= 3 && I + Extra < Text.size()) {
      // Keeps the payload bits of the lead byte: five, four or three for one, two or three extra
      // bytes. E2 82 AC starts as 2 and grows to 0x82, then 0x20AC.
      C = B & (0x3F >> Extra);
      for (size_t K = 1; K <= Extra; ++K) {
        C = C << 6 | ((uint8_t)Text[I + K] & 0x3F);
      }
    } else {
      // A bad lead byte or a sequence cut off by the end of the text yields one U+FFFD and moves
      // on by a single byte, so the loop still advances.
      Extra = 0;
    }
    I += Extra + 1;
    // Values beyond 16 bits are split into a surrogate pair: 0x1F600 leaves 0xF600, which gives
    // D83D and DE00.
    if (C >= 0x10000) {
      C -= 0x10000;
      Out += (char16_t)(0xD800 + (C >> 10));
      Out += (char16_t)(0xDC00 + (C & 0x3FF));
    } else {
      Out += (char16_t)C;
    }
  }
  return Out;
}

}  // namespace hostfw
