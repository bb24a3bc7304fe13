// "VYRMenu" (see menu_object.h). Item texts come from the page that builds the menu, and are
// shown as its markup; the record lives on the page's thread, which also tracks it.
#include "ui/menu/script/menu_object.h"

#include <cstring>
#include <string>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/html/document/element_object.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/document_helpers.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/objects/image_list_object.h"
#include "script/script_container.h"
#include "script/values.h"
#include "ui/menu/menu_model.h"
#include "ui/menu/menu_window.h"

namespace vyr::ui {
namespace {

constexpr int kNamespaceOrder = 18;
constexpr int32_t kGone = 2;

struct Member {
  DISPID id;
  const char16_t* name;
};
const Member kMembers[] = {
    {1, u"AppendString"}, {2, u"AppendSeparator"}, {3, u"AppendScript"}, {4, u"InsertString"},
    {5, u"InsertSeparator"}, {6, u"InsertScript"}, {7, u"UpdateItem"}, {8, u"SelectItem"},
    {9, u"RemoveItem"}, {10, u"SetPosition"}, {11, u"SetSelection"}, {12, u"Show"},
    {13, u"Track"}, {14, u"EnumItems"}, {15, u"Reset"}, {16, u"SendInput"}, {17, u"Destroy"}};

// The object's payload: the record it holds (null once destroyed).
struct MenuHolder {
  VMENUWINDOW* record = nullptr;
  bool owns = true;
};

const VARIANT& At(const DISPPARAMS* params, UINT i) { return script::Unwrapped(script::ArgumentAt(params, i)); }

std::string Text(const VARIANT& value) {
  char* text = VariantToString(value);
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

bool IsObject(const VARIANT& v) { return v.vt == VT_DISPATCH && v.pdispVal != nullptr; }

// The strip of a "VYRImageList" object (its loader keeps the image pipeline's BitmapHandle).
BitmapHandle ImageListStrip(const VARIANT& v) {
  VYRImageListRecord list;
  if (!IsObject(v) || !VYRImageListFromDispatch(v.pdispVal, &list) || !list.image) return {};
  return *static_cast<BitmapHandle*>(list.image.get());
}

VMENUWINDOW* RecordOf(CVYRDispatchEx* object) {
  auto* holder = object ? static_cast<MenuHolder*>(object->payload) : nullptr;
  return holder && VMenuWindowIsValid(holder->record) ? holder->record : nullptr;
}

// The record of another "VYRMenu" object passed as an argument, or null.
VMENUWINDOW* RecordOfArgument(const VARIANT& v) {
  if (!IsObject(v)) return nullptr;
  CVYRDispatchEx* other = VariantToVYRDispatchEx(v);
  if (!other) return nullptr;
  VMENUWINDOW* record = other->methodHandler == VYRMenuInvoke ? RecordOf(other) : nullptr;
  other->Release();
  return record;
}

// Fires a menu event at the menu's element target: its "oncontextmenu" handler gets the list
// (the event's name first) as "VYREventData" and answers through "VYRReturnValue". False when
// the menu has no element or the element's page is gone.
bool FireAtElement(VMENUWINDOW* menu, VYRJSArray* list, VARIANT* answer) {
  platform::html::Document* document = nullptr;
  platform::html::DomNode* node = nullptr;
  if (!menu->elementTarget || !platform::html::ElementObjectNode(menu->elementTarget.Get(), &document, &node))
    return false;
  FireHTMLElementEventArgs(document, node, "oncontextmenu", "VYREventData", list, answer);
  return true;
}

// The argument when it is a page element whose page still lives. Any other object has no
// handler to fire at, so the menu's events stay with the page's script.
IDispatch* PageElement(const VARIANT* value) {
  if (!value || !IsObject(*value)) return nullptr;
  platform::html::Document* document = nullptr;
  platform::html::DomNode* node = nullptr;
  return platform::html::ElementObjectNode(value->pdispVal, &document, &node) ? value->pdispVal : nullptr;
}

void AddEventArg(VYRJSArray* list, const WindowEventArg& arg) {
  if (const int32_t* number = std::get_if<int32_t>(&arg)) {
    JSArrayAddInt(list, *number);
  } else if (const bool* flag = std::get_if<bool>(&arg)) {
    VARIANT v;
    VariantFromBool(&v, *flag);
    JSArrayAddVariant(list, &v);
  } else {
    JSArrayAddString(list, std::get<std::string>(arg).c_str());
  }
}

HRESULT Number(VARIANT* result, int32_t value) {
  if (result) VariantFromLong(result, value);
  return S_OK;
}

// The add members: (text, command-or-script [, position]) followed by nothing, (image list,
// image index), (tag, style) or all four. `positioned` says whether the third argument is the
// position. Answers the item's command.
HRESULT AddItem(VMENUWINDOW* menu, DISPPARAMS* params, bool script, bool positioned, VARIANT* result) {
  const UINT count = script::PositionalCount(params);
  if (count < 2 || count > 7) return DISP_E_BADPARAMCOUNT;
  const UINT base = positioned ? 3 : 2;  // the arguments after text, command and position
  int32_t position = -1;
  if (positioned && count >= 3) position = VariantToInteger(At(params, 2));
  const UINT extra = count >= base ? count - base : 0;
  int32_t imageIndex = -1;
  BitmapHandle image;
  std::string tag, style;
  bool known = count >= base;
  if (extra == 2 && IsObject(At(params, base))) {
    image = ImageListStrip(At(params, base));
    imageIndex = VariantToInteger(At(params, base + 1));
  } else if (extra == 2) {
    tag = Text(At(params, base));
    style = Text(At(params, base + 1));
  } else if (extra == 4) {
    image = ImageListStrip(At(params, base));
    imageIndex = VariantToInteger(At(params, base + 1));
    tag = Text(At(params, base + 2));
    style = Text(At(params, base + 3));
  } else if (extra != 0) {
    known = false;
  }
  if (!known) {
    // A form that matches none of the listed ones adds an empty item at the end.
    const int32_t command = NextAutomaticCommand(menu);
    AddMenuItem(0, menu, command, "", nullptr, -1, -1, nullptr);
    return Number(result, command);
  }
  const uint32_t flags = ParseMenuItemFlags(style.c_str());
  const std::string text = Text(At(params, 0));
  intptr_t command = 0;
  std::string code;
  VMENUWINDOW* submenu = nullptr;
  if (script) {
    code = Text(At(params, 1));
    command = NextAutomaticCommand(menu);
  } else if (flags & MIF_SUBMENU) {
    // A sub-menu item's command is its menu's id (an automatic command without a menu).
    submenu = RecordOfArgument(At(params, 1));
    command = submenu ? static_cast<intptr_t>(submenu->id) : NextAutomaticCommand(menu);
  } else {
    command = VariantToInteger(At(params, 1));
  }
  AddMenuItem(flags, menu, command, text.c_str(), script ? code.c_str() : nullptr, position, imageIndex,
              tag.empty() ? nullptr : tag.c_str(), std::move(image), submenu);
  return Number(result, static_cast<int32_t>(command));
}

HRESULT Construct(CVYRDispatchEx* cls, DISPPARAMS* params, VARIANT* result) {
  const UINT count = script::PositionalCount(params);
  if (count < 1 || count > 6 || count == 3) return DISP_E_BADPARAMCOUNT;
  // With six arguments the first is the parent menu.
  const UINT first = count == 6 ? 1 : 0;
  VMENUWINDOW* parent = count == 6 ? RecordOfArgument(At(params, 0)) : nullptr;
  const std::string name = Text(At(params, first));
  const std::string skinName = count - first >= 2 ? Text(At(params, first + 1)) : std::string();
  int32_t width = -1, height = -1;
  if (count - first >= 4) {
    width = VariantToInteger(At(params, first + 2));
    height = VariantToInteger(At(params, first + 3));
  }
  if (!result) return E_POINTER;
  CVYRDispatchEx* made =
      CVYRDispatchEx::Create(u"VYRMenu", cls->owner, VYRFindMemberAdapter, VYRMenuInvoke, DEXF_NAMED | DEXF_STATUS);
  if (!made) return VariantSetNull(result), S_OK;
  auto* holder = static_cast<MenuHolder*>(made->payload);
  holder->record = CreateVMenuWindowRecord(name.c_str(), skinName.empty() ? nullptr : skinName.c_str(), cls->owner,
                                           width, height);
  if (holder->record && count - first >= 5) ParseMenuOptions(Text(At(params, first + 4)).c_str(), holder->record);
  if (holder->record && parent) {
    holder->record->parentWindow = parent->menuWindow;
    if (parent->attachedSubmenu && VMenuWindowIsValid(parent->attachedSubmenu) &&
        IsWindow(parent->attachedSubmenu->menuWindow) && IsWindowVisible(parent->attachedSubmenu->menuWindow)) {
      ShowWindow(parent->attachedSubmenu->menuWindow, SW_HIDE);
    }
    parent->attachedSubmenu = holder->record;
    holder->record->parentMenu = parent;
  }
  VYRMenuRegisterMembers(made);
  made->success = holder->record ? 1 : 0;
  VariantFromDispatch(result, made);
  made->Release();
  return S_OK;
}

HRESULT Track(VMENUWINDOW* menu, DISPPARAMS* params, VARIANT* result) {
  const UINT count = script::PositionalCount(params);
  if (count > 6) return DISP_E_BADPARAMCOUNT;
  int32_t x = -1, y = -1;
  uint32_t mode = 0;
  std::string options;
  bool hasOptions = count != 0 && count != 4;
  const VARIANT* element = nullptr;  // the argument that may name an element target
  switch (count) {
    case 1: options = Text(At(params, 0)); break;
    case 2:
      element = &At(params, 0);
      options = Text(At(params, 1));
      break;
    case 3:
      element = &At(params, 0);
      mode = static_cast<uint32_t>(VariantToInteger(At(params, 1)));
      options = Text(At(params, 2));
      break;
    case 5:
    case 6:
      x = VariantToInteger(At(params, 0));
      y = VariantToInteger(At(params, 1));
      element = &At(params, 2);
      mode = static_cast<uint32_t>(VariantToInteger(At(params, 3)));
      options = Text(At(params, count - 1));
      break;
    default: break;
  }
  const uint32_t trackFlags = ParseTrackOptions(hasOptions ? options.c_str() : nullptr);
  MenuTrackPlacement placement;
  bool placed = false;
  const HWND owner = menu->ownerWindow;
  const int32_t chosen = TrackPopupMenuLoop(menu, x, y, mode, trackFlags, kMenuTargetScript, &placement,
                                            PageElement(element));
  placed = (trackFlags & MTF_CALCULATEAREA) != 0;
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  if (!(trackFlags & MTF_NOMODAL)) {
    if (placed) {
      // Only measured: where the menu would show.
      CVYRDispatchEx* answer = VYRCreateReturnObject(owner, 0, 0, 0, 0);
      if (answer) {
        VYRReturnAddUInt(answer, u"mouseX", static_cast<uint32_t>(placement.mouse.x));
        VYRReturnAddUInt(answer, u"mouseY", static_cast<uint32_t>(placement.mouse.y));
        VYRReturnAddUInt(answer, u"Left", static_cast<uint32_t>(placement.window.left));
        VYRReturnAddUInt(answer, u"Top", static_cast<uint32_t>(placement.window.top));
        VYRReturnAddUInt(answer, u"Width", static_cast<uint32_t>(placement.window.right - placement.window.left));
        VYRReturnAddUInt(answer, u"Height", static_cast<uint32_t>(placement.window.bottom - placement.window.top));
        VYRReturnAddBool(answer, u"Arrows", placement.arrows ? 1 : 0);
        VYRReturnAddUInt(answer, u"Alignment", placement.alignment);
        JSArrayAddDispatch(&list, answer);
        answer->Release();
      } else {
        JSArrayAddInt(&list, chosen);
      }
    } else {
      JSArrayAddInt(&list, chosen);
    }
  }
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

}  // namespace

HRESULT VYRMenuInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    if (object->flags & DEXF_STATUS) object->payload = new MenuHolder;
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    auto* holder = static_cast<MenuHolder*>(object->payload);
    if (holder && holder->owns && VMenuWindowIsValid(holder->record)) VMENUWINDOW_Delete(holder->record);
    delete holder;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  switch (dispid) {
    case kMenuAppendString: case kMenuAppendSeparator: case kMenuAppendScript: case kMenuInsertString:
    case kMenuInsertSeparator: case kMenuInsertScript: case kMenuShow: case kMenuTrack: case kMenuReset:
    case kMenuDestroy: break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  VMENUWINDOW* menu = RecordOf(object);
  if (!menu) return Number(result, kGone);
  const UINT count = script::PositionalCount(params);
  switch (dispid) {
    case kMenuAppendString: return AddItem(menu, params, false, false, result);
    case kMenuAppendScript: return AddItem(menu, params, true, false, result);
    case kMenuInsertString: return AddItem(menu, params, false, true, result);
    case kMenuInsertScript: return AddItem(menu, params, true, true, result);
    case kMenuAppendSeparator:
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      AddMenuSeparator(-1, menu, count == 1 ? Text(At(params, 0)).c_str() : nullptr);
      return Number(result, 0);
    case kMenuInsertSeparator:
      if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
      AddMenuSeparator(VariantToInteger(At(params, 0)), menu, count == 2 ? Text(At(params, 1)).c_str() : nullptr);
      return Number(result, 0);
    case kMenuShow:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      if (IsWindow(menu->menuWindow)) {
        const bool visible = VariantToBool(At(params, 0));
        SetWindowPos(menu->menuWindow, visible ? HWND_TOPMOST : nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW | SWP_NOZORDER));
      }
      return Number(result, 0);
    case kMenuTrack: return Track(menu, params, result);
    case kMenuReset:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      ResetMenuItems(menu);
      return Number(result, 0);
    case kMenuDestroy: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      auto* holder = static_cast<MenuHolder*>(object->payload);
      // A borrowed object only lets go; the menu goes with the object that holds it.
      if (holder->owns) VMENUWINDOW_Delete(holder->record);
      holder->record = nullptr;
      return Number(result, 0);
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRMenuRegisterMembers(CVYRDispatchEx* object) {
  for (const Member& m : kMembers) VYRRegisterMember(object, m.id, m.name, 1, 1);
}

CVYRDispatchEx* VYRMenuObjectFor(VMENUWINDOW* menu, HWND owner) {
  if (!VMenuWindowIsValid(menu)) return nullptr;
  CVYRDispatchEx* made =
      CVYRDispatchEx::Create(u"VYRMenu", owner, VYRFindMemberAdapter, VYRMenuInvoke, DEXF_NAMED | DEXF_STATUS);
  if (!made) return nullptr;
  auto* holder = static_cast<MenuHolder*>(made->payload);
  holder->record = menu;
  holder->owns = false;
  VYRMenuRegisterMembers(made);
  made->success = 1;
  return made;
}

void VYRMenuRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRMenu", u"VYRMenu", VYRFindMemberAdapter, VYRMenuInvoke});
  SetMenuContextHook([](VMENUWINDOW* menu, uint32_t command, const std::string& tag) {
    HWND host = MenuContainerHost(menu);
    if (!host) return;
    if (menu->elementTarget) {
      // The element hears the command and tag after the event's name (no menu object).
      VYRJSArray list;
      JSArrayAddString(&list, "VYROnMenuContextMenu");
      JSArrayAddDouble(&list, static_cast<double>(command));
      JSArrayAddString(&list, tag.c_str());
      VARIANT ignored;
      VariantInit(&ignored);
      FireAtElement(menu, &list, &ignored);
      VariantClear(&ignored);
      return;
    }
    CVYRDispatchEx* object = VYRMenuObjectFor(menu, menu->ownerWindow);
    if (!object) return;
    VYRJSArray args;
    JSArrayAddDispatch(&args, object);
    JSArrayAddDouble(&args, static_cast<double>(command));
    JSArrayAddString(&args, tag.c_str());
    object->Release();
    VYRFireScriptEvent(host, "VYROnMenuContextMenu", &args, nullptr, 0);
  });
  // A callback item's submenu is the "VYRMenu" object the page answers with.
  SetMenuCallbackHook([](VMENUWINDOW* menu, uint32_t command, const std::string& tag) -> VMENUWINDOW* {
    HWND host = MenuContainerHost(menu);
    if (!host) return nullptr;
    CVYRDispatchEx* object = VYRMenuObjectFor(menu, menu->ownerWindow);
    if (!object) return nullptr;
    const bool toElement = static_cast<bool>(menu->elementTarget);
    VYRJSArray args;
    if (toElement) JSArrayAddString(&args, "VYROnCallbackMenu");
    JSArrayAddDispatch(&args, object);
    JSArrayAddDouble(&args, static_cast<double>(command));
    JSArrayAddString(&args, tag.c_str());
    object->Release();
    VARIANT answer;
    VariantInit(&answer);
    if (toElement) FireAtElement(menu, &args, &answer);
    else VYRFireScriptEvent(host, "VYROnCallbackMenu", &args, &answer, 0);
    VMENUWINDOW* submenu = RecordOfArgument(script::Unwrapped(answer));
    VariantClear(&answer);
    // The page's object may have been its last holder.
    return VMenuWindowIsValid(submenu) ? submenu : nullptr;
  });
  // The tracking events of a menu tracked for an element go to that element; its answer is
  // read as an action code (no answer lets the menu go on).
  SetMenuElementEventHook([](VMENUWINDOW* menu, const char* event, const std::vector<WindowEventArg>& args) {
    VYRJSArray list;
    JSArrayAddString(&list, event);
    // The question for a menu's class also hands the element the menu's container.
    if (std::strcmp(event, "VYROnQueryMenuClass") == 0)
      JSArrayAddIBC(&list, VYRScriptContainerFromWindow(MenuContainerHost(menu)));
    for (const WindowEventArg& arg : args) AddEventArg(&list, arg);
    VARIANT answer;
    VariantInit(&answer);
    int code = VYRACTION_CONTINUE;
    if (FireAtElement(menu, &list, &answer)) {
      const VARIANT& value = script::Unwrapped(answer);
      if (value.vt != VT_EMPTY && value.vt != VT_NULL) code = VariantToInteger(value);
    }
    VariantClear(&answer);
    return code;
  });
}

}  // namespace vyr::ui
