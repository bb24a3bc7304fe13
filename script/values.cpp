// Converters, argument lists, the format-driven builder and the "VYRReturn" result objects.
// Return values are kept in the object's own table under DISPIDs of its own, so a DISPID that
// did not come from this object's lookup is simply not found.
#include "script/values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/error.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "script/dispatch_ex.h"

namespace {

// Converts between native values and script VARIANTs, in both directions. Argument lists collect
// VARIANTs in a VYRJSArray, which JSArrayToVariant turns into a SAFEARRAY. Result objects keep
// their values in a ReturnPayload, created and destroyed by VYRReturnInvoke in the object's
// lifecycle calls; the VYRReturnAdd and VYRReturnTake functions fill it, and script reads it by
// DISPID or natively through VYRReturnReadRecord and VYRReturnReadRow. Ownership is the rule to
// watch: the internal helpers take a VARIANT over bit by bit, so exactly one side may clear it
// afterwards.
const VARIANT& Deref(const VARIANT& value) {
  const VARIANT* v = &value;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  return *v;
}

// Narrows each UTF-16 unit to one byte: units up to 0xFF keep their value, and higher ones such as
// U+20AC become '?'. The length comes from the BSTR, so embedded zeros do not end the text, and a
// null BSTR gives an empty string.
std::string BstrAnsi(BSTR text) {
  std::string out;
  for (UINT i = 0; text && i < SysStringLen(text); ++i) {
    out.push_back(text[i] < 0x100 ? static_cast<char>(text[i]) : '?');
  }
  return out;
}

}  // namespace

bool VariantToBool(const VARIANT& input) {
  const VARIANT& v = Deref(input);
  switch (v.vt) {
    case VT_EMPTY: return false;
    case VT_BOOL: return v.boolVal != 0;
    case VT_BOOL | VT_BYREF: return v.pboolVal && *v.pboolVal != 0;
    case VT_BSTR: {
      std::string text = BstrAnsi(v.bstrVal);
      if (text.empty()) return false;
      if (platform::EqualsNoCase(text, "TRUE") || platform::EqualsNoCase(text, "YES")) return true;
      if (platform::EqualsNoCase(text, "FALSE") || platform::EqualsNoCase(text, "NO")) return false;
      // Text that is not one of the known words is true, whatever it says: "0" gives true, while
      // "no" and the empty text give false.
      return true;
    }
    default:
      if (IsNumericVariantType(v)) return VariantToInteger(v) != 0;
      return false;
  }
}

double VariantToDouble(const VARIANT& input) {
  const VARIANT& v = Deref(input);
  bool byref = (v.vt & VT_BYREF) != 0;
  // Deref follows references to a VARIANT only, so typed references such as VT_I4 with VT_BYREF
  // arrive here with their flag set. A null one reads as 0, and so does a VARIANT reference that
  // leads nowhere.
  if (byref && !v.byref) return 0;
  switch (v.vt & ~VT_BYREF) {
    // atof reads the leading number and ignores the rest: "12abc" gives 12 and "abc" gives 0.
    case VT_BSTR: return atof(BstrAnsi(byref ? *v.pbstrVal : v.bstrVal).c_str());
    case VT_I1: return byref ? *v.pcVal : v.cVal;
    case VT_UI1: return byref ? *v.pbVal : v.bVal;
    case VT_I2: return byref ? *v.piVal : v.iVal;
    case VT_UI2: return byref ? *v.puiVal : v.uiVal;
    case VT_I4: case VT_INT: return byref ? *v.plVal : v.lVal;
    // The 32 bits of an unsigned value are read as signed, as the callers expect.
    case VT_UI4: return static_cast<int32_t>(byref ? *v.pulVal : v.ulVal);
    case VT_R8: return byref ? *v.pdblVal : v.dblVal;
    default: return 0;  // VT_R4 included: its value is not used
  }
}

// Exchanges the lowest and the third byte and leaves the other two alone: 0xFF112233 becomes
// 0xFF332211. Applying it twice gives the first value back.
static uint32_t SwapRedBlue(uint32_t colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFF) << 16) | ((colour >> 16) & 0xFF);
}

