/* The smallest image the queries can be tried on: lld-link makes it a
   PE32/PE32+ application with a CodeView (RSDS) debug record. */
int FixtureEntry (void *ImageHandle, void *SystemTable)
{
  (void)ImageHandle;
  (void)SystemTable;
  return 0;
}
