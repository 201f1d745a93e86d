/** @file
  Firmware file system layout: FFS file headers (FFS2 and the large FFS3
  header), file types, attributes and states, and the section headers.
**/
#ifndef QUIL_PI_FIRMWARE_FILE_H_
#define QUIL_PI_FIRMWARE_FILE_H_

#include <Pi/PiFirmwareVolume.h>

// One byte each, because these types sit directly in the packed headers below. A wider type would
// move the fields after it and trip the layout asserts.
typedef UINT8  EFI_FV_FILETYPE;
typedef UINT8  EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8  EFI_FFS_FILE_STATE;
typedef UINT8  EFI_SECTION_TYPE;

//
// File types.
//
#define EFI_FV_FILETYPE_ALL                    0x00
#define EFI_FV_FILETYPE_RAW                    0x01
#define EFI_FV_FILETYPE_FREEFORM               0x02
#define EFI_FV_FILETYPE_SECURITY_CORE          0x03
#define EFI_FV_FILETYPE_PEI_CORE               0x04
#define EFI_FV_FILETYPE_DXE_CORE               0x05
#define EFI_FV_FILETYPE_PEIM                   0x06
#define EFI_FV_FILETYPE_DRIVER                 0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER   0x08
#define EFI_FV_FILETYPE_APPLICATION            0x09
#define EFI_FV_FILETYPE_MM                     0x0A
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE  0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE        0x0C
#define EFI_FV_FILETYPE_MM_CORE                0x0D
#define EFI_FV_FILETYPE_MM_STANDALONE          0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE     0x0F
#define EFI_FV_FILETYPE_OEM_MIN                0xC0
#define EFI_FV_FILETYPE_OEM_MAX                0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN              0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX              0xEF
// A pad file shares its value with the start of the FFS range, so a test against
// EFI_FV_FILETYPE_FFS_MIN and EFI_FV_FILETYPE_FFS_MAX takes in pad files as well.
#define EFI_FV_FILETYPE_FFS_PAD                0xF0
#define EFI_FV_FILETYPE_FFS_MIN                0xF0
#define EFI_FV_FILETYPE_FFS_MAX                0xFF

///
/// Search type of the FV PPI that selects every file the PEI dispatcher may run.
///
#define PEI_FV_FILETYPE_DISPATCHABLE           0xFF

//
// File attributes.
//
#define FFS_ATTRIB_LARGE_FILE         0x01
// Widens the alignment field below. It lies outside that field's mask, so a reader that looks at
// the mask alone cannot tell the two sets of alignments apart.
#define FFS_ATTRIB_DATA_ALIGNMENT_2   0x02
#define FFS_ATTRIB_FIXED              0x04
// Bits 3 to 5 hold an alignment code, not a byte count. Attributes 0x28 masked with 0x38 and
// shifted right by 3 gives code 5.
#define FFS_ATTRIB_DATA_ALIGNMENT     0x38
#define FFS_ATTRIB_DATA_ALIGNMENT_SHIFT  3
#define FFS_ATTRIB_CHECKSUM           0x40

//
// File states. A state is written by clearing bits (erase polarity 1) or by
// setting them (polarity 0); the highest bit set, in the volume's sense, decides.
//
#define EFI_FILE_HEADER_CONSTRUCTION  0x01
// Worked case with erase polarity 1: the erased byte is 0xFF, and clearing the construction,
// header-valid and data-valid bits in turn leaves 0xF8. Inverted, that is 0x07, whose highest bit
// is 0x04, so the file counts as EFI_FILE_DATA_VALID.
#define EFI_FILE_HEADER_VALID         0x02
#define EFI_FILE_DATA_VALID           0x04
// Outranks EFI_FILE_DATA_VALID in the highest-bit rule although the file's contents still count
// until it is deleted. Code that looks for live files has to accept both states.
#define EFI_FILE_MARKED_FOR_UPDATE    0x08
#define EFI_FILE_DELETED              0x10
#define EFI_FILE_HEADER_INVALID       0x20

///
/// File checksum byte of a file whose attributes lack FFS_ATTRIB_CHECKSUM.
///
#define FFS_FIXED_CHECKSUM  0xAA

#define FFS_FILE_SIZE_LIMIT     0x00FFFFFF
// For sections this value doubles as the mark of the extended header (see IS_SECTION2), so the
// largest size a short section header can state for itself is 0xFFFFFE.
#define SECTION_SIZE_LIMIT      0x00FFFFFF

#pragma pack(push, 1)

