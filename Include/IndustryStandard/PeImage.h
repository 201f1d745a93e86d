/** @file
  PE/COFF and TE image layouts: DOS stub header, PE32 and PE32+ headers, data
  directories, section table, base relocations, debug directory and CodeView
  records, the resource directory, and the TE header that replaces the PE
  headers in execute-in-place images.
**/
#ifndef QUIL_PE_IMAGE_H_
#define QUIL_PE_IMAGE_H_

#include <Base.h>

// Describes, field by field, the on-disk bytes of an executable image, so that a loader can lay a
// struct over a buffer and read it directly. From the DOS header, e_lfanew leads to the PE
// signature and file header; the optional header's Magic then picks the 32-bit or 64-bit layout.
// SizeOfOptionalHeader leads on to the section table, and the data directories lead to
// relocations, debug records and resources. A TE image begins with its own signature and short
// header instead. The structs are packed to one byte, and the static_asserts stop the build if a
// size or checked offset moves.
#define EFI_IMAGE_DOS_SIGNATURE     SIGNATURE_16 ('M', 'Z')
#define EFI_IMAGE_NT_SIGNATURE      SIGNATURE_32 ('P', 'E', 0, 0)
#define EFI_TE_IMAGE_HEADER_SIGNATURE  SIGNATURE_16 ('V', 'Z')

#define IMAGE_FILE_MACHINE_ARM64    0xAA64
#define IMAGE_FILE_MACHINE_IA64     0x0200

//
// Subsystems.
//
#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION          10
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER  11
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER       12
#define EFI_IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER       13

//
// File header characteristics.
//
#define EFI_IMAGE_FILE_RELOCS_STRIPPED      0x0001
#define EFI_IMAGE_FILE_EXECUTABLE_IMAGE     0x0002
#define EFI_IMAGE_FILE_LINE_NUMS_STRIPPED   0x0004
#define EFI_IMAGE_FILE_LOCAL_SYMS_STRIPPED  0x0008
#define EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE  0x0020
#define EFI_IMAGE_FILE_32BIT_MACHINE        0x0100
#define EFI_IMAGE_FILE_DEBUG_STRIPPED       0x0200
#define EFI_IMAGE_FILE_SYSTEM               0x1000
#define EFI_IMAGE_FILE_DLL                  0x2000

// Magic is the first field of both optional headers, 0x18 bytes from the PE signature, so it can
// be read through either layout before the right one is known.
#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC  0x10B
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC  0x20B

//
// Data directory indices.
//
#define EFI_IMAGE_DIRECTORY_ENTRY_EXPORT      0
#define EFI_IMAGE_DIRECTORY_ENTRY_IMPORT      1
#define EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE    2
#define EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION   3
// Unlike the other directory entries, this one holds a file offset in VirtualAddress, not an RVA:
// the certificates are not mapped with the image.
#define EFI_IMAGE_DIRECTORY_ENTRY_SECURITY    4
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC   5
#define EFI_IMAGE_DIRECTORY_ENTRY_DEBUG       6
#define EFI_IMAGE_DIRECTORY_ENTRY_COPYRIGHT   7
#define EFI_IMAGE_DIRECTORY_ENTRY_GLOBALPTR   8
#define EFI_IMAGE_DIRECTORY_ENTRY_TLS         9
#define EFI_IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG 10

// This is the size of the array, not a promise that an image fills it. Index 5, for instance, is
// present only if NumberOfRvaAndSizes is at least 6.
#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES  16

//
// Section characteristics.
//
#define EFI_IMAGE_SCN_CNT_CODE                0x00000020
#define EFI_IMAGE_SCN_CNT_INITIALIZED_DATA    0x00000040
#define EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA  0x00000080
#define EFI_IMAGE_SCN_MEM_DISCARDABLE         0x02000000
#define EFI_IMAGE_SCN_MEM_NOT_CACHED          0x04000000
#define EFI_IMAGE_SCN_MEM_NOT_PAGED           0x08000000
#define EFI_IMAGE_SCN_MEM_SHARED              0x10000000
#define EFI_IMAGE_SCN_MEM_EXECUTE             0x20000000
#define EFI_IMAGE_SCN_MEM_READ                0x40000000
#define EFI_IMAGE_SCN_MEM_WRITE               0x80000000

