// Element behaviors: the name table, the factory, and the behavior record's life (Init,
// content-ready, document-ready, Detach), its element events and its script members.
#include "ui/behavior/element_behavior.h"

#include "core/macros.h"
#include "core/runtime/strings.h"
#include "package/script/drova_object.h"
#include "package/vfs.h"
#include "script/deliver.h"
#include "script/values.h"
#include "ui/behavior/animated_image.h"
#include "ui/behavior/blink_timer.h"
#include "ui/behavior/desktop_drop.h"
#include "ui/behavior/drag_session.h"
#include "ui/behavior/element_canvas.h"
#include "ui/behavior/element_geometry.h"
#include "ui/behavior/image_styles.h"
#include "ui/behavior/native_windows.h"
#include "ui/window/window_events.h"
#include "ui/behavior/painters.h"
#include "ui/behavior/style_properties.h"
#include "ui/behavior/window_class.h"
#include "ui/window/child_controls.h"
#include "ui/window/window_utilities.h"
#include "ui/behavior/window_backgrounds.h"
#include "ui/skin/paint.h"
#include "ui/values/values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/runtime/logging.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/user/input.h"
#include "platform/user/user.h"

namespace vyr::ui {

using platform::ComPtr;

namespace {

constexpr const char* kInitializeMark = "CVYRBASEBEHAVIOR::VYRInitialize";
// These codes must match the second column of the table below, because the code selects the
// drawing branch and the helper objects.
constexpr int32_t kScrollBarType = 600016;
constexpr int32_t kTextType = 60005;
constexpr int32_t kRoundBoxType = 600010;
constexpr int32_t kProgressType = 600024;
constexpr int32_t kWindowBackgroundType = 60003;

// Painter flags, z-order, event mask and reset-viewport of every control the container knows.
const BehaviorType kBehaviorTypes[] = {
    {"VYRBase", 60000, 0x2001, 0, 0, 0, false},
    {"VYRContainer", 60002, 0x1000, 0, 0x201, 0, false},
    {"VYRSnap", 600017, 0x1000, 0, 0x201, 0, false},
    {"VYRHeader", 600020, 0x1000, 0, 0x201, 0, false},
    {"VYRListView", 600018, 0x1000, 0, 0x203, 0, false},
    {"VYRTreeView", 600019, 0x1000, 0, 0x203, 0, false},
    {"VYRParseInnerText", 600023, 0x1000, 0, 0xFFFFFFFF, 0, false},
    {"VYRWindowBackground", 60003, 0x2001, 3, 0, 1, false},
    {"VYRBkColor", 60004, 0x2022, 3, 0x1, 1, false},
    {"VYRFrame", 60006, 0x22022, 3, 0xFFFFFFFF, 1, false},
    {"VYRButton", 60007, 0x22022, 1, 0xFFFFFFFF, 1, false},
    {"VYRImage", 600015, 0x2022, 1, 0xFFFFFFFF, 1, false},
    {"VYRAnimatedImage", 600014, 0x2022, 1, 0xFFFFFFFF, 1, false},
    {"VYRRollover", 60006, 0x2022, 1, 0xFFFFFFFF, 1, false},
    {"VYRRadioButton", 60008, 0x2022, 1, 0xFFFFFFFF, 1, false},
    {"VYRCheckBox", 60009, 0x2022, 1, 0xFFFFFFFF, 1, false},
    {"VYRProgress", 600024, 0x2022, 1, 0xFFFFFFFF, 1, false},
    {"VYRRoundRect", 600010, 0x2022, 3, 0xFFFFFFFF, 1, false},
    {"VYRText", 60005, 0x2022, 2, 0xF9, 1, false},
    {"VYRScrollBar", 600016, 0x2022, 6, 0x201, 1, false},
    {"VYRAudioMeter", 600021, 0x2002, 1, 0x1, 1, false},
    {"VYRAudioScope", 600022, 0x2002, 7, 0x1, 1, false},
    {"VYRDummy", 60001, 0x1000, 0, 0x201, 0, true},
    {"VYRForm", 600013, 0x1000, 0, 0x400, 0, true},
    {"VYROverlayWindow", 600025, 0x22002, 8, 0, 0, true},
};

// One lock serves the record set, the id map and the id counter, so a record enters and leaves
// both collections under a single hold. It is not recursive: creating or destroying a behavior
// while holding it would deadlock, since both take it.
std::mutex& RecordsLock() {
  static std::mutex lock;
  return lock;
}
std::set<const void*>& Records() {
  static std::set<const void*> records;
  return records;
}
// Holds plain pointers without a reference; the destructor takes the entry out.
std::map<uint32_t, ElementBehavior*>& RecordIds() {
  static std::map<uint32_t, ElementBehavior*> ids;
  return ids;
}
uint32_t& NextRecordId() {
  static uint32_t next = 1;
  return next;
}

// The length comes from the BSTR itself, so a text with embedded null characters is converted
// whole. A null BSTR reads as empty text.
std::string BstrText(BSTR text) {
  if (text == nullptr) return {};
  return platform::html::Utf16ToUtf8(std::u16string(text, SysStringLen(text)));
}

// A property of the element's script object as text; empty when it has none.
std::string ElementProperty(IDispatch* element, const char16_t* name) {
  ComPtr<IDispatchEx> ex;
  if (element == nullptr || FAILED(element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex) {
    return {};
  }
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  // The lookup respects case: asking for "tagname" does not find "tagName".
  HRESULT hr = ex->GetDispID(n, fdexNameCaseSensitive, &id);
  SysFreeString(n);
  if (FAILED(hr)) return {};
  VARIANT v;
  VariantInit(&v);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  std::string text;
  // Undefined and null both read as empty text, so callers cannot tell a missing member from an
  // empty one. Numbers come back as text too, which is why callers run atoi over coordinates.
  if (SUCCEEDED(ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) &&
      v.vt != VT_EMPTY && v.vt != VT_NULL) {
    text = platform::html::VariantText(v);
  }
  VariantClear(&v);
  return text;
}

void SetEventMember(IDispatch* event, const char16_t* name, bool value) {
  ComPtr<IDispatchEx> ex;
  if (event == nullptr || FAILED(event->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex) {
    return;
  }
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  // fdexNameEnsure creates the member when the event object lacks it, so the value can be set
  // either way.
  if (SUCCEEDED(ex->GetDispID(n, fdexNameEnsure | fdexNameCaseSensitive, &id))) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    // A property put has to name its one argument DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&v, &named, 1, 1};
    ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  SysFreeString(n);
}

// The style object's name for a property script names in camel case ("DrawEnabled" is kept
// as "-draw-enabled", "vyrColor" as "-vyr-color").
std::string ScriptStyleName(const std::string& name) {
  std::string out;
  // A capital turns into a dash and its small letter, which already gives "DrawEnabled" its
  // leading dash. A name made of "vyr" and a capital starts in lower case, so its leading dash is
  // added here; "vyrcolor" stays as it is.
  if (name.rfind("vyr", 0) == 0 && name.size() > 3 && std::isupper(static_cast<unsigned char>(name[3]))) out = "-";
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// One property of an inline style text ("a: 1; b: url(x)"), names compared without case.
bool InlineStyleValue(const std::string& style, const std::string& name, std::string* out) {
  // Two spellings are accepted: the name in lower case and the form script's style object stores.
  // For "DrawEnabled" these are "drawenabled" and "-draw-enabled".
  const std::string wanted = platform::ToLowerAscii(name);
  const std::string stored = ScriptStyleName(name);
  size_t pos = 0;
  // After the last declaration `pos` lies one past the text's length, which stops the loop. An
  // empty text takes one round, finds no colon and matches nothing.
  while (pos <= style.size()) {
    size_t end = style.find(';', pos);
    if (end == std::string::npos) end = style.size();
    const std::string decl = style.substr(pos, end - pos);
    pos = end + 1;
    // The first colon parts name and value, so later ones, as in a URL, stay in the value.
    const size_t colon = decl.find(':');
    if (colon == std::string::npos) continue;
    std::string key = decl.substr(0, colon);
    key.erase(0, key.find_first_not_of(" \t\r\n"));
    // For a name of blanks only, npos + 1 wraps to 0 and the key stays empty.
    key.erase(key.find_last_not_of(" \t\r\n") + 1);
    key = platform::ToLowerAscii(key);
    if (key != wanted && key != stored) continue;
    std::string value = decl.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t\r\n"));
    const size_t last = value.find_last_not_of(" \t\r\n");
    value.erase(last == std::string::npos ? 0 : last + 1);
    *out = value;
    return true;
  }
  return false;
}

bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

}  // namespace

const BehaviorType* FindBehaviorType(const std::string& name, uint32_t windowFlags) {
  // Names match without regard to case. A type not marked for every container is refused unless
  // the flags carry kWindowFlagAllowsVyr, so a plain page can get VYRDummy, VYRForm and
  // VYROverlayWindow and nothing else from the table.
  for (const BehaviorType& t : kBehaviorTypes) {
    if (!platform::EqualsNoCase(name, t.name)) continue;
    if (!t.everyContainer && (windowFlags & kWindowFlagAllowsVyr) == 0) return nullptr;
    return &t;
  }
  return nullptr;
}

uint32_t ParseBehaviorEventMask(const std::string& words) {
  std::vector<std::string> list;
  std::string word;
  // The added blank closes the last word, which would otherwise be left behind in `word`.
  for (char c : words + " ") {
    if (IsWordSeparator(c)) {
      if (!word.empty()) list.push_back(platform::ToLowerAscii(word));
      word.clear();
    } else {
      word += c;
    }
  }
  auto has = [&](const char* w) { return std::find(list.begin(), list.end(), w) != list.end(); };
  if (has("any")) return 0xFFFFFFFF;
  // Bit 0x1 is set for every word list, the empty one included, and OnElementEvent needs it for
  // property changes. "focus, blur" gives 0x3 | 0x4 = 0x7; unknown words are ignored.
  uint32_t mask = has("focus") ? 0x3 : 0x1;
  const std::pair<const char*, uint32_t> bits[] = {{"blur", 0x4}, {"move", 0x8}, {"over", 0x10}, {"out", 0x20},
                                                   {"down", 0x40}, {"up", 0x80}, {"scroll", 0x100},
                                                   {"position", 0x200}};
  for (const auto& b : bits) {
    if (has(b.first)) mask |= b.second;
  }
  return mask;
}

// ---- Factory ----

BehaviorFactory::BehaviorFactory(uint32_t windowFlags, HWND containerWindow)
    : windowFlags_(windowFlags), containerWindow_(containerWindow) {}

HRESULT BehaviorFactory::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IElementBehaviorFactory) {
    *object = static_cast<IElementBehaviorFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG BehaviorFactory::Release() {
  // The count is kept in a local, because the member is gone once the object has been deleted.
  ULONG r = --refs_;
  if (r == 0) delete this;
  return r;
}

HRESULT BehaviorFactory::FindBehavior(BSTR name, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) {
  if (behavior == nullptr) return E_POINTER;
  *behavior = nullptr;
  std::string full = BstrText(name);
  size_t hash = full.find('#');
  // "VYRButton#close" splits into the type "VYRButton" and the style class "close". Without a '#',
  // `hash` is npos and the first substr takes the whole name.
  std::string base = full.substr(0, hash);
  std::string styleClass = hash == std::string::npos ? std::string() : full.substr(hash + 1);
  const BehaviorType* type = FindBehaviorType(base, windowFlags_);
  if (type == nullptr) return E_NOINTERFACE;
  // The last argument becomes scripted_: without the flag the behavior still works, but GetDispID
  // offers script none of its members.
  auto* made = new ElementBehavior(*type, styleClass, containerWindow_, (windowFlags_ & kWindowFlagAllowsVyr) != 0);
  made->SetFactory(this);
  last_ = made;
  *behavior = static_cast<IElementBehavior*>(made);
  return S_OK;
}

// ---- Behavior record ----

ElementBehavior::ElementBehavior(const BehaviorType& type, std::string styleClass, HWND containerWindow, bool scripted)
    : AutomationObject(1), type_(type), styleClass_(std::move(styleClass)), containerWindow_(containerWindow),
      eventMask_(type.eventMask), extension_(MakeBehaviorExtension(type.typeCode)) {
  // These are copies because they change per element: the z-order by a style, the flags when a
  // scrollable container needs the overlay.
  zOrder_ = type.zOrder;
  painterFlags_ = type.painterFlags;
  scripted_ = scripted;
  // Other methods test these helper pointers rather than the type code. hosted_ and textOut_ end
  // at Detach, while the tree, list and header objects stay and give up just their native windows
  // there.
  if (type.typeCode == 600019) tree_ = std::make_unique<TreeView>(this);
  if (type.typeCode == 600018) list_ = std::make_unique<ListView>(this);
  if (type.typeCode == 600020) header_ = std::make_unique<HeaderView>(this);
  if (type.typeCode == 60002) hosted_ = std::make_unique<HostedContainer>(this);
  if (type.typeCode == 60005) {
    textOut_ = std::make_unique<BehaviorTextOut>();
    textOut_->owner = this;
  }
  // The tag is written before the record is published and changed in the destructor;
  // IsBehaviorRecord compares it after looking in the set.
  std::strcpy(tag_, "+CVYRBehavior");
  std::lock_guard<std::mutex> guard(RecordsLock());
  Records().insert(this);
  // Ids are never reused while the process runs: a stale id finds nothing.
  id_ = NextRecordId()++;
  RecordIds()[id_] = this;
}

ElementBehavior* ElementBehavior::FromId(uint32_t id) {
  // The pointer comes back without a reference, so it is good only as long as something else keeps
  // the behavior alive. Take a reference before running script with it.
  std::lock_guard<std::mutex> guard(RecordsLock());
  auto found = RecordIds().find(id);
  return found == RecordIds().end() ? nullptr : found->second;
}

void ElementBehavior::SetFactory(BehaviorFactory* factory) {
  // The new factory gets its reference before the old one is released, so setting the same factory
  // again cannot destroy it in between.
  if (factory != nullptr) factory->AddRef();
  if (factory_ != nullptr) factory_->Release();
  factory_ = factory;
}

ElementBehavior::~ElementBehavior() {
  // The extension goes first, while the other members still exist; left to itself it would be
  // destroyed after this whole body.
  extension_.reset();
  if (factory_ != nullptr) factory_->Release();
  std::strcpy(tag_, "-CVYRBehavior");
  std::lock_guard<std::mutex> guard(RecordsLock());
  Records().erase(this);
  RecordIds().erase(id_);
}

bool ElementBehavior::IsBehaviorRecord(const void* pointer) {
  std::lock_guard<std::mutex> guard(RecordsLock());
  // Membership in the set is tested before the tag, so memory behind an unknown pointer is not
  // read.
  return pointer != nullptr && Records().count(pointer) != 0 &&
         std::strcmp(static_cast<const ElementBehavior*>(pointer)->tag_, "+CVYRBehavior") == 0;
}

HRESULT ElementBehavior::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // The cast picks the interface's own base within the object, since the object has several. The
  // branches that succeed here meet at the one AddRef at the end, while the base class's answer is
  // returned as it comes.
  if (iid == IID_IUnknown || iid == IID_IElementBehavior) {
    *object = static_cast<IElementBehavior*>(this);
  } else if (iid == IID_IElementBehaviorEvents) {
    // The element's events reach a behavior only when its mask asks for any.
    if (eventMask_ == 0) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IElementBehaviorEvents*>(this);
  } else if (iid == IID_IElementBehaviorPainter) {
    // Types with neither a painting extension nor a drawing branch of their own are not offered as
    // painters.
    if (!(extension_ && extension_->Paints()) && !PaintsItself()) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IElementBehaviorPainter*>(this);
  } else if (iid == IID_IElementBehaviorPainterOverlay) {
    // Only while the element's child window has to follow its moves.
    if ((painterFlags_ & HTMLPAINTER_OVERLAY) == 0) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IElementBehaviorPainterOverlay*>(this);
  } else {
    return AutomationObject::QueryInterface(iid, object);
  }
  AddRef();
  return S_OK;
}

HRESULT ElementBehavior::Init(IElementBehaviorSite* site) {
  if (site == nullptr) return E_POINTER;
  // The site is the way to the element. Without it, before Init or after Detach, Element() fails
  // and the property readers return their fallbacks.
  site_ = ComPtr<IElementBehaviorSite>(site);
  return S_OK;
}

HRESULT ElementBehavior::Notify(LONG event, VARIANT*) {
  if (event == BEHAVIOREVENT_CONTENTREADY) {
    if (!site_) return S_OK;
    ComPtr<IDispatch> element;
    if (FAILED(site_->GetElement(element.Out())) || !element) return S_OK;
    tagName_ = ElementProperty(element.Get(), u"tagName");
    elementId_ = ElementProperty(element.Get(), u"id");
    // Every control but the initialisation element clicks through its own event.
    if (type_.typeCode != 60000) registeredEvents_["onclick"] = true;
    if (list_) {
      // The value stored for a name is its bubble flag, which FireEvent passes to the site: clicks
      // and context menus bubble, the list's item and column events do not.
      registeredEvents_["oncontextmenu"] = true;
      // The list's own header tracks and double-clicks its columns as a header element does.
      for (const char* name : {"oncheckboxitemclick", "onitemclick", "oncheckboxitemdblclick", "onitemdblclick",
                               "onbeforelabeledit", "onafterlabeledit", "oncolumnclick", "onbegintrack", "ontrack",
                               "onendtrack", "oncolumndblclick"}) {
        registeredEvents_[name] = false;
      }
      list_->CreateNative(containerWindow_);
    }
    if (header_) {
      registeredEvents_["oncontextmenu"] = true;
      for (const char* name : {"onbegintrack", "ontrack", "onendtrack", "oncolumnclick", "oncolumndblclick"}) {
        registeredEvents_[name] = false;
      }
      header_->CreateNative(containerWindow_);
    }
    if (tree_) {
      registeredEvents_["oncontextmenu"] = true;
      for (const char* name : {"onbeforelabeledit", "onafterlabeledit", "onitemclick", "onitemdblclick",
                               "onitemfirstvisible", "onitembeforecollapse", "onitembeforeexpand", "onitemafterexpand",
                               "onitemaftercollapse", "onitemselectionchanged", "onitemselectionchanging",
                               "onitemremove", "onitemsingleexpanding"}) {
        registeredEvents_[name] = false;
      }
      tree_->CreateNative(containerWindow_);
    }
    LoadClassStyles();
    if (type_.typeCode == 600017) LoadSnapStyles(*this);
    if (type_.typeCode == 60003) AddWindowBackground(this);  // listed in the parent container
    // The flag has to be in place before the page asks for the overlay interface, which
    // QueryInterface refuses without it. A container that does not scroll keeps the flags of its
    // type.
    if (hosted_ && BoolProperty(u"Scrollable", false)) painterFlags_ |= HTMLPAINTER_OVERLAY;
    if (hosted_) hosted_->Create();
    if (type_.typeCode == 600023) ParseInnerTextOnce();
    // The strip's timer names the behavior by its id, which the record has by now.
    if (type_.typeCode == 600014 && !animation_) animation_ = std::make_unique<AnimatedImage>(this);
    if (animation_) animation_->Load();
    std::string zOrder = ClassText("z-order");
    if (!zOrder.empty()) zOrder_ = ZOrderFromWords(zOrder, zOrder_);
    // The page's one initialisation element marks its container's window once.
    if (type_.typeCode == 60000 && platform::EqualsNoCase(elementId_, "VYRInitialize") && containerWindow_ != nullptr) {
      // The first element to arrive puts its own address on the window and notes that it owns the
      // mark; a second one just logs. Detach removes the mark only when both the note and the
      // address agree.
      if (GetPropA(containerWindow_, kInitializeMark) != nullptr) {
        VYRCCLogMessage("*** VYRInitialize - Twice Initialization: %08X Tag: \"%s\", Id( \"%s\" ), Type: %d, IBC: \"%s\", "
                        "ZOrder: %d, hwnd: %08X",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), tagName_.c_str(), elementId_.c_str(),
                        type_.typeCode, documentUrl_.c_str(), type_.zOrder, 0u);
      } else {
        SetPropA(containerWindow_, kInitializeMark, reinterpret_cast<HANDLE>(this));
        ownsInitializeMark_ = true;
      }
    }
    // Comes last, so the extension finds the styles, the z-order and the native controls already
    // set up.
    if (extension_) extension_->ContentReady(*this);
  } else if (event == BEHAVIOREVENT_DOCUMENTREADY) {
    // Set before anything is fired, since FireEvent refuses while it is false. Hit testing and the
    // notifications of native controls wait for it too.
    documentReady_ = true;
    // A form is announced to the container's script when the behavior sits on a FORM element; the
    // same type on another tag stays silent.
    if (type_.typeCode == 600013 && platform::EqualsNoCase(tagName_, "FORM")) AnnounceForm();
    // The page hears that the element's members are there (through a handler or a method of
    // that name on the element).
    if (type_.typeCode != 60000) FireEvent("VYROnInterfaceReady", FireMode::kNow, nullptr);
    // The page's initialisation element names its window's skin class.
    if (type_.typeCode == 60000 && platform::EqualsNoCase(elementId_, "VYRInitialize")) {
      ApplyWindowClassStyle(*this, u"vyrWindowClass");
    }
    // The controls over the element follow the boxes around it as they scroll and move.
    if (list_ || tree_ || header_ || hosted_) {
      ComPtr<IDispatch> element;
      if (Element(&element)) FollowAncestorsOfElement(element.Get(), containerWindow_);
    }
    PlaceNativeWindows();
    if (extension_) extension_->DocumentReady(*this);
  }
  return S_OK;
}

HRESULT ElementBehavior::Draw(uint32_t* pixels, int width, int height, int stride, int left, int top, int right,
                              int bottom) {
  // A painting extension replaces everything below, the empty-text hint and the badge included.
  if (extension_ && extension_->Paints()) {
    extension_->Draw(*this, pixels, width, height, stride, left, top, right, bottom);
    return S_OK;
  }
  // Returns at once after the first paint until RedrawFromScratch clears its flag. It has to
  // precede the state update, which uses disabled_.
  LoadCommonStyles();
  state_ = UpdateDrawState(state_, disabled_, &forcedState_, hovered_, pressed_);
  // A property change just sets this mark and the styles are read here, so several changes before
  // one paint cost a single reading.
  if (redrawPending_) {
    LoadClassStyles();
    if (type_.typeCode == 60004) LoadFillStyles(*this, &fill_);
    if (type_.typeCode == kScrollBarType) LoadScrollBarStyles();
    if (type_.typeCode == kRoundBoxType) {
      // The rounded box is read against the size being painted, which is why ResetCache marks it
      // for a new reading after a resize.
      roundBox_ = ReadRoundBoxStyles(
          [this](const std::string& name) {
            std::string text;
            bool fromAttribute = false;
            TextProperty(platform::html::Utf8ToUtf16(name).c_str(), &text, &fromAttribute);
            return text;
          },
          right - left, bottom - top);
    }
    redrawPending_ = false;
  }
  // Tested after the reading above, so a DrawEnabled that turned to "no" already holds for this
  // paint.
  if (!drawEnabled_) return S_OK;
  if (blink_ && blinkPhase_ == 1) return S_OK;  // the off half of a blink
  ElementCanvas canvas(pixels, width, height, stride, left, top, right, bottom);
  // Without a device context nothing can be painted; the page is still told that the call
  // succeeded.
  if (canvas.dc() == nullptr) return S_OK;
  if (list_) {
    // A list shown by its control has nothing of its own to paint under it.
    if (list_->Native() == nullptr) list_->Paint(canvas.dc(), canvas.width(), canvas.height());
  } else if (animation_) {
    animation_->Paint(canvas.dc(), canvas.width(), canvas.height());
  } else if (tree_ && tree_->Native() != nullptr) {
    // The tree's control paints its rows.
  } else if (tree_) {
    // The tree's own colours, white and black unless its class says otherwise.
    const std::string back = ClassText("color-back"), fore = ClassText("color-fore");
    // The alpha byte is forced to 0xFF, so a colour read as 0x00336699 paints opaque.
    tree_->Paint(canvas.dc(), canvas.width(), canvas.height(),
                 back.empty() ? 0xFFFFFFFFu : ParseColorValue(back) | 0xFF000000u,
                 fore.empty() ? 0xFF000000u : ParseColorValue(fore) | 0xFF000000u);
  } else if (type_.typeCode == 60004) {
    PaintFillRect(fill_, canvas.dc(), canvas.Bounds());
  } else if (type_.typeCode == kScrollBarType) {
    // The bar follows its element's own scrolling; nothing shows while the content fits.
    ComPtr<IDispatch> element;
    if (Element(&element)) {
      // A missing property reads as empty text, which atoi turns into 0.
      auto number = [&](const char16_t* name) { return atoi(ElementProperty(element.Get(), name).c_str()); };
      PaintScrollBar(canvas.dc(), canvas.Bounds(), scrollBarWidth_, scrollBarColors_, number(u"clientHeight"),
                     number(u"scrollHeight"), number(u"scrollTop"), GetSystemMetrics(SM_CYVSCROLL));
    }
  } else if (type_.typeCode == kWindowBackgroundType) {
    // The skinned background of the top window, as it lies under the element.
    HWND topWindow = containerWindow_ != nullptr ? GetTopLevelAncestor(containerWindow_) : nullptr;
    if (topWindow != nullptr) {
      const POINT at{left, top};
      SKINPaintParentBackground(canvas.Bounds(), canvas.dc(), containerWindow_, topWindow, &at);
    }
  } else if (type_.typeCode == kRoundBoxType) {
    PaintRoundBox(canvas.dc(), canvas.Bounds(), roundBox_);
  } else if (type_.typeCode == kProgressType) {
    // One layer shows the value's share of the width; too few layers paint nothing.
    if (skin_) {
      // The skin chooses its look by these flags, so the state is handed over before it paints.
      // HitTestPoint and InvalidateHoverLayers do the same, so that they judge the look being
      // shown.
      skin_->paintFlags = static_cast<int32_t>(state_);
      const std::string layer = ClassText("percent-layer");
      // With no "percent-layer" style the number 1 is passed, and a missing percent value counts
      // as 0.
      PaintProgressLayers(skin_.get(), canvas.dc(), canvas.Bounds(), nullptr, layer.empty() ? 1 : atoi(layer.c_str()),
                          IntProperty(u"VYRProgressPercentValue", 0));
    }
  } else if (type_.typeCode == kTextType) {
    ComPtr<IDispatch> element;
    if (Element(&element)) {
      DrawBehaviorText(TextOut(), canvas.dc(), platform::html::Utf8ToUtf16(ObjectText(element.Get(), u"innerText")),
                       canvas.width(), canvas.height());
    }
  } else if (skin_) {
    skin_->paintFlags = static_cast<int32_t>(state_);
    SKINPaintLayers(skin_.get(), canvas.dc(), nullptr, 0, 0, canvas.width(), canvas.height());
  }
  // Hint and badge go on last, over whatever the type painted, and also where a branch above
  // painted nothing.
  PaintEmptyText(canvas.dc(), canvas.width(), canvas.height());
  PaintBadge(canvas.dc(), canvas.width(), canvas.height(), badge_);
  return S_OK;
}

void ElementBehavior::PaintEmptyText(HDC dc, int width, int height) {
  // An element without text may show a hint in its place, centred, in black.
  if (!emptyTextEnabled_ || emptyText_.empty()) return;
  ComPtr<IDispatch> element;
  // The hint gives way as soon as the element has text; blanks count as text, because only the
  // empty string passes this test.
  if (!Element(&element) || !ObjectText(element.Get(), u"innerText").empty()) return;
  RECT rect{0, 0, width, height};
  TextDrawContext context;
  context.dc = dc;
  DrawTextWithFont(nullptr, context, platform::html::Utf8ToUtf16(emptyText_), &rect, GetSystemFontFace(), GetSystemFontSize(),
                   0xFF000000u, kTextCentre | kTextMiddle);
}

HRESULT ElementBehavior::GetPainterInfo(ElementPainterInfo* info) {
  if (info == nullptr) return E_POINTER;
  info->flags = painterFlags_;
  info->zOrder = zOrder_;
  info->expand = RECT{0, 0, 0, 0};
  ComPtr<IDispatch> element;
  if (type_.typeCode == kScrollBarType && Element(&element)) {
    // A bar wider than the system's reaches that much further right, over the element's own.
    if (scrollBarWidth_ == 0) LoadScrollBarStyles();
    // With the default width, one more than the system's, this gives 2: for a system bar of 17 the
    // width is 18, and 18 - 17 + 1 = 2.
    info->expand.right = scrollBarWidth_ - GetSystemMetrics(SM_CXVSCROLL) + 1;
  }
  std::string area;
  bool fromAttribute = false;
  // A rectangle given by the page replaces the whole expansion, the scroll bar's included.
  if (TextProperty(u"VYRBehaviorExpandArea", &area, &fromAttribute) && !area.empty()) {
    SkinRect r;
    ParseSkinRect(area.c_str(), &r, nullptr);
    info->expand = RECT{r.left, r.top, r.right, r.bottom};
  }
  return S_OK;
}

HRESULT ElementBehavior::HitTestPoint(POINT point, BOOL* hit, LONG* partId) {
  if (hit == nullptr) return E_POINTER;
  // The answers that need no element come first: a disabled behavior is missed and a scroll bar is
  // hit wherever the point lies. After that an element without a skin is hit as a whole, and one
  // with a skin only where the layer test finds something.
  if (disabled_) {
    *hit = FALSE;
    return S_OK;
  }
  if (type_.typeCode == kScrollBarType) {
    *hit = TRUE;
    return S_OK;
  }
  if (!documentReady_) return S_OK;  // the page's own answer stands
  if (partId != nullptr) *partId = 0;
  ComPtr<IDispatch> element;
  if (!Element(&element) || BoolProperty(u"HITDisabled", false)) {
    *hit = FALSE;
    return S_OK;
  }
  if (!skin_) {
    *hit = TRUE;
    return S_OK;
  }
  ElementClientRect at;
  GetElementClientRect(element.Get(), &at);
  skin_->paintFlags = static_cast<int32_t>(state_);
  *hit = SKINHitTestLayers(skin_.get(), point.x, point.y, at.width, at.height, skin_->layerCount, false) != 0 ? TRUE
                                                                                                           : FALSE;
  return S_OK;
}

int ElementBehavior::InvalidateHoverLayers(IDispatch* element, int32_t x, int32_t y) {
  if (!skin_) return 0;
  skin_->paintFlags = static_cast<int32_t>(state_);
  const SkinStateSet* set = SKINSelectStateSet(skin_->customName, skin_.get(), skin_->paintFlags);
  if (set == nullptr) return 0;
  // Pointer moves are frequent, so a state set in which no layer carries SKIN_SET_HIT is left
  // before the element's rectangle is asked for.
  if (std::none_of(set->flags.begin(), set->flags.end(), [](int32_t f) { return (f & SKIN_SET_HIT) != 0; })) return 0;
  ElementClientRect at;
  if (!GetElementClientRect(element, &at)) return 0;
  SKINHitTestLayers(skin_.get(), x, y, at.width, at.height, skin_->layerCount, true);
  // The hit test just above goes first, and this loop then reads the hoverChanged marks. A mark is
  // cleared when its layer is invalidated, so the next move does not paint it again. The cap keeps
  // the index inside the layer array even for a larger count.
  for (int i = 0; i < std::min(skin_->layerCount, kSkinMaxLayers); ++i) {
    SkinLayer& layer = skin_->layers[i];
    RECT r{};
    if (!layer.hoverChanged || !SKINGetLayerRect(i, skin_.get(), 0, &r, 0, at.width, at.height)) continue;
    layer.hoverChanged = 0;
    // Only that layer's part of the element, where the element is in its window.
    OffsetRect(&r, at.x, at.y);
    if (containerWindow_ != nullptr) InvalidateRect(containerWindow_, &r, FALSE);
  }
  return 1;
}

HRESULT ElementBehavior::OnResize(SIZE) {
  // Counts resizes to ignore: while it is above zero, a resize uses up one and leaves the caches
  // as they are.
  if (resizeSkip_ > 0) {
    --resizeSkip_;
  } else {
    ResetCache();
  }
  return S_OK;
}

HRESULT ElementBehavior::OnMove(RECT) {
  PlaceNativeWindows();
  return S_OK;
}

// Resets what the skin and the text output keep between paints without reading properties again.
// The rounded box is the exception, as its styles depend on the size. Callers that need the other
// styles read anew also set redrawPending_ or call RedrawFromScratch.
void ElementBehavior::ResetCache() {
  ++resetCaches_;
  if (skin_) SKINResetLayerStates(skin_.get());
  if (textOut_) ResetBehaviorText(textOut_.get());
  if (type_.typeCode == kRoundBoxType) {  // a rounded box reads its styles again
    redrawPending_ = true;
    Repaint();
  }
}

void ElementBehavior::LoadBlinkStyle() {
  const bool on = BoolProperty(u"blink", false);
  if (on == blink_) return;
  blink_ = on;
  // Phase 1 is the hidden half, so going back to 0 lets a blink that is switched on again begin
  // with the visible one.
  if (!on) blinkPhase_ = 0;
  SetBehaviorBlinking(this, on);
}

void ElementBehavior::SetBlinkPhase(int32_t phase) {
  blinkPhase_ = phase;
  Repaint();
}

// Has to agree with the branches in Draw. QueryInterface offers the painter interface on this
// answer, so a type drawn there but absent here would not be asked to paint.
bool ElementBehavior::PaintsItself() const {
  switch (type_.typeCode) {
    case 60004:   // fill
    case 60006:   // frame, rollover
    case 60007:   // button
    case 60008:   // radio button
    case 60009:   // check box
    case 600015:  // image
    case 600018:  // list view
    case 600014:  // animated image
    case 600019:  // tree view
    case kTextType:
    case kRoundBoxType:
    case kProgressType:
    case kWindowBackgroundType:
    case kScrollBarType:
      return true;
    default:
      return false;
  }
}

void ElementBehavior::LoadScrollBarStyles() {
  const std::string width = ClassText("width");
  scrollBarWidth_ = width.empty() ? GetSystemMetrics(SM_CXVSCROLL) + 1 : atoi(width.c_str());
  // Colours start from their defaults at each reading, so none is carried over from an earlier
  // one.
  scrollBarColors_ = ScrollBarColors();
  ParseColorPair(ClassText("color-scroll-back"), &scrollBarColors_.back);
  ParseColorPair(ClassText("color-scroll"), &scrollBarColors_.buttons);
  ParseColorPair(ClassText("color-scroll-thumb"), &scrollBarColors_.thumb);
}

// The property's name is built from the base, the "-vyr" prefix and the element's style class, so
// two elements of one type can read different styles. A missing property and an empty one both
// come back as empty text.
std::string ElementBehavior::ClassText(const std::string& base) {
  std::string name, text;
  bool fromAttribute = false;
  if (!FormatStylePropertyName(base, "-vyr", styleClass_, -1, &name)) return {};
  if (!TextProperty(platform::html::Utf8ToUtf16(name).c_str(), &text, &fromAttribute)) return {};
  // The helpers below take a writable, null-terminated text, hence the copy into a buffer.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  UnquoteString(TrimString(buffer.data()));
  return std::string(buffer.data());
}

void ElementBehavior::LoadCommonStyles() {
  if (commonLoaded_) return;
  // The present values serve as fallbacks, so an absent property leaves these two flags as they
  // stand. The hint's flag below falls back to false instead.
  drawEnabled_ = BoolProperty(u"DrawEnabled", drawEnabled_);
  SetDisabled(BoolProperty(u"VYRDisabled", disabled_));
  LoadBlinkStyle();
  bool fromAttribute = false;
  emptyText_.clear();
  TextProperty(u"EmptyText", &emptyText_, &fromAttribute);
  emptyTextEnabled_ = BoolProperty(u"EmptyTextEnabled", false);
  LoadBadgeStyles();
  commonLoaded_ = true;
}

void ElementBehavior::LoadBadgeStyles() {
  auto text = [this](const char16_t* name, const char* fallback) {
    std::string value;
    bool fromAttribute = false;
    // An attribute that is there but empty takes the fallback as well.
    if (!TextProperty(name, &value, &fromAttribute) || value.empty()) return std::string(fallback);
    std::vector<char> buffer(value.begin(), value.end());
    buffer.push_back('\0');
    UnquoteString(TrimString(buffer.data()));
    return std::string(buffer.data()).substr(0, 131);  // the badge's texts are at most 131 characters
  };
  badge_.text = text(u"BadgeText", "");
  badge_.size = IntProperty(u"BadgeTextSize", 12);
  badge_.font = text(u"BadgeTextFont", "");
  // The default radius comes from the size read above, so the size has to be read first: 12 gives
  // 12 + 6 + 1 = 19.
  badge_.radius = IntProperty(u"BadgeRoundedCorners", badge_.size + badge_.size / 2 + 1);
  BadgeCornerRadii(text(u"BadgeRoundedCornersMask", "1111"), badge_.radius, badge_.radii);
  badge_.lineColor = ParseColorValue(text(u"BadgeLineColor", "0xFFFFFFFF"));
  badge_.lineSize = IntProperty(u"BadgeLineSize", 0);
  badge_.foreColor = ParseColorValue(text(u"BadgeForeColor", "0xFFE0E0E0"));
  badge_.backColor = ParseColorValue(text(u"BadgeBackColor", "0xFFFF0000"));
  badge_.alignment = text(u"BadgeAlignment", "");
}

std::string ResolveSkinClassPath(const std::string& text) {
  if (text.empty()) return {};
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::string path = UnquoteString(StripCSSUrl(buffer.data()));
  // Application macros and the loader's roots, as every path a page names.
  path = ExpandMacros(path, 2);
  // A skin class is named "file#class", and just the part before the '#' is resolved as a path. A
  // text without a '#', or with nothing before it, comes back with its macros expanded but no path
  // resolved.
  const size_t hash = path.find('#');
  std::string file = hash == std::string::npos ? std::string() : path.substr(0, hash);
  if (!file.empty()) {
    package::VYRResolvePath(&file, nullptr);
    path = file + path.substr(hash);
  }
  return path;
}

void ElementBehavior::LoadClassStyles() {
  // The tip becomes the element's title (only when it differs: a change is a property change,
  // which would ask for this reading again); the label, else the plain "vyrLabel".
  ComPtr<IDispatch> element;
  const std::string tip = ClassText("tip");
  if (!tip.empty() && Element(&element)) {
    const std::u16string titleName = u"title";
    VARIANT current;
    VariantInit(&current);
    CallObjectMethod(element.Get(), u"getAttribute", &titleName, 1, &current);
    // A title that is not a string counts as different and is written.
    const bool same = current.vt == VT_BSTR && platform::html::VariantText(current) == tip;
    VariantClear(&current);
    if (!same) {
      const std::u16string args[2] = {titleName, platform::html::Utf8ToUtf16(tip)};
      CallObjectMethod(element.Get(), u"setAttribute", args, 2, nullptr);
    }
  }
  label_ = ClassText("label");
  if (label_.empty()) {
    bool fromAttribute = false;
    TextProperty(u"vyrLabel", &label_, &fromAttribute);
  }
  const std::string path = ResolveSkinClassPath(ClassText("class"));
  // With no class named, a skin loaded earlier stays in place.
  if (path.empty()) return;
  std::string stateSet = ClassText("stateset");
  // Anything but the answer 1 with a skin in hand skips the image steps. An element that names no
  // state set asks for "default".
  if (LoadBehaviorSkinClass(path, 0, stateSet.empty() ? "default" : stateSet, &skin_, &skinClass_) == 1 && skin_) {
    // The element's own image and image indexes go into the skin before its images load.
    ElementClientRect box;
    const int32_t height = Element(&element) && GetElementClientRect(element.Get(), &box) ? box.height : 0;
    LoadImageLayerStyles(*this, skin_.get(), height);
    LoadImageIndexStyles(*this, skin_.get());
    SKINLoadImages(skin_.get());
  }
}

bool ElementBehavior::Element(ComPtr<IDispatch>* element) {
  // Success alone is not enough, as the site may answer without giving an element, so the pointer
  // is tested too. Callers treat false as a behavior that is not attached.
  return element != nullptr && site_ && SUCCEEDED(site_->GetElement(element->Out())) && *element;
}

void ElementBehavior::Invalidate() {
  // A list or tree shown by its control refreshes the control once the running script is done.
  if (list_ && list_->Native() != nullptr) list_->MarkChanged();
  if (tree_ && tree_->Native() != nullptr) tree_->MarkChanged();
  // The whole container window is invalidated, without erasing its background, rather than the
  // element's own rectangle.
  if (containerWindow_ != nullptr) InvalidateRect(containerWindow_, nullptr, FALSE);
}

LRESULT ElementBehavior::OnNativeNotify(NMHDR* header, bool* handled) {
  *handled = false;
  // Before the document is ready, notifications go back unhandled; FireEvent would refuse to pass
  // them on to the page then.
  if (header == nullptr || !documentReady_) return 0;
  // A row dragged in the control drags its item, as a row pressed on the element does.
  if (list_ && header->code == LVN_BEGINDRAG && header->hwndFrom == list_->Native()) {
    const auto* drag = reinterpret_cast<const NMLISTVIEW*>(header);
    // The item may already be gone. The list's drag then goes on with an empty text, while the
    // tree below starts none in that case.
    const ListItem* item = list_->Find(static_cast<uint32_t>(drag->lParam));
    *handled = true;
    StartDragDrop(drag->iItem, item != nullptr ? item->custom : std::string());
    return 0;
  }
  if (tree_ && header->code == TVN_BEGINDRAGA && header->hwndFrom == tree_->Native()) {
    const auto* drag = reinterpret_cast<const NMTREEVIEWA*>(header);
    const TreeItem* item = tree_->ItemOfParam(drag->itemNew.lParam);
    *handled = true;
    if (item != nullptr) StartDragDrop(static_cast<int32_t>(item->handle), item->custom);
    return 0;
  }
  LRESULT answer = 0;
  if (list_) answer = list_->OnNotify(header, handled);
  else if (tree_) answer = tree_->OnNotify(header, handled);
  else if (header_) answer = header_->OnNotify(header, handled);
  // The control took or lost the keyboard focus: the page hears it on the element, as it
  // hears it for its own fields.
  if (!*handled && (header->code == NM_SETFOCUS || header->code == NM_KILLFOCUS)) {
    FireElementEventByName(header->code == NM_SETFOCUS ? u"onfocus" : u"onblur");
  }
  return answer;
}

void ElementBehavior::RefreshNativeWindows() {
  if (list_) list_->Refresh();
  if (tree_) tree_->Refresh();
}

HRESULT ElementBehavior::Detach() {
  // The blink list's reference goes now: a detached element blinks no more.
  SetBehaviorBlinking(this, false);
  RemoveWindowBackground(this);
  blink_ = false;
  blinkPhase_ = 0;
  ResetCache();
  // The extension lets go before the helpers below are destroyed and before the site is dropped,
  // so it can still reach the element.
  if (extension_) extension_->Detach(*this);
  DetachSnap(*this);
  textOut_.reset();  // the text-output record goes with its behavior's element
  animation_.reset();  // its timer with it
  hosted_.reset();     // the child container closes with its element
  // The header, list and tree objects themselves stay, so a script that still holds the element
  // goes on finding their members.
  if (header_) header_->DestroyNative();
  if (list_) list_->DestroyNative();
  if (tree_) tree_->DestroyNative();
  // The window mark holds no reference: it must never outlive the record.
  if (ownsInitializeMark_ && containerWindow_ != nullptr &&
      GetPropA(containerWindow_, kInitializeMark) == reinterpret_cast<HANDLE>(this)) {
    RemovePropA(containerWindow_, kInitializeMark);
  }
  ownsInitializeMark_ = false;
  documentReady_ = false;
  // Letting go of the site breaks the cycle of references between site and behavior. It comes at
  // the end because the steps above may still need the element; afterwards Element, FireEvent and
  // the property readers fail.
  site_ = ComPtr<IElementBehaviorSite>();
  return S_OK;
}

void ElementBehavior::PlaceNativeWindows() {
  if (hosted_) hosted_->Place();
  if (header_) header_->Place();
  if (list_) list_->Place();
  if (tree_) tree_->Place();
}

void ElementBehavior::SetDisabled(bool disabled) {
  disabled_ = disabled;
  // The control over the element takes no input while the element is disabled.
  for (HWND native : {list_ ? list_->Native() : nullptr, tree_ ? tree_->Native() : nullptr,
                      header_ ? header_->Native() : nullptr}) {
    // EnableWindow is called only when the window's state differs from the wanted one: an enabled
    // window for `disabled` true, a disabled one for false. OnElementEvent comes through here for
    // each event, so the usual case has to do nothing.
    if (native != nullptr && IsWindow(native) && (IsWindowEnabled(native) != FALSE) == disabled)
      EnableWindow(native, disabled ? FALSE : TRUE);
  }
  if (disabled) {
    state_ |= kStateDisabledBit;
  } else {
    state_ &= ~kStateDisabledBit;
  }
}

HRESULT ElementBehavior::OnElementEvent(BSTR name, IDispatch* event, VARIANT_BOOL* cancel) {
  if (cancel == nullptr) return E_POINTER;
  const std::string key = BstrText(name);
  // The page may change "VYRDisabled" at any time; the element's events see its current value.
  SetDisabled(BoolProperty(u"VYRDisabled", disabled_));
  // Default, over and down are kept in the low half of the state; the upper sixteen bits are left
  // as they are.
  auto setLow = [&](uint32_t low) { state_ = (state_ & 0xFFFF0000u) | low; };
  // Only the left button presses, clicks and picks rows; the page hears the others as they are
  // (a disabled element hears no press at all).
  if ((key == "onmousedown" || key == "onmouseup") && atoi(ElementProperty(event, u"which").c_str()) > 1) {
    // Reached when `which` is above 1. A missing value reads as 0 and counts as the left button.
    if (disabled_) *cancel = VARIANT_TRUE;
    return S_OK;
  }
  // The list's and the tree's rows take the user's presses and double clicks themselves.
  if ((list_ || tree_) && (key == "onmousedown" || key == "ondblclick")) {
    if (disabled_) {
      *cancel = VARIANT_TRUE;
      return S_OK;
    }
    ComPtr<IDispatch> element;
    ElementClientRect at;
    if (Element(&element) && GetElementClientRect(element.Get(), &at)) {
      // Client coordinates less the element's corner give a point inside the element: clientX 130
      // over an element at 100 is 30.
      const int32_t x = atoi(ElementProperty(event, u"clientX").c_str()) - at.x;
      const int32_t y = atoi(ElementProperty(event, u"clientY").c_str()) - at.y;
      if (list_) list_->Click(x, y, key == "ondblclick");
      if (tree_) tree_->Click(x, y, key == "ondblclick");
      // A press on an item drags it once the pointer moves away with the button held.
      int32_t value = 0;
      uint32_t handle = 0;
      std::string custom;
      const bool onItem = key == "onmousedown" && (list_ ? list_->DragItemAt(x, y, &value, &custom)
                                                         : tree_->DragItemAt(x, y, &handle, &custom));
      if (tree_) value = static_cast<int32_t>(handle);
      // DetectDrag follows the pointer inside this handler and returns when the press has turned
      // into a drag or has ended. A drag then runs to its end before the handler returns.
      if (onItem && DetectDrag()) StartDragDrop(value, custom);
    }
    if (key == "ondblclick") *cancel = VARIANT_TRUE;
    return S_OK;
  }
  // The focus shows on the element itself: a list or tree control over it keeps its rows (a
  // label being edited included) as they are.
  auto repaintFocus = [&] {
    // Repaint would reach MarkChanged through Invalidate and have the control refreshed, so for
    // lists and trees just the container window is invalidated.
    if (!list_ && !tree_) return Repaint();
    ++repaints_;
    if (containerWindow_ != nullptr) InvalidateRect(containerWindow_, nullptr, FALSE);
  };
  // The mask bits are those ParseBehaviorEventMask gives: 0x2 focus, 0x4 blur, 0x8 move, 0x10
  // over, 0x20 out, 0x40 down, 0x80 up. An event whose bit is missing changes no state here.
  if (key == "onblur") {
    if (eventMask_ & 0x4) { state_ &= ~kStateFocusedBit; repaintFocus(); }
  } else if (key == "onfocus") {
    if (disabled_) *cancel = VARIANT_TRUE;
    else if (eventMask_ & 0x2) { state_ |= kStateFocusedBit; repaintFocus(); }
  } else if (key == "onmouseover") {
    if (eventMask_ & 0x10) { hovered_ = true; setLow(kStateOver); Repaint(); }
  } else if (key == "onmouseout") {
    if (eventMask_ & 0x20) {
      hovered_ = false;
      setLow(kStateDefault);
      // The pointer left the element: no link of its text stays lit.
      if (textOut_) TextOutUpdateLinkHover(textOut_.get(), -1, -1);
      Repaint();
    }
  } else if (key == "onmousemove") {
    ComPtr<IDispatch> element;
    if ((eventMask_ & 0x8) && Element(&element)) {
      const int x = atoi(ElementProperty(event, u"offsetX").c_str()), y = atoi(ElementProperty(event, u"offsetY").c_str());
      // This invalidates just the layers whose hover changed. The whole element is repainted only
      // when the text output reports a change of its links.
      InvalidateHoverLayers(element.Get(), x, y);
      if (textOut_ && TextOutUpdateLinkHover(textOut_.get(), x, y)) Repaint();
    }
  } else if (key == "onmousedown") {
    // A new press forgets the click posted for the one before, so the click that belongs to this
    // press is judged afresh.
    clickPosted_ = false;
    if (disabled_) *cancel = VARIANT_TRUE;
    else if (eventMask_ & 0x40) { pressed_ = true; setLow(kStateDown); Repaint(); }
  } else if (key == "onmouseup") {
    // A refused release also has to stop the click the engine raises after it; swallowClick_
    // carries the refusal to the onclick branch.
    if (!AcceptMouseUp()) {
      *cancel = VARIANT_TRUE;
      swallowClick_ = true;
    } else if (eventMask_ & 0x80) {
      // The pointer is still over the element after a press: back to "over".
      setLow(hovered_ ? kStateOver : kStateDefault);
      Repaint();
      // A release counts as a click only if the press was seen here too. The posted click replaces
      // the engine's: the order is down, up, the engine's click, cancelled because clickPosted_ is
      // set, and then the behavior's own click from the queue.
      if (pressed_) {
        pressed_ = false;
        const int32_t timeout = IntProperty(u"ProtectAgainstAccidentalClick", 0);
        if (timeout != 0) {
          VYRCCLogMessage("*** Click: %08X, %d - Id: \"%s\"", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                          timeout, elementId_.c_str());
        }
        // The click reaches the page after the events now running, as the behavior's own.
        clickPosted_ = FireEvent("onclick", FireMode::kLater, nullptr);
      }
    }
  } else if (key == "onclick") {
    // FireEvent sets firingOwnClick_ around its own delivery, which tells the behavior's click
    // from the engine's. The engine's click uses up the other two flags, so they do not reach the
    // next one.
    if (firingOwnClick_) {
      if (disabled_) *cancel = VARIANT_TRUE;
    } else {
      if (disabled_ || swallowClick_ || clickPosted_) *cancel = VARIANT_TRUE;
      swallowClick_ = false;
      clickPosted_ = false;
    }
  } else if (key == "ondblclick") {
    // The page never hears the double click: it hears a second press and release instead.
    *cancel = VARIANT_TRUE;
    if (!disabled_) ReplayDoubleClick();
  } else if (key == "onmousewheel" && list_) {
    // The wheel scrolls the list's rows (three a notch) instead of the page.
    const int delta = atoi(ElementProperty(event, u"wheelDelta").c_str());
    // For a delta of 120 this is -120 / 40 = -3. The division drops fractions, so a delta of 30
    // moves nothing.
    if (!disabled_ && delta != 0) list_->ScrollBy(-delta / 40);
    *cancel = VARIANT_TRUE;
  } else if (key == "onkeydown" || key == "onkeypress" || key == "onkeyup") {
    if (disabled_) *cancel = VARIANT_TRUE;
  } else if (key == "onscroll" || key == "onresize" || key == "onmove") {
    // Bit 0x200 is the word "position". On these events a VYRSnap element applies its snap, and an
    // element with a native window has the window moved along.
    if ((eventMask_ & 0x200) && type_.typeCode == 600017) ApplySnap(*this);
    if (eventMask_ & 0x200) PlaceNativeWindows();
    // Kept from bubbling, so that the scroll, resize or move of an inner element is not taken by
    // the behaviors of the elements around it as their own.
    SetEventMember(event, u"cancelBubble", true);
  } else if (key == "onsubmit") {
    if (type_.typeCode == 600013) ReportSubmit();
  } else if (key == "onpropertychange") {
    if (eventMask_ & 0x1) PropertyChanged(ElementProperty(event, u"propertyName"));
    SetEventMember(event, u"cancelBubble", true);
  }
  return S_OK;
}

namespace {
// The container's script hears of a form: [the container's object, the form element].
void FireFormEvent(HWND containerWindow, IDispatch* form, const char* name, DWORD flags) {
  host::BrowserContainer* container = host::BrowserContainer::FromWindow(containerWindow);
  if (container == nullptr || container->EventWindow() == nullptr) return;
  VYRJSArray args;
  JSArrayAddIBC(&args, container->ScriptRecord());
  JSArrayAddDispatch(&args, form);
  VYRFireScriptEvent(container->EventWindow(), name, &args, nullptr, flags);
}
}  // namespace

void ElementBehavior::ParseInnerTextOnce() {
  if (innerTextParsed_) return;
  ComPtr<IDispatch> element;
  if (!Element(&element)) return;
  // Set before the text is written back: the write can raise a property change, and
  // PropertyChanged calls this method again. Without an element the flag stays false, so a later
  // call can still do the work.
  innerTextParsed_ = true;
  const std::string text = ObjectText(element.Get(), u"innerText");
  if (text.empty()) return;
  // The page's text is kept as UTF-8 here: language texts go in as they are.
  const std::string expanded = ExpandLanguageStrings(ExpandMacros(text, 2), false);
  // Unchanged text is not written, because setting innerText replaces the element's child nodes.
  if (expanded != text) PutObjectText(element.Get(), u"innerText", expanded);
}

void ElementBehavior::AnnounceForm() {
  ComPtr<IDispatch> form;
  if (Element(&form)) FireFormEvent(containerWindow_, form.Get(), "VYROnWBFormElement", VYRDF_EXPAND_ARRAY);
}

void ElementBehavior::ReportSubmit() {
  // One submission is reported once however many ways it is noticed.
  const DWORD now = GetTickCount();
  // After a report at tick 10000, a notice at 11500 is dropped and one at 12000 is sent; dropped
  // ones do not extend the wait. The unsigned difference stays right when the tick count wraps.
  // submitted_ covers the first call, when lastSubmit_ holds no real time yet.
  if (submitted_ && now - lastSubmit_ < 2000) return;
  submitted_ = true;
  lastSubmit_ = now;
  ComPtr<IDispatch> form;
  if (Element(&form)) {
    FireFormEvent(containerWindow_, form.Get(), "VYROnWBFormSubmit", VYRDF_EXPAND_ARRAY | VYRDF_ACTION_ANSWER);
  }
}

bool ElementBehavior::RegisterEventName(const std::string& name) {
  if (name.empty()) return false;
  // emplace leaves a name that is already there with its bubble flag, whereas VYRRegisterEvent
  // from script overwrites the flag.
  registeredEvents_.emplace(name, false);
  return true;
}

bool ElementBehavior::CallPageFunction(const std::string& name, DISPPARAMS* params, VARIANT* result) {
  host::BrowserContainer* container = host::BrowserContainer::FromWindow(containerWindow_);
  platform::html::Document* doc = container != nullptr ? container->CurrentDocument() : nullptr;
  // False when the window shows no page, the page has no script engine or the name is empty;
  // otherwise the result is the success of the call itself.
  if (doc == nullptr || doc->Engine() == nullptr || name.empty()) return false;
  return SUCCEEDED(doc->Engine()->CallGlobal(platform::html::Utf8ToUtf16(name), params, result));
}

int32_t ElementBehavior::StartDragDrop(int32_t value, const std::string& text) {
  ComPtr<IDispatch> element;
  // Answers 2 when there is no element and 0 in the other cases, whether or not a drag took place.
  if (!Element(&element)) return 2;
  lastDrag_ = DragRequest();
  host::BrowserContainer* container = host::BrowserContainer::FromWindow(containerWindow_);
  if (container == nullptr || container->EventWindow() == nullptr) return 0;
  // Builds a fresh list for each event: start and end send the same three values, and a drop
  // appends two more.
  auto args = [&]() {
    auto list = std::make_unique<VYRJSArray>();
    JSArrayAddDispatch(list.get(), element.Get());
    JSArrayAddInt(list.get(), value);
    JSArrayAddString(list.get(), text.c_str());
    return list;
  };
  VARIANT answer;
  VariantInit(&answer);
  auto start = args();
  VYRFireScriptEvent(container->EventWindow(), "VYROnDragStart", start.get(), &answer, VYRDF_EXPAND_ARRAY);
  // A string answer describes the drag; an answer of another type leaves the fresh request made
  // above.
  if (answer.vt == VT_BSTR) lastDrag_ = ParseDragStartAnswer(platform::html::VariantText(answer));
  VariantClear(&answer);
  if (!lastDrag_.start) return 0;
  POINT cursor{};
  GetCursorPos(&cursor);
  const DragData data(lastDrag_, cursor.x, cursor.y);
  DropSource source(containerWindow_, element.Get(), value, text);
  DWORD effect = kDropEffectNone;
  bool sameProcess = false;
  const HRESULT result =
      RunDragDrop(data, source, kDropEffectCopy | kDropEffectMove | kDropEffectLink, &effect, &sameProcess);
  // The page may have closed while the drag ran.
  container = host::BrowserContainer::FromWindow(containerWindow_);
  if (container == nullptr || container->EventWindow() == nullptr) return 0;
  auto end = args();
  if (result == kDragDropped) {
    VARIANT same;
    VariantInit(&same);
    same.vt = VT_BOOL;
    same.boolVal = sameProcess ? VARIANT_TRUE : VARIANT_FALSE;
    // The page was already asked under this event name by DropSource, where an answer of 1
    // cancels. Here the drop is over and the answer is not read.
    JSArrayAddVariant(end.get(), &same);
    JSArrayAddInt(end.get(), static_cast<int32_t>(effect));
    VYRFireScriptEvent(container->EventWindow(), "VYROnDrop", end.get(), nullptr, VYRDF_EXPAND_ARRAY);
  } else {
    VYRFireScriptEvent(container->EventWindow(), "VYROnDragEnd", end.get(), nullptr, VYRDF_EXPAND_ARRAY);
  }
  return 0;
}

void ElementBehavior::Repaint() {
  ++repaints_;
  Invalidate();
}

BehaviorTextOut* ElementBehavior::TextOut() {
  if (!textOut_) return nullptr;
  // textStylesChanged_ is raised by RedrawFromScratch and passed by address, so the text styles
  // are brought up to date on use rather than at the change.
  LoadTextStyles(textOut_.get(), &textStylesChanged_);
  return textOut_.get();
}

void ElementBehavior::RedrawFromScratch() {
  // Only marks are set here. The text styles, the class styles and the common properties are read
  // again by the next paint, however often this is called before it.
  ++redrawsFromScratch_;
  textStylesChanged_ = true;
  redrawPending_ = true;
  commonLoaded_ = false;
  Repaint();
}

void ElementBehavior::PropertyChanged(const std::string& name) {
  // A change arrives under the bare name for an attribute or member and with "style." in front for
  // an inline style; this accepts both, with exact case.
  auto is = [&](const char* plain) { return name == plain || name == std::string("style.") + plain; };
  // A new width or height needs no work here, as OnResize already resets the caches for it.
  if (platform::EqualsNoCase(name, "style.width") || platform::EqualsNoCase(name, "style.height")) return;
  if (platform::EqualsNoCase(name, "style.visibility") || platform::EqualsNoCase(name, "style.display")) {
    PlaceNativeWindows();
    if (type_.typeCode == 600017) {
      MirrorSnapVisibility(*this, platform::EqualsNoCase(name, "style.visibility") ? u"visibility" : u"display");
    } else {
      Repaint();  // no native window follows the element yet; its look changes
    }
  }
  if (type_.typeCode == 600017 && (name == "SnapParent" || name == "Snap")) LoadSnapStyles(*this);
  if (name == "className" || name == "style.className") {
    RedrawFromScratch();
  } else {
    std::string styleName;
    if (StyleNameFromScriptName(name, &styleName)) {
      // The base is the style's name without what ClassText adds to it, so it can be compared with
      // plain words.
      const std::string base = StylePropertyBaseName(styleName, styleClass_);
      std::string prefixed, text;
      bool fromAttribute = false;
      if (base == "drova-class" || base == "image-file") {
        RedrawFromScratch();
      } else if (base == "z-order") {
        if (FormatStylePropertyName("z-order", "-vyr", styleClass_, -1, &prefixed) &&
            TextProperty(platform::html::Utf8ToUtf16(prefixed).c_str(), &text, &fromAttribute)) {
          zOrder_ = ZOrderFromWords(text, zOrder_);
        }
      } else if (base == "label") {
        if (FormatStylePropertyName("label", "-vyr", styleClass_, -1, &prefixed)) {
          TextProperty(platform::html::Utf8ToUtf16(prefixed).c_str(), &text, &fromAttribute);
        }
        // When the label is no longer set, `text` is still empty here and the old label goes.
        label_ = text;
        // The label sizes an automatically sized element in the skin's label font, else in
        // the system font.
        std::string face = GetSystemFontFace();
        int32_t size = GetSystemFontSize();
        if (skin_) {
          skin_->label.text = label_;
          if (skin_->label.part.hasFont && !skin_->label.part.font.face.empty()) {
            face = skin_->label.part.font.face;
            // A height of 0 or less keeps the system font's size, even though the face comes from
            // the skin.
            if (skin_->label.part.font.height > 0) size = skin_->label.part.font.height;
          }
        }
        ReadAutosizeStyleProperties(*this, label_, face, size);
        Repaint();
      }
    }
  }
  // Radio buttons and check boxes read `checked` again at each change that gets this far, whatever
  // its name.
  if (type_.typeCode == 60008 || type_.typeCode == 60009) checked_ = BoolProperty(u"checked", false);
  if (animation_ && name == "OnStopGoToFrame") animation_->ReloadStopFrame();
  if (type_.typeCode == 600023) ParseInnerTextOnce();
  if (tree_) {
    // A tree reads its colours again with every property change.
    ReadListTreeStyleProperties(tree_->Colors(), *this);
    tree_->SetColorsRead();
    Repaint();
  }
  if (is("DrawEnabled")) {
    drawEnabled_ = BoolProperty(u"DrawEnabled", drawEnabled_);
    Repaint();
  } else if (is("VYRForceState")) {
    forcedState_ = IntProperty(u"VYRForceState", forcedState_);
    Repaint();
  } else if (is("VYRProgressPercentValue") && type_.typeCode == kProgressType) {
    Repaint();
  } else if (is("VYRDisabled")) {
    SetDisabled(BoolProperty(u"VYRDisabled", disabled_));
    Repaint();
  } else if (is("blink")) {
    LoadBlinkStyle();
    Repaint();
  } else if (is("EmptyText") || is("EmptyTextEnabled") || name == "style.m_szEmptyText" ||
             name.rfind("Badge", 0) == 0 || name.rfind("style.Badge", 0) == 0) {
    RedrawFromScratch();
  } else if (is("ProtectAgainstAccidentalClick")) {
    // Changing the property arms the protection anew. With -1 the first release sets protectOnce_,
    // and without this line the later ones would be refused for good.
    protectOnce_ = false;
  } else if (is("vyrWindowClass")) {
    ApplyWindowClassStyle(*this, u"vyrWindowClass");
    RedrawFromScratch();
  }
  // These types read their styles again whatever property changed, so a new style of theirs needs
  // no branch above.
  switch (type_.typeCode) {
    case 60004: case 60005: case 60008: case 60009: case 600010: case 600021: case 600022:
      RedrawFromScratch();
      break;
    default:
      break;
  }
}

void ElementBehavior::FireElementEventByName(const char16_t* name) {
  ComPtr<IDispatch> element;
  if (!Element(&element)) return;
  ComPtr<IDispatchEx> ex;
  if (FAILED(element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex) return;
  // The event goes through the element's own fireEvent, so it takes the path of a user's event and
  // can come back through OnElementEvent. FireEvent goes through the behavior's site instead.
  BSTR method = SysAllocString(u"fireEvent");
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = ex->GetDispID(method, fdexNameCaseSensitive, &id);
  SysFreeString(method);
  if (FAILED(hr)) return;
  VARIANT arg, result;
  VariantInit(&result);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(name);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&arg);
  VariantClear(&result);
}

namespace {

// An event fired for later: the behavior stays alive until it is delivered.
struct PendingEvent {
  ComPtr<IElementBehavior> behavior;
  std::string name;
  VARIANT data;
};
constexpr UINT kFireBehaviorEventMessage = WM_APP + 0x31;

// Behaviors waiting for the delayed release of a double click, by timer id.
std::map<UINT_PTR, ComPtr<IElementBehavior>>& DelayedReleases() {
  // Kept per thread, as the timer's callback runs on the thread that set it; no lock is needed.
  thread_local std::map<UINT_PTR, ComPtr<IElementBehavior>> waiting;
  return waiting;
}

LRESULT PendingEventProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kFireBehaviorEventMessage) return DefWindowProcA(window, message, wParam, lParam);
  // The message carries ownership of the record, which is deleted below. A behavior detached in
  // the meantime is still alive through the record's reference, and FireEvent then refuses with a
  // log line.
  auto* pending = reinterpret_cast<PendingEvent*>(lParam);
  auto* behavior = static_cast<ElementBehavior*>(pending->behavior.Get());
  behavior->FireEvent(pending->name, ElementBehavior::FireMode::kNow, &pending->data);
  VariantClear(&pending->data);
  delete pending;
  return 0;
}

// The thread's window that carries events fired for later ("CMSG_FIREBEHAVIOREVENT").
HWND PendingEventWindow() {
  thread_local HWND window = nullptr;
  // Each thread has its own window, so a posted event is delivered on the thread that fired it. A
  // window that was destroyed is made again.
  if (window != nullptr && IsWindow(window)) return window;
  static std::once_flag registered;
  // The window class belongs to the process, so it is registered once even though several threads
  // may make a window of it.
  std::call_once(registered, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PendingEventProc;
    wc.lpszClassName = "CMSG_FIREBEHAVIOREVENT";
    RegisterClassA(&wc);
  });
  // HWND_MESSAGE makes a message-only window, which is not shown and receives no broadcast
  // messages.
  window = CreateWindowExA(0, "CMSG_FIREBEHAVIOREVENT", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  return window;
}

}  // namespace

