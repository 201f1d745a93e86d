// Patterns for death tests. GoogleTest matches what a dying test printed
// against a POSIX extended regular expression, and the texts a test expects
// there (assertion expressions full of parentheses, pointers and sums) are
// full of that grammar's metacharacters: these build the pattern from the
// plain text, so that no test escapes by hand.
#pragma once

#include <string>
#include <string_view>

// A pattern that matches Text literally.
inline std::string RegexLiteral(std::string_view Text) {
  std::string Pattern;
  for (char Char : Text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(Char) != std::string_view::npos) Pattern += '\\';
    Pattern += Char;
  }
  return Pattern;
}

// The report line of a failed assertion, "ASSERT <file>(<line>): <text>",
// with this expression text (or the start of it).
inline std::string AssertText(std::string_view Expression) { return "ASSERT .*: " + RegexLiteral(Expression); }
