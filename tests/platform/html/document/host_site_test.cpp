// The browser asks its host before it acts by itself: print, preview, page setup and find go
// to the host's command target, a right-click to its context-menu handler, keys to its UI
// handler, and a failing script to its command target, which may stop the page's scripts.
#include <gtest/gtest.h>

#include <map>

#include "platform/html/document/browser.h"
#include "platform/html/layout/page_layout.h"
#include "platform/user/input.h"
#include "platform/user/popup_menu.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "tests/platform/html/document/memory_protocol.h"

namespace platform::html {
namespace {

// One map for the whole process, keyed by full address such as "site:p.html" and holding that
// page's HTML. The protocol handler registered in SetUp reads it when a load starts, so a test
// must put its page in before it navigates.
std::map<std::string, std::string>& SitePages() {
  static std::map<std::string, std::string> pages;
  return pages;
}

// Reads a property late bound, as script does: the name is turned into a DISPID, then fetched with
// a property get. A null object or an unknown name gives "?", so a missing element or event shows
// up in the log text instead of crashing the test.
std::string Text(IDispatch* object, const char16_t* name) {
  // GetIDsOfNames takes non-const strings, so the literal is copied into a buffer of its own
  // first.
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  if (object == nullptr || FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return "?";
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT v;
  VariantInit(&v);
  object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  std::string s = v.vt == VT_DISPATCH ? "object" : VariantText(v);
  if (v.vt == VT_DISPATCH && std::u16string(name) != u"parentWindow" && std::u16string(name) != u"event") s = "object";
  VariantClear(&v);
  return s;
}

// The same lookup as Text, but it hands the object itself to the caller, who must Release it. A
// null object gives null, so lookups can be chained without a check between them.
IDispatch* Object(IDispatch* object, const char16_t* name) {
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  if (object == nullptr || FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return nullptr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT v;
  VariantInit(&v);
  object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  // A value of another type, a string for instance, may own memory, and nobody else will free it
  // once this returns null.
  if (v.vt != VT_DISPATCH) {
    VariantClear(&v);
    return nullptr;
  }
  return v.pdispVal;  // the caller's reference
}

// A host that records what it is asked and answers as told.
class FakeSite : public IDocHostUIHandler2, public IOleCommandTarget {
 public:
  // With commandTarget off the host denies having a command target while it stays a UI handler.
  // Both bases carry an IUnknown of their own, so IID_IUnknown is tied to one of them and gives
  // the same pointer at each call, as COM identity requires.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDocHostUIHandler || iid == IID_IDocHostUIHandler2) {
      *out = static_cast<IDocHostUIHandler2*>(this);
    } else if (iid == IID_IOleCommandTarget && commandTarget) {
      *out = static_cast<IOleCommandTarget*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The count is kept for checking only. The site is a member of the fixture, so Release deletes
  // nothing even at zero.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Logs the menu's number, the point and the id of the element clicked, for example "menu 0 3,4
  // bold". The id is read through IDispatch, so the entry also shows that the browser passed the
  // right element.
  HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown*, IDispatch* object) override {
    log.push_back("menu " + std::to_string(id) + " " + std::to_string(point->x) + "," + std::to_string(point->y) +
                  " " + Text(object, u"id"));
    return menuAnswer;
  }
  HRESULT GetHostInfo(DOCHOSTUIINFO*) override { return E_NOTIMPL; }
  HRESULT ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  HRESULT HideUI() override { return S_OK; }
  HRESULT UpdateUI() override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  // The key is logged whether it is kept or not, so a test can see that the host was asked. S_OK
  // keeps the key; E_NOTIMPL leaves it to the browser.
  HRESULT TranslateAccelerator(MSG* message, const GUID*, DWORD) override {
    log.push_back("key " + std::to_string(message->wParam));
    return message->wParam == keptKey ? S_OK : E_NOTIMPL;
  }
  HRESULT GetOptionKeyPath(LPOLESTR*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDropTarget(IDropTarget*, IDropTarget**) override { return E_NOTIMPL; }
  HRESULT GetExternal(IDispatch**) override { return E_NOTIMPL; }
  HRESULT TranslateUrl(DWORD, OLECHAR*, OLECHAR**) override { return S_OK; }
  HRESULT FilterDataObject(IDataObject*, IDataObject**) override { return S_OK; }
  HRESULT GetOverrideKeyPath(LPOLESTR*, DWORD) override { return E_NOTIMPL; }
  HRESULT QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return OLECMDERR_E_UNKNOWNGROUP; }
  // Each command becomes one log entry, "exec 6" for print, and gets the answer the test set
  // beforehand. The command numbers mean something only within their group, so the group is
  // checked first.
  HRESULT Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) override {
    EXPECT_TRUE(group != nullptr && *group == CGID_DocHostCommandHandler);
    std::string entry = "exec " + std::to_string(command);
    // The error does not travel in the arguments: they carry the document, and the details are on
    // its window's current event. They have to be read during this call, since window.event is
    // null again once the report is over.
    if (command == OLECMDID_SHOWSCRIPTERROR && in != nullptr && in->vt == VT_DISPATCH) {
      IDispatch* window = Object(in->pdispVal, u"parentWindow");
      IDispatch* event = Object(window, u"event");
      entry += " " + Text(event, u"errorMessage") + " @" + Text(event, u"errorUrl") + " code " +
               Text(event, u"errorCode");
      // Object gave a reference for each of these. The event can be null, and so can the window,
      // if a lookup failed.
      if (event) event->Release();
      if (window) window->Release();
      // The answer about the page's scripts goes back through the out variant, apart from the
      // HRESULT: VARIANT_TRUE lets them go on, 0 (VARIANT_FALSE) stops them.
      if (out) {
        out->vt = VT_BOOL;
        out->boolVal = scriptsGoOn ? VARIANT_TRUE : 0;
      }
    }
    log.push_back(entry);
    return execAnswer;
  }

  // Starts at 1 for the fixture's own hold; TearDown expects to find exactly that again.
  ULONG refs = 1;
  // Read at each QueryInterface. A test that turns it off after SetClientSite therefore relies on
  // the browser asking for the command target anew at each command.
  bool commandTarget = true;
  HRESULT menuAnswer = E_NOTIMPL;
  HRESULT execAnswer = S_OK;
  // The default 0 matches none of the keys the tests send, so the host keeps nothing unless told
  // to.
  WPARAM keptKey = 0;
  bool scriptsGoOn = true;
  std::vector<std::string> log;
};

class HostSiteBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNameSpace("site", [] {
      // The factory makes a new handler each time it runs, because a MemoryProtocol holds the
      // bytes of one page and how far they have been read.
      return std::make_unique<MemoryProtocol>([](const std::string& url, std::string* mime, std::string* bytes) {
        auto it = SitePages().find(url);
        // False makes the handler report INET_E_RESOURCE_NOT_FOUND, so an address missing from the
        // map is a failed load and not an empty page.
        if (it == SitePages().end()) return false;
        *mime = "text/html";
        *bytes = it->second;
        return true;
      });
    });
    SitePages().clear();
    user::ResetInput();
  }
  void TearDown() override {
    browser.Advise(nullptr);  // a test's own sink is gone by now
    // Must come before the count is checked: until the site is taken away the browser still holds
    // its reference.
    browser.SetClientSite(nullptr);
    EXPECT_EQ(site.refs, 1u);  // the browser gave back its reference
    user::ResetInput();
    UnregisterNameSpace("site");
  }
  std::string Eval(const char16_t* code) { return EvalText(browser, code); }
  // Carries the key alone. Whether Ctrl is down is not in the message; tests set that with
  // user::SetKeyDown.
  MSG Key(WPARAM key) {
    MSG m{};
    m.message = WM_KEYDOWN;
    m.wParam = key;
    return m;
  }
  // Declared before the browser, so it is destroyed after it and outlives any use the browser
  // makes of its host.
  FakeSite site;
  WebBrowser browser;
};

