// The document half of the HTML host: pages parsed by libxml2's HTML parser into a tree of
// elements that script reaches as automation objects (document, elements, style, collections),
// and the script elements run in document order in the document's own engine. The layout
// (page_geometry.cpp) measures and paints the tree; nothing here reaches the network itself.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "platform/kernel.h"
#include "platform/html/document/behavior.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/protocol.h"
#include "platform/html/script_engine.h"

namespace platform::html {

// Text as markup: '&', '<' and '>' escaped, and '"' too in an attribute's value.
std::string EscapeText(std::string_view text, bool attribute);

namespace layout {
class PageLayout;
struct ElementBox;
struct Rect;
struct Scrollbar;
}  // namespace layout

class Document;
class FieldEditor;
struct FieldEditing;
class TextSelection;
struct TextSelecting;

// What outlives a document for the objects it handed out: the document while it lives (null
// once it went) and the thread its page runs on.
struct Canvas;
struct StyleSheetState;

struct DocumentLink {
  Document* document = nullptr;
  DWORD thread = 0;
  // The document, asked on its own thread while it lives; null on any other thread (where it is
  // never looked at) and once it went.
  Document* Here() const { return GetCurrentThreadId() == thread ? document : nullptr; }
};

// Code that changes a node's fields directly (children, parent, text) rather than through the
// member functions here or the document's calls tells its document with TreeChanged(), so
// the next measure or paint sees the change.
struct DomNode {
  // A document type node has its name in `tag` and its public and system ids as the attributes
  // "publicid" and "systemid"; it never has children and shows nothing.
  enum Kind { kElement, kText, kComment, kDocumentType } kind = kElement;
  std::string tag;  // lower case
  std::vector<std::pair<std::string, std::string>> attributes;  // names lower case, in order
  std::string text;  // text and comment nodes
  uint32_t layoutId = 0;  // names the element to the page layout; never shown to script
  int sourceLine = 0;     // the line of the page the element starts on (0: made by script)
  Document* owner = nullptr;  // the document that made the node
  int scrollLeft = 0;     // an element's own scroll position (the view's is the document's)
  int scrollTop = 0;
  bool imageWaiting = false;  // an img whose load or error event is yet to be fired
  bool svg = false;  // made by script as an SVG element (markup's are known by their svg ancestor)
  // A canvas's bitmap and drawing state, from its first context on (canvas.cpp).
  std::shared_ptr<Canvas> canvas;
  // A <style> or <link> element's sheet from script's first look at it on (style_sheets.cpp);
  // the sheet's objects may outlive the node, which tells the sheet when it goes.
  std::shared_ptr<StyleSheetState> sheet;
  DomNode* parent = nullptr;
  std::vector<DomNode*> children;
  // Script handlers attached by attachEvent, per event name ("onclick").
  std::map<std::string, std::vector<ComPtr<IDispatch>>> handlers;
  // Handlers assigned as properties ("body.onload = f"); an entry, even an empty one, replaces
  // the attribute's handler text.
  std::map<std::string, ComPtr<IDispatch>> propertyHandlers;
  // Listeners added by addEventListener, in the order they were added.
  struct Listener {
    std::string type;  // as the page spelled it ("click")
    ComPtr<IDispatch> function;
    bool capture = false;
  };
  std::vector<Listener> listeners;
  // A form control's defaults, what a reset of its form puts back: an input's value (its
  // "value" attribute; none without it) and a text area's text, whether a checkbox or radio
  // button is checked (its "checked" attribute), whether an option is selected (its "selected"
  // attribute). The markup's as the element is made; the page changes them through
  // setAttribute and the default... members, never by using the control.
  struct Defaults {
    std::optional<std::string> value;
    bool checked = false;
    bool selected = false;
  };
  Defaults defaults;
  // A form control's state as the user and script change it, apart from its markup: an
  // input's value once changed (until then its default), whether a checkbox or radio button is
  // checked and an option selected (each follows its default until changed).
  struct Live {
    std::optional<std::string> value;
    bool checked = false;
    bool checkedChanged = false;
    bool selected = false;
    bool selectedChanged = false;
    // A list box's option the keys move from and the one a Shift+click or Shift+arrow
    // selects from (indices among its options; -1 until the user picks one).
    int listCursor = -1;
    int listAnchor = -1;
    // A file field's files as the user chose them (full paths), none until then.
    std::vector<std::string> files;
  };
  Live live;
  // A script element that ran, or never will: one its page's parser ran (or is running), one
  // put into the document once it ran, and one that markup (innerHTML) made.
  bool scriptStarted = false;
  // The number of the element's uniqueID ("ms__id<N>"), from its document's count on its first
  // read; 0 until then.
  int uniqueNumber = 0;
  // The declarations script set through runtimeStyle ("color: red; width: 5px"): they win over
  // the element's own style and its sheets' without being any attribute's.
  std::string runtimeStyle;

  DomNode() = default;
  DomNode(const DomNode&) = delete;
  DomNode& operator=(const DomNode&) = delete;
  ~DomNode();

