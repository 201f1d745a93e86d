// The death-test pattern of a failed assertion: the report line
// "ASSERT <file>(<line>): <expression text>", with the expression text
// matched literally.
#pragma once

#include <string>

inline std::string AssertPattern(const std::string& ExpressionText) {
  std::string Pattern = "ASSERT .*: ";
  for (char Char : ExpressionText) {
    if (std::string("\\^$.|?*+()[]{}").find(Char) != std::string::npos) {
      Pattern += '\\';
    }
    Pattern += Char;
  }
  return Pattern;
}