// Reads a colour written with red in the third byte and answers with red in the lowest one.
// "#112233" parses to 0x112233, gets its top byte filled to 0xFF112233 and comes out as
// 0xFF332211. Text that holds no number counts as 0.
uint32_t VariantToColorRef(const VARIANT& value) {
  const VARIANT& v = Deref(value);
  uint32_t colour = 0;
  if (v.vt == VT_BSTR) {
    std::string text = BstrAnsi(v.bstrVal);
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (*p == '#') {
      size_t digits = strlen(p + 1);
      colour = static_cast<uint32_t>(strtoul(p + 1, nullptr, 16));
      // Up to six digits leave the top byte unsaid, so it is set to 0xFF; "#80112233" has eight
      // and keeps its 0x80. The other notations never get this fill: "0x112233" ends as
      // 0x00332211.
      if (digits <= 6) colour |= 0xFF000000u;
    } else {
      // Base 0 lets the prefix choose: "0x10" is 16, "10" is 10 and "010" is octal 8.
      colour = static_cast<uint32_t>(strtoul(p, nullptr, 0));
    }
  } else {
    colour = static_cast<uint32_t>(VariantToInteger(v));
  }
  return SwapRedBlue(colour);
}

// The second swap undoes the one in VariantToColorRef, so the parsing rules are shared and
// "#112233" gives 0xFF112233.
uint32_t VariantToColorValue(const VARIANT& value) { return SwapRedBlue(VariantToColorRef(value)); }

// Both ends belong to the range; when low is above high, no value fits.
int IsValueInRange(int32_t value, int32_t low, int32_t high) {
  return low <= value && value <= high ? 1 : 0;
}

// ---- argument lists ----

VYRJSArray::~VYRJSArray() {
  // Clearing an element that refers to another VARIANT leaves that VARIANT untouched, since
  // VariantClear does not free what a VT_BYREF value points to.
  for (VARIANT& v : elements) VariantClear(&v);
}

// Takes over the value in every case, so callers must not clear theirs afterwards; without a list
// it is cleared here to avoid a leak. With three elements, position 1 inserts before the second
// one, while 3, or a negative position, appends.
static int Insert(VYRJSArray* list, VARIANT value, int32_t position) {
  if (!list) {
    VariantClear(&value);
    return 0;
  }
  std::lock_guard<std::mutex> guard(list->lock);
  if (position < 0 || static_cast<size_t>(position) >= list->elements.size()) {
    list->elements.push_back(value);
  } else {
    list->elements.insert(list->elements.begin() + position, value);
  }
  return 1;
}

