/*
  A table that shares the driver's file with its SSDT in the tests: the
  driver must pass it by (it is not its OEM table id) and find the next.
*/
DefinitionBlock ("", "SSDT", 2, "CORAL ", "Other   ", 0x00000001)
{
  Name (\OTHR, 0x01)
}
