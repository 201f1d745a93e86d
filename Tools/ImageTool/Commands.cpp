// The command line: one program, one subcommand per tool.
#include <algorithm>
#include <functional>
#include <iostream>

#include "ImageTool.h"

namespace imagetool {

namespace {

const char kUsage[] =
    "usage: QuilImageTool COMMAND [OPTIONS]\n"
    "  depex   -o OUT [--dxe] [-D NAME=GUID]... [--names FILE] (EXPRESSION | -f FILE)\n"
    "  section -o OUT --type pe32|te|raw|pei-depex|dxe-depex|fv INPUT\n"
    "  section -o OUT --type ui|version --text TEXT [--build N]\n"
    "  section -o OUT --type guid --guid GUID [--processing-required] [--auth-status-valid] SECTION...\n"
    "  section -o OUT --type compression SECTION...\n"
    "  ffs     -o OUT --name GUID --type FILETYPE [--align N] [--fixed] [--no-checksum] SECTION...\n"
    "  fv      -o OUT [--format ffs2|ffs3] [--erase-polarity 0|1] [--size N] [--block-size N]\n"
    "          [--name GUID] [--base ADDRESS] [--apriori GUID[,GUID...]]... FFSFILE...\n"
    "  te      -o OUT PE32PLUS-IMAGE\n"
    "  rebase  -o OUT --address ADDRESS IMAGE\n"
    "  flash   -o OUT --size N [--fill BYTE] [--at OFFSET=FILE]... [--reset-vector FILE]\n";

// Options of one subcommand: flags, options with values (repeatable), and
// the remaining positional arguments.
class Options {
 public:
  Options(const std::vector<std::string> &Arguments, std::vector<std::string> Flags, std::vector<std::string> Valued)
      : Flags_(std::move(Flags)), Valued_(std::move(Valued)) {
    for (size_t Index = 1; Index < Arguments.size(); Index++) {
      const std::string &Argument = Arguments[Index];
      if (Argument.size() > 1 && Argument[0] == '-') {
        if (std::find(Flags_.begin(), Flags_.end(), Argument) != Flags_.end()) {
          Values_[Argument].push_back("");
        } else if (std::find(Valued_.begin(), Valued_.end(), Argument) != Valued_.end()) {
          if (++Index == Arguments.size()) {
            throw ToolError("option " + Argument + " needs a value");
          }
          Values_[Argument].push_back(Arguments[Index]);
        } else {
          throw ToolError("unknown option " + Argument);
        }
      } else {
        Positional.push_back(Argument);
      }
    }
  }

  bool Has(const std::string &Name) const { return Values_.count(Name) != 0; }

  const std::vector<std::string> &All(const std::string &Name) const {
    static const std::vector<std::string> kNone;
    auto Found = Values_.find(Name);
    return Found == Values_.end() ? kNone : Found->second;
  }

  std::string One(const std::string &Name) const {
    const auto &Values = All(Name);
    if (Values.empty()) {
      throw ToolError("option " + Name + " is required");
    }
    if (Values.size() > 1) {
      throw ToolError("option " + Name + " is given more than once");
    }
    return Values.front();
  }

  std::optional<std::string> Maybe(const std::string &Name) const {
    return Has(Name) ? std::optional<std::string>(One(Name)) : std::nullopt;
  }

  std::vector<std::string> Positional;

