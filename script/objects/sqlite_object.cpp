// "VYRSQLite" (see sqlite_object.h). Text is UTF-8 end to end (SQL, values, names, the LIKE
// replacement); integers come back whole (a value past what a script number holds exactly
// comes back as its decimal text); texts and BLOBs come back whole, zero bytes included. Busy
// waits are bounded, opening again closes the earlier connection, and only values the script
// passes separately are bound to a statement's parameters.
#include "script/objects/sqlite_object.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "platform/html/document_access.h"
#include "platform/path.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/objects/object_result.h"
#include "script/values.h"

using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

constexpr int kNamespaceOrder = 10;
constexpr size_t kMaxPathLength = 260;
constexpr int kBusyStepMs = 10;
// The engine's own default limit on one value.
constexpr double kMaxBlobBytes = 1000000000;
std::atomic<uint32_t> gBusyLimitMs{10000};

// Statements of single-statement texts kept prepared for their next run (a page that inserts
// row by row runs the same text again and again); the oldest goes first.
constexpr size_t kPreparedStatements = 16;

// One open connection, shared by the database object and its cursors, so that a cursor
// outliving a closed database finds its statement gone instead of touching freed memory.
struct Connection {
  std::mutex lock;
  sqlite3* database = nullptr;
  std::set<sqlite3_stmt*> cursors;  // statements held open by cursors
  std::deque<std::pair<std::string, sqlite3_stmt*>> prepared;  // SQL text -> idle statement
};
using ConnectionRef = std::shared_ptr<Connection>;

// The columns of a cursor's rows as pages take them: a page's row turns into a native row of its
// own, with a table of its own (the rows the cursor makes share one, so what one row's names
// undergo must not reach another's).
class RowLayout final : public platform::html::IScriptRowLayout {
 public:
  RowLayout(HWND owner, std::vector<std::u16string> names) : owner_(owner), names_(std::move(names)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  size_t ColumnCount() override { return names_.size(); }
  std::u16string_view ColumnName(size_t column) override {
    return column < names_.size() ? std::u16string_view(names_[column]) : std::u16string_view();
  }
  IDispatch* MakeRow(VARIANT* values, const bool* deleted) override;

 private:
  ~RowLayout() = default;
  HWND owner_;
  std::vector<std::u16string> names_;
  std::atomic<ULONG> references_{1};
};

struct SQLitePayload {
  std::string path;
  ConnectionRef connection;
  bool readOnly = false;
  bool customLike = false;
  sqlite3_stmt* statement = nullptr;  // cursors only
  std::vector<std::u16string> columnNames;  // cursors: read once, the same for every row
  MemberTableRef rowTable;  // cursors: the names of every row, in column order
  MemberTableRef stepTable;  // cursors: the names of every result of a step that gave a row
  RowLayout* layout = nullptr;  // cursors: one reference
  // Cursors: the row of the last step, filled again for the next one when nothing else holds it
  // any more (script took its values; one reference).
  CVYRDispatchEx* lastRow = nullptr;
  CVYRDispatchEx* lastStep = nullptr;  // cursors: the same for the result of the last step
  std::string stepMessage;  // cursors: the library's message that the last step's result holds
  std::vector<VARIANT> readValues;  // cursors: the columns read in one call, kept for its room
  // Cursors: the code of the step that ended the walk (no more rows, or a failure), 0 while it
  // goes on. The library starts a finished statement again on its next step, so "Next" answers
  // this code instead of stepping until "First" or "All" starts the walk again.
  int endCode = 0;
  bool isCursor = false;
};

sqlite3* DatabaseOf(const SQLitePayload* payload) {
  return payload->connection ? payload->connection->database : nullptr;
}

SQLitePayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRSQLiteInvoke) return nullptr;
  return static_cast<SQLitePayload*>(object->payload);
}

// Whether an argument is a text (an empty one too).
bool IsText(const VARIANT& argument) {
  const VARIANT& v = Unwrapped(argument);
  return v.vt == VT_BSTR || (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal);
}

// The SQL text up to its first zero character (SQLite reads SQL no further), converted once.
std::string Utf8Text(const VARIANT& argument) {
  const VARIANT& v = Unwrapped(argument);
  if (!IsText(v)) return {};
  const BSTR bstr = v.vt == VT_BSTR ? v.bstrVal : *v.pbstrVal;
  if (!bstr) return {};
  const char16_t* text = reinterpret_cast<const char16_t*>(bstr);
  return platform::WideToUtf8(std::u16string_view(text, std::char_traits<char16_t>::length(text)));
}

// A bound text whole, zero characters included: it is data, and stored as the script gave it.
std::string Utf8Value(const VARIANT& v) {
  if (v.vt != VT_BSTR || !v.bstrVal) return {};
  return platform::WideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(v.bstrVal), SysStringLen(v.bstrVal)));
}