bool HasKeyword(const std::string& text, const std::string& word) {
  size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string::npos) {
    // The word has to stand alone: "bubble" is found in "bubble=1" and "a, bubble", but not in
    // "bubbles" or "nobubble".
    const bool starts = pos == 0 || IsWordSeparator(text[pos - 1]);
    const size_t end = pos + word.size();
    const bool ends = end == text.size() || IsWordSeparator(text[end]) || text[end] == ':' || text[end] == '=';
    if (starts && ends) return true;
    pos = end;
  }
  return false;
}

bool ElementBehavior::FireEvent(const std::string& name, FireMode mode, const VARIANT* data, VARIANT* returnValue) {
  const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
  // Before the document is ready and after Detach nothing is fired. A posted event meets this test
  // again on delivery, as it comes back through this method.
  if (!documentReady_ || !site_) {
    VYRCCLogMessage("CVYRBehavior::FireEvent: %08X \"%s\" - Not Attached...", self, name.c_str());
    return false;
  }
  auto registered = registeredEvents_.find(name);
  if (registered == registeredEvents_.end()) {
    // A name never registered is fired now as a method of the element, when it has one.
    if (mode != FireMode::kNow) return false;
    ComPtr<IDispatch> element;
    if (!Element(&element)) return false;
    const std::u16string member = platform::html::Utf8ToUtf16(name);
    // A function the page put on the element is the member's value: it is called.
    VARIANT function;
    if (GetObjectMember(element.Get(), member.c_str(), &function) && function.vt == VT_DISPATCH &&
        function.pdispVal != nullptr) {
      // Invoking DISPID_VALUE on the stored object calls the function itself, here without
      // arguments; `data` is not passed on this path.
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      VARIANT answer;
      VariantInit(&answer);
      const HRESULT hr = function.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                   &none, &answer, nullptr, nullptr);
      VariantClear(&function);
      if (returnValue != nullptr) {
        // The caller's variant is cleared before it is overwritten, so it has to come in
        // initialised. The answer then belongs to the caller.
        VariantClear(returnValue);
        *returnValue = answer;
      } else {
        VariantClear(&answer);
      }
      return SUCCEEDED(hr);
    }
    VariantClear(&function);
    // Else one of the element's own methods ("click").
    VARIANT answer;
    VariantInit(&answer);
    const bool called = CallObjectMethod(element.Get(), member.c_str(), nullptr, 0, &answer);
    if (returnValue != nullptr) {
      VariantClear(returnValue);
      *returnValue = answer;
    } else {
      VariantClear(&answer);
    }
    return called;
  }
  if (mode == FireMode::kLater) {
    // The record holds a reference and its own copy of the data, because the caller's variant may
    // be gone when the message arrives. If posting fails nobody else would free the record, so it
    // is deleted here.
    auto* pending = new PendingEvent{ComPtr<IElementBehavior>(static_cast<IElementBehavior*>(this)), name, {}};
    VariantInit(&pending->data);
    if (data != nullptr) VariantCopy(&pending->data, data);
    if (!PostMessageA(PendingEventWindow(), kFireBehaviorEventMessage, 0, reinterpret_cast<LPARAM>(pending))) {
      VariantClear(&pending->data);
      delete pending;
      return false;
    }
    return true;
  }
  BSTR n = SysAllocString(platform::html::Utf8ToUtf16(name).c_str());
  const bool ownClick = name == "onclick";
  if (ownClick) firingOwnClick_ = true;
  HRESULT hr = site_->FireElementEvent(n, registered->second ? TRUE : FALSE, data, returnValue);
  if (ownClick) firingOwnClick_ = false;
  SysFreeString(n);
  // Only S_OK counts as fired; other success codes give false.
  return hr == S_OK;
}

