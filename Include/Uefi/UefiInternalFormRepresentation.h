/** @file
  HII packages and the Internal Forms Representation (IFR).

  Package-list and package headers, the string and forms package layouts, the
  IFR opcodes with their structures and flags, and the IFR extension opcodes
  (labels, banners, class and subclass) of the IFR extension GUID. Every
  structure is the byte layout the HII database and the form browser read, so
  each is packed and its size checked.
**/
#ifndef QUIL_UEFI_INTERNAL_FORM_REPRESENTATION_H_
#define QUIL_UEFI_INTERNAL_FORM_REPRESENTATION_H_

#include <Uefi/UefiBaseType.h>

// Gives setup forms and their strings as raw byte records that code overlays on a buffer or fills
// in place. A reader starts at a package list header, steps between packages by the length in the
// package header, and inside a forms package steps between opcodes by the length in the opcode
// header. The scope bit nests opcodes, so a question's options, defaults and conditions sit
// between it and its closing END. 16-bit identifiers join the parts: statements name strings by
// ID, and questions name the variable store that holds their value. Several structures describe
// just the fixed start of a longer record, so their sizeof is not the record's length.
typedef VOID    *EFI_HII_HANDLE;
// Points to writable characters. Writing const EFI_STRING makes the pointer constant, not the text
// it points to.
typedef CHAR16  *EFI_STRING;
// The identifier types from here to EFI_DEFAULT_ID are plain aliases of UINT16, so the compiler
// accepts a form ID where a question or string ID belongs. Check argument order by hand.
typedef UINT16  EFI_IMAGE_ID;
typedef UINT16  EFI_QUESTION_ID;
typedef UINT16  EFI_STRING_ID;
typedef UINT16  EFI_FORM_ID;
typedef UINT16  EFI_VARSTORE_ID;
typedef UINT16  EFI_ANIMATION_ID;
typedef UINT16  EFI_DEFAULT_ID;
typedef UINT32  EFI_HII_FONT_STYLE;

#pragma pack(push, 1)

//
// Package lists and packages.
//

typedef struct {
  EFI_GUID    PackageListGuid;
  // Byte count of the whole list, this header and the closing END package included. A list with
  // one 100-byte package holds 20 + 100 + 4 = 124, and its first package starts at offset 20.
  UINT32      PackageLength;
} EFI_HII_PACKAGE_LIST_HEADER;
static_assert (sizeof (EFI_HII_PACKAGE_LIST_HEADER) == 20, "UEFI layout");

typedef struct {
  // Length counts the 4 header bytes as well as the data, so adding it to the package's address
  // gives the next package. The two bit-fields share one 32-bit word with Length in the low bits:
  // the word 0x04000030 is a package of type 0x04 that is 0x30 = 48 bytes long. A length below 4
  // would stall or misplace a walk.
  UINT32    Length : 24;
  UINT32    Type   : 8;
  // UINT8  Data[...];
} EFI_HII_PACKAGE_HEADER;
static_assert (sizeof (EFI_HII_PACKAGE_HEADER) == 4, "UEFI layout");

// A filter value for asking about packages of any type, not a type that a stored package carries.
#define EFI_HII_PACKAGE_TYPE_ALL           0x00
#define EFI_HII_PACKAGE_TYPE_GUID          0x01
#define EFI_HII_PACKAGE_FORMS              0x02
#define EFI_HII_PACKAGE_STRINGS            0x04
#define EFI_HII_PACKAGE_FONTS              0x05
#define EFI_HII_PACKAGE_IMAGES             0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS       0x07
#define EFI_HII_PACKAGE_DEVICE_PATH        0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT    0x09
#define EFI_HII_PACKAGE_ANIMATIONS         0x0A
// Ends a package list. The package is a bare header, so its Length is 4, and a walk stops on this
// type as well as at the list's PackageLength.
#define EFI_HII_PACKAGE_END                0xDF
// The two SYSTEM values are the inclusive bounds of a range, not two separate package types.
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN  0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END    0xFF

///
/// Largest length the 24-bit package length field can hold.
///
#define EFI_HII_PACKAGE_MAX_LENGTH  0x00FFFFFF

typedef struct {
  EFI_HII_PACKAGE_HEADER    Header;
  // Tells the owners of GUID packages apart, since they share one package type. The payload starts
  // at offset 20 and is Header.Length - 20 bytes long.
  EFI_GUID                  Guid;
  // UINT8                  Data[...];
} EFI_HII_GUID_PACKAGE_HDR;
static_assert (sizeof (EFI_HII_GUID_PACKAGE_HDR) == 20, "UEFI layout");

//
// Forms package: the package header followed by IFR opcodes.
//

typedef struct {
  EFI_HII_PACKAGE_HEADER    Header;
  // EFI_IFR_OP_HEADER      OpCodeHeader;
} EFI_HII_FORM_PACKAGE_HDR;
static_assert (sizeof (EFI_HII_FORM_PACKAGE_HDR) == 4, "UEFI layout");

//
// Simple font package: the header, then the narrow glyphs, then the wide
// ones. A glyph is 8 (narrow) or 16 (wide) pixels by EFI_GLYPH_HEIGHT rows,
// one byte per row and 8 pixels, the leftmost pixel in the high bit.
//

#define EFI_GLYPH_HEIGHT  19
// Pixels in one glyph byte, and so the width of a narrow glyph. A wide glyph takes two such
// columns.
#define EFI_GLYPH_WIDTH   8

