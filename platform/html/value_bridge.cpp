// Values between the script heap and automation: the one conversion table (strings, numbers,
// booleans, null/undefined, objects, arrays), the stash that keeps script values alive for
// native holders, and the protected stack operations. Never lets a script error unwind
// through C++ code.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/html/engine_internal.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace platform::html {

const IID IID_IScriptRecord = {0x9A4E2D61, 0x3C7B, 0x4B15, {0x8E, 0x02, 0x5F, 0xD1, 0x6B, 0x93, 0x47, 0xAC}};

namespace {
constexpr const char kStashValues[] = "values";
// Records inside records deeper than this (only a record that holds itself goes that far)
// reach script as proxies.
constexpr int kMaxRecordDepth = 32;
VYR_HOT_THREAD_LOCAL int gRecordDepth = 0;

constexpr const char kStashRecordNames[] = "recordNames";
constexpr const char kStashRecordPrototypes[] = "recordPrototypes";
// Names and prototypes past these counts are made for each record again, not kept.
constexpr size_t kMaxRecordNames = 4096;
constexpr size_t kMaxRecordPrototypes = 256;

// Keeps the value on top of the stack alive as long as the heap (it stays on top).
void KeepInStash(duk_context* ctx, const char* key) {
  PushStashed(ctx, key, [](duk_context* c) { duk_push_array(c); });
  duk_dup(ctx, -2);
  duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(duk_get_length(ctx, -2)));
  duk_pop(ctx);
}

// Pushes a record's value name, interned once per heap.
void PushRecordName(EngineState* s, std::u16string_view name) {
  // Records of one kind give the same names from the same place: found by their address, and
  // their text compared, without hashing the text again.
  RecordNameHint& hint = s->recordNameHints[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % kRecordNameHints];
  if (hint.data == name.data() && hint.key && hint.key->size() == name.size() &&
      std::memcmp(hint.key->data(), name.data(), name.size() * sizeof(char16_t)) == 0) {
    duk_push_heapptr(s->ctx, hint.name);
    return;
  }
  auto found = s->recordNames.find(name);
  if (found == s->recordNames.end()) {
    PushU16(s->ctx, name);
    if (s->recordNames.size() >= kMaxRecordNames) return;
    KeepInStash(s->ctx, kStashRecordNames);
    found = s->recordNames.emplace(name, duk_get_heapptr(s->ctx, -1)).first;
  } else {
    duk_push_heapptr(s->ctx, found->second);
  }
  hint = RecordNameHint{name.data(), &found->first, found->second};
}

// The bits of a plain value that is no text: only the bytes of its own type, as the rest of
// the union may hold anything.
uint64_t CommonBits(const VARIANT& value) {
  size_t bytes = sizeof(LONGLONG);
  switch (value.vt) {
    case VT_I1: case VT_UI1: bytes = 1; break;
    case VT_BOOL: case VT_I2: case VT_UI2: bytes = 2; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: bytes = 4; break;
    default: break;
  }
  uint64_t bits = 0;
  std::memcpy(&bits, &value.llVal, bytes);
  return bits;
}

