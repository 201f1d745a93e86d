// Form sets in quil-dxe-run: the HII services and the form browser in the
// firmware, the platform language, the console at the terminal's size, and
// the form sets shown once the drivers run.
#pragma once

#include <HostFirmware/Harness.h>

#include <string>

namespace runforms {

// Takes the options of form sets; true when Argv[*Index] was one (and its
// value, moving *Index past it); one given without its value is refused
// (quiltool::CommandLineError).
bool ParseOption(int Argc, char **Argv, int *Index);
// Before the firmware starts: the console's first text mode is the
// terminal's size when the consoles are on the terminal.
void Prepare(hostfw::Config *Firmware);
// After it started: HII services, the form browser, the platform language.
bool Install();
// After the drivers: shows the form sets asked for; false when one could
// not be shown.
bool Show();

}  // namespace runforms