TEST_F(HostSiteBrowserTest, PrintPreviewSetupAndFindAskTheHostFirst) {
  SitePages()["site:p.html"] = "<p>x</p>";
  EXPECT_EQ(browser.ExecWB(OLECMDID_PRINT, 0), E_FAIL);  // nothing to print yet
  ASSERT_EQ(browser.Navigate2("site:p.html"), S_OK);
  // Without a host the browser shows its own dialogs.
  browser.ExecWB(OLECMDID_PRINT, 0);
  browser.ExecWB(OLECMDID_FIND, 0);
  EXPECT_EQ(browser.OwnUiShown(), (std::vector<std::string>{"print", "find"}));
  browser.ClearOwnUiShown();
  // FakeSite has two interface bases, so the cast names the one whose pointer the browser gets;
  // the command target is then reached through QueryInterface.
  browser.SetClientSite(static_cast<IDocHostUIHandler2*>(&site));
  // In each row the host is asked once, and what it answers decides whether the browser's own
  // dialog follows. Print answered with S_OK shows nothing more; preview answered with E_FAIL
  // shows "preview", just as OLECMDERR_E_NOTSUPPORTED does for the others.
  struct Case { DWORD command; HRESULT answer; const char* asked; const char* own; };
  const Case kCases[] = {
      {OLECMDID_PRINT, S_OK, "exec 6", nullptr},
      {OLECMDID_PRINT, OLECMDERR_E_NOTSUPPORTED, "exec 6", "print"},
      {OLECMDID_PRINTPREVIEW, S_OK, "exec 7", nullptr},
      {OLECMDID_PRINTPREVIEW, E_FAIL, "exec 7", "preview"},
      {OLECMDID_PAGESETUP, OLECMDERR_E_NOTSUPPORTED, "exec 8", "pagesetup"},
      {OLECMDID_FIND, S_OK, "exec 42", nullptr},
      {OLECMDID_FIND, OLECMDERR_E_NOTSUPPORTED, "exec 42", "find"},
  };
  for (const Case& c : kCases) {
    site.log.clear();
    browser.ClearOwnUiShown();
    site.execAnswer = c.answer;
    // S_OK comes back whichever side did the work: the host's refusal is not passed on to the
    // caller.
    EXPECT_EQ(browser.ExecWB(c.command, 0), S_OK);
    EXPECT_EQ(site.log, std::vector<std::string>{c.asked}) << c.command;
    // A null name stands for no dialog and has to become an empty list, since a std::string cannot
    // be built from null.
    EXPECT_EQ(browser.OwnUiShown(), c.own ? std::vector<std::string>{c.own} : std::vector<std::string>{}) << c.command;
  }
  // A host without a command target leaves the browser to itself.
  site.commandTarget = false;
  browser.ClearOwnUiShown();
  browser.ExecWB(OLECMDID_PRINT, 0);
  EXPECT_EQ(browser.OwnUiShown(), std::vector<std::string>{"print"});
}