std::u16string_view CommonText(const VARIANT& value) {
  const BSTR text = value.bstrVal;
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// The text that tells common values apart: names, types and values.
void AppendCommonKey(std::u16string* key, const ScriptRecordSink::Common& common) {
  key->append(common.name);
  key->push_back(u'\x1');
  key->push_back(static_cast<char16_t>(common.value.vt));
  if (common.value.vt == VT_BSTR) {
    key->append(CommonText(common.value));
  } else {
    const uint64_t bits = CommonBits(common.value);
    for (int i = 0; i < 4; ++i) key->push_back(static_cast<char16_t>(bits >> (16 * i)));
  }
  key->push_back(u'\x2');
}

// Texts compared as bytes (the traits' comparison goes a character at a time).
bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Whether plain commons are those of the record whose prototype was found last.
bool SameAsLastCommons(const EngineState* s, const ScriptRecordSink::Common* values, size_t count) {
  if (!s->lastRecordPrototype || s->lastRecordCommons.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const RecordCommonSeen& seen = s->lastRecordCommons[i];
    const ScriptRecordSink::Common& common = values[i];
    if (!SameText(seen.name, common.name) || seen.vt != common.value.vt || seen.put != common.put || seen.slot != common.slot ||
        seen.negated != common.negated) {
      return false;
    }
    if (common.value.vt == VT_BSTR ? !SameText(seen.text, CommonText(common.value)) : seen.bits != CommonBits(common.value)) {
      return false;
    }
  }
  return true;
}

void RememberLastCommons(EngineState* s, const ScriptRecordSink::Common* values, size_t count, void* prototype) {
  s->lastRecordCommons.resize(count);
  for (size_t i = 0; i < count; ++i) {
    RecordCommonSeen& seen = s->lastRecordCommons[i];
    const ScriptRecordSink::Common& common = values[i];
    seen.name.assign(common.name);
    seen.vt = common.value.vt;
    seen.put = common.put;
    seen.slot = common.slot;
    seen.negated = common.negated;
    if (common.value.vt == VT_BSTR) {
      seen.text.assign(CommonText(common.value));
    } else {
      seen.text.clear();
      seen.bits = CommonBits(common.value);
    }
  }
  s->lastRecordPrototype = prototype;
}

constexpr duk_uint_t kHiddenValue = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                    DUK_DEFPROP_CLEAR_ENUMERABLE;
constexpr duk_uint_t kFixedValue = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                   DUK_DEFPROP_CLEAR_ENUMERABLE;

// Hidden keys under which records keep the values of their common values, by slot.
const char* const kCommonSlots[8] = {
    "\xFF" "common0", "\xFF" "common1", "\xFF" "common2", "\xFF" "common3",
    "\xFF" "common4", "\xFF" "common5", "\xFF" "common6", "\xFF" "common7",
};
// The magic number of a common value's accessors: its slot, whether it is negated, the index
// of its put.
constexpr int kNegatedMagic = 8;
constexpr int kPutShift = 4;
constexpr size_t kMaxRecordPuts = 1024;

// Pushes the hidden key of a common value's slot: the heap's copy of it, found without looking
// the text up (every read of a common value asks for one).
void PushCommonSlotKey(EngineState* s, int slot) {
  duk_context* ctx = s->ctx;
  if (void* key = s->commonSlotKeys[slot]) {
    duk_push_heapptr(ctx, key);
    return;
  }
  duk_push_string(ctx, kCommonSlots[slot]);
  KeepInStash(ctx, kStashRecordNames);
  s->commonSlotKeys[slot] = duk_get_heapptr(ctx, -1);
}

duk_ret_t ReadCommon(duk_context* ctx) {
  const duk_int_t magic = duk_get_current_magic(ctx);
  duk_push_this(ctx);
  if (!duk_is_object(ctx, -1)) return 0;
  PushCommonSlotKey(StateOf(ctx), magic & 7);
  duk_get_prop(ctx, -2);
  if (magic & kNegatedMagic) duk_push_boolean(ctx, !duk_to_boolean(ctx, -1));
  return 1;
}

// Keeps on the record itself what the native object would keep of the value written.
duk_ret_t WriteCommon(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  const duk_int_t magic = duk_get_current_magic(ctx);
  const size_t put = static_cast<size_t>(magic >> kPutShift);
  duk_push_this(ctx);
  if (!s || !duk_is_object(ctx, -1) || put >= s->recordPuts.size()) return 0;
  VARIANT written, kept;
  VariantInit(&kept);
  if (FAILED(ToVariant(s, 0, &written))) return 0;
  s->recordPuts[put](written, &kept);
  VariantClear(&written);
  if ((magic & kNegatedMagic) && kept.vt == VT_BOOL) kept.boolVal = kept.boolVal ? VARIANT_FALSE : VARIANT_TRUE;
  PushVariant(s, kept);
  VariantClear(&kept);
  duk_put_prop_string(ctx, -2, kCommonSlots[magic & 7]);
  return 0;
}

// The magic number of a common value that keeps its writes (0: a plain value).
int CommonMagic(EngineState* s, const ScriptRecordSink::Common& common) {
  if (!common.put || common.slot == 0 || common.slot > 7) return 0;
  size_t put = 0;
  while (put < s->recordPuts.size() && s->recordPuts[put] != common.put) ++put;
  if (put == s->recordPuts.size()) {
    if (put >= kMaxRecordPuts) return 0;
    s->recordPuts.push_back(common.put);
  }
  return static_cast<int>(put << kPutShift) | common.slot | (common.negated ? kNegatedMagic : 0);
}

// Pushes the getter and the setter of common values with this magic number, made once per heap.
void PushCommonAccessors(EngineState* s, int magic) {
  duk_context* ctx = s->ctx;
  const auto found = s->recordAccessors.find(magic);
  if (found != s->recordAccessors.end()) {
    duk_push_heapptr(ctx, found->second.first);
    duk_push_heapptr(ctx, found->second.second);
    return;
  }
  duk_push_c_function(ctx, Native<ReadCommon>, 0);
  duk_set_magic(ctx, -1, magic);
  KeepInStash(ctx, kStashRecordPrototypes);
  duk_push_c_function(ctx, Native<WriteCommon>, 1);
  duk_set_magic(ctx, -1, magic);
  KeepInStash(ctx, kStashRecordPrototypes);
  s->recordAccessors.emplace(magic, std::make_pair(duk_get_heapptr(ctx, -2), duk_get_heapptr(ctx, -1)));
}

// Builds the plain object of a record on top of the stack.
class RecordBuilder final : public ScriptRecordSink {
 public:
  explicit RecordBuilder(EngineState* s) : s_(s), ctx_(s->ctx) {
    duk_push_object(ctx_);
    object_ = duk_get_top_index(ctx_);
  }
  void Value(const VARIANT& value, std::u16string_view name) override {
    if (name.empty()) return;
    PushRecordName(s_, name);
    PushVariant(s_, value);
    // Defined, not written: a write of "__proto__" would set the prototype instead. Script
    // cannot overwrite the value, as it cannot on the native result (it may delete it).
    duk_def_prop(ctx_, object_, kFixedValue);
  }
  void Commons(const Common* values, size_t count) override {
    if (count == 0) return;
    // Only plain values are told apart by their bits: an object's address may come again.
    bool plain = true;
    for (size_t i = 0; i < count; ++i) {
      const VARTYPE vt = values[i].value.vt;
      plain = plain && !(vt & (VT_ARRAY | VT_BYREF)) && vt != VT_DISPATCH && vt != VT_UNKNOWN && vt != VT_VARIANT;
    }
    // Records of one kind mostly come one after another (the steps of a walk): the last one's
    // prototype is taken without a look-up.
    if (plain && SameAsLastCommons(s_, values, count)) {
      duk_push_heapptr(ctx_, s_->lastRecordPrototype);
      duk_set_prototype(ctx_, object_);
      return;
    }
    // Reused: nothing below builds another record while the key is needed (plain values).
    thread_local std::u16string key;
    key.clear();
    int magics[8] = {};
    const size_t kept = count < 8 ? count : 8;
    for (size_t i = 0; i < kept; ++i) magics[i] = CommonMagic(s_, values[i]);
    if (plain) {
      for (size_t i = 0; i < count; ++i) {
        AppendCommonKey(&key, values[i]);
        key.push_back(static_cast<char16_t>(i < kept ? magics[i] : 0));
      }
      const auto found = s_->recordPrototypes.find(key);
      if (found != s_->recordPrototypes.end()) {
        RememberLastCommons(s_, values, count, found->second);
        duk_push_heapptr(ctx_, found->second);
        duk_set_prototype(ctx_, object_);
        return;
      }
    }
    duk_push_object(ctx_);
    unsigned slotsSet = 0;
    for (size_t i = 0; i < count; ++i) {
      const int magic = i < kept ? magics[i] : 0;
      if (magic == 0) {
        PushRecordName(s_, values[i].name);
        PushVariant(s_, values[i].value);
        duk_def_prop(ctx_, -3, kHiddenValue);
        continue;
      }
      // The slot's value as the prototype keeps it until a record writes its own.
      const int slot = magic & 7;
      if (!(magic & kNegatedMagic) || !(slotsSet & (1u << slot))) {
        PushVariant(s_, values[i].value);
        if (magic & kNegatedMagic) {
          const bool value = duk_to_boolean(ctx_, -1);
          duk_pop(ctx_);
          duk_push_boolean(ctx_, !value);
        }
        duk_put_prop_string(ctx_, -2, kCommonSlots[slot]);
        slotsSet |= 1u << slot;
      }
      PushRecordName(s_, values[i].name);
      PushCommonAccessors(s_, magic);
      duk_def_prop(ctx_, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                                 DUK_DEFPROP_CLEAR_ENUMERABLE);
    }
    if (plain && s_->recordPrototypes.size() < kMaxRecordPrototypes) {
      KeepInStash(ctx_, kStashRecordPrototypes);
      s_->recordPrototypes.emplace(key, duk_get_heapptr(ctx_, -1));
      RememberLastCommons(s_, values, count, duk_get_heapptr(ctx_, -1));
    }
    duk_set_prototype(ctx_, object_);
  }

 private:
  EngineState* s_;
  duk_context* ctx_;
  duk_idx_t object_ = 0;
};

}  // namespace