// A name of exactly 8 characters fills the field and leaves no NUL, so comparisons and prints must
// be bounded by this size.
#define EFI_IMAGE_SIZEOF_SHORT_NAME  8

//
// Base relocation types (bits 12-15 of each entry; bits 0-11 are the page offset).
//
#define EFI_IMAGE_REL_BASED_ABSOLUTE   0
#define EFI_IMAGE_REL_BASED_HIGH       1
#define EFI_IMAGE_REL_BASED_LOW        2
// Adds the low 32 bits of the load delta to a 32-bit field.
#define EFI_IMAGE_REL_BASED_HIGHLOW    3
// Uses two entries: the 16-bit slot after it holds the low half of the address and is not a
// relocation itself, so a walker must step over both.
#define EFI_IMAGE_REL_BASED_HIGHADJ    4
#define EFI_IMAGE_REL_BASED_MIPS_JMPADDR  5
#define EFI_IMAGE_REL_BASED_ARM_MOV32T    7
// Shares the value 7 with the ARM type, so the Machine field has to decide the meaning; one switch
// cannot carry both as case labels.
#define EFI_IMAGE_REL_BASED_RISCV_LOW12I  7
#define EFI_IMAGE_REL_BASED_RISCV_LOW12S  8
// Adds the full 64-bit delta. An entry of 0xA010 splits into type 10 and page offset 0x010.
#define EFI_IMAGE_REL_BASED_DIR64      10

#define EFI_IMAGE_DEBUG_TYPE_CODEVIEW  2

// The first four bytes of a CodeView record tell which struct applies, and so where the file name
// begins: 16 bytes in for NB10, 24 for RSDS, 20 for MTOC.
#define CODEVIEW_SIGNATURE_NB10  SIGNATURE_32 ('N', 'B', '1', '0')
#define CODEVIEW_SIGNATURE_RSDS  SIGNATURE_32 ('R', 'S', 'D', 'S')
#define CODEVIEW_SIGNATURE_MTOC  SIGNATURE_32 ('M', 'T', 'O', 'C')

#pragma pack(push, 1)

typedef struct {
  UINT16    e_magic;
  UINT16    e_cblp;
  UINT16    e_cp;
  UINT16    e_crlc;
  UINT16    e_cparhdr;
  UINT16    e_minalloc;
  UINT16    e_maxalloc;
  UINT16    e_ss;
  UINT16    e_sp;
  UINT16    e_csum;
  UINT16    e_ip;
  UINT16    e_cs;
  UINT16    e_lfarlc;
  UINT16    e_ovno;
  UINT16    e_res[4];
  UINT16    e_oemid;
  UINT16    e_oeminfo;
  UINT16    e_res2[10];
  // File offset of the PE signature. It comes from the image, so it needs a bounds check before it
  // is followed; a 32-bit sum with a header size can wrap when the value is near 0xFFFFFFFF.
  UINT32    e_lfanew;
} EFI_IMAGE_DOS_HEADER;
static_assert (sizeof (EFI_IMAGE_DOS_HEADER) == 64, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_DOS_HEADER, e_lfanew) == 0x3C, "PE/COFF layout");

typedef struct {
  UINT16    Machine;
  UINT16    NumberOfSections;
  UINT32    TimeDateStamp;
  UINT32    PointerToSymbolTable;
  UINT32    NumberOfSymbols;
  // Locates the section table, which starts at PE offset + 4 + 20 + this value. With e_lfanew 0x80
  // and a 240-byte optional header that is 0x188. Using sizeof the struct instead goes wrong when
  // an image carries fewer directories.
  UINT16    SizeOfOptionalHeader;
  UINT16    Characteristics;
} EFI_IMAGE_FILE_HEADER;
static_assert (sizeof (EFI_IMAGE_FILE_HEADER) == 20, "PE/COFF layout");

typedef struct {
  // An RVA, that is, an offset from the address where the image is loaded.
  UINT32    VirtualAddress;
  UINT32    Size;
} EFI_IMAGE_DATA_DIRECTORY;
static_assert (sizeof (EFI_IMAGE_DATA_DIRECTORY) == 8, "PE/COFF layout");

