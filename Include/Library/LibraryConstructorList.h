/** @file
  The body of an image's ProcessLibraryConstructorList: the constructors of
  the libraries the image links, run in the order given, a library after the
  libraries it uses. Each must succeed; one that fails is named by its place
  in the list before the assertion stops the machine. A constructor takes
  the two arguments of the image's entry point, or none:

    RunLibraryConstructors (ImageHandle, SystemTable, DebugPortLibConstructor,
                            UefiBootServicesTableLibConstructor, UefiLibConstructor);

  A library whose failure the image's entry reports instead of an assertion
  (a module library that cannot get what it needs) is constructed on its own
  after the list, its status kept for the entry.
**/
#ifndef QUIL_LIBRARY_CONSTRUCTOR_LIST_H_
#define QUIL_LIBRARY_CONSTRUCTOR_LIST_H_

#include <Base.h>
#include <Library/DebugLib.h>

namespace LibraryConstructorList {

template <typename Handle, typename Table>
inline RETURN_STATUS
Call (
  RETURN_STATUS (EFIAPI *Constructor)(VOID),
  Handle,
  Table
  )
{
  return Constructor ();
}

template <typename Handle, typename Table>
inline RETURN_STATUS
Call (
  RETURN_STATUS (EFIAPI *Constructor)(Handle, Table),
  Handle  ImageHandle,
  Table   SystemTable
  )
{
  return Constructor (ImageHandle, SystemTable);
}

} // namespace LibraryConstructorList

template <typename Handle, typename Table, typename... Constructor>
inline VOID
RunLibraryConstructors (
  Handle          ImageHandle,
  Table           SystemTable,
  Constructor...  List
  )
{
  UINT32  Place = 0;

  (
   [&] {
    RETURN_STATUS  Status = LibraryConstructorList::Call (List, ImageHandle, SystemTable);
    if (RETURN_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Library constructor %u of the image's list: %r\n", Place, Status));
    }

    ASSERT_RETURN_ERROR (Status);
    Place++;
  } (), ...);
}

#endif // QUIL_LIBRARY_CONSTRUCTOR_LIST_H_