EngineState* StateOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<EngineState*>(functions.udata);
}

namespace {

// Pushes the plain object of a record; false (nothing pushed) when `unknown` is none.
bool PushRecord(EngineState* s, IUnknown* unknown) {
  if (gRecordDepth >= kMaxRecordDepth) return false;
  IScriptRecord* record = nullptr;
  if (FAILED(unknown->QueryInterface(IID_IScriptRecord, reinterpret_cast<void**>(&record))) || !record) return false;
  ++gRecordDepth;
  const duk_idx_t top = duk_get_top(s->ctx);
  RecordBuilder builder(s);
  const HRESULT hr = record->ReadRecord(&builder);
  --gRecordDepth;
  record->Release();
  if (SUCCEEDED(hr)) return true;
  duk_set_top(s->ctx, top);
  return false;
}
}  // namespace

// ---- stash ----

uint32_t StashPut(EngineState* s, duk_idx_t index) {
  duk_context* ctx = s->ctx;
  index = duk_normalize_index(ctx, index);
  uint32_t slot = s->nextSlot++;
  duk_push_heap_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, kStashValues)) {
    duk_pop(ctx);
    duk_push_object(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, kStashValues);
  }
  duk_dup(ctx, index);
  duk_put_prop_index(ctx, -2, slot);
  duk_pop_2(ctx);
  return slot;
}

