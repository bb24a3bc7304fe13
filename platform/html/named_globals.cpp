// The names a page's elements give its window: `box1` for <div id="box1">, `main` for the frame
// named main, as the browser mode's pages use them (`box1.style.display = 'none'`,
// `parent.main.location = ...`). Each is an accessor of the global object that asks the page
// on every read, so it answers what the page holds now; a name the page's script already uses
// (its own global, a member of the window) is left to it, and a page that assigns the name
// keeps its own value from then on.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/html/engine_internal.h"

namespace platform::html {

namespace {

constexpr const char kGetterKey[] = "namedGlobalGetter";
constexpr const char kSetterKey[] = "namedGlobalSetter";

// The engine hands an accessor the name it was reached under (the getter's first argument,
// the setter's second).
duk_ret_t NamedGetter(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  if (s == nullptr || !s->namedValue || !duk_is_string(ctx, 0)) return 0;
  const std::string name = duk_get_string(ctx, 0);
  VARIANT value;
  VariantInit(&value);
  if (!s->namedValue(name, &value)) return 0;
  PushVariant(s, value);
  VariantClear(&value);
  return 1;
}

duk_ret_t NamedSetter(duk_context* ctx) {
  if (!duk_is_string(ctx, 1)) return 0;
  duk_push_global_object(ctx);
  duk_dup(ctx, 1);
  duk_dup(ctx, 0);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                   DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
  return 0;
}

void MakeGetter(duk_context* ctx) { duk_push_c_function(ctx, NamedGetter, 1); }
void MakeSetter(duk_context* ctx) { duk_push_c_function(ctx, NamedSetter, 2); }

// A name the engine keeps for itself or cannot hold as written: not valid UTF-8 at its start
// (the engine's own hidden names begin so).
bool UsableName(const std::string& name) {
  if (name.empty() || name.size() > 1024) return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  return first < 0x80 || (first >= 0xC2 && first <= 0xF4);
}

struct NameChanges {
  const std::vector<std::string>* added;
  const std::vector<std::string>* gone;
};

duk_ret_t ApplyChanges(duk_context* ctx, void* udata) {
  const auto* changes = static_cast<const NameChanges*>(udata);
  duk_push_global_object(ctx);
  const duk_idx_t global = duk_get_top_index(ctx);
  PushStashed(ctx, kGetterKey, MakeGetter);
  const duk_idx_t getter = duk_get_top_index(ctx);
  PushStashed(ctx, kSetterKey, MakeSetter);
  const duk_idx_t setter = duk_get_top_index(ctx);
  // Object.getOwnPropertyDescriptor, to tell the names this file gave from the page's own.
  duk_get_global_string(ctx, "Object");
  duk_get_prop_string(ctx, -1, "getOwnPropertyDescriptor");
  const duk_idx_t describe = duk_get_top_index(ctx);
  auto ours = [&](const std::string& name) {
    duk_dup(ctx, describe);
    duk_dup(ctx, global);
    duk_push_lstring(ctx, name.data(), name.size());
    duk_call(ctx, 2);
    bool same = false;
    if (duk_is_object(ctx, -1)) {
      duk_get_prop_string(ctx, -1, "get");
      same = duk_strict_equals(ctx, -1, getter) != 0;
      duk_pop(ctx);
    }
    duk_pop(ctx);
    return same;
  };
  for (const std::string& name : *changes->gone) {
    if (!ours(name)) continue;
    duk_push_lstring(ctx, name.data(), name.size());
    duk_del_prop(ctx, global);
  }
  for (const std::string& name : *changes->added) {
    duk_push_lstring(ctx, name.data(), name.size());
    if (duk_has_prop(ctx, global)) continue;
    duk_push_lstring(ctx, name.data(), name.size());
    duk_dup(ctx, getter);
    duk_dup(ctx, setter);
    duk_def_prop(ctx, global,
                 DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_HAVE_CONFIGURABLE |
                     DUK_DEFPROP_CONFIGURABLE | DUK_DEFPROP_HAVE_ENUMERABLE);
  }
  duk_set_top(ctx, global);
  return 0;
}

}  // namespace

void SyncNamedGlobals(EngineState* s) {
  if (s == nullptr || !s->namedVersion || !s->namedNames || s->abandoned) return;
  const uint64_t version = s->namedVersion();
  if (version == s->namedSeen) return;
  s->namedSeen = version;
  std::vector<std::string> now;
  s->namedNames(&now);
  now.erase(std::remove_if(now.begin(), now.end(), [](const std::string& n) { return !UsableName(n); }), now.end());
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  if (now == s->namedGiven) return;
  std::vector<std::string> added, gone;
  std::set_difference(now.begin(), now.end(), s->namedGiven.begin(), s->namedGiven.end(), std::back_inserter(added));
  std::set_difference(s->namedGiven.begin(), s->namedGiven.end(), now.begin(), now.end(), std::back_inserter(gone));
  s->namedGiven = std::move(now);
  NameChanges changes{&added, &gone};
  duk_context* ctx = s->ctx;
  const duk_idx_t top = duk_get_top(ctx);
  duk_safe_call(ctx, ApplyChanges, &changes, 0, 1);
  duk_set_top(ctx, top);
}

void ScriptEngine::SetNamedGlobals(std::function<uint64_t()> version,
                                   std::function<void(std::vector<std::string>*)> names,
                                   std::function<bool(const std::string&, VARIANT*)> value) {
  state_->namedVersion = std::move(version);
  state_->namedNames = std::move(names);
  state_->namedValue = std::move(value);
  state_->namedSeen = UINT64_MAX;
}

}  // namespace platform::html
