// vyrcc-members: prints the members of every script object that a page of the container meets,
// one line each: "object<TAB>member<TAB>kind<TAB>dispid", kind "method", "property" or "member"
// (the "VYRCC" object's names, which its method groups answer). An object with no member of its
// own has one line "object<TAB><TAB>object<TAB>0". The names come from the objects' own member
// tables: the "VYRCC" table; for each class of the page's namespace the table of its object, of
// an object made from it, or of an object of the class as its makers give it its members (a key
// that opened, a menu, a service); and the tables of the objects pages get only from other
// members: the container object ("VYRIBC"), handles ("VYRHandle") and the new-window event
// object ("VYROnWBNewWindow"). Nothing else is started.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/wiring/wiring.h"
#include "platform/text.h"
#include "script/dispatch_ex.h"
#include "script/handles.h"
#include "script/member_table.h"
#include "script/namespace_classes.h"
#include "script/new_window_event.h"
#include "script/objects/reg_key_object.h"
#include "script/objects/system_service_object.h"
#include "services/container_object.h"
#include "services/vyrcc_names.h"
#include "ui/menu/script/menu_object.h"

namespace {

std::string Utf8(const char16_t* text) { return platform::WideToUtf8(text != nullptr ? text : u""); }

void Print(const std::string& object, const std::string& member, const char* kind, DISPID dispid) {
  std::printf("%s\t%s\t%s\t%ld\n", object.c_str(), member.c_str(), kind, static_cast<long>(dispid));
}

using Members = std::map<std::u16string, std::pair<uint32_t, DISPID>>;

// The named members of an object's table (not those script added).
void Take(CVYRDispatchEx* object, Members* members) {
  std::lock_guard<std::recursive_mutex> guard(object->table->lock);
  for (const MemberItem& item : object->table->items) {
    if ((item.kind & VYRMEMBER_DELETED) || item.name.empty() || object->table->IsExpando(item.dispid)) continue;
    members->emplace(item.name, std::make_pair(item.kind, item.dispid));
  }
}

void PrintMembers(const std::string& object, const Members& members) {
  if (members.empty()) {
    Print(object, "", "object", 0);
    return;
  }
  for (const auto& [name, member] : members) {
    Print(object, Utf8(name.c_str()), (member.first & VYRMEMBER_METHOD) ? "method" : "property", member.second);
  }
}

// Objects whose members their makers give them once the object has something to stand for
// (an opened key, a menu, a service): the function that does it.
using MemberMaker = void (*)(CVYRDispatchEx* object);
MemberMaker MakerOf(const std::u16string& objectName) {
  if (objectName == u"VYRRegKey") return VYRRegKeyRegisterMembers;
  if (objectName == u"VYRSystemService") return VYRSystemServiceRegisterMembers;
  if (objectName == u"VYRMenu") return vyr::ui::VYRMenuRegisterMembers;
  return nullptr;
}

// The members of a class: those the object of the class registers while it is made (the
// object a page's namespace publishes under the class's name), and those of an object made from
// it with `new` and no arguments, when the class makes one so. A class that needs arguments for
// its objects is listed from an object of the class made as `new` makes it, given its members as
// its maker gives them.
void ListClass(const VYRScriptClass& c) {
  CVYRDispatchEx* factory = CVYRDispatchEx::Create(c.objectName, nullptr, c.property, c.method, 0);
  if (factory == nullptr) {
    std::fprintf(stderr, "vyrcc-members: the class %s made no object\n", Utf8(c.scriptName).c_str());
    return;
  }
  Members members;
  Take(factory, &members);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT made;
  VariantInit(&made);
  const HRESULT hr = factory->InvokeEx(DISPID_VALUE, 0x0409, DISPATCH_CONSTRUCT, &none, &made, nullptr, nullptr);
  if (SUCCEEDED(hr) && made.vt == VT_DISPATCH && made.pdispVal != nullptr) {
    Take(static_cast<CVYRDispatchEx*>(static_cast<IDispatchEx*>(made.pdispVal)), &members);
  }
  VariantClear(&made);
  factory->Release();
  if (members.empty()) {
    CVYRDispatchEx* object =
        CVYRDispatchEx::Create(c.objectName, nullptr, c.property, c.method, DEXF_NAMED | DEXF_STATUS);
    if (object != nullptr) {
      if (MemberMaker maker = MakerOf(c.objectName)) maker(object);
      Take(object, &members);
      object->Release();
    }
  }
  PrintMembers(Utf8(c.scriptName), members);
}

// An object pages never make with `new` but get from other members, made as those members make
// it (one reference, released here).
void ListAnsweredObject(const char* name, CVYRDispatchEx* object) {
  if (object == nullptr) {
    std::fprintf(stderr, "vyrcc-members: no %s object could be made\n", name);
    return;
  }
  Members members;
  Take(object, &members);
  object->Release();
  PrintMembers(name, members);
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
    // Functions of the namespace ("prompt", "echo") answer calls, not names.
    if (c.property == VYRNoNamesAdapter) continue;
    ListClass(c);
    ++classes;
  }
  // The container object, which pages reach through their container; the handles that timers,
  // event objects, sounds and downloads answer; the event object of a browser's new window.
  ListAnsweredObject("VYRIBC",
                     CVYRDispatchEx::Create(u"VYRIBC", nullptr, VYRFindMemberAdapter, VYRIBCInvoke, DEXF_NAMED));
  ListAnsweredObject("VYRHandle", VYRCreateHandleObject("", nullptr, 0, 0, 0));
  ListAnsweredObject("VYROnWBNewWindow", VYRCreateNewWindowEventObject(nullptr, nullptr));
  std::fflush(stdout);
  return classes > 0 ? 0 : 1;
}