typedef struct {
  EFI_HII_PACKAGE_HEADER    Header;
  // This count also locates the wide glyphs, which have no offset field: they begin at 8 + 22 *
  // NumberOfNarrowGlyphs. With 95 narrow glyphs that is 8 + 2090 = 2098 bytes from the package
  // start.
  UINT16                    NumberOfNarrowGlyphs;
  UINT16                    NumberOfWideGlyphs;
  // EFI_NARROW_GLYPH       NarrowGlyphs[];
  // EFI_WIDE_GLYPH         WideGlyphs[];
} EFI_HII_SIMPLE_FONT_PACKAGE_HDR;
static_assert (sizeof (EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8, "UEFI layout");

typedef struct {
  CHAR16    UnicodeWeight;
  UINT8     Attributes;
  // One column of 19 row bytes. With the 2-byte character and the attribute byte this makes the
  // 22-byte stride of the narrow glyph array, so a change here shifts the glyphs after the first.
  UINT8     GlyphCol1[EFI_GLYPH_HEIGHT];
} EFI_NARROW_GLYPH;
static_assert (sizeof (EFI_NARROW_GLYPH) == 22, "UEFI layout");

//
// String package: header, then string blocks ended by an END block.
//

typedef struct {
  EFI_HII_PACKAGE_HEADER    Header;
  // Length of this header with the whole language tag. For "en-US" it is 46 + 6 = 52, while sizeof
  // gives 47 because it counts one tag byte.
  UINT32                    HdrSize;
  // Distance from the start of the package to the first string block. Use it rather than sizeof to
  // find the blocks, because the tag makes the header's length vary.
  UINT32                    StringInfoOffset;
  CHAR16                    LanguageWindow[16];
  // String ID, within this same package, of the language's readable name.
  EFI_STRING_ID             LanguageName;
  CHAR8                     Language[1];  ///< NUL-terminated ASCII tag; HdrSize covers it
} EFI_HII_STRING_PACKAGE_HDR;
// The odd size depends on the byte packing in force here. With natural alignment the compiler
// would round the structure up to 48.
static_assert (sizeof (EFI_HII_STRING_PACKAGE_HDR) == 47, "UEFI layout");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44, "UEFI layout");
static_assert (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) == 46, "UEFI layout");

typedef struct {
  // Selects the layout of the bytes that follow. Blocks have no common length field, so a walker
  // must know each type it meets to find the next block.
  UINT8    BlockType;
} EFI_HII_STRING_BLOCK;

// String IDs are not stored in the blocks. They are counted from 1 while walking up to this END
// block, so inserting or removing a block renumbers the strings behind it.
#define EFI_HII_SIBT_END                0x00
#define EFI_HII_SIBT_STRING_SCSU        0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT   0x11
#define EFI_HII_SIBT_STRINGS_SCSU       0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT  0x13
#define EFI_HII_SIBT_STRING_UCS2        0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT   0x15
#define EFI_HII_SIBT_STRINGS_UCS2       0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT  0x17
// Uses up one new ID and gives it the text of an earlier one, which avoids storing the same text
// twice.
#define EFI_HII_SIBT_DUPLICATE          0x20
// The skip blocks move the ID counter forward without any text. If the next ID is 5 and the count
// is 3, IDs 5 to 7 stay empty and the next string gets 8.
#define EFI_HII_SIBT_SKIP2              0x21
#define EFI_HII_SIBT_SKIP1              0x22
// The EXT blocks hold a second type byte and their own length, so a reader can step over an
// extended block that it does not understand. The number in the name is the width of that length
// in bytes.
#define EFI_HII_SIBT_EXT1               0x30
#define EFI_HII_SIBT_EXT2               0x31
#define EFI_HII_SIBT_EXT4               0x32
#define EFI_HII_SIBT_FONT               0x40

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  // First character of NUL-terminated text that runs on past the structure. "Hi" takes 1 + 3 * 2 =
  // 7 bytes. The text starts at an odd offset from the block, so it may be unaligned and is best
  // copied out before use as a CHAR16 array.
  CHAR16                  StringText[1];
} EFI_HII_SIBT_STRING_UCS2_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_STRING_UCS2_BLOCK) == 3, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  UINT16                  StringCount;
  // StringCount texts stand back to back, each with its own NUL. Finding the next block means
  // scanning through that many terminators, and the ID counter rises by StringCount.
  CHAR16                  StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_STRINGS_UCS2_BLOCK) == 5, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  // Refers to a font that a FONT block of the package has defined under this number. It also moves
  // the text to offset 2, so this block cannot be read through the plain UCS2 layout.
  UINT8                   FontIdentifier;
  CHAR16                  StringText[1];
} EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK) == 4, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  UINT8                   FontIdentifier;
  UINT16                  StringCount;
  CHAR16                  StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK) == 6, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  UINT8                   SkipCount;
} EFI_HII_SIBT_SKIP1_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_SKIP1_BLOCK) == 2, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  UINT16                  SkipCount;
} EFI_HII_SIBT_SKIP2_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_SKIP2_BLOCK) == 3, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  // ID of the string whose text is reused, not the ID being assigned, which comes from the running
  // counter.
  UINT16                  StringId;
} EFI_HII_SIBT_DUPLICATE_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_DUPLICATE_BLOCK) == 3, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  UINT8                   BlockType2;
  // Covers the whole block, header included, so the block's address plus Length is the next block.
  UINT8                   Length;
} EFI_HII_SIBT_EXT1_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_EXT1_BLOCK) == 3, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  UINT8                   BlockType2;
  UINT16                  Length;
} EFI_HII_SIBT_EXT2_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_EXT2_BLOCK) == 4, "UEFI layout");

typedef struct {
  EFI_HII_STRING_BLOCK    Header;
  UINT8                   BlockType2;
  UINT32                  Length;
} EFI_HII_SIBT_EXT4_BLOCK;
static_assert (sizeof (EFI_HII_SIBT_EXT4_BLOCK) == 6, "UEFI layout");

//
// Values that questions hold.
//

