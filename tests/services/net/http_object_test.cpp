// "VYRHTTP" driven from real page script against real peers on 127.0.0.1: a Python HTTP
// server with fixed answers, also over TLS with a certificate made by openssl that no
// authority signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "peer_process.h"
#include "platform/path.h"
#include "page_document.h"
#include "services/net/cookie_methods.h"
#include "services/net/http_object.h"
#include "services/net/url_cache.h"
#include "script/values.h"

namespace {

using vyr::services::net_test::PageDocument;
using vyr::package::script_test::JsText;
using vyr::package::script_test::TempDir;
using vyr::package::script_test::Wide;
using vyr::services::net_test::PeerProcess;

// One Python peer for the whole program.
class PythonPeer {
 public:
  static PythonPeer& Get() {
    static PythonPeer peer;
    return peer;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

 private:
  PythonPeer()
      : process_({"/usr/bin/python3", std::string(VYR_TEST_DATA_DIR) + "/http_peer.py"}), port_(process_.ReadLine()) {}
  PeerProcess process_;
  std::string port_;
};

class Http : public ::testing::Test {
 protected:
  struct Registered {
    Registered() { VYRHTTPRegisterScriptClass(); }
  } registered;
  PageDocument document;
  TempDir dir;
  // Responses kept by the URL cache go to this test's folder.
  struct CacheFolder {
    explicit CacheFolder(const std::string& folder) { vyr::services::net::SetUrlCacheFolder(folder); }
    ~CacheFolder() { vyr::services::net::SetUrlCacheFolder(""); }
  } cacheFolder{dir.host() + "/urls"};
  std::u16string Run(const std::u16string& code) { return document.Run(code); }
  static std::u16string Url(const std::string& path) { return JsText(PythonPeer::Get().Url(path)); }
};

// A cacheable answer is kept whole with its head; its entry is locked, reported and unlocked
// once; an answer the server forbids to keep leaves no entry.
TEST_F(Http, CacheableAnswersAreKeptAndTheirEntryLocked) {
  const std::u16string result = Run(
      u"var h = new VYRHTTP(); h.Open('GET', " + Url("/cached") + u"); h.Send('');"
      u"var r = h.Receive(VYRHTTP_RECEIVE_ALL);"
      u"var l = h.LockCache(); var u1 = h.UnlockCache(); var u2 = h.UnlockCache();"
      u"window.localFile = l.CacheLocalFile; window.info = typeof h.GetInfo().CacheLocalFile;"
      u"[r.Content, typeof r.CacheLocalFile, r.CacheLocalFileSize, l.Success, l.CacheLocalFileSize, l.CacheEntryType,"
      u" l.CacheHeader.indexOf('Cache-Control: public, max-age=3600\\r\\n') > 0, l.CacheLastModifiedTime.indexOf('1994') >= 0,"
      u" u1.Success, u2.Success, u2.ErrorCode].join('|')");
  EXPECT_EQ(result, u"keep me|string|7|true|7|1|true|true|true|false|2");
  EXPECT_EQ(Run(u"window.info"), u"string");
  // The page is told where the copy is as it names files.
  std::string localFile;
  for (char16_t c : Run(u"window.localFile")) localFile.push_back(static_cast<char>(c));
  EXPECT_EQ(localFile.rfind("C:\\", 0), 0u) << localFile;
  std::string onDisk;
  ASSERT_TRUE(platform::MapToLinuxPath(localFile, &onDisk)) << localFile;
  std::ifstream kept(onDisk, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_EQ(onDisk.rfind(dir.host() + "/urls/", 0), 0u) << onDisk;
  EXPECT_EQ(Run(u"var n = new VYRHTTP(); n.Open('GET', " + Url("/nostore") + u"); n.Send('');"
                u"var nr = n.Receive(VYRHTTP_RECEIVE_ALL); var nl = n.LockCache();"
                u"[nr.Content, typeof nr.CacheLocalFile, nl.Success, nl.ErrorCode].join('|')"),
            u"forget me|undefined|false|2");
  // Nothing asked of a request never opened.
  EXPECT_EQ(Run(u"var e = new VYRHTTP(); [e.LockCache().ErrorCode, e.UnlockCache().ErrorCode].join('|')"), u"2|2");
}

TEST_F(Http, PostSendsQueuedBodyAndWalksTheReadyStates) {
  const std::u16string result = Run(
      u"var h = new VYRHTTP(); var seen = [];"
      u"h.VYROnReadyStateChange = function(a) { seen.push(a[1].VYRReadyState + ':' + a[0]); };"
      u"h.UserAgent = 'probe/1';"
      u"var o = h.Open('POST', " + Url("/echo") + u");"
      u"var a = h.AddHeader('X-Tag', 't1');"
      u"var s = h.Send('hello');"
      u"var r = h.Receive(VYRHTTP_RECEIVE_ALL);"
      u"[o.ErrorCode, h.Address, h.Verb, a.Success, s.ErrorCode, r.ErrorCode, r.Content, r.ContentLength,"
      u" r.HeaderStatusCode, r.HeaderStatusText, r.HeaderContentLength, r.Finished, h.StatusCode, h.StatusText,"
      u" h.GetHeader('Content-Type').Header, h.GetHeader('X-Tag', VYRHTTP_REQUEST).Header, seen.join(',')].join('|')");
  EXPECT_EQ(result, Wide(std::string("0|") + PythonPeer::Get().Url("/echo") +
                         "|POST|true|0|0|POST t1|probe/1|hello|21|200|OK|21|true|200|OK|text/plain|t1|"
                         "10:0,20:0,30:0,40:0,60:0"));
  // A second cycle sends the same request again with the new body; the first answer's list
  // was handed over, so only the new content comes back.
  EXPECT_EQ(Run(u"h.Send('again'); var r2 = h.Receive(VYRHTTP_RECEIVE_ALL); var r3 = h.Receive();"
                u"[r2.Content, typeof r3.Content, r3.HeaderStatusCode].join('|')"),
            u"POST t1|probe/1|again|undefined|200");
}

// Heads up to the limit come through; a longer one ends the request as aborted.
TEST_F(Http, ResponseHeadsAreCapped) {
  const std::u16string get =
      u"function get(p) { var h = new VYRHTTP(); h.Open('GET', " + Url("/head/") + u" + p); h.Send('');"
      u"var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close();"
      u"return [r.ErrorCode, r.SystemErrorCode, r.HeaderStatusCode, r.Content].join(':'); }";
  EXPECT_EQ(Run(get + u"[get(32), get(70), get(1)].join('|')"), u"0:0:200:ok|2:12030::|0:0:200:ok");
}

TEST_F(Http, Utf8ContentComesBackWide) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.Open('GET', " + Url("/utf8") + u"); h.Send('');"
                u"var r = h.Receive(VYRHTTP_RECEIVE_ALL);"
                u"[r.Content === 'Ol\\u00e1 \\u20ac', r.ContentLength, r.HeaderContentLength].join('|')"),
            u"true|12|8");
}

