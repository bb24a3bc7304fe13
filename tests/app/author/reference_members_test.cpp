// The members the reference of the script objects (docs/script-objects/) gives for the objects an
// author meets first, called in the real container without a display as their entries show them:
// with the arguments an entry names, in the forms it refuses, and on the errors it names. Each
// object's page runs a table of calls one after the other (a later call may use what an earlier
// one made) and writes what each answered; every answer is compared with what the entry says.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::ReadWhole;
using vyr::test::RunningContainer;
using vyr::test::WriteWhole;

// One row of a test's table. Rows are not independent: a page runs them in order, and a name
// assigned without "var" in one row is a global that later rows read, such as the list `l` made in
// the first row of the Lists test. Moving, dropping or adding a row can therefore change the
// answers that rows after it expect.
struct Call {
  // Shown only when the comparison fails. It is not put into the page, so it may hold quotes or
  // the words that RunCalls replaces in `code` without changing what runs.
  const char* what;
  // The text is pasted between "return (" and ")", so it must be one expression: several steps are
  // joined with the comma operator and the last one is the answer, and a loop needs a function
  // called on the spot. Backslashes pass through two languages. Four in this source are two in the
  // script literal and one in the path, so '%TEMP%\\\\a.def' reaches the container as
  // %TEMP%\a.def.
  const char* code;    // a script expression
  // Compared as a whole line, so blanks and member order count. Texts keep their quotes, while the
  // result of `status` has none, even inside an array: [Success=true Index=0,"A",1]. A line break
  // within a text is written by JSON.stringify as the escape \r\n, which keeps an answer on one
  // line of the answers file. Letters beyond ASCII are expected as UTF-8 bytes, because the
  // harness writes the file as UTF-8.
  const char* answer;  // what it answers, written as `say` writes it
};

// `say` writes an answer: texts in double quotes, numbers, true, false, null, undefined, arrays
// in brackets without blanks, any other object as "object"; a call that raises a script error
// answers "throws". `status(o, names...)` writes the named members of an object, "name=value"
// each, separated by blanks.
const char kHarness[] = R"JS(
function say(v) {
  if (v === null) return 'null';
  if (v === undefined) return 'undefined';
  if (typeof v == 'string') return JSON.stringify(v);
  if (typeof v == 'number' || typeof v == 'boolean') return String(v);
  if (v instanceof Said) return v.text;
  if (Object.prototype.toString.call(v) == '[object Array]') {
    var items = [];
    for (var i = 0; i < v.length; i++) items.push(say(v[i]));
    return '[' + items.join(',') + ']';
  }
  return 'object';
}
function Said(text) { this.text = text; }
function status(o) {
  var out = [];
  for (var i = 1; i < arguments.length; i++) {
    var value;
    try { value = say(o[arguments[i]]); } catch (e) { value = 'throws'; }
    out.push(arguments[i] + '=' + value);
  }
  return new Said(out.join(' '));
}
function run(calls) {
  var answers = [];
  for (var i = 0; i < calls.length; i++) {
    var answer;
    try { answer = say(calls[i]()); } catch (e) { answer = 'throws'; }
    answers.push(answer);
  }
  VYRCC.VYRWriteTextFile('%TEMP%\\answers.txt', answers.join('\n') + '\n', 2);
  VYRCC.VYRCCExit(7);
}
)JS";

// A TCP port of the loopback address that nothing listens on now.
int FreePort() {
  // The socket exists only to have the system pick a port. It is bound but never put into the
  // listening state, so no connection can arrive on it while the number is being read.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // The braces set all members to zero, and the port is left that way on purpose: binding to port
  // 0 asks the system to choose an unused one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the room available and writes back the length it used, so it has to
  // be a variable holding the full size beforehand.
  socklen_t size = sizeof address;
  int port = 0;
  // The order matters: only after bind has succeeded does the socket have a port, and getsockname
  // then overwrites `address` with the one chosen. If bind fails, the second call is skipped; if
  // either fails, `port` keeps its 0.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    // The port also comes back in network byte order. Port 8080 is 0x1F90; read without ntohs on a
    // little-endian machine it would be 0x901F, which is 36895.
    port = ntohs(address.sin_port);
  }
  // The port must be given up before the number is handed out, since the page's own server has to
  // bind it when it starts to listen.
  close(s);
  // A result of 0 means that no port could be found out. The caller turns the number into text and
  // puts it where its rows say PORT.
  return port;
}

// Puts values in place of words in a row's code. The text is taken by value, so the table keeps
// its original and a failure message shows the row as it was written. Matching is by plain
// substring and exact case: PORT would also be replaced inside a longer name. A word must not be
// empty, because an empty one would be found again at the end of the text without stop.
std::string Replaced(std::string text, const std::map<std::string, std::string>& words) {
  // The map hands out its words in sorted order and each pass works on the result of the one
  // before, so a value that contains a later word is changed by that later pass.
  for (const auto& [word, value] : words) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size())) {
      text.replace(at, word.size(), value);
    }
  }
  return text;
}