  const std::string* Attribute(const std::string& name) const;
  // Whether anything of the page hears `types` ("load") at this node itself: an attached
  // handler, a handler property or attribute ("onload"), or a listener.
  bool Hears(std::initializer_list<std::string_view> types) const;
  void SetAttribute(const std::string& name, const std::string& value);
  void RemoveAttribute(const std::string& name);
  // The value of one inline style property ("-vyr-snap", "width"), empty when absent.
  std::string StyleValue(const std::string& property) const;
  void SetStyleValue(const std::string& property, const std::string& value);
};

// The value of one property in the text of style declarations ("color: red; width: 5px"),
// empty when absent, and the text with the property set to `value` (taken out when empty).
std::string StyleTextValue(const std::string& style, const std::string& property);
std::string StyleTextWith(const std::string& style, const std::string& property, const std::string& value);

// Fetches the bytes of a script's src address (already combined with the page address); false
// when it cannot be had. The browser supplies it from its protocol handlers.
using ResourceFetcher = std::function<bool(const std::string& url, std::string* bytes)>;

// A script of the page that failed while it ran.
struct ScriptErrorInfo {
  int line = 0;
  int character = 0;
  std::string message;
  int32_t code = 0;
  std::string url;
};
using ScriptErrorHandler = std::function<void(const ScriptErrorInfo& error)>;

// What a document asks of the browser that shows it.
// One named value a form sends, and a form's fields as a request body with its type.
struct FormEntry {
  std::string name;
  std::string value;  // a file's bytes for a file's part
  // A file field's part: the file's name (base name only, empty for a field without a file)
  // and its type.
  bool file = false;
  std::string fileName;
  std::string fileType;
};
struct FormBody {
  std::string bytes;
  std::string contentType;  // with its parameters (a multipart body's boundary)
};
// The fields encoded as a form's enctype asks: "multipart/form-data" (a part per field, a
// random boundary), "text/plain" (a "name=value" line per field), anything else
// "application/x-www-form-urlencoded".
FormBody EncodeFormBody(const std::vector<FormEntry>& entries, const std::string& enctype);

class DocumentSite {
 public:
  virtual ~DocumentSite() = default;
  // A link asked to open in a new window (target "_blank" or a named frame that does not exist).
  virtual void RequestNewWindow(const std::string& url) = 0;
  virtual void RequestNavigate(const std::string& url) = 0;
  // A form sent by post: `body` (with the request `headers` that type it) goes to `url`, in a
  // new window when `newWindow`. A site that cannot send a body loads nothing.
  virtual void RequestPost(const std::string& url, const std::string& headers, const std::string& body,
                           bool newWindow) {
    (void)url;
    (void)headers;
    (void)body;
    (void)newWindow;
  }
  virtual void TitleChanged(const std::string& title) = 0;
  // The page's script opens a window (window.open; `url` made absolute against the page,
  // `userInitiated` while a click of the user's runs): the new window's object (one
  // reference), or null. By default only the link's request is made.
  virtual IDispatch* OpenWindow(const std::string& url, const std::string& name, const std::string& features,
                                bool userInitiated) {
    (void)name;
    (void)features;
    (void)userInitiated;
    RequestNewWindow(url);
    return nullptr;
  }
  // The page's script opens a dialog (showModalDialog, showModelessDialog; `url` made absolute
  // against the page): see ScriptWindowSite::ShowDialog. By default none opens.
  virtual bool ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                          bool userInitiated, VARIANT* result) {
    (void)url;
    (void)arguments;
    (void)features;
    (void)modal;
    (void)userInitiated;
    (void)result;
    return false;
  }
  // The page's script asks to close its window (window.close).
  virtual void CloseWindow() {}
  // The page's script moves through the pages its window showed (history.go: back when
  // negative, the page again when 0); the number of those pages.
  virtual void RequestTravel(int steps) { (void)steps; }
  virtual int TravelLength() const { return 1; }
  // The page's script asks for the page again (location.reload): got as it was got, a posted
  // page posted again if the user agrees, and no new entry of the window's history. By default
  // the page's address is loaded.
  virtual void RequestReload(const std::string& url) { RequestNavigate(url); }
  // The page went to another place in itself (`url`, its address with the new fragment): an
  // entry of the window's history, which travelling back returns to without loading the page.
  virtual void FragmentNavigated(const std::string& url) { (void)url; }
  // The page's script set window.status.
  virtual void StatusTextChanged(const std::string& text) { (void)text; }
  // The page's script asks its window to move or change size (window.moveTo, resizeTo; -2 keeps
  // a value), reads its rectangle on the screen, brings it forward or asks for a print.
  virtual void PlaceWindow(long /*left*/, long /*top*/, long /*width*/, long /*height*/) {}
  virtual ScreenRect WindowRect() const { return ScreenRect{}; }
  virtual void FocusWindow() {}
  virtual void PrintPage() {}
  // The window that owns what the page asks of the user (a file chooser); null for none.
  virtual HWND OwnerWindow() const { return nullptr; }
  // The user asked for the context menu of `node` (the right button released over it, at
  // `screenX`, `screenY`) and the page's handlers let it open: the host's menu, or the browser's.
  virtual void OpenContextMenu(DomNode* node, int screenX, int screenY) {
    (void)node;
    (void)screenX;
    (void)screenY;
  }
};

// What a user's input event tells script besides its type and its element (srcElement): the
// pointer in view coordinates, the mouse button and the key.
// The mouse buttons as the page's event object numbers them in its `button` member; `which`
// numbers them 1, 2 and 3 from the left.
constexpr int kMouseLeft = 1;
constexpr int kMouseRight = 2;
constexpr int kMouseMiddle = 4;

struct EventDetails {
  int clientX = 0;
  int clientY = 0;
  int button = 0;  // the button pressed or released (kMouseLeft...), 0 for none
  int keyCode = 0;
  int wheelDelta = 0;  // a wheel's movement, 120 a notch away from the user
  int buttons = 0;     // the buttons held (kMouseLeft | ...), for pointer events
  DomNode* related = nullptr;  // mouseover: the element the pointer left; mouseout: the one it entered
  // The element under the pointer when another that holds the pointer hears the event (its
  // srcElement); null: the element that hears it.
  DomNode* source = nullptr;
  // A click the pointer made, at clientX, clientY (not one by a key or script).
  bool byPointer = false;
};

// The modifier keys held with an input, as the window's message tells them.
struct InputModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
};

// Gives a user input's event object the members pages of the mode read beside its type and
// target: the modifier keys (ctrlKey, altKey, shiftKey, metaKey) of mouse and key events, and
// which, charCode and key (a key down or up: the key's virtual key code and name; a key
// press: the character typed; a mouse button: 1 for the left one, 2 the middle, 3 the right).
void SetInputEventMembers(IDispatchEx* event, const std::string& key, const EventDetails& details,
                          const InputModifiers& modifiers);

// What a frame's page asks of its window: to go to another page (a link, its location), which
// its frame shows instead; a window it opens is opened for it only when it runs with the top
// page's rights. Nothing else of a browser window is a frame's.
class FrameSite : public DocumentSite {
 public:
  explicit FrameSite(Document* page) : page_(page) {}
  void RequestNewWindow(const std::string& url) override;
  void RequestNavigate(const std::string& url) override;
  void TitleChanged(const std::string& title) override { (void)title; }
  void RequestPost(const std::string& url, const std::string& headers, const std::string& body,
                   bool newWindow) override;
  IDispatch* OpenWindow(const std::string& url, const std::string& name, const std::string& features,
                        bool userInitiated) override;
  bool ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                  bool userInitiated, VARIANT* result) override;

 private:
  // The top page's site when this frame's page may act for it (same rights); null otherwise.
  DocumentSite* TopSite() const;
  Document* page_;
};

// What loads the page a frame shows, for the browser that shows the frame's holder: the page
// at `url` as the browser would load it at the top for a page with `holder` rights (its own
// rights, fetchers and script host; null when it may not or cannot be had), and the frame's
// page complete (its scripts ran and it heard load).
// The address of the empty page a frame without an address shows.
constexpr char kBlankFramePage[] = "about:blank";

class FrameHost {
 public:
  virtual ~FrameHost() = default;
  virtual std::unique_ptr<Document> LoadFramePage(const std::string& url, PageRights holder,
                                                  const BindRequest& request = BindRequest{}) = 0;
  virtual void FramePageComplete(Document* page) = 0;
  // A frame of `holder` is to show `url` instead (a link or its page's location, asked by a page
  // with `requester` rights): once the script or input that asked has returned, the holder's
  // NavigateFrame.
  virtual void NavigateFrame(Document* holder, DomNode* frame, const std::string& url, PageRights requester,
                             const BindRequest& request = BindRequest{}) = 0;
};

class Document : private ScriptWindowSite {
 public:
  // Parses UTF-8 HTML; the engine is made on the calling thread. `url` is the page address.
  static std::unique_ptr<Document> Parse(const std::string& html, const std::string& url);
  ~Document();

  // The page's engine; a document made by script (createHTMLDocument) has its maker's.
  ScriptEngine* Engine() { return engine_ ? engine_.get() : maker_ != nullptr ? maker_->Engine() : nullptr; }
  // What the objects the document handed out keep of it: it, while it lives.
  const std::shared_ptr<DocumentLink>& Link() const { return link_; }
  const std::string& Url() const { return url_; }
  DomNode* Root() { return root_; }
  std::string Title() const;
  void SetTitle(const std::string& title);
  DomNode* GetElementById(const std::string& id);
  std::vector<DomNode*> GetElementsByTagName(const std::string& tag);  // "*" gives all
  DomNode* CreateElement(const std::string& tag);
  // The mode's own form of createElement: the element a start tag describes, its attributes
  // with it ('<input name="pick" type="radio">'); null when the markup makes no element.
  DomNode* CreateElementFromMarkup(const std::string& markup);
  // Text of the subtree; the serialised children.
  static std::string InnerText(const DomNode* node);
  std::string InnerHtml(const DomNode* node) const;
  void SetInnerHtml(DomNode* node, const std::string& html);
  void SetInnerText(DomNode* node, const std::string& text);