TEST_F(HostSiteBrowserTest, RightClickAsksThePageThenTheHost) {
  SitePages()["site:m.html"] =
      "<body><p id='para'>t <b id='bold'>b</b></p><img id='pic' src='x.png'><input id='field'>"
      "<table id='grid'><tr><td id='cell'>c</td></tr></table><a id='link' href='l.html'>l</a>"
      "<div id='mine' oncontextmenu='return false'>own</div></body>";
  browser.SetClientSite(static_cast<IDocHostUIHandler2*>(&site));
  ASSERT_EQ(browser.Navigate2("site:m.html"), S_OK);
  Document* doc = browser.document();
  // The menu's number follows from the kind of element: 0 for plain text, 1 for a picture, 2 for a
  // field, 3 for a table cell and 5 for a link.
  struct Case { const char* id; const char* asked; };
  const Case kCases[] = {{"bold", "menu 0 3,4 bold"}, {"pic", "menu 1 3,4 pic"},   {"field", "menu 2 3,4 field"},
                         {"cell", "menu 3 3,4 cell"}, {"link", "menu 5 3,4 link"}};
  for (const Case& c : kCases) {
    site.log.clear();
    browser.ClearOwnUiShown();
    site.menuAnswer = E_NOTIMPL;
    // True means that the browser showed a menu of its own. A host that took over, a page that
    // cancelled and a null element all give false.
    EXPECT_TRUE(browser.ContextMenu(doc->GetElementById(c.id), POINT{3, 4})) << c.id;
    EXPECT_EQ(site.log, std::vector<std::string>{c.asked});
    // Cuts "menu 0 3,4 bold" down to "menu 0", the name under which the browser notes its own
    // menu. Six characters are enough while the numbers have one digit.
    std::string kind = std::string(c.asked).substr(0, 6);
    EXPECT_EQ(browser.OwnUiShown(), std::vector<std::string>{kind});
    // The host's S_OK means it took care of the menu: the browser shows none.
    site.menuAnswer = S_OK;
    EXPECT_FALSE(browser.ContextMenu(doc->GetElementById(c.id), POINT{3, 4}));
  }
  // The page's own handler cancels before the host is asked.
  site.log.clear();
  browser.ClearOwnUiShown();
  EXPECT_FALSE(browser.ContextMenu(doc->GetElementById("mine"), POINT{0, 0}));
  EXPECT_TRUE(site.log.empty());
  EXPECT_TRUE(browser.OwnUiShown().empty());
  EXPECT_FALSE(browser.ContextMenu(nullptr, POINT{0, 0}));
  // The user's right button released over an element asks the same, at the pointer on the
  // screen; over the page's own menu nothing is asked.
  doc->SetViewSize(400, 300);
  // Places the view's corner at 100,50 on the screen, so a release at x in the view must reach the
  // host as 100 + x.
  doc->SetScreenPlace(100, 50);
  site.log.clear();
  // The log is not cleared between the two. Finding a single entry after "field" thus also proves
  // that the click on "mine" asked nothing.
  for (const char* id : {"mine", "field"}) {
    layout::ElementBox box;
    ASSERT_TRUE(doc->ElementBox(doc->GetElementById(id), &box)) << id;
    doc->PointerDown(box.border.x + 2, box.border.y + 3, kMouseRight);
    doc->PointerUp(box.border.x + 2, box.border.y + 3, kMouseRight);
    if (std::string(id) == "field") {
      EXPECT_EQ(site.log, std::vector<std::string>{"menu 2 " + std::to_string(100 + box.border.x + 2) + "," +
                                                   std::to_string(50 + box.border.y + 3) + " field"});
    }
  }
}