TEST_F(Http, HeadersOfTheRequestAndTheResponse) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); var before = h.AddHeader('X-A', '1');"
                u"h.Open('GET', " + Url("/twice") + u");"
                u"var bad = [h.AddHeader('X-B', 'v\\r\\nX-Injected: 1').ErrorCode, h.AddHeader('X:C', 'v').ErrorCode];"
                u"h.AddHeader('X-Tag', 'a'); var again = h.AddHeader('X-Tag', 'b', VYRHTTP_HEADER_ADD_IF_NEW);"
                u"h.SetHeader('X-Tag', 'c'); h.AddHeader('X-Gone', '1'); h.DeleteHeader('X-Gone');"
                u"h.Send(''); h.Receive(VYRHTTP_RECEIVE_ALL);"
                u"var two = h.GetHeader('X-Twice'), none = h.GetHeader('X-Absent');"
                u"var sent = h.GetAllHeaders(VYRHTTP_REQUEST).Headers, got = h.GetAllHeaders().Headers;"
                u"[before.ErrorCode, before.SystemErrorCode, bad.join(','), again.ErrorCode,"
                u" two.Count, two.Headers.join(','), typeof two.Header,"
                u" none.Success, none.Count, typeof none.Header, typeof none.Headers,"
                u" sent[0], sent.indexOf('X-Tag: c') > 0, sent.join().indexOf('X-Gone') < 0, sent.join().indexOf('Injected') < 0,"
                u" got[0], got.indexOf('X-Twice: one') > 0].join('|')"),
            u"105|4294967295|2,2|2|2|one,two|undefined|false|0|undefined|undefined|GET /twice HTTP/1.1|true|true|true|"
            u"HTTP/1.1 200 OK|true");
}