typedef struct {
  UINT16                      Magic;
  UINT8                       MajorLinkerVersion;
  UINT8                       MinorLinkerVersion;
  UINT32                      SizeOfCode;
  UINT32                      SizeOfInitializedData;
  UINT32                      SizeOfUninitializedData;
  UINT32                      AddressOfEntryPoint;
  UINT32                      BaseOfCode;
  // BaseOfData and the 32-bit ImageBase together take the 8 bytes that the 64-bit layout gives to
  // ImageBase alone. SectionAlignment through DllCharacteristics therefore lie at the same offsets
  // in both layouts; from the stack sizes on they differ.
  UINT32                      BaseOfData;
  UINT32                      ImageBase;
  UINT32                      SectionAlignment;
  UINT32                      FileAlignment;
  UINT16                      MajorOperatingSystemVersion;
  UINT16                      MinorOperatingSystemVersion;
  UINT16                      MajorImageVersion;
  UINT16                      MinorImageVersion;
  UINT16                      MajorSubsystemVersion;
  UINT16                      MinorSubsystemVersion;
  UINT32                      Win32VersionValue;
  // Bytes the image spans in memory once its sections are placed, headers included; it can exceed
  // the file's size.
  UINT32                      SizeOfImage;
  UINT32                      SizeOfHeaders;
  // Authenticode hashing leaves out this field and the security directory entry, since both change
  // when an image is signed.
  UINT32                      CheckSum;
  UINT16                      Subsystem;
  UINT16                      DllCharacteristics;
  UINT32                      SizeOfStackReserve;
  UINT32                      SizeOfStackCommit;
  UINT32                      SizeOfHeapReserve;
  UINT32                      SizeOfHeapCommit;
  UINT32                      LoaderFlags;
  UINT32                      NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY    DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER32;
static_assert (sizeof (EFI_IMAGE_OPTIONAL_HEADER32) == 224, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96, "PE/COFF layout");

typedef struct {
  UINT16                      Magic;
  UINT8                       MajorLinkerVersion;
  UINT8                       MinorLinkerVersion;
  UINT32                      SizeOfCode;
  UINT32                      SizeOfInitializedData;
  UINT32                      SizeOfUninitializedData;
  UINT32                      AddressOfEntryPoint;
  UINT32                      BaseOfCode;
  UINT64                      ImageBase;
  UINT32                      SectionAlignment;
  UINT32                      FileAlignment;
  UINT16                      MajorOperatingSystemVersion;
  UINT16                      MinorOperatingSystemVersion;
  UINT16                      MajorImageVersion;
  UINT16                      MinorImageVersion;
  UINT16                      MajorSubsystemVersion;
  UINT16                      MinorSubsystemVersion;
  UINT32                      Win32VersionValue;
  UINT32                      SizeOfImage;
  UINT32                      SizeOfHeaders;
  UINT32                      CheckSum;
  UINT16                      Subsystem;
  UINT16                      DllCharacteristics;
  UINT64                      SizeOfStackReserve;
  UINT64                      SizeOfStackCommit;
  UINT64                      SizeOfHeapReserve;
  UINT64                      SizeOfHeapCommit;
  UINT32                      LoaderFlags;
  // Must be read at this layout's own offset, 0x84 from the PE signature against 0x74 in the
  // 32-bit form.
  UINT32                      NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY    DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER64;
static_assert (sizeof (EFI_IMAGE_OPTIONAL_HEADER64) == 240, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112, "PE/COFF layout");

typedef struct {
  UINT32                         Signature;
  EFI_IMAGE_FILE_HEADER          FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32    OptionalHeader;
} EFI_IMAGE_NT_HEADERS32;
static_assert (sizeof (EFI_IMAGE_NT_HEADERS32) == 248, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader) == 0x18, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.NumberOfRvaAndSizes) == 0x74, "PE/COFF layout");
// Entry 6 is the debug directory: 0x18 + 96 + 6 * 8 = 0xA8.
static_assert (OFFSET_OF (EFI_IMAGE_NT_HEADERS32, OptionalHeader.DataDirectory[6]) == 0xA8, "PE/COFF layout");