// Where the host leaves the menu to the browser, a text field's own menu offers what its keys
// do there and does it: Select all, Cut, Copy and Clear a selection, Undo an edit; a password's
// text is never cut or copied and a read-only field's never changed.
TEST_F(HostSiteBrowserTest, ATextFieldsOwnMenuEditsItAsItsKeysDo) {
  SitePages()["site:f.html"] =
      "<body><input id='f' value='hello world'><input id='p' type='password' value='secret'>"
      "<input id='r' readonly value='kept'></body>";
  browser.SetClientSite(static_cast<IDocHostUIHandler2*>(&site));
  ASSERT_EQ(browser.Navigate2("site:f.html"), S_OK);
  Document* doc = browser.document();
  std::string shown, choose;
  // Stands in for the real popup. It writes down the items joined by "|", with "-" for one without
  // text, and picks the item whose text is in choose. If that is not offered it returns 0, as when
  // the user closes the menu.
  user::SetPopupMenuRunner([&](HWND, const std::vector<user::PopupMenuItem>& items, POINT) -> UINT {
    shown.clear();
    UINT chosen = 0;
    for (const user::PopupMenuItem& item : items) {
      shown += (shown.empty() ? "" : "|") + (item.text.empty() ? std::string("-") : item.text);
      if (item.text == choose) chosen = item.command;
    }
    return chosen;
  });
  // The runner holds references to this test's locals, so it must be gone before they are.
  // Declared after them, this is destroyed first, also when the test returns early.
  struct Reset {
    ~Reset() { user::SetPopupMenuRunner(nullptr); }
  } reset;
  // The steps build on each other, as each starts from the text and selection the one before left.
  // In "f", Limpar empties the selected text, Desfazer brings back "hello world" with its
  // selection, and so Recortar is offered next and empties it again. The password's Recortar and
  // the read-only field's Limpar are not in their menus, so the runner picks nothing and the
  // values stay.
  struct Step {
    const char* id;
    const char* choose;
    const char* shown;
    const char* value;
  } steps[] = {
      {"f", "Selecionar tudo", "Selecionar tudo", "hello world"},
      {"f", "Limpar", "Recortar|Copiar|Limpar|-|Selecionar tudo", ""},
      {"f", "Desfazer", "Desfazer|-|Selecionar tudo", "hello world"},
      // Undo put back the selection the edit took: it is cut.
      {"f", "Recortar", "Recortar|Copiar|Limpar|-|Selecionar tudo", ""},
      {"p", "Selecionar tudo", "Selecionar tudo", "secret"},
      {"p", "Recortar", "Limpar|-|Selecionar tudo", "secret"},
      {"r", "Selecionar tudo", "Selecionar tudo", "kept"},
      {"r", "Limpar", "Copiar|-|Selecionar tudo", "kept"},
  };
  for (const Step& s : steps) {
    choose = s.choose;
    EXPECT_TRUE(browser.ContextMenu(doc->GetElementById(s.id), POINT{1, 1})) << s.id << " " << s.choose;
    EXPECT_EQ(shown, s.shown) << s.id << " " << s.choose;
    EXPECT_EQ(Eval((u"document.getElementById('" + Utf8ToUtf16(s.id) + u"').value").c_str()), s.value)
        << s.id << " " << s.choose;
    // Opening the menu also moves the focus to the field, as a press on it would.
    EXPECT_EQ(Eval(u"document.activeElement.id"), s.id);
  }
}

