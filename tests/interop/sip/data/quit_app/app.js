// A phone line that quits the application in the middle of a call: it calls @PEER@ (or waits
// for a call when there is none), answers a call that comes in when told to, and quits as soon
// as its call rings (@QUIT_WHEN@ "ringing") or is up ("answered"), without ending the call
// itself. Every event it sees goes to its notes file.
var notes = [];
var line = null, call = null;
function note(text) {
  notes.push(text);
  VYRCC.VYRWriteTextFile('@NOTES@', notes.join('\n') + '\n', 0);
}
function quitWhen(state) {
  if (state != '@QUIT_WHEN@') return;
  note('quit');
  setTimeout(function () { VYRCC.VYRCCExit(0); }, 0);
}
function start() {
  VYRCC.VYRSetApplicationAsReady();
  line = new VYRSIP();
  line.User = '@USER@';
  line.RegisterExpiration = 0;
  line.ProxyLocalPort = @LOCAL_PORT@;
  note('listener:' + line.StartListener(0));
  setTimeout(function () { VYRCC.VYRCCExit(3); }, @LIFETIME_MS@);
}
function VYROnSIPLocalConnect(l) {
  note('listening');
  if (!'@PEER@') return;
  call = new VYRSIP(line);
  note('invite:' + call.Invite('@PEER@', 0)[0]);
}
function VYROnSIPInvite(l) {
  if (l[1] != 1) return true;  // our own call
  call = l[0];
  note('incoming');
  if (@ANSWER@) setTimeout(function () { note('accept:' + call.AcceptInvite(0)); }, 0);
  else quitWhen('ringing');
  return true;
}
function VYROnSIPInviteRinging(l) { note('ringing'); quitWhen('ringing'); }
function VYROnAcceptSIPInvite(l) { note('answered'); quitWhen('answered'); }
function VYROnSIPError(l) { note('error:' + l[2]); }