// Sets the type only. Callers have to fill the matching union field before the value is used;
// VT_NULL needs none.
static VARIANT Made(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

int JSArrayAddNull(VYRJSArray* list) { return Insert(list, Made(VT_NULL), kJSArrayAppend); }
int JSArrayAddInt(VYRJSArray* list, int32_t value) {
  VARIANT v = Made(VT_I4);
  v.lVal = value;
  return Insert(list, v, kJSArrayAppend);
}
int JSArrayInsertUInt(VYRJSArray* list, uint32_t value, int32_t position) {
  VARIANT v = Made(VT_UI4);
  v.ulVal = value;
  return Insert(list, v, position);
}
int JSArrayInsertBool(VYRJSArray* list, int flag, int32_t position) {
  VARIANT v = Made(VT_BOOL);
  v.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return Insert(list, v, position);
}
int JSArrayAddDouble(VYRJSArray* list, double value) {
  VARIANT v = Made(VT_R8);
  v.dblVal = value;
  return Insert(list, v, kJSArrayAppend);
}
int JSArrayAddString(VYRJSArray* list, const char* ansi) {
  VARIANT v;
  VariantFromString(&v, ansi);
  return Insert(list, v, kJSArrayAppend);
}
int JSArrayAddWideString(VYRJSArray* list, const char16_t* text) {
  VARIANT v;
  VariantFromWideString(&v, text ? text : u"");
  return Insert(list, v, kJSArrayAppend);
}
// Stores a copy of its own, so the caller still has to clear the original. A null pointer is
// listed as VT_NULL.
int JSArrayAddVariant(VYRJSArray* list, const VARIANT* value) {
  VARIANT v;
  VariantInit(&v);
  if (value) {
    VariantCopy(&v, value);
  } else {
    v.vt = VT_NULL;
  }
  return Insert(list, v, kJSArrayAppend);
}
// Stores the address and not the value. The VARIANT must outlive the list's use, and changes made
// to it before JSArrayToVariant runs show up in the array.
int JSArrayAddVariantRef(VYRJSArray* list, VARIANT* value) {
  VARIANT v = Made(VT_BYREF | VT_VARIANT);
  v.pvarVal = value;
  return Insert(list, v, kJSArrayAppend);
}
int JSArrayInsertDispatch(VYRJSArray* list, IDispatch* object, int32_t position) {
  if (!object) return Insert(list, Made(VT_NULL), kJSArrayAppend);
  VARIANT v = Made(VT_DISPATCH);
  // The list holds its own reference, which is dropped when the element is cleared; the caller
  // keeps the one it came with.
  object->AddRef();
  v.pdispVal = object;
  return Insert(list, v, position);
}
int JSArrayAddDispatch(VYRJSArray* list, IDispatch* object) {
  return JSArrayInsertDispatch(list, object, kJSArrayAppend);
}
// Adds the other list as a nested array, copied as it stands now. The conversion has released the
// other list's lock before Insert takes this one's, so a list can even be added to itself. A null
// list adds an empty value.
int JSArrayAddArray(VYRJSArray* list, VYRJSArray* other) {
  VARIANT v;
  JSArrayToVariant(other, &v);
  return Insert(list, v, kJSArrayAppend);
}
int JSArrayClear(VYRJSArray* list) {
  if (!list) return 1;
  std::lock_guard<std::mutex> guard(list->lock);
  for (VARIANT& v : list->elements) VariantClear(&v);
  list->elements.clear();
  return 1;
}
int JSArrayResetToUInt(VYRJSArray* list, uint32_t value) {
  JSArrayClear(list);
  JSArrayInsertUInt(list, value, kJSArrayAppend);
  return 0;
}

// Overwrites the output without clearing it, so it must not hold a value that still needs freeing.
// A null list leaves it empty and answers 0, while a list without elements gives an array of
// length 0 and answers 1.
int JSArrayToVariant(VYRJSArray* list, VARIANT* out) {
  VariantInit(out);
  if (!list) return 0;
  std::lock_guard<std::mutex> guard(list->lock);
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(list->elements.size()));
  for (size_t i = 0; i < list->elements.size(); ++i) {
    VARIANT copy;
    VariantInit(&copy);
    // Follows the references that JSArrayAddVariantRef stored, so the array holds values and no
    // pointers into the caller's memory.
    VariantCopyInd(&copy, &list->elements[i]);
    LONG index = static_cast<LONG>(i);
    SafeArrayPutElement(array, &index, &copy);
    // SafeArrayPutElement stores a copy of its own, so this one has to be freed on each round.
    VariantClear(&copy);
  }
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return 1;
}

// Reads one variadic value for each known letter, in order: "sib" takes a const char*, an int32_t
// and an int. Nothing checks the types, so a letter that does not match its argument also misreads
// those after it. The new list belongs to the caller; a mode other than 1 or a null format gives
// null.
VYRJSArray* BuildArgumentListV(int mode, const char* format, va_list values) {
  if (mode != 1 || !format) return nullptr;
  auto* list = new VYRJSArray;
  if (*format == '<') ++format;
  for (const char* p = format; *p; ++p) {
    switch (*p) {
      case 'n': JSArrayAddNull(list); break;
      case 's': JSArrayAddString(list, va_arg(values, const char*)); break;
      case 'w': JSArrayAddWideString(list, va_arg(values, const char16_t*)); break;
      case 'i': case 'd': JSArrayAddInt(list, va_arg(values, int32_t)); break;
      case 'u': JSArrayInsertUInt(list, va_arg(values, uint32_t), kJSArrayAppend); break;
      case 'b': JSArrayInsertBool(list, va_arg(values, int), kJSArrayAppend); break;
      case 'g': JSArrayAddDouble(list, va_arg(values, double)); break;
      case 'v': JSArrayAddVariant(list, va_arg(values, const VARIANT*)); break;
      case 'r': JSArrayAddVariantRef(list, va_arg(values, VARIANT*)); break;
      case 'o': JSArrayInsertDispatch(list, va_arg(values, IDispatch*), kJSArrayAppend); break;
      default: break;  // takes no value, adds nothing
    }
  }
  return list;
}

VYRJSArray* BuildArgumentList(int mode, const char* format, ...) {
  va_list values;
  va_start(values, format);
  VYRJSArray* list = BuildArgumentListV(mode, format, values);
  va_end(values);
  return list;
}

