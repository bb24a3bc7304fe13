// The sample application: shows its greeting, reports itself ready to the container and ends
// with its own exit code after a short timer.
var exitCode = 7;
document.getElementById('status').innerText = greeting();
VYRCC.VYRSetApplicationAsReady();
VYRCC.VYRCCSetExitCode(exitCode);
setTimeout(function () { VYRCC.VYRCCExit(exitCode); }, 250);
