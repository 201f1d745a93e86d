// xterm key sequences to UEFI keys: cursor and editing keys, function keys,
// Escape, Enter, Backspace, control letters and UTF-8 characters.
#include "Internal.h"

#include <Protocol/SimpleTextInEx.h>

namespace hostfw {
namespace {

// Turns a string of terminal bytes into a list of UEFI key events. DecodeTerminalKeys walks the
// string, picks a branch by the byte at hand, and moves on by the number of bytes that branch
// used. Escape goes through the table of sequences, bytes from 0x80 up through the UTF-8 decoder,
// and the rest is mapped directly.
struct Sequence {
  const char *Bytes;
  uint16_t ScanCode;
};

// Longest first where one is a prefix of another.
const Sequence kSequences[] = {
    {"\x1b[15~", SCAN_F5},    {"\x1b[17~", SCAN_F6},     {"\x1b[18~", SCAN_F7},  {"\x1b[19~", SCAN_F8},
    {"\x1b[20~", SCAN_F9},    {"\x1b[21~", SCAN_F10},    {"\x1b[23~", SCAN_F11}, {"\x1b[24~", SCAN_F12},
    {"\x1b[1~", SCAN_HOME},   {"\x1b[2~", SCAN_INSERT},  {"\x1b[3~", SCAN_DELETE}, {"\x1b[4~", SCAN_END},
    {"\x1b[5~", SCAN_PAGE_UP}, {"\x1b[6~", SCAN_PAGE_DOWN}, {"\x1b[A", SCAN_UP},   {"\x1b[B", SCAN_DOWN},
    {"\x1b[C", SCAN_RIGHT},   {"\x1b[D", SCAN_LEFT},     {"\x1b[H", SCAN_HOME},  {"\x1b[F", SCAN_END},
    {"\x1bOA", SCAN_UP},      {"\x1bOB", SCAN_DOWN},     {"\x1bOC", SCAN_RIGHT}, {"\x1bOD", SCAN_LEFT},
    {"\x1bOH", SCAN_HOME},    {"\x1bOF", SCAN_END},      {"\x1bOP", SCAN_F1},    {"\x1bOQ", SCAN_F2},
    {"\x1bOR", SCAN_F3},      {"\x1bOS", SCAN_F4},       {"\x1b[11~", SCAN_F1},  {"\x1b[12~", SCAN_F2},
    {"\x1b[13~", SCAN_F3},    {"\x1b[14~", SCAN_F4},
};

// The valid bits are set on each key, so a reader can tell "no shift pressed" from "shift state
// unknown".
EFI_KEY_DATA MakeKey(uint16_t ScanCode, char16_t Char, uint32_t Shift = 0) {
  EFI_KEY_DATA Key{};
  Key.Key = EFI_INPUT_KEY{ScanCode, Char};
  Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Shift;
  Key.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  return Key;
}

bool MatchSequence(const std::string &Bytes, size_t At, EFI_KEY_DATA *Key, size_t *Used) {
  for (const Sequence &S : kSequences) {
    size_t Length = std::strlen(S.Bytes);
    // compare clips at the end of Bytes, so a cut-off sequence does not match. At must not lie
    // past the end, or compare throws.
    if (Bytes.compare(At, Length, S.Bytes) == 0) {
      *Key = MakeKey(S.ScanCode, 0);
      *Used = Length;
      return true;
    }
  }
  return false;
}

// One UTF-8 character at At; U+FFFD for a broken one.
char16_t DecodeUtf8(const std::string &Bytes, size_t At, size_t *Used) {
  size_t End = At + 1;
  // Takes at most three continuation bytes. For C3 A9 41 it stops at 41 and Used is 2. Used is at
  // least 1, which keeps the caller's loop moving.
  while (End < Bytes.size() && End - At < 4 && ((uint8_t)Bytes[End] & 0xC0) == 0x80) {
    ++End;
  }
  *Used = End - At;
  std::u16string Text = FromUtf8(Bytes.substr(At, End - At));
  // A UEFI key holds one UTF-16 unit, so a character that needs a surrogate pair also becomes
  // U+FFFD.
  return Text.size() == 1 ? Text[0] : u'\uFFFD';
}

}  // namespace

// No state is kept between calls, so a sequence must lie whole within one string to be recognised.
std::vector<EFI_KEY_DATA> DecodeTerminalKeys(const std::string &Bytes) {
  std::vector<EFI_KEY_DATA> Keys;
  for (size_t At = 0; At < Bytes.size();) {
    uint8_t Byte = (uint8_t)Bytes[At];
    EFI_KEY_DATA Key{};
    size_t Used = 1;
    if (Byte == 0x1B) {
      // On no match Used stays 1, and the bytes after the Escape are decoded as ordinary keys:
      // "\x1b[Z" gives Escape, '[' and 'Z'.
      if (!MatchSequence(Bytes, At, &Key, &Used)) {
        Key = MakeKey(SCAN_ESC, 0);  // a lone Escape, or a sequence we do not know
      }
    } else if (Byte == '\r' || Byte == '\n') {
      Key = MakeKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
      // CR LF counts as one Enter; without this it would give two.
      if (Byte == '\r' && At + 1 < Bytes.size() && Bytes[At + 1] == '\n') {
        Used = 2;
      }
    } else if (Byte == 0x7F || Byte == 0x08) {
      Key = MakeKey(SCAN_NULL, CHAR_BACKSPACE);
    } else if (Byte == '\t') {
      Key = MakeKey(SCAN_NULL, CHAR_TAB);
    } else if (Byte < 0x20) {
      // Backspace, Tab, LF and CR were taken by the branches above, so Ctrl+H, Ctrl+I, Ctrl+J and
      // Ctrl+M arrive as those keys. Byte 0x03 becomes 'c' with Control.
      Key = MakeKey(SCAN_NULL, (char16_t)(u'a' + Byte - 1), EFI_LEFT_CONTROL_PRESSED);
    } else if (Byte < 0x80) {
      Key = MakeKey(SCAN_NULL, (char16_t)Byte);
    } else {
      Key = MakeKey(SCAN_NULL, DecodeUtf8(Bytes, At, &Used));
    }
    Keys.push_back(Key);
    At += Used;
  }
  return Keys;
}

}  // namespace hostfw