TEST_F(HostSiteBrowserTest, KeysGoToTheHostThenToTheBrowsersAccelerators) {
  SitePages()["site:k.html"] = "<p>keys</p>";
  browser.SetClientSite(static_cast<IDocHostUIHandler2*>(&site));
  struct Loads : WebBrowserEvents {
    void DocumentComplete(const std::string&) override { ++count; }
    int count = 0;
  } loads;
  browser.Advise(&loads);
  ASSERT_EQ(browser.Navigate2("site:k.html"), S_OK);
  // F5 reloads the page.
  MSG f5 = Key(0x74);
  EXPECT_EQ(browser.TranslateAccelerator(&f5), S_OK);
  // One for the navigation and one for the reload.
  EXPECT_EQ(loads.count, 2);
  // A key the host keeps never reaches the browser's accelerators.
  site.keptKey = 0x74;
  // The result is S_OK whether the host or the browser took the key, so the unchanged count is
  // what tells them apart.
  EXPECT_EQ(browser.TranslateAccelerator(&f5), S_OK);
  EXPECT_EQ(loads.count, 2);
  site.keptKey = 0;
  user::SetKeyDown(VK_CONTROL, true);
  // The host sees each key first. Ctrl+P and Ctrl+F then come back to it as commands, "key 80"
  // before "exec 6"; 'L' and 0x6B are dealt with by the browser without a command to the host. 'A'
  // is no accelerator here, and S_FALSE leaves it to the caller.
  struct Case { WPARAM key; HRESULT result; std::vector<std::string> host; };
  const Case kCases[] = {
      {'P', S_OK, {"key 80", "exec 6"}},  {'F', S_OK, {"key 70", "exec 42"}},
      {'L', S_OK, {"key 76"}},            {0x6B, S_OK, {"key 107"}},
      {'A', S_FALSE, {"key 65"}},
  };
  for (const Case& c : kCases) {
    site.log.clear();
    MSG m = Key(c.key);
    EXPECT_EQ(browser.TranslateAccelerator(&m), c.result) << c.key;
    EXPECT_EQ(site.log, c.host) << c.key;
  }
  // The key state is shared, so Ctrl has to be let go before the plain letter is tried.
  user::SetKeyDown(VK_CONTROL, false);
  MSG plain = Key('P');
  EXPECT_EQ(browser.TranslateAccelerator(&plain), S_FALSE);  // a letter without Ctrl is typing
  MSG character{};
  character.message = WM_CHAR;
  character.wParam = 'p';
  EXPECT_EQ(browser.TranslateAccelerator(&character), S_FALSE);
  EXPECT_EQ(browser.TranslateAccelerator(nullptr), E_INVALIDARG);
}

TEST_F(HostSiteBrowserTest, ScriptErrorsGoToTheCommandTargetWhichMayStopThePage) {
  SitePages()["site:e.html"] =
      "<script>var before = 1;</script><script>throw new Error('broken');</script>"
      "<script>var after = 2;</script><body onload='window.loaded = 1'></body>";
  browser.SetClientSite(static_cast<IDocHostUIHandler2*>(&site));
  ASSERT_EQ(browser.Navigate2("site:e.html"), S_OK);
  // One failing script makes one report, and the scripts around it add none.
  ASSERT_EQ(site.log.size(), 1u);
  EXPECT_NE(site.log[0].find("exec 40"), std::string::npos);
  EXPECT_NE(site.log[0].find("broken"), std::string::npos) << site.log[0];
  EXPECT_NE(site.log[0].find("@site:e.html"), std::string::npos) << site.log[0];
  // With the host's consent the later script and the load handler both ran, and the error's event
  // is no longer the window's current one.
  EXPECT_EQ(Eval(u"typeof after + ' ' + typeof loaded + ' ' + (window.event === null)"), "number number true");
  // VARIANT_FALSE: the scripts after the failing one and the load handler do not run.
  site.scriptsGoOn = false;
  site.log.clear();
  // Loads the same page again with fresh globals, so what the first run defined cannot hide a
  // script that was stopped.
  ASSERT_EQ(browser.Refresh(), S_OK);
  ASSERT_EQ(site.log.size(), 1u);
  // The script before the failing one had already run, so its variable is there; stopping does not
  // undo it.
  EXPECT_EQ(Eval(u"typeof before + ' ' + typeof after + ' ' + typeof loaded"), "number undefined undefined");
}

}  // namespace
}  // namespace platform::html
