// The command line: one program, one subcommand per tool. Errors name the
// input at fault: "QuilImageTool: FILE[:LINE]: message".
#include <algorithm>
#include <iostream>

#include "ImageTool.h"

namespace imagetool {

namespace {

using quiltool::CommandLineError;
using quiltool::ForInput;

// Options of one subcommand: flags, options with values (repeatable), and
// the remaining positional arguments.
class Options {
 public:
  // Arguments[0] is the command's own name, so parsing starts at index 1. An argument is looked up
  // among the flags, then among the options with values. Names are stored with their dashes, so
  // later lookups must spell them the same way, as in Has("--dxe").
  Options(const std::string &Command, const std::vector<std::string> &Arguments, std::vector<std::string> Flags,
          std::vector<std::string> Valued)
      : Command_(Command), Flags_(std::move(Flags)), Valued_(std::move(Valued)) {
    for (size_t Index = 1; Index < Arguments.size(); Index++) {
      const std::string &Argument = Arguments[Index];
      // A lone "-" is too short to be an option and counts as positional. There is no "--"
      // terminator: an input whose name begins with a dash must be written as a path such as ./-x.
      if (Argument.size() > 1 && Argument[0] == '-') {
        if (std::find(Flags_.begin(), Flags_.end(), Argument) != Flags_.end()) {
          // A flag stores an empty string per occurrence, so Has finds it and giving it twice does
          // no harm.
          Values_[Argument].push_back("");
        } else if (std::find(Valued_.begin(), Valued_.end(), Argument) != Valued_.end()) {
          // The increment consumes the value, so the loop does not look at it again. The value is
          // taken as it stands, even with a leading dash: "-o --dxe" names an output file "--dxe"
          // and leaves the flag unset.
          if (++Index == Arguments.size()) {
            throw CommandLineError(Command_ + ": option " + Argument + " needs a value");
          }
          Values_[Argument].push_back(Arguments[Index]);
        } else {
          throw CommandLineError(Command_ + ": unknown option " + Argument);
        }
      } else {
        Positional.push_back(Argument);
      }
    }
  }

  bool Has(const std::string &Name) const { return Values_.count(Name) != 0; }

  // Gives the values in command line order. An absent option yields a shared empty list, so
  // callers can loop without asking Has first; otherwise the reference points into this object and
  // lasts as long as it does.
  const std::vector<std::string> &All(const std::string &Name) const {
    static const std::vector<std::string> kNone;
    auto Found = Values_.find(Name);
    return Found == Values_.end() ? kNone : Found->second;
  }

  // Insists on exactly one occurrence. Some commands call it and drop the result, just to make an
  // option mandatory. An empty value still counts as given.
  std::string One(const std::string &Name) const {
    const auto &Values = All(Name);
    if (Values.empty()) {
      throw CommandLineError(Command_ + ": option " + Name + " is required");
    }
    if (Values.size() > 1) {
      throw CommandLineError(Command_ + ": option " + Name + " is given more than once");
    }
    return Values.front();
  }

  // Absence is fine here, but a repeated option still throws, because the value comes through One.
  std::optional<std::string> Maybe(const std::string &Name) const {
    return Has(Name) ? std::optional<std::string>(One(Name)) : std::nullopt;
  }

  // A number option, refused by its name when it is not one.
  uint64_t Number(const std::string &Name, uint64_t Default, uint64_t Max) const {
    // The default is returned without being held against Max, so callers must pass one that is in
    // range.
    if (!Has(Name)) {
      return Default;
    }
    std::string Text = One(Name);
    uint64_t Value = ForInput(Name, [&] { return ParseNumber("number", Text); });
    // Max itself is allowed: with a Max of 0xFF, 0xFF passes and 0x100 is refused. Callers rely on
    // this bound when they cast the result to a narrower type.
    if (Value > Max) {
      throw ToolError(Text + " is above the largest value allowed, " + HexText(Max), Name);
    }
    return Value;
  }

  // What is the noun for the error message. The result refers into Positional, so it is valid
  // while the Options object lives.
  const std::string &OnlyInput(const char *What) const {
    if (Positional.size() != 1) {
      throw CommandLineError(Command_ + ": expected exactly one " + What + ", got " + std::to_string(Positional.size()));
    }
    return Positional.front();
  }

