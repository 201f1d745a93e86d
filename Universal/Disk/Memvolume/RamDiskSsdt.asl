/*
  The table that goes with the NFIT of RAM disks: the NVDIMM root device,
  under which an operating system looks for the NFIT's ranges. Memvolume
  installs it with the first NFIT it builds and removes it with the last.
  Memvolume finds it in its own firmware file by the OEM table id.
*/
DefinitionBlock ("", "SSDT", 2, "CORAL ", "RamDisk ", 0x00001000)
{
  Scope (\_SB)
  {
    Device (NVDR)
    {
      Name (_HID, "ACPI0012")
      Method (_STA, 0, NotSerialized)
      {
        Return (0x0F)
      }
    }
  }
}
