// An application whose loader opens a window whose page makes a phone line, registers it and
// then leaves for a page on the web. What the pages see goes to one notes file (the loader
// writes only when it could not open the line's window).
var notes = [];
var line = null;
function note(text) {
  notes.push(text);
  VYRCC.VYRWriteTextFile('@NOTES@', notes.join('\n') + '\n', 0);
}
function start() {
  VYRCC.VYRSetApplicationAsReady();
  // The loader's own window keeps its page; the line's page is in a window that may be sent
  // elsewhere.
  var made = VYRCC.VYRNewWindow('', 'LinePage.html', 'Line', 0, 0, 200, 100, 0, null, 'line', '',
                                WB_VISIBLE | WB_ALLOWSRENAVIGATION, '');
  if (made[0] != 0) note('no window:' + made[0]);
}
function makeLine() {
  line = new VYRSIP();
  line.User = 'alice';
  line.DisplayName = 'alice';
  line.AuthenticationUser = 'alice';
  line.Domain = '@DOMAIN@';
  line.ProxyLocalPort = @LOCAL_PORT@;
  note('listener:' + line.StartListener(0));
}
function VYROnSIPRegister(l) {
  note('registered');
  setTimeout(function () { note('leaving:' + VYRCC.VYRWBNavigateToURL('@NEXT@', 0)); }, 0);
}
function VYROnSIPError(l) { note('error:' + l[2]); }

