// The sample application: a small softphone in a window drawn by its skin (a caption to drag
// it by, minimise and close buttons), with a menu, a number field and call buttons, the list of
// its calls with the state of each, a level meter for the call in progress, a ring tone and an
// account dialog (the container's message box with an input field).
// With an account ("user:password@registrar[:port]", as the macro "sampleaccount" from its
// definition file or from start-up definitions named on the command line with def(...), or
// typed into the account dialog, which the menu and a click on the account line open) it
// registers and answers the calls it gets, until its window is closed ("sampleport" fixes the
// line's own SIP port); the number field and the call button call out from it.
// Without one it places a call from one line of the container to another on this machine, plays
// a ring tone while it rings, lets both lines talk for a few seconds on the audio devices (the
// file backend where no sound card exists), hangs up and ends with its exit code: 0 when the
// call was made, 3 when a line could not start, 4 when the call did not end in time. The
// container writes the media of each call (codec, packets, loss, jitter, round-trip time) to its
// log and console when the call's media ends.
var account = '%sampleaccount%';
if (account == '%' + 'sampleaccount%') account = '';
// The account line's own SIP port ("sampleport"), else one the system picks.
var accountPort = parseInt('%sampleport%', 10) || 0;
var TALK_MS = 3000, LIMIT_MS = 30000;
var lines = [], listening = 0, caller = null, callee = null, ended = false, registrar = '';
var demoTimer = null;
var tune = 'sample:d=8,o=5,b=140:c6,e6,g6,p,c6,e6,g6';

// The menu's commands.
var CMD_ACCOUNT = 1, CMD_CALL = 2, CMD_HANGUP = 3, CMD_EXIT = 4;
// Where the menu opens in the window: below its button (the skin's caption is 28 pixels high).
var MENU_LEFT = 10, MENU_TOP = 88;

// The window's place and size on the screen: the skin's caption, then the page with its
// heading, the call controls, two lines of text, the level meter and the call list.
var WINDOW_LEFT = 100, WINDOW_TOP = 100, WINDOW_WIDTH = 480, WINDOW_HEIGHT = 280;

function $(id) { return document.getElementById(id); }

// Two script objects of one call are two objects: the call is known by its Id.
function same(a, b) { return a != null && b != null && a.Id == b.Id; }

function show(text) { $('status').innerText = text; }

// ---- the call list: one row per call, its direction, number and state ----

var calls = [];  // {sip, row, number, direction, ended}

function callRow(sip) {
  for (var i = 0; i < calls.length; i++) {
    if (calls[i].sip && same(calls[i].sip, sip)) return calls[i];
  }
  return null;
}

function listCall(sip, direction, number, state) {
  var entry = callRow(sip);
  if (entry == null) {
    entry = {sip: sip, direction: direction, number: number};
    entry.row = $('calls').AddItem(0, direction, '"' + number + '","' + state + '"', '', '', null, 0);
    calls.push(entry);
  } else {
    callState(sip, state);
  }
  return entry;
}

function callState(sip, state) {
  var entry = callRow(sip);
  if (entry == null) return;
  $('calls').UpdateItem(entry.row, entry.direction, '"' + entry.number + '","' + state + '"');
  if (state == 'failed') entry.ended = true;
  if (state == 'ended') {
    entry.ended = true;
    // The row stays as the call's history; the call itself is let go once this event is over.
    var over = entry.sip;
    entry.sip = null;
    if (same(over, caller)) caller = null;
    if (same(over, callee)) callee = null;
    setTimeout(function () { over.DestroyTransaction(); }, 0);
  }
}

// The call in progress: the newest one not yet ended.
function currentCall() {
  for (var i = calls.length - 1; i >= 0; i--) {
    if (!calls[i].ended) return calls[i];
  }
  return null;
}

// ---- ending ----

function finish(code, text) {
  if (ended) return;
  ended = true;
  show(text + ' (exit code ' + code + ')');
  VYRCC.VYRCCSetExitCode(code);
  setTimeout(function () { VYRCC.VYRCCExit(code); }, 500);
}

// ---- lines ----

