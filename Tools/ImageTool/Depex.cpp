// Dependency-expression assembler: infix text to the postfix byte code, and
// the check of byte code made elsewhere.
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
// Parentheses and NOTs nest at most this deep: the parser recurses once per
// level, and no real expression comes near it.
constexpr unsigned kMaxNesting = 100;
// The longest expression text read.
constexpr uint64_t kMaxExpressionBytes = 64 * 1024;

// Recursive-descent parser that emits postfix code while it reads. The constructor splits the text
// into Tokens_; Assemble then walks them through Expression, Term and Factor, which share
// Position_ (the next unread token), Code_ (the output) and the Depth_ counters. Each operand is
// written before its operator, so "A OR B AND C" becomes PUSH A, PUSH B, PUSH C, AND, OR, END.
// Nothing resets this state, so an object assembles one expression.
class DepexAssembler {
 public:
  DepexAssembler(std::string_view Text, const GuidNames &Names, const DepexOptions &Options)
      : Names_(Names), Options_(Options), MultiLine_(Text.find('\n') != std::string_view::npos) {
    // The length is refused before any token is made, which bounds the memory the token list can
    // take.
    if (Text.size() > kMaxExpressionBytes) {
      throw ToolError("the expression has " + std::to_string(Text.size()) + " characters; at most " +
                      std::to_string(kMaxExpressionBytes) + " are read");
    }
    Tokenize(Text);
  }

  Bytes Assemble() {
    if (Tokens_.empty()) {
      Fail("empty expression");
    }
    // Accept has already stepped past the keyword, so the token at Position_ - 1 is the one that
    // matched.
    if (Accept("BEFORE") || Accept("AFTER")) {
      RequireDxe(Tokens_[Position_ - 1].Text);
      uint8_t Opcode = Upper(Tokens_[Position_ - 1].Text) == "BEFORE" ? EFI_DEP_BEFORE : EFI_DEP_AFTER;
      Code_.push_back(Opcode);
      AppendGuid(Code_, GuidOperand());
    } else {
      if (Accept("SOR")) {
        RequireDxe("SOR");
        Code_.push_back(EFI_DEP_SOR);
      }
      Expression(0);
    }
    // Expression returns at the first token it can't continue with, so leftovers such as the
    // second name in "A B" are caught here.
    if (Position_ != Tokens_.size()) {
      Fail("unexpected \"" + Tokens_[Position_].Text + "\"");
    }
    Code_.push_back(EFI_DEP_END);
    // Only PEI has this limit. MaxDepth_ is the high-water mark of the whole expression, so it is
    // complete only after parsing.
    if (!Options_.Dxe && MaxDepth_ > kPeiEvaluationStackEntries) {
      Fail("the expression needs " + std::to_string(MaxDepth_) + " evaluation stack entries; PEI evaluates at most " +
           std::to_string(kPeiEvaluationStackEntries));
    }
    return Code_;
  }

 private:
  struct Token {
    std::string Text;
    unsigned Line;
  };

