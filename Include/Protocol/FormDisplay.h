/** @file
  Form display protocol: the form browser hands one form at a time to the
  display engine, which draws it, lets the user move and edit, and returns
  what the user chose. The records below are written by the browser and read
  by the engine, except the user-input record, which the engine fills.

  The layouts are the platform's natural alignment, fields in this order;
  the fields named Browser... belong to the browser and the engine never
  reads them.
**/
#ifndef QUIL_PROTOCOL_FORM_DISPLAY_H_
#define QUIL_PROTOCOL_FORM_DISPLAY_H_

#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleTextIn.h>

#define FORM_DISPLAY_PROTOCOL_GUID \
  { 0x9BBE29E9, 0xFDA1, 0x41EC, { 0xAD, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2D, 0x2E } }

/// The engine's own string package.
#define FORM_DISPLAY_STRING_PACKAGE_GUID \
  { 0xE38C1029, 0xE38F, 0x45B9, { 0x8F, 0x0D, 0xE2, 0xE6, 0x0B, 0xC9, 0xB2, 0x62 } }

inline EFI_GUID  FormDisplayProtocolGuid       = FORM_DISPLAY_PROTOCOL_GUID;
inline EFI_GUID  FormDisplayStringPackageGuid  = FORM_DISPLAY_STRING_PACKAGE_GUID;

#define FORM_DISPLAY_STATEMENT_SIGNATURE  SIGNATURE_32 ('F', 'S', 'T', 'A')
#define QUESTION_OPTION_SIGNATURE         SIGNATURE_32 ('Q', 'O', 'P', 'T')
#define BROWSER_HOT_KEY_SIGNATURE         SIGNATURE_32 ('B', 'H', 'K', 'S')

//
// FormAttributes.
//
#define FORM_DISPLAY_FORM_LOCKED  0x02
#define FORM_DISPLAY_FORM_MODAL   0x08

//
// StatementAttributes.
//
#define FORM_DISPLAY_STATEMENT_GRAYED_OUT  0x01
#define FORM_DISPLAY_STATEMENT_LOCKED      0x02
#define FORM_DISPLAY_STATEMENT_READ_ONLY   0x04

//
// RequestedAction values.
//
#define BrowserActionDiscard   0x1
#define BrowserActionDefault   0x2
#define BrowserActionSubmit    0x4
#define BrowserActionReset     0x8
#define BrowserActionExit      0x10
#define BrowserActionGotoForm  0x20
#define BrowserActionNone      0x10000
#define BrowserActionFormExit  0x20000

//
// PendingStatus values: what the browser asks the engine to tell the user.
//
#define BROWSER_STATUS_SUBMIT_FAIL                   0x80000001
#define BROWSER_STATUS_NO_SUBMIT_IF                  0x80000002
#define BROWSER_STATUS_FORM_NOT_FOUND                0x80000003
#define BROWSER_STATUS_FORM_SUPPRESSED               0x80000004
#define BROWSER_STATUS_DEVICE_PATH_FAIL              0x80000005
#define BROWSER_STATUS_INCONSISTENT_IF               0x80000006
#define BROWSER_STATUS_WARNING_IF                    0x80000007
#define BROWSER_STATUS_SUBMIT_FAIL_NO_SUBMIT_IF      0x80000008
#define BROWSER_STATUS_RECONNECT_REQUIRED            0x80000009
#define BROWSER_STATUS_RECONNECT_FAILED              0x8000000A
#define BROWSER_STATUS_RECONNECT_SUBMIT_CONFIRM      0x8000000B

///
/// What a password validator answers when the browser cannot check a
/// password now.
///
#define EFI_NOT_AVAILABLE_YET  ((EFI_STATUS)0xA000000000000002ULL)

///
/// A question value. Value holds the whole IFR value union, so a reference
/// value (22 bytes) fits as well as the numbers, dates and times; it sits
/// byte-packed right behind BufferLen.
///
typedef struct {
  UINT8                 Type;       ///< IFR value type (EFI_IFR_TYPE_...)
  UINT8                 *Buffer;    ///< string or ordered-list array
  UINT16                BufferLen;  ///< bytes of Buffer
  EFI_IFR_TYPE_VALUE    Value;
} ValueRecord;