// ---- result objects ----

namespace {

// Values by the serial number in their DISPID (1 is values[0]): a result is made once and
// read many times, and a row of a query is one of many thousands.
struct ReturnPayload {
  // Where both locks are needed, the object's table lock comes first and this one second. The
  // adding functions release this one before they register a member, which keeps that order.
  std::mutex lock;
  std::vector<VARIANT> values;
  // Accepts only DISPIDs of the return-data range and takes the serial from the low 28 bits:
  // serial 3 is values[2], and serial 0 is never found. The pointer holds only while the lock
  // does, because a later Add may move the values.
  VARIANT* Find(DISPID id) {
    if ((id & VYRDISPID_RANGE_MASK) != VYRDISPID_RETURNDATA_BASE) return nullptr;
    const size_t serial = static_cast<size_t>(id & 0x0FFFFFFF);
    return serial >= 1 && serial <= values.size() ? &values[serial - 1] : nullptr;
  }
  // A slot for a new value (VT_EMPTY) and its DISPID.
  VARIANT& Add(DISPID* id) {
    *id = VYRDISPID_RETURNDATA_BASE | static_cast<DISPID>((values.size() + 1) & 0x0FFFFFFF);
    // The DISPID was computed from the size before this append: with two values stored, the new
    // one gets serial 3.
    values.emplace_back();
    VariantInit(&values.back());
    return values.back();
  }
};

// Valid only for objects served by VYRReturnInvoke, as the payload pointer carries no type. It is
// null before construction and after destruction.
ReturnPayload* PayloadOf(CVYRDispatchEx* object) {
  return static_cast<ReturnPayload*>(object->payload);
}

}  // namespace

// Serves the object's lifecycle calls first and then property reads. Stored values are read-only
// here: a put gets the same answer as an unknown member.
HRESULT VYRReturnInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new ReturnPayload;
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    ReturnPayload* payload = PayloadOf(object);
    // Each value has to be cleared by hand, as deleting the payload frees the vector's memory but
    // not the strings and objects its values own.
    for (VARIANT& value : payload->values) VariantClear(&value);
    delete payload;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_EXCEPTION;
  if (!result || id == 0) return DISP_E_MEMBERNOTFOUND;
  ReturnPayload* payload = PayloadOf(object);
  std::lock_guard<std::mutex> guard(payload->lock);
  VARIANT* value = payload->Find(id);
  if (!value) return DISP_E_MEMBERNOTFOUND;
  // Tested before the get flag, so a call that carries both flags is refused too.
  if (flags & DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;  // no native functions are bound
  if (flags & DISPATCH_PROPERTYGET) {
    VariantInit(result);
    return VariantCopy(result, value);
  }
  return DISP_E_MEMBERNOTFOUND;
}

// Derives success and code from two numbers. Mode bit 1 asks for equality and wins over bit 2,
// which asks for difference; both report the result itself as the code. With bit 2, result 5 and
// reference 0 succeed with code 5. Without either bit, both numbers must be nonzero, and the code
// is 0 or 2.
int VYRReturnSetStatus(CVYRDispatchEx* object, int32_t result, int32_t reference,
                       uint32_t systemErrorCode, uint32_t compareMode) {
  bool success;
  uint32_t code;
  if (compareMode & 0x1) {
    success = result == reference;
    code = static_cast<uint32_t>(result);
  } else if (compareMode & 0x2) {
    success = result != reference;
    code = static_cast<uint32_t>(result);
  } else {
    success = result != 0 && reference != 0;
    code = success ? 0 : 2;
  }
  object->success = success ? 1 : 0;
  object->errorCode = code;
  object->systemErrorCode = systemErrorCode;
  // This value stands for no system error, so the description is emptied instead of being looked
  // up.
  if (systemErrorCode == 0xFFFFFFFFu) {
    object->SetErrorDescription("");
  } else {
    char text[1024];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, systemErrorCode, 0x400,
                                  text, sizeof text, nullptr);
    // When the system has no text for the code, the earlier description stays.
    if (length > 0) object->SetErrorDescription(std::string(text, length));
  }
  return 1;
}