typedef struct {
  UINT8    Hour;
  UINT8    Minute;
  UINT8    Second;
} EFI_HII_TIME;
static_assert (sizeof (EFI_HII_TIME) == 3, "UEFI layout");

typedef struct {
  // The year is a full number, low byte first. 17 May 2024 is stored as E8 07 05 11.
  UINT16    Year;
  UINT8     Month;
  UINT8     Day;
} EFI_HII_DATE;
static_assert (sizeof (EFI_HII_DATE) == 4, "UEFI layout");

typedef struct {
  // The question comes before the form here, but EFI_IFR_REF2 to EFI_IFR_REF4 store the form
  // first. Copy the members one by one between the two layouts, because a block copy would swap
  // the IDs.
  EFI_QUESTION_ID    QuestionId;
  EFI_FORM_ID        FormId;
  EFI_GUID           FormSetGuid;
  EFI_STRING_ID      DevicePath;
} EFI_HII_REF;
static_assert (sizeof (EFI_HII_REF) == 22, "UEFI layout");

typedef union {
  // The members overlap, and nothing in the union tells which one is valid. The Type byte next to
  // it in an option or default opcode does.
  UINT8            u8;
  UINT16           u16;
  UINT32           u32;
  UINT64           u64;
  BOOLEAN          b;
  EFI_HII_TIME     time;
  EFI_HII_DATE     date;
  EFI_STRING_ID    string;
  // The largest member, 2 + 2 + 16 + 2 = 22 bytes, sets the size of the union.
  EFI_HII_REF      ref;
  // UINT8 buffer[];
} EFI_IFR_TYPE_VALUE;
static_assert (sizeof (EFI_IFR_TYPE_VALUE) == 22, "UEFI layout");

// For the four numeric types the byte width is 1 << type: type 0x02 gives 1 << 2 = 4 bytes. The
// same values serve as the size bits in the flags of numeric and one-of questions.
#define EFI_IFR_TYPE_NUM_SIZE_8   0x00
#define EFI_IFR_TYPE_NUM_SIZE_16  0x01
#define EFI_IFR_TYPE_NUM_SIZE_32  0x02
#define EFI_IFR_TYPE_NUM_SIZE_64  0x03
#define EFI_IFR_TYPE_BOOLEAN      0x04
#define EFI_IFR_TYPE_TIME         0x05
#define EFI_IFR_TYPE_DATE         0x06
#define EFI_IFR_TYPE_STRING       0x07
// The value is not in the opcode itself. A nested VALUE opcode with an expression supplies it.
#define EFI_IFR_TYPE_OTHER        0x08
#define EFI_IFR_TYPE_UNDEFINED    0x09
#define EFI_IFR_TYPE_ACTION       0x0A
// Has no sized member in the union. The bytes begin where the union begins, and their count must
// come from the enclosing record.
#define EFI_IFR_TYPE_BUFFER       0x0B
#define EFI_IFR_TYPE_REF          0x0C

//
// IFR opcodes.
//

