/*
 * Exercises the document helpers end to end: pages are parsed from inline HTML and their scripts
 * run, then events, named functions and injected files go through them, and the outcome is read
 * back as VARIANTs or script globals. The navigation tests work on a container and its browser
 * pointer instead; a posted navigation changes nothing until the test pumps the thread's message
 * queue. The count of pending requests is shared by the tests, so they expect it to come back to
 * zero. The container navigator is process-wide too, and the test that installs one takes it out
 * again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "script/document_helpers.h"
#include "test_document.h"
#include "tests/interop/web/recording_http_server.h"

using platform::html::Document;
using platform::html::DomNode;

namespace {

// The scripts must have run before a test goes on, because they attach the handlers and define the
// globals it uses. A failing script is recorded by EXPECT_EQ without returning, so the document is
// still handed back.
std::unique_ptr<Document> Page(const std::string& html) {
  auto doc = Document::Parse(html, "file:///page.html");
  EXPECT_EQ(doc->RunScripts(), 0);
  return doc;
}

// A VARIANT of another type, or a null BSTR, gives a marker text, so a wrong answer shows up as a
// readable mismatch instead of a read of the wrong union member.
std::u16string Text(const VARIANT& v) {
  return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : u"<not a text>";
}

// The buttons hook their handlers in three ways: attachEvent with the global event, an assigned
// onclick with the event as parameter, and an inline attribute using window.event. Only 'attached'
// and 'inline' write seen.
const char kEventPage[] =
    "<body><button id='attached'>a</button><button id='assigned'>b</button>"
    "<button id='inline' onclick=\"seen = window.event.getAttribute('VYREventData');"
    " window.event.setAttribute('VYRReturnValue', 'inline:' + seen);\">c</button>"
    "<button id='cancels'>d</button><button id='plain'>e</button>"
    "<script>var seen = null;"
    "document.getElementById('attached').attachEvent('onclick', function() {"
    "  seen = event.getAttribute('VYREventData');"
    "  event.setAttribute('VYRReturnValue', seen * 2); });"
    "document.getElementById('assigned').onclick = function(e) {"
    "  e.setAttribute('VYRReturnValue', 'assigned'); };"
    "document.getElementById('cancels').attachEvent('onclick', function() {"
    "  event.setAttribute('VYRReturnValue', 'kept'); event.returnValue = false; });"
    "document.getElementById('plain').attachEvent('onclick', function() {"
    "  event.returnValue = 'plain answer'; });"
    "</script></body>";

// The cases share one document and run in table order, each with a fresh 21 as data. For
// 'attached' the handler reads 21 and answers 21 * 2 = 42; for 'inline' it joins the text and the
// number to 'inline:21'.
TEST(DocumentHelpers, ElementEventsCarryDataAndAnswers) {
  auto doc = Page(kEventPage);
  struct Case {
    const char* id;
    bool withData;
    // VARIANT_FALSE is expected only where the handler sets returnValue to false. The string that
    // 'plain' puts there is an answer and does not count as cancelling.
    VARIANT_BOOL fired;
    std::u16string answer;  // as text
  } cases[] = {
      {"attached", true, VARIANT_TRUE, u"42"},
      {"assigned", true, VARIANT_TRUE, u"assigned"},
      {"inline", true, VARIANT_TRUE, u"inline:21"},
      // A cancelled event still answers through the attribute.
      {"cancels", true, VARIANT_FALSE, u"kept"},
      // Without data the answer is the event's returnValue.
      {"plain", false, VARIANT_TRUE, u"plain answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    VARIANT data;
    VariantFromLong(&data, 21);
    VARIANT result;
    // A null attribute name makes the event carry no data, although the data pointer is still
    // passed. The VARIANT is emptied in that case too, so the caller has nothing left to clear.
    EXPECT_EQ(FireHTMLElementEvent(doc.get(), doc->GetElementById(c.id), "onclick",
                                   c.withData ? "VYREventData" : nullptr, &data, &result),
              c.fired);
    EXPECT_EQ(data.vt, VT_EMPTY);  // consumed
    VARIANT asText;
    // VariantChangeType clears its destination first, so it has to hold a valid VARIANT before the
    // call.
    VariantInit(&asText);
    // Answers keep their script type, and seen * 2 is a number, so they are converted before being
    // compared as text.
    VariantChangeType(&asText, &result, 0, VT_BSTR);
    EXPECT_EQ(Text(asText), c.answer);
    VariantClear(&asText);
    VariantClear(&result);
  }
  // The inline handler was the last to write seen; the two cases after it leave it alone, so 21 is
  // still there.
  VARIANT seen;
  doc->Engine()->GetGlobal(u"seen", &seen);
  EXPECT_EQ(VariantToInteger(seen), 21);
  // Nothing to fire at: false with the answer VT_UI4 0.
  VARIANT result;
  EXPECT_EQ(FireHTMLElementEvent(doc.get(), nullptr, "onclick", nullptr, nullptr, &result),
            VARIANT_FALSE);
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, 0u);
}

// The handler is attached as 'onpick' but the event is fired as 'pick', so this entry point also
// has to accept the name without its prefix. The script sees a real array: length 2, then the
// string and the number 5, joined to '2:VYROnPick:5'.
TEST(DocumentHelpers, ElementEventArgumentListArrivesAsOneArray) {
  auto doc = Page(
      "<div id='d'></div><script>document.getElementById('d').attachEvent('onpick', function(){"
      " var a = event.getAttribute('VYREventData');"
      " event.setAttribute('VYRReturnValue', a.length + ':' + a[0] + ':' + a[1]); });</script>");
  VYRJSArray list;
  JSArrayAddString(&list, "VYROnPick");
  JSArrayAddInt(&list, 5);
  VARIANT result;
  EXPECT_EQ(FireHTMLElementEventArgs(doc.get(), doc->GetElementById("d"), "pick", "VYREventData",
                                     &list, &result),
            VARIANT_TRUE);
  EXPECT_EQ(Text(result), u"2:VYROnPick:5");
  VariantClear(&result);
}

// Cancelling answers 0 and puts a boolean false in the result, the value a handler returns to stop
// the default action. A null event with a null result is accepted and answers 0 as well.
TEST(DocumentHelpers, CancelledEventsStopTheirDefaultAction) {
  auto doc = Page("<a id='x'>x</a>");
  IDispatchEx* event = doc->Engine()->CreateEventObject(u"click");
  VARIANT result;
  EXPECT_EQ(CancelHTMLEvent(event, &result), 0);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  VARIANT e;
  VariantInit(&e);
  // The VARIANT takes its own reference, which is cleared once the global holds the event. The
  // reference from CreateEventObject stays with the test until the Release below.
  VariantFromDispatch(&e, event);
  doc->Engine()->SetGlobal(u"ev", e);
  VariantClear(&e);
  VARIANT check;
  // The strict comparisons demand real booleans; an undefined property would not pass for false.
  doc->Engine()->ExecScript(u"ev.returnValue === false && ev.cancelBubble === true", u"", &check);
  EXPECT_EQ(check.vt, VT_BOOL);
  EXPECT_EQ(check.boolVal, VARIANT_TRUE);
  // Script gives up its reference to the event before the test releases its own.
  doc->Engine()->ExecScript(u"ev = null", u"", &check);
  event->Release();
  EXPECT_EQ(CancelHTMLEvent(nullptr, nullptr), 0);
}

// The same argument array serves several calls and is destroyed by the test at the end, so the
// helper must leave it intact and not take ownership. Null arguments are allowed for a function
// without parameters, while a null document is E_FAIL.
TEST(DocumentHelpers, NamedDocumentFunctions) {
  auto doc = Page("<script>function Add(a, b) { return a + b; } function None() {}</script>");
  SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  for (LONG i = 0; i < 2; ++i) {
    VARIANT v;
    VariantFromLong(&v, i == 0 ? 3 : 4);
    // SafeArrayPutElement stores a copy, and a long owns no memory, so v needs no clearing.
    SafeArrayPutElement(args, &i, &v);
  }
  VARIANT result;
  EXPECT_EQ(InvokeNamedDocumentFunction(doc.get(), "Add", args, &result), S_OK);
  EXPECT_EQ(VariantToInteger(result), 7);
  VariantClear(&result);
  EXPECT_TRUE(FAILED(InvokeNamedDocumentFunction(doc.get(), "add", args, &result)));  // case kept
  EXPECT_EQ(InvokeNamedDocumentFunction(nullptr, "Add", args, &result), E_FAIL);
  EXPECT_EQ(InvokeNamedDocumentFunction(doc.get(), "None", nullptr, &result), S_OK);
  SafeArrayDestroy(args);
}

// COM keeps arguments in reverse order, with the named ones in the first slots. For the array {10,
// 11} the slots are F, 11, 10, caller, which reads as a call with F as `this` and the arguments
// caller, 10, 11.
TEST(DocumentHelpers, ArgumentRecordsPutTheFunctionFirstAndTheCallerLast) {
  auto doc = Page("<script>function F() {} var caller = {};</script>");
  VARIANT function, caller;
  doc->Engine()->GetGlobal(u"F", &function);
  doc->Engine()->GetGlobal(u"caller", &caller);
  SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  for (LONG i = 0; i < 2; ++i) {
    VARIANT v;
    VariantFromLong(&v, 10 + i);
    SafeArrayPutElement(args, &i, &v);
  }
  VYRDispParams* record = DispParamsFromSafeArray(function.pdispVal, args, caller.pdispVal);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->params.cArgs, 4u);
  EXPECT_EQ(record->params.rgvarg[0].pdispVal, function.pdispVal);
  EXPECT_EQ(VariantToInteger(record->params.rgvarg[1]), 11);
  EXPECT_EQ(VariantToInteger(record->params.rgvarg[2]), 10);
  EXPECT_EQ(record->params.rgvarg[3].pdispVal, caller.pdispVal);
  // The single named argument belongs to slot 0, so DISPID_THIS here is what makes the function
  // object `this` and not a positional argument.
  ASSERT_EQ(record->params.cNamedArgs, 1u);
  EXPECT_EQ(record->params.rgdispidNamedArgs[0], DISPID_THIS);
  // Freeing the record leaves the function, the caller and the array to the test, which releases
  // them itself at the end.
  FreeDispParams(record);
  // Without an array or a function the record is empty and names no `this`.
  record = DispParamsFromSafeArray(nullptr, nullptr, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->params.cArgs, 0u);
  EXPECT_EQ(record->params.cNamedArgs, 0u);
  FreeDispParams(record);
  SafeArrayDestroy(args);
  VariantClear(&function);
  VariantClear(&caller);
}

// The process id keeps test processes that run side by side apart. Within one process the path is
// the same every time, so two of these must not be alive at once: the first to go would delete the
// other's files.
class TempFolder {
 public:
  TempFolder() {
    path = std::filesystem::temp_directory_path() /
           ("vyr_script_helpers_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps the bytes as given, which the byte order mark test needs. The temporary
    // stream is closed at the end of the statement, so the file is complete before its path is
    // returned.
    std::ofstream(path / name, std::ios::binary) << bytes;
    return (path / name).string();
  }
  std::filesystem::path path;
};

// InjectScriptFile answers 1 when the script ran and 0 for a missing file, a script that does not
// compile or a null path.
TEST(DocumentHelpers, InjectedScriptFilesRunByTheirByteOrderMark) {
  TempFolder folder;
  auto doc = Page("<head></head><body></body>");
  // UTF-16LE with its mark: "var injected = 'é';"
  std::string utf16 = "\xFF\xFE";
  // Little endian puts the low byte first: U+00E9 becomes E9 00. Read as single bytes the text
  // would not give back one character.
  for (char16_t c : std::u16string(u"var injected = '\u00e9';")) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  EXPECT_EQ(InjectScriptFile(folder.Write("a.js", utf16).c_str(), doc.get()), 1);
  VARIANT value;
  doc->Engine()->GetGlobal(u"injected", &value);
  EXPECT_EQ(Text(value), u"\u00e9");
  VariantClear(&value);
  // The page has no script element of its own, so the one counted here was added by the injection.
  EXPECT_EQ(doc->GetElementsByTagName("script").size(), 1u);
  EXPECT_EQ(InjectScriptFile((folder.path / "missing.js").string().c_str(), doc.get()), 0);
  EXPECT_EQ(InjectScriptFile(folder.Write("bad.js", "this is not ( script").c_str(), doc.get()), 0);
  EXPECT_EQ(InjectScriptFile(nullptr, doc.get()), 0);
}

// Covers both routes, then the refusals. With flags 0 the address has changed when the call
// returns; with VYRNAV_ASYNC it only leaves a pending request and a message.
TEST(DocumentHelpers, NavigationAtOnceOrThroughThePostedRequest) {
  TempFolder folder;
  std::string one = "file://" + folder.Write("one.html", "<title>one</title>");
  std::string two = "file://" + folder.Write("two.html", "<title>two</title>");
  TestDocument doc;
  platform::html::WebBrowser browser;
  doc.container->browser = &browser;
  EXPECT_EQ(VYRContainerNavigate(0, "", one.c_str(), "", "", doc.container, nullptr), S_OK);
  EXPECT_EQ(browser.LocationURL(), one);
  // Posted: nothing happens until the container's window takes the message.
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", two.c_str(), "", "", doc.container, nullptr),
            0);
  EXPECT_EQ(browser.LocationURL(), one);
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 1u);
  MSG msg;
  // A null window takes every message of this thread. The navigate handler must see each one
  // first, and only what it declines goes on to the window procedure; handling the request
  // performs the navigation and removes it from the count.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!VYRHandleNavigateRequestMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam)) {
      DispatchMessageA(&msg);
    }
  }
  EXPECT_EQ(browser.LocationURL(), two);
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 0u);
  // Empty addresses and detached browsers navigate nothing and say so (never S_OK, which the
  // callers report as done); no browser object answers 1.
  EXPECT_EQ(VYRContainerNavigate(0, "", "", "", "", doc.container, nullptr), E_INVALIDARG);
  EXPECT_EQ(VYRContainerNavigate(0, "", nullptr, "", "", doc.container, nullptr), E_INVALIDARG);
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", "", "", "", doc.container, nullptr), E_INVALIDARG);
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 0u);
  doc.container->browser = nullptr;
  // The two routes differ for a missing browser: the direct call answers 1, the posted one E_FAIL.
  EXPECT_EQ(VYRContainerNavigate(0, "", one.c_str(), "", "", doc.container, nullptr), 1);
  // Posted for a container that nothing can navigate: refused, no request left waiting.
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", one.c_str(), "", "", doc.container, nullptr), E_FAIL);
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 0u);
  // The browser pointer is still null here, yet the direct answer changes from 1 to E_FAIL, so the
  // attached flag outranks the pointer.
  doc.container->browserAttached = false;
  EXPECT_EQ(VYRContainerNavigate(0, "", one.c_str(), "", "", doc.container, nullptr), E_FAIL);
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", one.c_str(), "", "", doc.container, nullptr), E_FAIL);
  EXPECT_EQ(VYRContainerNavigate(0, "", one.c_str(), "", "", nullptr, nullptr), E_FAIL);
}

// The headers and the post data reach the server, at once and through the posted request.
TEST(DocumentHelpers, NavigationCarriesItsHeadersAndPostData) {
  // The server records what arrives, so the test checks the request itself and not just the final
  // address. X-A and the body differ between the two navigations to show which is which.
  vyr::web_test::RecordingHttpServer server;
  server.Respond("/posted", vyr::web_test::Answer("200 OK", "Content-Type: text/html\r\n", "<title>posted</title>"));
  const std::string url = server.Base() + "/posted";
  TestDocument doc;
  platform::html::WebBrowser browser;
  doc.container->browser = &browser;
  EXPECT_EQ(VYRContainerNavigate(0, "", url.c_str(), "X-A: 1\r\n", "p=1&q=2", doc.container, nullptr), S_OK);
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", url.c_str(), "X-A: 2\r\n", "p=3", doc.container, nullptr), 0);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!VYRHandleNavigateRequestMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam)) DispatchMessageA(&msg);
  }
  const std::vector<vyr::web_test::ReceivedRequest> got = server.Received("/posted");
  // This has to stop the test on a mismatch, because the loop below indexes the two expected
  // entries by the number of requests received.
  ASSERT_EQ(got.size(), 2u);
  const struct {
    const char* header;
    const char* body;
  } expected[] = {{"1", "p=1&q=2"}, {"2", "p=3"}};
  for (size_t i = 0; i < got.size(); ++i) {
    // Post data turns the navigation into a POST, and the form content type is sent although the
    // caller's headers do not name one.
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_EQ(got[i].Header("X-A"), expected[i].header);
    EXPECT_EQ(got[i].body, expected[i].body);
    EXPECT_EQ(got[i].Header("Content-Type"), "application/x-www-form-urlencoded");
  }
  EXPECT_EQ(browser.LocationURL(), url);
}

// What the installed navigator was asked.
struct NavigatorCall {
  HWND window = nullptr;
  std::string url, headers, postData;
  DWORD flags = 0;
  bool posted = false;
  int calls = 0;
};
// The navigator lambda captures nothing and leaves its arguments here. The test resets it first so
// that the call count starts at zero.
NavigatorCall gNavigatorCall;

TEST(DocumentHelpers, ContainersWithoutABrowserOfTheirOwnGoThroughTheNavigator) {
  TestDocument doc;
  doc.container->browser = nullptr;
  gNavigatorCall = NavigatorCall();
  VYRSetContainerNavigator([](HWND window, const std::string& url, DWORD flags, const std::string& headers,
                              const std::string& postData, bool posted) -> HRESULT {
    gNavigatorCall.window = window;
    gNavigatorCall.url = url;
    gNavigatorCall.flags = flags;
    gNavigatorCall.headers = headers;
    gNavigatorCall.postData = postData;
    gNavigatorCall.posted = posted;
    ++gNavigatorCall.calls;
    // One address is refused, to show that the navigator's HRESULT is passed back unchanged.
    return url == "vyr:/refused.html" ? E_ACCESSDENIED : S_OK;
  });
  EXPECT_EQ(VYRContainerNavigate(0x2, "", "vyr:/a.html", "X-A: 1\r\n", "a=1&b=2", doc.container, nullptr), S_OK);
  EXPECT_EQ(gNavigatorCall.window, doc.container->window);
  EXPECT_EQ(gNavigatorCall.url, "vyr:/a.html");
  EXPECT_EQ(gNavigatorCall.headers, "X-A: 1\r\n");
  EXPECT_EQ(gNavigatorCall.postData, "a=1&b=2");
  EXPECT_EQ(gNavigatorCall.flags, 0x2u);
  EXPECT_FALSE(gNavigatorCall.posted);
  // Posted: the navigator runs it on the window's thread later; no request waits here.
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC | 0x2, "", "vyr:/b.html", "", "q=9", doc.container, nullptr), S_OK);
  EXPECT_TRUE(gNavigatorCall.posted);
  EXPECT_EQ(gNavigatorCall.postData, "q=9");
  EXPECT_EQ(gNavigatorCall.flags, 0x2u);
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 0u);
  // The navigator's failure is the caller's answer.
  EXPECT_EQ(VYRContainerNavigate(0, "", "vyr:/refused.html", "", "", doc.container, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(VYRContainerNavigate(0, "", "", "", "", doc.container, nullptr), E_INVALIDARG);
  // Three calls for four navigations: the empty address is turned down before the navigator is
  // asked.
  EXPECT_EQ(gNavigatorCall.calls, 3);
  // Left installed, it would also answer for other tests whose container has no browser.
  VYRSetContainerNavigator(nullptr);
}

// The weak pointer shows whether the pending request holds on to the container. The container is
// also passed as the last argument, and even that must not keep it alive once the document is
// gone.
TEST(DocumentHelpers, APostedNavigationDiesWithItsContainer) {
  auto doc = std::make_unique<TestDocument>();
  platform::html::WebBrowser browser;
  doc->container->browser = &browser;
  std::weak_ptr<VYRScriptContainer> watch = doc->container;
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", "file:///nowhere.html", "", "", doc->container,
                                 doc->container),
            0);
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 1u);
  doc.reset();  // the window and its queue go; the request must not keep the container
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 0u);
  EXPECT_TRUE(watch.expired());
  // Drains whatever is still queued, which must not bring the dropped request back.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// The last element in document order counts. A page without scripts and a null document both give
// null.
TEST(DocumentHelpers, TheLastScriptElement) {
  auto none = Page("<p>no script</p>");
  EXPECT_EQ(GetLastScriptElement(none.get()), nullptr);
  auto two = Page("<script>var a = 1;</script><p></p><script id='second'>var b = 2;</script>");
  DomNode* last = GetLastScriptElement(two.get());
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last->Attribute("id"), nullptr);
  EXPECT_EQ(*last->Attribute("id"), "second");
  EXPECT_EQ(GetLastScriptElement(nullptr), nullptr);
}

// 'top' matches the name of an anchor and 'end' the id of a paragraph. An unknown name, an empty
// name and a null browser all answer false.
TEST(DocumentHelpers, AnchorsAreFoundByNameOrId) {
  TempFolder folder;
  std::string page = "file://" + folder.Write("p.html", "<a name='top'>t</a><p id='end'>e</p>");
  platform::html::WebBrowser browser;
  ASSERT_EQ(browser.Navigate2(page), S_OK);
  EXPECT_TRUE(ScrollToAnchor(&browser, "top"));
  EXPECT_TRUE(ScrollToAnchor(&browser, "end"));
  EXPECT_FALSE(ScrollToAnchor(&browser, "nowhere"));
  EXPECT_FALSE(ScrollToAnchor(&browser, ""));
  EXPECT_FALSE(ScrollToAnchor(nullptr, "top"));
}

}  // namespace
