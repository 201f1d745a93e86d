// Image tools of the build machine: firmware-volume and FFS builder,
// dependency-expression assembler, PE32+-to-TE converter, rebaser and flash
// image assembler. The on-media layouts come from the firmware's own headers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../Common/ToolSupport.h"

// The firmware headers redefine NULL and friends; they come after the host
// library's headers.
#include <IndustryStandard/PeImage.h>
#include <Pi/PiDependency.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

namespace imagetool {

using Bytes = std::vector<uint8_t>;

// Every failure of a tool; printed as "QuilImageTool: INPUT[:LINE]: message".
using ToolError = quiltool::Failure;

// The largest flash image or volume the tools make.
inline constexpr uint64_t kMaxImageBytes = quiltool::kMaxInputBytes;

// --- text and files ---------------------------------------------------------
EFI_GUID ParseGuid(std::string_view Text);
std::string FormatGuid(const EFI_GUID &Guid);
// Decimal or 0x-hexadecimal, with an optional K, M or G suffix.
uint64_t ParseNumber(std::string_view What, std::string_view Text);
std::string HexText(uint64_t Value);
Bytes ReadFile(const std::string &Path);
// Writes the file whole or not at all (see quiltool::Outputs).
void WriteFile(const std::string &Path, const Bytes &Data);

// --- little-endian access to byte buffers -------------------------------------
uint64_t GetLe(const Bytes &Data, uint64_t Offset, unsigned Width);
void PutLe(Bytes &Data, uint64_t Offset, unsigned Width, uint64_t Value);
void Append(Bytes &To, const Bytes &From);
void AppendGuid(Bytes &To, const EFI_GUID &Guid);
void PadTo(Bytes &Data, uint64_t Alignment, uint8_t Fill);

// --- dependency expressions ---------------------------------------------------
using GuidNames = std::map<std::string, EFI_GUID>;
struct DepexOptions {
  bool Dxe = false;              // allow BEFORE, AFTER and SOR
};
// Failures carry the line of the text when it has more than one.
Bytes AssembleDepex(std::string_view Text, const GuidNames &Names, const DepexOptions &Options = {});
// Refuses byte code a dependency evaluator could not run: unknown opcodes,
// operands missing, no single END at the end, a result stack other than one
// entry, and for PEI the opcodes it lacks and more than its 64 stack entries.
void CheckDepex(const Bytes &Code, const DepexOptions &Options = {});
// "NAME GUID" per line; '#' starts a comment.
void ReadGuidNames(const std::string &Text, GuidNames &Names);

// --- PE32+ and TE images --------------------------------------------------------
// Lays a PE image out as it is in memory: each section's file data at its RVA
// and as long as its virtual size, so the image can run where it lies.
Bytes FlattenPe(const Bytes &Pe);
// Converts a PE32+ image to TE (flattened first).
Bytes ConvertPeToTe(const Bytes &Pe);
// Refuse what is not a PE32/PE32+ image (respectively a TE image) whose
// headers agree with the file and with SizeOfImage.
void CheckPeImage(const Bytes &Image);
void CheckTeImage(const Bytes &Image);
// Whether a PE or TE image's file layout equals its memory layout.
bool IsRunInPlaceLayout(const Bytes &Image);
// Applies the base relocations so the image runs with its first byte at
// Address (TE: the TE header). PE images are flattened first.
Bytes RebaseImage(const Bytes &Image, uint64_t Address);
// The same on an image already flat, in place inside a larger buffer.
void RebaseFlatImageAt(Bytes &Buffer, uint64_t Offset, uint64_t Length, uint64_t Address);

// --- sections, files and volumes ------------------------------------------------
Bytes BuildLeafSection(uint8_t Type, const Bytes &Body);
Bytes BuildGuidDefinedSection(const EFI_GUID &Definition, uint16_t Attributes, const Bytes &Sections);
Bytes BuildCompressionSection(const Bytes &Sections);
Bytes BuildUserInterfaceSection(std::string_view Name);
Bytes BuildVersionSection(uint16_t BuildNumber, std::string_view Version);
// Concatenates sections, each starting 4-aligned.
Bytes JoinSections(const std::vector<Bytes> &Sections);

struct FfsFileSpec {
  EFI_GUID Name{};
  uint8_t Type = EFI_FV_FILETYPE_FREEFORM;
  uint32_t Alignment = 1;          // data alignment, a power of two up to 64 KiB
  bool Fixed = false;
  bool Checksum = true;            // checksum the data (else the fixed 0xAA)
  std::vector<Bytes> Sections;
};
Bytes BuildFfsFile(const FfsFileSpec &Spec);

struct FvSpec {
  bool Ffs3 = false;
  unsigned ErasePolarity = 1;
  uint64_t Size = 0;               // 0: as small as the contents allow
  uint32_t BlockSize = 0x1000;
  std::optional<EFI_GUID> Name;    // written in an extended header
  std::optional<uint64_t> Base;    // rebase run-in-place images for this address
  uint64_t BaseLimit = 0;          // the volume must end at or below it (0: anywhere)
  std::vector<EFI_GUID> Apriori;
  bool AprioriNamesMustExist = false;  // each a-priori name a file of the volume (the command's default)
  std::vector<Bytes> Files;        // FFS files as BuildFfsFile makes them
  std::vector<std::string> FileNames;  // where each file came from, for messages (optional)
};
Bytes BuildFv(const FvSpec &Spec);

// Checks of inputs made elsewhere: one whole section (its contents checked
// by its type), one whole FFS file (size, checksums and state, in either
// erase polarity) and a volume's header.
void CheckSection(const Bytes &Section);
void CheckFfsFile(const Bytes &File);
void CheckVolumeHeader(const Bytes &Volume);

// Recomputes the header and data checksums and sets the state "data valid".
void SealFfsFile(uint8_t *File, uint64_t Size, unsigned ErasePolarity);

// --- flash image ----------------------------------------------------------------
struct FlashPlacement {
  uint64_t Offset;
  Bytes Data;
  std::string What;
};
Bytes BuildFlash(uint64_t Size, uint8_t Fill, const std::vector<FlashPlacement> &Placements);

// --- the command line -----------------------------------------------------------
int RunTool(const std::vector<std::string> &Arguments);

}  // namespace imagetool