void StashPush(EngineState* s, uint32_t slot) {
  duk_context* ctx = s->ctx;
  duk_push_heap_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, kStashValues)) {
    duk_pop_2(ctx);
    duk_push_undefined(ctx);
    return;
  }
  duk_get_prop_index(ctx, -1, slot);
  duk_remove(ctx, -2);
  duk_remove(ctx, -2);
}

void StashDrop(EngineState* s, uint32_t slot) {
  duk_context* ctx = s->ctx;
  duk_push_heap_stash(ctx);
  if (duk_get_prop_string(ctx, -1, kStashValues)) duk_del_prop_index(ctx, -1, slot);
  duk_pop_2(ctx);
}

void DrainReleases(EngineState* s) {
  std::vector<uint32_t> slots;
  {
    std::lock_guard<std::mutex> guard(s->releaseLock);
    slots.swap(s->pendingReleases);
  }
  for (uint32_t slot : slots) StashDrop(s, slot);
  // Script is about to run: names other threads gave or took from listed objects since the
  // last run are seen by it.
  SyncNativeMembers(s);
}

// ---- names ----

DISPID DispIdForName(EngineState* s, const std::string& name) {
  auto it = s->ids.find(name);
  if (it != s->ids.end()) return it->second;
  s->names.push_back(name);
  DISPID id = static_cast<DISPID>(s->names.size());
  s->ids.emplace(name, id);
  return id;
}

const std::string* NameForDispId(EngineState* s, DISPID id) {
  if (id < 1 || static_cast<size_t>(id) > s->names.size()) return nullptr;
  return &s->names[static_cast<size_t>(id) - 1];
}

// ---- text ----