#define EFI_IFR_FORM_OP                 0x01
#define EFI_IFR_SUBTITLE_OP             0x02
#define EFI_IFR_TEXT_OP                 0x03
#define EFI_IFR_IMAGE_OP                0x04
#define EFI_IFR_ONE_OF_OP               0x05
#define EFI_IFR_CHECKBOX_OP             0x06
#define EFI_IFR_NUMERIC_OP              0x07
#define EFI_IFR_PASSWORD_OP             0x08
#define EFI_IFR_ONE_OF_OPTION_OP        0x09
#define EFI_IFR_SUPPRESS_IF_OP          0x0A
#define EFI_IFR_LOCKED_OP               0x0B
// Shared by two layouts, EFI_IFR_ACTION and EFI_IFR_ACTION_1. The opcode length, 15 or 13, tells
// whether the configuration string is present.
#define EFI_IFR_ACTION_OP               0x0C
#define EFI_IFR_RESET_BUTTON_OP         0x0D
#define EFI_IFR_FORM_SET_OP             0x0E
// Shared by the five REF layouts. They are told apart by length: 13, 15, 17, 33 or 35 bytes.
#define EFI_IFR_REF_OP                  0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP         0x10
#define EFI_IFR_INCONSISTENT_IF_OP      0x11
// The three EQ_ID opcodes carry their operands inside the opcode and push a single result, unlike
// EFI_IFR_EQUAL_OP, which takes its operands from the expression stack.
#define EFI_IFR_EQ_ID_VAL_OP            0x12
#define EFI_IFR_EQ_ID_ID_OP             0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP       0x14
#define EFI_IFR_AND_OP                  0x15
#define EFI_IFR_OR_OP                   0x16
#define EFI_IFR_NOT_OP                  0x17
#define EFI_IFR_RULE_OP                 0x18
#define EFI_IFR_GRAY_OUT_IF_OP          0x19
#define EFI_IFR_DATE_OP                 0x1A
#define EFI_IFR_TIME_OP                 0x1B
#define EFI_IFR_STRING_OP               0x1C
#define EFI_IFR_REFRESH_OP              0x1D
#define EFI_IFR_DISABLE_IF_OP           0x1E
#define EFI_IFR_ANIMATION_OP            0x1F
#define EFI_IFR_TO_LOWER_OP             0x20
#define EFI_IFR_TO_UPPER_OP             0x21
#define EFI_IFR_MAP_OP                  0x22
#define EFI_IFR_ORDERED_LIST_OP         0x23
#define EFI_IFR_VARSTORE_OP             0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP  0x25
#define EFI_IFR_VARSTORE_EFI_OP         0x26
#define EFI_IFR_VARSTORE_DEVICE_OP      0x27
#define EFI_IFR_VERSION_OP              0x28
// Closes the innermost open scope, whatever opcode opened it. One END too few or too many shifts
// the nesting of what follows.
#define EFI_IFR_END_OP                  0x29
#define EFI_IFR_MATCH_OP                0x2A
#define EFI_IFR_GET_OP                  0x2B
#define EFI_IFR_SET_OP                  0x2C
#define EFI_IFR_READ_OP                 0x2D
#define EFI_IFR_WRITE_OP                0x2E
// Expressions are in postfix order: operands are pushed first and the operator then pops them.
// "Question equals 5" is QUESTION_REF1, UINT8 5, EQUAL, which takes 4 + 3 + 2 = 9 bytes, against 6
// for one EQ_ID_VAL.
#define EFI_IFR_EQUAL_OP                0x2F
#define EFI_IFR_NOT_EQUAL_OP            0x30
#define EFI_IFR_GREATER_THAN_OP         0x31
#define EFI_IFR_GREATER_EQUAL_OP        0x32
#define EFI_IFR_LESS_THAN_OP            0x33
#define EFI_IFR_LESS_EQUAL_OP           0x34
#define EFI_IFR_BITWISE_AND_OP          0x35
#define EFI_IFR_BITWISE_OR_OP           0x36
#define EFI_IFR_BITWISE_NOT_OP          0x37
#define EFI_IFR_SHIFT_LEFT_OP           0x38
#define EFI_IFR_SHIFT_RIGHT_OP          0x39
#define EFI_IFR_ADD_OP                  0x3A
#define EFI_IFR_SUBTRACT_OP             0x3B
#define EFI_IFR_MULTIPLY_OP             0x3C
#define EFI_IFR_DIVIDE_OP               0x3D
#define EFI_IFR_MODULO_OP               0x3E
#define EFI_IFR_RULE_REF_OP             0x3F
#define EFI_IFR_QUESTION_REF1_OP        0x40
#define EFI_IFR_QUESTION_REF2_OP        0x41
#define EFI_IFR_UINT8_OP                0x42
#define EFI_IFR_UINT16_OP               0x43
#define EFI_IFR_UINT32_OP               0x44
#define EFI_IFR_UINT64_OP               0x45
#define EFI_IFR_TRUE_OP                 0x46
#define EFI_IFR_FALSE_OP                0x47
#define EFI_IFR_TO_UINT_OP              0x48
#define EFI_IFR_TO_STRING_OP            0x49
#define EFI_IFR_TO_BOOLEAN_OP           0x4A
#define EFI_IFR_MID_OP                  0x4B
#define EFI_IFR_FIND_OP                 0x4C
#define EFI_IFR_TOKEN_OP                0x4D
#define EFI_IFR_STRING_REF1_OP          0x4E
#define EFI_IFR_STRING_REF2_OP          0x4F
#define EFI_IFR_CONDITIONAL_OP          0x50
#define EFI_IFR_QUESTION_REF3_OP        0x51
// ZERO, ONE and ONES push a constant with no operand bytes, so they take 2 bytes where
// EFI_IFR_UINT8 takes 3.
#define EFI_IFR_ZERO_OP                 0x52
#define EFI_IFR_ONE_OP                  0x53
#define EFI_IFR_ONES_OP                 0x54
#define EFI_IFR_UNDEFINED_OP            0x55
#define EFI_IFR_LENGTH_OP               0x56
#define EFI_IFR_DUP_OP                  0x57
#define EFI_IFR_THIS_OP                 0x58
#define EFI_IFR_SPAN_OP                 0x59
#define EFI_IFR_VALUE_OP                0x5A
#define EFI_IFR_DEFAULT_OP              0x5B
#define EFI_IFR_DEFAULTSTORE_OP         0x5C
#define EFI_IFR_FORM_MAP_OP             0x5D
#define EFI_IFR_CATENATE_OP             0x5E
// Carries a GUID that says who defines the rest of the opcode. The label, banner, timeout and
// class records below travel under this one opcode number.
#define EFI_IFR_GUID_OP                 0x5F
#define EFI_IFR_SECURITY_OP             0x60
#define EFI_IFR_MODAL_TAG_OP            0x61
#define EFI_IFR_REFRESH_ID_OP           0x62
#define EFI_IFR_WARNING_IF_OP           0x63
#define EFI_IFR_MATCH2_OP               0x64

//
// Headers every opcode, statement and question starts with.
//

typedef struct {
  // Length and Scope share the second byte, with Scope in the top bit. A 14-byte checkbox that
  // opens a scope starts with 06 8E, since 0x80 + 14 = 0x8E. Reading that byte as a plain length
  // would give 142.
  UINT8    OpCode;
  UINT8    Length : 7;  ///< bytes of the opcode including this header
  UINT8    Scope  : 1;  ///< the opcode opens a scope that an END opcode closes
} EFI_IFR_OP_HEADER;
static_assert (sizeof (EFI_IFR_OP_HEADER) == 2, "UEFI layout");

/// Largest opcode the 7-bit length field can describe.
#define EFI_IFR_MAX_OPCODE_LENGTH  0x7F

typedef struct {
  // String IDs, not text. They are looked up in the string packages of the same package list.
  EFI_STRING_ID    Prompt;
  EFI_STRING_ID    Help;
} EFI_IFR_STATEMENT_HEADER;
static_assert (sizeof (EFI_IFR_STATEMENT_HEADER) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_STATEMENT_HEADER    Header;
  // Other opcodes refer to the question by this ID, for example in conditions, so it must be
  // unique within the form set. Zero is not a valid question ID.
  EFI_QUESTION_ID             QuestionId;
  // Matches the VarStoreId of a variable store opcode in the form set. Zero means that the
  // question has no storage.
  EFI_VARSTORE_ID             VarStoreId;
  // The kind of store chosen by VarStoreId decides which member counts: a name string for
  // name/value stores, a byte offset for buffer stores. Both are 2 bytes, so a wrong choice goes
  // unnoticed by the compiler.
  union {
    EFI_STRING_ID    VarName;
    UINT16           VarOffset;
  } VarStoreInfo;
  UINT8                       Flags;
} EFI_IFR_QUESTION_HEADER;
static_assert (sizeof (EFI_IFR_QUESTION_HEADER) == 11, "UEFI layout");