typedef struct _FormDisplayForm       FormDisplayForm;
typedef struct _FormDisplayStatement  FormDisplayStatement;

///
/// Checks a password for the browser. Password NULL resets the browser's
/// password state; an empty string asks whether a password is set.
///
typedef
EFI_STATUS
(EFIAPI *PasswordValidatorFunction)(
  IN FormDisplayForm       *FormData,
  IN FormDisplayStatement  *Statement,
  IN EFI_STRING            Password
  );

struct _FormDisplayStatement {
  UINTN                        Signature;  ///< FORM_DISPLAY_STATEMENT_SIGNATURE
  UINT32                       BrowserRevision;
  LIST_ENTRY                   Link;       ///< in StatementList or a parent's NestedStatements
  EFI_IFR_OP_HEADER            *OpCode;
  ValueRecord                  QuestionValue;
  UINT64                       BrowserFlags;
  LIST_ENTRY                   NestedStatements;
  LIST_ENTRY                   Options;    ///< QuestionOptionEntry records
  UINT32                       StatementAttributes;
  UINT64                       BrowserData;
  PasswordValidatorFunction    PasswordValidator;
};

typedef struct {
  UINTN                    Signature;      ///< QUESTION_OPTION_SIGNATURE
  LIST_ENTRY               Link;
  EFI_IFR_ONE_OF_OPTION    *OneOfOptionOp;
} QuestionOptionEntry;

typedef struct {
  UINTN            Signature;              ///< BROWSER_HOT_KEY_SIGNATURE
  LIST_ENTRY       Link;
  EFI_INPUT_KEY    *HotKeyData;            ///< matched on the scan code alone
  UINT32           HotKeyAction;           ///< BrowserAction... bits
  UINT16           HotKeyDefaultId;
  EFI_STRING       HotKeyHelp;
} BrowserHotKeyEntry;

struct _FormDisplayForm {
  UINT64                   BrowserSignature;
  UINT32                   BrowserRevision;
  LIST_ENTRY               StatementList;         ///< FormDisplayStatement records in display order
  LIST_ENTRY               OutsideStatementList;  ///< statements of the form set outside any form
  EFI_SCREEN_DESCRIPTOR    *ScreenArea;           ///< NULL: the whole console
  EFI_GUID                 FormSetGuid;
  EFI_HII_HANDLE           HiiHandle;             ///< every string id of the form is looked up here
  EFI_FORM_ID              FormId;
  EFI_STRING_ID            TitleId;
  UINT32                   FormAttributes;        ///< FORM_DISPLAY_FORM_...
  BOOLEAN                  SettingChanged;        ///< the browser holds changes not yet saved
  FormDisplayStatement     *HighlightedStatement;
  EFI_EVENT                RefreshEvent;          ///< signalled when the form must be shown with fresh values
  LIST_ENTRY               HotKeyList;            ///< BrowserHotKeyEntry records
  UINT32                   BrowserStatus;
  UINT32                   PendingStatus;         ///< 0 or a BROWSER_STATUS_... code to show
  EFI_STRING               StatusText;            ///< optional message for PendingStatus
};

///
/// What the user chose; filled by the engine. A value change leaves
/// RequestedAction 0 and fills ChosenStatement and NewValue.
///
typedef struct {
  FormDisplayStatement    *ChosenStatement;
  ValueRecord             NewValue;
  UINT32                  RequestedAction;
  UINT16                  DefaultStoreId;
} UserInputRecord;

typedef struct _FormDisplayProtocol FormDisplayProtocol;

typedef
EFI_STATUS
(EFIAPI *FormDisplayShowForm)(
  IN  FormDisplayForm  *FormData,
  OUT UserInputRecord  *UserInputData
  );

typedef
VOID
(EFIAPI *FormDisplayExitDisplay)(
  VOID
  );

typedef
UINTN
(EFIAPI *FormDisplayConfirmDataChange)(
  VOID
  );

struct _FormDisplayProtocol {
  FormDisplayShowForm             ShowForm;
  FormDisplayExitDisplay          ExitDisplay;
  FormDisplayConfirmDataChange    ConfirmDataChange;
};

#endif // QUIL_PROTOCOL_FORM_DISPLAY_H_