// Runs the calls in a page of an application named `name` (version 2.5) with the files given
// besides its loader, and compares each answer with the table's; each of `words` in a call's
// code stands for its value.
void RunCalls(const std::string& name, const std::vector<Call>& calls,
              const std::map<std::string, std::string>& files = {},
              const std::map<std::string, std::string>& words = {}) {
  // One folder serves the whole run: it holds the definitions, the loader page and the extra
  // files, and it is also the page's temporary folder, where the answers are written. A call of
  // RunCalls thus starts without files or databases left by another table.
  ScratchDir scratch("author-members");
  const std::string dir = scratch.path;
  // Some rows expect these very values: the User-Agent in the HTTP table ends in "Members 2.5;"
  // and the dictionary table reads "Members" and "2.5" through @system.loader. Changing the
  // version here, or the name the tests pass, means changing those answers too.
  WriteWhole(scratch.File("Loader.def"), "application\r\n\tname: " + name + "\r\n\tversion: 2.5\r\n\tid: 0x5C\r\n");
  // These are written before the container starts, because the rows open them by a bare name such
  // as second.html or worker.html, which has to be there beside the loader.
  for (const auto& [file, text] : files) WriteWhole(scratch.File(file), text);
  // The harness and the table go into two script elements. A row with a syntax error makes the
  // whole `calls` array fail to parse, so no row runs at all and the test fails at the check of
  // the exit code, not at the row that caused it.
  std::string page = "<html><head><title>" + name + "</title><script>" + kHarness + "</script><script>\nvar calls = [\n";
  // Wrapping a row in a function delays it until `run` calls it inside its own try block, so a row
  // that raises an error answers "throws" and the rows after it still run. For a = 1, a + 1 the
  // page gets function () { return (a = 1, a + 1); }, which answers 2. The parentheses make a
  // comma list one returned value. The comma after the last function adds no element to the array.
  for (const Call& call : calls) page += "function () { return (" + Replaced(call.code, words) + "); },\n";
  // The calls start from onload, when both scripts have been read and the container has loaded the
  // page. `run` goes through them in one go, writes the answers in a single file at the end and
  // then ends the application.
  page += "];\n</script></head><body onload=\"run(calls)\"><p>members</p></body></html>\n";
  WriteWhole(scratch.File("Loader.html"), page);
  // TEMP has to be this folder: the harness writes %TEMP%\answers.txt, and it is read below as
  // answers.txt of the scratch folder. The user's home and configuration folders are turned there
  // too, away from those of whoever runs the tests. The message box answer lets a modal box return
  // without anyone to click it; rows with such boxes would otherwise not come to an end by
  // themselves.
  RunningContainer app(dir, {"--msgbox-answer=ok", scratch.File("Loader.html")},
                       {"TEMP=" + dir, "TMP=" + dir, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"});
  // A failed ASSERT leaves only this function, not the test that called it. RunCalls is the last
  // statement of the tests that use it, so nothing runs on after such a failure; a test that does
  // more afterwards would have to check for it.
  ASSERT_TRUE(app.Started());
  // The exit code is fetched first, so the log and the answers file are read only once the
  // application has ended and has written what it had to write.
  const int code = app.Finish();
  const std::string log = app.Log();
  // `run` exits with 7 directly after it wrote the answers, so any other code means that the file
  // may be missing or belong to an unfinished run. A row that raises an error does not cause this,
  // since it is caught and answered as "throws". Comparing makes no sense without the file, hence
  // ASSERT and the log in the message.
  ASSERT_EQ(code, 7) << "the page did not run its calls to their end\n" << app.Err() << log;
  // The file holds the answers joined by line feeds with one more at the end, so reading by lines
  // gives one line per row.
  std::istringstream answers(ReadWhole(scratch.File("answers.txt")));
  std::string line;
  // Answers carry no name or number: the first line belongs to the first row, the second to the
  // second, and so on. This holds only while no answer contains a raw line break, which `say`
  // ensures for texts by quoting them.
  for (const Call& call : calls) {
    // When the file has fewer lines than the table has rows, the rest are reported with this text.
    // It tells an answer that is missing from one that is an empty line.
    if (!std::getline(answers, line)) line = "(no answer)";
    // EXPECT lets the remaining rows be compared after a difference. As rows build on one another,
    // one wrong answer can bring several more, so the first one reported is the one to look at.
    // The code shown is the table's, with words such as PORT not yet replaced.
    EXPECT_EQ(line, call.answer) << call.what << "\n  " << call.code;
  }
}

}  // namespace

// A page's HTTP server answers the page's own requests: its entries for both objects are checked
// against each other.
TEST(ReferenceMembers, HTTPRequestsAndThePagesServer) {
  // One server and one request, `http`, go through the table together. The expected Content is
  // what OnRequest joins with bars: request line, body a=1, X-Once, sender, type of Id and
  // User-Agent. X-Once is b because SetHeader ran with a and then b. The address /nothing makes
  // the handler answer without a number, and /Events/ready fetches what PushEvent stored near the
  // start. StopListener has to come just before the last row, which needs the port with nobody
  // listening.
  const std::vector<Call> calls = {
      // VYRHTTPServer
      {"a new server has not listened yet", "server = new VYRHTTPServer(PORT), status(server, 'Success', 'ErrorCode')",
       "Success=false ErrorCode=2"},
      {"StartListener takes no argument", "server.StartListener(1)", "throws"},
      {"StartListener answers 0 when it listens", "server.StartListener()", "0"},
      {"a second server on a port in use answers 2", "(other = new VYRHTTPServer(PORT)).StartListener()", "2"},
      {"StopListener of a server that never listened answers 0", "other.StopListener()", "0"},
      {"PushEvent takes exactly two arguments", "server.PushEvent('ready')", "throws"},
      {"PushEvent keeps an event", "server.PushEvent('ready', 'it is ready')", "0"},
      {"OnRequest answers the requests",
       "server.OnRequest = function (r) {"
       "  if (r.RequestLine.indexOf('/nothing') > 0) return ['no number first'];"
       "  return [0, [r.RequestLine, r.Content, r['X-Once'], r.FromIP, typeof r.Id, r['User-Agent']].join('|'),"
       "          'Content-Type: text/html; charset=utf-8'];"
       "}, OnEventListener = server.OnEventListener = function (r) { return [VYRACTION_CONTINUE, 'ready']; }, 0",
       "0"},
      // VYRHTTP before a request
      {"StatusCode is null before an answer", "http = new VYRHTTP(), [http.StatusCode, http.StatusText]", "[null,null]"},
      {"AddHeader before Open fails", "status(http.AddHeader('X-Test', '1'), 'Success', 'ErrorCode')",
       "Success=false ErrorCode=105"},
      {"ReceiveBufferSize refuses 0", "http.ReceiveBufferSize = 0, http.ReceiveBufferSize", "4096"},
      {"Open refuses an address that is not http", "status(new VYRHTTP().Open('GET', 'ftp://127.0.0.1/'), 'ErrorCode')",
       "ErrorCode=2"},
      {"Open takes two to four arguments", "http.Open('GET')", "throws"},
      {"Open starts the request; a port in the address wins",
       "status(http.Open('POST', 'http://127.0.0.1:PORT/form', 1), 'Success')", "Success=true"},
      {"a second Open answers 105", "status(http.Open('GET', 'http://127.0.0.1:PORT/'), 'ErrorCode')",
       "ErrorCode=105"},
      {"AddHeader adds beside a header of the same name",
       "[http.AddHeader('X-Test', 'one').Success, http.AddHeader('X-Test', 'two').Success]", "[true,true]"},
      {"AddHeader if new refuses a header that is there",
       "status(http.AddHeader('X-Test', '3', VYRHTTP_HEADER_ADD_IF_NEW), 'Success', 'ErrorCode')",
       "Success=false ErrorCode=2"},
      {"a name with a colon is refused", "http.AddHeader('X:Test', '1').Success", "false"},
      {"a value with a line break is refused", "http.AddHeader('X-More', '1\\r\\nX-Evil: 1').Success", "false"},
      {"SetHeader replaces", "[http.SetHeader('X-Once', 'a').Success, http.SetHeader('X-Once', 'b').Success]",
       "[true,true]"},
      {"DeleteHeader takes a header out", "[http.AddHeader('X-Gone', '1').Success, http.DeleteHeader('X-Gone').Success]",
       "[true,true]"},
      {"GetHeader of the request: several values", "status(http.GetHeader('X-Test', VYRHTTP_REQUEST), 'Count', 'Headers')",
       "Count=2 Headers=[\"one\",\"two\"]"},
      {"GetHeader of the request: one value", "status(http.GetHeader('X-Once', VYRHTTP_REQUEST), 'Count', 'Header')",
       "Count=1 Header=\"b\""},
      {"GetHeader of a header that is not there",
       "status(http.GetHeader('X-Gone', VYRHTTP_REQUEST), 'Success', 'Count', 'Header', 'Headers')",
       "Success=false Count=0 Header=undefined Headers=undefined"},
      {"Send waits until the request went out", "http.Send('a=1').Success", "true"},
      {"Receive all: the server's answer, the request as it came, read as UTF-8",
       "status(http.Receive(VYRHTTP_RECEIVE_ALL), 'Success', 'Finished', 'Content')",
       "Success=true Finished=true Content=\"POST /form HTTP/1.1|a=1|b|127.0.0.1|number|"
       "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; VYRCC 3.1; Members 2.5;)\""},
      {"a second Receive hands over nothing new", "status(http.Receive(), 'Success', 'Content')",
       "Success=true Content=undefined"},
      {"StatusCode and StatusText are texts", "[http.StatusCode, http.StatusText]", "[\"200\",\"OK\"]"},
      {"GetHeader of the answer", "status(http.GetHeader('Content-Type'), 'Header')",
       "Header=\"text/html; charset=utf-8\""},
      {"GetAllHeaders: the status line first", "http.GetAllHeaders().Headers[0]", "\"HTTP/1.1 200 OK\""},
      {"Close", "http.Close().Success", "true"},
      {"an object opens once", "status(http.Open('GET', 'http://127.0.0.1:PORT/'), 'ErrorCode')", "ErrorCode=105"},
      {"an answer that is no array with a number first gets 404",
       "h = new VYRHTTP(), h.Open('GET', 'http://127.0.0.1:PORT/nothing'), h.Send(''),"
       "r = h.Receive(VYRHTTP_RECEIVE_ALL), [r.Success, h.StatusCode]",
       "[true,\"404\"]"},
      {"a poll of /Events gets the data of the event pushed",
       "h = new VYRHTTP(), h.Open('GET', 'http://127.0.0.1:PORT/Events/ready'), h.Send(''),"
       "h.Receive(VYRHTTP_RECEIVE_ALL).Content",
       "\"it is ready\""},
      {"a data handler that answers nothing stops the reading",
       "h = new VYRHTTP(), h.VYROnDataAvailable = function (l) { }, h.Open('GET', 'http://127.0.0.1:PORT/'),"
       "h.Send(''), status(h.Receive(VYRHTTP_RECEIVE_ALL), 'Success', 'ErrorCode')",
       "Success=false ErrorCode=303"},
      {"the data handler gets [http]",
       "heard = [], h = new VYRHTTP(), h.VYROnDataAvailable = function (l) { heard.push(l.length, l[0] === h);"
       " return true; }, h.Open('GET', 'http://127.0.0.1:PORT/'), h.Send(''), h.Receive(VYRHTTP_RECEIVE_ALL).Success,"
       " heard.slice(0, 2)",
       "[1,true]"},
      {"StopListener answers 0", "server.StopListener()", "0"},
      {"a request where nothing listens fails and says why",
       "h = new VYRHTTP(), h.Open('GET', 'http://127.0.0.1:PORT/'), h.Send(''), r = h.Receive(VYRHTTP_RECEIVE_ALL),"
       " [r.Success, r.ErrorCode, r.SystemErrorCode, r.ErrorDescription]",
       "[false,2,12029,\"A connection with the server could not be established.\\r\\n\"]"},
  };
  // The port is looked up anew for this run and stands for PORT in all rows, so the server and the
  // requests agree on it and no fixed number can clash with another program on the machine. The
  // empty braces are the extra files, which this table does not need.
  RunCalls("Members", calls, {}, {{"PORT", std::to_string(FreePort())}});
}

// VYRCC's message boxes, answered without a display as --msgbox-answer says (OK: button 1).
TEST(ReferenceMembers, ContainerObjectMessageBoxes) {
  // Callbacks are passed by name, so `boxHeard` and `refuse` must be globals. The box opened with
  // 0x2001 stays open and serves the info rows after it; its flags come back as 8193, the same
  // number in decimal. In that answer 42 stands before the callback name, the reverse of the order
  // in the opening call. The NoImage row masks entry 5, the flags: 0x2001 & 0xf0 is 0 before the
  // change, so 240 shows that the call set all four bits.
  const std::vector<Call> calls = {
      {"a modal box: [0, button, edit text, check box]",
       "VYRCC.VYRMessageBox('', 'Save the changes?', '', '%applicationname%', 4, '', '', '', '', '', '', '', '', null)",
       "[0,1,\"\",\"false\"]"},
      {"exactly 14 arguments", "VYRCC.VYRMessageBox('', 'Text', '', 'Title', 0, '', '', '', '', '', '', '', '')", "throws"},
      {"the callback hears the opening and the closing, each as one list",
       "heard = [], boxHeard = function (l) { heard.push(arguments.length + ':' + l.length + ':' + typeof l[0] + ':' + l[1]); },"
       " [VYRCC.VYRMessageBox('', 'Text', '', 'Title', 1, '', 'Again', '', '', '', '', '', 'boxHeard', null), heard]",
       "[[0,1,\"\",\"false\"],[\"1:2:function:VYRMessageBoxOpen\",\"1:2:function:VYRMessageBoxClose\"]]"},
      {"VYRACTION_CANCEL to the opening closes the box: button 8",
       "refuse = function (l) { return l[1] == 'VYRMessageBoxOpen' ? VYRACTION_CANCEL : 0; },"
       " VYRCC.VYRMessageBox('', 'Text', '', 'Title', 0, '', '', '', '', '', '', '', 'refuse', null)",
       "[0,8,\"\",\"false\"]"},
      {"a modeless box answers its handle at once",
       "box = VYRCC.VYRMessageBox('', 'Text', 'Details,The notes.', 'Title', 0x2001, 'edit', 'Check', 'Footer', 'One', '',"
       " '', '', 'boxHeard', 42), [box[0], box.length]",
       "[0,2]"},
      {"GetMessageBoxInfo: the value before the callback name",
       "info = VYRCC.VYRGetMessageBoxInfo(box[1]), info.slice(2)",
       "[\"Text\",\"Details,The notes.\",\"Title\",8193,\"edit\",\"Check\",\"Footer\",\"One\",\"\",\"\",\"\",42,\"boxHeard\"]"},
      {"GetMessageBoxInfo: the container the box was opened over",
       "[info[0], info[1].Name == VYRCC.VYRGetContainer()[1].Name]", "[0,true]"},
      {"a box opened over another container names that one",
       "other = VYRCC.VYRNewWindow('', 'second.html', 'Second', 10, 10, 200, 100, 0, null, 'second', '', 0, '')[1],"
       " over = VYRCC.VYRMessageBox(other, 'Text', '', 'Title', 0x2000, '', '', '', '', '', '', '', '', null),"
       " [VYRCC.VYRGetMessageBoxInfo(over[1])[1].Name, VYRCC.VYRGetMessageBoxReturnInfo(over[1])[1].Name]",
       "[\"second\",\"second\"]"},
      {"an argument that names no container stands for the page's own",
       "mine = VYRCC.VYRMessageBox({}, 'Text', '', 'Title', 0x2000, '', '', '', '', '', '', '', '', null),"
       " VYRCC.VYRGetMessageBoxInfo(mine[1])[1].Name == VYRCC.VYRGetContainer()[1].Name",
       "true"},
      {"GetMessageBoxReturnInfo: [0, container, button, check box, edit text]",
       "r = VYRCC.VYRGetMessageBoxReturnInfo(box[1]), [r[0], typeof r[1], r.length]", "[0,\"function\",5]"},
      {"SetMessageBoxInfo knows NoImage (any case)",
       "[VYRCC.VYRSetMessageBoxInfo(box[1], 'noimage', true), VYRCC.VYRGetMessageBoxInfo(box[1])[5] & 0xf0]",
       "[[0],240]"},
      {"SetMessageBoxInfo answers 2 for any other name", "VYRCC.VYRSetMessageBoxInfo(box[1], 'Title', 'x')", "[2]"},
      {"the info members answer [2] for what is no box", "VYRCC.VYRGetMessageBoxInfo(5)", "[2]"},
      {"the info members take exactly their arguments", "VYRCC.VYRGetMessageBoxInfo()", "throws"},
  };
  // second.html is the page of the window that one row opens, so that a box can be opened over a
  // container other than the page's own and the info members can be seen to name it.
  RunCalls("Members", calls, {{"second.html", "<html><body>second</body></html>\n"}});
}

// VYRCC's window members on the loader's window and on windows it opens.
TEST(ReferenceMembers, ContainerObjectWindows) {
  // Positions carry over from row to row. Placing the window at 40, 50 with 320 by 120 gives right
  // 360 and bottom 170; moving it to 10, 20 with the size kept gives 330 and 140; a new height of
  // 300 gives bottom 320. State is tested by masks: 0x200 shown, 0x400 enabled, 0x20 on top, and
  // in 0x3 the values 1 maximized and 2 minimized. EnableWindow(65536) disables because the low 16
  // bits of 0x10000 are zero, and the row enables the window again at its end.
  const std::vector<Call> calls = {
      {"SetWindowPos places the window", "VYRCC.VYRSetWindowPos('', 40, 50, 320, 120)", "0"},
      {"GetWindowRect: left, top, right, bottom", "VYRCC.VYRGetWindowRect()", "[0,40,50,360,170]"},
      {"GetContainerRect: left, top, width, height", "VYRCC.VYRGetContainerRect('')", "[0,40,50,320,120]"},
      {"width and height both negative keep the size",
       "[VYRCC.VYRSetWindowPos('', 10, 20, -1, -1), VYRCC.VYRGetWindowRect()]", "[0,[0,10,20,330,140]]"},
      {"SetWindowPos takes five or six arguments", "VYRCC.VYRSetWindowPos('', 1, 2, 3)", "throws"},
      {"a container argument that names no container answers 2", "VYRCC.VYRSetWindowPos({}, 1, 2, 3, 4)", "2"},
      {"SetWindowSize: a negative width keeps it", "[VYRCC.VYRSetWindowSize('', -1, 300), VYRCC.VYRGetWindowRect()]",
       "[0,[0,10,20,330,320]]"},
      {"keep in work area moves a left or top before the edge to it",
       "VYRCC.VYRSetWindowPos('', -50, -60, 200, 100, true), VYRCC.VYRGetWindowRect().slice(1, 3)", "[0,0]"},
      {"GetWindowState: shown and enabled", "VYRCC.VYRShowWindow(true), VYRCC.VYRGetWindowState()[1] & 0x600", "1536"},
      {"ShowWindow(false) hides it", "[VYRCC.VYRShowWindow(false), VYRCC.VYRGetWindowState()[1] & 0x200]", "[0,0]"},
      {"ShowWindow with the center option shows it",
       "[VYRCC.VYRShowWindow(true, '', 'center'), VYRCC.VYRGetWindowState()[1] & 0x200]", "[0,512]"},
      {"four arguments: activate, show, container, options",
       "[VYRCC.VYRShowWindow(true, false, '', ''), VYRCC.VYRGetWindowState()[1] & 0x200,"
       " VYRCC.VYRShowWindow(false, true, '', ''), VYRCC.VYRGetWindowState()[1] & 0x200]",
       "[0,0,0,512]"},
      {"SetWindowAlwaysOnTop", "[VYRCC.VYRSetWindowAlwaysOnTop(true), VYRCC.VYRGetWindowState()[1] & 0x20,"
       " VYRCC.VYRSetWindowAlwaysOnTop(false), VYRCC.VYRGetWindowState()[1] & 0x20]",
       "[0,32,0,0]"},
      {"EnableWindow: only the low 16 bits of the number count",
       "[VYRCC.VYREnableWindow(false), VYRCC.VYRGetWindowState()[1] & 0x400, VYRCC.VYREnableWindow(1),"
       " VYRCC.VYREnableWindow(65536), VYRCC.VYRGetWindowState()[1] & 0x400, VYRCC.VYREnableWindow(true)]",
       "[0,0,0,0,0,0]"},
      {"MinimizeWindow", "[VYRCC.VYRMinimizeWindow(), VYRCC.VYRGetWindowState()[1] & 0x3]", "[0,2]"},
      {"MaximizeWindow of a minimized window restores it",
       "[VYRCC.VYRMaximizeWindow(), VYRCC.VYRGetWindowState()[1] & 0x3]", "[0,0]"},
      {"RestoreWindow of a normal window maximizes it",
       "[VYRCC.VYRRestoreWindow(), VYRCC.VYRGetWindowState()[1] & 0x3, VYRCC.VYRRestoreWindow('', false),"
       " VYRCC.VYRGetWindowState()[1] & 0x3]",
       "[0,1,0,0]"},
      {"FullScreenWindow changes nothing", "[VYRCC.VYRFullScreenWindow(), VYRCC.VYRGetWindowState()[1] & 0x3]", "[0,0]"},
      {"the state set is a property of the window's skin",
       "VYRCC.VYRStateSet = 'compact', [VYRCC.VYRStateSet, (VYRCC.VYRStateSet = 'default', VYRCC.VYRStateSet)]",
       "[\"compact\",\"\"]"},
      {"SetWindowTitleBarText", "VYRCC.VYRSetWindowTitleBarText('Title of %applicationname%')", "0"},
      {"GetWindowOpenerType", "VYRCC.VYRGetWindowOpenerType()", "[0,\"VYR\"]"},
      {"GetWindowDrovaClass of a window without a skin", "VYRCC.VYRGetWindowDrovaClass('')", "null"},
      {"the loader's window has no parent", "VYRCC.VYRGetParentWindow()", "[2]"},
      {"NewWindow takes all 13 arguments",
       "VYRCC.VYRNewWindow('', 'second.html', 'Second', 10, 10, 200, 100, 0, null, 'second', '', 0)", "throws"},
      {"NewWindow: [0, container], the argument its Arguments",
       "second = VYRCC.VYRNewWindow('', 'second.html', 'Second', 10, 10, 200, 100, 0, {n: 5}, 'second', '',"
       " WB_VISIBLE | WB_EXCLUSIVE, ''), [second[0], second[1].Arguments.n, second[1].Name]",
       "[0,5,\"second\"]"},
      {"an exclusive window open already: [105, its container]",
       "again = VYRCC.VYRNewWindow('', 'second.html', 'Second', 10, 10, 200, 100, 0, null, 'second', '',"
       " WB_VISIBLE | WB_EXCLUSIVE, ''), [again[0], again[1].Name]",
       "[105,\"second\"]"},
      {"EnumTopLevelWindows and EnumExclusiveWindows",
       "[VYRCC.VYREnumTopLevelWindows().length, VYRCC.VYREnumExclusiveWindows().length]", "[3,2]"},
      {"the new window's parent is the loader's",
       "VYRCC.VYRGetParentWindow(second[1])[1].Name == VYRCC.VYRGetContainer()[1].Name", "true"},
      {"its place", "VYRCC.VYRGetWindowRect(second[1])", "[0,10,10,210,110]"},
      {"ValidateWindow", "[VYRCC.VYRValidateWindow(second[1]), VYRCC.VYRValidateWindow('')]", "[0,2]"},
      {"GetWindowAttributes", "VYRCC.VYRGetWindowAttributes(second[1])", "[0,0]"},
      {"an attribute not in the table answers 2", "VYRCC.VYRSetWindowAttributes(second[1], 3, true)", "2"},
      {"attribute 1: each denial needs its own clear",
       "[VYRCC.VYRSetWindowAttributes(second[1], 1, true), VYRCC.VYRSetWindowAttributes(second[1], 1, true),"
       " VYRCC.VYRCloseWindow(second[1], 0, 0), VYRCC.VYRSetWindowAttributes(second[1], 1, false),"
       " VYRCC.VYRCloseWindow(second[1], 0, 0), VYRCC.VYRSetWindowAttributes(second[1], 1, false)]",
       "[0,0,502,0,502,0]"},
      {"CloseWindow, and its value for WaitWindowToClose",
       "[VYRCC.VYRCloseWindow(second[1], 7, 0), VYRCC.VYRWaitWindowToClose(second[1])]", "[0,[0,7]]"},
      {"a closed window", "[VYRCC.VYRValidateWindow(second[1]), VYRCC.VYRCloseWindow(second[1], 7, 0)]", "[2,2]"},
      {"a window that denies its close closes only when forced",
       "denying = VYRCC.VYRNewWindow('', 'second.html', 'Denying', 10, 10, 200, 100, 0, null, '', '', WB_DENYCLOSE,"
       " '')[1], [VYRCC.VYRCloseWindow(denying, 1, 0), VYRCC.VYRCloseWindow(denying, 'forced', 1),"
       " VYRCC.VYRWaitWindowToClose(denying)]",
       "[502,0,[0,\"forced\"]]"},
  };
  // second.html is the page of both windows opened above. The enumerations answer a status first,
  // so 3 top-level entries are the status, the loader's window and `second`, and 2 exclusive ones
  // are the status and `second`. Attribute 1 counts: after two denials one clear still leaves the
  // close at 502, and only the second clear lets the next row close the window with 0. The rows
  // after that need it closed.
  RunCalls("Members", calls, {{"second.html", "<html><body>second</body></html>\n"}});
}

// The list `l` lives through most of the rows, so their numbers add up. AddLast, AddFirst, Insert
// at the end and the AddLast of 16 values succeed, which is four additions and the Sequence of 4
// that ClearAll answers. Changes, removals and refused calls do not count. Length goes 1, 2, 3,
// back to 2 after Remove(0), and to 3 again, which is why the 16 values are read at place 2.
TEST(ReferenceMembers, Lists) {
  // Two rows are easy to misread. Change(1, 'A') answers Index 0 because that entry was added at
  // place 0 and moved to 1 only when z was put before it. In the binary list, adding A after a
  // replaces the entry, as case does not count there: two entries remain, the token reads A and
  // its value is 3. The Index 4294967295 is 2 to the power of 32 minus 1, so it is no place in the
  // list.
  const std::vector<Call> calls = {
      {"AddLast: the entry's place, the list's length and sequence",
       "l = new VYRList(), status(l.AddLast('a', 'b'), 'Success', 'Index', 'Length', 'Sequence')",
       "Success=true Index=0 Length=1 Sequence=1"},
      {"AddFirst puts it at the front", "status(l.AddFirst('z'), 'Index', 'Length', 'Sequence')", "Index=0 Length=2 Sequence=2"},
      {"Get: the values as given, in their order",
       "status(l.Get(1), 'Success', 'Token', 'Index', 'Length', 'RefCount', 'ParamCount', 'Param1', 'Param2')",
       "Success=true Token=undefined Index=1 Length=2 RefCount=0 ParamCount=2 Param1=\"a\" Param2=\"b\""},
      {"Get by the entry's Id", "l.Get(l.Get(0).Id).Param1", "\"z\""},
      {"Get of no entry fails", "[l.Get(-1).Success, l.Get(l.Length).Success, l.Get('no such id').Success]",
       "[false,false,false]"},
      {"Change replaces the values; its Index is the place the entry was added at",
       "[status(l.Change(1, 'A'), 'Success', 'Index'), l.Get(1).Param1, l.Get(1).ParamCount]",
       "[Success=true Index=0,\"A\",1]"},
      {"Insert at Length appends, past it fails",
       "[l.Insert(l.Length, 'end').Success, l.Insert(l.Length + 1, 'far').Success, l.Length]", "[true,false,3]"},
      {"Remove answers its status alone", "status(l.Remove(0), 'Success', 'Index', 'Length')",
       "Success=true Index=undefined Length=undefined"},
      {"Remove of no entry", "[l.Remove(9).Success, l.Length]", "[false,2]"},
      {"up to 16 values", "[l.AddLast(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16).Success, l.Get(2).Param16]",
       "[true,16]"},
      {"17 values raise a script error", "l.AddLast(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17)", "throws"},
      {"no value raises a script error", "l.AddLast()", "throws"},
      {"Get takes exactly one argument", "l.Get()", "throws"},
      {"the lock: taken again by its holder, given back as often",
       "[l.Lock(), l.TryLock(), l.Release(), l.Release(), l.Release()]",
       "[undefined,true,undefined,undefined,undefined]"},
      {"ClearAll empties the list; Sequence never goes back",
       "[status(l.ClearAll(), 'Success'), l.Length, l.Sequence]", "[Success=true,0,4]"},
      {"Length is read only", "l.Length = 5", "throws"},
      {"members not built raise a script error", "l.Find('a')", "throws"},
      {"new takes at most one argument", "new VYRList(true, 1)", "throws"},
      {"a binary list sorts by token, without case by default",
       "b = new VYRBinaryList(), b.AddLast('b', 1), b.AddLast('a', 2), b.AddLast('A', 3),"
       " [b.Length, b.Get(0).Token, b.Get('a').Param1, b.AddLast('c', 4).Index]",
       "[2,\"A\",3,4294967295]"},
      {"made with true it tells case apart",
       "c = new VYRBinaryList(true), c.AddLast('a', 1), c.AddLast('A', 2), c.Length", "2"},
  };
  // Neither files nor words are given: the lists live in the page's memory alone, and the rows
  // need nothing beside the loader.
  RunCalls("Members", calls);
}

// A definitions file in dictionaries, and INI files, written by the page itself.
TEST(ReferenceMembers, DictionariesAndINIFiles) {
  // The page writes a.def first; tabs make the levels, so "deep" below "sub" below "ui" is the key
  // ui.sub.deep. Enum('ui') counts nine entries, with sub itself among them but not deep, and the
  // first is ui.hex, since they come sorted and not as written. GetNumber reads 010 as octal,
  // which is 8, and both 0x10 and x10 as 16. In the INI rows p keeps its [Other] line after its
  // only value is deleted, and [New] is added at the end.
  const std::vector<Call> calls = {
      {"a definitions file read", "VYRCC.VYRWriteTextFile('%TEMP%\\\\a.def', 'ui\\r\\n\\tlevel: 1\\r\\n\\toct: 010\\r\\n"
       "\\thex: 0x10\\r\\n\\tx: x10\\r\\n\\tneg: -1.5\\r\\n\\tplus: +7\\r\\n\\toff: Unchecked\\r\\n\\ton: yes\\r\\n"
       "\\tsub\\r\\n\\t\\tdeep: 3\\r\\nother\\r\\n\\tk: v\\r\\n', 2), d = new VYRDictionary('%TEMP%\\\\a.def'), d.Success",
       "true"},
      {"Get: a text; null without the key; keys keep their case",
       "[d.Get('ui.level'), d.Get('ui.level', 'not used'), d.Get('ui.none'), d.Get('UI.LEVEL')]",
       "[\"1\",\"1\",null,null]"},
      {"GetNumber: octal, hexadecimal, fractions, signs",
       "[d.GetNumber('ui.oct'), d.GetNumber('ui.hex'), d.GetNumber('ui.x'), d.GetNumber('ui.neg'), d.GetNumber('ui.plus'),"
       " d.GetNumber('ui.none')]",
       "[8,16,16,-1.5,7,null]"},
      {"GetBoolean", "[d.GetBoolean('ui.off'), d.GetBoolean('ui.on'), d.GetBoolean('ui.none')]", "[false,true,null]"},
      {"Enum: one level below the key",
       "d.Enum('ui').length + ':' + d.Enum('ui')[0].join('=') + ':' + (d.Enum('ui').join(';').indexOf('deep') < 0)",
       "\"9:ui.hex=0x10:true\""},
      {"Enum recursive lists the levels below", "d.Enum('ui.sub', true)", "[[\"ui.sub.deep\",\"3\"]]"},
      {"Enum with a filter", "d.Enum('ui', '*.o*', false)", "[[\"ui.oct\",\"010\"],[\"ui.off\",\"Unchecked\"],[\"ui.on\",\"yes\"]]"},
      {"Enum of a key without an entry of its own", "d.Enum('nothing')", "[]"},
      {"Set takes texts; another value is stored as the empty text",
       "[d.Set('ui.level', '2'), d.Get('ui.level'), d.Set('ui.count', 5), d.Get('ui.count')]", "[1,\"2\",1,\"\"]"},
      {"Set takes two arguments", "d.Set('ui.level')", "throws"},
      {"Delete: exact case, once", "[d.Delete('UI.LEVEL'), d.Delete('ui.level'), d.Delete('ui.level'), d.Get('ui.level')]",
       "[0,1,0,null]"},
      {"Load adds another file's entries",
       "VYRCC.VYRWriteTextFile('%TEMP%\\\\b.def', 'more\\r\\n\\tx: 9\\r\\n', 2),"
       " [d.Load('%TEMP%\\\\b.def'), d.Get('more.x'), d.Get('other.k'), d.Load('%TEMP%\\\\none.def')]",
       "[1,\"9\",\"v\",0]"},
      {"a file that is not there",
       "m = new VYRDictionary('%TEMP%\\\\none.def'), [m.Success, m.Get('a.b'), m.Set('a.b', 'c'), m.Delete('a.b')]",
       "[false,null,0,0]"},
      {"new takes exactly one argument", "new VYRDictionary()", "throws"},
      {"the loader's definitions", "l = new VYRDictionary('@system.loader'), [l.Get('application.name'),"
       " l.Get('application.version')]",
       "[\"Members\",\"2.5\"]"},
      // INI files
      {"an INI file's name is taken as written",
       "p = VYRCC.VYRGetFSTemporaryFileName()[1], VYRCC.VYRWriteTextFile(p, 'before=1\\r\\n[Main]\\r\\nName = nobody \\r\\n"
       "Eq=a=b\\r\\n[Other]\\r\\nCount=3\\r\\n', 2), ini = new VYRINIFile(p), ini.Success",
       "true"},
      {"Get: the value, names without case", "[status(ini.Get('Main', 'Name', 'd'), 'Success', 'Value'),"
       " ini.Get('MAIN', 'NAME', 'd').Value, ini.Get('Main', 'Eq', 'd').Value]",
       "[Success=true Value=\"nobody\",\"nobody\",\"a=b\"]"},
      {"Get: the default when the value is not there (a line before any section is not read)",
       "[status(ini.Get('Main', 'none', 'd'), 'Success', 'Value'), ini.Get('', 'before', 'd').Value]",
       "[Success=false Value=\"d\",\"d\"]"},
      {"Get takes three arguments", "ini.Get('Main', 'Name')", "throws"},
      {"Set and Delete write the file at once",
       "[ini.Set('New', 'k', 'v').Success, ini.Delete('Other', 'Count').Success, VYRCC.VYRReadTextFile(p, 2)[1]]",
       "[true,true,\"before=1\\r\\n[Main]\\r\\nName = nobody \\r\\nEq=a=b\\r\\n[Other]\\r\\n[New]\\r\\nk=v\\r\\n\"]"},
      {"a new object reads what was written", "new VYRINIFile(p).Get('New', 'k', 'd').Value", "\"v\""},
      {"no %VARIABLES% in the name", "new VYRINIFile('%TEMP%\\\\x.ini').Success", "false"},
      {"a file that is not there: Success false, Get the default",
       "q = VYRCC.VYRGetFSTemporaryFolderName()[1] + '\\\\new.ini', i = new VYRINIFile(q),"
       " [i.Success, i.Get('a', 'b', 'def').Value]",
       "[false,\"def\"]"},
      {"option 2 makes it when missing", "i = new VYRINIFile(q, 2), [i.Success, i.Set('a', 'b', 'c').Success,"
       " VYRCC.VYRReadTextFile(q, 2)[1]]",
       "[true,true,\"[a]\\r\\nb=c\\r\\n\"]"},
      {"option 1 makes it anew", "i = new VYRINIFile(q, 1), [i.Success, VYRCC.VYRReadTextFile(q, 2)[1]]", "[true,\"\"]"},
      {"option 4 keeps @ names out of the object's values",
       "VYRCC.VYRWriteTextFile(q, '[s]\\r\\n@at=1\\r\\nplain=2\\r\\n', 2), i = new VYRINIFile(q, 4),"
       " [i.Get('s', '@at', 'none').Value, i.Get('s', 'plain', 'none').Value]",
       "[\"none\",\"2\"]"},
      {"Set writes numbers and booleans as their text",
       "r = VYRCC.VYRGetFSTemporaryFileName()[1], i = new VYRINIFile(r, 1), [i.Set('S', 'k', 5).Success,"
       " i.Set('S', 'f', 1.5).Success, i.Set('S', 'b', true).Success, i.Set('S', 7, 'seven').Success,"
       " VYRCC.VYRReadTextFile(r, 2)[1]]",
       "[true,true,true,true,\"[S]\\r\\nk=5\\r\\nf=1.5\\r\\nb=true\\r\\n7=seven\\r\\n\"]"},
      {"Get finds them by the same texts, in this object and a new one",
       "[i.Get('S', 'k', 'd').Value, i.Get('S', 7, 'd').Value, new VYRINIFile(r).Get('S', 'k', 'd').Value,"
       " i.Get('S', 'none', 0).Value]",
       "[\"5\",\"seven\",\"5\",\"0\"]"},
  };
  // No files are passed because the page makes its own. The order of the INI rows matters: q must
  // still be missing when it is first opened, is then made by option 2, emptied by option 1 and
  // written anew for option 4. The name given here is also what the row on the loader's
  // definitions expects to read back.
  RunCalls("Members", calls);
}

// One database object goes through its whole life: no database, a file that is missing, a new
// file, queries, closing, and opening the same file again read only. The error codes are those of
// SQLite itself: 1 error, 5 busy, 8 read only, 14 cannot open, 101 no more rows. The file t.db has
// to outlive the first Close, because the last row opens it again.
TEST(ReferenceMembers, SQLiteDatabases) {
  // Cursors left open change later rows. While r stands on a row SetCustomLike answers 5, so r, q,
  // c and k are closed before it is tried again. Sorted by name, Bob comes before José. José's age
  // is 2 to the power of 53 plus 1, which a script number cannot hold exactly, and is therefore
  // expected as text; Bob's 40 stays a number. The count of 2 shows that the insert written after
  // a SELECT in the same text did not run.
  const std::vector<Call> calls = {
      {"a database object without a database", "db = new VYRSQLite(), [db.Success, status(db.Execute('select 1'), 'Success', 'ErrorCode')]",
       "[true,Success=false ErrorCode=1]"},
      {"Close of a database object without a database", "status(db.Close(), 'Success', 'ErrorCode')", "Success=false ErrorCode=1"},
      {"Open needs the file: 14", "status(db.Open('%TEMP%\\\\none.db'), 'Success', 'ErrorCode')", "Success=false ErrorCode=14"},
      {"Create makes it", "db.Create('%TEMP%\\\\t.db').Success", "true"},
      {"a statement that changes nothing",
       "status(db.Execute('create table p (name text, age integer, f real, b blob, n)'), 'Success', 'HasRows', 'Changed')",
       "Success=true HasRows=false Changed=0"},
      {"two statements: both run; Changed of the last, TotalChanged of the connection",
       "status(db.Execute(\"insert into p values ('Bob', 40, 1.5, x'414200', null);"
       " insert into p values ('José', 9007199254740993, 0, null, null)\"), 'Success', 'Changed', 'TotalChanged')",
       "Success=true Changed=1 TotalChanged=2"},
      {"a syntax error", "status(db.Execute('selec nothing'), 'Success', 'ErrorCode', 'ErrorDescription')",
       "Success=false ErrorCode=1 ErrorDescription=\"near \\\"selec\\\": syntax error\""},
      {"a query: HasRows and its cursor", "r = db.Execute('select name, age, f, b, n from p order by name'),"
       " [r.Success, r.HasRows, typeof r.Data]",
       "[true,true,\"function\"]"},
      {"the cursor stands on the first row: a Next at once answers the second",
       "k = db.Execute('select name from p order by name'), [k.Data.Next().Data.name, k.Data.Close().Success]",
       "[\"José\",true]"},
      {"Names", "status(r.Data.Names(), 'Columns', 'Data')", "Columns=5 Data=[\"name\",\"age\",\"f\",\"b\",\"n\"]"},
      {"First: a row by name and by position", "row = r.Data.First().Data, [row.name, row.age, row.f, row.b, row.n, row[0], row.Success]",
       "[\"Bob\",40,1.5,[65,66,0],null,\"Bob\",undefined]"},
      {"SetCustomLike is refused while a cursor stands on a row", "status(db.SetCustomLike(), 'Success', 'ErrorCode')",
       "Success=false ErrorCode=5"},
      {"Next, then past the last", "[r.Data.Next().Data.age, status(r.Data.Next(), 'Success', 'ErrorCode', 'Data')]",
       "[\"9007199254740993\",Success=false ErrorCode=101 Data=undefined]"},
      {"All from the start", "status(r.Data.All(), 'Success', 'Columns'), r.Data.All().Data.length", "2"},
      {"the cursor's Close", "r.Data.Close().Success", "true"},
      {"a SELECT ends what runs of the text",
       "q = db.Execute(\"select count(*) as c from p; insert into p values ('X', 1, 1, null, null)\"), q.Data.Close(),"
       " c = db.Execute('select count(*) as c from p'), [c.Data.First().Data.c, c.Data.Close().Success][0]",
       "2"},
      {"SetCustomLike: without accents, finding the text anywhere",
       "[db.SetCustomLike().Success, (k = db.Execute(\"select name from p where name like '*%jose%'\")).HasRows,"
       " k.Data.First().Data.name, k.Data.Close().Success]",
       "[true,true,\"José\",true]"},
      {"Execute takes the SQL text", "db.Execute()", "throws"},
      {"Close with a cursor open still closes", "db.Execute('select * from p'), db.Close().Success", "true"},
      {"read only: a write fails with 8",
       "[db.Open('%TEMP%\\\\t.db', true).Success, status(db.Execute(\"delete from p\"), 'Success', 'ErrorCode'), db.Close().Success]",
       "[true,Success=false ErrorCode=8,true]"},
  };
  // The database file lies in the page's temporary folder, which is this run's scratch folder, so
  // Create starts without an earlier t.db and the row that expects code 14 finds no file.
  RunCalls("Members", calls);
}

// The object is checked for what it refuses: an argument when it is made and an assignment to its
// Id. Reading Id on a fresh object raises no error and gives undefined.
TEST(ReferenceMembers, BinaryObjects) {
  // The third row uses the b of the first. The second row does not disturb it, because its object
  // is neither assigned nor made: the constructor raises the error.
  const std::vector<Call> calls = {
      {"made without arguments, Id answers nothing", "b = new VYRBinary(), [typeof b.Id, b.Success]", "[\"undefined\",true]"},
      {"an argument raises a script error", "new VYRBinary(1)", "throws"},
      {"Id is read only", "b.Id = 4", "throws"},
  };
  RunCalls("Members", calls);
}

// A script thread's page, written beside the loader, publishes a function and ends with what it
// was given.
TEST(ReferenceMembers, ScriptThreads) {
  // The page of the thread `w`. It publishes `twice` and tries a name it does not have, which
  // gives the 0 and 2 in "ready 21 0,2"; 21 is the argument passed when the thread was made.
  // ExitArgument is set last on purpose: the creating page polls it, and once it sees the text it
  // knows that `twice` is registered and can be called.
  const char kWorker[] =
      "<html><head><script>\n"
      "function twice(n) { return n * 2; }\n"
      "function boot() {\n"
      "  var me = VYRCC.VYRGetThread()[1];\n"
      "  var given = VYRCC.VYRGetContainer()[1].Arguments;\n"
      "  var registered = [me.RegisterInterface('twice', true), me.RegisterInterface('nosuch', true)];\n"
      "  me.ExitArgument = 'ready ' + given + ' ' + registered.join(',');\n"
      "}\n"
      "</script></head><body onload=\"boot()\"></body></html>\n";
  // The thread w must go through the rows in this order. Two Suspend calls answer the counts
  // before them, 0 and 1. The first Resume answers 2 and leaves one suspension, so w.twice(1)
  // still throws; the second lets the thread run, and w.twice(2) gives 4. The polling row waits at
  // most 3000 times with Wait(10), so a worker that does not report makes the row fail and not
  // hang.
  const std::vector<Call> calls = {
      {"new takes two or three arguments", "new VYRThread('worker.html')", "throws"},
      {"made: a container on its own thread", "w = new VYRThread('worker.html', 21, 0), w.Success", "true"},
      {"Start loads the page there", "w.Start().Success", "true"},
      {"Wait(0) of a running thread", "status(w.Wait(0), 'Success', 'ErrorCode', 'ExitArguments')",
       "Success=false ErrorCode=2 ExitArguments=undefined"},
      {"the page publishes its function by name; a name it lacks answers 2",
       "(function () { for (var i = 0; i < 3000 && w.ExitArgument === undefined; ++i) w.Wait(10); })(),"
       " w.ExitArgument",
       "\"ready 21 0,2\""},
      {"the creating page calls it", "w.twice(21)", "42"},
      {"Id is a number, read as a property", "typeof w.Id", "\"number\""},
      {"an object given at new reaches the thread's page as one whose members answer nothing",
       "o = new VYRThread('given.html', {n: 5}, 0), o.Start(), o.Wait(30000).ExitArguments", "\"function undefined\""},
      {"Suspend twice, Resume: the previous counts",
       "[w.Suspend().ErrorCode, w.Suspend().ErrorCode, status(w.Resume(), 'Success', 'ErrorCode')]",
       "[0,1,Success=true ErrorCode=2]"},
      {"a suspended thread's functions are not reached", "w.twice(1)", "throws"},
      {"Resume again runs it", "w.Resume().ErrorCode, w.twice(2)", "4"},
      {"Exit takes at most one argument", "w.Exit(1, 2)", "throws"},
      {"Exit, then Wait hands over the exit argument",
       "[w.Exit('bye').Success, status(w.Wait(), 'Success', 'ExitArguments')]", "[true,Success=true ExitArguments=\"bye\"]"},
      {"after the end Start has nothing to load into", "w.Start().Success", "false"},
      {"Terminate needs its exit argument", "new VYRThread('', 0).Terminate()", "throws"},
      {"Terminate ends it as Exit does",
       "t = new VYRThread('', 0), [t.Start().Success, t.Terminate('stopped').Success, t.Wait(30000).ExitArguments]",
       "[true,true,\"stopped\"]"},
  };
  // Both pages are found by their bare names beside the loader. given.html ends its thread at once
  // with the type of its argument and of a member of it, which is how the creating page learns
  // that the object {n: 5} arrived as something whose n is undefined.
  RunCalls("Members", calls,
           {{"worker.html", kWorker},
            {"given.html", "<html><body onload=\"var a = VYRCC.VYRGetContainer()[1].Arguments;"
                           " VYRCC.VYRGetThread()[1].Exit(typeof a + ' ' + a.n);\"></body></html>\n"}});
}

// VYRCC's file members, in a folder of the page's own making under its temporary folder.
TEST(ReferenceMembers, ContainerObjectFiles) {
  // The first row sets d, the folder in which nearly all the others work. By the enumeration, f
  // holds a.log (1 byte), .hidden and sub, and sub holds b.log (2 bytes) and deep. Hidden files
  // are not counted, so f alone has size 1, one file and one folder, and with the levels below it
  // has size 3, two files and two folders. The lists start with a status: 5 entries are that and
  // a.log, sub, b.log and deep.
  const std::vector<Call> calls = {
      {"a new folder of the temporary folder", "t = VYRCC.VYRGetFSTemporaryFolderName(), d = t[1], [t[0], VYRCC.VYRIsFSDirectory(d)]", "[0,0]"},
      {"WriteTextFile as UTF-8", "VYRCC.VYRWriteTextFile(d + '\\\\u.txt', 'h\\u00e9', 2)", "[0]"},
      {"without its mark a file reads as ANSI: 0 and 2 give bytes, 4 the wrong text",
       "[VYRCC.VYRReadTextFile(d + '\\\\u.txt', 0), VYRCC.VYRReadTextFile(d + '\\\\u.txt', 4)[1].length]",
       "[[0,\"h\xC3\x83\xC2\xA9\",0],3]"},
      {"with the mark it reads as text, the mark gone",
       "VYRCC.VYRWriteTextFile(d + '\\\\m.txt', 'h\\u00e9', 0x80000002),"
       " [VYRCC.VYRReadTextFile(d + '\\\\m.txt', 4), VYRCC.VYRReadTextFile(d + '\\\\m.txt', 1)]",
       "[[0,\"h\xC3\xA9\",2147483650],[0,\"h\xC3\xA9\",2147483650]]"},
      {"UTF-16 with its mark", "VYRCC.VYRWriteTextFile(d + '\\\\w.txt', 'h\\u00e9', 0x80000004), VYRCC.VYRReadTextFile(d + '\\\\w.txt', 4)",
       "[0,\"h\xC3\xA9\",2147483652]"},
      {"ANSI", "VYRCC.VYRWriteTextFile(d + '\\\\a.txt', 'h\\u00e9', 1), VYRCC.VYRReadTextFile(d + '\\\\a.txt', 4)",
       "[0,\"h\xC3\xA9\",0]"},
      {"flags 8 write nothing", "VYRCC.VYRWriteTextFile(d + '\\\\n.txt', 'x', 8)", "[2]"},
      {"a file that is not there, a folder that is not there",
       "[VYRCC.VYRReadTextFile(d + '\\\\none.txt', 2), VYRCC.VYRWriteTextFile(d + '\\\\no\\\\x.txt', 'x', 2)]", "[[2,2],[2,3]]"},
      {"ReadTextFile takes two arguments", "VYRCC.VYRReadTextFile(d + '\\\\a.txt')", "throws"},
      {"paths as on Linux", "VYRCC.VYRIsFSFile(d.replace(/\\\\/g, '/').replace(/^C:/i, '') + '/a.txt')", "0"},
      {"IsFSFile and IsFSDirectory", "[VYRCC.VYRIsFSFile(d + '\\\\a.txt'), VYRCC.VYRIsFSFile(d), VYRCC.VYRIsFSDirectory(d + '\\\\a.txt')]",
       "[0,104,104]"},
      {"CopyFSFile, onto itself too", "[VYRCC.VYRCopyFSFile(d + '\\\\a.txt', d + '\\\\b.txt'), VYRCC.VYRCopyFSFile(d + '\\\\a.txt', d + '\\\\A.TXT'),"
       " VYRCC.VYRCopyFSFile(d + '\\\\none', d + '\\\\x')]",
       "[[0],[0],[2,2]]"},
      {"attributes", "[VYRCC.VYRSetFSAttributes(d + '\\\\b.txt', 4 | 8), VYRCC.VYRGetFSAttributes(d + '\\\\b.txt'),"
       " VYRCC.VYRGetFSAttributes(d + '\\\\none')]",
       "[[0],[0,12],[2,2]]"},
      {"copying onto a read-only file replaces it", "VYRCC.VYRCopyFSFile(d + '\\\\m.txt', d + '\\\\b.txt')", "[0]"},
      {"CheckFSFileAccess", "[VYRCC.VYRCheckFSFileAccess(d + '\\\\a.txt', 1), VYRCC.VYRCheckFSFileAccess(d + '\\\\a.txt', 2),"
       " VYRCC.VYRCheckFSFileAccess(d + '\\\\none', 1), VYRCC.VYRCheckFSFileAccess(d + '\\\\a.txt', 4)]",
       "[0,0,2,2]"},
      {"MoveFSFile", "[VYRCC.VYRMoveFSFile(d + '\\\\b.txt', d + '\\\\c.txt'), VYRCC.VYRIsFSFile(d + '\\\\b.txt'),"
       " VYRCC.VYRMoveFSFile(d + '\\\\b.txt', d + '\\\\c.txt')]",
       "[[0],104,[2,2]]"},
      {"DeleteFSFile, a read-only one too", "VYRCC.VYRSetFSAttributes(d + '\\\\c.txt', 4), [VYRCC.VYRDeleteFSFile(d + '\\\\c.txt'),"
       " VYRCC.VYRDeleteFSFile(d + '\\\\c.txt')]",
       "[[0],[2,2]]"},
      {"IsSameFSFullPath", "[VYRCC.VYRIsSameFSFullPath(d + '\\\\a.txt', d + '\\\\sub\\\\..\\\\A.TXT'),"
       " VYRCC.VYRIsSameFSFullPath(d + '\\\\a.txt', d + '\\\\m.txt')]",
       "[0,2]"},
      {"ValidateFSFileName and ValidateFSPathName",
       "[VYRCC.VYRValidateFSFileName('a.txt'), VYRCC.VYRValidateFSFileName('a/b'), VYRCC.VYRValidateFSFileName(''),"
       " VYRCC.VYRValidateFSPathName('C:\\\\a\\\\b.txt'), VYRCC.VYRValidateFSPathName('C:\\\\a*')]",
       "[0,2,0,0,2]"},
      {"PathCanonicalize", "[VYRCC.VYRPathCanonicalize('C:\\\\a\\\\b\\\\..\\\\c\\\\.\\\\d'), VYRCC.VYRPathCanonicalize('')]",
       "[[0,\"C:\\\\a\\\\c\\\\d\"],[2]]"},
      {"CreateDirectory needs the folder above", "[VYRCC.VYRCreateDirectory(d + '\\\\f'), VYRCC.VYRCreateDirectory(d + '\\\\f'),"
       " VYRCC.VYRCreateDirectory(d + '\\\\x\\\\y'), VYRCC.VYRCreateDirectory('')]",
       "[[0],[0],[2,3],[2,3]]"},
      {"CreateParentDirectory makes the folders a path lies in",
       "[VYRCC.VYRCreateParentDirectory(d + '\\\\f\\\\sub\\\\deep\\\\x.log'), VYRCC.VYRIsFSDirectory(d + '\\\\f\\\\sub\\\\deep')]",
       "[[0],0]"},
      {"EnumFSChildren", "VYRCC.VYRWriteTextFile(d + '\\\\f\\\\a.log', 'l', 2), VYRCC.VYRWriteTextFile(d + '\\\\f\\\\.hidden', 'h', 2),"
       " VYRCC.VYRWriteTextFile(d + '\\\\f\\\\sub\\\\b.log', 'lo', 2), VYRCC.VYREnumFSChildren(d + '\\\\f', 0).join('|').split(d).join('')",
       "\"0|file://\\\\f\\\\a.log|folder://\\\\f\\\\sub\""},
      {"EnumFSChildren with the folders below", "VYRCC.VYREnumFSChildren(d + '\\\\f', 1).length", "5"},
      {"EnumFSChildren of a folder that is not there", "VYRCC.VYREnumFSChildren(d + '\\\\none', 0)", "[2]"},
      {"GetFSInfo of a folder: counts and size, with the folders below",
       "i = VYRCC.VYRGetFSInfo(d + '\\\\f', 0), j = VYRCC.VYRGetFSInfo(d + '\\\\f', 1), [i.slice(0, 6), j.slice(2, 5), i.length]",
       "[[0,true,1,1,1,0],[3,2,2],11]"},
      {"GetFSInfo of a file", "VYRCC.VYRGetFSInfo(d + '\\\\f\\\\a.log', 0).slice(0, 5)", "[0,false,1,0,0]"},
      {"GetFileByAge", "VYRCC.VYRGetFileByAge(d + '\\\\f', '*.log', 0)[1].split(d).join('')", "\"\\\\f\\\\a.log\""},
      {"GetFileByAge in the folders below", "VYRCC.VYRGetFileByAge(d + '\\\\f', '*.log,*\\\\sub', 1)[0]", "0"},
      {"GetFileByAge without a match", "VYRCC.VYRGetFileByAge(d + '\\\\f', '*.none', 0)", "[2]"},
      {"CopyDirectory copies what the filter takes, with the folders below",
       "[VYRCC.VYRCopyDirectory(d + '\\\\f', d + '\\\\g', '*.log'), VYRCC.VYREnumFSChildren(d + '\\\\g', 1).length]", "[[0],5]"},
      {"MoveDirectory", "[VYRCC.VYRMoveDirectory(d + '\\\\g', d + '\\\\h'), VYRCC.VYRIsFSDirectory(d + '\\\\h'),"
       " VYRCC.VYRMoveDirectory(d + '\\\\h', '')]",
       "[[0],0,[2,3]]"},
      {"DeleteDirectory with a filter takes the folder's own files only, then cannot remove it",
       "[VYRCC.VYRDeleteDirectory(d + '\\\\h', '*.log', ''), VYRCC.VYREnumFSChildren(d + '\\\\h', 1).length]", "[[2,145],4]"},
      {"DeleteDirectory of all", "[VYRCC.VYRDeleteDirectory(d + '\\\\h', '', ''), VYRCC.VYRIsFSDirectory(d + '\\\\h')]", "[[0],104]"},
      {"a folder just below the top of a drive is refused", "VYRCC.VYRDeleteDirectory('C:\\\\tmp', '', '')", "[2,5]"},
      {"GetFSTemporaryFileName makes the file", "n = VYRCC.VYRGetFSTemporaryFileName(), [n[0], VYRCC.VYRIsFSFile(n[1])]", "[0,0]"},
      {"a stream: write, go back, read part, read the rest, the end",
       "s = VYRCC.VYRCreateEmptyFSStream(d + '\\\\s.txt')[1], [VYRCC.VYRWriteFSStream(s, 'hello world'),"
       " VYRCC.VYRSetFSStreamPointer(s, 0, 0), VYRCC.VYRReadFSStream(s, 5), VYRCC.VYRReadFSStream(s, -1), VYRCC.VYRReadFSStream(s, 5)]",
       "[[0],[0,0],[0,\"hello\"],[0,\" world\"],[107]]"},
      {"the pointer from the end and from where it stands; the file cut there",
       "[VYRCC.VYRSetFSStreamPointer(s, -5, 2), VYRCC.VYRSetFSStreamPointer(s, -1, 1), VYRCC.VYRSetEndOfFSStream(s),"
       " VYRCC.VYRFlushFSStream(s), VYRCC.VYRCloseFSStream(s), VYRCC.VYRCloseFSStream(s), VYRCC.VYRReadFSStream(s, 1),"
       " VYRCC.VYRReadTextFile(d + '\\\\s.txt', 0)[1]]",
       "[[0,6],[0,5],[0],[0],0,2,[2],\"hello\"]"},
      {"a stream by contents stands after them",
       "c = VYRCC.VYRCreateFSStreamByContents('abc'), [c[0], typeof c[2], VYRCC.VYRSetFSStreamPointer(c[1], 0, 1),"
       " VYRCC.VYRCloseFSStream(c[1])]",
       "[0,\"string\",[0,3],0]"},
      {"a stream open for reading refuses a write",
       "o = VYRCC.VYROpenFSStream(d + '\\\\s.txt', 1)[1], [VYRCC.VYRReadFSStream(o, 100), VYRCC.VYRWriteFSStream(o, 'x'),"
       " VYRCC.VYRCloseFSStream(o), VYRCC.VYROpenFSStream(d + '\\\\none', 1)]",
       "[[0,\"hello\"],[2,5],0,[2,2]]"},
      {"Base64 files", "[VYRCC.VYRConvertFileToBase64(d + '\\\\s.txt', d + '\\\\s.b64', 0), VYRCC.VYRReadTextFile(d + '\\\\s.b64', 0)[1],"
       " VYRCC.VYRConvertFileFromBase64(d + '\\\\s.b64', d + '\\\\s.out', 0), VYRCC.VYRReadTextFile(d + '\\\\s.out', 0)[1],"
       " VYRCC.VYRConvertFileToBase64(d + '\\\\none', d + '\\\\x.b64', 0)]",
       "[[0],\"aGVsbG8=\",[0],\"hello\",[2]]"},
      {"wildcard lists", "[VYRCC.VYRMatchWildcard('*.txt', 'a.TXT', 0), VYRCC.VYRMatchWildcard('*.txt', 'a.TXT', 1),"
       " VYRCC.VYRMatchWildcard('a?c', 'abc', 0), VYRCC.VYRMatchWildcard('*.txt*', 'a.txt', 0),"
       " VYRCC.VYRMatchWildcard('*.txt,-*.tmp', 'a.log', 0), VYRCC.VYRMatchWildcard('*.txt,-*.tmp', 'a.tmp', 0)]",
       "[[0],[2],[0],[2],[0],[2]]"},
  };
  // The stream rows share s.txt. Of the 11 characters in "hello world", 5 back from the end is
  // place 6, and 1 back from there is 5; cutting there leaves "hello", which the rows on reading
  // and Base64 expect to find. In the text rows the letter é is the two bytes C3 A9 in UTF-8. Read
  // as ANSI they become two letters, so "hé" has length 3, and those letters take four bytes in
  // the answers file.
  RunCalls("Members", calls);
}

// VYRCC's process members, on programs every system has.
TEST(ReferenceMembers, ContainerObjectProcesses) {
  // The row with "exit 7" also proves the splitting: cut at the blank, sh -c exit 7 would run a
  // bare exit and answer 0. The sleep started for 60 seconds is the process that the later rows
  // look for, wait on and end. Its id is the last of the list, since other programs of that name
  // may be running. It has to be alive for the wait that runs out and ended before the wait
  // without a limit.
  const std::vector<Call> calls = {
      {"GetCurrentProcessId", "typeof VYRCC.VYRGetCurrentProcessId()", "\"number\""},
      {"flag 1 waits and answers the exit code; the parameters split as a shell splits them",
       "VYRCC.VYRShellExecute('', '/bin/sh', '-c \"exit 7\"', '', 0, '', 1)", "[0,7]"},
      {"the folder it starts in", "[VYRCC.VYRShellExecute('', '/bin/sh', '-c \"pwd > where.txt\"', '%TEMP%', 0, null, 1),"
       " VYRCC.VYRIsFSFile('%TEMP%\\\\where.txt')]",
       "[[0,0],0]"},
      {"a program that is not there", "VYRCC.VYRShellExecute('', '/bin/no-such-program', '', '', 0, '', 1)", "[2,2]"},
      {"eight arguments start nothing", "VYRCC.VYRShellExecute('', '/bin/true', '', '', 0, '', 0, 0)", "[2,87]"},
      {"six arguments raise a script error", "VYRCC.VYRShellExecute('', '/bin/true', '', '', 0, '')", "throws"},
      {"without flags it starts and answers at once", "VYRCC.VYRShellExecute('', '/bin/sleep', '60', '', 0, '', 0)", "[0]"},
      {"GetProcessIdByPath", "ids = VYRCC.VYRGetProcessIdByPath('*\\\\sleep'), sleeper = ids[ids.length - 1], [ids[0], typeof sleeper]",
       "[0,\"number\"]"},
      {"EnumRunningProcesses: the path in quotes and the id",
       "VYRCC.VYREnumRunningProcesses('*\\\\sleep').join('|').indexOf('sleep\", ' + sleeper) > 0", "true"},
      {"a trailing * needs a character", "VYRCC.VYREnumRunningProcesses('*\\\\sleep*')", "[2]"},
      {"an empty list", "[VYRCC.VYREnumRunningProcesses(''), VYRCC.VYRGetProcessIdByPath('')]", "[[2],[2]]"},
      {"WaitProcessToClose runs out", "VYRCC.VYRWaitProcessToClose(sleeper, 50, 0)", "2"},
      {"TerminateProcess ends it; then the wait ends",
       "[VYRCC.VYRTerminateProcess(sleeper, 0), VYRCC.VYRWaitProcessToClose(sleeper, -1, 1)]", "[0,0]"},
      {"TerminateProcess refuses ids that name no single process", "[VYRCC.VYRTerminateProcess(0, 0), VYRCC.VYRTerminateProcess(1, 0)]",
       "[2,2]"},
      {"GetProcessInfo: an empty title is the container's own window",
       "VYRCC.VYRGetProcessInfo('', '')[1] == VYRCC.VYRGetCurrentProcessId()", "true"},
      {"GetProcessInfo by the window's title", "VYRCC.VYRGetProcessInfo(null, 'Members')[1] == VYRCC.VYRGetCurrentProcessId()",
       "true"},
      {"GetProcessInfo without a title or with no such window",
       "[VYRCC.VYRGetProcessInfo('x'), VYRCC.VYRGetProcessInfo(null, 'No such window')]", "[[2],[2]]"},
      {"ShellGetPath: the user's documents", "p = VYRCC.VYRShellGetPath(5), [p[0], typeof p[1]]", "[0,\"string\"]"},
      {"the start and end of a program, told to the page",
       "tick = VYRCC.VYRCreateEventObject('')[1], heard = [], VYROnShellExecuteInitialize = function (l) { heard.push('start ' + l.length + ' ' + l[5]); },"
       " VYROnShellExecuteFinalize = function (l) { heard.push('end ' + l[0] + ' ' + l[7]); },"
       " VYRCC.VYRShellExecute('', '/bin/sh', '-c \"exit 3\"', '', 0, '', 2)",
       "[0]"},
      {"the events come while the page waits",
       "(function () { for (var i = 0; i < 3000 && heard.length < 2; ++i) VYRCC.VYRWaitForObject(tick, 10, 0); })(), heard",
       "[\"start 6 2\",\"end 0 3\"]"},
  };
  // "Members" is also the title by which a row finds the container's own window, so it cannot be
  // changed here alone. The file where.txt shows the starting folder: the shell writes it to its
  // current folder, and the next step looks for it under %TEMP%, which is this run's scratch
  // folder.
  RunCalls("Members", calls);
}

// VYRCC's waits, event objects, exclusive sections and queued calls.
TEST(ReferenceMembers, ContainerObjectTexts) {
  // The figures are cut off, not rounded. 23450 / 1024 is 22.90, written 22.9; 2390000 / 1048576
  // is 2.279, written 2.27 where rounding would give 2.28. EB is the largest unit, so greater
  // sizes only get more digits before the point: 1e20 divided by 2 to the power of 60 is 86.7 and
  // 1e21 gives 867. The value 2 to the power of 63 is the first that a signed 64-bit number cannot
  // hold.
  const std::vector<Call> calls = {
      {"GetFormatedFileSize: bytes, then three figures of the largest unit",
       "[VYRCC.VYRGetFormatedFileSize(532), VYRCC.VYRGetFormatedFileSize(23450), VYRCC.VYRGetFormatedFileSize(2390000)]",
       "[[0,\"532 bytes\"],[0,\"22.9 KB\"],[0,\"2.27 MB\"]]"},
      {"GetFormatedFileSize beyond what 64 bits count keeps its size",
       "[VYRCC.VYRGetFormatedFileSize(Math.pow(2, 63)), VYRCC.VYRGetFormatedFileSize(1e20),"
       " VYRCC.VYRGetFormatedFileSize(1e21)]",
       "[[0,\"8.00 EB\"],[0,\"86.7 EB\"],[0,\"867 EB\"]]"},
      {"GetFormatedFileSize of what is no number counts 0 bytes",
       "[VYRCC.VYRGetFormatedFileSize(NaN), VYRCC.VYRGetFormatedFileSize(Infinity), VYRCC.VYRGetFormatedFileSize('x'),"
       " VYRCC.VYRGetFormatedFileSize(-0.5)]",
       "[[0,\"0 bytes\"],[0,\"0 bytes\"],[0,\"0 bytes\"],[0,\"0 bytes\"]]"},
  };
  // These rows only turn numbers into text and share no names, so unlike the other tables they can
  // be moved or extended freely.
  RunCalls("Members", calls);
}

// Queued calls do not run between rows, because `run` goes from one to the next without waiting;
// they run when a row waits on an object. That is why "f now", called with sync, is heard before
// "f x", which was queued earlier. The rows that wait on w, an event nobody signals, exist to let
// the queue and the timers run while the wait lasts.
TEST(ReferenceMembers, ContainerObjectWaitsAndQueuedCalls) {
  // Names are used again with a new meaning: f and g are event handles at first and functions from
  // the QueueAPC rows on, which is why the timer members answer 2 for g. The event "ready" stays
  // signalled after a wait although f asked for it with false, so the first creation decided its
  // kind. In the final list "g answer x" follows "h 2 2", since the callback is queued only when f
  // has run, and the "late" call is absent because the one with the same timer replaced it.
  const std::vector<Call> calls = {
      {"Sleep answers the tick count after the wait", "a = VYRCC.VYRGetTickCount(), b = VYRCC.VYRSleep(100), [typeof b, b - a >= 100]",
       "[\"number\",true]"},
      {"Sleep with a key that is not down waits the whole time",
       "a = VYRCC.VYRGetTickCount(), VYRCC.VYRSleep(50, 0x41, 0) - a >= 50", "true"},
      {"CreateEventObject: [0, handle]", "e = VYRCC.VYRCreateEventObject('ready'), [e[0], typeof e[1]]", "[0,\"function\"]"},
      {"not signalled: 201 at once", "VYRCC.VYRWaitEventObject(e[1], 0, 0)", "201"},
      {"the same name reaches the same event",
       "f = VYRCC.VYRCreateEventObject('ready', false), [VYRCC.VYRSignalEventObject(f[1], 'data'), VYRCC.VYRWaitEventObject(e[1], 0, 0)]",
       "[0,0]"},
      {"a manual-reset event stays signalled until reset",
       "[VYRCC.VYRWaitForObject(e[1], 0, 1), VYRCC.VYRResetEventObject(e[1]), VYRCC.VYRWaitForObject(e[1], 0, 1)]", "[0,0,201]"},
      {"an auto-reset event lets one wait through",
       "g = VYRCC.VYRCreateEventObject('one', false)[1], VYRCC.VYRSignalEventObject(g, ''),"
       " [VYRCC.VYRWaitEventObject(g, 0, 0), VYRCC.VYRWaitEventObject(g, 0, 0)]",
       "[0,201]"},
      {"a time-out", "a = VYRCC.VYRGetTickCount(), [VYRCC.VYRWaitEventObject(g, 100, 0), VYRCC.VYRGetTickCount() - a >= 100]",
       "[201,true]"},
      {"OpenEventObject", "[VYRCC.VYROpenEventObject('ready').length, VYRCC.VYROpenEventObject('never made')]", "[2,[104]]"},
      {"DestroyEventObject ends it for every handle",
       "[VYRCC.VYRDestroyEventObject(e[1]), VYRCC.VYRSignalEventObject(f[1], ''), VYRCC.VYROpenEventObject('ready'),"
       " VYRCC.VYRDestroyEventObject(e[1])]",
       "[0,2,[104],2]"},
      {"what is no handle", "[VYRCC.VYRWaitForObject('x', 0, 0), VYRCC.VYRSignalEventObject(5, '')]", "[2,2]"},
      {"CreateEventObject with an empty name makes a new one", "VYRCC.VYRCreateEventObject('')[0]", "0"},
      {"an exclusive section: entered, then held",
       "s = VYRCC.VYREnterExclusiveSection('section', 0, 0), [s[0], VYRCC.VYREnterExclusiveSection('section', 20, 0),"
       " VYRCC.VYREnterExclusiveSection('section', 0, 2)]",
       "[0,[2],[105]]"},
      {"released, the next one enters; leaving with false ends it",
       "[VYRCC.VYRLeaveExclusiveSection(s[1], true), (n = VYRCC.VYREnterExclusiveSection('section', 0, 0))[0],"
       " VYRCC.VYRLeaveExclusiveSection(n[1], false), VYRCC.VYRResetExclusiveSection('section')]",
       "[0,0,0,2]"},
      {"ResetExclusiveSection ends a section", "VYRCC.VYREnterExclusiveSection('other', 0, 0), VYRCC.VYRResetExclusiveSection('other', 0)",
       "0"},
      {"an empty name", "VYRCC.VYREnterExclusiveSection('', 0, 0)", "[2]"},
      {"QueueAPC of a function by name, its answer to the callback",
       "heard = [], f = function (a) { heard.push('f ' + a); return 'answer ' + a; }, g = function (r) { heard.push('g ' + r); },"
       " VYRCC.VYRQueueAPC('', 'f', 'g', 0, '', 'x')",
       "[0]"},
      {"sync: runs it at once", "VYRCC.VYRQueueAPC('', 'sync:f', '', 0, '', 'now'), heard.slice(0)", "[\"f now\"]"},
      {"an array gives the function its arguments",
       "h = function (a, b) { heard.push('h ' + arguments.length + ' ' + b); }, VYRCC.VYRQueueAPC('', 'h', '', 0, '', [1, 2])", "[0]"},
      {"an empty name", "VYRCC.VYRQueueAPC('', '')", "[2]"},
      {"null or undefined is no container: nothing is queued, frozen or let go",
       "[VYRCC.VYRQueueAPC(null, 'f', '', 0, '', 'lost'), VYRCC.VYRQueueAPC(undefined, 'f', '', 0, '', 'lost'),"
       " VYRCC.VYRFreezeAPC('f', null), VYRCC.VYRUnfreezeAPC('f', undefined)]",
       "[[2],[2],2,2]"},
      {"a delay answers its handle", "d = VYRCC.VYRQueueAPC('', 'f', '', 't:60000', '', 'late'), [d[0], typeof d[1]]",
       "[0,\"function\"]"},
      {"the same timer name replaces the pending call",
       "d = VYRCC.VYRQueueAPC('', 'f', '', 't:20', '', 'replaced'), [VYRCC.VYRAPCSetTimeout(d[1], 30), VYRCC.VYRAPCSetTimeout(g, 5)]",
       "[0,2]"},
      {"an interval until reset",
       "ticks = 0, tock = function () { ++ticks; }, i = VYRCC.VYRQueueAPC('', 'tock', '', 10, 'interval'), i[0]", "0"},
      {"a frozen name holds its calls, the latest one", "[VYRCC.VYRFreezeAPC('f', ''), VYRCC.VYRQueueAPC('', 'f', '', 0, '', 'held 1'),"
       " VYRCC.VYRQueueAPC('', 'f', '', 0, '', 'held 2')]",
       "[0,[0],[0]]"},
      {"the queued calls ran while the page waited",
       "w = VYRCC.VYRCreateEventObject('')[1], (function () { for (var k = 0; k < 3000 && ticks < 3; ++k)"
       " VYRCC.VYRWaitForObject(w, 10, 0); })(), VYRCC.VYRWaitForObject(w, 100, 0), heard",
       "[\"f now\",\"f x\",\"h 2 2\",\"g answer x\",\"f replaced\"]"},
      {"UnfreezeAPC runs the call held; ResetTimeout stops the interval",
       "[VYRCC.VYRUnfreezeAPC('f', ''), VYRCC.VYRAPCResetTimeout(i[1]), VYRCC.VYRAPCResetTimeout(i[1]),"
       " VYRCC.VYRAPCResetTimeout(g)]",
       "[0,0,2,2]"},
      {"the held call came", "VYRCC.VYRWaitForObject(w, 100, 0), heard[heard.length - 1]", "\"f held 2\""},
      {"the interval stopped", "t0 = ticks, VYRCC.VYRWaitForObject(w, 100, 0), ticks - t0", "0"},
  };
  // The last rows depend on what is still pending: only the second call held for f comes after the
  // unfreeze, and the tick count must stand still for a whole wait of 100 once the interval of 10
  // has been reset.
  RunCalls("Members", calls);
}