int DeliverPendingBehaviorEvents() {
  HWND window = PendingEventWindow();
  int delivered = 0;
  MSG message;
  // Takes this window's messages alone and leaves the rest of the queue. Events posted by handlers
  // during the loop are delivered too, and a due release timer of a double click is counted like
  // an event.
  while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&message);
    ++delivered;
  }
  return delivered;
}

void DelayedMouseUpTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  // A window timer repeats until it is killed, so it is stopped before anything else.
  KillTimer(window, id);
  auto found = DelayedReleases().find(id);
  if (found == DelayedReleases().end()) return;
  // The reference moves into a local and the entry goes before the event is fired: a handler may
  // replay another double click, which adds to the same map.
  ComPtr<IElementBehavior> behavior = found->second;
  DelayedReleases().erase(found);
  static_cast<ElementBehavior*>(behavior.Get())->ReleaseAfterDoubleClick();
}

void ElementBehavior::ReplayDoubleClick() {
  // The second press goes out at once and its release follows 10 ms later by timer, so the
  // handlers for press and release run as for a real click. The release then posts the second
  // click.
  FireElementEventByName(u"onmousedown");
  thread_local UINT_PTR nextTimer = 0x4B00;
  // A fresh id for each replay keeps a second pending release from replacing the first.
  const UINT_PTR id = ++nextTimer;
  // The timer keeps the behavior alive until it has run.
  DelayedReleases()[id] = ComPtr<IElementBehavior>(static_cast<IElementBehavior*>(this));
  // If no timer could be set, the reference is dropped again and no release follows.
  if (SetTimer(PendingEventWindow(), id, 10, DelayedMouseUpTimerProc) == 0) DelayedReleases().erase(id);
}

