// Observing failed assertions of the system code without ending the test.
#pragma once

#include <Sim/Machine.h>

#include <functional>
#include <string>

namespace sim {

// Runs Fn until it stops; returns the expression text of the last
// "ASSERT <file>(<line>): <text>" line the stop left on the debug port, or
// "" when Fn returned normally or stopped without an assertion.
inline std::string StoppedAssertion(const std::function<void()>& Fn) {
  const Stop Result = RunUntilStop(Fn);
  if (!Result.Stopped) {
    return "";
  }
  const size_t Line = Result.DebugLog.rfind("ASSERT ");
  if (Line == std::string::npos) {
    return "";
  }
  const size_t Text = Result.DebugLog.find("): ", Line);
  const size_t End = Result.DebugLog.find('\n', Line);
  if (Text == std::string::npos || Text > End) {
    return "";
  }
  std::string Expression = Result.DebugLog.substr(Text + 3, End == std::string::npos ? std::string::npos : End - Text - 3);
  if (!Expression.empty() && Expression.back() == '\r') {
    Expression.pop_back();  // the print engine ends lines with CR LF
  }
  return Expression;
}

}  // namespace sim
