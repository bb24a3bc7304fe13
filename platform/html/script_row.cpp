// Rows of queries seen by script (IScriptRow): each is a Proxy over a function target (a native
// row reads as a function object too) whose values live in script, as hidden properties of the
// target, so reading a column is one trap call that never leaves the engine. The traps are the same
// for every row; what tells one layout's names from another's is the target's magic number,
// the slot of its shape: the column names as heap strings (compared by pointer, as the engine
// keeps one copy of each string) and the layout that makes the native row when script hands a
// row to native code. Rows hold no native object and are freed as soon as script drops them;
// a row handed to native code holds its native row from then on, and is freed with it by a
// collection, like every proxy of a native object.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/html/engine_internal.h"

namespace platform::html {

const IID IID_IScriptRow = {0x5B0C7E12, 0x84D3, 0x4A6F, {0x9C, 0x21, 0x3E, 0x7A, 0xD5, 0x48, 0x0F, 0xB6}};

namespace {

// On a row's target, besides its values under the keys of their positions: the shape; once a
// column's name was deleted, the positions no longer answered; once handed to native code, the
// holder of its native row.
constexpr const char kRowShapeKey[] = DUK_HIDDEN_SYMBOL("rowShape");
constexpr const char kRowDeletedKey[] = DUK_HIDDEN_SYMBOL("rowDeleted");
constexpr const char kRowHolderKey[] = DUK_HIDDEN_SYMBOL("rowNative");
// On a shape's object (an array of the column names): its slot.
constexpr const char kShapeSlotKey[] = DUK_HIDDEN_SYMBOL("shapeSlot");
// How a row's hidden values are kept: as a write would make them.
constexpr duk_uint_t kRowValue = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                                 DUK_DEFPROP_SET_CONFIGURABLE;
constexpr const char kStashRowShapes[] = "rowShapes";
constexpr const char kStashRowHandler[] = "rowHandler";
// Shapes kept for layouts that may give more rows; an older one is made again when its layout
// comes back.
constexpr size_t kCachedShapes = 64;
// Slots are magic numbers, which hold 15 bits.
constexpr size_t kShapeSlots = INT16_MAX;
constexpr size_t kMessageSize = 512;
// The codes a native row answers a write with: a name it has, and one it has not.
constexpr unsigned kWriteOfMember = 0x80020003;  // DISP_E_MEMBERNOTFOUND
constexpr unsigned kWriteOfUnknown = 0x80020006;  // DISP_E_UNKNOWNNAME
constexpr unsigned kCallOfRow = 0x80020003;
constexpr unsigned kConstructionOfRow = 0x80020009;  // DISP_E_EXCEPTION

const RowShape* ShapeOf(EngineState* s, duk_context* ctx, duk_idx_t target) {
  if (!s || !duk_is_c_function(ctx, target)) return nullptr;
  const duk_int_t slot = duk_get_magic(ctx, target);
  if (slot < 0 || static_cast<size_t>(slot) >= s->rowShapes.size()) return nullptr;
  const RowShape& shape = s->rowShapes[static_cast<size_t>(slot)];
  return shape.layout ? &shape : nullptr;
}

// The column the key at `key` (a string) names, as the native row finds it: a leading number
// is a position, anything else the first column of exactly that name; -1 for none.
int PositionOf(duk_context* ctx, const RowShape& shape, duk_idx_t key) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(ctx, key, &length);
  if (!text || length == 0) return -1;  // the empty name names nothing
  if (text[0] >= '0' && text[0] <= '9') {
    long index = 0;
    for (duk_size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9' && index < 0x7FFFFFF; ++i) {
      index = index * 10 + (text[i] - '0');
    }
    return index < static_cast<long>(shape.names.size()) ? static_cast<int>(index) : -1;
  }
  const void* name = duk_get_heapptr(ctx, key);
  for (size_t i = 0; i < shape.names.size(); ++i) {
    if (shape.names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool Deleted(duk_context* ctx, duk_idx_t target, int position) {
  bool deleted = false;
  if (duk_get_prop_literal(ctx, target, kRowDeletedKey)) {
    deleted = duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(position)) != 0;
    duk_pop(ctx);
  }
  duk_pop(ctx);
  return deleted;
}

// The column a name answers on this row (a deleted one answers nothing), or -1.
int AnsweringPosition(EngineState* s, duk_context* ctx, duk_idx_t target, duk_idx_t key) {
  const RowShape* shape = ShapeOf(s, ctx, target);
  if (!shape) return -1;
  const int position = PositionOf(ctx, *shape, key);
  return position >= 0 && !Deleted(ctx, target, position) ? position : -1;
}

// get(target, key, receiver)
int RowGetBody(duk_context* ctx, char*) {
  if (duk_is_symbol(ctx, 1)) {
    duk_push_undefined(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  const RowShape* shape = ShapeOf(StateOf(ctx), ctx, 0);
  const int position = shape ? PositionOf(ctx, *shape, 1) : -1;
  if (position >= 0) {
    duk_push_heapptr(ctx, shape->positions[static_cast<size_t>(position)]);
    duk_get_prop(ctx, 0);
    // A deleted column reads as nothing (its value went with its name).
    if (!duk_is_undefined(ctx, -1) || !Deleted(ctx, 0, position)) return 1;
    duk_pop(ctx);
  }
  // As the native row: a text of its own when asked for one.
  duk_size_t length = 0;
  const char* name = duk_get_lstring(ctx, 1, &length);
  if (length == 8 && std::memcmp(name, "toString", 8) == 0) {
    PushNativeToString(ctx);
    return 1;
  }
  duk_push_undefined(ctx);
  return 1;
}

// set(target, key, value, receiver): refused as the native row refuses it.
int RowSetBody(duk_context* ctx, char* message) {
  if (duk_is_symbol(ctx, 1)) {
    duk_push_true(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  const bool known = AnsweringPosition(StateOf(ctx), ctx, 0, 1) >= 0;
  snprintf(message, kMessageSize, "write of '%s' failed (0x%08X)", duk_get_string(ctx, 1),
           known ? kWriteOfMember : kWriteOfUnknown);
  return -1;
}

// has(target, key)
int RowHasBody(duk_context* ctx, char*) {
  if (duk_is_symbol(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  duk_push_boolean(ctx, AnsweringPosition(StateOf(ctx), ctx, 0, 1) >= 0);
  return 1;
}

// deleteProperty(target, key): the first column of exactly that name answers no more, on this
// row alone (a number names no position here).
int RowDeleteBody(duk_context* ctx, char*) {
  if (duk_is_symbol(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  const RowShape* shape = ShapeOf(StateOf(ctx), ctx, 0);
  const void* name = duk_get_heapptr(ctx, 1);
  for (size_t i = 0; shape && i < shape->names.size(); ++i) {
    if (shape->names[i] != name) continue;
    if (!duk_get_prop_literal(ctx, 0, kRowDeletedKey)) {
      duk_pop(ctx);
      duk_push_bare_object(ctx);
      duk_dup_top(ctx);
      duk_put_prop_literal(ctx, 0, kRowDeletedKey);
    }
    duk_push_true(ctx);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    duk_push_heapptr(ctx, shape->positions[i]);
    duk_push_undefined(ctx);
    duk_put_prop(ctx, 0);
    break;
  }
  duk_push_true(ctx);
  return 1;
}

// ownKeys(target): the values of a result object never enumerate.
int RowOwnKeysBody(duk_context* ctx, char*) {
  duk_push_array(ctx);
  return 1;
}

// apply(target, this, args) and construct(target, args, newTarget): a row has no call.
int RowApplyBody(duk_context*, char* message) {
  snprintf(message, kMessageSize, "call of 'object' failed (0x%08X)", kCallOfRow);
  return -1;
}
int RowConstructBody(duk_context*, char* message) {
  snprintf(message, kMessageSize, "construction of 'object' failed (0x%08X)", kConstructionOfRow);
  return -1;
}

// Runs a trap's body, then throws its failure once the body's C++ frames are gone.
template <int (*Body)(duk_context*, char*)>
duk_ret_t RowTrap(duk_context* ctx) {
  char message[kMessageSize];
  message[0] = '\0';
  const int rc = Body(ctx, message);
  if (rc < 0) ThrowFromNative(ctx, DUK_ERR_ERROR, message);
  return rc;
}

duk_ret_t RowTarget(duk_context*) { return 0; }

void PushRowHandler(EngineState* s) {
  duk_context* ctx = s->ctx;
  if (s->rowHandler) {
    duk_push_heapptr(ctx, s->rowHandler);
    return;
  }
  duk_push_bare_object(ctx);
  duk_push_c_function(ctx, Native<RowTrap<RowGetBody>>, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, Native<RowTrap<RowSetBody>>, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_c_function(ctx, Native<RowTrap<RowHasBody>>, 2);
  duk_put_prop_string(ctx, -2, "has");
  duk_push_c_function(ctx, Native<RowTrap<RowDeleteBody>>, 2);
  duk_put_prop_string(ctx, -2, "deleteProperty");
  duk_push_c_function(ctx, Native<RowTrap<RowOwnKeysBody>>, 1);
  duk_put_prop_string(ctx, -2, "ownKeys");
  duk_push_c_function(ctx, Native<RowTrap<RowApplyBody>>, 3);
  duk_put_prop_string(ctx, -2, "apply");
  duk_push_c_function(ctx, Native<RowTrap<RowConstructBody>>, 3);
  duk_put_prop_string(ctx, -2, "construct");
  duk_push_heap_stash(ctx);
  duk_dup(ctx, -2);
  duk_put_prop_string(ctx, -2, kStashRowHandler);
  duk_pop(ctx);
  s->rowHandler = duk_get_heapptr(ctx, -1);
}

// A shape's slot is free again once no row and no cache entry holds its object.
duk_ret_t ShapeFinalizer(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  duk_get_prop_literal(ctx, 0, kShapeSlotKey);
  const duk_int_t slot = duk_get_int_default(ctx, -1, -1);
  duk_pop(ctx);
  if (!s || slot < 0 || static_cast<size_t>(slot) >= s->rowShapes.size()) return 0;
  duk_push_int(ctx, -1);
  duk_put_prop_literal(ctx, 0, kShapeSlotKey);
  RowShape& shape = s->rowShapes[static_cast<size_t>(slot)];
  if (shape.object != duk_get_heapptr(ctx, 0) || !shape.layout) return 0;
  IScriptRowLayout* layout = shape.layout;
  const auto cached = s->cachedRowShapes.find(layout);
  if (cached != s->cachedRowShapes.end() && cached->second == slot) s->cachedRowShapes.erase(cached);
  shape = RowShape{};
  s->freeRowShapes.push_back(static_cast<uint16_t>(slot));
  layout->Release();
  return 0;
}

// Drops the heap stash's hold on the shape kept longest (its rows keep it as long as they live).
void ForgetOldestShape(EngineState* s) {
  duk_context* ctx = s->ctx;
  IScriptRowLayout* layout = s->cachedRowShapeOrder.front();
  s->cachedRowShapeOrder.pop_front();
  const auto cached = s->cachedRowShapes.find(layout);
  if (cached == s->cachedRowShapes.end()) return;
  const uint16_t slot = cached->second;
  s->cachedRowShapes.erase(cached);
  duk_push_heap_stash(ctx);
  if (duk_get_prop_string(ctx, -1, kStashRowShapes)) duk_del_prop_index(ctx, -1, slot);
  duk_pop_2(ctx);
}

// The slot of the shape of a layout's rows, made the first time; -1 when every slot is taken.
int ShapeFor(EngineState* s, IScriptRowLayout* layout) {
  const auto cached = s->cachedRowShapes.find(layout);
  if (cached != s->cachedRowShapes.end()) return cached->second;
  while (s->cachedRowShapeOrder.size() >= kCachedShapes) ForgetOldestShape(s);
  size_t slot;
  if (!s->freeRowShapes.empty()) {
    slot = s->freeRowShapes.back();
    s->freeRowShapes.pop_back();
  } else if (s->rowShapes.size() < kShapeSlots) {
    slot = s->rowShapes.size();
    s->rowShapes.emplace_back();
  } else {
    return -1;
  }
  duk_context* ctx = s->ctx;
  const size_t columns = layout->ColumnCount();
  std::vector<void*> names, positions;
  names.reserve(columns);
  positions.reserve(columns);
  duk_push_bare_array(ctx);
  for (size_t c = 0; c < columns; ++c) {
    PushU16(ctx, layout->ColumnName(c));
    names.push_back(duk_get_heapptr(ctx, -1));
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(c));
  }
  for (size_t c = 0; c < columns; ++c) {
    char key[32];
    const int length = snprintf(key, sizeof key, "%srow%zu", DUK_HIDDEN_SYMBOL(""), c);
    duk_push_lstring(ctx, key, static_cast<duk_size_t>(length));
    positions.push_back(duk_get_heapptr(ctx, -1));
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(columns + c));
  }
  duk_push_int(ctx, static_cast<duk_int_t>(slot));
  duk_put_prop_literal(ctx, -2, kShapeSlotKey);
  duk_push_c_function(ctx, Native<ShapeFinalizer>, 1);
  duk_set_finalizer(ctx, -2);
  layout->AddRef();
  RowShape& shape = s->rowShapes[slot];
  shape.layout = layout;
  shape.names = std::move(names);
  shape.positions = std::move(positions);
  shape.object = duk_get_heapptr(ctx, -1);
  PushStashed(ctx, kStashRowShapes, [](duk_context* c) { duk_push_bare_object(c); });
  duk_dup(ctx, -2);
  duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(slot));
  duk_pop_2(ctx);
  s->cachedRowShapes.emplace(layout, static_cast<uint16_t>(slot));
  s->cachedRowShapeOrder.push_back(layout);
  return static_cast<int>(slot);
}

class RowBuilder final : public ScriptRowSink {
 public:
  explicit RowBuilder(EngineState* s) : s_(s) {}
  void Row(IScriptRowLayout* layout, const VARIANT* values, size_t count) override {
    if (built_ || !layout) return;
    const int slot = ShapeFor(s_, layout);
    if (slot < 0) return;
    duk_context* ctx = s_->ctx;
    duk_push_c_function(ctx, RowTarget, DUK_VARARGS);
    duk_set_magic(ctx, -1, slot);
    // The values, then the shape, which the row keeps alive by holding it. The shape is read
    // anew after each value: pushing one may free another shape and move the slots. Defined,
    // not written: the new target has no such keys, so no inherited setter is looked for.
    const size_t columns = s_->rowShapes[static_cast<size_t>(slot)].names.size();
    for (size_t c = 0; c < columns; ++c) {
      duk_push_heapptr(ctx, s_->rowShapes[static_cast<size_t>(slot)].positions[c]);
      if (c < count) {
        PushVariant(s_, values[c]);
      } else {
        duk_push_undefined(ctx);
      }
      duk_def_prop(ctx, -3, kRowValue);
    }
    duk_push_literal(ctx, kRowShapeKey);
    duk_push_heapptr(ctx, s_->rowShapes[static_cast<size_t>(slot)].object);
    duk_def_prop(ctx, -3, kRowValue);
    PushRowHandler(s_);
    duk_push_proxy(ctx, 0);
    built_ = true;
  }
  bool built() const { return built_; }

 private:
  EngineState* s_;
  bool built_ = false;
};

}  // namespace

bool PushScriptRow(EngineState* s, IUnknown* unknown) {
  IScriptRow* row = nullptr;
  if (FAILED(unknown->QueryInterface(IID_IScriptRow, reinterpret_cast<void**>(&row))) || !row) return false;
  const duk_idx_t top = duk_get_top(s->ctx);
  RowBuilder builder(s);
  const HRESULT hr = row->ReadRow(&builder);
  row->Release();
  if (SUCCEEDED(hr) && builder.built()) return true;
  duk_set_top(s->ctx, top);
  return false;
}

IDispatch* NativeOfScriptRow(EngineState* s, duk_idx_t index) {
  duk_context* ctx = s->ctx;
  if (!duk_is_object(ctx, index)) return nullptr;
  index = duk_normalize_index(ctx, index);
  // Hidden symbols bypass the proxy traps and reach the target.
  if (!duk_get_prop_literal(ctx, index, kRowShapeKey) || !duk_is_object(ctx, -1)) {
    duk_pop(ctx);
    return nullptr;
  }
  duk_get_prop_literal(ctx, -1, kShapeSlotKey);
  const duk_int_t slot = duk_get_int_default(ctx, -1, -1);
  duk_pop_2(ctx);
  if (duk_get_prop_literal(ctx, index, kRowHolderKey)) {
    IDispatch* native = NativeBehindProxy(ctx, -1);
    duk_pop(ctx);
    return native;
  }
  duk_pop(ctx);
  if (slot < 0 || static_cast<size_t>(slot) >= s->rowShapes.size() || !s->rowShapes[static_cast<size_t>(slot)].layout) {
    return nullptr;
  }
  IScriptRowLayout* layout = s->rowShapes[static_cast<size_t>(slot)].layout;
  const std::vector<void*> positions = s->rowShapes[static_cast<size_t>(slot)].positions;
  const size_t columns = positions.size();
  std::vector<VARIANT> cells(columns);
  std::unique_ptr<bool[]> deleted(new bool[columns + 1]());
  for (size_t c = 0; c < columns; ++c) {
    duk_push_heapptr(ctx, positions[c]);
    duk_get_prop(ctx, index);
    ToVariant(s, -1, &cells[c]);
    duk_pop(ctx);
    deleted[c] = Deleted(ctx, index, static_cast<int>(c));
  }
  IDispatch* native = layout->MakeRow(cells.data(), deleted.get());
  for (VARIANT& cell : cells) VariantClear(&cell);
  if (!native) return nullptr;
  // The holder of the native row, which hands the row's proxy out again for it.
  duk_push_bare_object(ctx);
  AdoptNativeObject(s, -1, index, native);
  native->Release();  // the holder holds it now
  duk_dup_top(ctx);
  duk_put_prop_literal(ctx, index, kRowHolderKey);
  native = NativeBehindProxy(ctx, -1);
  duk_pop(ctx);
  return native;
}

}  // namespace platform::html