namespace {
// Writes `text` as CESU-8 into `out` (room for three bytes per unit); answers the length.
size_t EncodeCesu(std::u16string_view text, char* out) {
  size_t n = 0;
  for (char16_t c : text) {
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Surrogates are encoded one by one, which the engine reads as CESU-8.
      out[n++] = static_cast<char>(0xE0 | (c >> 12));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return n;
}
}  // namespace

std::string U16ToCesu(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  out.resize(EncodeCesu(text, out.data()));
  if (out.capacity() > out.size() * 2 + 64) out.shrink_to_fit();  // mostly ASCII, kept a while
  return out;
}

std::u16string CesuToU16(const char* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    unsigned char b = p[i];
    uint32_t cp;
    size_t extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= length || (p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok) {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u16string StringAt(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(ctx, index, &length);
  if (!text) return std::u16string();
  return CesuToU16(text, length);
}

void PushU16(duk_context* ctx, std::u16string_view text) {
  // Names and short texts, most of what crosses, are encoded on the stack.
  constexpr size_t kShortText = 128;
  if (text.size() <= kShortText) {
    char buffer[kShortText * 3];
    duk_push_lstring(ctx, buffer, EncodeCesu(text, buffer));
    return;
  }
  std::unique_ptr<char[]> buffer(new char[text.size() * 3]);
  duk_push_lstring(ctx, buffer.get(), EncodeCesu(text, buffer.get()));
}

// ---- protected stack operations ----

namespace {
duk_ret_t GetBody(duk_context* ctx, void*) {
  duk_get_prop(ctx, -2);
  return 1;
}
duk_ret_t PutBody(duk_context* ctx, void*) {
  duk_put_prop(ctx, -3);
  return 0;
}
duk_ret_t HasBody(duk_context* ctx, void*) {
  duk_push_boolean(ctx, duk_has_prop(ctx, -2));
  return 1;
}
duk_ret_t DeleteBody(duk_context* ctx, void*) {
  duk_del_prop(ctx, -2);
  return 0;
}
duk_ret_t CallBody(duk_context* ctx, void* count) {
  duk_call_method(ctx, static_cast<duk_idx_t>(reinterpret_cast<intptr_t>(count)));
  return 1;
}
duk_ret_t NewBody(duk_context* ctx, void* count) {
  duk_new(ctx, static_cast<duk_idx_t>(reinterpret_cast<intptr_t>(count)));
  return 1;
}
duk_ret_t KeysBody(duk_context* ctx, void*) {
  duk_idx_t obj = duk_get_top(ctx) - 1;
  duk_push_array(ctx);
  duk_enum(ctx, obj, DUK_ENUM_OWN_PROPERTIES_ONLY);
  duk_uarridx_t n = 0;
  while (duk_next(ctx, -1, 0)) duk_put_prop_index(ctx, -3, n++);
  duk_pop(ctx);
  return 1;
}
}  // namespace

duk_int_t SafeGet(duk_context* ctx) { return GuardedSafeCall(StateOf(ctx), GetBody, nullptr, 2, 1); }
duk_int_t SafePut(duk_context* ctx) { return GuardedSafeCall(StateOf(ctx), PutBody, nullptr, 3, 1); }
duk_int_t SafeHas(duk_context* ctx) { return GuardedSafeCall(StateOf(ctx), HasBody, nullptr, 2, 1); }
duk_int_t SafeDelete(duk_context* ctx) { return GuardedSafeCall(StateOf(ctx), DeleteBody, nullptr, 2, 1); }
duk_int_t SafeCall(duk_context* ctx, duk_idx_t argCount) {
  EngineState* s = StateOf(ctx);
  ScriptRunScope running(s);
  SyncNamedGlobals(s);
  return GuardedSafeCall(s, CallBody, reinterpret_cast<void*>(static_cast<intptr_t>(argCount)), argCount + 2, 1);
}
duk_int_t SafeNew(duk_context* ctx, duk_idx_t argCount) {
  EngineState* s = StateOf(ctx);
  ScriptRunScope running(s);
  SyncNamedGlobals(s);
  return GuardedSafeCall(s, NewBody, reinterpret_cast<void*>(static_cast<intptr_t>(argCount)), argCount + 1, 1);
}
duk_int_t SafeOwnKeys(duk_context* ctx) { return GuardedSafeCall(StateOf(ctx), KeysBody, nullptr, 1, 1); }

// ---- the conversion table ----

void PushVariant(EngineState* s, const VARIANT& input) {
  duk_context* ctx = s->ctx;
  const VARIANT* v = &input;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  VARTYPE vt = v->vt;
  bool byref = (vt & VT_BYREF) != 0;
  VARTYPE base = vt & ~VT_BYREF;
  if (byref && !v->byref) {
    duk_push_undefined(ctx);
    return;
  }
  if (base & VT_ARRAY) {
    SAFEARRAY* array = byref ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    duk_push_array(ctx);
    if (!array) return;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    VARTYPE elementType = VT_EMPTY;
    SafeArrayGetVartype(array, &elementType);
    duk_uarridx_t n = 0;
    for (LONG i = lower; i <= upper; ++i) {
      VARIANT element;
      VariantInit(&element);
      if (elementType == VT_VARIANT) {
        SafeArrayGetElement(array, &i, &element);
      } else if (elementType == VT_UI1 || elementType == VT_I1) {
        BYTE b = 0;
        SafeArrayGetElement(array, &i, &b);
        element.vt = VT_I4;
        element.lVal = elementType == VT_I1 ? static_cast<signed char>(b) : b;
      } else if (elementType == VT_I4 || elementType == VT_UI4 || elementType == VT_INT) {
        LONG l = 0;
        SafeArrayGetElement(array, &i, &l);
        element.vt = elementType == VT_UI4 ? VT_UI4 : VT_I4;
        element.lVal = l;
      } else if (elementType == VT_BSTR) {
        BSTR b = nullptr;
        SafeArrayGetElement(array, &i, &b);
        element.vt = VT_BSTR;
        element.bstrVal = b;
      } else if (elementType == VT_R8) {
        double d = 0;
        SafeArrayGetElement(array, &i, &d);
        element.vt = VT_R8;
        element.dblVal = d;
      }
      PushVariant(s, element);
      VariantClear(&element);
      duk_put_prop_index(ctx, -2, n++);
    }
    return;
  }
  switch (base) {
    case VT_EMPTY: duk_push_undefined(ctx); return;
    case VT_NULL: duk_push_null(ctx); return;
    case VT_BSTR: {
      BSTR text = byref ? *v->pbstrVal : v->bstrVal;
      PushU16(ctx, std::u16string_view(text ? text : u"", text ? SysStringLen(text) : 0));
      return;
    }
    case VT_BOOL: duk_push_boolean(ctx, (byref ? *v->pboolVal : v->boolVal) != 0); return;
    case VT_I1: duk_push_int(ctx, byref ? *v->pcVal : v->cVal); return;
    case VT_UI1: duk_push_uint(ctx, byref ? *v->pbVal : v->bVal); return;
    case VT_I2: duk_push_int(ctx, byref ? *v->piVal : v->iVal); return;
    case VT_UI2: duk_push_uint(ctx, byref ? *v->puiVal : v->uiVal); return;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT:
      duk_push_int(ctx, byref ? *v->plVal : v->lVal);
      return;
    case VT_UI4: case VT_UINT: duk_push_uint(ctx, byref ? *v->pulVal : v->ulVal); return;
    case VT_I8: duk_push_number(ctx, static_cast<double>(byref ? *v->pllVal : v->llVal)); return;
    case VT_UI8: duk_push_number(ctx, static_cast<double>(byref ? *v->pullVal : v->ullVal)); return;
    case VT_R4: duk_push_number(ctx, byref ? *v->pfltVal : v->fltVal); return;
    case VT_R8: case VT_DATE: duk_push_number(ctx, byref ? *v->pdblVal : v->dblVal); return;
    case VT_CY: duk_push_number(ctx, static_cast<double>((byref ? *v->pcyVal : v->cyVal).int64) / 10000.0); return;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* unknown = byref ? (v->ppunkVal ? *v->ppunkVal : nullptr) : v->punkVal;
      if (!unknown) {
        duk_push_null(ctx);
        return;
      }
      uint32_t slot = WrapperSlot(s, unknown);
      if (slot) {
        StashPush(s, slot);
        return;
      }
      if (PushRecord(s, unknown)) return;
      if (PushScriptRow(s, unknown)) return;
      IDispatch* dispatch = nullptr;
      if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
          !dispatch) {
        duk_push_null(ctx);
        return;
      }
      // Objects of the document model have their own binding.
      IPageObject* page = nullptr;
      if (SUCCEEDED(unknown->QueryInterface(IID_IPageObject, reinterpret_cast<void**>(&page))) && page) {
        PushPageObject(s, dispatch, page);
        page->Release();
        dispatch->Release();
        return;
      }
      PushNativeProxy(s, dispatch);
      dispatch->Release();
      return;
    }
    default: {
      VARIANT converted;
      VariantInit(&converted);
      if (SUCCEEDED(VariantChangeType(&converted, v, 0, VT_R8))) {
        duk_push_number(ctx, converted.dblVal);
      } else {
        duk_push_undefined(ctx);
      }
      VariantClear(&converted);
      return;
    }
  }
}

HRESULT ToVariant(EngineState* s, duk_idx_t index, VARIANT* out) {
  duk_context* ctx = s->ctx;
  VariantInit(out);
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED: return S_OK;
    case DUK_TYPE_NULL: out->vt = VT_NULL; return S_OK;
    case DUK_TYPE_BOOLEAN:
      out->vt = VT_BOOL;
      out->boolVal = duk_get_boolean(ctx, index) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case DUK_TYPE_NUMBER:
      NumberToVariant(duk_get_number(ctx, index), out);
      return S_OK;
    case DUK_TYPE_STRING: {
      std::u16string text = StringAt(ctx, index);
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return out->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case DUK_TYPE_OBJECT: {
      IDispatch* native = NativeBehindProxy(ctx, index);
      if (!native) native = NativeOfScriptRow(s, index);
      if (!native) native = NativeOfPageObject(ctx, index);
      if (native) {
        native->AddRef();
        out->vt = VT_DISPATCH;
        out->pdispVal = native;
        return S_OK;
      }
      IDispatchEx* wrapper = NewScriptWrapper(s, index);
      if (!wrapper) return E_OUTOFMEMORY;
      out->vt = VT_DISPATCH;
      out->pdispVal = wrapper;
      return S_OK;
    }
    default:
      // Buffers, pointers and lightfuncs have no automation form.
      out->vt = VT_NULL;
      return S_OK;
  }
}

namespace {
void FillExcepInfo(const std::u16string& message, EXCEPINFO* error) {
  if (!error) return;
  std::memset(error, 0, sizeof *error);
  error->scode = DISP_E_EXCEPTION;
  error->bstrSource = SysAllocString(u"JScript");
  error->bstrDescription = SysAllocStringLen(message.data(), static_cast<UINT>(message.size()));
}
}  // namespace

void ReportScriptError(EngineState* s, EXCEPINFO* error) {
  duk_context* ctx = s->ctx;
  std::u16string message;
  s->lastErrorLine = 0;
  s->lastErrorSource.clear();
  // A getter of the error may run script, which may be stopped there: the heap is then left
  // alone, and the stop is the error.
  const auto read = [&](const char* key) {
    duk_dup_top(ctx);
    duk_push_string(ctx, key);
    const duk_int_t rc = SafeGet(ctx);
    return rc;
  };
  if (!s->abandoned && duk_is_error(ctx, -1)) {
    duk_int_t rc = read("lineNumber");
    if (rc == DUK_EXEC_SUCCESS && duk_is_number(ctx, -1)) s->lastErrorLine = duk_get_int(ctx, -1);
    if (rc != kScriptStopped) duk_pop(ctx);
    // The file the error was raised in: a script file's address, or the page's own text.
    if (rc != kScriptStopped) rc = read("fileName");
    if (rc == DUK_EXEC_SUCCESS && duk_is_string(ctx, -1)) {
      duk_size_t length = 0;
      const char* name = duk_get_lstring(ctx, -1, &length);
      std::string file(name, length);
      if (file != kPageProgramName) s->lastErrorSource = file;
    }
    if (rc != kScriptStopped) duk_pop(ctx);
    // An Error object: its message alone, as the exception text.
    if (rc != kScriptStopped) rc = read("message");
    if (rc == DUK_EXEC_SUCCESS && duk_is_string(ctx, -1)) message = StringAt(ctx, -1);
    if (rc != kScriptStopped) duk_pop(ctx);
  }
  if (s->abandoned) {
    s->lastError = StoppedRunMessage();
    s->lastErrorLine = 0;
    s->lastErrorSource.clear();
    FillExcepInfo(CesuToU16(s->lastError.data(), s->lastError.size()), error);
    return;
  }
  if (message.empty()) {
    const char* text = duk_safe_to_string(ctx, -1);
    message = CesuToU16(text, strlen(text));
  }
  // The engine names a refused allocation only as failed; the page's author learns that the
  // heap's limit was reached.
  if (s->heapRefused) {
    s->heapRefused = false;
    if (message == u"alloc failed") {
      char text[160];
      snprintf(text, sizeof text, "%s of %zu MiB", HeapLimitMessage(), s->heapLimit >> 20);
      message = CesuToU16(text, strlen(text));
    }
  }
  s->lastError = U16ToCesu(message);
  FillExcepInfo(message, error);
}

void TellHostOfScriptError(EngineState* s) {
  // The page hears it first (window.onerror); a handler that answers true keeps it.
  const std::string source = !s->lastErrorSource.empty() ? s->lastErrorSource : s->sourceName;
  if (OfferErrorToPage(s, s->lastError, source, s->lastErrorLine)) return;
  if (s->host == nullptr) return;
  std::u16string message = CesuToU16(s->lastError.data(), s->lastError.size());
  s->host->ScriptError(WideToUtf8(message), s->lastErrorLine, s->lastErrorSource);
}

}  // namespace platform::html