//
// Question flags.
//
#define EFI_IFR_FLAG_READ_ONLY           0x01
// Flags are single bits to be combined with OR: a callback question that also needs a reset has
// 0x04 | 0x10 = 0x14.
#define EFI_IFR_FLAG_CALLBACK            0x04
#define EFI_IFR_FLAG_RESET_REQUIRED      0x10
#define EFI_IFR_FLAG_REST_STYLE          0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED  0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY        0x80

//
// Default stores.
//
#define EFI_HII_DEFAULT_CLASS_STANDARD       0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING  0x0001
#define EFI_HII_DEFAULT_CLASS_SAFE           0x0002
// The platform, hardware and firmware ranges are inclusive and follow on without gaps, so the top
// two bits of an ID pick the range: 0x8005 >> 14 = 2 is a hardware default.
#define EFI_HII_DEFAULT_CLASS_PLATFORM_BEGIN 0x4000
#define EFI_HII_DEFAULT_CLASS_PLATFORM_END   0x7FFF
#define EFI_HII_DEFAULT_CLASS_HARDWARE_BEGIN 0x8000
#define EFI_HII_DEFAULT_CLASS_HARDWARE_END   0xBFFF
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_BEGIN 0xC000
#define EFI_HII_DEFAULT_CLASS_FIRMWARE_END   0xFFFF

//
// Form sets, forms and variable stores.
//

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Guid;
  EFI_STRING_ID        FormSetTitle;
  EFI_STRING_ID        Help;
  UINT8                Flags;  ///< bits 0-1: number of class GUIDs that follow
  // EFI_GUID          ClassGuid[];
} EFI_IFR_FORM_SET;
static_assert (sizeof (EFI_IFR_FORM_SET) == 23, "UEFI layout");
static_assert (OFFSET_OF (EFI_IFR_FORM_SET, FormSetTitle) == 18, "UEFI layout");

// Mask before using the count, because it shares the byte with other bits. With Flags 0x02 the two
// GUIDs lie at offsets 23 and 39 and the opcode is 23 + 32 = 55 bytes long.
#define EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK  0x03

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_FORM_ID          FormId;
  EFI_STRING_ID        FormTitle;
} EFI_IFR_FORM;
static_assert (sizeof (EFI_IFR_FORM) == 6, "UEFI layout");

typedef struct {
  // Title and GUID repeat in 18-byte steps after the 4-byte form map header. The 7-bit opcode
  // length limits one form map to six of them: 4 + 6 * 18 = 112, while a seventh would make 130.
  EFI_STRING_ID    MethodTitle;
  EFI_GUID         MethodIdentifier;
} EFI_IFR_FORM_MAP_METHOD;
static_assert (sizeof (EFI_IFR_FORM_MAP_METHOD) == 18, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_FORM_ID          FormId;
  // EFI_IFR_FORM_MAP_METHOD Methods[];
} EFI_IFR_FORM_MAP;
static_assert (sizeof (EFI_IFR_FORM_MAP) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Guid;
  EFI_VARSTORE_ID      VarStoreId;
  // Size in bytes of the buffer that question offsets point into. An offset plus the width of the
  // question's value must stay within it.
  UINT16               Size;
  // The array counts as one byte in sizeof, which leaves room for the NUL. A store named "Setup"
  // therefore needs 23 + 5 = 28 bytes.
  UINT8                Name[1];  ///< NUL-terminated ASCII name
} EFI_IFR_VARSTORE;
static_assert (sizeof (EFI_IFR_VARSTORE) == 23, "UEFI layout");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE, Name) == 22, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  // The ID comes before the GUID here, the reverse of EFI_IFR_VARSTORE, so the two store layouts
  // cannot be read through one another.
  EFI_VARSTORE_ID      VarStoreId;
  EFI_GUID             Guid;
  // Takes the EFI_VARIABLE_ attribute bits of the UEFI variable behind the store.
  UINT32               Attributes;
  UINT16               Size;
  UINT8                Name[1];  ///< NUL-terminated ASCII name
} EFI_IFR_VARSTORE_EFI;
static_assert (sizeof (EFI_IFR_VARSTORE_EFI) == 27, "UEFI layout");
static_assert (OFFSET_OF (EFI_IFR_VARSTORE_EFI, Name) == 26, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_VARSTORE_ID      VarStoreId;
  EFI_GUID             Guid;
} EFI_IFR_VARSTORE_NAME_VALUE;
static_assert (sizeof (EFI_IFR_VARSTORE_NAME_VALUE) == 20, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_STRING_ID        DevicePath;
} EFI_IFR_VARSTORE_DEVICE;
static_assert (sizeof (EFI_IFR_VARSTORE_DEVICE) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_STRING_ID        DefaultName;
  // Names the default store. EFI_IFR_DEFAULT opcodes use the same number to say which set of
  // defaults their value belongs to.
  UINT16               DefaultId;
} EFI_IFR_DEFAULTSTORE;
static_assert (sizeof (EFI_IFR_DEFAULTSTORE) == 6, "UEFI layout");

//
// Statements.
//

typedef struct {
  // A bare header with Length 2 and the scope bit clear, so the bytes are 29 02.
  EFI_IFR_OP_HEADER    Header;
} EFI_IFR_END;
static_assert (sizeof (EFI_IFR_END) == 2, "UEFI layout");

#define EFI_IFR_FLAGS_HORIZONTAL  0x01