TEST_F(Http, OpenOnceAndUrlPorts) {
  const std::string port = PythonPeer::Get().Url("").substr(std::string("http://127.0.0.1:").size());
  EXPECT_EQ(Run(u"var bad = new VYRHTTP(); var b1 = bad.Open('GET', 'not a url'), b2 = bad.Open('GET', 'ftp://x/');"
                u"var h = new VYRHTTP(); var o1 = h.Open('GET', " + Url("/echo") + u", 1); var o2 = h.Open('GET', " +
                Url("/echo") + u");"
                u"h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL);"
                u"[b1.ErrorCode, b1.SystemErrorCode, b2.ErrorCode, o1.ErrorCode, h.Port, o2.ErrorCode, r.Content.split('|')[0]].join('|')"),
            Wide("2|4294967295|2|0|" + port + "|105|GET -"));
  EXPECT_EQ(Run(u"var t = new VYRHTTP(); t.ReceiveBufferSize = 0; t.ReceiveBufferSize = -5; var k = t.ReceiveBufferSize;"
                u"t.ReceiveBufferSize = 512; t.ConnectTimeout = 1500; t.IgnoreOffline = false; t.User = 'u';"
                u"[k, t.ReceiveBufferSize, t.ConnectTimeout, t.SendTimeout, t.IgnoreOffline, t.User, t.StatusCode === null].join('|')"),
            u"4096|512|1500|-1|false|u|true");
}

TEST_F(Http, RedirectsAreFollowedUnlessRefusedAndLoopsEnd) {
  EXPECT_EQ(Run(u"function get(path, flags) { var h = new VYRHTTP(); h.Open('GET', path, 80, flags); h.Send('');"
                u"  var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close();"
                u"  return [r.ErrorCode, r.SystemErrorCode, r.HeaderStatusCode, r.Content].join(','); }"
                u"[get(" + Url("/redirect") + u", 0), get(" + Url("/redirect") + u", 0x200000), get(" + Url("/loop") +
                u", 0)].join('|')"),
            u"0,0,200,GET -|Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; VYRCC 3.1; VYRCC 3.1;)||"
            u"0,0,302,|2,12156,302,");
}

TEST_F(Http, CookiesAreKeptAcrossObjectsAndExpire) {
  const std::u16string get = u"function get(path, flags) { var h = new VYRHTTP(); h.Open('GET', path, 80, flags || 0);"
                             u" h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close(); return r.Content.split('; ').sort().join('; '); }";
  EXPECT_EQ(Run(get + u"[get(" + Url("/setcookie") + u"), get(" + Url("/cookies") + u"), get(" + Url("/cookies") +
                u", 0x80000)].join('|')"),
            u"set|a=1; b=2|none");
  EXPECT_EQ(ExpireCookie(PythonPeer::Get().Url("/").c_str()), 1);
  EXPECT_EQ(Run(get + u"get(" + Url("/cookies") + u")"), u"none");
  EXPECT_EQ(ExpireCookie("no url at all"), 0);
}