 private:
  std::vector<std::string> Flags_;
  std::vector<std::string> Valued_;
  std::map<std::string, std::vector<std::string>> Values_;
};

const std::string &OnlyInput(const Options &O, const char *What) {
  if (O.Positional.size() != 1) {
    throw ToolError(std::string("expected exactly one ") + What);
  }
  return O.Positional.front();
}

uint8_t FileTypeByName(const std::string &Name) {
  static const std::map<std::string, uint8_t> kTypes = {
      {"raw", EFI_FV_FILETYPE_RAW},           {"freeform", EFI_FV_FILETYPE_FREEFORM},
      {"sec", EFI_FV_FILETYPE_SECURITY_CORE}, {"pei-core", EFI_FV_FILETYPE_PEI_CORE},
      {"dxe-core", EFI_FV_FILETYPE_DXE_CORE}, {"peim", EFI_FV_FILETYPE_PEIM},
      {"driver", EFI_FV_FILETYPE_DRIVER},     {"combined", EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER},
      {"application", EFI_FV_FILETYPE_APPLICATION}, {"fv-image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
  };
  auto Found = kTypes.find(Name);
  if (Found != kTypes.end()) {
    return Found->second;
  }
  uint64_t Number = ParseNumber("file type", Name);
  if (Number == 0 || Number > 0xFF) {
    throw ToolError("unknown file type \"" + Name + "\"");
  }
  return static_cast<uint8_t>(Number);
}

int DepexCommand(const std::vector<std::string> &Arguments) {
  Options O(Arguments, {"--dxe"}, {"-o", "-D", "--names", "-f"});
  GuidNames Names;
  for (const std::string &Path : O.All("--names")) {
    Bytes Text = ReadFile(Path);
    ReadGuidNames(std::string(Text.begin(), Text.end()), Names);
  }
  for (const std::string &Definition : O.All("-D")) {
    size_t Equals = Definition.find('=');
    if (Equals == std::string::npos || Equals == 0) {
      throw ToolError("-D expects NAME=GUID, not \"" + Definition + "\"");
    }
    Names[Definition.substr(0, Equals)] = ParseGuid(Definition.substr(Equals + 1));
  }
  std::string Text;
  if (auto Path = O.Maybe("-f")) {
    Bytes Data = ReadFile(*Path);
    Text.assign(Data.begin(), Data.end());
  } else {
    Text = OnlyInput(O, "expression");
  }
  DepexOptions Depex;
  Depex.Dxe = O.Has("--dxe");
  WriteFile(O.One("-o"), AssembleDepex(Text, Names, Depex));
  return 0;
}

int SectionCommand(const std::vector<std::string> &Arguments) {
  Options O(Arguments, {"--processing-required", "--auth-status-valid"}, {"-o", "--type", "--guid", "--text", "--build"});
  static const std::map<std::string, uint8_t> kLeaves = {
      {"pe32", EFI_SECTION_PE32},           {"te", EFI_SECTION_TE},
      {"raw", EFI_SECTION_RAW},             {"pei-depex", EFI_SECTION_PEI_DEPEX},
      {"dxe-depex", EFI_SECTION_DXE_DEPEX}, {"fv", EFI_SECTION_FIRMWARE_VOLUME_IMAGE},
  };
  std::string Type = O.One("--type");
  Bytes Section;
  auto Leaf = kLeaves.find(Type);
  if (Leaf != kLeaves.end()) {
    Section = BuildLeafSection(Leaf->second, ReadFile(OnlyInput(O, "input file")));
  } else if (Type == "ui") {
    Section = BuildUserInterfaceSection(O.One("--text"));
  } else if (Type == "version") {
    uint64_t Build = O.Has("--build") ? ParseNumber("build number", O.One("--build")) : 0;
    if (Build > MAX_UINT16) {
      throw ToolError("build number must fit 16 bits");
    }
    Section = BuildVersionSection(static_cast<uint16_t>(Build), O.One("--text"));
  } else if (Type == "guid" || Type == "compression") {
    std::vector<Bytes> Inner;
    for (const std::string &Path : O.Positional) {
      Inner.push_back(ReadFile(Path));
    }
    if (Type == "guid") {
      uint16_t Attributes = (O.Has("--processing-required") ? EFI_GUIDED_SECTION_PROCESSING_REQUIRED : 0) |
                            (O.Has("--auth-status-valid") ? EFI_GUIDED_SECTION_AUTH_STATUS_VALID : 0);
      Section = BuildGuidDefinedSection(ParseGuid(O.One("--guid")), Attributes, JoinSections(Inner));
    } else {
      Section = BuildCompressionSection(JoinSections(Inner));
    }
  } else {
    throw ToolError("unknown section type \"" + Type + "\"");
  }
  WriteFile(O.One("-o"), Section);
  return 0;
}

int FfsCommand(const std::vector<std::string> &Arguments) {
  Options O(Arguments, {"--fixed", "--no-checksum"}, {"-o", "--name", "--type", "--align"});
  FfsFileSpec Spec;
  Spec.Name = ParseGuid(O.One("--name"));
  Spec.Type = FileTypeByName(O.One("--type"));
  if (O.Has("--align")) {
    Spec.Alignment = static_cast<uint32_t>(ParseNumber("alignment", O.One("--align")));
  }
  Spec.Fixed = O.Has("--fixed");
  Spec.Checksum = !O.Has("--no-checksum");
  for (const std::string &Path : O.Positional) {
    Spec.Sections.push_back(ReadFile(Path));
  }
  WriteFile(O.One("-o"), BuildFfsFile(Spec));
  return 0;
}

int FvCommand(const std::vector<std::string> &Arguments) {
  Options O(Arguments, {}, {"-o", "--format", "--erase-polarity", "--size", "--block-size", "--name", "--base", "--apriori"});
  FvSpec Spec;
  std::string Format = O.Has("--format") ? O.One("--format") : "ffs2";
  if (Format != "ffs2" && Format != "ffs3") {
    throw ToolError("--format must be ffs2 or ffs3");
  }
  Spec.Ffs3 = Format == "ffs3";
  if (O.Has("--erase-polarity")) {
    Spec.ErasePolarity = static_cast<unsigned>(ParseNumber("erase polarity", O.One("--erase-polarity")));
  }
  if (O.Has("--size")) {
    Spec.Size = ParseNumber("size", O.One("--size"));
  }
  if (O.Has("--block-size")) {
    uint64_t Block = ParseNumber("block size", O.One("--block-size"));
    if (Block > MAX_UINT32) {
      throw ToolError("block size must fit 32 bits");
    }
    Spec.BlockSize = static_cast<uint32_t>(Block);
  }
  if (O.Has("--name")) {
    Spec.Name = ParseGuid(O.One("--name"));
  }
  if (O.Has("--base")) {
    Spec.Base = ParseNumber("base address", O.One("--base"));
  }
  for (const std::string &List : O.All("--apriori")) {
    size_t Start = 0;
    while (Start <= List.size()) {
      size_t Comma = List.find(',', Start);
      Spec.Apriori.push_back(ParseGuid(List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start)));
      if (Comma == std::string::npos) {
        break;
      }
      Start = Comma + 1;
    }
  }
  for (const std::string &Path : O.Positional) {
    Spec.Files.push_back(ReadFile(Path));
  }
  WriteFile(O.One("-o"), BuildFv(Spec));
  return 0;
}

int TeCommand(const std::vector<std::string> &Arguments) {
  Options O(Arguments, {}, {"-o"});
  WriteFile(O.One("-o"), ConvertPeToTe(ReadFile(OnlyInput(O, "input image"))));
  return 0;
}

int RebaseCommand(const std::vector<std::string> &Arguments) {
  Options O(Arguments, {}, {"-o", "--address"});
  WriteFile(O.One("-o"), RebaseImage(ReadFile(OnlyInput(O, "input image")), ParseNumber("address", O.One("--address"))));
  return 0;
}

int FlashCommand(const std::vector<std::string> &Arguments) {
  Options O(Arguments, {}, {"-o", "--size", "--fill", "--at", "--reset-vector"});
  uint64_t Size = ParseNumber("size", O.One("--size"));
  uint64_t Fill = O.Has("--fill") ? ParseNumber("fill byte", O.One("--fill")) : 0xFF;
  if (Fill > 0xFF) {
    throw ToolError("--fill must be a byte value");
  }
  if (!O.Positional.empty()) {
    throw ToolError("flash: unexpected argument \"" + O.Positional.front() + "\"");
  }
  std::vector<FlashPlacement> Placements;
  for (const std::string &At : O.All("--at")) {
    size_t Equals = At.find('=');
    if (Equals == std::string::npos) {
      throw ToolError("--at expects OFFSET=FILE, not \"" + At + "\"");
    }
    std::string Path = At.substr(Equals + 1);
    Placements.push_back({ParseNumber("offset", At.substr(0, Equals)), ReadFile(Path), "\"" + Path + "\""});
  }
  if (auto Path = O.Maybe("--reset-vector")) {
    // The reset vector ends at the top of the flash, where the processor starts.
    Bytes Blob = ReadFile(*Path);
    if (Blob.size() > Size) {
      throw ToolError("reset vector \"" + *Path + "\" is larger than the flash image");
    }
    Placements.push_back({Size - Blob.size(), Blob, "reset vector \"" + *Path + "\""});
  }
  WriteFile(O.One("-o"), BuildFlash(Size, static_cast<uint8_t>(Fill), Placements));
  return 0;
}

}  // namespace

int RunTool(const std::vector<std::string> &Arguments) {
  static const std::map<std::string, std::function<int(const std::vector<std::string> &)>> kCommands = {
      {"depex", DepexCommand}, {"section", SectionCommand}, {"ffs", FfsCommand}, {"fv", FvCommand},
      {"te", TeCommand},       {"rebase", RebaseCommand},   {"flash", FlashCommand},
  };
  if (Arguments.empty() || Arguments[0] == "--help" || Arguments[0] == "-h") {
    std::cout << kUsage;
    return Arguments.empty() ? 2 : 0;
  }
  auto Command = kCommands.find(Arguments[0]);
  if (Command == kCommands.end()) {
    std::cerr << "QuilImageTool: unknown command \"" << Arguments[0] << "\"\n" << kUsage;
    return 2;
  }
  try {
    return Command->second(Arguments);
  } catch (const ToolError &Error) {
    std::cerr << "QuilImageTool " << Arguments[0] << ": " << Error.what() << "\n";
    return 1;
  }
}

}  // namespace imagetool
