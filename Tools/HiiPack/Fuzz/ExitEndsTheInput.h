// Built in front of the package tool's source in its fuzz target: the tool
// ends an input it refuses with std::exit, which here must end only that
// input. The target catches what this throws.
#pragma once

#include <cstdlib>

namespace std {
[[noreturn]] void QuilHiiPackExit(int Code);
}  // namespace std

#define exit(Code) QuilHiiPackExit(Code)