void ElementBehavior::ReleaseAfterDoubleClick() {
  // The element may have been detached during the wait.
  if (site_) FireElementEventByName(u"onmouseup");
}

bool ElementBehavior::AttributeValue(const char16_t* name, VARIANT* out) {
  // On true the caller owns the value and has to clear it; on false `out` is left empty.
  VariantInit(out);
  ComPtr<IDispatch> element;
  if (!Element(&element)) return false;
  ComPtr<IDispatchEx> ex;
  if (FAILED(element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex) return false;
  // A value script put on the element itself (an object stays an object there).
  BSTR own = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT found = ex->GetDispID(own, fdexNameCaseSensitive, &id);
  SysFreeString(own);
  // A member that exists but holds null or undefined is treated as absent, and the attribute is
  // tried next.
  if (SUCCEEDED(found)) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (SUCCEEDED(ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr)) &&
        out->vt != VT_NULL && out->vt != VT_EMPTY) {
      return true;
    }
    VariantClear(out);
  }
  BSTR member = SysAllocString(u"getAttribute");
  found = ex->GetDispID(member, fdexNameCaseSensitive, &id);
  SysFreeString(member);
  if (FAILED(found)) return false;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(name);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  const HRESULT hr = ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, out, nullptr, nullptr);
  VariantClear(&arg);
  if (FAILED(hr) || out->vt == VT_NULL || out->vt == VT_EMPTY) {
    VariantClear(out);
    return false;
  }
  return true;
}