typedef struct {
  EFI_IFR_OP_HEADER           Header;
  EFI_IFR_STATEMENT_HEADER    Statement;
  UINT8                       Flags;
} EFI_IFR_SUBTITLE;
static_assert (sizeof (EFI_IFR_SUBTITLE) == 7, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER           Header;
  EFI_IFR_STATEMENT_HEADER    Statement;
  EFI_STRING_ID               TextTwo;
} EFI_IFR_TEXT;
static_assert (sizeof (EFI_IFR_TEXT) == 8, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_IMAGE_ID         Id;
} EFI_IFR_IMAGE;
static_assert (sizeof (EFI_IFR_IMAGE) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER           Header;
  EFI_IFR_STATEMENT_HEADER    Statement;
  EFI_DEFAULT_ID              DefaultId;
} EFI_IFR_RESET_BUTTON;
static_assert (sizeof (EFI_IFR_RESET_BUTTON) == 8, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  // Interval in seconds. Zero means no automatic refresh.
  UINT8                RefreshInterval;
} EFI_IFR_REFRESH;
static_assert (sizeof (EFI_IFR_REFRESH) == 3, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  // Refreshes on an event group being signalled, where EFI_IFR_REFRESH works by elapsed time.
  EFI_GUID             RefreshEventGroupId;
} EFI_IFR_REFRESH_ID;
static_assert (sizeof (EFI_IFR_REFRESH_ID) == 18, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Permissions;
} EFI_IFR_SECURITY;
static_assert (sizeof (EFI_IFR_SECURITY) == 18, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  // Message shown when the condition holds. The condition itself is the expression nested in this
  // opcode's scope, so the scope bit must be set.
  EFI_STRING_ID        Error;
} EFI_IFR_INCONSISTENT_IF;
static_assert (sizeof (EFI_IFR_INCONSISTENT_IF) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_STRING_ID        Error;
} EFI_IFR_NO_SUBMIT_IF;
static_assert (sizeof (EFI_IFR_NO_SUBMIT_IF) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_STRING_ID        Warning;
  UINT8                TimeOut;
} EFI_IFR_WARNING_IF;
static_assert (sizeof (EFI_IFR_WARNING_IF) == 5, "UEFI layout");

//
// Questions.
//

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  EFI_STRING_ID              QuestionConfig;
} EFI_IFR_ACTION;
static_assert (sizeof (EFI_IFR_ACTION) == 15, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
} EFI_IFR_ACTION_1;
static_assert (sizeof (EFI_IFR_ACTION_1) == 13, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  // Target form within the current form set. The later REF layouts keep this prefix and append
  // fields, so a reader may use a field once Length shows that it is present.
  EFI_FORM_ID                FormId;
} EFI_IFR_REF;
static_assert (sizeof (EFI_IFR_REF) == 15, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  EFI_FORM_ID                FormId;
  EFI_QUESTION_ID            QuestionId;
} EFI_IFR_REF2;
static_assert (sizeof (EFI_IFR_REF2) == 17, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  EFI_FORM_ID                FormId;
  EFI_QUESTION_ID            QuestionId;
  EFI_GUID                   FormSetId;
} EFI_IFR_REF3;
static_assert (sizeof (EFI_IFR_REF3) == 33, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  EFI_FORM_ID                FormId;
  EFI_QUESTION_ID            QuestionId;
  EFI_GUID                   FormSetId;
  EFI_STRING_ID              DevicePath;
} EFI_IFR_REF4;
static_assert (sizeof (EFI_IFR_REF4) == 35, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  // Has no target fields. The destination comes from the question's value, in the form of an
  // EFI_HII_REF.
  EFI_IFR_QUESTION_HEADER    Question;
} EFI_IFR_REF5;
static_assert (sizeof (EFI_IFR_REF5) == 13, "UEFI layout");

#define EFI_IFR_CHECKBOX_DEFAULT      0x01
#define EFI_IFR_CHECKBOX_DEFAULT_MFG  0x02

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  // A second flags byte, at offset 13, for the checkbox defaults. The general question flags are
  // at offset 12 inside Question, and the bit values of the two sets overlap.
  UINT8                      Flags;
} EFI_IFR_CHECKBOX;
static_assert (sizeof (EFI_IFR_CHECKBOX) == 14, "UEFI layout");

//
// Numeric and one-of flags: bits 0-1 the value size, bits 4-5 the display.
//
#define EFI_IFR_NUMERIC_SIZE       0x03
// The stored bits are the exponent of the width. Flags 0x11 & EFI_IFR_NUMERIC_SIZE is 1, so values
// are 1 << 1 = 2 bytes wide, and 0x11 & EFI_IFR_DISPLAY is 0x10, unsigned decimal.
#define EFI_IFR_NUMERIC_SIZE_1     0x00
#define EFI_IFR_NUMERIC_SIZE_2     0x01
#define EFI_IFR_NUMERIC_SIZE_4     0x02
#define EFI_IFR_NUMERIC_SIZE_8     0x03
#define EFI_IFR_DISPLAY            0x30
#define EFI_IFR_DISPLAY_INT_DEC    0x00
#define EFI_IFR_DISPLAY_UINT_DEC   0x10
#define EFI_IFR_DISPLAY_UINT_HEX   0x20