CVYRDispatchEx* VYRCreateReturnObject(HWND owner, int32_t result, int32_t reference,
                                      uint32_t systemErrorCode, uint32_t compareMode) {
  // The two flags also decide what VYRReturnReadRecord reports: DEXF_STATUS brings the five status
  // members and DEXF_NAMED brings VYRReadyState.
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRReturn", owner, VYRFindMemberAdapter,
                                                  VYRReturnInvoke, DEXF_NAMED | DEXF_STATUS);
  VYRReturnSetStatus(object, result, reference, systemErrorCode, compareMode);
  return object;
}

CVYRDispatchEx* VYRCreateFailedReturnObject(HWND owner) {
  // Mode 4 has neither compare bit, so the result of 0 makes this a failure with code 2. The
  // description is the system's text for error 1.
  return VYRCreateReturnObject(owner, 0, 1, 1, 4);
}

// Copies the value, so the caller keeps its own; a null pointer stores an empty value. The value
// is in place before the name is registered, so a lookup that finds the name also finds its value.
int VYRReturnAddVariant(CVYRDispatchEx* object, const char16_t* name, const VARIANT* value) {
  if (!object || !name || !object->payload) return 0;
  ReturnPayload* payload = PayloadOf(object);
  DISPID id;
  {
    std::lock_guard<std::mutex> guard(payload->lock);
    VARIANT& slot = payload->Add(&id);
    if (value) VariantCopy(&slot, value);
  }
  return VYRRegisterMember(object, id, name, VYRMEMBER_METHOD, 1);
}

// Makes room for a known number of additions in both the values and the member table, so that
// filling a large result does not reallocate repeatedly. The contents do not change, and the two
// locks are held one after the other.
void VYRReturnReserve(CVYRDispatchEx* object, size_t count) {
  if (!object || !object->payload) return;
  {
    ReturnPayload* payload = PayloadOf(object);
    std::lock_guard<std::mutex> guard(payload->lock);
    payload->values.reserve(payload->values.size() + count);
  }
  std::lock_guard<std::recursive_mutex> guard(object->table->lock);
  object->table->items.reserve(object->table->items.size() + count);
}

// The value is taken over whether or not it can be stored: on failure it is cleared here. In both
// cases the caller's VARIANT ends up empty, and clearing it again does no harm.
int VYRReturnTakeVariant(CVYRDispatchEx* object, const char16_t* name, VARIANT* value) {
  if (!value) return VYRReturnAddVariant(object, name, nullptr);
  if (!object || !name || !object->payload) {
    VariantClear(value);
    return 0;
  }
  ReturnPayload* payload = PayloadOf(object);
  DISPID id;
  {
    std::lock_guard<std::mutex> guard(payload->lock);
    payload->Add(&id) = *value;  // the bits move; the caller's copy is forgotten below
  }
  // Without this reset, two VARIANTs would own the same string or object and it would be released
  // twice.
  VariantInit(value);
  return VYRRegisterMember(object, id, name, VYRMEMBER_METHOD, 1);
}

// Stores a value without registering a name, so it is reached by its serial or its place in the
// row, as VYRReturnReadRow hands it out. The pointer must not be null.
void VYRReturnTakeValue(CVYRDispatchEx* object, VARIANT* value) {
  if (!object || !object->payload) {
    VariantClear(value);
    return;
  }
  ReturnPayload* payload = PayloadOf(object);
  std::lock_guard<std::mutex> guard(payload->lock);
  DISPID id;
  payload->Add(&id) = *value;
  VariantInit(value);
}

// Takes a whole row under one lock and keeps its order: with two values stored, a batch of three
// gets the serials 3, 4 and 5. Each source VARIANT is left empty, also when the object cannot take
// it.
void VYRReturnTakeValues(CVYRDispatchEx* object, VARIANT* values, size_t count) {
  if (!object || !object->payload) {
    for (size_t i = 0; i < count; ++i) VariantClear(&values[i]);
    return;
  }
  ReturnPayload* payload = PayloadOf(object);
  std::lock_guard<std::mutex> guard(payload->lock);
  for (size_t i = 0; i < count; ++i) {
    DISPID id;
    payload->Add(&id) = values[i];
    VariantInit(&values[i]);
  }
}