typedef struct {
  UINT32                         Signature;
  EFI_IMAGE_FILE_HEADER          FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64    OptionalHeader;
} EFI_IMAGE_NT_HEADERS64;
static_assert (sizeof (EFI_IMAGE_NT_HEADERS64) == 264, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.NumberOfRvaAndSizes) == 0x84, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_NT_HEADERS64, OptionalHeader.DataDirectory[6]) == 0xB8, "PE/COFF layout");

// Size of the optional header without its directories: 224 - 8 * 16 = 96. The 64-bit counterpart
// gives 240 - 128 = 112.
#define EFI_IMAGE_SIZEOF_NT_OPTIONAL32_HEADER  (sizeof (EFI_IMAGE_OPTIONAL_HEADER32) - sizeof (EFI_IMAGE_DATA_DIRECTORY) * EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES)
#define EFI_IMAGE_SIZEOF_NT_OPTIONAL64_HEADER  (sizeof (EFI_IMAGE_OPTIONAL_HEADER64) - sizeof (EFI_IMAGE_DATA_DIRECTORY) * EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES)

typedef struct {
  UINT8     Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  union {
    UINT32    PhysicalAddress;
    // Bytes the section takes in memory. Where it exceeds SizeOfRawData the rest must be zeroed:
    // 0x1800 against 0x1000 leaves 0x800 zero bytes.
    UINT32    VirtualSize;
  } Misc;
  UINT32    VirtualAddress;
  // Rounded up to FileAlignment in the file, so it may also be larger than VirtualSize.
  UINT32    SizeOfRawData;
  UINT32    PointerToRawData;
  UINT32    PointerToRelocations;
  UINT32    PointerToLinenumbers;
  UINT16    NumberOfRelocations;
  UINT16    NumberOfLinenumbers;
  UINT32    Characteristics;
} EFI_IMAGE_SECTION_HEADER;
static_assert (sizeof (EFI_IMAGE_SECTION_HEADER) == 40, "PE/COFF layout");

///
/// Header of one block of base relocations; 16-bit entries follow it.
///
typedef struct {
  // RVA of the page; the 12-bit offset in each entry is added to it.
  UINT32    VirtualAddress;
  // Counts this 8-byte header too, so a block holds (SizeOfBlock - 8) / 2 entries: 0x18 gives 8. A
  // value below 8 would make that subtraction wrap, and 0 would keep a walker on the same block
  // forever.
  UINT32    SizeOfBlock;
} EFI_IMAGE_BASE_RELOCATION;
static_assert (sizeof (EFI_IMAGE_BASE_RELOCATION) == 8, "PE/COFF layout");

typedef struct {
  UINT32    Characteristics;
  UINT32    TimeDateStamp;
  UINT16    MajorVersion;
  UINT16    MinorVersion;
  UINT32    Type;
  UINT32    SizeOfData;
  // Where the debug data lies in the loaded image, while FileOffset places it in the raw file; 0
  // here means the data is not mapped.
  UINT32    RVA;
  UINT32    FileOffset;
} EFI_IMAGE_DEBUG_DIRECTORY_ENTRY;
static_assert (sizeof (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type) == 0x0C, "PE/COFF layout");
static_assert (OFFSET_OF (EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, RVA) == 0x14, "PE/COFF layout");

///
/// CodeView records; the NUL-terminated file name follows each.
///
typedef struct {
  UINT32    Signature;
  UINT32    Unknown;
  UINT32    Unknown2;
  UINT32    Unknown3;
} EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY;
static_assert (sizeof (EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) == 16, "PE/COFF layout");

typedef struct {
  UINT32    Signature;
  UINT32    Unknown;
  UINT32    Unknown2;
  UINT32    Unknown3;
  UINT32    Unknown4;
  UINT32    Unknown5;
} EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY;
static_assert (sizeof (EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) == 24, "PE/COFF layout");

typedef struct {
  UINT32    Signature;
  UINT8     MachOUuid[16];
} EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY;
static_assert (sizeof (EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) == 20, "PE/COFF layout");