bool ElementBehavior::TextProperty(const char16_t* name, std::string* out, bool* fromAttribute) {
  ComPtr<IDispatch> element;
  // This exit and the one two lines below leave `out` and `fromAttribute` untouched, so callers
  // set them beforehand.
  if (!site_ || FAILED(site_->GetElement(element.Out())) || !element) return false;
  ComPtr<IDispatchEx> ex;
  if (FAILED(element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex) return false;
  auto call = [&](IDispatchEx* object, const char16_t* member, WORD flags, VARIANT* arg, VARIANT* out) {
    BSTR n = SysAllocString(member);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetDispID(n, fdexNameCaseSensitive, &id);
    SysFreeString(n);
    if (FAILED(hr)) return hr;
    DISPPARAMS params{arg, nullptr, arg != nullptr ? 1u : 0u, 0};
    return object->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params, out, nullptr, nullptr);
  };
  VARIANT arg, value;
  VariantInit(&arg);
  VariantInit(&value);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(name);
  std::string text;
  bool present = false;
  // An attribute that exists but is empty still counts as present, while an inline style needs a
  // value that is not empty. The two are not merged: the inline style is read only when there is
  // no attribute.
  bool found = SUCCEEDED(call(ex.Get(), u"getAttribute", DISPATCH_METHOD, &arg, &value)) && value.vt != VT_NULL &&
               value.vt != VT_EMPTY;
  *fromAttribute = found;
  if (found) {
    text = platform::html::VariantText(value);
    present = true;
  } else {
    // The element's inline style, where a page author may have written it instead: under the
    // name as written ("DrawEnabled: no", "-vyr-color: red") or as script's style object
    // stores a name it was given ("-draw-enabled" for style.DrawEnabled).
    VARIANT styleName, styleText;
    VariantInit(&styleName);
    VariantInit(&styleText);
    styleName.vt = VT_BSTR;
    styleName.bstrVal = SysAllocString(u"style");
    if (SUCCEEDED(call(ex.Get(), u"getAttribute", DISPATCH_METHOD, &styleName, &styleText)) && styleText.vt == VT_BSTR) {
      present = InlineStyleValue(platform::html::VariantText(styleText),
                                 platform::html::Utf16ToUtf8(std::u16string(name)), &text) &&
                !text.empty();
    }
    VariantClear(&styleName);
    VariantClear(&styleText);
  }
  VariantClear(&arg);
  VariantClear(&value);
  *out = text;
  return present;
}