namespace {

// What a write to a status member of a record keeps: what the native object would keep and
// then answer.
void PutFlag(const VARIANT& written, VARIANT* kept) { VariantFromBool(kept, VariantToBool(written)); }
void PutCode(const VARIANT& written, VARIANT* kept) {
  // The cast keeps the 32 bits, so a written -1 is kept as 4294967295.
  VariantFromULong(kept, static_cast<uint32_t>(VariantToInteger(written)));
}
void PutText(const VARIANT& written, VARIANT* kept) {
  char* text = VariantToString(written);
  VariantFromString(kept, text ? text : "");
  MemFree(text);
}

}  // namespace

HRESULT VYRReturnReadRecord(CVYRDispatchEx* object, platform::html::ScriptRecordSink* sink) {
  if (!object || !object->payload || !sink) return E_POINTER;
  // Positions and refused writes need the native object.
  if (object->table->ordered || (object->flags & (DEXF_ORDERED | DEXF_RAW))) return E_NOTIMPL;
  {
    // The built-in members with the values and types their reads give: most results of one
    // kind carry the same ones.
    using Common = platform::html::ScriptRecordSink::Common;
    // Room for the five status members and VYRReadyState; a further built-in member needs a larger
    // array.
    Common commons[6];
    size_t count = 0;
    if (object->flags & DEXF_STATUS) {
      const bool success = object->success != 0;
      // "Error" reads and writes the negation of "Success".
      commons[count] = Common{u"Success", {}, PutFlag, 1, false};
      VariantFromBool(&commons[count++].value, success);
      commons[count] = Common{u"Error", {}, PutFlag, 1, true};
      VariantFromBool(&commons[count++].value, !success);
      commons[count] = Common{u"ErrorCode", {}, PutCode, 2, false};
      VariantFromULong(&commons[count++].value, object->errorCode);
      commons[count] = Common{u"SystemErrorCode", {}, PutCode, 3, false};
      VariantFromULong(&commons[count++].value, object->systemErrorCode);
      commons[count] = Common{u"ErrorDescription", {}, PutText, 4, false};
      object->ErrorDescriptionTo(&commons[count++].value);
    }
    if (object->flags & DEXF_NAMED) {
      commons[count] = Common{u"VYRReadyState", {}, PutCode, 5, false};
      VariantFromULong(&commons[count++].value, object->readyState);
    }
    sink->Commons(commons, count);
    // The array and its values end here, so the sink has to copy during Commons whatever it wants
    // to keep.
    for (size_t i = 0; i < count; ++i) VariantClear(&commons[i].value);
  }
  MemberTable& table = *object->table;
  ReturnPayload* payload = PayloadOf(object);
  std::lock_guard<std::recursive_mutex> tableGuard(table.lock);
  std::lock_guard<std::mutex> guard(payload->lock);
  // A sorted table holds each name once.
  for (const MemberItem& item : table.items) {
    if (item.kind & VYRMEMBER_DELETED) continue;
    // Members whose DISPID leads to no stored value are left out. The sink runs under both locks,
    // and the payload's is not recursive, so it must not read this object through VYRReturnInvoke.
    if (const VARIANT* value = payload->Find(item.dispid)) sink->Value(*value, item.name);
  }
  return S_OK;
}

HRESULT VYRReturnReadRow(CVYRDispatchEx* object, platform::html::IScriptRowLayout* layout,
                         platform::html::ScriptRowSink* sink) {
  if (!object || !object->payload || !layout || !sink) return E_POINTER;
  ReturnPayload* payload = PayloadOf(object);
  std::lock_guard<std::mutex> guard(payload->lock);
  // Hands out the values in place, without copies or names. They still belong to the object, and
  // the pointer is good only during this call, while the lock is held.
  sink->Row(layout, payload->values.data(), payload->values.size());
  return S_OK;
}

// Empties the values but leaves the member table alone. Serials begin again at 1, so a name
// registered earlier with serial 1 then reads the first value of the next filling.
void VYRReturnClearValues(CVYRDispatchEx* object) {
  if (!object || !object->payload) return;
  ReturnPayload* payload = PayloadOf(object);
  std::lock_guard<std::mutex> guard(payload->lock);
  for (VARIANT& value : payload->values) VariantClear(&value);
  payload->values.clear();  // the room stays for the next values
}

// The value goes on to VYRReturnTakeVariant, which owns it from then on. The callers' own
// variables keep stale bits, which is why none of the functions below clears theirs.
static int AddMade(CVYRDispatchEx* object, const char16_t* name, VARIANT value) {
  return VYRReturnTakeVariant(object, name, &value);
}

