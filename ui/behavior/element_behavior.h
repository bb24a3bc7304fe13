// The container's element behaviors: the factory a container's page asks for each behavior
// name (which names a container serves depends on its "vyr" window flag), and the behavior
// record every control shares: its type, the element it learned at content-ready, the mouse
// and focus state its element's events drive, the disabled flag that cancels clicks and keys,
// the styles it re-reads when script changes a property, the painting over its element, and
// the script members it adds to the element, and the drags it starts (by script, or from a
// list or tree row). The parts of single types live beside it (tree, list and header views,
// snap layout, film strips, text records, child containers); the drag itself is in
// drag_session.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/behavior.h"
#include "platform/html/document/host_site.h"
#include "ui/behavior/behavior_drawing.h"
#include "ui/behavior/animated_image.h"
#include "ui/behavior/badge.h"
#include "ui/behavior/behavior_extension.h"
#include "ui/behavior/container_behavior.h"
#include "ui/behavior/drag_drop.h"
#include "ui/behavior/painters.h"
#include "ui/behavior/snap_layout.h"
#include "ui/behavior/text_output.h"
#include "ui/behavior/list_view.h"
#include "ui/behavior/tree_view.h"
#include "package/drova.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

constexpr uint32_t kWindowFlagAllowsVyr = 0x100000;

// One row of the behavior name table.
struct BehaviorType {
  const char* name;
  int32_t typeCode;
  int32_t painterFlags;
  int32_t zOrder;
  uint32_t eventMask;
  int32_t resetViewport;
  bool everyContainer;  // served without the "vyr" flag too
};

// The table row of a behavior name (the part before '#', any letter case) in a container with
// these window flags; null when that container does not serve it.
const BehaviorType* FindBehaviorType(const std::string& name, uint32_t windowFlags);

// The event mask of a words list ("any", or "focus blur move over out down up scroll
// position", separated by blanks, commas or semicolons); 0x1 is always in it.
uint32_t ParseBehaviorEventMask(const std::string& words);
// Whether `word` stands in `text` as a keyword (case-sensitive): at the start or after a blank,
// comma or semicolon, and at the end or before one of those, a colon or an equals sign.
bool HasKeyword(const std::string& text, const std::string& word);

// Low word of the state word and its flag bits.
constexpr uint32_t kStateDefault = 0, kStateOver = 1, kStateDown = 2;
constexpr uint32_t kStateDisabledBit = 0x10000000, kStateFocusedBit = 0x20000000;

class ElementBehavior;

// The factory one container's page gets. `containerWindow` is where the page's one-time
// initialisation element is marked ("CVYRBASEBEHAVIOR::VYRInitialize"); it may be null.
class BehaviorFactory : public IElementBehaviorFactory {
 public:
  BehaviorFactory(uint32_t windowFlags, HWND containerWindow);
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site, IElementBehavior** behavior) override;
  // The last behavior made (not counted): valid only right after FindBehavior.
  ElementBehavior* LastCreated() const { return last_; }

 private:
  virtual ~BehaviorFactory() = default;
  std::atomic<ULONG> refs_{1};
  uint32_t windowFlags_;
  HWND containerWindow_;
  ElementBehavior* last_ = nullptr;
};