  void SetSite(DocumentSite* site);
  DocumentSite* Site() { return site_; }
  void SetFetcher(ResourceFetcher fetcher) { fetcher_ = std::move(fetcher); }
  // What fetches script includes; without one, the fetcher above does.
  void SetScriptFetcher(ResourceFetcher fetcher) { scriptFetcher_ = std::move(fetcher); }
  // The rights the page runs with, set by the browser before the page's first script (a
  // remote page's heap is marked as such).
  void SetRights(PageRights rights);
  // Whether the browser's host lets the view show its own scroll bars (a window the application
  // opened without them does not); set by the browser before the page shows.
  void SetViewScrollbarsAllowed(bool allowed) { viewScrollbarsAllowed_ = allowed; }
  PageRights Rights() const { return rights_; }
  // Asked before a script element's src is fetched (the combined address); a refused include
  // is a script that could not be loaded.
  void SetScriptSourceCheck(std::function<bool(const std::string& url)> check) { scriptSourceCheck_ = std::move(check); }
  // Hears each script element whose code failed while it ran (a missing src is no such error).
  void SetScriptErrorHandler(ScriptErrorHandler handler) { scriptErrorHandler_ = std::move(handler); }

  // The automation objects script sees (AddRef'd).
  // The page's window as other pages' script sees it (its frames', its holder's): one object,
  // so that every page compares it as the same window.
  IDispatchEx* WindowObject();
  IDispatchEx* DocumentObject();
  // The names the page's elements give its window: every element's id, the names of its forms,
  // pictures, embedded objects and frames; and what such a name reads now (a frame's window,
  // the element, a collection when several have it).
  void WindowNames(std::vector<std::string>* names);
  bool WindowNamedValue(const std::string& name, VARIANT* value);
  IDispatchEx* ElementObject(DomNode* node);

  // The state of the page's loading as script reads it: "loading" while its scripts run as it
  // is parsed, "interactive" from the content's end (DOMContentLoaded) and "complete" from its
  // load event; each change is heard as readystatechange.
  const std::string& ReadyState() const { return readyState_; }
  void SetReadyState(const std::string& state);
  // document.write: while the page's scripts run as it is parsed, the text goes into the page
  // right after the running script (a script element written runs in its turn); after that a
  // write replaces the page, as document.open() does.
  void Write(const std::string& html);
  void OpenForWriting();
  void CloseWriting();
  // A copy of `node` (of any document) made in this one; `node` itself moved here from its own
  // document (and out of its parent). Null when that cannot be (a document).
  DomNode* ImportNode(const DomNode* node, bool deep);
  DomNode* AdoptNode(DomNode* node);
  // An empty document made by script (document.implementation.createHTMLDocument), with the
  // title given; it lives as long as this one, runs no script and shows nowhere.
  Document* CreateDetachedDocument(const std::string& title);
  // The same without a page (document.implementation.createDocument): the document type
  // `type` (a node of no document yet) and an element named `rootName`, each when given.
  Document* CreateEmptyDocument(const std::string& rootName, DomNode* type);
  // A document read from `text` (DOMParser): as XML, its names kept as written (a document
  // that is not well formed holds a parsererror element instead), or as HTML, none of its
  // scripts ever to run (xml_documents.cpp).
  Document* ParseMadeDocument(const std::string& text, bool xml);
  // An XML document names its elements and attributes with their case.
  bool IsXml() const { return xml_; }
  // A document type node (document.implementation.createDocumentType), of no document yet.
  DomNode* CreateDocumentType(const std::string& name, const std::string& publicId, const std::string& systemId);
  // Whether the nodes of `other` reach the same script as this document's: one made by this
  // document (or by the document that made this one), or the other way round.
  bool SharesScriptWith(const Document* other) const;

  // Publishes `document` in the engine and runs every script element in document order
  // (inline text or the fetched src). Returns the number of scripts that failed; each failure
  // is kept in ScriptErrors().
  int RunScripts();
  // Runs the scripts a node put into the document brings (itself, or under it) that never
  // ran: each once, as it is inserted; an external one then hears load (or error when it
  // could not be loaded).
  void ScriptsInserted(DomNode* inserted);
  // Runs one script element (its text or its fetched src); false when it failed. Elements of
  // another script type are skipped (true).
  bool RunScriptElement(DomNode* script);
  // An address whose scheme is "javascript:" runs the rest, unescaped, as script of this page
  // (a link, a location set, a form's action) instead of being loaded: true when `url` was such
  // an address.
  bool RunScriptAddress(const std::string& url);
  const std::vector<std::string>& ScriptErrors() const { return scriptErrors_; }
  // After a script error the host chose to stop the page's scripts: the script elements not
  // yet run and the load handlers are skipped.
  void StopScripts() { scriptsStopped_ = true; }
  bool ScriptsStopped() const { return scriptsStopped_; }

  // Fires an event at an element: its attached handlers and its "on..." attribute handler,
  // and the listeners of the element and (capturing) of its ancestors; events that bubble go
  // on up to the document. False when a handler set returnValue to false.
  bool FireEvent(DomNode* node, const std::string& name);
  // The same with an event object the page made (document.createEventObject): it is the one
  // the handlers see, its type set to the event's.
  bool FireEvent(DomNode* node, const std::string& name, IDispatchEx* event);
  // The next number of the document's count of unique ids (uniqueID), from 1.
  int NextUniqueNumber() { return ++uniqueNumbers_; }
  // ---- Events as pages listen for them (dom_events.cpp) ----
  // Sends an event object through the tree: the capturing listeners from the document down to
  // the target's parent, the target's handlers and listeners, then, when it bubbles, each
  // ancestor's up to the document, until a handler stops it. False when one cancelled it.
  // `key` is the handler name ("onclick").
  bool DispatchEvent(DomNode* target, const std::string& key, IDispatchEx* event, bool bubbles);
  // Whether events of this kind ("onclick") go on to the ancestors of their target.
  static bool EventBubbles(const std::string& key);
  // The handler the markup gives `node` for `key` ("onclick"), compiled as the body of a
  // function of `event`; false (and VT_EMPTY) when it gives none or it does not compile (which
  // is the page's script error).
  bool CompileMarkupHandler(DomNode* node, const std::string& key, VARIANT* function);
  // The listeners of the page's window (window.addEventListener).
  std::vector<DomNode::Listener>& WindowListeners() { return windowListeners_; }
  // The window's handlers attached by window.attachEvent, per event name ("onload").
  std::map<std::string, std::vector<ComPtr<IDispatch>>>& WindowHandlers() { return windowHandlers_; }
  // The load event of the page: the body's handlers, else the window's "onload" function.
  void FireLoad();
  // Asks the page and its frames' pages whether they may go (beforeunload): true, with the text
  // to ask the user with in `message`, when one of them wants the user asked; false when they
  // may go without a word.
  bool WantsUserAskedBeforeUnload(std::u16string* message);
  // The page and its frames' pages are going (unload): their handlers run once, with the page's
  // objects still there, and no box of theirs reaches the user.
  void FireUnload();
  bool Unloaded() const { return unloaded_; }
  // ---- The pictures of img elements (images.cpp) ----
  // The img element's address changed: its load (or error) event follows once the script that
  // changed it has returned, as a task of its own.
  void ImageSourceChanged(DomNode* img);
  // The picture's own size; false (and 0 x 0) when its address gives no picture. Fetched once
  // per address, with the page's paints.
  bool NaturalSize(DomNode* img, int* width, int* height);
  // The width or height an img element without that attribute answers: as drawn, or its
  // picture's own when it is not drawn.
  int ImageExtent(DomNode* img, bool width);
  // Fires the load or error event of each img waiting for it that has a handler or listener for
  // either (the others' pictures are fetched when a paint needs them).
  void SettleImages();
  // A window event ("onload", "onresize"): the body's handlers, else the window's function, then
  // those attached and listening; each route makes its own event object unless one is given,
  // which they then share.
  void FireWindowEvent(const std::string& key, IDispatchEx* event = nullptr);
  // element.click(): what a user's click does, without a pointer (a checkbox or radio button
  // changes, a label clicks its control, links navigate or ask for a new window).
  void Click(DomNode* node);

