/** @file
  Hand-off blocks (HOBs): the list in which the PEI phase records memory,
  resources, firmware volumes and module data for the DXE phase.

  The list is a contiguous run of HOBs starting with the hand-off information
  table and ending with an end-of-list HOB. Every HOB starts with the generic
  header; its length (header included) is a multiple of 8.
**/
#ifndef QUIL_PI_HOB_H_
#define QUIL_PI_HOB_H_

#include <Uefi/UefiMultiPhase.h>
#include <Pi/PiBootMode.h>

//
// HOB types.
//
#define EFI_HOB_TYPE_HANDOFF              0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION    0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR  0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION       0x0004
#define EFI_HOB_TYPE_FV                   0x0005
#define EFI_HOB_TYPE_CPU                  0x0006
#define EFI_HOB_TYPE_MEMORY_POOL          0x0007
#define EFI_HOB_TYPE_FV2                  0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED     0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE         0x000B
#define EFI_HOB_TYPE_UNUSED               0xFFFE
// A walk stops at this value, which fills the whole 16-bit HobType field. Test for it before
// stepping on, since nothing in the list follows the HOB that carries it.
#define EFI_HOB_TYPE_END_OF_HOB_LIST      0xFFFF

/// Version of the hand-off information table.
#define EFI_HOB_HANDOFF_TABLE_VERSION  0x0009

//
// Resource types of a resource descriptor.
//
typedef UINT32 EFI_RESOURCE_TYPE;

// System memory is type zero, so a descriptor whose ResourceType was left zeroed reads as system
// memory.
#define EFI_RESOURCE_SYSTEM_MEMORY          0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO       0x00000001
#define EFI_RESOURCE_IO                     0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE        0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT  0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED        0x00000005
#define EFI_RESOURCE_IO_RESERVED            0x00000006
// One past the last type: values 0 to 6 name a resource, so a range check must use less-than.
#define EFI_RESOURCE_MAX_MEMORY_TYPE        0x00000007

//
// Resource attributes.
//
typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;

// Each attribute is a single bit and they are combined with OR: memory that is present,
// initialized and tested carries 0x1 | 0x2 | 0x4 = 0x7. The list is not in numeric order, so check
// every value here before giving a bit a new meaning.
#define EFI_RESOURCE_ATTRIBUTE_PRESENT                  0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED              0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED                   0x00000004
// The _PROTECTED bits tell the current state, while the matching _PROTECTABLE bits further down
// tell that the range is able to take that protection. A range can have the second without the
// first.
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED           0x00000080
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED          0x00000100
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED      0x00000200
#define EFI_RESOURCE_ATTRIBUTE_PERSISTENT               0x00800000
#define EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE            0x02000000
#define EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC           0x00000008
#define EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC         0x00000010
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1           0x00000020
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2           0x00000040
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE              0x00000400
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE        0x00000800
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE  0x00001000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE     0x00002000
#define EFI_RESOURCE_ATTRIBUTE_16_BIT_IO                0x00004000
#define EFI_RESOURCE_ATTRIBUTE_32_BIT_IO                0x00008000
#define EFI_RESOURCE_ATTRIBUTE_64_BIT_IO                0x00010000
#define EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED        0x00020000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTED      0x00040000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE    0x00080000
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE         0x00100000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE        0x00200000
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE    0x00400000
#define EFI_RESOURCE_ATTRIBUTE_PERSISTABLE              0x01000000

#pragma pack(push, 1)

// This common prefix lets code step over a HOB whose type it does not know. HobLength has 16 bits
// and is a multiple of 8, so one HOB spans at most 65528 bytes, header included.
typedef struct {
  UINT16    HobType;
  UINT16    HobLength;
  // Brings the header to 8 bytes. Under pack(1) no padding is added, so this field is what puts
  // the 64-bit members of the HOBs below on offsets divisible by 8.
  UINT32    Reserved;
} EFI_HOB_GENERIC_HEADER;
static_assert (sizeof (EFI_HOB_GENERIC_HEADER) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_GENERIC_HEADER, HobLength) == 2, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_GENERIC_HEADER, Reserved) == 4, "PI layout");

///
/// The first HOB of every list (PHIT): the memory the list may grow into.
///
typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  UINT32                    Version;
  // Has to be 4 bytes wide: it starts at 12 and EfiMemoryTop must start at 16, which the asserts
  // below check.
  EFI_BOOT_MODE             BootMode;
  EFI_PHYSICAL_ADDRESS      EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS      EfiMemoryBottom;
  // The free range lies between EfiFreeMemoryBottom and this address. New HOBs use it up from the
  // bottom and page allocations from the top, so a request fits only while the two bounds do not
  // cross.
  EFI_PHYSICAL_ADDRESS      EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS      EfiFreeMemoryBottom;
  // An absolute address like the four above it, not an offset. If the list is copied elsewhere,
  // these fields still point into the old memory until they are rewritten.
  EFI_PHYSICAL_ADDRESS      EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
