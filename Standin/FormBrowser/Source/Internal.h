// Shared inside the form browser stand-in: the parsed form set, the values
// and stores of an open form set, and the helpers around the HII services.
#pragma once

#include <FormBrowser/FormBrowser.h>

#include <Protocol/FormBrowserExtension.h>
#include <Protocol/FormDisplay.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace formbrowser {

using Bytes = std::vector<uint8_t>;

//
// Parsed IFR.
//

// A postfix expression: the opcodes in order.
struct Expression {
  std::vector<Bytes> OpCodes;
  bool Empty() const { return OpCodes.empty(); }
};

enum class ConditionKind { Suppress, GrayOut, Disable };

struct Condition {
  ConditionKind Kind;
  Expression Expr;
};

struct Option {
  Bytes OpCode;                      // EFI_IFR_ONE_OF_OPTION
  std::vector<Condition> Conditions; // suppress-if around the option
};

struct DefaultValue {
  uint16_t DefaultId = 0;
  uint8_t Type = EFI_IFR_TYPE_UNDEFINED;
  Bytes Value;                       // the value bytes of the DEFAULT opcode
  Expression ValueExpr;              // a VALUE opcode's expression in its scope
};

// INCONSISTENT_IF, NO_SUBMIT_IF or WARNING_IF of a question.
struct Check {
  Bytes OpCode;
  Expression Expr;
};

struct Statement {
  Bytes OpCode;                      // the statement's own opcode
  uint8_t Op = 0;
  std::vector<Condition> Conditions; // enclosing conditions, outermost first
  std::vector<Option> Options;
  std::vector<DefaultValue> Defaults;
  std::vector<Check> Checks;
  Statement *Parent = nullptr;       // the statement whose scope holds this one
  bool Locked = false;
  uint8_t RefreshInterval = 0;       // seconds
  std::optional<EFI_GUID> RefreshGroup;
  // Question header (questions only).
  bool IsQuestion = false;
  uint16_t Prompt = 0, Help = 0;
  EFI_QUESTION_ID QuestionId = 0;
  uint16_t VarStoreId = 0, VarOffset = 0;
  uint8_t QuestionFlags = 0;
};

struct Form {
  EFI_FORM_ID FormId = 0;
  EFI_STRING_ID Title = 0;
  bool Modal = false;
  bool Locked = false;
  std::vector<Condition> Conditions;  // suppress-if around the form
  std::vector<std::unique_ptr<Statement>> Statements;  // in IFR order
};

enum class StoreKind { Buffer, NameValue, EfiVariable };

struct VarStore {
  StoreKind Kind = StoreKind::Buffer;
  uint16_t Id = 0;
  EFI_GUID Guid{};
  std::u16string Name;                // buffer and EFI stores
  uint16_t Size = 0;
  uint32_t Attributes = 0;            // EFI stores
  Bytes Edit, Saved;                  // buffer and EFI stores
  std::map<std::u16string, Bytes> NameEdit, NameSaved;  // name/value stores, by name
  bool Loaded = false;
};

struct FormSet {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_GUID Guid{};
  EFI_STRING_ID Title = 0, Help = 0;
  std::vector<EFI_GUID> Classes;
  std::vector<Form> Forms;
  std::map<uint16_t, VarStore> Stores;
  std::vector<uint16_t> DefaultStores;
  std::vector<Bytes> OutsideOpCodes;  // GUID opcodes outside any form
  Bytes Package;                      // the forms package parsed, to see updates
};

// Parses the form set of a package list (the first one when Guid is null,
// else the one with that GUID or class GUID). nullopt when there is none or
// the IFR is malformed.
std::optional<FormSet> ParseFormSet(EFI_HII_HANDLE Handle, const EFI_GUID *Guid);
// The forms package bytes of a handle that hold the form set (for updates).
Bytes FormsPackageOf(EFI_HII_HANDLE Handle, const EFI_GUID &FormSetGuid);
// Every form-set GUID of a handle's forms packages.
std::vector<EFI_GUID> FormSetGuidsOf(EFI_HII_HANDLE Handle);

//
// Values.
//
struct Value {
  uint8_t Type = EFI_IFR_TYPE_UNDEFINED;
  uint64_t Number = 0;                // numbers and booleans
  EFI_IFR_TYPE_VALUE Raw{};           // date, time, reference, string id
  Bytes Buffer;                       // ordered-list arrays
  std::u16string Text;                // strings
  bool NoString = false;              // a string value of string id 0
  bool Undefined() const { return Type == EFI_IFR_TYPE_UNDEFINED; }
};