  // Resolves a relative address against the page's base (its first base element's address,
  // else the page's): the base's folder, scheme or host, with "." and ".." segments resolved,
  // never above the address's root (the host, or the container's protocol root or drive).
  std::string CombineUrl(const std::string& relative) const;
  std::string BaseUrl() const;

  // ---- Layout (page_geometry.cpp) ----
  // The view the page is laid out for (the container window's client area); 800x600 until a
  // window shows the page.
  void SetViewSize(int width, int height);
  // Where the view's top left corner is on the screen; script reads it as window.screenLeft
  // and window.screenTop.
  void SetScreenPlace(int left, int top);
  int ScreenLeft() const { return screenLeft_; }
  int ScreenTop() const { return screenTop_; }
  int ViewWidth() const { return viewWidth_; }
  int ViewHeight() const { return viewHeight_; }
  // The page laid out for the current tree and view; laid out again only when either changed.
  layout::PageLayout& Layout();
  // The element's boxes in page coordinates; false for a node outside the layout.
  bool ElementBox(const DomNode* node, layout::ElementBox* out);
  // The serialised tree the layout is made from: every element carries its layout id.
  std::string LayoutHtml() const;
  // The margins the frame showing this page gives its body, as the attributes the serialiser
  // writes on it (none for a page no frame shows).
  std::string FrameMargins() const;
  // The places of a page's frame set and of the frames and sets inside it, as the inline style
  // the layout gives each (frames.cpp); none for a page without a frame set.
  static std::map<const DomNode*, std::string> FramesetPlaces(const DomNode* root, int width, int height);
  // Marks the tree as changed: the next measure or paint looks at it again. Every change made
  // through the document and its nodes' member functions marks it by itself.
  void TreeChanged() { ++treeVersion_; }
  // Moves with each change of the tree; equal versions mean an unchanged tree.
  uint64_t TreeVersion() const { return treeVersion_; }
  DomNode* NodeOfLayoutId(uint32_t id) const;
  // The view's scroll position, kept inside the page.
  int ScrollLeft() const { return scrollLeft_; }
  int ScrollTop() const { return scrollTop_; }
  void ScrollTo(int left, int top);
  // The view's own scroll bars, in view coordinates: a vertical one over the view's right edge
  // while the page is taller than the view, a horizontal one over its bottom edge while it is
  // wider. They lie over the page, as the boxes' bars do, so the view's size stays the page's
  // to lay out in. A page that wants none has none (its body's scroll="no", overflow hidden on
  // its root or body, the frame showing it with scrolling="no"). False when the bar is not
  // shown.
  bool ViewScrollbar(bool vertical, layout::Scrollbar* out);
  // The innermost element under a point of the view; null outside every element.
  DomNode* ElementFromPoint(int clientX, int clientY);
  // An element's own scroll position, kept inside what its content allows; its content is
  // painted, measured and hit that far up and left.
  void ScrollElement(DomNode* node, int left, int top);
  // Scrolls the element's top (or bottom, with alignTop false) to the view's edge.
  void ScrollIntoView(DomNode* node, bool alignTop);
  // Scrolls to the element whose id or anchor name is `name`; false when there is none.
  bool ScrollToAnchor(const std::string& name);
  // Goes to `url`, this page's address with another fragment (a link to a place in the page,
  // location.hash set): the page stays, scrolls to the place, and its window hears
  // "hashchange" once the running script has ended, as routers that follow the address wait for.
  // `record`: a new entry of the window's history (not when travelling to one).
  void NavigateToFragment(const std::string& url, bool record = true);
  // True when `url` is this page's address (without its fragment) with a fragment.
  bool IsFragmentOfPage(const std::string& url) const;
  // window.dispatchEvent: the window's "on" handler for the event's type and its listeners hear
  // the event made by the page; false when one of them cancelled it.
  bool DispatchWindowEvent(IDispatchEx* event);
  // Paints the view into a 32-bit ARGB bitmap of the view's size (`stride` bytes per row).
  void Render(uint32_t* pixels, int width, int height, int stride);
  // Tells the page what its last changes did to its boxes, once they have settled (a script,
  // an input or a timer returned, or the view was resized): an element that listens for it (a
  // handler of "onmove" or "onresize", or an attached behavior, which sees the event first)
  // hears "onresize" when its border box changed size and "onmove" when it changed place; a
  // box that stops or starts being displayed does both. An element that script scrolled (the
  // body for the view) hears "onscroll". Only the boxes listened to are compared, only after
  // something changed, and nothing is laid out for a page where nothing listens. True when an
  // event was fired.
  bool ReportLayoutChanges();
  // Whether the page changed since its last report (ReportLayoutChanges has work to do).
  bool LayoutChangesPending() const {
    return geometryChanged_ || reportedVersion_ != treeVersion_ || !scrolledByScript_.empty();
  }
  // Script moved the element's scroll position (the body's: the view's); the page hears of it
  // with its next report.
  void ScrolledByScript(DomNode* node);
  // The document an IFRAME or FRAME element shows: its src fetched through this document's
  // fetcher and parsed on first use (its scripts do not run), its view the frame's client
  // size; null for another element or a frame whose page cannot be had (frames.cpp).
  Document* FrameDocument(DomNode* frame);
  // The frame's page when it is loaded already (nothing is fetched or run); null otherwise.
  Document* LoadedFrame(const DomNode* frame) const;
  // Loads the pages of the frames in the page that have none yet (each runs its scripts and
  // hears load, then its element hears load here).
  void LoadFrames();
  // Where frames' pages come from (without one, no frame shows a page); frames pass it on.
  void SetFrameHost(FrameHost* host) { frameHost_ = host; }
  // The document whose frame shows this one (null for a page no frame shows).
  Document* FrameParent() const { return frameParent_; }
  // Shows `url` in the frame (still of this page) in place of its page, with the rights of that
  // address as a page with `requester` rights would open it; the frame keeps its src.
  void NavigateFrame(DomNode* frame, const std::string& url, PageRights requester,
                     const BindRequest& request = BindRequest{});
  // The page's origin: its address's, or for the empty page of a frame without an address, the
  // holding page's.
  std::string Origin() const;
  // Whether script of the two pages reaches each other: one origin and the same rights.
  static bool PagesReachEachOther(const Document& a, const Document& b);
  // What a page's script in `in` sees of the window `target` of another origin: an object that
  // only posts messages to it (null when it cannot be made).
  static void SealedWindow(ScriptEngine* in, IDispatch* target, VARIANT* out);

