// Test helpers around exported ACPI tables: a temporary folder to export
// into, and the ACPI project's own disassembler (`iasl -d`) as an outside
// reader of each file.
#pragma once

#include <string>

namespace acpistd {

// A new empty folder under the temporary folder, removed with its contents
// when the object goes.
class ExportFolder {
 public:
  ExportFolder();
  ~ExportFolder();
  ExportFolder(const ExportFolder &) = delete;
  ExportFolder &operator=(const ExportFolder &) = delete;
  const std::string &Path() const { return Folder; }

 private:
  std::string Folder;
};

struct Disassembly {
  bool Decoded = false;  // iasl ran and wrote a disassembly
  std::string Text;      // the .dsl it wrote
  std::string Log;       // what it printed
  // iasl found the table's checksum wrong (it says so in the text or the log).
  bool ChecksumComplaint() const;
};

// Runs `iasl -d` on one exported file (e.g. .../NFIT.dat); the disassembly
// lands beside it.
Disassembly Disassemble(const std::string &TableFile);

}  // namespace acpistd