// Two independent 8-bit checksums that can also be read or written as one 16-bit value. On a
// little-endian machine Header is the low byte of Checksum16.
typedef union {
  struct {
    UINT8    Header;
    UINT8    File;
  } Checksum;
  UINT16    Checksum16;
} EFI_FFS_INTEGRITY_CHECK;
static_assert (sizeof (EFI_FFS_INTEGRITY_CHECK) == 2, "PI layout");

// The fields add up to 16 + 2 + 1 + 1 + 3 + 1 = 24 bytes with no padding. The file's contents
// start right after them unless FFS_ATTRIB_LARGE_FILE selects the longer header.
typedef struct {
  EFI_GUID                   Name;
  EFI_FFS_INTEGRITY_CHECK    IntegrityCheck;
  EFI_FV_FILETYPE            Type;
  EFI_FFS_FILE_ATTRIBUTES    Attributes;
  // A byte array because there is no 24-bit integer type. Read it through FFS_FILE_SIZE, which
  // puts the bytes together; the size counts the header too.
  UINT8                      Size[3];
  // Changes during the file's life while the rest of the header stays put, which is why the header
  // checksum is computed as if this byte were zero.
  EFI_FFS_FILE_STATE         State;
} EFI_FFS_FILE_HEADER;
static_assert (sizeof (EFI_FFS_FILE_HEADER) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, IntegrityCheck) == 16, "PI layout");
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, Type) == 18, "PI layout");
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, Attributes) == 19, "PI layout");
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, Size) == 20, "PI layout");
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, State) == 23, "PI layout");

///
/// Header of a large file (FFS3): Size holds 0xFFFFFF... and ExtendedSize the real size.
///
typedef struct {
  // The first 24 bytes repeat EFI_FFS_FILE_HEADER field for field. A reader can therefore start
  // with the short type, test Attributes, and switch to this one without moving the pointer.
  EFI_GUID                   Name;
  EFI_FFS_INTEGRITY_CHECK    IntegrityCheck;
  EFI_FV_FILETYPE            Type;
  EFI_FFS_FILE_ATTRIBUTES    Attributes;
  UINT8                      Size[3];
  EFI_FFS_FILE_STATE         State;
  UINT64                     ExtendedSize;
} EFI_FFS_FILE_HEADER2;
static_assert (sizeof (EFI_FFS_FILE_HEADER2) == 32, "PI layout");
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER2, ExtendedSize) == 24, "PI layout");

//
// Section types.
//
#define EFI_SECTION_ALL                    0x00
// Types 0x01 to 0x03 wrap further sections, so a search for a leaf has to open them and look
// inside. The types from 0x10 up are leaves.
#define EFI_SECTION_COMPRESSION            0x01
#define EFI_SECTION_GUID_DEFINED           0x02
#define EFI_SECTION_DISPOSABLE             0x03
#define EFI_SECTION_PE32                   0x10
#define EFI_SECTION_PIC                    0x11
#define EFI_SECTION_TE                     0x12
// The contents of the depex sections are dependency programs made of the EFI_DEP_ opcodes in
// PiDependency.h. The DXE, PEI and MM phases each have a type of their own, so one file can carry
// several.
#define EFI_SECTION_DXE_DEPEX              0x13
#define EFI_SECTION_VERSION                0x14
#define EFI_SECTION_USER_INTERFACE         0x15
#define EFI_SECTION_COMPATIBILITY16        0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE  0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID  0x18
#define EFI_SECTION_RAW                    0x19
#define EFI_SECTION_PEI_DEPEX              0x1B
#define EFI_SECTION_MM_DEPEX               0x1C

///
/// Common section header; Size 0xFFFFFF means the real size follows (EFI_COMMON_SECTION_HEADER2).
///
typedef struct {
  // Counts the header as well as the data. The next section starts at the following 4-byte
  // boundary: a section of 0x15 bytes is followed by one at offset 0x18.
  UINT8               Size[3];
  EFI_SECTION_TYPE    Type;
} EFI_COMMON_SECTION_HEADER;
static_assert (sizeof (EFI_COMMON_SECTION_HEADER) == 4, "PI layout");