  // ---- Input from the user (page_input.cpp), in view coordinates ----
  // Mouse over and out between the elements under the pointer.
  void PointerMove(int clientX, int clientY);
  void PointerLeave();
  // A press focuses the nearest focusable element; a release over the pressed element clicks.
  // A press on an element's scroll bar pages it, or holds the thumb and drags it until the
  // release, without page events. The other buttons (kMouseRight, kMouseMiddle) are only
  // heard as mouse down and up.
  void PointerDown(int clientX, int clientY, int button = kMouseLeft);
  void PointerUp(int clientX, int clientY, int button = kMouseLeft);
  void PointerDoubleClick(int clientX, int clientY);
  // Scrolls by a wheel movement (positive: away from the user, up) with the pointer at a point
  // of the view: the element under it hears "onmousewheel" first, told where the pointer is as
  // other mouse events are (cancelling it keeps the page still), then the innermost
  // element under the pointer whose content overflows and that may scroll that way, else the
  // view. A wheel turned with Shift held, or one that turns sideways (`across`, positive:
  // towards the left), scrolls across instead; only the upright wheel is heard by the page.
  void Wheel(int clientX, int clientY, int delta, bool across = false);
  // Whether the element lets the user scroll it that way: it shows a scroll bar that way.
  bool ScrollsAlong(DomNode* node, bool vertical);
  // A press on a bar's arrow button moves its box or view by a line at once; held down, the
  // window calls RepeatHeldArrow on its timer to go on, a line at a time, for as long as
  // ArrowHeld() (a frame's bar counts as this page's).
  bool ArrowHeld();
  bool RepeatHeldArrow();
  // A typed character edits the focused text field's value at its caret; a key down reaches
  // its handlers and then, unless one cancelled it, moves or edits in the focused text field
  // (field_editing.h), Tab (Shift+Tab) moves the focus to the next (previous) element that
  // takes it, Enter clicks the focused button or link and Space the button.
  void KeyChar(char32_t character);
  void KeyDown(int virtualKey, bool shift = false, bool ctrl = false);
  // A key let go: the focused element (or the body) hears key up.
  void KeyUp(int virtualKey);
  // The modifier keys held with the input about to be given (the window's message tells them):
  // its events carry them.
  void SetInputModifiers(const InputModifiers& modifiers) { inputModifiers_ = modifiers; }
  DomNode* FocusedElement() const { return focused_; }
  // The page's script runs in the handler of the user's own click (what a page may do only
  // when the user asked for it, as copying to the clipboard from a web page).
  bool HandlingUserClick() const { return userClicks_ > 0; }
  // What a copy takes (page_ranges.cpp): the focused text field's selection when the focus is
  // in one (none of a password field's), else the page's selected text.
  std::string SelectedText();
  // Select all: the focused text field's whole text, else the page's (as Ctrl+A).
  void SelectAllText();
  // Script moves the focus (element.focus(), element.blur() with null), as a press would; a
  // text field that gets it has its caret put at its end.
  void Focus(DomNode* node);
  // Whether the element can have the focus: a control, a link or an element with a tab index,
  // enabled and shown.
  bool TakesFocus(DomNode* node);
  // The window showing the page lost or got the keyboard: the focused element hears blur, then
  // the window; when the keyboard comes back the window hears focus, then the element, which
  // stayed the page's focused element meanwhile. `withinWindow` when the keyboard went to, or
  // came from, a control shown inside the page: the element hears it, the window keeps it (or
  // gets it back, should it have come to that control from outside).
  void WindowFocus(bool has, bool withinWindow = false);
  // Whether the window showing the page has the keyboard (document.hasFocus()).
  bool HasFocus() const { return windowFocused_; }
  // The element that holds the pointer (element.setCapture): the pointer's mouse events go to
  // it wherever the pointer is, even outside the window, with srcElement the element under the
  // pointer (the holder itself where there is none). With `containerCapture` false the elements
  // inside it still get their own. Another element's capture, releaseCapture and the window
  // losing the keyboard end it, and the element that held it hears losecapture.
  void SetPointerCapture(DomNode* node, bool containerCapture);
  void ReleasePointerCapture();
  // The holder while it is in this page; null when none holds the pointer.
  DomNode* PointerCapture();
  // Whether an element of this page or of a page its frames show holds the pointer (its window
  // then keeps it); ending that ends each such capture.
  bool HoldsPointer();
  void ReleaseHeldPointer();
  // True once after the page came to look different without a change of its tree: the
  // pointer's :hover and :active styles, an element scrolled.
  // A canvas was drawn on: the page looks different with the same tree.
  void CanvasDrawn() { lookChanged_ = true; }
  // The bytes at a page address (already absolute), as the page's pictures are fetched.
  bool FetchBytes(const std::string& url, std::string* bytes) { return fetcher_ && fetcher_(url, bytes); }
  bool TakeLookChange() {
    // A frame's page that changed changes the look of this one.
    bool changed = FramesChanged() || lookChanged_;
    lookChanged_ = false;
    return changed;
  }
  DomNode* HoverElement() const { return hover_; }
  // The title of what the pointer is over (in the frame under it): the nearest title attribute
  // of the element or its ancestors, an empty one hiding those further out.
  std::string PointerTitle();
  // Fires one event object at the node and then each ancestor, until a handler sets
  // cancelBubble; false when a handler cancelled the default action.
  bool BubbleEvent(DomNode* node, const std::string& name, const EventDetails& details = EventDetails());
  // A button's press or release at a place, with the buttons held now.
  EventDetails PressDetails(int clientX, int clientY, int button) const;