// The cookie members of the browser group, on the store the requests share: script never reads
// an HttpOnly cookie, sets cookies only for the page's own host and the domains above it, and
// deletes them by domain pattern.
TEST_F(Http, ScriptCookiesLeaveHttpOnlyOut) {
  CVYRDispatchEx* vyrcc = CVYRDispatchEx::Create(u"VYRCC", document.window, VYRFindMemberAdapter,
                                                 VYRCCCookieMethodsInvoke, DEXF_NAMED);
  const struct {
    DISPID id;
    const char16_t* name;
  } members[] = {{VYRCC_WBGETCOOKIE, u"VYRWBGetCookie"}, {VYRCC_WBSETCOOKIE, u"VYRWBSetCookie"},
                 {VYRCC_WBDELETECOOKIE, u"VYRWBDeleteCookie"}, {VYRCC_WBEXPIRECOOKIE, u"VYRWBExpireCookie"},
                 {VYRCC_WBCLEARCACHE, u"VYRWBClearCache"}, {VYRCC_WBENDSESSIONS, u"VYRWBEndSessions"}};
  for (const auto& m : members) VYRRegisterMember(vyrcc, m.id, m.name, VYRMEMBER_METHOD, 1);
  VARIANT window;
  VariantInit(&window);
  document.engine->ExecScript(u"window", u"JScript", &window);
  IDispatchEx* windowEx = nullptr;
  window.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&windowEx));
  SetScriptPropertyDispatch(windowEx, u"vyrcc", vyrcc);
  windowEx->Release();
  VariantClear(&window);
  const std::u16string get = u"function get(path) { var h = new VYRHTTP(); h.Open('GET', path, 80, 0);"
                             u" h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close(); return r.Content; }";
  // The server's session cookie travels with requests but never reaches script.
  EXPECT_EQ(Run(get + u"get(" + Url("/sessioncookie") + u");"
                u"var all = vyrcc.VYRWBGetCookie(" + Url("/") + u", ''), sid = vyrcc.VYRWBGetCookie(" + Url("/") + u", 'sid');"
                u"[all[0], /theme=dark/.test(all[1]), /sid/.test(all[1]), sid.join(' '), /sid=secret/.test(get(" +
                Url("/cookies") + u"))].join(',')"),
            u"0,true,false,0 ,true");
  // Script sets a cookie that requests then send; another site's domain is refused.
  EXPECT_EQ(Run(u"[vyrcc.VYRWBSetCookie(" + Url("/") + u", 'lang', 'pt; path=/'),"
                u" vyrcc.VYRWBSetCookie(" + Url("/") + u", 'evil', 'x; domain=example.com'),"
                u" vyrcc.VYRWBSetCookie('not a url', 'a', 'b'),"
                u" vyrcc.VYRWBGetCookie(" + Url("/") + u", 'lang')[1], /lang=pt/.test(get(" + Url("/cookies") + u")),"
                u" vyrcc.VYRWBGetCookie('not a url', 'a').join(' ')].join(',')"),
            u"0,2,2,lang=pt,true,2");
  // Deleted by domain pattern: a pattern of another domain leaves them.
  EXPECT_EQ(Run(u"[vyrcc.VYRWBDeleteCookie('*.example.com'), vyrcc.VYRWBGetCookie(" + Url("/") + u", 'lang')[1],"
                u" vyrcc.VYRWBDeleteCookie('127.0.0.1'), vyrcc.VYRWBGetCookie(" + Url("/") + u", '')[1],"
                u" get(" + Url("/cookies") + u"), vyrcc.VYRWBEndSessions()].join(',')"),
            u"0,lang=pt,0,,none,1");
  vyrcc->Release();
}