// A line with a domain registers there; a line without one (expiry 0) registers nowhere and
// listens on a port the system picks, known by its address as its domain once it listens.
function makeLine(user, port, domain, password) {
  var line = new VYRSIP();
  line.User = user;
  line.DisplayName = user;
  line.AuthenticationUser = user;
  if (domain) {
    line.Domain = domain;
    line.AuthenticationPassword = password;
  } else {
    line.RegisterExpiration = 0;
  }
  if (port) line.ProxyLocalPort = port;
  lines.push(line);
  var status = line.StartListener(0);
  if (status != 0) {
    if (account) show('line ' + user + ' cannot listen (status ' + status + ')');
    else finish(3, 'line ' + user + ' cannot listen (status ' + status + ')');
  }
  return line;
}

function closeLines() {
  for (var i = 0; i < lines.length; i++) {
    try { lines[i].StopListener(); } catch (e) {}
  }
  lines = [];
  listening = 0;
}

// "user:password@registrar[:port]": the line that registers there.
function useAccount(text) {
  var at = text.lastIndexOf('@'), colon = text.indexOf(':');
  if (at < 0 || colon < 0 || colon > at) return false;
  account = text;
  var user = text.substring(0, colon), host = text.substring(at + 1);
  registrar = host;
  $('account').innerText = 'Account: ' + user + '@' + host;
  makeLine(user, accountPort, host, text.substring(colon + 1, at));
  show('registering');
  return true;
}

var melody = null;
function ring(on) {
  // The ring tone is the container's own sound, on the default playback device.
  try {
    if (on && melody == null) {
      var h = VYRCC.VYRPlayRTTTL(0, -1, tune, '', 0, 0, 0, 1.0, 1);
      if (h[0] == 0) melody = h[1];
    } else if (!on && melody != null) {
      VYRCC.VYRStopRTTTL(melody);
      melody = null;
    }
  } catch (e) {}
}

// The level meter shows what the call in progress sends and receives (nothing between calls).
function meterOn(call) {
  var meter = $('level');
  if (meter) meter.SourceData = call;
}

// ---- what the user does ----

// Calls the number in the field: a full address as it stands, else the user at the registrar.
function callNumber() {
  var number = $('number').value.replace(/^\s+|\s+$/g, '');
  if (!number || lines.length == 0) {
    show(lines.length == 0 ? 'no line to call from' : 'type a number to call');
    return;
  }
  var target = number.indexOf('sip:') == 0 ? number : 'sip:' + number + (number.indexOf('@') < 0 ? '@' + registrar : '');
  var call = new VYRSIP(lines[0]);
  if (!account) caller = call;
  listCall(call, 'out', number, 'calling');
  var r = call.Invite(target, 0);
  show('calling ' + number + ': ' + r[0]);
  if (r[0] != 0) {
    callState(call, 'failed');
    if (!account) finish(3, 'the call could not be placed');
  }
}

// Return in the number field calls, as the call button does.
function numberKey(e) {
  e = e || window.event;
  if (e && e.keyCode == 13) callNumber();
}

function hangUp() {
  var entry = currentCall();
  if (entry == null) {
    show('no call to hang up');
    return;
  }
  entry.sip.FinalizeSession(0, 0);
}

// The account dialog: the container's message box with an input field for the account. A new
// account ends the demonstration, which then no longer ends the container.
function askAccount() {
  var r = VYRCC.VYRMessageBox('', 'The account of the phone line, as user:password@registrar[:port]', '',
                              'Account', 1, 'EDIT,300,22,0,' + account, '', '', '', '', '', '', '', 0);
  if (r[0] != 0 || r[1] != 1 || r[2] == account) return;
  var text = String(r[2]);
  if (!account && !ended) {
    ended = true;
    if (demoTimer != null) clearTimeout(demoTimer);
  }
  closeLines();
  if (!useAccount(text)) show('not an account: ' + text);
}

// The menu opens under its button once the click that asked for it is over.
function openMenu() { setTimeout(trackMenu, 0); }