// A text column as a script string, decoded straight into the string the script receives. The
// text is taken whole, zero characters included: a text stored with them (a bound value keeps
// them) reads back as it was stored.
void WideFromUtf8(VARIANT* out, const char* utf8, int bytes) {
  const size_t length = utf8 && bytes > 0 ? static_cast<size_t>(bytes) : 0;
  VariantInit(out);
  out->vt = VT_BSTR;
  // Plain ASCII, most stored text, widens in place: no decoding, no string in between.
  size_t ascii = 0;
  while (ascii < length && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
  if (ascii == length) {
    out->bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (out->bstrVal) {
      for (size_t i = 0; i < length; ++i) out->bstrVal[i] = static_cast<WCHAR>(utf8[i]);
    }
    return;
  }
  const std::u16string wide = platform::Utf8ToWide(std::string_view(utf8, length));
  out->bstrVal = SysAllocStringLen(reinterpret_cast<const WCHAR*>(wide.data()), static_cast<UINT>(wide.size()));
}

// Results only carry values: script receives each as a plain object.
CVYRDispatchEx* Status(CVYRDispatchEx* object, sqlite3* database, int code, bool success) {
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, success ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  if (!made) return nullptr;
  made->HandAsRecord();
  made->errorCode = success ? 0 : static_cast<uint32_t>(code);
  made->SetErrorDescription(database ? sqlite3_errmsg(database) : sqlite3_errstr(code));
  return made;
}

// Steps, waiting in short steps while the database is busy, but not for ever.
int StepBounded(sqlite3_stmt* statement) {
  int code = sqlite3_step(statement);
  if (code != SQLITE_BUSY) return code;  // nearly every step: no clock read
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gBusyLimitMs.load());
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyStepMs));
    sqlite3_reset(statement);
    code = sqlite3_step(statement);
    if (code != SQLITE_BUSY) return code;
  }
}

// One column as a script value.
void ColumnValue(sqlite3_stmt* statement, int column, VARIANT* out) {
  VariantInit(out);
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 value = sqlite3_column_int64(statement, column);
      if (value >= INT32_MIN && value <= INT32_MAX) {
        VariantFromLong(out, static_cast<LONG>(value));
      } else if (value >= -(sqlite3_int64{1} << 53) && value <= (sqlite3_int64{1} << 53)) {
        VariantFromDouble(out, static_cast<double>(value));
      } else {
        // A script number would round it: the exact value travels as text.
        const std::string text = std::to_string(value);
        WideFromUtf8(out, text.c_str(), static_cast<int>(text.size()));
      }
      return;
    }
    case SQLITE_FLOAT:
      VariantFromDouble(out, sqlite3_column_double(statement, column));
      return;
    case SQLITE_TEXT:
      WideFromUtf8(out, reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                   sqlite3_column_bytes(statement, column));
      return;
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
      const int count = sqlite3_column_bytes(statement, column);
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count > 0 ? count : 0));
      for (int i = 0; i < count; ++i) {
        VARIANT byte;
        VariantInit(&byte);
        byte.vt = VT_UI1;
        byte.bVal = bytes[i];
        LONG index = i;
        SafeArrayPutElement(array, &index, &byte);
      }
      out->vt = VT_ARRAY | VT_VARIANT;
      out->parray = array;
      return;
    }
    default:
      VariantSetNull(out);
      return;
  }
}

std::u16string ColumnName(sqlite3_stmt* statement, int column) {
  const char* name = sqlite3_column_name(statement, column);
  int32_t count = 0;
  WCHAR* wide = Utf8ToWide(name ? name : "", &count);
  std::u16string out = wide ? std::u16string(reinterpret_cast<const char16_t*>(wide)) : std::u16string();
  MemFree(wide);
  return out;
}

// The names of a cursor's rows, in column order (value n of a row is item n): made once, shared
// by every row, which refuse new names, so nothing changes them.
MemberTableRef RowTable(const std::vector<std::u16string>& names) {
  auto table = std::make_shared<MemberTable>(true);
  table->items.reserve(names.size());
  for (size_t c = 0; c < names.size(); ++c) {
    table->Put(names[c], VYRDISPID_RETURNDATA_BASE | static_cast<DISPID>((c + 1) & 0x0FFFFFFF), VYRMEMBER_METHOD);
  }
  return table;
}

// The names of the results of a cursor's steps that give a row: "Columns" and "Data", as
// adding them one by one would register them.
MemberTableRef StepTable() {
  auto table = std::make_shared<MemberTable>(false);
  const DISPID columns = VYRDISPID_RETURNDATA_BASE | 1, data = VYRDISPID_RETURNDATA_BASE | 2;
  table->Put(u"Columns", columns, VYRMEMBER_METHOD);
  table->Put(u"Data", data, VYRMEMBER_METHOD);
  table->declarations[columns] = MemberDeclaration{1, VYRMEMBER_METHOD, 0};
  table->declarations[data] = MemberDeclaration{1, VYRMEMBER_METHOD, 0};
  return table;
}

// An ordered result object: columns by name or by position, no status.
CVYRDispatchEx* EmptyRow(HWND owner, const MemberTableRef& table) {
  CVYRDispatchEx* row = CVYRDispatchEx::Create(u"VYRReturn", owner, VYRFindMemberAdapter, VYRReturnInvoke,
                                               DEXF_RAW | DEXF_NO_DEFINE | DEXF_ORDERED | DEXF_NAMED, table);
  if (row) VYRReturnReserve(row, table->items.size());
  return row;
}

// The current row's columns as script values, added to the end of `out`.
void ReadColumns(sqlite3_stmt* statement, size_t columns, std::vector<VARIANT>* out) {
  const size_t first = out->size();
  out->resize(first + columns);
  for (size_t c = 0; c < columns; ++c) ColumnValue(statement, static_cast<int>(c), &(*out)[first + c]);
}

// The current row, which script receives as a row of its own; its values move into it.
CVYRDispatchEx* RowObject(HWND owner, VARIANT* values, const SQLitePayload* payload) {
  const size_t columns = payload->rowTable->items.size();
  CVYRDispatchEx* row = EmptyRow(owner, payload->rowTable);
  if (!row) {
    for (size_t c = 0; c < columns; ++c) VariantClear(&values[c]);
    return nullptr;
  }
  row->HandAsRow(payload->layout);
  VYRReturnTakeValues(row, values, columns);
  return row;
}