TEST_F(Http, OutputFileHoldsTheWholeBodyWhileReceiveGetsTheLastPiece) {
  const std::string path = dir.win("body.bin");
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.ReceiveBufferSize = 1000; h.OutputFile = " + JsText(path) + u";"
                u"h.Open('GET', " + Url("/big") + u"); h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close();"
                u"[r.ErrorCode, r.BytesReceived, r.ContentLength, r.Content.substr(0, 3)].join('|')"),
            u"0|10000|1000|EFG");
  std::string expected;
  for (int i = 0; i < 10000; ++i) expected += static_cast<char>('A' + i % 26);
  EXPECT_EQ(dir.Read("body.bin"), expected);
}

TEST_F(Http, StreamedBodyInPiecesAndAStoppingDataHandler) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.SetOutputStream(10); h.UserAgent = 'u';"
                u"h.Open('PUT', " + Url("/echo") + u"); h.Send('abcdef'); h.Send('ghij');"
                u"var r = h.Receive(VYRHTTP_RECEIVE_ALL);"
                u"[r.ErrorCode, r.BytesSent, r.Content].join('|')"),
            u"0|10|PUT -|u|abcdefghij");
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); var seen = []; h.VYROnDataAvaliableRate = 0;"
                u"h.VYROnReadyStateChange = function(a) { seen.push(a[1].VYRReadyState + ':' + a[0]); };"
                u"h.VYROnDataAvailable = function(o) { };"
                u"h.Open('GET', " + Url("/big") + u"); h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL);"
                u"[r.ErrorCode, typeof r.Content, seen.slice(-2).join(',')].join('|')"),
            u"303|undefined|50:303,60:303");
}

// A streamed body is sent up to its declared length only: a page that gives more has its request
// fail with a clear error (the extra bytes used to go out after the body, where the server reads
// them as the start of another request, and the answer was waited for for ever).
TEST_F(Http, AStreamedBodyLongerThanDeclaredFails) {
  struct Case {
    int declared;
    const char16_t* sends;
    const char16_t* expected;
  };
  const Case cases[] = {
      {10, u"h.Send('abcdef'); h.Send('ghij');", u"0|0|PUT -|u|abcdefghij"},
      {4, u"h.Send('abcdefgh');", u"2|87|"},
      {6, u"h.Send('abc'); h.Send('defg');", u"2|87|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.SetOutputStream(" + Wide(std::to_string(c.declared)) + u");"
                  u"h.UserAgent = 'u'; h.Open('PUT', " + Url("/echo") + u"); " + c.sends +
                  u"var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close();"
                  u"[r.ErrorCode, r.SystemErrorCode, r.Content].join('|')"),
              c.expected)
        << c.declared;
  }
}

// `SetOutputStream` after `Open` leaves the request as it was opened: the data of the next `Send`
// goes out as the whole body, and the answer comes back (the request used to wait for the
// declared length for ever).
TEST_F(Http, AStreamSetAfterOpenLeavesTheOpenedRequest) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.UserAgent = 'u'; h.ReceiveTimeout = 2000;"
                u"h.Open('POST', " + Url("/echo") + u"); h.SetOutputStream(10); var s = h.Send('123');"
                u"var r = h.Receive(VYRHTTP_RECEIVE_ALL); [s.ErrorCode, r.ErrorCode, r.Content].join('|')"),
            u"0|0|POST -|u|123");
}

// The receive time-out counts from the last byte that arrived: an answer that stalls halfway
// fails once that time passed, long before the peer sends the rest (libcurl's averaged low-speed
// check saw it seconds late, after the rest had come, or never); a stall shorter than the
// time-out, or none set, reads the answer whole.
TEST_F(Http, AnAnswerStallingLongerThanTheReceiveTimeoutFails) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.ReceiveTimeout = 500; h.Open('GET', " + Url("/stall/3") + u");"
                u"var t0 = new Date(); h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL); var took = new Date() - t0;"
                u"[r.ErrorCode, r.SystemErrorCode, took >= 500].join('|')"),
            u"2|12002|true");
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.ReceiveTimeout = 2000; h.Open('GET', " + Url("/stall/0.5") + u");"
                u"h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL); [r.ErrorCode, r.Content].join('|')"),
            u"0|1234567890");
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.ReceiveTimeout = 0; h.Open('GET', " + Url("/stall/1.2") + u");"
                u"h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL); [r.ErrorCode, r.Content].join('|')"),
            u"0|1234567890");
}

