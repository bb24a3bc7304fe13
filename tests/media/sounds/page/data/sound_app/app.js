// Plays a WAV file while the page waits, refuses a file that is no sound, then plays an mp3
// file on its own and ends when the container says it has played.
var notes = [];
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
  var info = VYRCC.VYRGetSoundInfo('@WAV@', 0);
  note('info:' + info[0] + ',' + info[3] + ',' + info[7]);
  note('wav:' + VYRCC.VYRPlaySound(0, -1, '@WAV@', '', 0, 0, 0, 1.0, 0)[0]);
  note('txt:' + VYRCC.VYRPlaySound(0, -1, '@TXT@', '', 0, 0, 0, 1.0, 0)[0]);
  note('mp3:' + VYRCC.VYRPlaySound(0, -1, '@MP3@', '', 0, 0, 0, 1.0, 1)[0]);
  setTimeout(function () { finish(3); }, 30000);
}
function VYROnPlaySoundFinalize(sound) {
  note('finalize');
  finish(0);
}