  // The lambda takes unsigned char because toupper is undefined for negative char values.
  static std::string Upper(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::toupper(C); });
    return Text;
  }

  // Fails at the token in hand (or the last one), with its line when the
  // text has several.
  [[noreturn]] void Fail(const std::string &Message) const {
    unsigned Line = 0;
    if (MultiLine_ && !Tokens_.empty()) {
      Line = Tokens_[std::min(Position_, Tokens_.size() - 1)].Line;
    }
    throw ToolError(Message, "", Line);
  }

  void Tokenize(std::string_view Text) {
    size_t Index = 0;
    unsigned Line = 1;
    while (Index < Text.size()) {
      char C = Text[Index];
      if (C == '\n') {
        Line++;
        Index++;
      } else if (std::isspace(static_cast<unsigned char>(C))) {
        Index++;
      } else if (C == '(' || C == ')') {
        Tokens_.push_back({std::string(1, C), Line});
        Index++;
      } else if (C == '#') {
        // The newline itself is left for the next round, which counts the line.
        while (Index < Text.size() && Text[Index] != '\n') {
          Index++;
        }
      } else {
        size_t Start = Index;
        // A token ends only at white space or a parenthesis, so a '#' inside a word belongs to
        // that word and starts no comment.
        while (Index < Text.size() && !std::isspace(static_cast<unsigned char>(Text[Index])) && Text[Index] != '(' &&
               Text[Index] != ')') {
          Index++;
        }
        Tokens_.push_back({std::string(Text.substr(Start, Index - Start)), Line});
      }
    }
  }

  void RequireDxe(const std::string &Keyword) const {
    if (!Options_.Dxe) {
      Fail(Upper(Keyword) + " is not allowed in a PEI dependency expression");
    }
  }

  // Consumes the token only on a match; otherwise Position_ stays put and the caller can try
  // another keyword.
  bool Accept(const char *Keyword) {
    if (Position_ < Tokens_.size() && Upper(Tokens_[Position_].Text) == Keyword) {
      Position_++;
      return true;
    }
    return false;
  }

  // The returned reference stays valid because Tokens_ does not change after the constructor.
  const std::string &Next(const char *Expected) {
    if (Position_ >= Tokens_.size()) {
      Fail(std::string("the expression ends where ") + Expected + " was expected");
    }
    return Tokens_[Position_++].Text;
  }

  // Given names are looked up first, so a name wins over reading the same text as a GUID.
  EFI_GUID GuidOperand() {
    const std::string &Token = Next("a GUID");
    auto Named = Names_.find(Token);
    if (Named != Names_.end()) {
      return Named->second;
    }
    if (Token.size() == 36 && Token[8] == '-') {
      try {
        return ParseGuid(Token);
      } catch (const ToolError &Error) {
        // Next moved past the token; stepping back makes Fail report the line of the bad operand
        // and not that of the token after it.
        Position_--;
        Fail(Error.what());
      }
    }
    Position_--;
    Fail("unknown name \"" + Token + "\"");
  }

  // Mirrors the evaluator's stack: an operand adds one entry, AND and OR turn two into one, NOT
  // leaves the count alone. "A AND B AND C" peaks at 2, "A AND (B AND C)" at 3.
  void Push() {
    Depth_++;
    MaxDepth_ = std::max(MaxDepth_, Depth_);
  }

  // OR binds loosest: each side is a complete Term, so ANDs are emitted before the OR that joins
  // them. Repeated ORs group to the left.
  void Expression(unsigned Nesting) {
    Term(Nesting);
    while (Accept("OR")) {
      Term(Nesting);
      Code_.push_back(EFI_DEP_OR);
      Depth_--;
    }
  }

  void Term(unsigned Nesting) {
    Factor(Nesting);
    while (Accept("AND")) {
      Factor(Nesting);
      Code_.push_back(EFI_DEP_AND);
      Depth_--;
    }
  }

  // NOT takes just one factor, so "NOT A AND B" means (NOT A) AND B. Both NOT and "(" pass Nesting
  // + 1, which is what bounds the recursion.
  void Factor(unsigned Nesting) {
    if (Nesting > kMaxNesting) {
      Fail("the expression nests deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    if (Accept("NOT")) {
      Factor(Nesting + 1);
      Code_.push_back(EFI_DEP_NOT);
    } else if (Accept("TRUE")) {
      Code_.push_back(EFI_DEP_TRUE);
      Push();
    } else if (Accept("FALSE")) {
      Code_.push_back(EFI_DEP_FALSE);
      Push();
    } else if (Accept("(")) {
      Expression(Nesting + 1);
      if (!Accept(")")) {
        Fail("missing \")\"");
      }
    } else {
      if (Position_ < Tokens_.size()) {
        // Without this test a misplaced keyword would reach GuidOperand and be reported as an
        // unknown name.
        std::string Keyword = Upper(Tokens_[Position_].Text);
        if (Keyword == ")" || Keyword == "AND" || Keyword == "OR" || Keyword == "BEFORE" || Keyword == "AFTER" ||
            Keyword == "SOR") {
          Fail("unexpected \"" + Tokens_[Position_].Text + "\"");
        }
      }
      EFI_GUID Guid = GuidOperand();
      Code_.push_back(EFI_DEP_PUSH);
      AppendGuid(Code_, Guid);
      Push();
    }
  }

  // Held by reference, so the caller's names must outlive the assembler.
  const GuidNames &Names_;
  DepexOptions Options_;
  bool MultiLine_;
  std::vector<Token> Tokens_;
  size_t Position_ = 0;
  Bytes Code_;
  size_t Depth_ = 0;
  size_t MaxDepth_ = 0;
};

}  // namespace