class ElementBehavior : public platform::html::AutomationObject,
                        public IElementBehavior,
                        public IElementBehaviorEvents,
                        public IElementBehaviorPainter,
                        public IElementBehaviorPainterOverlay {
 public:
  // Members the behavior adds to its element (names case-sensitive).
  enum Member : DISPID {
    kVYRName = 600099, kVYRRedraw = 600100, kVYRForceState = 600101, kVYRResetCache = 600107, kStateSet = 600110,
    kVYRRegisterEvent = 600111, kVYRFireEvent = 600112, kStartDragDrop = 600113, kLockInterface = 600114, kState = 600115,
    kVYREventsMask = 600200, kVYRPlay = 600504, kVYRStop = 600505, kDrovaClass = 209,
  };
  enum class FireMode { kNow, kLater };
  // Fires a registered custom event at the element: now, or after the running script has
  // returned (through the thread's message queue). False when the behavior is not attached to
  // a ready document or the name was never registered.
  // Fired now, `returnValue` (may be null) gets the event's returnValue.
  bool FireEvent(const std::string& name, FireMode mode, const VARIANT* data, VARIANT* returnValue = nullptr);

  // `scripted` is false in containers without the "vyr" flag: the behavior then offers its
  // element no script members at all.
  ElementBehavior(const BehaviorType& type, std::string styleClass, HWND containerWindow, bool scripted = true);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return AutomationObject::AddRef(); }
  ULONG Release() override { return AutomationObject::Release(); }

  HRESULT Init(IElementBehaviorSite* site) override;
  HRESULT Notify(LONG event, VARIANT* value) override;
  HRESULT Detach() override;
  HRESULT OnElementEvent(BSTR name, IDispatch* event, VARIANT_BOOL* cancel) override;
  HRESULT Draw(uint32_t* pixels, int width, int height, int stride, int left, int top, int right,
               int bottom) override;
  // The type's painter flags and the z-order; the expansion is the "VYRBehaviorExpandArea"
  // property (left, top, right, bottom), else none.
  HRESULT GetPainterInfo(ElementPainterInfo* info) override;
  // Disabled: no hit. Otherwise, once the document is ready, the element is hit where its
  // skin's layers have a visible pixel (everywhere without a skin), nowhere with "HITDisabled".
  HRESULT HitTestPoint(POINT point, BOOL* hit, LONG* partId) override;
  // Drops the drawing cache, unless resizes are still to be skipped (one fewer each time).
  HRESULT OnResize(SIZE size) override;
  // A scrollable "VYRContainer": its child window follows the element.
  HRESULT OnMove(RECT device) override;

  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override;
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider* caller) override;
  HRESULT GetMemberName(DISPID id, BSTR* name) override;
  HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override;

  const BehaviorType& Type() const { return type_; }
  const std::string& StyleClass() const { return styleClass_; }
  const std::string& TagName() const { return tagName_; }
  const std::string& ElementId() const { return elementId_; }
  bool DocumentReady() const { return documentReady_; }
  uint32_t StateWord() const { return state_; }
  int32_t ForcedState() const { return forcedState_; }
  bool Disabled() const { return disabled_; }
  // What the page's last answer to "VYROnDragStart" asked to drag.
  const DragRequest& LastDrag() const { return lastDrag_; }
  bool DrawEnabled() const { return drawEnabled_; }
  bool Checked() const { return checked_; }
  bool Blink() const { return blink_; }
  // The blink phase the timer last delivered (0 while not blinking); a blinking behavior
  // leaves its element unpainted in phase 1.
  int32_t BlinkPhase() const { return blinkPhase_; }
  void SetBlinkPhase(int32_t phase);
  int32_t PainterFlags() const { return painterFlags_; }
  // Drops what the drawing keeps between paints (the skin's layer states; a rounded box reads
  // its styles again); how often it did.
  void ResetCache();
  int ResetCacheCount() const { return resetCaches_; }
  // The number of coming resizes that keep the drawing cache.
  void SetResizeSkipCount(int32_t count) { resizeSkip_ = count; }
  int32_t ResizeSkipCount() const { return resizeSkip_; }
  int32_t ZOrder() const { return zOrder_; }
  const std::string& Label() const { return label_; }
  // How often the behavior asked for a repaint, and how many of those dropped its drawing
  // cache first (a redraw from scratch).
  int RepaintCount() const { return repaints_; }
  int RedrawFromScratchCount() const { return redrawsFromScratch_; }
  // The element's property `name` (as script named it) changed.
  void PropertyChanged(const std::string& name);
  // A property of the behavior's style class ("color" reads "-vyr-big-color" for the class
  // "big"), trimmed and unquoted; empty when missing.
  std::string ClassText(const std::string& base);
  // The skin its "class" property named; empty when none loaded.
  const SkinHandle& Skin() const { return skin_; }
  // The tree of a "VYRTreeView" behavior; null for other types.
  TreeView* Tree() const { return tree_.get(); }
  // The list of a "VYRListView" behavior; null for other types.
  ListView* List() const { return list_.get(); }
  // The columns of a "VYRHeader" behavior; null for other types.
  HeaderView* Header() const { return header_.get(); }
  // The child container of a "VYRContainer" behavior; null for other types.
  HostedContainer* Hosted() const { return hosted_.get(); }
  // Registers a custom event name without bubbling; false for an empty name.
  bool RegisterEventName(const std::string& name);
  // The film strip of a "VYRAnimatedImage" behavior; null for other types.
  AnimatedImage* Animation() const { return animation_.get(); }
  // The text-output record of a "VYRText" behavior, read afresh when its styles changed; null
  // for other types.
  // The hint drawn over an element without text ("EmptyText" while "EmptyTextEnabled").
  // Keeps the element's native windows (a child container, a list, tree or header control) on
  // the element.
  void PlaceNativeWindows();
  // A notification of the element's native control: the answer the control gets, with
  // `handled` false when the behavior has nothing to say about it.
  LRESULT OnNativeNotify(NMHDR* header, bool* handled);
  // Brings the element's list or tree control up to what script gave it (a deferred refresh).
  void RefreshNativeWindows();
  void PaintEmptyText(HDC dc, int width, int height);
  BehaviorTextOut* TextOut();
  HWND ContainerWindow() const { return containerWindow_; }
  // Calls a global function of the page the behavior's container shows; false when there is
  // no such page or function.
  bool CallPageFunction(const std::string& name, DISPPARAMS* params, VARIANT* result);
  const BehaviorFill& Fill() const { return fill_; }
  // The badge the common styles gave the element.
  const BehaviorBadge& Badge() const { return badge_; }
  // Whether the record paints its element itself (fills and skinned controls).
  bool PaintsItself() const;
  // The "VYRDisabled" style: no press, clicks and keys cancelled.
  void SetDisabled(bool disabled);
  // Whether `pointer` is a live behavior record (its tag is checked, never trusted blindly).
  static bool IsBehaviorRecord(const void* pointer);
  // The behavior's id, the only name of it that leaves the process's own records (DOM
  // attributes); ids are never reused. FromId gives the live behavior (no reference) or null.
  uint32_t Id() const { return id_; }
  static ElementBehavior* FromId(uint32_t id);
  // The factory that made the behavior (snap targets get theirs from it); null when unknown.
  BehaviorFactory* Factory() const { return factory_; }
  void SetFactory(BehaviorFactory* factory);
  SnapState& Snap() { return snap_; }
  // The extension its type's library supplied; null for none.
  BehaviorExtension* Extension() const { return extension_.get(); }
  // The element's script object; false once detached.
  bool Element(platform::ComPtr<IDispatch>* element);
  // Asks the page's window to paint again.
  void Invalidate();
  // An element property: its attribute, else its style value. False when it has neither.
  bool TextProperty(const char16_t* name, std::string* out, bool* fromAttribute);
  // The element's attribute `name` as the value script gave it: the element's own property of
  // that name first (objects stay objects), else the attribute; false when it has neither.
  bool AttributeValue(const char16_t* name, VARIANT* out);
  // The same as integer and as truth value; `fallback` when missing.
  int32_t IntProperty(const char16_t* name, int32_t fallback);
  bool BoolProperty(const char16_t* name, bool fallback);

 private:
  ~ElementBehavior() override;
  char tag_[16];
  const BehaviorType& type_;
  std::string styleClass_;
  HWND containerWindow_;
  platform::ComPtr<IElementBehaviorSite> site_;
  bool documentReady_ = false;
  bool ownsInitializeMark_ = false;
  std::string tagName_, elementId_, documentUrl_;
  uint32_t eventMask_;
  uint32_t state_ = kStateDefault;
  int32_t forcedState_ = -2;
  bool hovered_ = false, pressed_ = false, disabled_ = false;
  // Click protection: tick of the last accepted mouse-up, the protect-once flag, and the
  // click that follows a refused mouse-up, which the element must not hear either.
  DWORD lastMouseUp_ = 0;
  bool hadMouseUp_ = false;  // the first release always counts
  // Custom events registered by script, and whether each bubbles.
  std::map<std::string, bool> registeredEvents_;
  bool protectOnce_ = false;
  bool swallowClick_ = false;
  // A release after a press posted the behavior's own click: the element's click that follows
  // at once is the same click and is kept from the page.
  bool clickPosted_ = false;
  bool firingOwnClick_ = false;
  bool drawEnabled_ = true, checked_ = false, blink_ = false;
  int32_t blinkPhase_ = 0;
  int32_t painterFlags_ = 0;
  int32_t resizeSkip_ = 0;
  int resetCaches_ = 0;
  // Reads "blink": joins or leaves the blink list when it changed.
  void LoadBlinkStyle();
  int32_t zOrder_ = 0;
  std::string label_;
  int repaints_ = 0, redrawsFromScratch_ = 0;
  // Drawing: a redraw request re-reads the class styles at the next paint; the common styles
  // are read once per request.
  bool redrawPending_ = true;
  bool commonLoaded_ = false;
  SkinHandle skin_;
  vyr::package::DrovaHandle skinClass_;  // the class the skin was made from
  std::unique_ptr<TreeView> tree_;
  std::unique_ptr<ListView> list_;
  std::unique_ptr<HeaderView> header_;
  std::unique_ptr<HostedContainer> hosted_;
  std::unique_ptr<AnimatedImage> animation_;
  bool scripted_ = true;
  // "VYRForm": the tick of the last submission reported, and whether one was.
  DWORD lastSubmit_ = 0;
  bool submitted_ = false;
  void AnnounceForm();
  // "VYRParseInnerText": the element's text with the application's macros and language
  // strings expanded, once.
  bool innerTextParsed_ = false;
  void ParseInnerTextOnce();
  // A drag of the element asked for by script or started from a row: the page's answer to
  // "VYROnDragStart" says what is dragged, and the drag runs until a drop or a cancel, after
  // which the page hears "VYROnDrop" or "VYROnDragEnd". 0, or 2 without an element.
  int32_t StartDragDrop(int32_t value, const std::string& text);
  DragRequest lastDrag_;

  void ReportSubmit();
  BehaviorBadge badge_;    // read with the common styles
  std::string emptyText_;  // the hint of an element without text, read with the common styles
  bool emptyTextEnabled_ = false;
  RoundBoxData roundBox_;  // a rounded box's properties as last read
  std::unique_ptr<BehaviorTextOut> textOut_;
  bool textStylesChanged_ = true;  // a new behavior reads its text styles at the first paint
  uint32_t id_ = 0;
  BehaviorFactory* factory_ = nullptr;  // counted
  SnapState snap_;
  BehaviorFill fill_;
  // "VYRScrollBar": the bar's width and colours, read again after every change; the width is
  // also how far the painter reaches past the element's own scroll bar.
  int32_t scrollBarWidth_ = 0;
  ScrollBarColors scrollBarColors_;
  void LoadScrollBarStyles();
  // After a pointer move to (x, y) of the element: the skin's layers that follow the pointer
  // and whose hover changed are painted again. 1 when the skin tracks the pointer at all.
  int InvalidateHoverLayers(IDispatch* element, int32_t x, int32_t y);
  void LoadClassStyles();
  void LoadCommonStyles();
  // The badge properties ("BadgeText", its font, corners, colours and alignment).
  void LoadBadgeStyles();
  void Repaint();
  void RedrawFromScratch();
  // Fires an element event as the page's own fireEvent does (behaviors first, then handlers).
  void FireElementEventByName(const char16_t* name);
  // Double click: the element hears a press now and a release 10 ms later.
  void ReplayDoubleClick();
  void ReleaseAfterDoubleClick();
  friend void DelayedMouseUpTimerProc(HWND, UINT, UINT_PTR, DWORD);
  std::unique_ptr<BehaviorExtension> extension_;
  // The mouse-up half of click protection: false when the release does not count.
  bool AcceptMouseUp();
};

// A skin class path as a page writes it (url(...), quotes, application macros, a definitions
// file under one of the loader's roots) made ready for loading: "file#class" or "#class".
std::string ResolveSkinClassPath(const std::string& text);

// Installs the factory maker in the host: every container's page gets a BehaviorFactory for the
// container's window flags and window, and the container's window takes drops.
void InstallElementBehaviors();
// Brings every behavior of a container's page up to date, in the order they were made: each
// hears "VYROnInterfaceUpdate", drops its cached paint state and is repainted. Behaviors live
// on their container's thread: a container of another thread is left alone.
void RefreshContainerBehaviors(HWND containerWindow);
// Puts every native window that follows an element of the page in `containerWindow` (child
// containers, list, tree and header controls) where its element now is.
void PlaceContainerNativeWindows(HWND containerWindow);

// Delivers the events behaviors fired for later on this thread and runs their timers that are
// due (a double click's delayed release); the thread's message loop does it too. The number
// of messages handled.
int DeliverPendingBehaviorEvents();

void DelayedMouseUpTimerProc(HWND window, UINT message, UINT_PTR id, DWORD now);

}  // namespace vyr::ui
