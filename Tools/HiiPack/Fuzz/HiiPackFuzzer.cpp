// Fuzz target: any bytes as the package tool's input, a string table, a
// form description or both, compiled into packages as the build does. An
// input the tool refuses ends with its message; anything else it does
// (a crash, a read out of bounds, a hang) is a finding.
//
// Input: byte 0 is 0 (strings), 1 (forms) or 2 (both, the strings first,
// then a line "%%", then the forms).
#include <Sim/Fuzz.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

int HiiPackMain(int Argc, char** Argv);

namespace {

struct Refused {};

// The text as a file the tool can open by name.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& Text) : Fd_(memfd_create("hiipack-input", 0)) {
    if (Fd_ >= 0 && write(Fd_, Text.data(), Text.size()) == (ssize_t)Text.size()) {
      Path_ = "/proc/self/fd/" + std::to_string(Fd_);
    }
  }
  ~MemoryFile() {
    if (Fd_ >= 0) close(Fd_);
  }
  const std::string& Path() const { return Path_; }

 private:
  int Fd_;
  std::string Path_;
};

}  // namespace

namespace std {
void QuilHiiPackExit(int) { throw Refused{}; }
}  // namespace std

extern "C" int QuilFuzzOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Data[0] > 2) {
    return -1;
  }
  std::string Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  std::string Strings, Forms;
  if (Data[0] == 0) {
    Strings = Text;
  } else if (Data[0] == 1) {
    Forms = Text;
  } else {
    size_t Split = Text.find("\n%%\n");
    Strings = Text.substr(0, Split);
    Forms = Split == std::string::npos ? "" : Text.substr(Split + 4);
  }
  MemoryFile StringFile(Strings), FormFile(Forms);
  std::vector<std::string> Arguments = {"HiiPack", "--name", "Fuzz", "--source", "/dev/null", "--header", "/dev/null"};
  if (Data[0] != 1) {
    Arguments.insert(Arguments.end(), {"--strings", StringFile.Path()});
  }
  if (Data[0] != 0) {
    Arguments.insert(Arguments.end(), {"--forms", FormFile.Path()});
  }
  std::vector<char*> Argv;
  for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  try {
    HiiPackMain((int)Arguments.size(), Argv.data());
  } catch (const Refused&) {
  }
  return 0;
}
