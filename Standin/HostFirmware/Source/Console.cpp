// Consoles: simple text output over a character grid, simple text input and
// input-ex over a key queue. In terminal mode the grid is drawn on the
// process's terminal with ANSI colours and cursor moves, and keys come from
// its xterm byte sequences; in scripted mode tests fill the key queue and
// read the grid. Standard error is a second output that writes to stderr.
#include "Internal.h"

#include <Protocol/SimpleTextInEx.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace hostfw {
namespace {

// Keeps a character grid for each output and one queue of keys for input, and serves both through
// protocol tables that images call. InstallConsoles creates the shared state, fills the tables and
// installs them; StopConsoles restores the terminal and frees that state, so the protocol
// functions are usable between the two. Text goes from OutputString through Put and PutCell into
// the grid, and Draw repeats it on a terminal as escape sequences. Keys queued by tests and keys
// decoded from the terminal both enter through KeyArrived, which also runs matching notifies, and
// leave through TakeKey.
struct Cell {
  char16_t Char = u' ';
  uint8_t Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
};

// Each kind of output updates its grid; the sink decides whether text is also drawn on the
// terminal or copied to stderr.
enum class Sink { Memory, Terminal, StandardError };

struct TextOutput {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: This points at the whole record
  // Holds the live cursor position and attribute, not a copy. Protocol points at this member, so
  // the record must stay at one address once set up.
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;
  Sink Target = Sink::Memory;
  unsigned Columns = 80, Rows = 25;
  // Stored row by row with Columns * Rows entries: at 80 columns, row 2 column 5 is index 165. A
  // change of dimensions must be followed by refilling this.
  std::vector<Cell> Cells;
  // Switched by the WIDE_CHAR and NARROW_CHAR control characters and kept across OutputString
  // calls.
  bool Wide = false;
  // The last cell of the last row was written: the scroll waits for the
  // next character, as on a terminal, so a full bottom row stays.
  bool ScrollPending = false;
};

struct KeyNotify {
  EFI_KEY_DATA Key;
  EFI_KEY_NOTIFY_FUNCTION Function;
};

struct ConsoleState {
  TextOutput Out;
  TextOutput Err;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InEx{};
  std::deque<EFI_KEY_DATA> Keys;
  // While this is not EFI_SUCCESS, reads return it and leave the queue untouched.
  EFI_STATUS ReadFailure = EFI_SUCCESS;
  std::string Transcript;
  std::string TerminalBytes;
  // A list, because the address of an element is the handle given to the caller and must stay
  // valid as other entries are added or removed.
  std::list<KeyNotify> Notifies;
  std::function<void()> KeysRunOut;
  bool InKeysRunOut = false;
  EFI_KEY_TOGGLE_STATE Toggle = 0;
  bool RawTerminal = false;
  // Meaningful when RawTerminal is set, since that flag records that the settings were saved and
  // then changed.
  termios SavedTerminal{};
  // The device path protocol is installed as a pointer into this buffer, so it must not be resized
  // afterwards.
  std::vector<uint8_t> DevicePath;
};

std::unique_ptr<ConsoleState> gConsole;

// The cast holds because Protocol is the first member of TextOutput.
TextOutput &OutputOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<TextOutput *>(This); }

void Emit(const std::string &Bytes) {
  if (write(STDOUT_FILENO, Bytes.data(), Bytes.size()) < 0) {
    // The terminal went away; the grid in memory stays right.
  }
}

// ANSI colour numbers in the order of the UEFI colours (blue is bit 0 there).
const int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string AnsiAttribute(uint8_t Attribute) {
  // The low four bits are the foreground and the next three the background; the wide bit 0x80 is
  // masked off. For 0x1E, foreground 14 is bright and gives 90 + 3 = 93, and background 1 gives 40
  // + 4 = 44.
  int Foreground = Attribute & 0x0F, Background = (Attribute >> 4) & 0x07;
  return "\x1b[0;" + std::to_string((Foreground & 8 ? 90 : 30) + kAnsiColour[Foreground & 7]) + ";" +
         std::to_string(40 + kAnsiColour[Background]) + "m";
}

// Where the terminal's cursor and colours are, so that a run of characters
// goes out without a cursor move or colour change before each one.
struct TerminalPen {
  // -1 equals no real position or attribute, so the first cell drawn sends both a cursor move and
  // a colour.
  int Row = -1, Column = -1, Attribute = -1;
} gPen;

