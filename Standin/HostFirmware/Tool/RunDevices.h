// Devices and platform tables in quil-dxe-run, for the setup application and
// the drivers that read them: disks, network controllers, a display behind
// the console, SMBIOS tables and the PCD tokens.
#pragma once

#include <string>

namespace rundevices {

// Takes the device options; true when Argv[*Index] was one (and its value,
// moving *Index past it). A value that cannot serve is refused by name
// (quiltool::CommandLineError).
bool ParseOption(int Argc, char **Argv, int *Index);
// After the firmware started: the PCD tokens always, the rest as asked.
// False, with a message on stderr, when something cannot be put in place.
bool Install();
// After the run: the PCD tokens the images changed, on stderr.
void Report();

}  // namespace rundevices