  void NoInputs() const {
    if (!Positional.empty()) {
      throw CommandLineError(Command_ + ": unexpected argument \"" + Positional.front() + "\"");
    }
  }

  // Kept in command line order, which is the order in which sections and files are handed to the
  // builders.
  std::vector<std::string> Positional;

 private:
  std::string Command_;
  std::vector<std::string> Flags_;
  std::vector<std::string> Valued_;
  std::map<std::string, std::vector<std::string>> Values_;
};

// The bytes of an input, checked by Check; failures name the file.
template <typename CHECK>
Bytes ReadChecked(const std::string &Path, CHECK Check) {
  Bytes Data = ReadFile(Path);
  // Check reports a problem by throwing; anything it returns is ignored.
  ForInput(Path, [&] { Check(Data); });
  return Data;
}

// Known names are tried first, and other text is read as a number, so types without a name here
// can still be given.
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
  uint64_t Number = ForInput("--type", [&] { return ParseNumber("file type", Name); });
  // The range test comes before the cast, which would otherwise turn 0x101 into 1.
  if (Number == 0 || Number > 0xFF) {
    throw ToolError("unknown file type \"" + Name + "\"", "--type");
  }
  return static_cast<uint8_t>(Number);
}

int DepexCommand(const Options &O) {
  GuidNames Names;
  for (const std::string &Path : O.All("--names")) {
    Bytes Text = ReadFile(Path);
    ForInput(Path, [&] { ReadGuidNames(std::string(Text.begin(), Text.end()), Names); });
  }
  // Definitions are applied after the --names files and assign by key, so -D replaces an entry of
  // the same name, and the last of several -D for one name wins.
  for (const std::string &Definition : O.All("-D")) {
    // The first '=' splits name from GUID. "=GUID" is refused here for its empty name, while
    // "NAME=" goes on to ParseGuid with empty text.
    size_t Equals = Definition.find('=');
    if (Equals == std::string::npos || Equals == 0) {
      throw CommandLineError("depex: -D expects NAME=GUID, not \"" + Definition + "\"");
    }
    Names[Definition.substr(0, Equals)] = ForInput("-D", [&] { return ParseGuid(Definition.substr(Equals + 1)); });
  }
  std::string Text;
  // What errors in the expression are blamed on: this word for an expression typed on the command
  // line, or the path when -f is used.
  std::string Where = "expression";
  if (auto Path = O.Maybe("-f")) {
    O.NoInputs();
    Bytes Data = ReadFile(*Path);
    Text.assign(Data.begin(), Data.end());
    Where = *Path;
  } else {
    Text = O.OnlyInput("expression");
  }
  DepexOptions Depex;
  Depex.Dxe = O.Has("--dxe");
  // Assembly finishes before WriteFile is entered, so an expression that fails to assemble leaves
  // an existing output file untouched.
  WriteFile(O.One("-o"), ForInput(Where, [&] { return AssembleDepex(Text, Names, Depex); }));
  return 0;
}

int SectionCommand(const Options &O) {
  // The types whose body is the content of one input file. The other types build their body from
  // text or from other sections, in the branches below.
  static const std::map<std::string, uint8_t> kLeaves = {
      {"pe32", EFI_SECTION_PE32},           {"te", EFI_SECTION_TE},
      {"raw", EFI_SECTION_RAW},             {"pei-depex", EFI_SECTION_PEI_DEPEX},
      {"dxe-depex", EFI_SECTION_DXE_DEPEX}, {"fv", EFI_SECTION_FIRMWARE_VOLUME_IMAGE},
  };
  std::string Type = O.One("--type");
  Bytes Section;
  auto Leaf = kLeaves.find(Type);
  if (Leaf != kLeaves.end()) {
    Bytes Body = ReadFile(O.OnlyInput("input file"));
    // The section is built first and then checked as any section input is,
    // so what this command makes, "ffs" takes.
    Section = BuildLeafSection(Leaf->second, Body);
    ForInput(O.OnlyInput("input file"), [&] { CheckSection(Section); });
  } else if (Type == "ui") {
    O.NoInputs();
    Section = ForInput("--text", [&] { return BuildUserInterfaceSection(O.One("--text")); });
  } else if (Type == "version") {
    O.NoInputs();
    // The bound makes the later cast to 16 bits lossless.
    uint64_t Build = O.Number("--build", 0, MAX_UINT16);
    Section = ForInput("--text", [&] { return BuildVersionSection(static_cast<uint16_t>(Build), O.One("--text")); });
  } else if (Type == "guid" || Type == "compression") {
    std::vector<Bytes> Inner;
    // Each inner section is checked on its own before joining, so a failure names the file it came
    // from rather than the joined result.
    for (const std::string &Path : O.Positional) {
      Inner.push_back(ReadChecked(Path, CheckSection));
    }
    if (Type == "guid") {
      uint16_t Attributes = (O.Has("--processing-required") ? EFI_GUIDED_SECTION_PROCESSING_REQUIRED : 0) |
                            (O.Has("--auth-status-valid") ? EFI_GUIDED_SECTION_AUTH_STATUS_VALID : 0);
      EFI_GUID Guid = ForInput("--guid", [&] { return ParseGuid(O.One("--guid")); });
      Section = BuildGuidDefinedSection(Guid, Attributes, JoinSections(Inner));
    } else {
      Section = BuildCompressionSection(JoinSections(Inner));
    }
  } else {
    throw ToolError("unknown section type \"" + Type + "\"", "--type");
  }
  WriteFile(O.One("-o"), Section);
  return 0;
}

int FfsCommand(const Options &O) {
  FfsFileSpec Spec;
  Spec.Name = ForInput("--name", [&] { return ParseGuid(O.One("--name")); });
  Spec.Type = FileTypeByName(O.One("--type"));
  Spec.Alignment = static_cast<uint32_t>(O.Number("--align", 1, 64 * 1024));
  Spec.Fixed = O.Has("--fixed");
  // The option is negative and the field positive: a checksum is asked for unless --no-checksum is
  // given.
  Spec.Checksum = !O.Has("--no-checksum");
  for (const std::string &Path : O.Positional) {
    Spec.Sections.push_back(ReadChecked(Path, CheckSection));
  }
  // Bad section files have already been reported by path in the loop above; what BuildFfsFile
  // refuses is reported against --align.
  WriteFile(O.One("-o"), ForInput("--align", [&] { return BuildFfsFile(Spec); }));
  return 0;
}

int FvCommand(const Options &O) {
  FvSpec Spec;
  std::string Format = O.Has("--format") ? O.One("--format") : "ffs2";
  if (Format != "ffs2" && Format != "ffs3") {
    throw ToolError("the format is ffs2 or ffs3, not \"" + Format + "\"", "--format");
  }
  Spec.Ffs3 = Format == "ffs3";
  Spec.ErasePolarity = static_cast<unsigned>(O.Number("--erase-polarity", 1, 1));
  Spec.Size = O.Number("--size", 0, kMaxImageBytes);
  Spec.BlockSize = static_cast<uint32_t>(O.Number("--block-size", 0x1000, kMaxImageBytes));
  // Spec.Name is assigned just when the option is given; otherwise it keeps whatever FvSpec starts
  // with.
  if (O.Has("--name")) {
    Spec.Name = ForInput("--name", [&] { return ParseGuid(O.One("--name")); });
  }
  // Has is what tells "no base" from a base of 0: without the option, neither Base nor BaseLimit
  // is touched.
  if (O.Has("--base")) {
    // The PEI phase reaches the low 4 GiB only; volumes of this tool are
    // what it runs images in place from.
    Spec.Base = O.Number("--base", 0, UINT64_MAX);
    Spec.BaseLimit = 1ull << 32;
  }
  // Repeated --apriori options append to one list, in order. For "A,B" the first pass takes "A"
  // and moves Start to 2; the second finds no comma, takes "B" and stops.
  for (const std::string &List : O.All("--apriori")) {
    size_t Start = 0;
    // The comparison is <= so that a trailing comma is not dropped silently: "A," leaves Start at
    // 2, equal to the size, and the empty item still goes to ParseGuid.
    while (Start <= List.size()) {
      size_t Comma = List.find(',', Start);
      std::string Item = List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
      Spec.Apriori.push_back(ForInput("--apriori", [&] { return ParseGuid(Item); }));
      if (Comma == std::string::npos) {
        break;
      }
      Start = Comma + 1;
    }
  }
  Spec.AprioriNamesMustExist = !O.Has("--apriori-may-name-missing");
  for (const std::string &Path : O.Positional) {
    // Files and FileNames run in parallel: entry N of one belongs to entry N of the other, so both
    // must be pushed together.
    Spec.Files.push_back(ReadFile(Path));
    Spec.FileNames.push_back(Path);
  }
  WriteFile(O.One("-o"), BuildFv(Spec));
  return 0;
}

int TeCommand(const Options &O) {
  const std::string &Input = O.OnlyInput("input image");
  Bytes Image = ReadFile(Input);
  WriteFile(O.One("-o"), ForInput(Input, [&] { return ConvertPeToTe(Image); }));
  return 0;
}

int RebaseCommand(const Options &O) {
  const std::string &Input = O.OnlyInput("input image");
  // Called for its check alone. Number would quietly return its default of 0 if --address were
  // missing.
  O.One("--address");
  uint64_t Address = O.Number("--address", 0, UINT64_MAX);
  Bytes Image = ReadFile(Input);
  WriteFile(O.One("-o"), ForInput(Input, [&] { return RebaseImage(Image, Address); }));
  return 0;
}

int FlashCommand(const Options &O) {
  O.NoInputs();
  // Makes --size mandatory, since Number alone would fall back to 0.
  O.One("--size");
  uint64_t Size = O.Number("--size", 0, kMaxImageBytes);
  uint64_t Fill = O.Number("--fill", 0xFF, 0xFF);
  std::vector<FlashPlacement> Placements;
  for (const std::string &At : O.All("--at")) {
    // Splitting at the first '=' lets the path contain more of them: "0x1000=a=b.bin" places
    // "a=b.bin" at 0x1000.
    size_t Equals = At.find('=');
    if (Equals == std::string::npos) {
      throw CommandLineError("flash: --at expects OFFSET=FILE, not \"" + At + "\"");
    }
    std::string Path = At.substr(Equals + 1);
    uint64_t Offset = ForInput("--at", [&] { return ParseNumber("offset", At.substr(0, Equals)); });
    Placements.push_back({Offset, ReadFile(Path), Path});
  }
  if (auto Path = O.Maybe("--reset-vector")) {
    // The reset vector ends at the top of the flash, where the processor starts.
    Bytes Blob = ReadFile(*Path);
    // Both values are unsigned, so without this test the subtraction below would wrap to a huge
    // offset.
    if (Blob.size() > Size) {
      throw ToolError("the reset vector is larger than the flash image", *Path);
    }
    // A 0x400 byte blob in a 0x100000 byte image lands at 0xFFC00, its last byte being the last of
    // the image.
    Placements.push_back({Size - Blob.size(), Blob, *Path});
  }
  WriteFile(O.One("-o"), BuildFlash(Size, static_cast<uint8_t>(Fill), Placements));
  return 0;
}

// One row of the command table. Options refuses an option that is in neither Flags nor Valued, so
// a new option must be added here as well as in the Run function, and in Usage to be shown in the
// help.
struct Command {
  const char *Name;
  int (*Run)(const Options &);
  std::vector<std::string> Flags;
  std::vector<std::string> Valued;
  const char *Usage;   // the synopsis lines, each starting with the command's name
};

// The table is built on the first call and then stays in place, so pointers to its entries remain
// valid.
const std::vector<Command> &Commands() {
  static const std::vector<Command> kCommands = {
      {"depex", DepexCommand, {"--dxe"}, {"-o", "-D", "--names", "-f"},
       "depex   -o OUT [--dxe] [-D NAME=GUID]... [--names FILE] (EXPRESSION | -f FILE)\n"},
      {"section", SectionCommand, {"--processing-required", "--auth-status-valid"},
       {"-o", "--type", "--guid", "--text", "--build"},
       "section -o OUT --type pe32|te|raw|pei-depex|dxe-depex|fv INPUT\n"
       "section -o OUT --type ui|version --text TEXT [--build N]\n"
       "section -o OUT --type guid --guid GUID [--processing-required] [--auth-status-valid] SECTION...\n"
       "section -o OUT --type compression SECTION...\n"},
      {"ffs", FfsCommand, {"--fixed", "--no-checksum"}, {"-o", "--name", "--type", "--align"},
       "ffs     -o OUT --name GUID --type FILETYPE [--align N] [--fixed] [--no-checksum] SECTION...\n"},
      {"fv", FvCommand, {"--apriori-may-name-missing"},
       {"-o", "--format", "--erase-polarity", "--size", "--block-size", "--name", "--base", "--apriori"},
       "fv      -o OUT [--format ffs2|ffs3] [--erase-polarity 0|1] [--size N] [--block-size N]\n"
       "        [--name GUID] [--base ADDRESS] [--apriori GUID[,GUID...]]... [--apriori-may-name-missing]\n"
       "        FFSFILE...\n"},
      {"te", TeCommand, {}, {"-o"}, "te      -o OUT PE32PLUS-IMAGE\n"},
      {"rebase", RebaseCommand, {}, {"-o", "--address"}, "rebase  -o OUT --address ADDRESS IMAGE\n"},
      {"flash", FlashCommand, {}, {"-o", "--size", "--fill", "--at", "--reset-vector"},
       "flash   -o OUT --size N [--fill BYTE] [--at OFFSET=FILE]... [--reset-vector FILE]\n"},
  };
  return kCommands;
}

// A null Only lists all commands. Otherwise entries are compared by address, so Only must point
// into the table of Commands(), not to a copy.
std::string Usage(const Command *Only) {
  std::string Text = Only != nullptr ? "usage:\n" : "usage: QuilImageTool COMMAND [OPTIONS]   (QuilImageTool COMMAND --help)\n";
  for (const Command &C : Commands()) {
    if (Only != nullptr && Only != &C) {
      continue;
    }
    std::string Lines = C.Usage;
    for (size_t Start = 0; Start < Lines.size();) {
      // Each Usage text must end with a newline. Without one, find gives npos, End + 1 wraps to 0
      // and the loop starts over without end.
      size_t End = Lines.find('\n', Start);
      // A leading space marks the continuation of a synopsis, which gets indentation in place of
      // the program name.
      bool Continued = Lines[Start] == ' ';
      Text += (Continued ? "               " : "  QuilImageTool ") + Lines.substr(Start, End + 1 - Start);
      Start = End + 1;
    }
  }
  return Text + "Numbers are decimal or 0x hexadecimal with an optional K, M or G suffix; Tools/ImageTool/README.md\n"
                "describes each command.\n";
}

bool IsHelp(const std::string &Argument) { return Argument == "--help" || Argument == "-h"; }

}  // namespace

// Arguments holds no program name: its first entry is the command. The work runs inside the
// callback given to RunMain, and the callback's result is the exit status on success.
int RunTool(const std::vector<std::string> &Arguments) {
  return quiltool::RunMain("QuilImageTool", [&] {
    if (Arguments.empty()) {
      throw CommandLineError("no command given");
    }
    if (IsHelp(Arguments[0])) {
      std::cout << Usage(nullptr);
      return 0;
    }
    const auto &All = Commands();
    auto Found = std::find_if(All.begin(), All.end(), [&](const Command &C) { return Arguments[0] == C.Name; });
    if (Found == All.end()) {
      throw CommandLineError("unknown command \"" + Arguments[0] + "\"");
    }
    // Help is looked for before the options are parsed, so it works without -o and beside unknown
    // options. It is also found where an option's value would stand, as in "te -o -h".
    if (std::any_of(Arguments.begin() + 1, Arguments.end(), IsHelp)) {
      std::cout << Usage(&*Found);
      return 0;
    }
    Options Parsed(Found->Name, Arguments, Found->Flags, Found->Valued);
    Parsed.One("-o");   // every command writes one output: asked for before any work
    return Found->Run(Parsed);
  });
}

}  // namespace imagetool
