// QuilPcdDb: builds the PEI and the DXE PCD database images from a text
// description of the tokens (see PcdDbBuilder.h for its directives).
//
//   QuilPcdDb --pei OUT --dxe OUT [--list OUT] DESCRIPTION
//
// The DXE tokens are numbered after the PEI ones. --list writes one line
// "NUMBER SPACE.NAME" per token.
#include <fstream>
#include <iostream>
#include <sstream>

#include "PcdDbBuilder.h"

namespace {

int Usage() {
  std::cerr << "usage: QuilPcdDb --pei OUT --dxe OUT [--list OUT] DESCRIPTION\n";
  return 2;
}

void Write(const std::string& Path, const pcddb::Bytes& Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string PeiOut, DxeOut, ListOut, Input;
  for (int I = 1; I < argc; I++) {
    std::string Arg = argv[I];
    if ((Arg == "--pei" || Arg == "--dxe" || Arg == "--list") && I + 1 < argc) {
      (Arg == "--pei" ? PeiOut : Arg == "--dxe" ? DxeOut : ListOut) = argv[++I];
    } else if (Input.empty() && Arg.rfind("--", 0) != 0) {
      Input = Arg;
    } else {
      return Usage();
    }
  }
  if (PeiOut.empty() || DxeOut.empty() || Input.empty()) return Usage();

  try {
    std::ifstream In(Input);
    if (!In) throw std::runtime_error("cannot read " + Input);
    std::stringstream Text;
    Text << In.rdbuf();
    pcddb::Description D = pcddb::Parse(Text.str());
    pcddb::Image Pei = pcddb::Encode(D.Pei, 1);
    pcddb::Image Dxe = pcddb::Encode(D.Dxe, uint32_t(1 + D.Pei.Tokens.size()));
    Write(PeiOut, Pei.Data);
    Write(DxeOut, Dxe.Data);
    if (!ListOut.empty()) {
      std::ofstream List(ListOut);
      for (const pcddb::Image* Image : {&Pei, &Dxe}) {
        std::map<uint32_t, std::string> ByNumber;
        for (const auto& [Name, Number] : Image->TokenNumbers) ByNumber[Number] = Name;
        for (const auto& [Number, Name] : ByNumber) List << Number << ' ' << Name << '\n';
      }
      if (!List) throw std::runtime_error("cannot write " + ListOut);
    }
  } catch (const std::exception& E) {
    std::cerr << "QuilPcdDb: " << E.what() << '\n';
    return 1;
  }
  return 0;
}