static_assert (sizeof (EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, Version) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryBottom) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryTop) == 32, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom) == 40, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48, "PI layout");

///
/// What a memory-allocation HOB describes; Name is zero, or says what the
/// memory holds (stack, module).
///
typedef struct {
  EFI_GUID                Name;
  EFI_PHYSICAL_ADDRESS    MemoryBaseAddress;
  UINT64                  MemoryLength;
  // The enumeration is stored directly in the record, so its size is part of the layout. With any
  // width but 4 bytes the total would no longer be 40, hence the separate assert on the type
  // below.
  EFI_MEMORY_TYPE         MemoryType;
  // Fills bytes 36 to 39, so that the descriptor is 40 bytes and the HOB around it 48, a multiple
  // of 8.
  UINT8                   Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;
static_assert (sizeof (EFI_MEMORY_TYPE) == 4, "memory types are 32-bit");
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40, "PI layout");

// General form of an allocation HOB. The stack and module forms share its HobType and its first 48
// bytes, so a reader can treat all three alike and look at Name only when it needs to know which
// one it has.
typedef struct {
  EFI_HOB_GENERIC_HEADER              Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER    AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION) == 48, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.Name) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryBaseAddress) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryLength) == 32, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryType) == 40, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.Reserved) == 44, "PI layout");

/// The stack of the boot processor (Name is EFI_HOB_MEMORY_ALLOC_STACK_GUID).
typedef struct {
  EFI_HOB_GENERIC_HEADER              Header;
  // Same layout as EFI_HOB_MEMORY_ALLOCATION. Neither type nor length sets a stack HOB apart, only
  // the GUID in Name.
  EFI_HOB_MEMORY_ALLOCATION_HEADER    AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION_STACK;
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_STACK) == 48, "PI layout");

/// A loaded module (Name is EFI_HOB_MEMORY_ALLOC_MODULE_GUID).
typedef struct {
  EFI_HOB_GENERIC_HEADER              Header;
  // Sits at offset 8 just like AllocDescriptor in the other two forms, though the member is named
  // differently here.
  EFI_HOB_MEMORY_ALLOCATION_HEADER    MemoryAllocationHeader;
  // Starts where the general form ends, at 8 + 40 = 48. Check the Name GUID in the descriptor
  // before reading it, because a plain allocation HOB is over at that point and the next HOB
  // begins there.
  EFI_GUID                            ModuleName;
  EFI_PHYSICAL_ADDRESS                EntryPoint;
} EFI_HOB_MEMORY_ALLOCATION_MODULE;
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION_MODULE, ModuleName) == 48, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION_MODULE, EntryPoint) == 64, "PI layout");

// Describes one physical range, which runs from PhysicalStart up to but not including
// PhysicalStart + ResourceLength. ResourceType says what is there, and ResourceAttribute holds the
// bits defined above.
typedef struct {
  EFI_HOB_GENERIC_HEADER         Header;
  EFI_GUID                       Owner;
  EFI_RESOURCE_TYPE              ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE    ResourceAttribute;
  EFI_PHYSICAL_ADDRESS           PhysicalStart;
  UINT64                         ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;
static_assert (sizeof (EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, Owner) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, ResourceAttribute) == 28, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40, "PI layout");

///
/// A GUID extension HOB: the creator's data follows the name.
///
typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  // Tells whose data follows, and with it the format of that data. The data starts at offset 24,
  // which leaves at most 65528 - 24 = 65504 bytes for it in one HOB.
  EFI_GUID                  Name;
} EFI_HOB_GUID_TYPE;
static_assert (sizeof (EFI_HOB_GUID_TYPE) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_GUID_TYPE, Name) == 8, "PI layout");

// Only locates a volume by address and length; the volume's contents are not part of the HOB.
typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  EFI_PHYSICAL_ADDRESS      BaseAddress;
  UINT64                    Length;
} EFI_HOB_FIRMWARE_VOLUME;
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME, BaseAddress) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME, Length) == 16, "PI layout");

///
/// A firmware volume found inside a file of another volume.
///
typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  EFI_PHYSICAL_ADDRESS      BaseAddress;
  UINT64                    Length;
  // The members before this one match EFI_HOB_FIRMWARE_VOLUME, with BaseAddress at 8 and Length at
  // 16. The HOB types differ, however, so a search for one type does not find the other.
  EFI_GUID                  FvName;
  EFI_GUID                  FileName;
} EFI_HOB_FIRMWARE_VOLUME2;
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME2) == 56, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME2, FvName) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME2, FileName) == 40, "PI layout");

typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  // The number of address bits, not a byte count: 36 stands for 2^36 bytes, or 64 GiB.
  // SizeOfIoSpace counts in the same way.
  UINT8                     SizeOfMemorySpace;
  UINT8                     SizeOfIoSpace;
  // Pads the HOB from 10 to 16 bytes to keep its length a multiple of 8.
  UINT8                     Reserved[6];
} EFI_HOB_CPU;
static_assert (sizeof (EFI_HOB_CPU) == 16, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_CPU, SizeOfMemorySpace) == 8, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_CPU, SizeOfIoSpace) == 9, "PI layout");
static_assert (OFFSET_OF (EFI_HOB_CPU, Reserved) == 10, "PI layout");

///
/// A pool allocation of the PEI phase: the memory follows the header.
///
typedef struct {
  // There is no separate size field: HobLength covers the header and the memory after it. That
  // caps one pool allocation at 65528 - 8 = 65520 bytes.
  EFI_HOB_GENERIC_HEADER    Header;
} EFI_HOB_MEMORY_POOL;
static_assert (sizeof (EFI_HOB_MEMORY_POOL) == 8, "PI layout");

// Laid out exactly like EFI_HOB_FIRMWARE_VOLUME, so only HobType tells a capsule from a volume.
typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  EFI_PHYSICAL_ADDRESS      BaseAddress;
  UINT64                    Length;
} EFI_HOB_UEFI_CAPSULE;
static_assert (sizeof (EFI_HOB_UEFI_CAPSULE) == 24, "PI layout");

#pragma pack(pop)

///
/// One view of a HOB for every type.
///
typedef union {
  // Valid for every HOB. Read HobType through it first, then use the member for that type; the
  // union itself checks nothing.
  EFI_HOB_GENERIC_HEADER              *Header;
  EFI_HOB_HANDOFF_INFO_TABLE          *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION           *MemoryAllocation;
  EFI_HOB_MEMORY_ALLOCATION_STACK     *MemoryAllocationStack;
  EFI_HOB_MEMORY_ALLOCATION_MODULE    *MemoryAllocationModule;
  EFI_HOB_RESOURCE_DESCRIPTOR         *ResourceDescriptor;
  EFI_HOB_GUID_TYPE                   *Guid;
  EFI_HOB_FIRMWARE_VOLUME             *FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2            *FirmwareVolume2;
  EFI_HOB_CPU                         *Cpu;
  EFI_HOB_MEMORY_POOL                 *Pool;
  EFI_HOB_UEFI_CAPSULE                *Capsule;
  // For byte arithmetic: adding HobLength to this member moves all the views to the next HOB at
  // once.
  UINT8                               *Raw;
} EFI_PEI_HOB_POINTERS;

//
// Walking a list.
//
#define GET_HOB_TYPE(HobStart)    ((*(EFI_HOB_GENERIC_HEADER **) &(HobStart))->HobType)
// The argument's address is taken and its storage is read as a header pointer. It must therefore
// be a variable, not an expression, and may be a plain pointer or an EFI_PEI_HOB_POINTERS union.
#define GET_HOB_LENGTH(HobStart)  ((*(EFI_HOB_GENERIC_HEADER **) &(HobStart))->HobLength)
// Adds the current HOB's own length to its address: a hand-off table at 0x1000 with HobLength 56
// leads to 0x1038. A HOB with length 0 would lead back to itself, and the walk would not end.
#define GET_NEXT_HOB(HobStart)    (VOID *) (*(UINT8 **) &(HobStart) + GET_HOB_LENGTH (HobStart))
#define END_OF_HOB_LIST(HobStart)  (GET_HOB_TYPE (HobStart) == (UINT16) EFI_HOB_TYPE_END_OF_HOB_LIST)

/// The data of a GUID extension HOB, and its size.
#define GET_GUID_HOB_DATA(HobStart)  (VOID *) (*(UINT8 **) &(HobStart) + sizeof (EFI_HOB_GUID_TYPE))
// Meant only for a GUID extension HOB, whose length is at least 24. The result includes any
// padding: 10 bytes of data make 34, rounded up to 40, and this yields 16. Creators who need the
// exact size must store it in their data.
#define GET_GUID_HOB_DATA_SIZE(HobStart)  (UINT16) (GET_HOB_LENGTH (HobStart) - sizeof (EFI_HOB_GUID_TYPE))

#endif // QUIL_PI_HOB_H_