int VYRReturnAddInt(CVYRDispatchEx* object, const char16_t* name, int32_t value) {
  VARIANT v = Made(VT_I4);
  v.lVal = value;
  return AddMade(object, name, v);
}
int VYRReturnAddUInt(CVYRDispatchEx* object, const char16_t* name, uint32_t value) {
  VARIANT v = Made(VT_UI4);
  v.ulVal = value;
  return AddMade(object, name, v);
}
int VYRReturnAddBool(CVYRDispatchEx* object, const char16_t* name, int value) {
  VARIANT v = Made(VT_BOOL);
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return AddMade(object, name, v);
}
int VYRReturnAddDouble(CVYRDispatchEx* object, const char16_t* name, double value) {
  VARIANT v = Made(VT_R8);
  v.dblVal = value;
  return AddMade(object, name, v);
}
int VYRReturnAddString(CVYRDispatchEx* object, const char16_t* name, const char* ansi) {
  VARIANT v;
  VariantFromString(&v, ansi);
  return AddMade(object, name, v);
}
int VYRReturnAddWideString(CVYRDispatchEx* object, const char16_t* name, const char16_t* text) {
  VARIANT v;
  VariantFromWideString(&v, text ? text : u"");
  return AddMade(object, name, v);
}
// Appends the value in lower-case hex without leading zeros: prefix "0x" and 255 give "0xff". The
// whole text is cut to 15 characters, so a prefix of 10 with eight digits loses the last three.
int VYRReturnAddHexText(CVYRDispatchEx* object, const char16_t* name, const char16_t* prefix,
                        uint32_t value) {
  std::u16string text(prefix ? prefix : u"");
  char digits[16];
  snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(value));
  for (const char* p = digits; *p; ++p) text.push_back(static_cast<char16_t>(*p));
  if (text.size() > 15) text.resize(15);
  return VYRReturnAddWideString(object, name, text.c_str());
}
int VYRReturnAddNull(CVYRDispatchEx* object, const char16_t* name) {
  return AddMade(object, name, Made(VT_NULL));
}
int VYRReturnAddDispatch(CVYRDispatchEx* object, const char16_t* name, IDispatch* value) {
  VARIANT v;
  VariantFromDispatch(&v, value);
  return AddMade(object, name, v);
}
int VYRReturnAddArray(CVYRDispatchEx* object, const char16_t* name, VYRJSArray* list) {
  VARIANT v;
  VariantInit(&v);
  // The array is a copy made now, so later changes to the list do not reach the result. Without a
  // list the member exists with an empty value.
  if (list) JSArrayToVariant(list, &v);
  return AddMade(object, name, v);
}

// ---- properties by name ----

static int PutByName(IDispatchEx* object, const char16_t* name, VARIANT* value) {
  if (!object || !name) return 0;
  BSTR text = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  // Adds the property if the object lacks it. Case counts, so "Name" and "name" are two
  // properties.
  HRESULT hr = object->GetDispID(text, fdexNameCaseSensitive | fdexNameEnsure, &id);
  SysFreeString(text);
  if (FAILED(hr)) return 0;
  // A property put passes the new value as a named argument under this DISPID, hence one argument,
  // of which one is named.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  hr = object->InvokeEx(id, LOCALE_EN_US, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  return SUCCEEDED(hr) ? 1 : 0;
}

// A number owns no memory, so nothing needs clearing after the put, unlike in the two functions
// below.
int SetScriptPropertyUInt(IDispatchEx* object, const char16_t* name, uint32_t value) {
  VARIANT v = Made(VT_UI4);
  v.ulVal = value;
  return PutByName(object, name, &v);
}
int SetScriptPropertyString(IDispatchEx* object, const char16_t* name, const char* ansi) {
  VARIANT v;
  VariantFromString(&v, ansi);
  int rc = PutByName(object, name, &v);
  // PutByName only borrows the value, so the string made here is freed whether the put succeeded
  // or not.
  VariantClear(&v);
  return rc;
}
int SetScriptPropertyDispatch(IDispatchEx* object, const char16_t* name, IDispatch* value) {
  VARIANT v;
  VariantFromDispatch(&v, value);
  int rc = PutByName(object, name, &v);
  VariantClear(&v);
  return rc;
}