  // ---- Form controls (form_controls.cpp) ----
  // The form a control belongs to (its nearest form ancestor); null when none.
  static DomNode* FormOf(DomNode* control);
  // A button whose click submits its form (a submit or image input, a button of type submit);
  // a disabled one does not.
  static bool IsSubmitControl(const DomNode* node, bool evenDisabled = false);
  // Submits the form: with `withEvent` the page hears submit first and may cancel it (a
  // button's click, Enter in a field; form.submit() goes without). A form sent by get then
  // loads its action with its named fields' values as the query; a form sent by post sends
  // them as the body of a request to its action, encoded as its enctype says.
  // `submitter` is the button whose click sends it (null for none): a named submit button adds
  // its name and value to the fields, an image input the place of the click in its picture as
  // name.x and name.y (`at`; 0, 0 for a key).
  void SubmitForm(DomNode* form, bool withEvent, DomNode* submitter = nullptr, std::pair<int, int> at = {0, 0});
  // File fields (<input type="file">): the text the field shows (its path, several quoted),
  // forgetting its files, and asking the user for them (page_files.cpp).
  static bool IsFileField(const DomNode* node);
  static std::string FileFieldText(const DomNode* field);
  void ClearFileField(DomNode* field);
  void ChooseFiles(DomNode* field);
  // A button whose click resets its form (an input or button of type reset); a disabled one
  // does not.
  static bool IsResetControl(const DomNode* node);
  // Puts the form's controls back to their defaults: with `withEvent` the page hears reset
  // first and may cancel it (a reset button's click, form.reset()).
  void ResetForm(DomNode* form, bool withEvent);
  // Takes the control's defaults from what its markup made of it (its attributes, a text
  // area's text), or the one of them that the attribute `name` gives after the page wrote it.
  static void KeepDefaults(DomNode* node);
  static void AttributeDefaultWritten(DomNode* node, const std::string& name);
  // Checkboxes and radio buttons: checked as their "checked" attribute says until the user or
  // script checks or unchecks them. Checking a radio button unchecks the others of its group
  // (its name in its form).
  static bool IsCheckable(const DomNode* node);
  static bool Checked(const DomNode* node);
  void SetChecked(DomNode* node, bool checked);
  // An input's value: as the user or script left it, else its "value" attribute ("on" for a
  // checkbox or radio button without one); a text area's text.
  static std::string ControlValue(const DomNode* control);
  void SetControlValue(DomNode* control, const std::string& value);
  // A list's options (inside option groups too), the index of the first selected one (a
  // single-choice drop-down list without one shows its first; -1 without options, or for a
  // list box with none), and its value (that option's "value", else its text). Selecting
  // by index or value leaves that option alone selected (none when nothing matches); an
  // option selected by itself leaves the others of a multiple-choice list as they are.
  static std::vector<DomNode*> SelectOptions(const DomNode* select);
  static int SelectedIndex(const DomNode* select);
  void SetSelectedIndex(DomNode* select, int index);
  static bool OptionSelected(const DomNode* option);
  void SetOptionSelected(DomNode* option, bool selected);
  static std::string OptionValue(const DomNode* option);
  // An option's text as a list shows it: its white space collapsed and trimmed, as markup
  // written over several lines has it.
  static std::string OptionText(const DomNode* option);
  static std::string SelectValue(const DomNode* select);
  void SetSelectValue(DomNode* select, const std::string& value);
  // The list an option belongs to (through an option group); null when none.
  static DomNode* SelectOfOption(const DomNode* option);
  // Whether the option is the one its list shows while closed.
  bool IsSelectOptionShown(const DomNode* option) const;
  // The rows a list box shows (its size, 4 for a multiple-choice list without one); 0 for a
  // drop-down list (and for anything else).
  static int ListBoxRows(const DomNode* select);
  // The drop-down list whose options are open over the page; null when none is.
  DomNode* OpenList() const { return openList_; }

