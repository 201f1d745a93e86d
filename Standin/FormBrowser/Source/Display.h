// The records one display of a form hands to the display engine, built
// from the open form set: statements that are not suppressed, with their
// values, attributes, options and nested statements, the hot keys, the
// refresh event and a status to report.
#pragma once

#include "Internal.h"

namespace formbrowser {

// A status for the next display, and what it is about.
struct PendingStatus {
  uint32_t Code = 0;
  std::u16string Text;
  Bytes CheckOpCode;                  // the check opcode whose failure it reports
};

struct DisplayFrame {
  FormDisplayForm Form{};
  EFI_SCREEN_DESCRIPTOR Area{};
  std::vector<std::unique_ptr<FormDisplayStatement>> Records;
  std::vector<std::unique_ptr<QuestionOptionEntry>> Options;
  std::vector<std::unique_ptr<BrowserHotKeyEntry>> Keys;
  std::vector<std::unique_ptr<EFI_INPUT_KEY>> KeyData;
  std::vector<std::unique_ptr<Bytes>> Buffers;
  std::vector<std::unique_ptr<std::u16string>> Texts;
  std::map<const FormDisplayStatement *, Statement *> Owners;
  std::unique_ptr<FormDisplayStatement> CheckRecord;
  Bytes CheckOpCode;
  EFI_EVENT Refresh = nullptr;
  std::vector<EFI_EVENT> RefreshSources;

  DisplayFrame() = default;
  DisplayFrame(const DisplayFrame &) = delete;
  DisplayFrame &operator=(const DisplayFrame &) = delete;
  ~DisplayFrame();
};

// Builds the display of a form; Highlight is the question to highlight (0:
// none, the engine keeps its own).
void BuildDisplay(Session &S, Form &F, const PendingStatus &Pending, EFI_QUESTION_ID Highlight,
                  const EFI_SCREEN_DESCRIPTOR *Screen, DisplayFrame &Frame);

// The value the engine returned, as the browser keeps values.
Value FromEngineValue(Session &S, const Statement &Q, const ValueRecord &V);

// Questions of the shown form with a refresh interval or group.
bool Refreshes(const Statement &Q);

}  // namespace formbrowser