int32_t ElementBehavior::IntProperty(const char16_t* name, int32_t fallback) {
  std::string text;
  bool fromAttribute = false;
  if (!TextProperty(name, &text, &fromAttribute)) return fallback;
  // Leading blanks and quotes are skipped and text after the digits is ignored, so "12px" gives
  // 12. "auto", or a text of nothing but blanks and quotes, gives the fallback.
  const size_t first = text.find_first_not_of(" \t\r\n\"'");
  if (first == std::string::npos) return fallback;
  text = text.substr(first);
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : static_cast<int32_t>(parsed);
}

bool ElementBehavior::BoolProperty(const char16_t* name, bool fallback) {
  std::string text;
  bool fromAttribute = false;
  if (!TextProperty(name, &text, &fromAttribute)) return fallback;
  const std::string word = platform::ToLowerAscii(text);
  // An inline style has to say "true" or "yes"; "1" is false there. An attribute is read more
  // widely: "false", "no", the empty text and numbers equal to 0 are false, while "2" and other
  // words are true.
  if (!fromAttribute) return word == "true" || word == "yes";
  if (word == "false" || word == "no" || word.empty()) return false;
  char* end = nullptr;
  const double number = std::strtod(word.c_str(), &end);
  if (end != word.c_str() && *end == '\0') return number != 0;
  return true;
}