// Abort right after an asynchronous Send can end the worker before it took the data: the waits
// that follow answer at once, cancelled.
TEST_F(Http, WaitsAfterAnAbortAnswerAtOnce) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.Open('GET', " + Url("/stall/1") + u"); h.Send('', VYRHTTP_SEND_ASYNCH);"
                u"h.Abort(); var r = h.Receive(VYRHTTP_RECEIVE_ALL); var f = h.Receive(VYRHTTP_RECEIVE_FRAGMENT);"
                u"[r.ErrorCode, f.ErrorCode].join('|')"),
            u"303|303");
}

// The page goes on changing the request's settings while the worker reads the answer: the
// worker takes each under the settings' lock, so the body still arrives whole and in order.
TEST_F(Http, SettingsChangedWhileTheAnswerArrivesLeaveTheBodyWhole) {
  std::string expected;
  for (int i = 0; i < 10000; ++i) expected += static_cast<char>('A' + i % 26);
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.ReceiveBufferSize = 100; h.Open('GET', " + Url("/big") + u"); h.Send('');"
                u"for (var i = 0; i < 50; ++i) {"
                u"  h.ReceiveBufferSize = 100 + i; h.VYROnDataAvaliableRate = i; h.AddHeader('X-Late-' + i, 'v'); }"
                u"var r = h.Receive(VYRHTTP_RECEIVE_ALL); [r.ErrorCode, r.BytesReceived, r.Content].join('|')"),
            Wide("0|10000|" + expected));
}

TEST_F(Http, AStatusHandlerAskingAgainForEverIsBounded) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); var statuses = [];"
                u"h.VYROnHeaderStatusChange = function(a) { statuses.push(a[0]); return VYRACTION_CONTINUE; };"
                u"h.Open('GET', " + Url("/count") + u"); h.Send(''); var r = h.Receive(VYRHTTP_RECEIVE_ALL);"
                u"var first = Number(r.Content); h.Send(''); var r2 = h.Receive(VYRHTTP_RECEIVE_ALL);"
                u"[r.ErrorCode, Number(r2.Content) - first, statuses.length, statuses[0]].join('|')"),
            u"0|9|18|200");
}

// A closed object sends nothing: its Send fails at once, and its Receive answers at once.
TEST_F(Http, ClosedObjectsAnswerAtOnce) {
  EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.Open('GET', " + Url("/echo") + u"); var c = h.Close();"
                u"var s = h.Send('x'); [c.Success, s.ErrorCode, h.Receive(VYRHTTP_RECEIVE_ALL).SystemErrorCode].join('|')"),
            u"true|2|232");
}

// The verb, the user agent and the referer go into the request's head as they are: a page cannot
// add lines of its own there through them (they went out whole, a line break starting a header or
// a whole second request of the page's making). Open refuses such a verb; a request with such a
// user agent or referer is not sent.
TEST_F(Http, RequestHeadValuesCannotStartLinesOfTheirOwn) {
  struct Case {
    std::u16string setUp;
    std::u16string verb;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"", u"'GET / HTTP/1.1\\r\\nX-Tag: injected\\r\\n\\r\\nGET'", u"2|||"},
      {u"", u"'GE T'", u"2|||"},
      {u"h.UserAgent = 'u\\r\\nX-Tag: injected';", u"'POST'", u"0|2|87|"},
      {u"h.Referer = 'r\\nX-Tag: injected';", u"'POST'", u"0|2|87|"},
      {u"h.UserAgent = 'u'; h.Referer = 'r';", u"'POST'", u"0|0|0|POST -|u|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(u"var h = new VYRHTTP(); " + c.setUp + u"var o = h.Open(" + c.verb + u", " + Url("/echo") + u");"
                  u"var r = o.ErrorCode ? {} : (h.Send(''), h.Receive(VYRHTTP_RECEIVE_ALL));"
                  u"[o.ErrorCode, r.ErrorCode, r.SystemErrorCode, r.Content].join('|')"),
              c.expected)
        << &c - cases;
  }
}