//
// Resource directory (used to find the "HII" resource).
//
typedef struct {
  UINT32    Characteristics;
  UINT32    TimeDateStamp;
  UINT16    MajorVersion;
  UINT16    MinorVersion;
  // Named entries come first and ID entries follow in the same array, right after this 16-byte
  // header. The total is the sum of both counts.
  UINT16    NumberOfNamedEntries;
  UINT16    NumberOfIdEntries;
} EFI_IMAGE_RESOURCE_DIRECTORY;
static_assert (sizeof (EFI_IMAGE_RESOURCE_DIRECTORY) == 16, "PE/COFF layout");

///
/// Name and offset words; bit 31 of Name marks a string name, bit 31 of
/// OffsetToData a subdirectory (offsets are from the directory start).
///
typedef struct {
  UINT32    Name;
  // With bit 31 clear, the offset leads to an EFI_IMAGE_RESOURCE_DATA_ENTRY. The bit must be
  // masked off before use: 0x80000018 is a subdirectory at 0x18.
  UINT32    OffsetToData;
} EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY;
static_assert (sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8, "PE/COFF layout");

#define EFI_IMAGE_RESOURCE_NAME_IS_STRING   0x80000000
#define EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY  0x80000000

typedef struct {
  // Counts CHAR16 units, not bytes, and the string has no NUL. String[1] only marks its start, so
  // "HII" occupies 2 + 3 * 2 = 8 bytes.
  UINT16    Length;
  CHAR16    String[1];
} EFI_IMAGE_RESOURCE_DIRECTORY_STRING;
static_assert (sizeof (EFI_IMAGE_RESOURCE_DIRECTORY_STRING) == 4, "PE/COFF layout");

typedef struct {
  // An RVA, unlike the field of the same name in the directory entry, which counts from the start
  // of the resource directory.
  UINT32    OffsetToData;
  UINT32    Size;
  UINT32    CodePage;
  UINT32    Reserved;
} EFI_IMAGE_RESOURCE_DATA_ENTRY;
static_assert (sizeof (EFI_IMAGE_RESOURCE_DATA_ENTRY) == 16, "PE/COFF layout");

///
/// Terse executable header: replaces the DOS and PE headers; the section table
/// follows it. Offsets inside the image move by StrippedSize - sizeof (header).
///
typedef struct {
  UINT16                      Signature;
  UINT16                      Machine;
  UINT8                       NumberOfSections;
  UINT8                       Subsystem;
  // Number of bytes removed from the front of the original file. With 0x1C0 stripped, data once at
  // 0x400 is now at 0x400 - 0x1C0 + 0x28 = 0x268. The addresses in this header and the section
  // table still refer to the original layout.
  UINT16                      StrippedSize;
  UINT32                      AddressOfEntryPoint;
  UINT32                      BaseOfCode;
  UINT64                      ImageBase;
  EFI_IMAGE_DATA_DIRECTORY    DataDirectory[2];
} EFI_TE_IMAGE_HEADER;
static_assert (sizeof (EFI_TE_IMAGE_HEADER) == 40, "PI layout");
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, StrippedSize) == 6, "PI layout");
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, ImageBase) == 16, "PI layout");
static_assert (OFFSET_OF (EFI_TE_IMAGE_HEADER, DataDirectory) == 24, "PI layout");

// The TE header keeps just two directories and numbers them itself, so the PE indices 5 and 6
// would run past its array.
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC  0
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG      1

#pragma pack(pop)

///
/// One view of the header found at the PE offset.
///
typedef union {
  // All members hold the same address. The signature, and for PE the Magic, must be checked before
  // choosing between Pe32, Pe32Plus and Te.
  EFI_IMAGE_NT_HEADERS32    *Pe32;
  EFI_IMAGE_NT_HEADERS64    *Pe32Plus;
  EFI_TE_IMAGE_HEADER       *Te;
  // Byte pointer for offset arithmetic, where the typed members would step by whole headers.
  UINT8                     *Raw;
} EFI_IMAGE_OPTIONAL_HEADER_PTR_UNION;

#endif // QUIL_PE_IMAGE_H_