// The row for a step (one reference): the last step's row again when only the cursor still
// holds it, so that a walk over many rows makes one.
CVYRDispatchEx* StepRow(HWND owner, VARIANT* values, SQLitePayload* payload) {
  CVYRDispatchEx* row = payload->lastRow;
  if (row && row->References() == 1) {
    VYRReturnClearValues(row);
    VYRReturnTakeValues(row, values, payload->rowTable->items.size());
  } else {
    if (row) row->Release();
    row = payload->lastRow = RowObject(owner, values, payload);
    if (!row) return nullptr;
  }
  row->AddRef();
  return row;
}

IDispatch* RowLayout::MakeRow(VARIANT* values, const bool* deleted) {
  MemberTableRef table = RowTable(names_);
  CVYRDispatchEx* row = EmptyRow(owner_, table);
  for (size_t c = 0; c < names_.size(); ++c) {
    if (!row) {
      VariantClear(&values[c]);
      continue;
    }
    if (deleted && deleted[c]) table->MarkDeleted(c);
    VYRReturnTakeValue(row, &values[c]);
  }
  return row;
}

// One element of a BLOB array as its byte: a whole number from 0 to 255, or a hole in the array
// (a zero byte). False for any other value (a text, a fraction, a number past a byte, an object):
// it is no byte, and storing something else in its place would store data the page never gave.
bool ByteOf(const VARIANT& item, uint8_t* byte) {
  const VARIANT& v = Unwrapped(item);
  double number = 0;
  switch (v.vt) {
    case VT_EMPTY:
      *byte = 0;
      return true;
    case VT_UI1:
      *byte = v.bVal;
      return true;
    case VT_I1: case VT_I2: case VT_UI2: case VT_I4: case VT_INT: case VT_R8:
      number = VariantToDouble(v);
      break;
    case VT_UI4:
      number = v.ulVal;
      break;
    case VT_UINT:
      number = v.uintVal;
      break;
    case VT_R4:
      number = v.fltVal;
      break;
    default:
      return false;
  }
  if (!(number >= 0 && number <= 255) || number != std::trunc(number)) return false;
  *byte = static_cast<uint8_t>(number);
  return true;
}

// A script array of byte values as bytes, the way BLOB columns come back; false when an
// element is no byte, or the array is not a plain list of values.
bool ArrayBytes(const VARIANT& v, std::vector<uint8_t>* bytes) {
  bytes->clear();
  SAFEARRAY* array = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
  if (!array) return true;
  const VARTYPE element = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
  if (SafeArrayGetDim(array) != 1 || (element != VT_UI1 && element != VT_VARIANT)) return false;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    uint8_t byte = 0;
    if (element == VT_UI1) {
      SafeArrayGetElement(array, &i, &byte);
    } else {
      VARIANT item;
      VariantInit(&item);
      SafeArrayGetElement(array, &i, &item);
      const bool isByte = ByteOf(item, &byte);
      VariantClear(&item);
      if (!isByte) return false;
    }
    bytes->push_back(byte);
  }
  return true;
}

// A property of a script object read by name, or VT_EMPTY.
VARIANT ScriptProperty(IDispatch* object, const std::u16string& name) {
  VARIANT value;
  VariantInit(&value);
  BSTR text = SysAllocString(name.c_str());
  DISPID id = DISPID_UNKNOWN;
  if (object->GetIDsOfNames(IID_NULL, &text, 1, 0, &id) == S_OK) {
    DISPPARAMS none{};
    object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  }
  SysFreeString(text);
  return value;
}

// A script array ([0, 255, ...]) as bytes: SQLITE_OK, SQLITE_MISMATCH for an object that is no
// array or an element that is no byte, SQLITE_TOOBIG when it cannot be a BLOB. The length is the
// page's to set ("a.length = 1e9" costs the page nothing), so nothing is sized or walked by it:
// a script array is copied by the engine in one pass, which refuses a length past what the
// page's heap could hold; any other object is read element by element and refused at the
// first element it lacks.
int ScriptArrayBytes(IDispatch* object, std::vector<uint8_t>* bytes) {
  bytes->clear();
  VARIANT array;
  VariantInit(&array);
  VARIANT holder;
  holder.vt = VT_DISPATCH;
  holder.pdispVal = object;
  if (platform::html::ScriptArrayToSafeArray(holder, &array) && (array.vt & VT_ARRAY)) {
    const bool allBytes = ArrayBytes(array, bytes);
    VariantClear(&array);
    if (!allBytes) return SQLITE_MISMATCH;
    return bytes->size() <= kMaxBlobBytes ? SQLITE_OK : SQLITE_TOOBIG;
  }
  VariantClear(&array);
  // An object without a length is no list of bytes at all ({a: 1}, a date).
  VARIANT length = ScriptProperty(object, u"length");
  const bool listLike = IsNumericVariantType(length);
  const double count = listLike ? VariantToDouble(length) : 0;
  VariantClear(&length);
  if (!listLike) return SQLITE_MISMATCH;
  if (!(count > 0)) return SQLITE_OK;
  if (count > kMaxBlobBytes) return SQLITE_TOOBIG;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    const std::string index = std::to_string(i);
    VARIANT item = ScriptProperty(object, std::u16string(index.begin(), index.end()));
    if (item.vt == VT_EMPTY) return SQLITE_TOOBIG;
    uint8_t byte = 0;
    const bool isByte = ByteOf(item, &byte);
    VariantClear(&item);
    if (!isByte) return SQLITE_MISMATCH;
    bytes->push_back(byte);
  }
  return SQLITE_OK;
}

