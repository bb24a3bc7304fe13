// A phone line for the tests: it listens (registering first when it has a domain), answers the
// calls it gets when told to, and writes every event it sees to its notes file. It keeps no
// reference to a call past the event that brought it, as a page that forgets its calls would.
var notes = [];
var line = null;
function note(text) {
  notes.push(text);
  VYRCC.VYRWriteTextFile('@NOTES@', notes.join('\n') + '\n', 0);
}
function start() {
  VYRCC.VYRSetApplicationAsReady();
  line = new VYRSIP();
  line.User = '@USER@';
  line.DisplayName = '@USER@';
  line.AuthenticationUser = '@USER@';
  if ('@DOMAIN@') {
    line.Domain = '@DOMAIN@';
    line.AuthenticationPassword = '@PASSWORD@';
  } else {
    line.RegisterExpiration = 0;
  }
  line.ProxyLocalPort = @LOCAL_PORT@;
  if (@SEND_KEY@) line.DTMFType = 3;  // keys go out by INFO
  note('listener:' + line.StartListener(0));
  setTimeout(function () { VYRCC.VYRCCExit(3); }, @LIFETIME_MS@);
}
function VYROnSIPLocalConnect(l) { note('listening'); }
function VYROnSIPRegister(l) { note('registered'); }
function VYROnSIPInvite(l) {
  if (l[1] != 1) return true;  // an INVITE of ours
  note('incoming');
  if (@ANSWER@) {
    var call = l[0];
    setTimeout(function () { note('accept:' + call.AcceptInvite(0)); }, 0);
  }
  return true;
}
function VYROnAcceptSIPInvite(l) { note('answered'); }
// With a key to send, the line presses 1 once its call streams.
function VYROnRTPStartStreaming(l) {
  if (l[1] != 1 || !@SEND_KEY@) return;
  var call = l[0];
  setTimeout(function () { note('sendkey:' + call.SendDTMF(1, 1)); }, 0);
}
function VYROnSIPInfoFinalized(l) { note('info:' + l[3] + ':' + l[4]); }
function VYROnSIPInviteFinalized(l) { note('finalized'); }
function VYROnSIPInviteCancelled(l) { note('cancelled'); }
function VYROnSIPInviteExpired(l) { note('expired'); }
function VYROnSIPError(l) { note('error:' + l[2]); }