typedef struct {
  UINT8               Size[3];
  EFI_SECTION_TYPE    Type;
  // Adds four bytes in front of the data, so the contents begin at offset 8 instead of 4. Code
  // that skips a header must first choose between the two forms.
  UINT32              ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;
static_assert (sizeof (EFI_COMMON_SECTION_HEADER2) == 8, "PI layout");

//
// Leaf sections whose header is only the common header.
//
typedef EFI_COMMON_SECTION_HEADER   EFI_PE32_SECTION;
// Each name ending in 2 is the extended-header form of the name before it. Test IS_SECTION2 on the
// common header before casting to either.
typedef EFI_COMMON_SECTION_HEADER2  EFI_PE32_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_PIC_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_PIC_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_TE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_TE_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_DXE_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_DXE_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_PEI_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_PEI_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_MM_DEPEX_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_MM_DEPEX_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_RAW_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_RAW_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_FIRMWARE_VOLUME_IMAGE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_FIRMWARE_VOLUME_IMAGE_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_COMPATIBILITY16_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_COMPATIBILITY16_SECTION2;
typedef EFI_COMMON_SECTION_HEADER   EFI_DISPOSABLE_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_DISPOSABLE_SECTION2;

#define EFI_NOT_COMPRESSED         0x00
#define EFI_STANDARD_COMPRESSION   0x01

// The packing matters here: the compressed data begins at offset 9, directly after
// CompressionType. Natural alignment would round the size up to 12 and skip three bytes of data.
typedef struct {
  EFI_COMMON_SECTION_HEADER    CommonHeader;
  UINT32                       UncompressedLength;
  UINT8                        CompressionType;
} EFI_COMPRESSION_SECTION;
static_assert (sizeof (EFI_COMPRESSION_SECTION) == 9, "PI layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2    CommonHeader;
  UINT32                        UncompressedLength;
  UINT8                         CompressionType;
} EFI_COMPRESSION_SECTION2;
static_assert (sizeof (EFI_COMPRESSION_SECTION2) == 13, "PI layout");

// When set, the contents make no sense until the handler named by SectionDefinitionGuid has
// processed them. When clear, they can also be read as plain sections from DataOffset on.
#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED  0x01
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID    0x02

//
// Authentication status bits gathered while opening sections.
//
#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE  0x01
// These bits combine and are not an enumeration. 0x02 alone means signed and verified, while 0x02
// | 0x08 = 0x0A means signed but failed the test.
#define EFI_AUTH_STATUS_IMAGE_SIGNED       0x02
#define EFI_AUTH_STATUS_NOT_TESTED         0x04
#define EFI_AUTH_STATUS_TEST_FAILED        0x08
#define EFI_AUTH_STATUS_ALL                0x0F

typedef struct {
  EFI_COMMON_SECTION_HEADER    CommonHeader;
  EFI_GUID                     SectionDefinitionGuid;
  // Measured from the start of the section, not from the end of this structure. Any bytes between
  // offset 24 and DataOffset are a header private to the GUID's format.
  UINT16                       DataOffset;
  UINT16                       Attributes;
} EFI_GUID_DEFINED_SECTION;
static_assert (sizeof (EFI_GUID_DEFINED_SECTION) == 24, "PI layout");
static_assert (OFFSET_OF (EFI_GUID_DEFINED_SECTION, DataOffset) == 20, "PI layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2    CommonHeader;
  EFI_GUID                      SectionDefinitionGuid;
  // Also counted from the section start, so it is at least 28 here against 24 in the short form.
  UINT16                        DataOffset;
  UINT16                        Attributes;
} EFI_GUID_DEFINED_SECTION2;
static_assert (sizeof (EFI_GUID_DEFINED_SECTION2) == 28, "PI layout");
static_assert (OFFSET_OF (EFI_GUID_DEFINED_SECTION2, DataOffset) == 24, "PI layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER    CommonHeader;
  EFI_GUID                     SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION;
static_assert (sizeof (EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20, "PI layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2    CommonHeader;
  EFI_GUID                      SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION2;
static_assert (sizeof (EFI_FREEFORM_SUBTYPE_GUID_SECTION2) == 24, "PI layout");

///
/// User-interface and version sections; the string runs to the section end.
///
typedef struct {
  EFI_COMMON_SECTION_HEADER    CommonHeader;
  // One element stands for a string of any length, so sizeof already includes one character. A
  // two-character name with its terminator takes 4 + 3 * 2 = 10 bytes; take the real length from
  // the section size.
  CHAR16                       FileNameString[1];
} EFI_USER_INTERFACE_SECTION;
static_assert (sizeof (EFI_USER_INTERFACE_SECTION) == 6, "PI layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2    CommonHeader;
  CHAR16                        FileNameString[1];
} EFI_USER_INTERFACE_SECTION2;
static_assert (sizeof (EFI_USER_INTERFACE_SECTION2) == 10, "PI layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER    CommonHeader;
  // Puts the string at offset 6, so this section cannot be read through
  // EFI_USER_INTERFACE_SECTION.
  UINT16                       BuildNumber;
  CHAR16                       VersionString[1];
} EFI_VERSION_SECTION;
static_assert (sizeof (EFI_VERSION_SECTION) == 8, "PI layout");

typedef struct {
  EFI_COMMON_SECTION_HEADER2    CommonHeader;
  UINT16                        BuildNumber;
  CHAR16                        VersionString[1];
} EFI_VERSION_SECTION2;
static_assert (sizeof (EFI_VERSION_SECTION2) == 12, "PI layout");

#pragma pack(pop)

//
// Size fields: three little-endian bytes.
//
#define QUIL_SIZE24(Bytes) \
  ((UINT32) (Bytes)[0] | ((UINT32) (Bytes)[1] << 8) | ((UINT32) (Bytes)[2] << 16))
// The argument is expanded three times through QUIL_SIZE24, so pass an expression without side
// effects. Size bytes 34 12 00 (hex) give 0x001234.
#define FFS_FILE_SIZE(FfsFileHeaderPtr) \
  QUIL_SIZE24 (((EFI_FFS_FILE_HEADER *) (UINTN) (FfsFileHeaderPtr))->Size)
// Works on either header, since Attributes is at offset 19 in both. The attribute decides, not the
// Size field.
#define IS_FFS_FILE2(FfsFileHeaderPtr) \
  (((((EFI_FFS_FILE_HEADER *) (UINTN) (FfsFileHeaderPtr))->Attributes) & FFS_ATTRIB_LARGE_FILE) == FFS_ATTRIB_LARGE_FILE)
// Valid after IS_FFS_FILE2 holds; on a short header it would read the file's contents. The result
// keeps the low 32 bits of ExtendedSize, so it is exact for files below 4 GiB.
#define FFS_FILE2_SIZE(FfsFileHeaderPtr) \
  ((UINT32) (((EFI_FFS_FILE_HEADER2 *) (UINTN) (FfsFileHeaderPtr))->ExtendedSize))

#define SECTION_SIZE(SectionHeaderPtr) \
  QUIL_SIZE24 (((EFI_COMMON_SECTION_HEADER *) (UINTN) (SectionHeaderPtr))->Size)
#define IS_SECTION2(SectionHeaderPtr) \
  (SECTION_SIZE (SectionHeaderPtr) == 0x00FFFFFF)
// Valid after IS_SECTION2 holds; otherwise these four bytes belong to the section's own data.
#define SECTION2_SIZE(SectionHeaderPtr) \
  (((EFI_COMMON_SECTION_HEADER2 *) (UINTN) (SectionHeaderPtr))->ExtendedSize)

///
/// File information as the FV PPI's GetFileInfo returns it (natural layout).
///
typedef struct {
  // Declared after the pack is popped, so the compiler pads: three bytes after FileType, and four
  // at the end with 8-byte pointers. The asserts below fix that layout.
  EFI_GUID                  FileName;
  EFI_FV_FILETYPE           FileType;
  EFI_FV_FILE_ATTRIBUTES    FileAttributes;
  VOID                      *Buffer;
  UINT32                    BufferSize;
} EFI_FV_FILE_INFO;
static_assert (OFFSET_OF (EFI_FV_FILE_INFO, FileAttributes) == 20, "PI layout");
static_assert (OFFSET_OF (EFI_FV_FILE_INFO, Buffer) == 24 && sizeof (EFI_FV_FILE_INFO) == 40, "PI layout");

///
/// GetFileInfo2 adds the authentication status of the volume that holds the file.
///
typedef struct {
  EFI_GUID                  FileName;
  EFI_FV_FILETYPE           FileType;
  EFI_FV_FILE_ATTRIBUTES    FileAttributes;
  VOID                      *Buffer;
  UINT32                    BufferSize;
  // Takes the place of the tail padding in EFI_FV_FILE_INFO, so both structures are 40 bytes and
  // the size cannot tell them apart.
  UINT32                    AuthenticationStatus;
} EFI_FV_FILE_INFO2;
static_assert (OFFSET_OF (EFI_FV_FILE_INFO2, AuthenticationStatus) == 36 && sizeof (EFI_FV_FILE_INFO2) == 40, "PI layout");

#endif // QUIL_PI_FIRMWARE_FILE_H_
