// The sample application: shows its greeting and, once its page has loaded, reports itself
// ready to the container and ends with its own exit code after a short timer.
var exitCode = 7;
document.getElementById('status').innerText = greeting();
function ready() {
  VYRCC.VYRSetApplicationAsReady();
  VYRCC.VYRCCSetExitCode(exitCode);
  setTimeout(function () { VYRCC.VYRCCExit(exitCode); }, 250);
}
function greeting() { return 'Hello from the sample application'; }