// An open form set: the parsed IFR, the stores and storage-less values, and
// the driver behind it.
struct Session {
  FormSet Set;
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  Bytes DevicePath;                   // of the driver handle, with its end node
  std::map<EFI_QUESTION_ID, Value> Unstored;  // questions without a store
  std::map<EFI_QUESTION_ID, EFI_STRING_ID> StringIds;  // string ids made for string questions
  bool ResetRequired = false;         // SendForm answers a reset request
  bool ReconnectRequired = false;     // the driver's controller is reconnected on leaving
  bool ResetOnSave = false;           // a changed question asks for a reset once saved
  bool ReconnectOnSave = false;
  EFI_FORM_ID CurrentForm = 0;
  EFI_FORM_ID FailedForm = 0;         // where a failed save's question is
  EFI_QUESTION_ID FailedQuestion = 0;
};

// The HII services and tables of the running firmware.
struct Services {
  EFI_SYSTEM_TABLE *SystemTable = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
};
Services &Hii();
EFI_BOOT_SERVICES *Bs();

// Strings of a package list in the platform language (the first one the
// list has when that is missing); "" when there is none.
std::u16string GetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id);
// A new string (Id 0) or a changed one in every language of the list.
EFI_STRING_ID SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const std::u16string &Text);

//
// Stores and question values (Storage.cpp).
//
void OpenStores(Session &S);
// The question's current value.
Value QuestionValue(Session &S, const Statement &Q);
// Writes a value into the question's store (or the storage-less values).
void SetQuestionValue(Session &S, const Statement &Q, const Value &V);
// The value bytes as the IFR types hold them (numbers little-endian).
Bytes ValueBytes(const Value &V, size_t Width);
// Storage width and value type of a question; 0 when it has no value.
size_t StorageWidth(const Session &S, const Statement &Q);
uint8_t ValueType(const Statement &Q);
// Which stores differ from what the driver holds.
bool HasChanges(const Session &S);
// Saves every changed store; false when a driver refused (the failing
// question's form is kept in the session).
bool SubmitStores(Session &S);
void DiscardStores(Session &S);
// Loads a store again from its driver unless it holds unsaved changes.
void ReloadStore(Session &S, uint16_t StoreId);
// Loads the defaults of a default store into the given forms' questions
// (every form when FormId is 0).
void LoadDefaults(Session &S, uint16_t DefaultId, EFI_FORM_ID FormId);
// A config header for a store of this session.
std::u16string ConfigHeader(const Session &S, const VarStore &Store);
// The browser-data access of the form browser 2 protocol.
EFI_STATUS BrowserData(Session &S, UINTN *Size, EFI_STRING Results, bool Retrieve, const EFI_GUID *Guid,
                       const CHAR16 *Name);

//
// Expressions (Expression.cpp).
//
// The value of an expression; This is the question whose check or value it is.
Value Evaluate(Session &S, const Expression &E, const Statement *This);
bool IsTrue(const Value &V);
bool ConditionHolds(Session &S, const std::vector<Condition> &Conditions, ConditionKind Kind);
Statement *FindQuestion(Session &S, EFI_QUESTION_ID Id);

//
// Driver calls (Callbacks.cpp), recorded for the tests.
//
EFI_STATUS CallExtractConfig(Session &S, const std::u16string &Request, std::u16string *Results);
EFI_STATUS CallRouteConfig(Session &S, const std::u16string &Configuration);
// Callback with a question's value; the driver may change Value.
EFI_STATUS CallCallback(Session &S, EFI_BROWSER_ACTION Action, const Statement &Q, Value &V,
                        EFI_BROWSER_ACTION_REQUEST *Request);
// Re-reads the form set when a callback changed its forms package.
void ReparseWhenUpdated(Session &S);

//
// Hot keys of the extension protocol.
//
struct HotKey {
  EFI_INPUT_KEY Key;
  uint32_t Action;
  uint16_t DefaultId;
  std::u16string Help;
};
std::vector<HotKey> &HotKeys();
BrowserSettingScope &Scope();

// The sessions open now, innermost last (nested SendForm and form-set links).
std::vector<Session *> &OpenSessions();

// Shown-form records for the tests.
void RecordShownForm(const EFI_GUID &FormSet, EFI_FORM_ID Form);

// Hexadecimal text helpers of configuration strings.
std::u16string HexOf(const uint8_t *Data, size_t Size);            // byte by byte, lower case
std::u16string HexNumberOf(const Bytes &Value);                   // last byte first, lower case

}  // namespace formbrowser