  // ---- Element behaviors (behavior_attach.cpp) ----
  // The host's factory and its style sheet (whose tag rules may name behaviors too). Without a
  // factory no element gets a behavior.
  void SetBehaviorFactory(IElementBehaviorFactory* factory, const std::string& hostCss = std::string());
  // Gives every element the behaviors its style asks for: Init with the element's site, then
  // content-ready. From now on an element that gains or loses a behavior in its style gains
  // or loses the behavior.
  void AttachBehaviors();
  // The page is complete: each attached behavior hears document-ready once; behaviors attached
  // later hear it right after content-ready.
  void DocumentReady();
  // Detaches the behaviors of the element and everything under it.
  void DetachBehaviors(DomNode* subtree);
  // The names of the behaviors attached to the element, in attach order.
  std::vector<std::string> BehaviorNames(const DomNode* node) const;
  // The element's style attribute changed (DomNode::SetAttribute calls it).
  void StyleChanged(DomNode* node);
  // The members attached behaviors offer on their element's script object.
  bool FindBehaviorMember(DomNode* node, BSTR name, DWORD grfdex, DISPID* id);
  bool IsBehaviorMember(DISPID id) const;
  HRESULT InvokeBehaviorMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* error);
  // A property of the element changed through script (an attribute, a style property,
  // className, an expando): its behaviors and then its "onpropertychange" handlers hear an
  // event whose propertyName is the name script used ("style.vyrDisabled" for a style
  // property). A change made while the element's own change is being heard is not reported
  // again, so handlers that set properties cannot recurse.
  void PropertyChanged(DomNode* node, const std::string& propertyName);
  // An event a behavior fires at its element (IElementBehaviorSite::FireElementEvent).
  HRESULT FireBehaviorEvent(DomNode* node, const std::string& name, bool bubble, const VARIANT* data,
                            VARIANT* returnValue);

 private:
  Document() = default;
  // Runs page code named `source` (its errors' file): a failure goes to the page's error
  // handling as a script element's does; false when it failed.
  bool ExecPageScript(const std::string& code, const std::u16string& language, const std::string& source);
  // Parses the page's markup into the tree under a new document node.
  void Build(const std::string& html);
  // Parses a page's markup into the tree under the document node.
  void ParsePage(const std::string& html);
  // Parses markup as a fragment of a body and adds what it makes to `into`'s children.
  void ParseFragment(DomNode* into, const std::string& html);
  DomNode* NewNode(DomNode::Kind kind);
  // ScriptWindowSite: the window object's requests go to the browser.
  IDispatch* OpenWindow(const std::string& url, const std::string& name, const std::string& features) override;
  bool ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                  VARIANT* result) override;
  void CloseWindow() override;
  void StatusTextChanged(const std::string& text) override;
  void TravelHistory(int steps) override;
  int HistoryLength() const override;
  void PlaceWindow(long left, long top, long width, long height) override;
  ScreenRect WindowRect() const override;
  void FocusWindow() override;
  void PrintPage() override;
  std::string PageOrigin() const override { return Origin(); }
  std::string OriginOfAddress(const std::string& url) const override;
  IDispatch* SharedWindow() override { return WindowObject(); }
  bool ReadSelection(ScriptSelection* selection) override;
  void ClearSelection() override;
  int userClicks_ = 0;  // clicks of the user's being handled now
  bool choosingFiles_ = false;  // a file field's chooser is up
  // The top page's window, which owns a file field's chooser.
  HWND FileChooserOwner();

  std::vector<std::unique_ptr<DomNode>> nodes_;  // owns every node, live or detached (null: adopted away)
  std::shared_ptr<DocumentLink> link_;
  std::string readyState_ = "loading";
  int uniqueNumbers_ = 0;
  // The page's parser runs scripts (RunParserScripts): the running one and the last node it
  // wrote; a document opened for writing after that, and what was written into it.
  int RunParserScripts();
  bool parsing_ = false;
  DomNode* currentScript_ = nullptr;
  DomNode* writtenAfter_ = nullptr;
  bool openForWriting_ = false;
  std::string written_;
  Document* maker_ = nullptr;  // the document whose script made this one (createHTMLDocument)
  std::vector<std::unique_ptr<Document>> made_;  // documents this one's script made
  bool xml_ = false;
  Document* NewMadeDocument();
  DomNode* root_ = nullptr;
  std::string url_;
  std::unique_ptr<ScriptEngine> engine_;
  DocumentSite* site_ = nullptr;
  ResourceFetcher fetcher_;
  ResourceFetcher scriptFetcher_;
  PageRights rights_ = PageRights::kApplication;
  std::function<bool(const std::string& url)> scriptSourceCheck_;
  ScriptErrorHandler scriptErrorHandler_;
  std::vector<std::string> scriptErrors_;
  bool scriptsStopped_ = false;
  bool unloaded_ = false;
  std::map<DomNode*, ComPtr<IDispatchEx>> wrappers_;
  ComPtr<IDispatchEx> documentObject_;
  ComPtr<IDispatchEx> windowObject_;
  void FollowLink(DomNode* anchor);
  // A click on the element as the user makes it (or script, with `byUser` false): a checkbox or
  // radio button changes, the event, change, then a label's control is clicked, a button
  // submits or resets its form, a link is followed. A drop-down list opens or closes only for
  // a click on itself (`onTheControl`), not for one its label passes on.
  void ClickWithDefault(DomNode* target, const EventDetails& details, bool byUser = true, bool onTheControl = true);
  // A key event of the user's: its handlers act for the user, as a click's do.
  bool BubbleKeyEvent(DomNode* node, const std::string& name, const EventDetails& details);
  // The control a click on `target` inside a label clicks (the label's "for" element, else the
  // first control inside it); null outside a label, or when the click is on the control.
  DomNode* LabelControl(DomNode* target);
  // The radio buttons of `node`'s group in the page's order (itself alone without a name);
  // empty when it is no radio button.
  std::vector<DomNode*> RadioGroup(DomNode* node);
  // Moves the focus, with blur and focusout on the element that had it and focus and focusin on
  // the one that gets it.
  void MoveFocus(DomNode* to);
  // The bubbling half of a focus change ("onfocusin", "onfocusout") on `node`; `related` is the
  // element the focus came from or goes to.
  void FireFocusBubble(DomNode* node, const char* key, DomNode* related);
  // Form controls as the user works them (form_controls.cpp).
  static DomNode* SelectOf(DomNode* node);
  bool OpenListRect(layout::Rect* rect, int* first, int* rows);
  void OpenSelectList(DomNode* select);
  void CloseSelectList();
  // Chooses the option (kept inside the list) and tells the page when the choice changed.
  void ChooseOption(DomNode* select, int index);
  // A press while a list is open: true when it chose an option from the list.
  bool PressOpenList(int clientX, int clientY);
  // A click that reached a drop-down list opens or closes its list.
  void ClickFormControl(DomNode* target);
  // The keys of a focused list; true when the key was used.
  bool FormControlKey(int virtualKey, bool shift = false, bool ctrl = false);
  // A character typed into a focused list selects the next option that starts with it; true
  // when the character was the list's.
  bool FormControlChar(char32_t character);
  // A press on an option of a list box selects it (Ctrl toggles it, Shift selects the range
  // from the last one pressed, in a multiple-choice list); a drag with the button held goes on
  // selecting the rows it passes.
  void PressListBox(DomNode* target, bool shift, bool ctrl);
  void DragListBox(int clientX, int clientY);
  // Selects `index` of a list box as the user's press or key asks: alone, toggled, or as the
  // range from the anchor; scrolls it into the rows shown, and tells the page of a change.
  void PickListRow(DomNode* select, int index, bool extend, bool toggle);
  void ScrollListRowIntoView(DomNode* select, int index);
  DomNode* listDrag_ = nullptr;
  void PaintOpenList(uint32_t* pixels, int width, int height, int stride);
  // The dotted ring around the focused control or link while the window has the keyboard.
  void PaintFocusRing(uint32_t* pixels, int width, int height, int stride);
  bool OutlineShown(DomNode* node);
  void ScrollByKey(int virtualKey, bool shift, bool ctrl);
  DomNode* openList_ = nullptr;
  int listFirst_ = 0;
  DomNode* closedByPress_ = nullptr;
  // Runs the node's handlers for the event `key` ("onclick") with the given event object.
  bool FireEventWith(DomNode* node, const std::string& key, IDispatchEx* event);
  std::unique_ptr<layout::PageLayout> layout_;
  // The border boxes last reported to the elements that listen for their changes (page
  // coordinates; an element not displayed has an empty box), and what the report saw.
  struct ReportedBox {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::map<const DomNode*, ReportedBox> reportedBoxes_;
  uint64_t reportedVersion_ = 0;
  bool geometryChanged_ = true;  // the view's size or an element's scroll moved boxes
  std::vector<DomNode*> scrolledByScript_;
  std::vector<DomNode*> waitingImages_;  // img elements whose load event is to come, in order
  void StopWaitingForImages();
  bool ListensForLayout(const DomNode* node) const;
  std::string laidOutHtml_;
  uint64_t treeVersion_ = 0;
  uint64_t laidOutVersion_ = 0;
  int viewWidth_ = 800;
  int viewHeight_ = 600;
  int scrollLeft_ = 0;
  int scrollTop_ = 0;
  int screenLeft_ = 0;
  int screenTop_ = 0;
  bool screenPlaceSet_ = false;
  DomNode* hover_ = nullptr;
  DomNode* pressed_ = nullptr;
  DomNode* scrollOrigin_ = nullptr;  // what the user last pressed: the keys scroll the box around it
  int heldButtons_ = 0;  // the mouse buttons down now (kMouseLeft | ...)
  DomNode* captured_ = nullptr;  // the element that holds the pointer
  bool containerCapture_ = true;
  // Where a pointer event over `under` goes: to it, or to the element that holds the pointer.
  DomNode* CaptureTarget(DomNode* under);
  // A press while an element holds the pointer: true when it was the holder's.
  bool CapturedPress(int clientX, int clientY, int button);
  // The frame whose page (or a page inside it) holds the pointer; null when none does.
  DomNode* CapturingFrame();
  DomNode* focused_ = nullptr;
  bool windowFocused_ = true;  // the page's window, or a control inside it, has the keyboard
  // The focused field's value when it got the focus: leaving it changed fires change.
  std::string focusValue_;
  // A cancelled key down takes its character's key press and typing with it.
  bool keyPressSuppressed_ = false;
  InputModifiers inputModifiers_;
  // The window's listeners (window.addEventListener): they hear window events, and the events
  // that bubble, after the document (dom_events.cpp).
  std::vector<DomNode::Listener> windowListeners_;
  std::map<std::string, std::vector<ComPtr<IDispatch>>> windowHandlers_;
  void InstallWindowListeners();
  void RunWindowListeners(const std::string& type, IDispatchEx* event, int phase);
  // Runs the window's attached handlers of `key` ("onload") in the order they were attached,
  // with the window as `this` (`event` made for them when null); false when one returned false
  // or set the event's returnValue to false.
  bool RunWindowAttached(const std::string& key, IDispatchEx* event);
  // The window's handler of `key` set by script ("window.onload = f"), called with `event` (one
  // of the key's type made for it when null) and `self` as this; false when it returned false.
  bool CallWindowHandler(const std::string& key, IDispatchEx* event, IDispatch* self);
  // A script error the page hears after window.onerror: its handlers attached for onerror, as
  // window.onerror is called, and its listeners of "error"; true when one kept it.
  bool HearError(const std::u16string& message, const std::string& source, int line);
  // An element whose scroll bar thumb the pointer holds, which of its bars, and where on the
  // thumb it holds it.
  DomNode* scrollDrag_ = nullptr;
  bool scrollDragVertical_ = true;
  int scrollDragOffset_ = 0;
  bool PressScrollbar(int clientX, int clientY);
  // The arrow button of a bar the pointer holds down: the box whose bar it is (null: the
  // view's), which way and how far each of its steps moves the content.
  struct HeldArrow {
    DomNode* box = nullptr;
    bool vertical = true;
    int step = 0;
  };
  std::optional<HeldArrow> heldArrow_;
  // Moves the content by the held arrow's step; the box or view hears its scroll.
  void StepHeldArrow();
  // The view's own bar whose thumb the pointer holds, and where on the thumb.
  enum class ViewDrag { kNone, kVertical, kHorizontal };
  ViewDrag viewDrag_ = ViewDrag::kNone;
  int viewDragOffset_ = 0;
  bool PressViewScrollbar(int clientX, int clientY);
  void DragViewScrollbar(int clientX, int clientY);
  // Whether the host, the page and the frame showing it let the view show scroll bars.
  bool WantsViewScrollbars();
  // Whether the page (or the frame showing it) asks for a view without bars, which the user's
  // wheel and keys then leave where it is; its script still scrolls it.
  bool PageFixesView();
  bool viewScrollbarsAllowed_ = true;
  bool lookChanged_ = false;
  // Behaviors of the elements (behavior_attach.cpp).
  struct AttachedBehavior {
    std::string name;
    ComPtr<IElementBehavior> behavior;
    ComPtr<IElementBehaviorSite> site;
    bool documentReady = false;
    // The painter's border box size when it was last told of one, and the view rectangle an
    // overlay was last told it moved to.
    SIZE paintedSize{-1, -1};
    RECT overlayPlace{0, 0, -1, -1};
  };
  struct BehaviorMember {
    DomNode* node;
    std::string behaviorName;
    DISPID inner;
  };
  ComPtr<IElementBehaviorFactory> behaviorFactory_;
  std::vector<std::pair<std::string, std::string>> tagBehaviors_;
  // The host's style sheet: it styles the page beneath the page's own sheets.
  std::string hostCss_;
  std::map<DomNode*, std::vector<AttachedBehavior>> behaviors_;
  std::vector<BehaviorMember> behaviorMembers_;
  std::vector<DomNode*> propertyChanging_;
  bool behaviorsStarted_ = false;
  bool documentReady_ = false;
  std::map<const DomNode*, std::unique_ptr<Document>> frames_;
  Document* frameParent_ = nullptr;  // the document whose frame shows this one
  FrameHost* frameHost_ = nullptr;
  std::string frameSource_;  // the address the frame asked for (its page may be at another)
  std::unique_ptr<FrameSite> frameSite_;
  // Loads `url` into the frame as a page with `asker` rights would open it; `source` is the
  // frame's own address it stands for.
  Document* ShowInFrame(DomNode* frame, const std::string& url, const std::string& source, PageRights asker,
                        const BindRequest& request = BindRequest{});
  // A link's target names a window of this page's frames (or "_self", "_parent", "_top"): the
  // page there goes to `url`; false when the name is no such window.
  bool FollowLinkToTarget(const std::string& target, const std::string& url);
  friend class FrameSite;
  // Frame pages alive in the tree of frames under a top page (kept by the top page), and the
  // top page that counts this one.
  int framePages_ = 0;
  Document* countedIn_ = nullptr;
  // Frames whose page could not be had, with the address that failed: asked again only for
  // another address.
  std::map<const DomNode*, std::string> failedFrames_;
  uint64_t framesCheckedVersion_ = ~uint64_t{0};
  // Whether the frame shows the page its address names now (none for a frame without one).
  bool FrameIsCurrent(const DomNode* frame) const;
  // Loads the pages of frames script added or pointed elsewhere since the last look, in this page
  // and in the pages of its frames.
  void LoadChangedFrames();
  // Frame pages replaced or dropped while script ran (theirs may be on the stack): they go
  // once no script runs.
  std::vector<std::unique_ptr<Document>> retiredFrames_;
  void RetireFrame(std::unique_ptr<Document> page);
  // The frame whose page has the keyboard (the user last pressed inside it); null: this page.
  DomNode* focusedFrame_ = nullptr;
  // The frame a pointer press went into, which gets the moves and the release that follow; the
  // frame last under the pointer.
  DomNode* pointerFrame_ = nullptr;
  DomNode* hoverFrame_ = nullptr;
  // The frame under a view point whose page takes the pointer there (`x`, `y` made the frame
  // page's); null when the point is on this page itself.
  DomNode* FrameAt(int clientX, int clientY, int* x, int* y);
  bool FrameViewPoint(DomNode* frame, int clientX, int clientY, int* x, int* y);
  // The page of a frame that is to take input, with this page's modifier keys; null without.
  Document* InputFrame(DomNode* frame);
  // Whether the pointer at the view point is the business of a frame's page (*page, at the
  // point *x, *y of its view): the frame under it, or the one a press went into.
  bool PointerIntoFrame(int clientX, int clientY, int* x, int* y, Document** page);
  // The tree versions of the frames' pages as they were last painted.
  std::map<const Document*, uint64_t> paintedFrames_;
  void PaintFrames(uint32_t* pixels, int width, int height, int stride);
  bool FramesChanged();
  std::vector<std::string> WantedBehaviors(const DomNode* node) const;
  void AttachBehaviorsOf(DomNode* node);
  void DetachOne(DomNode* node, AttachedBehavior& attached);
  // Lets the element's behaviors see the event first; false when one cancelled it.
  bool BehaviorsSeeEvent(DomNode* node, const std::string& key, IDispatchEx* event);
  // Lets the behaviors that paint draw over their elements in the painted view; resized
  // painters and moved overlays hear of it first.
  void PaintBehaviors(uint32_t* pixels, int width, int height, int stride);
  // View rectangles of elements whose painters replace their content (z-order "replace-all"
  // or "replace-content"): the page leaves their text to the painter.
  std::vector<layout::Rect> ReplacedContentAreas();
  // Whether the element's painters that hit-test take the view point (all do when none asks).
  bool PaintersHit(DomNode* node, int clientX, int clientY);
  friend struct DocumentBuilder;
  // The carets and selections of the text fields (field_editing.cpp).
  std::shared_ptr<FieldEditing> fieldEditing_;
  friend class FieldEditor;
  // The user's selection of the page's text (text_selection.cpp).
  std::shared_ptr<TextSelecting> textSelecting_;
  friend class TextSelection;
};

