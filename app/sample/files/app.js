// The sample application: a small softphone page in its own window.
// With an account ("user:password@registrar[:port]" as the macro "sampleaccount", from its
// definition file or from start-up definitions named on the command line with def(...)) it
// registers and answers the calls it gets, until its window is closed ("sampleport" fixes the
// line's own SIP port).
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
var lines = [], listening = 0, caller = null, callee = null, ended = false;
var tune = 'sample:d=8,o=5,b=140:c6,e6,g6,p,c6,e6,g6';

// Two script objects of one call are two objects: the call is known by its Id.
function same(a, b) { return a != null && b != null && a.Id == b.Id; }

function show(text) { document.getElementById('status').innerText = text; }

function finish(code, text) {
  if (ended) return;
  ended = true;
  show(text + ' (exit code ' + code + ')');
  VYRCC.VYRCCSetExitCode(code);
  setTimeout(function () { VYRCC.VYRCCExit(code); }, 500);
}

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
  if (status != 0) finish(3, 'line ' + user + ' cannot listen (status ' + status + ')');
  return line;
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

// The window's place and size on the screen: room for the heading, both lines of text and the
// call's level meter.
var WINDOW_LEFT = 100, WINDOW_TOP = 100, WINDOW_WIDTH = 480, WINDOW_HEIGHT = 150;

// The level meter shows what the call in progress sends and receives (nothing between calls).
function meterOn(call) {
  var meter = document.getElementById('level');
  if (meter) meter.SourceData = call;
}

function ready() {
  // Shown in both modes; without a display the container has no screen and this changes nothing.
  VYRCC.VYRSetWindowPos('', WINDOW_LEFT, WINDOW_TOP, WINDOW_WIDTH, WINDOW_HEIGHT);
  VYRCC.VYRShowWindow(true);
  VYRCC.VYRSetApplicationAsReady();
  if (account) {
    var at = account.lastIndexOf('@');
    var user = account.substring(0, at), host = account.substring(at + 1);
    var colon = user.indexOf(':');
    document.getElementById('account').innerText = 'Account: ' + user.substring(0, colon) + '@' + host;
    makeLine(user.substring(0, colon), accountPort, host, user.substring(colon + 1));
    show('registering');
    return;
  }
  document.getElementById('account').innerText = 'No account: a call between two lines of this container';
  // Neither line needs a registrar: the first calls the second by its address.
  makeLine('line1', 0, '', '');
  makeLine('line2', 0, '', '');
  show('starting two lines');
  setTimeout(function () { finish(4, 'the call did not end in time'); }, LIMIT_MS);
}

function VYROnSIPRegister(l) {
  if (account) show('registered: waiting for calls');
}

// A line without a registrar is ready once it listens; when both are, line1 calls line2.
function VYROnSIPLocalConnect(l) {
  if (account || ended || caller || ++listening < 2) return;
  // Placed once this event has returned, from the page's own turn.
  setTimeout(function () {
    caller = new VYRSIP(lines[0]);
    var r = caller.Invite('sip:line2@' + lines[1].Domain, 0);
    show('calling line2 at ' + lines[1].Domain + ': ' + r[0]);
    if (r[0] != 0) finish(3, 'the call could not be placed');
  }, 0);
}

function VYROnSIPInvite(l) {
  if (same(l[0], caller)) return true;
  callee = l[0];
  show('incoming call');
  ring(true);
  // Answered a moment later, once the event has returned, as a user would.
  setTimeout(function () { ring(false); callee.AcceptInvite(0); }, 1000);
  return true;
}

function VYROnSIPInviteRinging(l) { show('ringing'); }
function VYROnAcceptSIPInvite(l) {
  // Focus is one call's alone (taking it holds the others); both ends of the call between
  // the two lines join the conference instead, so each hears and is heard at once.
  if (account) l[0].Focus = true;
  else l[0].PutOnConference = true;
  meterOn(l[0]);
  show('talking');
  if (!account && same(l[0], caller)) setTimeout(function () { caller.FinalizeSession(0, 0); }, TALK_MS);
}
function VYROnSIPInviteFinalized(l) {
  meterOn(null);
  if (account) { show('call ended: waiting for calls'); return; }
  if (same(l[0], caller)) finish(0, 'call ended');
}
function VYROnSIPError(l) {
  if (!account) finish(3, 'SIP error ' + l[2]);
  else show('SIP error ' + l[2]);
}
function VYROnSIPRemoteDisconnect(l) {
  if (!account) finish(3, 'a line lost its server');
  else show('registrar lost');
}
