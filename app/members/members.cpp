// vyrcc-members: prints the members of every script object that a page of the container meets,
// one line each: "object<TAB>member<TAB>kind<TAB>dispid", kind "method", "property" or "member"
// (the "VYRCC" object's names, which its method groups answer). The names come from the objects'
// own member tables: the "VYRCC" table, and for each class of the page's namespace the table of
// its object. Nothing else is started.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/wiring/wiring.h"
#include "platform/text.h"
#include "script/dispatch_ex.h"
#include "script/member_table.h"
#include "script/namespace_classes.h"
#include "services/vyrcc_names.h"

namespace {

std::string Utf8(const char16_t* text) { return platform::WideToUtf8(text != nullptr ? text : u""); }

void Print(const std::string& object, const std::string& member, const char* kind, DISPID dispid) {
  std::printf("%s\t%s\t%s\t%ld\n", object.c_str(), member.c_str(), kind, static_cast<long>(dispid));
}

// The members of a class: those the object of the class registers while it is made (the
// object a page's namespace publishes under the class's name), and those of an object made from
// it with `new` and no arguments, when the class makes one so.
bool ListClass(const VYRScriptClass& c) {
  CVYRDispatchEx* factory = CVYRDispatchEx::Create(c.objectName, nullptr, c.property, c.method, 0);
  if (factory == nullptr) return false;
  std::map<std::u16string, std::pair<uint32_t, DISPID>> members;
  auto take = [&](CVYRDispatchEx* object) {
    std::lock_guard<std::recursive_mutex> guard(object->table->lock);
    for (const MemberItem& item : object->table->items) {
      if ((item.kind & VYRMEMBER_DELETED) || item.name.empty() || object->table->IsExpando(item.dispid)) continue;
      members.emplace(item.name, std::make_pair(item.kind, item.dispid));
    }
  };
  take(factory);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT made;
  VariantInit(&made);
  const HRESULT hr = factory->InvokeEx(DISPID_VALUE, 0x0409, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr);
  if (SUCCEEDED(hr) && made.vt == VT_DISPATCH && made.pdispVal != nullptr) {
    take(static_cast<CVYRDispatchEx*>(static_cast<IDispatchEx*>(made.pdispVal)));
  }
  VariantClear(&made);
  factory->Release();
  for (const auto& [name, member] : members) {
    Print(Utf8(c.scriptName), Utf8(name.c_str()), (member.first & VYRMEMBER_METHOD) ? "method" : "property", member.second);
  }
  return !members.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("usage: vyrcc-members\n"
              "Prints \"object<TAB>member<TAB>kind<TAB>dispid\" for every member of the script objects of the container.");
    return 0;
  }
  VYRInstallContainerWiring();
  using vyr::services::kVYRCCGroupMemberCount;
  using vyr::services::kVYRCCGroupMembers;
  using vyr::services::kVYRCCOwnMemberCount;
  using vyr::services::kVYRCCOwnMembers;
  for (size_t i = 0; i < kVYRCCOwnMemberCount; ++i) Print("VYRCC", Utf8(kVYRCCOwnMembers[i].name), "member", kVYRCCOwnMembers[i].dispid);
  for (size_t i = 0; i < kVYRCCGroupMemberCount; ++i) Print("VYRCC", Utf8(kVYRCCGroupMembers[i].name), "member", kVYRCCGroupMembers[i].dispid);
  int classes = 0;
  for (const VYRScriptClass& c : VYRScriptClasses()) {
    // Functions of the namespace ("prompt", "echo") answer calls, not names; a class whose
    // objects hold only what script puts on them ("VYRGlobal") has no member to list.
    if (c.property == VYRNoNamesAdapter) continue;
    if (ListClass(c)) ++classes;
  }
  std::fflush(stdout);
  return classes > 0 ? 0 : 1;
}
