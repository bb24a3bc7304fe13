// A line of a two-process call: it registers, then either calls its peer or answers the call
// it gets, records the call, and writes every event it sees to its notes file. The caller
// hangs up after a few seconds of speech; each side ends once its call is finalized.
var role = '@ROLE@';
var notes = [];
var account = null, call = null;
function note(text) {
  notes.push(text);
  VYRCC.VYRWriteTextFile('@NOTES@', notes.join('\n') + '\n', 0);
}
function finish(code) {
  note('exit:' + code);
  VYRCC.VYRCCSetExitCode(code);
  setTimeout(function () { VYRCC.VYRCCExit(code); }, 300);
}
function start() {
  VYRCC.VYRSetApplicationAsReady();
  @SETUP@
  account = new VYRSIP();
  account.User = '@USER@';
  account.DisplayName = '@USER@';
  account.Domain = '127.0.0.1:@REGISTRAR_PORT@';
  account.AuthenticationUser = '@USER@';
  account.AuthenticationPassword = '@PASSWORD@';
  account.ProxyLocalPort = @LOCAL_PORT@;
  note('listener:' + account.StartListener(0));
  setTimeout(function () { finish(3); }, @LIFETIME_MS@);
}
function VYROnSIPRegister(l) {
  note('registered');
  if (role != 'caller') return;
  call = new VYRSIP(account);
  prepareRecording(call);
  var r = call.Invite('@PEER@', 0);
  note('invite:' + r[0]);
}
function prepareRecording(c) {
  c.RecordOutputFile = "@RECORDING@";
  c.RecordFileCustomData = 'media call of @USER@';
}
function VYROnSIPInvite(l) {
  if (role == 'caller') return true;
  call = l[0];
  note('incoming');
  prepareRecording(call);
  // Answered once the event has returned, as a user would.
  setTimeout(function () { note('accept:' + call.AcceptInvite(0)); }, 100);
  return true;
}
function VYROnSIPInviteRinging(l) { note('ringing'); }
function VYROnAcceptSIPInvite(l) {
  note('answered');
  // The call in focus is the one the microphone and the speaker belong to.
  call.Focus = true;
}
function VYROnPlayRTPMedia(l) { note('VYROnPlayRTPMedia:' + l[1]); }
function VYROnRTPStartStreaming(l) {
  note('VYROnRTPStartStreaming:' + l[1]);
  if (l[1] == 1) {
    call.SetRecord = true;
    note("recording:" + call.SetRecord);
    if (role == 'caller') setTimeout(function () { note('hangup:' + call.FinalizeSession(0, 0)); }, @TALK_MS@);
  }
}
function VYROnRTPStopStreaming(l) { note('VYROnRTPStopStreaming:' + l[1]); }
function VYROnStopRTPMedia(l) { note('VYROnStopRTPMedia:' + l[1]); }
function VYROnSIPInviteFinalized(l) {
  note('VYROnSIPInviteFinalized');
  call.SetRecord = false;
  note('recording:' + call.SetRecord);
  setTimeout(function () { finish(0); }, 200);
}
function VYROnSIPError(l) { note('error:' + l[2]); }
function VYROnSIPRecordError(l) { note('recorderror:' + l[2]); }