// A request closed before its answer was handed over has failed: Receive says so (it answered
// success without any content when it ran before the worker had seen the close).
TEST_F(Http, AReceiveAfterCloseAnswersThatTheRequestFailed) {
  struct Case {
    std::u16string setUp;
    std::u16string expected;
  };
  const Case cases[] = {
      // Closed by the page's data handler while the rest of the answer is still to come.
      {u"h.ReceiveBufferSize = 5; h.VYROnDataAvaliableRate = 0;"
       u"h.VYROnDataAvailable = function(l) { l[0].Close(); return true; };"
       u"h.Open('GET', " + Url("/stall/1") + u"); h.Send('');",
       u"2|232|undefined"},
      // Closed after the whole answer came, before it was taken.
      {u"h.Open('GET', " + Url("/echo") + u"); h.Send(''); h.GetInfo(VYRHTTP_GETINFO_SYNCH); h.Close();",
       u"2|232|undefined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(u"var h = new VYRHTTP(); " + c.setUp +
                  u"var r = h.Receive(VYRHTTP_RECEIVE_ALL); [r.ErrorCode, r.SystemErrorCode, typeof r.Content].join('|')"),
              c.expected)
        << &c - cases;
  }
}

// A Send on a closed or aborted request, or on a streamed one that has ended, sends nothing: it
// answers at once that it failed (it used to answer success).
TEST_F(Http, SendsThatCannotGoOutAnswerAtOnceThatTheyFailed) {
  struct Case {
    std::u16string before;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"h.Open('GET', " + Url("/echo") + u"); h.Close();", u"false|2"},
      {u"h.Open('GET', " + Url("/echo") + u"); h.Abort();", u"false|2"},
      {u"h.SetOutputStream(2); h.Open('PUT', " + Url("/echo") + u"); h.Send('ab'); h.Receive(VYRHTTP_RECEIVE_ALL);",
       u"false|2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(u"var h = new VYRHTTP(); h.UserAgent = 'u'; " + c.before +
                  u"var s = h.Send('x'); [s.Success, s.ErrorCode].join('|')"),
              c.expected)
        << &c - cases;
  }
}

// A TLS peer whose certificate, made with openssl, no known authority signed.
class Tls : public Http {
 protected:
  void SetUp() override {
    PeerProcess make({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", dir.host() + "/key.pem", "-out", dir.host() + "/cert.pem", "-days", "2",
                      "-subj", "/CN=127.0.0.1"});
    ASSERT_EQ(make.Wait(), 0);
    server = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(VYR_TEST_DATA_DIR) + "/http_peer.py", dir.host() + "/cert.pem",
        dir.host() + "/key.pem"});
    port = std::atoi(server->ReadLine().c_str());
    ASSERT_GT(port, 0);
  }
  std::u16string Get(uint32_t flags) {
    return Run(u"var h = new VYRHTTP(); h.Open('GET', 'https://127.0.0.1:" + Wide(std::to_string(port)) + u"/utf8', " +
               Wide(std::to_string(port)) + u", " + Wide(std::to_string(flags)) + u"); h.Send('');"
               u"var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close();"
               u"[r.ErrorCode, r.SystemErrorCode, r.HeaderStatusCode, r.Content].join('|')");
  }
  int port = 0;
  std::unique_ptr<PeerProcess> server;
};

TEST_F(Tls, UnknownAuthorityIsRefusedUnlessThePageAsked) {
  EXPECT_EQ(Get(0), u"2|12045||");
  EXPECT_EQ(Get(0x1000), u"2|12045||");
  EXPECT_EQ(Get(0x3000), u"0|0|200|Ol\u00e1 \u20ac");
}

}  // namespace