typedef union {
  struct {
    // The position of a member depends on the width: MaxValue is at offset 1 in u8 but at offset 8
    // in u64. Pick the structure from the size bits first, since reading through another one mixes
    // bytes of different fields.
    UINT8    MinValue;
    UINT8    MaxValue;
    UINT8    Step;
  } u8;
  struct {
    UINT16    MinValue;
    UINT16    MaxValue;
    UINT16    Step;
  } u16;
  struct {
    UINT32    MinValue;
    UINT32    MaxValue;
    UINT32    Step;
  } u32;
  struct {
    UINT64    MinValue;
    UINT64    MaxValue;
    UINT64    Step;
  } u64;
} MINMAXSTEP_DATA;
static_assert (sizeof (MINMAXSTEP_DATA) == 24, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  UINT8                      Flags;
  // The opcode may end after the structure in use, which makes it shorter than sizeof. The length
  // is 14 + 3 * width: 17, 20, 26 or 38 bytes for widths 1, 2, 4 and 8.
  MINMAXSTEP_DATA            data;
} EFI_IFR_NUMERIC;
static_assert (OFFSET_OF (EFI_IFR_NUMERIC, data) == 14, "UEFI layout");
static_assert (sizeof (EFI_IFR_NUMERIC) == 38, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  UINT8                      Flags;
  // Same layout and size rule as in EFI_IFR_NUMERIC. The selectable values themselves come from
  // the ONE_OF_OPTION opcodes in the question's scope.
  MINMAXSTEP_DATA            data;
} EFI_IFR_ONE_OF;
static_assert (OFFSET_OF (EFI_IFR_ONE_OF, data) == 14, "UEFI layout");
static_assert (sizeof (EFI_IFR_ONE_OF) == 38, "UEFI layout");

#define EFI_IFR_STRING_MULTI_LINE  0x01

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  // Counts characters, not bytes. A MaxSize of 20 needs 40 bytes of CHAR16 storage, and the single
  // byte limits a string question to 255 characters.
  UINT8                      MinSize;
  UINT8                      MaxSize;
  UINT8                      Flags;
} EFI_IFR_STRING;
static_assert (sizeof (EFI_IFR_STRING) == 16, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  // These limits are 16 bits wide and the string question's are 8, so the two layouts differ from
  // offset 13 onward.
  UINT16                     MinSize;
  UINT16                     MaxSize;
} EFI_IFR_PASSWORD;
static_assert (sizeof (EFI_IFR_PASSWORD) == 17, "UEFI layout");

#define EFI_IFR_UNIQUE_SET     0x01
#define EFI_IFR_NO_EMPTY_SET   0x02

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  // Upper limit on the number of entries in the list. The value is an array of them, so storage is
  // this count times the width of one entry.
  UINT8                      MaxContainers;
  UINT8                      Flags;
} EFI_IFR_ORDERED_LIST;
static_assert (sizeof (EFI_IFR_ORDERED_LIST) == 15, "UEFI layout");

#define QF_DATE_YEAR_SUPPRESS   0x01
#define QF_DATE_MONTH_SUPPRESS  0x02
#define QF_DATE_DAY_SUPPRESS    0x04
// A two-bit field to be masked and compared as a whole, unlike the suppress bits above, which are
// tested singly.
#define QF_DATE_STORAGE         0x30
#define QF_TIME_HOUR_SUPPRESS    0x01
#define QF_TIME_MINUTE_SUPPRESS  0x02
#define QF_TIME_SECOND_SUPPRESS  0x04
#define QF_TIME_STORAGE          0x30

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  UINT8                      Flags;
} EFI_IFR_DATE;
static_assert (sizeof (EFI_IFR_DATE) == 14, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER          Header;
  EFI_IFR_QUESTION_HEADER    Question;
  UINT8                      Flags;
} EFI_IFR_TIME;
static_assert (sizeof (EFI_IFR_TIME) == 14, "UEFI layout");

// Mark this option as the question's standard or manufacturing default. One option may carry both,
// giving 0x30.
#define EFI_IFR_OPTION_DEFAULT      0x10
#define EFI_IFR_OPTION_DEFAULT_MFG  0x20

typedef struct {
  EFI_IFR_OP_HEADER     Header;
  EFI_STRING_ID         Option;
  UINT8                 Flags;
  UINT8                 Type;
  // A one-byte value makes the opcode 6 + 1 = 7 bytes long and a 64-bit one 14. Copying the full
  // union from a short opcode would read into the next one.
  EFI_IFR_TYPE_VALUE    Value;  ///< only as many bytes as Type needs are in the opcode
} EFI_IFR_ONE_OF_OPTION;
static_assert (OFFSET_OF (EFI_IFR_ONE_OF_OPTION, Value) == 6, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER     Header;
  // Selects the default store, so a question can have one DEFAULT opcode for each store.
  UINT16                DefaultId;
  UINT8                 Type;
  // Starts at offset 5, one byte earlier than in an option because there is no flags byte here. An
  // 8-byte value gives a 13-byte opcode.
  EFI_IFR_TYPE_VALUE    Value;  ///< only as many bytes as Type needs are in the opcode
} EFI_IFR_DEFAULT;
static_assert (OFFSET_OF (EFI_IFR_DEFAULT, Value) == 5, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
} EFI_IFR_VALUE;
static_assert (sizeof (EFI_IFR_VALUE) == 2, "UEFI layout");

//
// Conditions and expressions.
//

typedef struct {
  // The names below are aliases of one type, so C++ overloads or templates cannot tell them apart.
  // Header.OpCode carries the meaning.
  EFI_IFR_OP_HEADER    Header;
} EFI_IFR_SUPPRESS_IF, EFI_IFR_GRAY_OUT_IF, EFI_IFR_DISABLE_IF, EFI_IFR_TRUE, EFI_IFR_FALSE,
  EFI_IFR_NOT, EFI_IFR_AND, EFI_IFR_OR, EFI_IFR_VERSION, EFI_IFR_LOCKED, EFI_IFR_MODAL_TAG;