function trackMenu() {
  var popup = new VYRMenu('samplemenu');
  popup.AppendString('Account...', CMD_ACCOUNT);
  popup.AppendString('Call', CMD_CALL);
  popup.AppendString('Hang up', CMD_HANGUP);
  popup.AppendSeparator();
  popup.AppendString('Exit', CMD_EXIT);
  var w = VYRCC.VYRGetWindowRect();
  var r = popup.Track(w[1] + MENU_LEFT, w[2] + MENU_TOP, $('menu'), 0, 'visible');
  popup.Destroy();
  switch (r[1]) {
    case CMD_ACCOUNT: askAccount(); break;
    case CMD_CALL: callNumber(); break;
    case CMD_HANGUP: hangUp(); break;
    case CMD_EXIT: VYRCC.VYRCCExit(0); break;
  }
}

// ---- start ----

function ready() {
  // Shown in both modes; without a display the container has no screen and this changes nothing.
  VYRCC.VYRSetWindowPos('', WINDOW_LEFT, WINDOW_TOP, WINDOW_WIDTH, WINDOW_HEIGHT);
  VYRCC.VYRShowWindow(true);
  VYRCC.VYRSetApplicationAsReady();
  var list = $('calls');
  list.SetMode(1);  // rows under the column names
  list.AddColumn(0, 'Call', 56);
  list.AddColumn(1, 'Number', 260);
  list.AddColumn(2, 'State', 130);
  if (account) {
    var given = account;
    account = '';
    if (!useAccount(given)) show('not an account: ' + given);
    return;
  }
  $('account').innerText = 'No account: a call between two lines of this container';
  // Neither line needs a registrar: the first calls the second by its address.
  makeLine('line1', 0, '', '');
  makeLine('line2', 0, '', '');
  show('starting two lines');
  demoTimer = setTimeout(function () { finish(4, 'the call did not end in time'); }, LIMIT_MS);
}

// ---- the phone's events ----

function VYROnSIPRegister(l) {
  if (account) show('registered: waiting for calls');
}

// A line without a registrar is ready once it listens; when both are, line1 calls line2 as a
// user would: its address in the number field, then "Call".
function VYROnSIPLocalConnect(l) {
  if (account || ended || caller || ++listening < 2) return;
  // Placed once this event has returned, from the page's own turn.
  setTimeout(function () {
    $('number').value = 'sip:line2@' + lines[1].Domain;
    callNumber();
  }, 0);
}

function VYROnSIPInvite(l) {
  if (same(l[0], caller)) return true;
  callee = l[0];
  var from = l[0].From;
  listCall(callee, 'in', from && from.URI ? String(from.URI) : '', 'ringing');
  show('incoming call');
  ring(true);
  // Answered a moment later, once the event has returned, as a user would.
  var answering = callee;
  setTimeout(function () { ring(false); answering.AcceptInvite(0); }, 1000);
  return true;
}

function VYROnSIPInviteRinging(l) {
  callState(l[0], 'ringing');
  show('ringing');
}

function VYROnAcceptSIPInvite(l) {
  // Focus is one call's alone (taking it holds the others); both ends of the call between
  // the two lines join the conference instead, so each hears and is heard at once.
  if (account) l[0].Focus = true;
  else l[0].PutOnConference = true;
  callState(l[0], 'talking');
  meterOn(l[0]);
  show('talking');
  if (!account && same(l[0], caller)) setTimeout(function () { caller.FinalizeSession(0, 0); }, TALK_MS);
}

function VYROnSIPInviteFinalized(l) {
  var wasCaller = same(l[0], caller);
  callState(l[0], 'ended');
  meterOn(null);
  ring(false);
  if (account) { show('call ended: waiting for calls'); return; }
  if (wasCaller) finish(0, 'call ended');
}

// A call that ends before it was answered: cancelled by its caller, refused, unanswered.
function callNotAnswered(l, text) {
  callState(l[0], 'ended');
  ring(false);
  if (account) show(text + ': waiting for calls');
  else finish(3, text);
}
function VYROnSIPInviteCancelled(l) { callNotAnswered(l, 'call cancelled'); }
function VYROnSIPInviteRefused(l) { callNotAnswered(l, 'call refused'); }
function VYROnSIPInviteExpired(l) { callNotAnswered(l, 'call not answered'); }

function VYROnSIPError(l) {
  callState(l[0], 'failed');
  if (!account) finish(3, 'SIP error ' + l[2]);
  else show('SIP error ' + l[2]);
}

function VYROnSIPRemoteDisconnect(l) {
  if (!account) finish(3, 'a line lost its server');
  else show('registrar lost');
}
