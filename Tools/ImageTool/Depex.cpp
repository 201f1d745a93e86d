// Dependency-expression assembler: infix text to the postfix byte code.
//
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | TRUE | FALSE | GUID | NAME | ( expression )
//   depex      := expression | BEFORE guid | AFTER guid | SOR expression   (the last three: DXE only)
//
// Keywords are case-insensitive; a GUID is written 8-4-4-4-12 or by a name
// given with -D NAME=GUID or a names file.
#include <algorithm>
#include <cctype>
#include <sstream>

#include "ImageTool.h"

namespace imagetool {

namespace {

// The PEI evaluator's stack holds this many entries.
constexpr size_t kPeiEvaluationStackEntries = 64;

class DepexAssembler {
 public:
  DepexAssembler(std::string_view Text, const GuidNames &Names, const DepexOptions &Options)
      : Names_(Names), Options_(Options) {
    Tokenize(Text);
  }

  Bytes Assemble() {
    if (Tokens_.empty()) {
      throw ToolError("depex: empty expression");
    }
    if (Accept("BEFORE") || Accept("AFTER")) {
      RequireDxe(Tokens_[Position_ - 1]);
      uint8_t Opcode = Upper(Tokens_[Position_ - 1]) == "BEFORE" ? EFI_DEP_BEFORE : EFI_DEP_AFTER;
      Code_.push_back(Opcode);
      AppendGuid(Code_, GuidOperand());
    } else {
      if (Accept("SOR")) {
        RequireDxe("SOR");
        Code_.push_back(EFI_DEP_SOR);
      }
      Expression();
    }
    if (Position_ != Tokens_.size()) {
      throw ToolError("depex: unexpected \"" + Tokens_[Position_] + "\"");
    }
    Code_.push_back(EFI_DEP_END);
    if (!Options_.Dxe && MaxDepth_ > kPeiEvaluationStackEntries) {
      throw ToolError("depex: the expression needs " + std::to_string(MaxDepth_) +
                      " evaluation stack entries; PEI evaluates at most " +
                      std::to_string(kPeiEvaluationStackEntries));
    }
    return Code_;
  }

 private:
  static std::string Upper(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::toupper(C); });
    return Text;
  }

  void Tokenize(std::string_view Text) {
    size_t Index = 0;
    while (Index < Text.size()) {
      char C = Text[Index];
      if (std::isspace(static_cast<unsigned char>(C))) {
        Index++;
      } else if (C == '(' || C == ')') {
        Tokens_.emplace_back(1, C);
        Index++;
      } else if (C == '#') {
        while (Index < Text.size() && Text[Index] != '\n') {
          Index++;
        }
      } else {
        size_t Start = Index;
        while (Index < Text.size() && !std::isspace(static_cast<unsigned char>(Text[Index])) && Text[Index] != '(' &&
               Text[Index] != ')') {
          Index++;
        }
        Tokens_.emplace_back(Text.substr(Start, Index - Start));
      }
    }
  }

  void RequireDxe(const std::string &Keyword) const {
    if (!Options_.Dxe) {
      throw ToolError("depex: " + Upper(Keyword) + " is not allowed in a PEI dependency expression");
    }
  }

  bool Accept(const char *Keyword) {
    if (Position_ < Tokens_.size() && Upper(Tokens_[Position_]) == Keyword) {
      Position_++;
      return true;
    }
    return false;
  }

  const std::string &Next(const char *Expected) {
    if (Position_ >= Tokens_.size()) {
      throw ToolError(std::string("depex: expression ends where ") + Expected + " was expected");
    }
    return Tokens_[Position_++];
  }

  EFI_GUID GuidOperand() {
    const std::string &Token = Next("a GUID");
    auto Named = Names_.find(Token);
    if (Named != Names_.end()) {
      return Named->second;
    }
    if (Token.size() == 36 && Token[8] == '-') {
      return ParseGuid(Token);
    }
    throw ToolError("depex: unknown name \"" + Token + "\"");
  }

  void Push() {
    Depth_++;
    MaxDepth_ = std::max(MaxDepth_, Depth_);
  }

  void Expression() {
    Term();
    while (Accept("OR")) {
      Term();
      Code_.push_back(EFI_DEP_OR);
      Depth_--;
    }
  }

  void Term() {
    Factor();
    while (Accept("AND")) {
      Factor();
      Code_.push_back(EFI_DEP_AND);
      Depth_--;
    }
  }

  void Factor() {
    if (Accept("NOT")) {
      Factor();
      Code_.push_back(EFI_DEP_NOT);
    } else if (Accept("TRUE")) {
      Code_.push_back(EFI_DEP_TRUE);
      Push();
    } else if (Accept("FALSE")) {
      Code_.push_back(EFI_DEP_FALSE);
      Push();
    } else if (Accept("(")) {
      Expression();
      if (!Accept(")")) {
        throw ToolError("depex: missing \")\"");
      }
    } else {
      if (Position_ < Tokens_.size()) {
        std::string Keyword = Upper(Tokens_[Position_]);
        if (Keyword == ")" || Keyword == "AND" || Keyword == "OR" || Keyword == "BEFORE" || Keyword == "AFTER" ||
            Keyword == "SOR") {
          throw ToolError("depex: unexpected \"" + Tokens_[Position_] + "\"");
        }
      }
      EFI_GUID Guid = GuidOperand();
      Code_.push_back(EFI_DEP_PUSH);
      AppendGuid(Code_, Guid);
      Push();
    }
  }

  const GuidNames &Names_;
  DepexOptions Options_;
  std::vector<std::string> Tokens_;
  size_t Position_ = 0;
  Bytes Code_;
  size_t Depth_ = 0;
  size_t MaxDepth_ = 0;
};

}  // namespace

Bytes AssembleDepex(std::string_view Text, const GuidNames &Names, const DepexOptions &Options) {
  return DepexAssembler(Text, Names, Options).Assemble();
}

void ReadGuidNames(const std::string &Text, GuidNames &Names) {
  std::istringstream Lines(Text);
  std::string Line;
  unsigned Number = 0;
  while (std::getline(Lines, Line)) {
    Number++;
    Line = Line.substr(0, Line.find('#'));
    std::istringstream Words(Line);
    std::string Name;
    std::string Guid;
    std::string Extra;
    if (!(Words >> Name)) {
      continue;
    }
    if (!(Words >> Guid) || (Words >> Extra)) {
      throw ToolError("names line " + std::to_string(Number) + ": expected \"NAME GUID\"");
    }
    Names[Name] = ParseGuid(Guid);
  }
}

}  // namespace imagetool
