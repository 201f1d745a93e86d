// QuilPcdDb: builds the PEI and the DXE PCD database images from a text
// description of the tokens (see PcdDbBuilder.h for its directives).
//
//   QuilPcdDb --pei OUT --dxe OUT [--list OUT] DESCRIPTION
//
// The DXE tokens are numbered after the PEI ones. --list writes one line
// "NUMBER SPACE.NAME" per token. All outputs appear together or none does.
#include <iostream>
#include <sstream>

#include "PcdDbBuilder.h"

#include "../Common/ToolSupport.h"

namespace {

const char kUsage[] =
    "usage: QuilPcdDb --pei OUT --dxe OUT [--list OUT] DESCRIPTION\n"
    "  Builds the PEI and the DXE PCD database images from a token description;\n"
    "  --list writes \"NUMBER SPACE.NAME\" per token. Tools/PcdDb/README.md\n"
    "  describes the directives.\n";

// The longest description read: a few hundred tokens take a few KiB.
constexpr uint64_t kMaxDescriptionBytes = 16ull << 20;

struct Arguments {
  std::string PeiOut, DxeOut, ListOut, Input;
  bool Help = false;
};

Arguments Parse(int Argc, char** Argv) {
  Arguments A;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    if (Arg == "--help" || Arg == "-h") {
      A.Help = true;
    } else if (Arg == "--pei" || Arg == "--dxe" || Arg == "--list") {
      if (I + 1 >= Argc) throw quiltool::CommandLineError("option " + Arg + " needs a value");
      std::string& Slot = Arg == "--pei" ? A.PeiOut : Arg == "--dxe" ? A.DxeOut : A.ListOut;
      if (!Slot.empty()) throw quiltool::CommandLineError("option " + Arg + " is given more than once");
      Slot = Argv[++I];
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      throw quiltool::CommandLineError("unknown option " + Arg);
    } else if (!A.Input.empty()) {
      throw quiltool::CommandLineError("one description only; \"" + Arg + "\" is a second");
    } else {
      A.Input = Arg;
    }
  }
  if (A.Help) return A;
  if (A.PeiOut.empty()) throw quiltool::CommandLineError("option --pei is required");
  if (A.DxeOut.empty()) throw quiltool::CommandLineError("option --dxe is required");
  if (A.Input.empty()) throw quiltool::CommandLineError("no description given");
  return A;
}

std::string TokenList(const std::vector<const pcddb::Image*>& Images) {
  std::ostringstream List;
  for (const pcddb::Image* Image : Images) {
    std::map<uint32_t, std::string> ByNumber;
    for (const auto& [Name, Number] : Image->TokenNumbers) ByNumber[Number] = Name;
    for (const auto& [Number, Name] : ByNumber) List << Number << ' ' << Name << '\n';
  }
  return List.str();
}

}  // namespace

int main(int argc, char** argv) {
  return quiltool::RunMain("QuilPcdDb", [&] {
    Arguments A = Parse(argc, argv);
    if (A.Help) {
      std::cout << kUsage;
      return 0;
    }
    std::string Text = quiltool::ReadTextInput(A.Input, kMaxDescriptionBytes);
    quiltool::Outputs Out;
    quiltool::ForInput(A.Input, [&] {
      pcddb::Description D = pcddb::Parse(Text);
      pcddb::Image Pei = pcddb::Encode(D.Pei, 1);
      pcddb::Image Dxe = pcddb::Encode(D.Dxe, uint32_t(1 + D.Pei.Tokens.size()));
      Out.Add(A.PeiOut, Pei.Data);
      Out.Add(A.DxeOut, Dxe.Data);
      if (!A.ListOut.empty()) Out.Add(A.ListOut, TokenList({&Pei, &Dxe}));
    });
    Out.Commit();
    return 0;
  });
}
