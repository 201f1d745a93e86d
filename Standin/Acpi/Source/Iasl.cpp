// The disassembler as an outside reader of exported tables, and the folder
// the tables go to.
#include <AcpiTables/TestSupport.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef QUIL_IASL
#error "QUIL_IASL must name the iasl program"
#endif

namespace acpistd {
namespace {

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

}  // namespace

ExportFolder::ExportFolder() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "quil-acpi-XXXXXX").string();
  if (mkdtemp(Pattern.data()) != nullptr) {
    Folder = Pattern;
  }
}

ExportFolder::~ExportFolder() {
  if (!Folder.empty()) {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }
}

bool Disassembly::ChecksumComplaint() const {
  return Text.find("Incorrect checksum") != std::string::npos || Log.find("Incorrect checksum") != std::string::npos;
}

Disassembly Disassemble(const std::string &TableFile) {
  // The names come from ExportFolder and ExportTables: a temporary folder
  // and table signatures, nothing a shell would read specially.
  std::filesystem::path Input(TableFile);
  std::string Prefix = (Input.parent_path() / Input.stem()).string();
  std::string LogFile = Prefix + ".iasl.log";
  std::string Command = std::string(QUIL_IASL) + " -p '" + Prefix + "' -d '" + TableFile + "' >'" + LogFile + "' 2>&1";
  Disassembly Result;
  int Status = std::system(Command.c_str());
  Result.Log = ReadText(LogFile);
  Result.Text = ReadText(Prefix + ".dsl");
  Result.Decoded = Status == 0 && !Result.Text.empty();
  return Result;
}

}  // namespace acpistd