// Binds the values the script passed after the SQL text to the statement's parameters, by number.
// A whole number inside the 64-bit range is bound as an integer, any other (a fraction, one
// beyond the range, an infinity, not a number) as the real it is: the range is checked before
// the conversion, which has no meaning outside it.
int BindNumber(sqlite3_stmt* statement, int p, double number) {
  if (number > -9.2e18 && number < 9.2e18 && number == std::trunc(number))
    return sqlite3_bind_int64(statement, p, static_cast<sqlite3_int64>(number));
  return sqlite3_bind_double(statement, p, number);
}

// One value the page passed after the SQL text, read once before any statement runs, so that a
// value that cannot be stored fails the run before anything of it was written.
struct BoundValue {
  enum class Kind { Null, Integer, Number, Text, Blob } kind = Kind::Null;
  int integer = 0;    // true and false
  double number = 0;
  std::string data;   // the UTF-8 text, or the BLOB's bytes
};

// The page's values as they will be bound: SQLITE_OK, or the code of the first that cannot be
// stored as the page gave it (SQLITE_MISMATCH: an object that is no array, an array element that
// is no byte, a value of no kind a column holds; SQLITE_TOOBIG: an array too long for a BLOB).
int ReadBoundValues(DISPPARAMS* params, UINT count, std::vector<BoundValue>* values) {
  values->clear();
  for (UINT a = 1; a < count; ++a) {
    const VARIANT& v = Unwrapped(ArgumentAt(params, a));
    BoundValue value;
    switch (v.vt) {
      case VT_EMPTY:
      case VT_NULL:
        break;
      case VT_BSTR:
        value.kind = BoundValue::Kind::Text;
        value.data = Utf8Value(v);
        break;
      case VT_BOOL:
        value.kind = BoundValue::Kind::Integer;
        value.integer = v.boolVal != VARIANT_FALSE ? 1 : 0;
        break;
      case VT_R4:
      case VT_R8:
        value.kind = BoundValue::Kind::Number;
        value.number = VariantToDouble(v);
        break;
      case VT_DISPATCH: {
        if (!v.pdispVal) break;
        std::vector<uint8_t> bytes;
        const int rc = ScriptArrayBytes(v.pdispVal, &bytes);
        if (rc != SQLITE_OK) return rc;
        value.kind = BoundValue::Kind::Blob;
        value.data.assign(bytes.begin(), bytes.end());
        break;
      }
      default:
        if (v.vt & VT_ARRAY) {
          std::vector<uint8_t> bytes;
          if (!ArrayBytes(v, &bytes)) return SQLITE_MISMATCH;
          value.kind = BoundValue::Kind::Blob;
          value.data.assign(bytes.begin(), bytes.end());
        } else if (IsNumericVariantType(v)) {
          value.kind = BoundValue::Kind::Number;
          value.number = VariantToDouble(v);
        } else {
          char* text = VariantToString(v);
          if (!text) return SQLITE_MISMATCH;
          value.kind = BoundValue::Kind::Text;
          value.data = text;
          MemFree(text);
        }
    }
    values->push_back(std::move(value));
  }
  return SQLITE_OK;
}

