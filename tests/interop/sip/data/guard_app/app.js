// A direct line that strangers flood: it listens, lets every call ring, keeps no call, and
// counts the events it hears. The counts go to its notes file at most five times a second, so
// that a flood does not make it write thousands of times. It takes subscriptions only when the
// test gives it a handler for them.
var line = null;
var counts = {};
var changed = false;
function count(name) {
  counts[name] = (counts[name] || 0) + 1;
  changed = true;
}
function writeNotes() {
  if (!changed) return;
  changed = false;
  var lines = [];
  for (var name in counts) lines.push(name + ':' + counts[name]);
  VYRCC.VYRWriteTextFile('@NOTES@', lines.join('\n') + '\n', 0);
}
function start() {
  VYRCC.VYRSetApplicationAsReady();
  line = new VYRSIP();
  line.User = 'alice';
  line.RegisterExpiration = 0;
  line.ProxyLocalPort = @LOCAL_PORT@;
  line.StartListener(0);
  setInterval(writeNotes, 200);
  setTimeout(function () { VYRCC.VYRCCExit(3); }, @LIFETIME_MS@);
}
function VYROnSIPLocalConnect(l) { count('listening'); }
function VYROnSIPInvite(l) { count('incoming'); return true; }
function VYROnSIPInviteCancelled(l) { count('cancelled'); }
@SUBSCRIBE_HANDLER@