// The parts of an address as a location or a link reads them: scheme with its colon, host
// (with port), host name, port, path, query with its "?" and fragment with its "#" (each empty
// when absent). An address of the container's own scheme ("vyr:C:\app\page.html") has no
// host: its path is what follows the scheme.
struct AddressParts {
  std::string protocol, host, hostname, port, pathname, search, hash;
};
AddressParts SplitAddress(const std::string& url);

// `relative` against the address `base` (a page's, a style sheet's).
std::string Combine(const std::string& base, const std::string& relative);

// The text without the white space (space, tab, line breaks) it begins and ends with.
std::string TrimWhitespace(const std::string& text);

// The text with its %XX escapes decoded (an address as a page reads it unencoded).
std::string PercentDecoded(const std::string& text);

// Whether the address's scheme is "javascript:" (its code runs in a page instead of loading).
bool IsScriptAddress(const std::string& url);

// Loaded bytes as UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 behind its mark
// (either byte order) is converted; anything else is taken as it is.
std::string DecodeContentBytes(const std::string& bytes);

// UTF-8 <-> UTF-16 for the engine boundary (invalid bytes become U+FFFD).
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// Text and number views of VARIANTs that DOM members accept.
std::string VariantText(const VARIANT& value);
void SetVariantText(VARIANT* out, const std::string& text);

}  // namespace platform::html
