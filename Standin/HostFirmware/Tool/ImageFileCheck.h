// What quil-dxe-run checks of an image file before the host firmware loads
// it: that the file holds everything its headers describe (a cut-short
// shared object would fault inside the dynamic loader, which also runs its
// initializers), and that it is a DXE driver or application: a shared
// object of the host build exporting its entry symbol, or a PE32+ image
// for x64 with a DXE subsystem that does not name another phase.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quildxerun {

// "" when the image may be loaded; otherwise what is wrong with it, as a
// sentence fragment after the file name.
std::string ImageFileProblem(const std::vector<uint8_t> &File, const std::string &Entry);

}  // namespace quildxerun