bool ElementBehavior::AcceptMouseUp() {
  const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
  // Once set, this refuses each release until a change of the property clears it in
  // PropertyChanged.
  if (protectOnce_) {
    VYRCCLogMessage("*** ProtectAgainstAccidentalClick: [ONCE] %08X - Id: \"%s\"", self, elementId_.c_str());
    return false;
  }
  if (disabled_) return false;
  const int32_t timeout = IntProperty(u"ProtectAgainstAccidentalClick", 0);
  const DWORD now = GetTickCount();
  // -1 accepts this release and blocks those after it. Other values but 0 are a wait in
  // milliseconds: with 500, a release at 1000 is accepted, one at 1300 refused and one at 1500
  // accepted. A refused release does not move lastMouseUp_, so quick clicking does not extend the
  // wait.
  if (timeout == -1) {
    protectOnce_ = true;
  } else if (timeout != 0 && hadMouseUp_ && now - lastMouseUp_ < static_cast<DWORD>(timeout)) {
    VYRCCLogMessage("*** ProtectAgainstAccidentalClick: [TIMEOUT] %08X - Id: \"%s\", Timeout: %d", self,
                    elementId_.c_str(), timeout);
    return false;
  }
  lastMouseUp_ = now;
  hadMouseUp_ = true;
  return true;
}

namespace {
struct MemberName { const char16_t* name; DISPID id; };
// One table serves both directions, name to id in GetDispID and id to name in GetMemberName. Names
// are compared with exact case.
const MemberName kMembers[] = {
    {u"VYRName", ElementBehavior::kVYRName}, {u"VYRForceState", ElementBehavior::kVYRForceState},
    {u"State", ElementBehavior::kState}, {u"VYREventsMask", ElementBehavior::kVYREventsMask},
    {u"VYRRegisterEvent", ElementBehavior::kVYRRegisterEvent}, {u"VYRFireEvent", ElementBehavior::kVYRFireEvent},
    {u"VYRRedraw", ElementBehavior::kVYRRedraw}, {u"VYRResetCache", ElementBehavior::kVYRResetCache},
    {u"StateSet", ElementBehavior::kStateSet}, {u"LockInterface", ElementBehavior::kLockInterface},
    {u"VYRPlay", ElementBehavior::kVYRPlay}, {u"VYRStop", ElementBehavior::kVYRStop},
    {u"StartDragDrop", ElementBehavior::kStartDragDrop}, {u"DrovaClass", ElementBehavior::kDrovaClass},
};
}  // namespace

HRESULT ElementBehavior::GetDispID(BSTR name, DWORD, DISPID* id) {
  if (id == nullptr) return E_POINTER;
  *id = DISPID_UNKNOWN;
  if (name == nullptr) return DISP_E_UNKNOWNNAME;
  // A plain web page's forms get nothing from the container to call.
  if (!scripted_) return DISP_E_UNKNOWNNAME;
  std::u16string n(name, SysStringLen(name));
  // The tree's members come first, as its inner script object's would.
  if (tree_ && SUCCEEDED(tree_->GetDispID(n, id))) return S_OK;
  // The helpers are asked before the table, so a member of theirs hides one of the same name in
  // kMembers.
  if (list_ && SUCCEEDED(list_->GetDispID(n, id))) return S_OK;
  if (header_ && SUCCEEDED(header_->GetDispID(n, id))) return S_OK;
  if (hosted_ && SUCCEEDED(hosted_->GetDispID(n, id))) return S_OK;
  for (const MemberName& m : kMembers) {
    // The strip's play and stop are the animated image's alone.
    if ((m.id == kVYRPlay || m.id == kVYRStop) && !animation_) continue;
    if (n == m.name) {
      *id = m.id;
      return S_OK;
    }
  }
  return extension_ ? extension_->GetDispID(n, id) : DISP_E_UNKNOWNNAME;
}