void Draw(TextOutput &Out, unsigned Column, unsigned Row) {
  if (Out.Target != Sink::Terminal) {
    return;
  }
  const Cell &C = Out.Cells[Row * Out.Columns + Column];
  // Nothing is sent for this cell. Forgetting the pen's row makes the next drawn cell position
  // itself explicitly, as the terminal's cursor has moved by more than the one column Draw
  // assumes.
  if (C.Char == 0) {
    // The right half of a wide glyph: the terminal drew it with the left.
    gPen.Row = -1;
    return;
  }
  std::string Bytes;
  // Terminal coordinates count from 1 and grid coordinates from 0, hence the added ones.
  if (gPen.Row != (int)Row || gPen.Column != (int)Column) {
    Bytes += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
  }
  if (gPen.Attribute != C.Attribute) {
    Bytes += AnsiAttribute(C.Attribute);
  }
  Bytes += ToUtf8(std::u16string(1, C.Char));
  Emit(Bytes);
  // Printing moves the terminal's cursor one column right, so a neighbouring cell with the same
  // attribute needs just its character.
  gPen = TerminalPen{(int)Row, (int)Column + 1, C.Attribute};
}

void Scroll(TextOutput &Out) {
  // Removing the first row shifts the others up, and the resize appends a blank row in the current
  // attribute. The cursor is left for the caller to handle.
  Out.Cells.erase(Out.Cells.begin(), Out.Cells.begin() + Out.Columns);
  Out.Cells.resize(Out.Columns * Out.Rows, Cell{u' ', (uint8_t)Out.Mode.Attribute});
  // The terminal is brought in line by redrawing the whole grid, not by scrolling it.
  if (Out.Target == Sink::Terminal) {
    for (unsigned Row = 0; Row < Out.Rows; ++Row) {
      for (unsigned Column = 0; Column < Out.Columns; ++Column) {
        Draw(Out, Column, Row);
      }
    }
  }
}

void NewLine(TextOutput &Out) {
  // On the last row the text moves and the cursor row stays. The column is not changed here, so a
  // line feed alone continues in the same column.
  if ((unsigned)Out.Mode.CursorRow + 1 >= Out.Rows) {
    Scroll(Out);
  } else {
    ++Out.Mode.CursorRow;
  }
}

void PutCell(TextOutput &Out, char16_t Char) {
  // Carries out the scroll put off by the previous character, so that this one lands at the start
  // of a fresh bottom row.
  if (Out.ScrollPending) {
    Out.ScrollPending = false;
    Out.Mode.CursorColumn = 0;
    NewLine(Out);
  }
  unsigned Column = Out.Mode.CursorColumn, Row = Out.Mode.CursorRow;
  // The wide bit is removed because a cell stores colours alone.
  Out.Cells[Row * Out.Columns + Column] = Cell{Char, (uint8_t)(Out.Mode.Attribute & 0x7F)};
  Draw(Out, Column, Row);
  // In an 80 by 25 mode, writing at column 79 of row 24 leaves the cursor there and sets the flag.
  // At column 79 of a higher row the cursor wraps at once.
  if (Column + 1 >= Out.Columns && Row + 1 >= Out.Rows) {
    Out.ScrollPending = true;
  } else if (++Out.Mode.CursorColumn >= (INT32)Out.Columns) {
    Out.Mode.CursorColumn = 0;
    NewLine(Out);
  }
}