static_assert (sizeof (EFI_IFR_SUPPRESS_IF) == 2, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_QUESTION_ID      QuestionId;
  // Compared as 16 bits, so wider constants need an expression built from the UINT32 or UINT64
  // opcodes.
  UINT16               Value;
} EFI_IFR_EQ_ID_VAL;
static_assert (sizeof (EFI_IFR_EQ_ID_VAL) == 6, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_QUESTION_ID      QuestionId1;
  EFI_QUESTION_ID      QuestionId2;
} EFI_IFR_EQ_ID_ID;
static_assert (sizeof (EFI_IFR_EQ_ID_ID) == 6, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_QUESTION_ID      QuestionId;
  // Number of 16-bit entries, not bytes. The opcode is 6 + 2 * ListLength long, so at most 60
  // values fit below the 127-byte limit.
  UINT16               ListLength;
  UINT16               ValueList[1];
} EFI_IFR_EQ_ID_VAL_LIST;
static_assert (sizeof (EFI_IFR_EQ_ID_VAL_LIST) == 8, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_QUESTION_ID      QuestionId;
} EFI_IFR_QUESTION_REF1;
static_assert (sizeof (EFI_IFR_QUESTION_REF1) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  // The operand width follows the opcode, so choosing the smallest of the four integer opcodes
  // that fits shortens the expression.
  UINT8                Value;
} EFI_IFR_UINT8;
static_assert (sizeof (EFI_IFR_UINT8) == 3, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  UINT16               Value;
} EFI_IFR_UINT16;
static_assert (sizeof (EFI_IFR_UINT16) == 4, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  UINT32               Value;
} EFI_IFR_UINT32;
static_assert (sizeof (EFI_IFR_UINT32) == 6, "UEFI layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  UINT64               Value;
} EFI_IFR_UINT64;
static_assert (sizeof (EFI_IFR_UINT64) == 10, "UEFI layout");

//
// GUID opcodes and the IFR extension opcodes of the IFR extension GUID.
//

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  // Check this before reading further, since the meaning of the bytes from offset 18 on belongs to
  // the GUID's owner.
  EFI_GUID             Guid;
  // UINT8             Data[...];
} EFI_IFR_GUID;
static_assert (sizeof (EFI_IFR_GUID) == 18, "UEFI layout");

///
/// GUID of the IFR extension opcodes (labels, banners, class, subclass).
///
#define IFR_EXTENSION_GUID \
  { 0x0F0B1735, 0x87A0, 0x4193, { 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE } }

// The inline keyword lets every source file that includes this header share one object. Without
// it, two such files would each define the variable and fail to link. The object is writable, so
// code must take care not to modify it.
inline EFI_GUID  gIfrExtensionGuid = IFR_EXTENSION_GUID;

// These values are told apart in the byte after the GUID, and have meaning only together with
// gIfrExtensionGuid.
#define EFI_IFR_EXTEND_OP_LABEL     0x00
#define EFI_IFR_EXTEND_OP_BANNER    0x01
#define EFI_IFR_EXTEND_OP_TIMEOUT   0x02
#define EFI_IFR_EXTEND_OP_CLASS     0x03
#define EFI_IFR_EXTEND_OP_SUBCLASS  0x04

///
/// Label number that closes a run of dynamic content in a form.
///
#define LABEL_END  0xFFFF

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Guid;
  UINT8                ExtendOpCode;  ///< EFI_IFR_EXTEND_OP_LABEL
  // Lets code find an insertion point in a form by number. It sits at odd offset 2 + 16 + 1 = 19,
  // so reach it through the packed structure and not through a UINT16 pointer.
  UINT16               Number;
} EFI_IFR_GUID_LABEL;
static_assert (sizeof (EFI_IFR_GUID_LABEL) == 21, "IFR extension layout");
static_assert (OFFSET_OF (EFI_IFR_GUID_LABEL, Number) == 19, "IFR extension layout");

#define EFI_IFR_BANNER_ALIGN_LEFT    0
#define EFI_IFR_BANNER_ALIGN_CENTER  1
#define EFI_IFR_BANNER_ALIGN_RIGHT   2

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Guid;
  UINT8                ExtendOpCode;  ///< EFI_IFR_EXTEND_OP_BANNER
  EFI_STRING_ID        Title;
  UINT16               LineNumber;
  // Takes one of the EFI_IFR_BANNER_ALIGN_ values. They are plain numbers to compare, not bits to
  // combine.
  UINT8                Alignment;
} EFI_IFR_GUID_BANNER;
static_assert (sizeof (EFI_IFR_GUID_BANNER) == 24, "IFR extension layout");
static_assert (OFFSET_OF (EFI_IFR_GUID_BANNER, Alignment) == 23, "IFR extension layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Guid;
  UINT8                ExtendOpCode;  ///< EFI_IFR_EXTEND_OP_TIMEOUT
  UINT16               TimeOut;
} EFI_IFR_GUID_TIMEOUT;
static_assert (sizeof (EFI_IFR_GUID_TIMEOUT) == 21, "IFR extension layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Guid;
  UINT8                ExtendOpCode;  ///< EFI_IFR_EXTEND_OP_CLASS
  // Class, subclass, timeout and label records have the same 21-byte shape, so ExtendOpCode must
  // be checked before the last field is given a meaning.
  UINT16               Class;
} EFI_IFR_GUID_CLASS;
static_assert (sizeof (EFI_IFR_GUID_CLASS) == 21, "IFR extension layout");

typedef struct {
  EFI_IFR_OP_HEADER    Header;
  EFI_GUID             Guid;
  UINT8                ExtendOpCode;  ///< EFI_IFR_EXTEND_OP_SUBCLASS
  UINT16               SubClass;
} EFI_IFR_GUID_SUBCLASS;
static_assert (sizeof (EFI_IFR_GUID_SUBCLASS) == 21, "IFR extension layout");

#define EFI_FRONT_PAGE_SUBCLASS  0x02

#pragma pack(pop)

#endif // QUIL_UEFI_INTERNAL_FORM_REPRESENTATION_H_