HRESULT ElementBehavior::GetMemberName(DISPID id, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  for (const MemberName& m : kMembers) {
    if (m.id == id) {
      *name = SysAllocString(m.name);
      return S_OK;
    }
  }
  // InvokeEx uses the helpers' MemberName answers to route a call, so the ids of the table, the
  // extension and the helpers must not overlap.
  const char16_t* extra = extension_ ? extension_->MemberName(id) : nullptr;
  if (extra == nullptr && tree_) extra = tree_->MemberName(id);
  if (extra == nullptr && list_) extra = list_->MemberName(id);
  if (extra == nullptr && header_) extra = header_->MemberName(id);
  if (extra == nullptr && hosted_) extra = hosted_->MemberName(id);
  if (extra != nullptr) {
    *name = SysAllocString(extra);
    return S_OK;
  }
  *name = nullptr;
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT ElementBehavior::GetNextDispID(DWORD, DISPID, DISPID* next) {
  // Ends an enumeration at once: members can be reached by name but are not listed.
  if (next != nullptr) *next = DISPID_UNKNOWN;
  return S_FALSE;
}

HRESULT ElementBehavior::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                  IServiceProvider*) {
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
  const bool call = (flags & DISPATCH_METHOD) != 0;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  // A missing parameter block counts as no arguments. The cases below test `count` before they
  // touch rgvarg, and a new case has to do the same.
  const UINT count = params != nullptr ? params->cArgs : 0;
  // A helper that knows the id takes the whole call, with the checks of flags and arguments.
  if (tree_ && tree_->MemberName(id) != nullptr) return tree_->Invoke(id, flags, params, result);
  if (list_ && list_->MemberName(id) != nullptr) return list_->Invoke(id, flags, params, result);
  if (header_ && header_->MemberName(id) != nullptr) return header_->Invoke(id, flags, params, result);
  if (hosted_ && hosted_->MemberName(id) != nullptr) return hosted_->Invoke(id, flags, params, result);
  switch (id) {
    case kVYRName:
      if (!get) return DISP_E_TYPEMISMATCH;
      if (result != nullptr) platform::html::SetVariantText(result, type_.name);
      return S_OK;
    case kDrovaClass: {
      // A new "VYRDrova" object over the class of the behavior's skin; nothing without one.
      if (!get) return DISP_E_TYPEMISMATCH;
      // The class counts only while a skin is loaded; without one the property succeeds and leaves
      // `result` as it came.
      vyr::package::DrovaHandle drova = skin_ ? skinClass_ : nullptr;
      CVYRDispatchEx* object = drova ? VYRDrovaCreate(drova) : nullptr;
      if (object == nullptr) return S_OK;
      if (result != nullptr) {
        VariantClear(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = object;  // the caller's reference
      } else {
        object->Release();
      }
      return S_OK;
    }
    case kVYRForceState:
      if (call && count == 1) {
        VARIANT v;
        VariantInit(&v);
        // The argument is converted, so the text "2" works like the number 2. The state is stored
        // here without a repaint, unlike a change of the element's VYRForceState property, which
        // PropertyChanged follows with one.
        if (FAILED(VariantChangeType(&v, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        forcedState_ = v.lVal;
        if (result != nullptr) { result->vt = VT_I4; result->lVal = 0; }
        return S_OK;
      }
      if (call && count != 0) return DISP_E_BADPARAMCOUNT;
      // Script reaches a member either as a value or as a function: this one is a function,
      // and called without argument it answers the forced state.
      if (!call) return put ? S_OK : DISP_E_MEMBERNOTFOUND;  // an assignment changes nothing
      if (result != nullptr) { result->vt = VT_I4; result->lVal = forcedState_; }
      return S_OK;
    case kState: {
      if (!get) return DISP_E_MEMBERNOTFOUND;
      const uint32_t low = state_ & 0xFFFF;
      if (result != nullptr) {
        // A low half other than over or down reads as "default".
        platform::html::SetVariantText(result, low == kStateOver ? "over" : low == kStateDown ? "down" : "default");
      }
      return S_OK;
    }
    case kVYRRegisterEvent: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 1 && count != 2) return DISP_E_BADPARAMCOUNT;
      // Arguments arrive last first.
      const VARIANT& nameArg = params->rgvarg[count - 1];
      if (nameArg.vt != VT_BSTR || nameArg.bstrVal == nullptr || SysStringLen(nameArg.bstrVal) == 0) return S_OK;
      const std::string options = count == 2 ? platform::html::VariantText(params->rgvarg[0]) : std::string();
      // Registering a name again replaces its bubble flag. An empty name, or one that is not a
      // string, was answered above with success and no change.
      registeredEvents_[BstrText(nameArg.bstrVal)] = HasKeyword(options, "bubble");
      if (result != nullptr) { result->vt = VT_I4; result->lVal = 0; }
      return S_OK;
    }
    case kVYRFireEvent: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 1 && count != 2) return DISP_E_BADPARAMCOUNT;
      std::string name = platform::html::VariantText(params->rgvarg[count - 1]);
      // Delivery is later by default: "onready" and "async:onready" are posted, while
      // "sync:onready" is fired within this call.
      FireMode mode = FireMode::kLater;
      if (name.rfind("sync:", 0) == 0) {
        mode = FireMode::kNow;
        name = name.substr(5);
      } else if (name.rfind("async:", 0) == 0) {
        name = name.substr(6);
      }
      // Script fires only the names registered for the element.
      if (registeredEvents_.count(name) != 0) FireEvent(name, mode, count == 2 ? &params->rgvarg[0] : nullptr);
      // The answer is 0 for a name that was skipped as well.
      if (result != nullptr) { result->vt = VT_I4; result->lVal = 0; }
      return S_OK;
    }
    case kVYRRedraw:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      Repaint();
      if (result != nullptr) { result->vt = VT_I4; result->lVal = 0; }
      return S_OK;
    case kVYRResetCache:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      // The drawing is made again from the element's properties at the next paint.
      ResetCache();
      // ResetCache alone keeps the styles of most types; this mark makes Draw read the class
      // styles again.
      redrawPending_ = true;
      if (animation_) animation_->Load();
      Repaint();
      if (result != nullptr) { result->vt = VT_I4; result->lVal = 0; }
      return S_OK;
    case kStateSet:
      if (put) {
        if (count < 1) return DISP_E_BADPARAMCOUNT;
        // Repaints only when the skin takes the name; the assignment itself succeeds either way,
        // also without a skin.
        if (skin_ && SKINSetStateSet(skin_.get(), platform::html::VariantText(params->rgvarg[0]))) Repaint();
        return S_OK;
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      // The skin keeps no name while its default set is in force.
      if (result != nullptr && skin_) {
        platform::html::SetVariantText(result, skin_->customName.empty() ? "default" : skin_->customName);
      }
      return S_OK;
    case kStartDragDrop: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      VARIANT number;
      VariantInit(&number);
      // Arguments arrive last first, so rgvarg[1] is the number and rgvarg[0] the text. A value
      // that cannot be converted counts as 0.
      const int32_t value =
          SUCCEEDED(VariantChangeType(&number, &params->rgvarg[1], 0, VT_I4)) ? number.lVal : 0;
      const int32_t done = StartDragDrop(value, platform::html::VariantText(params->rgvarg[0]));
      if (result != nullptr) { result->vt = VT_I4; result->lVal = done; }
      return S_OK;
    }
    case kLockInterface:
      // Painting of a native window is locked; this host places none over elements yet.
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) { result->vt = VT_I4; result->lVal = 0; }
      return S_OK;
    case kVYRPlay:
    case kVYRStop: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      // The helper's truth value is turned round for script: 0 for done, 2 for not done.
      const int done = !animation_ ? 0 : id == kVYRPlay ? animation_->Play() : animation_->Stop();
      if (done && id == kVYRStop) Repaint();
      if (result != nullptr) { result->vt = VT_I4; result->lVal = done ? 0 : 2; }
      return S_OK;
    }
    case kVYREventsMask:
      if (put) {
        if (count < 1) return DISP_E_BADPARAMCOUNT;
        // Holds from the next event on, since OnElementEvent tests the mask each time. The parsed
        // mask has at least bit 0x1, so property changes go on being heard.
        eventMask_ = ParseBehaviorEventMask(platform::html::VariantText(params->rgvarg[0]));
        return S_OK;
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result != nullptr) { result->vt = VT_UI4; result->ulVal = eventMask_; }
      return S_OK;
    default:
      return extension_ ? extension_->Invoke(*this, id, flags, params, result) : DISP_E_MEMBERNOTFOUND;
  }
}

void RefreshContainerBehaviors(HWND containerWindow) {
  // Behaviors are handled on their container's own thread; a call from another one does nothing.
  if (containerWindow == nullptr || GetWindowThreadProcessId(containerWindow, nullptr) != GetCurrentThreadId()) return;
  std::vector<ElementBehavior*> behaviors;
  {
    // The behaviors are gathered under the lock and worked on without it, because an event handler
    // may create or destroy behaviors, which takes the lock again.
    std::lock_guard<std::mutex> guard(RecordsLock());
    for (const auto& [id, behavior] : RecordIds()) {
      if (behavior->ContainerWindow() != containerWindow) continue;
      behavior->AddRef();  // an event handler may let the element go
      behaviors.push_back(behavior);
    }
  }
  for (ElementBehavior* behavior : behaviors) {
    behavior->FireEvent("VYROnInterfaceUpdate", ElementBehavior::FireMode::kNow, nullptr);
    // Follows the page's handler, so changes made there are part of the coming paint.
    behavior->ResetCache();
    behavior->Invalidate();
    behavior->Release();
  }
}

void PlaceContainerNativeWindows(HWND containerWindow) {
  if (containerWindow == nullptr || GetWindowThreadProcessId(containerWindow, nullptr) != GetCurrentThreadId()) return;
  std::vector<ElementBehavior*> behaviors;
  {
    // Gathered first for the same reason as above: placing windows sends messages, which may lead
    // back to code that takes the lock.
    std::lock_guard<std::mutex> guard(RecordsLock());
    for (const auto& [id, behavior] : RecordIds()) {
      if (behavior->ContainerWindow() != containerWindow) continue;
      // Behaviors without a helper that owns a window have nothing to place.
      if (!behavior->List() && !behavior->Tree() && !behavior->Header() && !behavior->Hosted()) continue;
      behavior->AddRef();
      behaviors.push_back(behavior);
    }
  }
  for (ElementBehavior* behavior : behaviors) {
    behavior->PlaceNativeWindows();
    behavior->Release();
  }
}

void InstallElementBehaviors() {
  // A strip fetched from the web reaches its behavior through the container's window.
  static const bool arrivals = [] {
    // The static initialiser runs once, so installing again adds no second handler; the sinks and
    // the factory maker below are simply set again.
    AddChildMessageHandler([](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
      // A registered message gets its number at run time, so it is looked up here by name. False
      // leaves other messages to the rest of the handling.
      if (message != RegisterWindowMessageA("CMSG_REDRAWBEHAVIOR")) return false;
      AnimatedImage::DownloadArrived(static_cast<uint32_t>(lParam));
      *result = 0;
      return true;
    });
    return true;
  }();
  (void)arrivals;
  // Clicks on the column titles of a header outside a list view reach the header's element.
  SetHeaderColumnClickSink(&FireHeaderColumnClick);
  // Notifications of element controls that reach a container window go to their elements.
  SetBehaviorNotifySink(&NotifyElementBehavior);
  // Files dragged from other programs reach the same drop targets.
  InstallDesktopDrops();
  host::SetBehaviorFactoryMaker([](host::BrowserContainer* container) -> IElementBehaviorFactory* {
    if (container == nullptr) return nullptr;
    // Pages that get behaviors also take drops through their container's window.
    RegisterDropTarget(container->Window());
    // The flags handed over here decide which types FindBehavior grants and whether script sees
    // their members.
    return new BehaviorFactory(container->WindowFlags(), container->Window());
  });
}

}  // namespace vyr::ui