void Put(TextOutput &Out, char16_t Char) {
  switch (Char) {
    case CHAR_CARRIAGE_RETURN: Out.ScrollPending = false; Out.Mode.CursorColumn = 0; return;
    case CHAR_LINEFEED: Out.ScrollPending = false; NewLine(Out); return;
    case CHAR_BACKSPACE:
      // Backspace moves the cursor without erasing the cell, and does nothing at column 0.
      if (Out.Mode.CursorColumn > 0) {
        --Out.Mode.CursorColumn;
      }
      return;
    case NARROW_CHAR: Out.Wide = false; return;
    case WIDE_CHAR: Out.Wide = true; return;
  }
  PutCell(Out, Char);
  // Either the control character or the attribute bit makes glyphs wide. The zero cell keeps the
  // grid's columns in step with the two columns a glyph covers.
  if (Out.Wide || (Out.Mode.Attribute & EFI_WIDE_ATTRIBUTE) != 0) {
    PutCell(Out, 0);  // the right half of a wide glyph
  }
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  CheckTpl("OutputString", TPL_NOTIFY);
  if (This == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextOutput &Out = OutputOf(This);
  std::u16string Text(String);
  std::string Utf8 = ToUtf8(Text);
  // Both outputs append to the same transcript, so standard error text appears in it among the
  // normal output.
  gConsole->Transcript += Utf8;
  if (Out.Target == Sink::StandardError) {
    std::fputs(Utf8.c_str(), stderr);
  }
  for (char16_t Char : Text) {
    Put(Out, Char);
  }
  // Control characters move the cursor without drawing, so the terminal's cursor can lag behind.
  // One move after the whole string brings it level.
  if (Out.Target == Sink::Terminal && (gPen.Row != Out.Mode.CursorRow || gPen.Column != Out.Mode.CursorColumn)) {
    Emit("\x1b[" + std::to_string(Out.Mode.CursorRow + 1) + ";" + std::to_string(Out.Mode.CursorColumn + 1) + "H");
    gPen.Row = Out.Mode.CursorRow;
    gPen.Column = Out.Mode.CursorColumn;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return This == nullptr || String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  if (This == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The same list serves SetMode, so an index accepted here is accepted there. With the three
  // default modes, index 3 is the first one refused.
  const auto &Modes = Fw().Settings.TextModes;
  if (Mode >= Modes.size()) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes[Mode].first;
  *Rows = Modes[Mode].second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  CheckTpl("ClearScreen", TPL_NOTIFY);
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextOutput &Out = OutputOf(This);
  // Rebuilds the grid from the current dimensions, which is why SetMode changes those before
  // calling this function.
  Out.Cells.assign(Out.Columns * Out.Rows, Cell{u' ', (uint8_t)(Out.Mode.Attribute & 0x7F)});
  Out.Mode.CursorColumn = Out.Mode.CursorRow = 0;
  Out.ScrollPending = false;
  if (Out.Target == Sink::Terminal) {
    // The colour goes out before the erase, so a terminal that clears with its current background
    // uses the new one.
    Emit(AnsiAttribute((uint8_t)Out.Mode.Attribute) + "\x1b[2J\x1b[H");
    gPen = TerminalPen{0, 0, Out.Mode.Attribute};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto &Modes = Fw().Settings.TextModes;
  if (Mode >= Modes.size()) {
    return EFI_UNSUPPORTED;
  }
  TextOutput &Out = OutputOf(This);
  Out.Mode.Mode = (INT32)Mode;
  Out.Columns = Modes[Mode].first;
  Out.Rows = Modes[Mode].second;
  return ClearScreen(This);
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Bit 0x80 asks for wide glyphs.
  if ((Attribute & ~(UINTN)0xFF) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Affects text written from now on; cells already in the grid keep the attribute they were
  // written with.
  OutputOf(This).Mode.Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextOutput &Out = OutputOf(This);
  // Checked before anything changes, so a refused position leaves the cursor where it was. This
  // bound also keeps PutCell's index inside the grid.
  if (Column >= Out.Columns || Row >= Out.Rows) {
    return EFI_UNSUPPORTED;
  }
  Out.Mode.CursorColumn = (INT32)Column;
  Out.Mode.CursorRow = (INT32)Row;
  // An explicit move cancels a delayed scroll; otherwise the next character would scroll and
  // ignore the new position.
  Out.ScrollPending = false;
  if (Out.Target == Sink::Terminal) {
    Emit("\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H");
    gPen.Row = (int)Row;
    gPen.Column = (int)Column;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TextOutput &Out = OutputOf(This);
  Out.Mode.CursorVisible = Visible;
  if (Out.Target == Sink::Terminal) {
    Emit(Visible ? "\x1b[?25h" : "\x1b[?25l");
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResetOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Set before SetMode, whose clearing of the screen fills the cells with the current attribute.
  OutputOf(This).Mode.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  return SetMode(This, 0);
}

void SetUpOutput(TextOutput &Out, Sink Target) {
  Out.Protocol = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{ResetOutput, OutputString, TestString, QueryMode, SetMode,
                                                 SetAttribute, ClearScreen, SetCursorPosition, EnableCursor, &Out.Mode};
  Out.Target = Target;
  // The first two values are the number of modes and the current mode, 0. The cursor starts at the
  // top left and visible.
  Out.Mode = EFI_SIMPLE_TEXT_OUTPUT_MODE{(INT32)Fw().Settings.TextModes.size(), 0, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK),
                                         0, 0, TRUE};
  // at() throws when the mode list is empty, so at least one text mode has to be configured.
  Out.Columns = Fw().Settings.TextModes.at(0).first;
  Out.Rows = Fw().Settings.TextModes.at(0).second;
  Out.Cells.assign(Out.Columns * Out.Rows, Cell{});
}

//
// Input.
//
void KeyArrived(const EFI_KEY_DATA &Key) {
  // Queued before the notifies run, so a callback already finds the key pending. A notify does not
  // consume the key; a later read still gets it.
  gConsole->Keys.push_back(Key);
  for (const KeyNotify &Notify : gConsole->Notifies) {
    bool SameKey = Notify.Key.Key.ScanCode == Key.Key.ScanCode && Notify.Key.Key.UnicodeChar == Key.Key.UnicodeChar;
    uint32_t Wanted = Notify.Key.KeyState.KeyShiftState;
    // A registration without the valid bit accepts any shift state; with it, the states must be
    // equal bit for bit.
    bool SameShift = (Wanted & EFI_SHIFT_STATE_VALID) == 0 || Wanted == Key.KeyState.KeyShiftState;
    if (SameKey && SameShift) {
      // Each callback gets its own copy, so a change it makes reaches neither the queue nor the
      // next callback.
      EFI_KEY_DATA Copy = Key;
      Notify.Function(&Copy);
    }
  }
}

void PollTerminal() {
  if (!gConsole->RawTerminal) {
    return;
  }
  char Buffer[64];
  for (;;) {
    pollfd Input{STDIN_FILENO, POLLIN, 0};
    // A zero timeout makes this a check that does not block; the loop ends as soon as no input is
    // waiting.
    if (poll(&Input, 1, 0) <= 0) {
      break;
    }
    ssize_t Count = read(STDIN_FILENO, Buffer, sizeof Buffer);
    if (Count <= 0) {
      break;
    }
    gConsole->TerminalBytes.append(Buffer, (size_t)Count);
  }
  // Decoding waits until everything available has been collected, so an escape sequence split
  // between two 64-byte reads is still seen whole.
  if (!gConsole->TerminalBytes.empty()) {
    for (const EFI_KEY_DATA &Key : DecodeTerminalKeys(gConsole->TerminalBytes)) {
      KeyArrived(Key);
    }
    gConsole->TerminalBytes.clear();
  }
}

// A test's turn to look at the screen and type: the queue ran empty.
void AskForKeys() {
  if (gConsole->Keys.empty() && gConsole->KeysRunOut && !gConsole->InKeysRunOut) {
    // The hook may itself wait for a key, which leads back here; the flag stops that from calling
    // it again.
    gConsole->InKeysRunOut = true;
    // Running a copy lets the hook replace or clear KeysRunOut without destroying the function
    // being executed.
    std::function<void()> Hook = gConsole->KeysRunOut;
    Hook();
    gConsole->InKeysRunOut = false;
  }
}

EFI_STATUS TakeKey(EFI_KEY_DATA *Key) {
  // Tested before the queue, so keys pending during a simulated failure are still there once it is
  // cleared.
  if (gConsole->ReadFailure != EFI_SUCCESS) {
    return gConsole->ReadFailure;
  }
  PollTerminal();
  if (gConsole->Keys.empty()) {
    return EFI_NOT_READY;
  }
  *Key = gConsole->Keys.front();
  gConsole->Keys.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  CheckTpl("ReadKeyStroke", TPL_CALLBACK);
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_KEY_DATA Data{};
  EFI_STATUS Status = TakeKey(&Data);
  // The caller's key is written on success alone. This older protocol returns just scan code and
  // character, so the shift state is dropped.
  if (Status == EFI_SUCCESS) {
    *Key = Data.Key;
  }
  return Status;
}

EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Key) {
  CheckTpl("ReadKeyStrokeEx", TPL_CALLBACK);
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = TakeKey(Key);
  if (Status == EFI_SUCCESS) {
    // The toggle state is added when the key is read, so it reflects the latest SetState and not
    // the moment the key was queued.
    Key->KeyState.KeyToggleState = gConsole->Toggle | EFI_TOGGLE_STATE_VALID;
  }
  return Status;
}

EFI_STATUS EFIAPI ResetInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResetInputEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State) {
  if (This == nullptr || State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // The valid bit is dropped here and put back by ReadKeyStrokeEx when it reports the state.
  gConsole->Toggle = *State & (EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE | EFI_KEY_STATE_EXPOSED);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Key,
                                    EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
  if (This == nullptr || Key == nullptr || Function == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  gConsole->Notifies.push_back(KeyNotify{*Key, Function});
  *Handle = &gConsole->Notifies.back();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *Handle) {
  if (This == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Before = gConsole->Notifies.size();
  // The handle is compared by address and not dereferenced, so an unknown one matches nothing and
  // is answered with EFI_INVALID_PARAMETER.
  gConsole->Notifies.remove_if([Handle](const KeyNotify &N) { return &N == Handle; });
  return gConsole->Notifies.size() == Before ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

VOID EFIAPI KeyWaitNotify(EFI_EVENT Event, VOID *) {
  // Real input is collected first, so the hook runs when the queue is still empty after that.
  PollTerminal();
  AskForKeys();
  // A forced read failure also signals the event; the waiter then wakes and receives the error
  // from its read.
  if (!gConsole->Keys.empty() || gConsole->ReadFailure != EFI_SUCCESS) {
    Fw().Boot.SignalEvent(Event);
  }
}

void EnterRawTerminal(ConsoleState &Console) {
  // When input is a pipe or file, nothing is changed and RawTerminal stays false, which also turns
  // off polling and the later restore.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &Console.SavedTerminal) != 0) {
    return;
  }
  termios Raw = Console.SavedTerminal;
  // Bytes arrive without waiting for Enter and are not echoed, and with ISIG off Ctrl-C comes in
  // as a key instead of ending the process.
  Raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  // Without ICRNL the Enter key stays a carriage return, the character that QueueText also uses
  // for Enter.
  Raw.c_iflag &= ~(IXON | ICRNL | INLCR);
  // With both values zero, read returns at once even when there is nothing to read.
  Raw.c_cc[VMIN] = 0;
  Raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &Raw) == 0) {
    Console.RawTerminal = true;
  }
}

}  // namespace

void InstallConsoles(EFI_SYSTEM_TABLE &System) {
  gConsole = std::make_unique<ConsoleState>();
  // Forgets the pen of an earlier run, whose position and colours say nothing about the terminal
  // now.
  gPen = TerminalPen{};
  ConsoleState &C = *gConsole;
  bool Terminal = Fw().Settings.TerminalConsole;
  // The grid and mode must be set up before ClearScreen below uses them.
  SetUpOutput(C.Out, Terminal ? Sink::Terminal : Sink::Memory);
  SetUpOutput(C.Err, Sink::StandardError);
  if (Terminal) {
    EnterRawTerminal(C);
    ClearScreen(&C.Out.Protocol);
  }
  C.In.Reset = ResetInput;
  C.In.ReadKeyStroke = ReadKeyStroke;
  C.InEx.Reset = ResetInputEx;
  C.InEx.ReadKeyStrokeEx = ReadKeyStrokeEx;
  C.InEx.SetState = SetState;
  C.InEx.RegisterKeyNotify = RegisterKeyNotify;
  C.InEx.UnregisterKeyNotify = UnregisterKeyNotify;
  // Both input protocols get their own event with the same notify, so waiting on either one polls
  // the same key queue.
  CreateEventRecord(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyWaitNotify, nullptr, nullptr, &C.In.WaitForKey);
  CreateEventRecord(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyWaitNotify, nullptr, nullptr, &C.InEx.WaitForKeyEx);

  static const EFI_GUID ConsoleGuid = {0x0C0F3B2E, 0x8E5D, 0x4B63, {0x93, 0x1F, 0x2A, 0x66, 0x47, 0x0B, 0x5C, 0x18}};
  VENDOR_DEVICE_PATH Node{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, ConsoleGuid};
  // 20 bytes of vendor node plus 4 of end node: 24 in all.
  C.DevicePath.resize(sizeof Node + END_DEVICE_PATH_LENGTH);
  std::memcpy(C.DevicePath.data(), &Node, sizeof Node);
  const uint8_t End[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  std::memcpy(C.DevicePath.data() + sizeof Node, End, 4);

  static const EFI_GUID InGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
  static const EFI_GUID InExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  static const EFI_GUID OutGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
  static const EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_HANDLE Console = nullptr, Errors = nullptr;
  // The first call starts from a null handle; the following ones add their protocols to the handle
  // it produced. Standard error gets a separate handle.
  InstallInterface(&Console, PathGuid, C.DevicePath.data());
  InstallInterface(&Console, InGuid, &C.In);
  InstallInterface(&Console, InExGuid, &C.InEx);
  InstallInterface(&Console, OutGuid, &C.Out.Protocol);
  InstallInterface(&Errors, OutGuid, &C.Err.Protocol);
  System.ConsoleInHandle = System.ConsoleOutHandle = Console;
  System.StandardErrorHandle = Errors;
  System.ConIn = &C.In;
  System.ConOut = &C.Out.Protocol;
  System.StdErr = &C.Err.Protocol;
  // The checksum covers the table, so it is updated after the last console field has been written.
  UpdateTableCrc(&System.Hdr, sizeof System);
}

void StopConsoles() {
  if (!gConsole) {
    return;
  }
  if (gConsole->RawTerminal) {
    // Resets colours, shows the cursor again and starts a new line, so whatever follows in the
    // terminal looks normal.
    Emit("\x1b[0m\x1b[?25h\r\n");
    // Must happen before the state is freed, because the saved settings live in it.
    tcsetattr(STDIN_FILENO, TCSANOW, &gConsole->SavedTerminal);
  }
  gConsole.reset();
}

bool WaitForConsoleInput(uint64_t Units100ns) {
  if (!gConsole || !gConsole->RawTerminal) {
    return false;
  }
  // 10,000 units of 100 ns make a millisecond. The wait is capped at 50 ms: 1,000,000 units are
  // 100 ms, but poll gets 50.
  uint64_t Milliseconds = Units100ns / 10000;
  pollfd Input{STDIN_FILENO, POLLIN, 0};
  poll(&Input, 1, (int)(Milliseconds > 50 ? 50 : Milliseconds));
  // True means that a terminal was there to wait on, not that a key arrived.
  return true;
}

void QueueKeys(const std::vector<EFI_KEY_DATA> &Keys) {
  Fw();
  for (const EFI_KEY_DATA &Key : Keys) {
    KeyArrived(Key);
  }
}

void QueueKey(uint16_t ScanCode, char16_t Char) {
  EFI_KEY_DATA Key{};
  Key.Key = EFI_INPUT_KEY{ScanCode, Char};
  QueueKeys({Key});
}

void QueueText(const std::u16string &Text) {
  for (char16_t Char : Text) {
    // Each character becomes a key with no scan code and passes through KeyArrived, so registered
    // notifies fire for queued text too.
    QueueKey(SCAN_NULL, Char);
  }
}

size_t PendingKeys() { return Fw(), gConsole->Keys.size(); }
void WhenKeysRunOut(std::function<void()> Hook) { Fw(), gConsole->KeysRunOut = std::move(Hook); }
void FailKeyReads(EFI_STATUS Status) { Fw(), gConsole->ReadFailure = Status; }

std::u16string ScreenRow(unsigned Row) {
  Fw();
  const TextOutput &Out = gConsole->Out;
  std::u16string Text;
  // A row beyond the bottom gives an empty string. Right halves of wide glyphs are left out, so a
  // row containing them is shorter than the column count.
  for (unsigned Column = 0; Row < Out.Rows && Column < Out.Columns; ++Column) {
    char16_t Char = Out.Cells[Row * Out.Columns + Column].Char;
    if (Char != 0) {
      Text += Char;
    }
  }
  return Text;
}

std::vector<std::u16string> Screen() {
  Fw();
  std::vector<std::u16string> Rows;
  for (unsigned Row = 0; Row < gConsole->Out.Rows; ++Row) {
    Rows.push_back(ScreenRow(Row));
  }
  return Rows;
}

unsigned ScreenAttribute(unsigned Column, unsigned Row) {
  Fw();
  const TextOutput &Out = gConsole->Out;
  // Positions outside the grid give 0, which is also the value of black on black.
  return Column < Out.Columns && Row < Out.Rows ? Out.Cells[Row * Out.Columns + Column].Attribute : 0;
}

// The reference points into the console state, so it is valid until the consoles are stopped or
// installed anew; copy the text to keep it longer.
const std::string &ConsoleTranscript() { return Fw(), gConsole->Transcript; }

}  // namespace hostfw