// Binds the page's values to the statement's parameters, by number.
int BindParameters(sqlite3_stmt* statement, const std::vector<BoundValue>& values) {
  const int wanted = sqlite3_bind_parameter_count(statement);
  for (int p = 1; p <= wanted && static_cast<size_t>(p) <= values.size(); ++p) {
    const BoundValue& value = values[static_cast<size_t>(p - 1)];
    const int size = static_cast<int>(value.data.size());
    int rc = SQLITE_OK;
    switch (value.kind) {
      case BoundValue::Kind::Null:
        rc = sqlite3_bind_null(statement, p);
        break;
      case BoundValue::Kind::Integer:
        rc = sqlite3_bind_int(statement, p, value.integer);
        break;
      case BoundValue::Kind::Number:
        rc = BindNumber(statement, p, value.number);
        break;
      case BoundValue::Kind::Text:
        rc = sqlite3_bind_text(statement, p, value.data.c_str(), size, SQLITE_TRANSIENT);
        break;
      case BoundValue::Kind::Blob:
        // An empty array is an empty BLOB, not NULL (which a blob without bytes would bind).
        rc = size == 0 ? sqlite3_bind_zeroblob(statement, p, 0)
                       : sqlite3_bind_blob(statement, p, value.data.data(), size, SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void CloseDatabase(SQLitePayload* payload) {
  ConnectionRef connection = std::move(payload->connection);
  if (!connection) return;
  std::lock_guard<std::mutex> guard(connection->lock);
  sqlite3* database = connection->database;
  if (!database) return;
  if (payload->customLike) {
    sqlite3_create_function_v2(database, "LIKE", 2, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    payload->customLike = false;
  }
  for (auto& [text, statement] : connection->prepared) sqlite3_finalize(statement);
  connection->prepared.clear();
  int rc = sqlite3_close(database);
  while (rc == SQLITE_BUSY) {
    // Cursors still open: their statements go with the connection.
    while (sqlite3_stmt* open = sqlite3_next_stmt(database, nullptr)) sqlite3_finalize(open);
    rc = sqlite3_close(database);
  }
  connection->cursors.clear();
  connection->database = nullptr;
}

// A cursor's statement while its connection still holds it (under the connection's lock).
bool CursorAlive(const SQLitePayload* payload) {
  return payload->statement && payload->connection && payload->connection->database &&
         payload->connection->cursors.count(payload->statement) != 0;
}

void ReleaseCursor(SQLitePayload* payload) {
  if (!payload->connection) return;
  std::lock_guard<std::mutex> guard(payload->connection->lock);
  if (CursorAlive(payload)) {
    payload->connection->cursors.erase(payload->statement);
    sqlite3_finalize(payload->statement);
  }
  payload->statement = nullptr;
}

CVYRDispatchEx* OpenDatabase(CVYRDispatchEx* object, SQLitePayload* payload, bool create, DISPPARAMS* params,
                             UINT count) {
  const std::string path = vyr::script::VariantToExpandedPath(Unwrapped(ArgumentAt(params, 0)), true);
  const bool readOnly = count == 2 && VariantToBool(Unwrapped(ArgumentAt(params, 1)));
  std::string host;
  if (path.empty() || path.size() > kMaxPathLength || !platform::MapToLinuxPath(path, &host))
    return Status(object, nullptr, SQLITE_CANTOPEN, false);
  // One connection per object: an earlier one is closed, never leaked.
  CloseDatabase(payload);
  int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* database = nullptr;
  const int rc = sqlite3_open_v2(host.c_str(), &database, flags, nullptr);
  CVYRDispatchEx* made = Status(object, database, rc, rc == SQLITE_OK);
  if (rc == SQLITE_OK) {
    payload->connection = std::make_shared<Connection>();
    payload->connection->database = database;
    payload->path = path;
    payload->readOnly = readOnly;
  } else if (database) {
    sqlite3_close(database);
  }
  return made;
}

CVYRDispatchEx* MakeCursor(CVYRDispatchEx* object, const ConnectionRef& connection, sqlite3_stmt* statement) {
  CVYRDispatchEx* cursor = CVYRDispatchEx::Create(u"VYRSQLite", object->owner, VYRSQLiteGetIDsOfNames,
                                                  VYRSQLiteInvoke, DEXF_NAMED | DEXF_STATUS);
  SQLitePayload* payload = PayloadOf(cursor);
  if (!payload) {
    if (cursor) cursor->Release();
    return nullptr;
  }
  payload->statement = statement;
  payload->isCursor = true;
  payload->connection = connection;
  for (int c = 0; c < sqlite3_column_count(statement); ++c) payload->columnNames.push_back(ColumnName(statement, c));
  payload->rowTable = RowTable(payload->columnNames);
  payload->layout = new RowLayout(cursor->owner, payload->columnNames);
  payload->stepTable = StepTable();
  {
    std::lock_guard<std::mutex> guard(connection->lock);
    connection->cursors.insert(statement);
  }
  // Cursor members replace the database members.
  cursor->table = std::make_shared<MemberTable>(false);
  cursor->nameLister = VYRListTableNames;
  VYRRegisterMember(cursor, VYRSQLITE_CURSOR_ALL, u"All", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(cursor, VYRSQLITE_CURSOR_FIRST, u"First", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(cursor, VYRSQLITE_CURSOR_NEXT, u"Next", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(cursor, VYRSQLITE_CURSOR_NAMES, u"Names", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(cursor, VYRSQLITE_CURSOR_CLOSE, u"Close", VYRMEMBER_METHOD, 1);
  cursor->success = 1;
  return cursor;
}

bool OnlyBlanks(const char* from, const char* end) {
  for (; from < end; ++from)
    if (*from != ' ' && *from != '\t' && *from != '\r' && *from != '\n' && *from != ';') return false;
  return true;
}

// A kept statement of exactly this text, taken out of the cache and ready to run; null when none.
sqlite3_stmt* TakePrepared(Connection* connection, std::string_view text) {
  std::lock_guard<std::mutex> guard(connection->lock);
  for (auto it = connection->prepared.begin(); it != connection->prepared.end(); ++it) {
    if (it->first != text) continue;
    sqlite3_stmt* statement = it->second;
    connection->prepared.erase(it);
    return statement;
  }
  return nullptr;
}

// Keeps a statement that ran to its end for the next run of its text, reset and with no values
// bound, as a fresh one would be.
void KeepPrepared(Connection* connection, std::string_view text, sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  std::lock_guard<std::mutex> guard(connection->lock);
  connection->prepared.emplace_front(std::string(text), statement);
  if (connection->prepared.size() > kPreparedStatements) {
    sqlite3_finalize(connection->prepared.back().second);
    connection->prepared.pop_back();
  }
}

CVYRDispatchEx* Execute(CVYRDispatchEx* object, SQLitePayload* payload, DISPPARAMS* params, UINT count) {
  sqlite3* database = DatabaseOf(payload);
  if (!database) return Status(object, nullptr, SQLITE_ERROR, false);
  const std::string sql = Utf8Text(ArgumentAt(params, 0));
  const char* rest = sql.c_str();
  const char* end = sql.c_str() + sql.size();
  CVYRDispatchEx* made = Status(object, database, SQLITE_OK, true);
  if (!made) return nullptr;
  VYRReturnReserve(made, 3);  // "HasRows", then "Changed" and "TotalChanged" or "Data"
  VYRReturnAddBool(made, u"HasRows", 0);
  // Nothing runs unless the call is well formed: the first argument is the SQL text (a number,
  // null or an object is none: the engine's code for a call without its text), and every value
  // after it can be stored as the page gave it. Both are checked before any statement runs, so
  // a refused call has written nothing.
  std::vector<BoundValue> values;
  const int refusal = IsText(ArgumentAt(params, 0)) ? ReadBoundValues(params, count, &values) : SQLITE_MISUSE;
  int code = refusal;
  if (refusal != SQLITE_OK) {
    VYRReturnSetStatus(made, 0, 1, 0xFFFFFFFFu, 0);
    made->errorCode = static_cast<uint32_t>(refusal);
  }
  while ((code == SQLITE_OK || code == SQLITE_SCHEMA) && rest < end) {
    sqlite3_stmt* statement = TakePrepared(payload->connection.get(), std::string_view(rest, end - rest));
    const char* tail = end;
    bool cacheable = statement != nullptr;
    if (!statement) {
      code = sqlite3_prepare_v2(database, rest, static_cast<int>(end - rest), &statement, &tail);
      // Only a text that is one statement is kept: its next run names the same statement.
      cacheable = code == SQLITE_OK && statement && tail && OnlyBlanks(tail, end);
    }
    const std::string_view text(rest, end - rest);
    if (code != SQLITE_OK) {
      VYRReturnSetStatus(made, 0, 1, 0xFFFFFFFFu, 0);
      made->errorCode = static_cast<uint32_t>(code);
      break;
    }
    rest = tail ? tail : end;
    if (!statement) continue;  // only blanks or a comment
    code = BindParameters(statement, values);
    if (code == SQLITE_OK) {
      code = StepBounded(statement);
      while (code == SQLITE_SCHEMA) code = StepBounded(statement);
    }
    if (code == SQLITE_OK || code == SQLITE_DONE) {
      VYRReturnSetStatus(made, 1, 1, 0xFFFFFFFFu, 0);
      VYRReturnAddInt(made, u"Changed", sqlite3_changes(database));
      VYRReturnAddInt(made, u"TotalChanged", sqlite3_total_changes(database));
      if (cacheable) KeepPrepared(payload->connection.get(), text, statement);
      else sqlite3_finalize(statement);
      code = SQLITE_OK;
      continue;
    }
    if (code == SQLITE_ROW) {
      // The statement stays open in its cursor; the text after it is not run.
      CVYRDispatchEx* cursor = MakeCursor(object, payload->connection, statement);
      if (!cursor) sqlite3_finalize(statement);
      VYRReturnAddBool(made, u"HasRows", 1);
      VYRReturnAddDispatch(made, u"Data", cursor);
      if (cursor) cursor->Release();
      break;
    }
    VYRReturnSetStatus(made, 0, 1, 0xFFFFFFFFu, 0);
    made->errorCode = static_cast<uint32_t>(code);
    sqlite3_finalize(statement);
    break;
  }
  // A call or value refused before SQLite saw it leaves the connection's message about an older
  // call, and so does a text with no SQL at all (SQLite is not called): the message is then this
  // call's own.
  const bool ownMessage =
      refusal != SQLITE_OK || (code != SQLITE_OK && sqlite3_errcode(database) != code) || sql.empty();
  made->SetErrorDescription(ownMessage ? sqlite3_errstr(code) : sqlite3_errmsg(database));
  return made;
}

// The result of a step that gave a row (one reference, no values yet): the last step's again
// when only the cursor still holds it (script took its values), so that a walk over many rows
// makes one. It shares the cursor's table of its two names.
CVYRDispatchEx* StepResult(HWND owner, SQLitePayload* payload) {
  CVYRDispatchEx* made = payload->lastStep;
  if (made && made->References() == 1) {
    // Its row goes first: the row is then free to be filled again too.
    VYRReturnClearValues(made);
    made->readyState = 0;
  } else {
    if (made) made->Release();
    made = payload->lastStep = CVYRDispatchEx::Create(u"VYRReturn", owner, VYRFindMemberAdapter, VYRReturnInvoke,
                                                      DEXF_NAMED | DEXF_STATUS, payload->stepTable);
    if (!made) return nullptr;
    made->HandAsRecord();
    VYRReturnReserve(made, 2);
  }
  made->AddRef();
  return made;
}

// A result with the status of a call and the library's message about it.
CVYRDispatchEx* StatusSaying(CVYRDispatchEx* object, int code, bool success, const std::string& message) {
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, success ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  if (!made) return nullptr;
  made->HandAsRecord();
  made->errorCode = success ? 0 : static_cast<uint32_t>(code);
  made->SetErrorDescription(message);
  return made;
}

CVYRDispatchEx* CursorCall(CVYRDispatchEx* object, SQLitePayload* payload, DISPID dispid) {
  if (dispid == VYRSQLITE_CURSOR_CLOSE) {
    const bool open = payload->connection && [&] {
      std::lock_guard<std::mutex> guard(payload->connection->lock);
      return CursorAlive(payload);
    }();
    ReleaseCursor(payload);
    return Status(object, nullptr, open ? SQLITE_OK : SQLITE_MISUSE, open);
  }
  if (!payload->connection) return Status(object, nullptr, SQLITE_MISUSE, false);
  // The statement is read under the connection's lock and the results are made after it: making
  // them locks their values and names, and while a page reads a result's values its collector
  // may finalize a cursor of this connection, which takes the connection's lock.
  const size_t columns = payload->columnNames.size();
  int code = SQLITE_OK;
  size_t rows = 0;
  std::string message;
  std::vector<VARIANT>& values = payload->readValues;
  values.clear();
  bool alive = false;
  {
    std::lock_guard<std::mutex> guard(payload->connection->lock);
    alive = CursorAlive(payload);
    if (alive) {
      sqlite3_stmt* statement = payload->statement;
      if (dispid == VYRSQLITE_CURSOR_ALL || dispid == VYRSQLITE_CURSOR_FIRST) {
        sqlite3_reset(statement);
        payload->endCode = 0;
      }
      const bool pastEnd = dispid == VYRSQLITE_CURSOR_NEXT && payload->endCode != 0;
      if (pastEnd) {
        code = payload->endCode;
      } else if (dispid == VYRSQLITE_CURSOR_ALL) {
        while ((code = StepBounded(statement)) == SQLITE_ROW) {
          ReadColumns(statement, columns, &values);
          ++rows;
        }
      } else if (dispid != VYRSQLITE_CURSOR_NAMES) {
        code = StepBounded(statement);
        if (code == SQLITE_ROW) ReadColumns(statement, columns, &values);
      }
      if (dispid != VYRSQLITE_CURSOR_NAMES && code != SQLITE_ROW) payload->endCode = code;
      const char* said = pastEnd ? sqlite3_errstr(code) : sqlite3_errmsg(payload->connection->database);
      // The library's message after a row is the same from one step to the next: the result made
      // again for the next step keeps it unless it changed.
      if (dispid != VYRSQLITE_CURSOR_NEXT && dispid != VYRSQLITE_CURSOR_FIRST) message.assign(said);
      else if (code != SQLITE_ROW || payload->stepMessage != said) message.assign(said);
    }
  }
  if (!alive) return Status(object, nullptr, SQLITE_MISUSE, false);
  const int columnCount = static_cast<int>(columns);
  if (dispid == VYRSQLITE_CURSOR_NAMES) {
    CVYRDispatchEx* made = StatusSaying(object, SQLITE_OK, true, message);
    VYRJSArray names;
    for (const std::u16string& name : payload->columnNames) JSArrayAddWideString(&names, name.c_str());
    if (made) {
      VYRReturnAddInt(made, u"Columns", columnCount);
      VYRReturnAddArray(made, u"Data", &names);
    }
    return made;
  }
  if (dispid == VYRSQLITE_CURSOR_ALL) {
    VYRJSArray list;
    for (size_t r = 0; r < rows; ++r) {
      CVYRDispatchEx* row = RowObject(object->owner, values.data() + r * columns, payload);
      JSArrayAddDispatch(&list, row);
      if (row) row->Release();
    }
    values.clear();
    CVYRDispatchEx* made = StatusSaying(object, code, rows > 0, message);
    if (made) {
      VYRReturnAddInt(made, u"Columns", columnCount);
      VYRReturnAddArray(made, u"Data", &list);
    }
    return made;
  }
  if (code != SQLITE_ROW) {
    CVYRDispatchEx* made = StatusSaying(object, code, false, message);
    if (made) made->errorCode = static_cast<uint32_t>(code);
    return made;
  }
  const bool reused = payload->lastStep != nullptr && payload->lastStep->References() == 1;
  // The last step's result lets go of its row first: a row that script took the values of is
  // then held by the cursor alone, and is filled again instead of made anew.
  CVYRDispatchEx* made = StepResult(object->owner, payload);
  CVYRDispatchEx* row = StepRow(object->owner, values.data(), payload);
  values.clear();
  if (!made) {
    if (row) row->Release();
    return nullptr;
  }
  made->success = 1;
  made->errorCode = 0;
  made->systemErrorCode = 0xFFFFFFFFu;
  if (!reused || !message.empty()) {
    if (!message.empty()) payload->stepMessage = std::move(message);
    made->SetErrorDescription(payload->stepMessage);
  }
  VARIANT stepValues[2];
  VariantFromLong(&stepValues[0], columnCount);
  VariantFromDispatch(&stepValues[1], row);
  VYRReturnTakeValues(made, stepValues, 2);
  if (row) row->Release();
  return made;
}

// ---- the replacement LIKE ----

// One code point of a UTF-8 text (invalid bytes stand for themselves).
uint32_t NextCodePoint(const std::string& text, size_t* i) {
  const uint8_t lead = static_cast<uint8_t>(text[*i]);
  const size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || *i + extra >= text.size()) {
    ++*i;
    return lead;
  }
  uint32_t cp = lead & (0x3Fu >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const uint8_t next = static_cast<uint8_t>(text[*i + k]);
    if ((next & 0xC0) != 0x80) {
      ++*i;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3Fu);
  }
  *i += extra + 1;
  return cp;
}

// The Latin-1 letters with accents and the plain letters they fold to.
char FoldedLetter(uint32_t cp) {
  if (cp >= 0xC0 && cp <= 0xC5) return 'A';
  if (cp >= 0xE0 && cp <= 0xE5) return 'a';
  if ((cp >= 0xD2 && cp <= 0xD6) || cp == 0xD8) return 'O';
  if ((cp >= 0xF2 && cp <= 0xF6) || cp == 0xF8) return 'o';
  if (cp >= 0xC8 && cp <= 0xCB) return 'E';
  if ((cp >= 0xE8 && cp <= 0xEB) || cp == 0xF0) return 'e';
  if (cp == 0xC7) return 'C';
  if (cp == 0xE7) return 'c';
  if (cp == 0xD0) return 'D';
  if (cp >= 0xCC && cp <= 0xCF) return 'I';
  if (cp >= 0xEC && cp <= 0xEF) return 'i';
  if (cp >= 0xD9 && cp <= 0xDC) return 'U';
  if (cp >= 0xF9 && cp <= 0xFC) return 'u';
  if (cp == 0xD1) return 'N';
  if (cp == 0xF1) return 'n';
  if (cp == 0xFF || cp == 0xFD) return 'y';
  return 0;
}

std::string Reworked(const std::string& text, bool foldAccents, bool lettersAndDigitsOnly) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = NextCodePoint(text, &i);
    if (foldAccents) {
      if (char plain = FoldedLetter(cp)) cp = static_cast<uint8_t>(plain);
    }
    if (lettersAndDigitsOnly) {
      const bool alnum = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
      if (!alnum) continue;
    }
    platform::AppendUtf8(out, cp);
  }
  return out;
}

void LikeFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  if (count != 2) return;
  const unsigned char* pattern = sqlite3_value_text(values[0]);
  const unsigned char* text = sqlite3_value_text(values[1]);
  if (!pattern || !text) {
    sqlite3_result_int(context, 0);
    return;
  }
  sqlite3_result_int(context, VYRSQLiteCustomLike(reinterpret_cast<const char*>(pattern),
                                                  reinterpret_cast<const char*>(text)) ? 1 : 0);
}

}  // namespace

bool VYRSQLiteCustomLike(const std::string& patternText, const std::string& textIn) {
  std::string pattern = patternText;
  bool foldAccents = false, lettersAndDigitsOnly = false;
  size_t skip = 0;
  while (skip < pattern.size() && (pattern[skip] == '*' || pattern[skip] == '#')) {
    if (pattern[skip] == '*') foldAccents = true;
    else lettersAndDigitsOnly = true;
    ++skip;
  }
  pattern.erase(0, skip);
  std::string text = textIn;
  if (foldAccents || lettersAndDigitsOnly) {
    // The pattern's leading "%" or "$" survive the punctuation filter: they select the mode.
    char lead = pattern.empty() ? 0 : pattern[0];
    std::string body = (lead == '%' || lead == '$') ? pattern.substr(1) : pattern;
    char trail = 0;
    if (lead == '%' && !body.empty() && body.back() == '%') {
      trail = '%';
      body.pop_back();
    }
    if (lead == '$' && !body.empty() && body[0] == '^') body.erase(0, 1);
    // A wildcard list keeps its own punctuation (stars, commas, exclusions).
    const bool keepPunctuation = lead == '$';
    body = Reworked(body, foldAccents, lettersAndDigitsOnly && !keepPunctuation);
    text = Reworked(text, foldAccents, lettersAndDigitsOnly);
    pattern.clear();
    if (lead == '%' || lead == '$') pattern += lead;
    pattern += body;
    if (trail) pattern += trail;
  }
  if (!pattern.empty() && pattern[0] == '%') {
    // The first and the last character of the pattern are dropped, whatever the last one is.
    std::string needle = pattern.size() >= 2 ? pattern.substr(1, pattern.size() - 2) : std::string();
    return FindSubstringNoCase(text.c_str(), needle.c_str()) != nullptr;
  }
  if (!pattern.empty() && pattern[0] == '$') {
    std::string list = pattern.substr(1);
    if (!list.empty() && list[0] == '^') list.erase(0, 1);
    return MatchWildcardList(list.c_str(), text.c_str(), 0);
  }
  if (pattern.size() != text.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char a = pattern[i], b = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

void VYRSQLiteSetBusyLimit(uint32_t milliseconds) { gBusyLimitMs = milliseconds; }

HRESULT VYRSQLiteGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

HRESULT VYRSQLiteInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new SQLitePayload;
    VYRRegisterMember(object, VYRSQLITE_CREATE, u"Create", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRSQLITE_OPEN, u"Open", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRSQLITE_EXECUTE, u"Execute", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRSQLITE_CLOSE, u"Close", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRSQLITE_SETCUSTOMLIKE, u"SetCustomLike", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    auto* payload = static_cast<SQLitePayload*>(object->payload);
    if (payload) {
      if (payload->isCursor) ReleaseCursor(payload);
      else CloseDatabase(payload);
      if (payload->lastStep) payload->lastStep->Release();
      if (payload->lastRow) payload->lastRow->Release();
      if (payload->layout) payload->layout->Release();
      delete payload;
    }
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) {
    if (!result) return E_POINTER;
    CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRSQLite", object->owner, VYRSQLiteGetIDsOfNames,
                                                  VYRSQLiteInvoke, DEXF_NAMED | DEXF_STATUS);
    if (!made) return VariantSetNull(result), S_OK;
    made->nameLister = VYRListTableNames;  // the plain lookup: its names are the table's
    made->success = 1;
    return VYRObjectResult(made, result);
  }
  SQLitePayload* payload = PayloadOf(object);
  if (!payload || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  if (payload->isCursor) {
    if (dispid < VYRSQLITE_CURSOR_ALL || dispid == 32 || dispid > VYRSQLITE_CURSOR_CLOSE) return DISP_E_MEMBERNOTFOUND;
    if (count != 0) return DISP_E_BADPARAMCOUNT;
    return VYRObjectResult(CursorCall(object, payload, dispid), result);
  }
  switch (dispid) {
    case VYRSQLITE_CREATE:
    case VYRSQLITE_OPEN:
      if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
      return VYRObjectResult(OpenDatabase(object, payload, dispid == VYRSQLITE_CREATE, params, count), result);
    case VYRSQLITE_EXECUTE:
      if (count < 1) return DISP_E_BADPARAMCOUNT;
      return VYRObjectResult(Execute(object, payload, params, count), result);
    case VYRSQLITE_CLOSE: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (!DatabaseOf(payload)) return VYRObjectResult(Status(object, nullptr, SQLITE_ERROR, false), result);
      CloseDatabase(payload);
      return VYRObjectResult(Status(object, nullptr, SQLITE_OK, true), result);
    }
    case VYRSQLITE_SETCUSTOMLIKE: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      sqlite3* database = DatabaseOf(payload);
      if (!database) return VYRObjectResult(Status(object, nullptr, SQLITE_ERROR, false), result);
      const int rc = sqlite3_create_function_v2(database, "LIKE", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                nullptr, LikeFunction, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) payload->customLike = true;
      return VYRObjectResult(Status(object, database, rc, rc == SQLITE_OK), result);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRSQLiteRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRSQLite", u"VYRSQLite", VYRSQLiteGetIDsOfNames, VYRSQLiteInvoke});
}