Bytes AssembleDepex(std::string_view Text, const GuidNames &Names, const DepexOptions &Options) {
  return DepexAssembler(Text, Names, Options).Assemble();
}

// Runs the code on a simulated stack that tracks only its depth. Valid code ends in exactly one
// END, as its last byte, with one value left: PUSH, PUSH, AND, END goes 1, 2, 1 and passes.
void CheckDepex(const Bytes &Code, const DepexOptions &Options) {
  size_t Depth = 0;
  size_t MaxDepth = 0;
  auto Where = [](uint64_t Offset) { return " at byte " + std::to_string(Offset); };
  for (uint64_t Offset = 0; Offset < Code.size();) {
    const uint8_t Opcode = Code[Offset];
    switch (Opcode) {
      case EFI_DEP_BEFORE:
      case EFI_DEP_AFTER:
      case EFI_DEP_SOR:
        if (!Options.Dxe) {
          throw ToolError(std::string(Opcode == EFI_DEP_SOR ? "SOR" : Opcode == EFI_DEP_BEFORE ? "BEFORE" : "AFTER") +
                          " is not allowed in a PEI dependency expression");
        }
        if (Offset != 0) {
          throw ToolError("BEFORE, AFTER and SOR may only open an expression" + Where(Offset));
        }
        // SOR is a bare prefix that leaves Depth at 0, so a full expression must still follow it.
        if (Opcode == EFI_DEP_SOR) {
          Offset++;
          continue;
        }
        // The whole code is then 18 bytes: opcode, 16-byte GUID, END.
        if (Code.size() != 1 + sizeof(EFI_GUID) + 1) {
          throw ToolError("BEFORE and AFTER take one GUID and end the expression");
        }
        // Stands in for the result, so that the END check below finds its one value.
        Depth = 1;
        Offset += 1 + sizeof(EFI_GUID);
        continue;
      case EFI_DEP_PUSH:
        if (Code.size() - Offset < 1 + sizeof(EFI_GUID)) {
          throw ToolError("PUSH without its GUID" + Where(Offset));
        }
        // Skips the GUID only; the shared increment after the switch skips the opcode.
        Offset += sizeof(EFI_GUID);
        [[fallthrough]];
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        Depth++;
        MaxDepth = std::max(MaxDepth, Depth);
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR:
        if (Depth < 2) {
          throw ToolError("AND or OR with fewer than two operands" + Where(Offset));
        }
        Depth--;
        break;
      case EFI_DEP_NOT:
        if (Depth < 1) {
          throw ToolError("NOT without an operand" + Where(Offset));
        }
        break;
      case EFI_DEP_END:
        if (Offset + 1 != Code.size()) {
          throw ToolError("END before the last byte" + Where(Offset));
        }
        if (Depth != 1) {
          throw ToolError("the expression leaves " + std::to_string(Depth) + " values instead of one");
        }
        if (!Options.Dxe && MaxDepth > kPeiEvaluationStackEntries) {
          throw ToolError("the expression needs " + std::to_string(MaxDepth) +
                          " evaluation stack entries; PEI evaluates at most " +
                          std::to_string(kPeiEvaluationStackEntries));
        }
        return;
      default:
        throw ToolError("unknown opcode " + std::to_string(Opcode) + Where(Offset));
    }
    Offset++;
  }
  throw ToolError(Code.empty() ? "empty dependency expression" : "the dependency expression does not end with END");
}

// Reads one name and GUID per line into Names, replacing an entry of the same name. Blank and
// comment-only lines are skipped but still counted, so errors carry the true line number.
void ReadGuidNames(const std::string &Text, GuidNames &Names) {
  std::istringstream Lines(Text);
  std::string Line;
  unsigned Number = 0;
  while (std::getline(Lines, Line)) {
    Number++;
    // Without a '#', find gives npos and substr keeps the whole line.
    Line = Line.substr(0, Line.find('#'));
    std::istringstream Words(Line);
    std::string Name;
    std::string Guid;
    std::string Extra;
    if (!(Words >> Name)) {
      continue;
    }
    if (!(Words >> Guid) || (Words >> Extra)) {
      throw ToolError("expected \"NAME GUID\"", "", Number);
    }
    quiltool::ForInput("", [&] { Names[Name] = ParseGuid(Guid); }, Number);
  }
}

}  // namespace imagetool
