// The wave device's mixer manager: line and control search, mixer selection and control access.
#include "engine/device/audio_mixer_manager_wave.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/system/trace.h"
#include "platform/text.h"

namespace engine {

// Finds the speaker and microphone lines of each Windows mixer device with their volume, mute and
// on/off controls, then reads and writes those controls on an opened mixer. EnumerateSpeakers or
// EnumerateMicrophones has to fill the per-mixer LineState tables first, since opening a direction
// accepts only a mixer whose line was marked valid there. Opening stores a handle and a mixer id
// per direction; the volume, mute and boost calls find their state by that id through OpenLine and
// return -1 while no handle is held. System calls go through a WaveCalls object, by default the
// shared one created here on first use.
WaveCalls& PlatformWaveCalls() {
  static WaveCalls calls;
  return calls;
}

namespace {

constexpr DWORD kLineInfoSize = sizeof(MIXERLINEW);

// Which of the two mixers a helper works on: the output (speaker) or the input (microphone) one.
constexpr bool kOutput = true;
constexpr bool kInput = false;

void ClearState(AudioMixerManager::LineState& s) { s = AudioMixerManager::LineState{}; }

}  // namespace

// A null calls selects the shared platform object. A caller's own object must outlive this
// manager, because the destructor may still close mixers through it.
AudioMixerManager::AudioMixerManager(int32_t id, WaveCalls* calls)
    : id_(id), calls_(calls ? calls : &PlatformWaveCalls()) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s constructed", "engine::AudioMixerManager::AudioMixerManager");
}

AudioMixerManager::~AudioMixerManager() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destructed", "engine::AudioMixerManager::~AudioMixerManager");
  Close();
}

// The result points into the single member buffer str_, which the next call overwrites, so it has
// to be used at once and only one call fits in a trace statement. The text must end with a zero.
const char* AudioMixerManager::Utf8(const WCHAR* text) const {
  const std::string utf8 = platform::WideToUtf8(std::u16string_view(text));
  // A text that does not fit is written empty.
  if (utf8.size() >= sizeof str_) {
    str_[0] = 0;
  } else {
    std::memcpy(str_, utf8.c_str(), utf8.size() + 1);
  }
  return str_;
}

// ----------------------------------------------------------------------------------------------
// Control access

bool AudioMixerManager::ReadAllLineControls(UINT mixId, const MIXERLINEW& line, MIXERCONTROLW* controls,
                                            DWORD* count) const {
  *count = 0;
  // TakeMicrophoneDestination relies on this false to recognise a destination without controls. A
  // failed query gives the same answer, also with a count of 0.
  if (line.cControls == 0) return false;
  // The reads stay within the room for kMaxNumberOfControls controls; a line that reports more
  // is read up to that many.
  const DWORD n = std::min(line.cControls, kMaxNumberOfControls);
  if (line.cControls > kMaxNumberOfControls) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "the line has %u controls; only %u are used", line.cControls,
               kMaxNumberOfControls);
  }
  MIXERLINECONTROLSW lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = line.dwLineID;
  lc.cControls = n;
  lc.cbmxctrl = sizeof(MIXERCONTROLW);
  lc.pamxctrl = controls;
  // Only the first n entries are prepared and later reported through count; the rest of the
  // caller's array stays uninitialised and must not be read.
  for (DWORD i = 0; i < n; ++i) controls[i].cbStruct = sizeof(MIXERCONTROLW);
  const MMRESULT res = calls_->mixerGetLineControlsW(mixId, &lc, MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ALL);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerGetLineControls(MIXER_GETLINECONTROLSF_ALL) failed  (err=%d)",
               res);
    return false;
  }
  *count = n;
  return true;
}

// Fetches the description of one control, including its bounds and steps, by its id alone. No line
// id is needed, which is why LineState only has to remember control ids for this.
bool AudioMixerManager::ReadLineControl(UINT mixId, DWORD controlId, MIXERCONTROLW& control) const {
  MIXERLINECONTROLSW lc{};
  lc.cbStruct = sizeof lc;
  lc.dwControlID = controlId;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof(MIXERCONTROLW);
  lc.pamxctrl = &control;
  control.cbStruct = sizeof control;
  const MMRESULT res = calls_->mixerGetLineControlsW(mixId, &lc, MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYID);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerGetLineControls(MIXER_GETLINECONTROLSF_ONEBYID) failed (err=%d)",
               res);
    return false;
  }
  return true;
}

// Reads the current value of a control into a single structure of the given size. One channel is
// requested, so one value stands for the whole line, and the item count stays 0; controls with
// several items are read by ReadSelectedMuxSource instead.
bool AudioMixerManager::ReadControlDetails(UINT mixId, DWORD controlId, void* details, DWORD size) const {
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = controlId;
  d.cChannels = 1;
  d.cbDetails = size;
  d.paDetails = details;
  const MMRESULT res = calls_->mixerGetControlDetailsW(mixId, &d, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", res);
    return false;
  }
  return true;
}

// Counterpart of ReadControlDetails. As one channel is named, the mixer applies the value to every
// channel of the line alike, so a difference between left and right is not kept.
bool AudioMixerManager::WriteControlDetails(UINT mixId, DWORD controlId, void* details, DWORD size) {
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = controlId;
  d.cChannels = 1;
  d.cbDetails = size;
  d.paDetails = details;
  const MMRESULT res = calls_->mixerSetControlDetails(mixId, &d, MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", res);
    return false;
  }
  return true;
}

// The output is assigned only after a successful read, so on false the caller's variable keeps its
// earlier content.
bool AudioMixerManager::ReadUnsignedControlValue(UINT mixId, DWORD controlId, DWORD& value) const {
  MIXERCONTROLDETAILS_UNSIGNED v{};
  if (!ReadControlDetails(mixId, controlId, &v, sizeof v)) return false;
  value = v.dwValue;
  return true;
}

bool AudioMixerManager::ReadBooleanControlValue(UINT mixId, DWORD controlId, bool& value) const {
  MIXERCONTROLDETAILS_BOOLEAN v{};
  if (!ReadControlDetails(mixId, controlId, &v, sizeof v)) return false;
  // The driver's value is a 32-bit integer; anything other than 0 counts as on.
  value = v.fValue != 0;
  return true;
}

bool AudioMixerManager::SetUnsignedControlValue(UINT mixId, DWORD controlId, DWORD value) {
  Trace::Add(kTraceStream, kTraceAudioDevice, id_,
             "AudioMixerManager::SetUnsignedControlValue(mixId=%u, dwControlID=%d, dwValue=%d)", mixId, controlId, value);
  MIXERCONTROLDETAILS_UNSIGNED v{value};
  return WriteControlDetails(mixId, controlId, &v, sizeof v);
}

bool AudioMixerManager::SetBooleanControlValue(UINT mixId, DWORD controlId, bool value) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
             "AudioMixerManager::SetBooleanControlValue(mixId=%u, dwControlID=%d, value=%d)", mixId, controlId, value);
  MIXERCONTROLDETAILS_BOOLEAN v{value ? 1 : 0};
  return WriteControlDetails(mixId, controlId, &v, sizeof v);
}

// Finds which source line a multiplexer records from. Each item has a flag, and the position of
// the first set flag is turned into a source index that ReadLine accepts. If no flag is set, the
// index is 0 and the call still succeeds.
bool AudioMixerManager::ReadSelectedMuxSource(UINT mixId, DWORD controlId, DWORD items, DWORD& index) const {
  // The limit keeps the driver's answer within values, which has room for kMaxItems flags.
  const DWORD n = std::min(items, kMaxItems);
  MIXERCONTROLDETAILS_BOOLEAN values[kMaxItems] = {};
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = controlId;
  d.cChannels = 1;
  d.cMultipleItems = n;
  // This is the size of one item, not of the array; together with the item count above it tells
  // the mixer how much it may write.
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
  d.paDetails = values;
  const MMRESULT res = calls_->mixerGetControlDetailsW(mixId, &d, MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", res);
    return false;
  }
  // The items run in the reverse order of the source lines.
  index = 0;
  for (DWORD i = 0; i < n; ++i) {
    if (values[i].fValue > 0) {
      // With three items, a flag at position 0 means source 2, and a flag at position 2 means
      // source 0.
      index = n - i - 1;
      break;
    }
  }
  return true;
}

// Stores the ids of the controls this manager can use from one line. When the controls cannot be
// read, the state keeps what it had. booleanIsOnOff decides whether a plain boolean control also
// counts as the on/off switch.
void AudioMixerManager::TakeControls(UINT mixId, const MIXERLINEW& line, LineState& state, bool booleanIsOnOff) {
  MIXERCONTROLW controls[kMaxNumberOfControls];
  DWORD n = 0;
  if (!ReadAllLineControls(mixId, line, controls, &n)) return;
  for (DWORD c = 0; c < n; ++c) {
    const MIXERCONTROLW& ctl = controls[c];
    switch (ctl.dwControlType) {
      case MIXERCONTROL_CONTROLTYPE_VOLUME:
        Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "found volume control (name: %s, ID: %u)", Utf8(ctl.szName),
                   ctl.dwControlID);
        // A later volume control replaces an earlier one, so the last on the line is used; the
        // same holds for the other two kinds. The separate flag records that one was found, so no
        // id value has to be reserved for none.
        state.volumeControlId = ctl.dwControlID;
        state.volumeValid = true;
        break;
      case MIXERCONTROL_CONTROLTYPE_MUTE:
        Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "found mute control (name: %s, ID: %u)", Utf8(ctl.szName),
                   ctl.dwControlID);
        state.muteControlId = ctl.dwControlID;
        state.muteValid = true;
        break;
      case MIXERCONTROL_CONTROLTYPE_BOOLEAN:
        // Without the flag, a plain boolean is ignored; only the single-source microphone case
        // sets it.
        if (!booleanIsOnOff) break;
        [[fallthrough]];
      // On/off and loudness controls share one slot, which the microphone boost functions later
      // switch.
      case MIXERCONTROL_CONTROLTYPE_ONOFF:
      case MIXERCONTROL_CONTROLTYPE_LOUDNESS:
        Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "found on/off control (name: %s, ID: %u)", Utf8(ctl.szName),
                   ctl.dwControlID);
        state.onOffControlId = ctl.dwControlID;
        state.onOffValid = true;
        break;
      default:
        break;
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Searches

MMRESULT AudioMixerManager::ReadLine(UINT mixId, DWORD dest, const DWORD* src, MIXERLINEW& line) const {
  // Clearing the structure first gives the fields defined values even if the query fails, which
  // the single-source case depends on when it traces the component type.
  line = MIXERLINEW{};
  line.cbStruct = kLineInfoSize;
  line.dwDestination = dest;
  // The source is passed as a pointer so that source 0 can be told apart from no source; null asks
  // for the destination line itself.
  if (src) line.dwSource = *src;
  return calls_->mixerGetLineInfoW(
      mixId, &line, MIXER_OBJECTF_MIXER | (src ? MIXER_GETLINEINFOF_SOURCE : MIXER_GETLINEINFOF_DESTINATION));
}

// Every mixer's destinations are offered to take(), until it takes one; the direction's states
// are cleared first. 0 when some mixer has a line for the direction.
int32_t AudioMixerManager::EnumerateLines(bool output) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "%s",
             output ? "engine::AudioMixerManager::EnumerateSpeakers" : "engine::AudioMixerManager::EnumerateMicrophones");
  const UINT nDevices = calls_->mixerGetNumDevs();
  // The state tables are indexed by mixer id, so a larger device count is refused. This happens
  // before the clearing, and the results of an earlier enumeration remain.
  if (nDevices > kMaxNumberOfMixers) return -1;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "#mixer devices: %u", nDevices);
  LineState* states = output ? speakerState_ : microphoneState_;
  // Every entry is cleared, not only those of the present devices, so that a mixer that has since
  // disappeared cannot still look valid to TakeMixer.
  for (UINT mixId = 0; mixId < kMaxNumberOfMixers; ++mixId) ClearState(states[mixId]);
  const char* what = output ? "speaker" : "microphone";

  MIXERCAPSW caps{};
  for (UINT mixId = 0; mixId < nDevices; ++mixId) {
    MMRESULT res = calls_->mixerGetDevCapsW(mixId, &caps);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerGetDevCaps() failed (err=%d)", res);
    }
    if (caps.cDestinations == 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "invalid number of mixer destinations");
    }
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "[mixerID=%d] %s: ", mixId, Utf8(caps.szPname));
    for (DWORD dest = 0; dest < caps.cDestinations; ++dest) {
      MIXERLINEW line;
      res = ReadLine(mixId, dest, nullptr, line);
      if (res != MMSYSERR_NOERROR) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerGetLineInfo(MIXER_GETLINEINFOF_DESTINATION) failed (err=%d)",
                   res);
        continue;
      }
      // The microphone search also needs the destination number, because it goes on to query that
      // destination's source lines; the speaker search stops at the destination itself.
      const bool taken = output ? TakeSpeakerDestination(mixId, line, states[mixId])
                                : TakeMicrophoneDestination(mixId, dest, line, states[mixId]);
      if (taken) break;
    }
    if (!states[mixId].lineValid) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "unable to find a valid %s destination line", what);
    }
  }
  // One valid mixer is enough for success. Whether a particular device can be controlled is
  // decided later, when it is opened.
  for (UINT mixId = 0; mixId < nDevices; ++mixId) {
    if (states[mixId].lineValid) return 0;
  }
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to locate any valid %s line", what);
  return -1;
}

int32_t AudioMixerManager::EnumerateSpeakers() { return EnumerateLines(kOutput); }
int32_t AudioMixerManager::EnumerateMicrophones() { return EnumerateLines(kInput); }

// Accepts a connected, active speaker or headphone destination and records its line and controls.
// Unlike the microphone search it insists on controls on the destination itself, since no source
// line is consulted for the speaker.
bool AudioMixerManager::TakeSpeakerDestination(UINT mixId, const MIXERLINEW& line, LineState& state) {
  const bool usable = line.cControls > 0 && line.cConnections > 0 && !(line.fdwLine & MIXERLINE_LINEF_DISCONNECTED) &&
                      (line.fdwLine & MIXERLINE_LINEF_ACTIVE);
  const bool speaker = line.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ||
                       line.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
  if (!usable || !speaker) return false;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "found valid speaker/headphone (name: %s, ID: %u)", Utf8(line.szName),
             line.dwLineID);
  state.lineId = line.dwLineID;
  // The line counts as valid even if TakeControls finds neither volume nor mute; the availability
  // functions report that separately.
  state.lineValid = true;
  TakeControls(mixId, line, state, false);
  return true;
}

// Accepts a connected, active wave-in destination, then works out where the controls for recording
// sit: on the microphone sources, on the source chosen by a multiplexer, or on the destination. A
// true result ends the search on this mixer but does not promise that a control was found.
bool AudioMixerManager::TakeMicrophoneDestination(UINT mixId, DWORD dest, const MIXERLINEW& line, LineState& state) {
  const bool usable = line.cConnections > 0 && !(line.fdwLine & MIXERLINE_LINEF_DISCONNECTED) &&
                      (line.fdwLine & MIXERLINE_LINEF_ACTIVE);
  if (!usable || line.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) return false;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "found valid Wave In destination (name: %s, ID: %u)", Utf8(line.szName),
             line.dwLineID);
  // The line is recorded before the controls are looked for. A mixer can therefore be opened with
  // none of them found, and the availability functions then answer false.
  state.lineId = line.dwLineID;
  state.lineValid = true;

  MIXERCONTROLW controls[kMaxNumberOfControls];
  DWORD nControls = 0;
  MIXERLINEW source;
  if (!ReadAllLineControls(mixId, line, controls, &nControls)) {
    // Case A: the microphone source lines carry the controls.
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "this destination has no controls => must control source");
    // The loop does not stop at the first microphone, so when several have controls of the same
    // kind, the last one's id remains in the state.
    for (DWORD src = 0; src < line.cConnections; ++src) {
      const MMRESULT res = ReadLine(mixId, dest, &src, source);
      if (res != MMSYSERR_NOERROR) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed (err=%d)",
                   res);
        continue;
      }
      // Other sources, such as a line input, are passed over so that their volume is never taken
      // for the microphone's.
      if (source.dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) continue;
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "found microphone source ( name: %s, ID: %u)", Utf8(source.szName),
                 src);
      TakeControls(mixId, source, state, false);
    }
    return true;
  }
  // This case applies only if the multiplexer is the destination's sole control; beside other
  // controls it is left to the cases below.
  if (nControls == 1 && controls[0].dwControlType == MIXERCONTROL_CONTROLTYPE_MUX) {
    // Case B: the multiplexer tells which source is recorded.
    DWORD selection = 0;
    if (!ReadSelectedMuxSource(mixId, controls[0].dwControlID, controls[0].cMultipleItems, selection)) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to detect which source to control");
      return true;
    }
    // The selection can serve as a source number because ReadSelectedMuxSource has already undone
    // the reversed item order.
    const MMRESULT res = ReadLine(mixId, dest, &selection, source);
    if (res != MMSYSERR_NOERROR || source.cControls == 0 || (source.fdwLine & MIXERLINE_LINEF_DISCONNECTED) ||
        !(source.fdwLine & MIXERLINE_LINEF_ACTIVE)) {
      return false;
    }
    // The type only leads to a warning: the selected source is what gets recorded, so its controls
    // are taken even if it is not a microphone.
    if (source.dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwComponentType: 0x%x", source.dwComponentType);
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "the selected (to be controlled) source is not a microphone type");
    }
    // The trace gives the selection with its range; three items are shown as [0,2].
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "MUX selection is %u [0,%u]", selection,
               controls[0].cMultipleItems - 1);
    TakeControls(mixId, source, state, false);
    return true;
  }
  if (line.cConnections == 1) {
    // Case C: one source; the destination's own controls are used.
    const DWORD first = 0;
    // The source is read for the trace only. Whatever it turns out to be, the controls below are
    // taken from the destination line.
    const MMRESULT res = ReadLine(mixId, dest, &first, source);
    if (res == MMSYSERR_NOERROR && source.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
                 source.cControls > 0 ? "microphone source controls will not be controlled"
                                      : "microphone source has no controls => use master controls instead");
    } else {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwComponentType: 0x%x", source.dwComponentType);
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "the connected (to be controlled) source is not a microphone type");
    }
    // Here a plain boolean control on the destination is accepted as the on/off switch, which
    // makes it available as the microphone boost.
    TakeControls(mixId, line, state, true);
    return true;
  }
  // Case D: several sources behind controls of the destination.
  Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to locate valid microphone controls for this mixer");
  // The destination stays recorded as valid but has no control ids, so opening this mixer works
  // while volume, mute and boost are reported as unavailable.
  return true;
}

// ----------------------------------------------------------------------------------------------
// Description of every mixer for the trace

void AudioMixerManager::TraceControl(UINT mixId, const MIXERCONTROLW& c) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, " >> Control ID %u:", c.dwControlID);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwControlID            : %u (unique)", c.dwControlID);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwControlType          : 0x%x", c.dwControlType);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "fdwControl             : 0x%x", c.fdwControl);
  if (c.cMultipleItems > kMaxItems) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "cMultipleItems > %d", kMaxItems);
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "cMultipleItems         : %u", c.cMultipleItems);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "szShortName            : %s", Utf8(c.szShortName));
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "szName                 : %s", Utf8(c.szName));
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwMinimum              : %u", c.Bounds.u.dwMinimum);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwMaximum              : %u", c.Bounds.u.dwMaximum);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "cSteps                 : %u", c.Metrics.cSteps);
  // Only the top four bits of the type decide how the value is read: 0x20010002 masks to
  // 0x20000000 and is treated as boolean.
  const bool boolean = (c.dwControlType & 0xF0000000u) == 0x20000000u;
  if (boolean) {
    bool value = false;
    // Controls with several items are described without their value, because the simple read
    // passes no item count.
    if (c.cMultipleItems == 0 && ReadBooleanControlValue(mixId, c.dwControlID, value)) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "boolean value          : %u", value ? 1u : 0u);
    }
  } else if (c.cMultipleItems == 0) {
    // Every other class is read as an unsigned number, whatever it measures. If the read fails,
    // ReadControlDetails traces the error and the value line is left out.
    DWORD value = 0;
    if (ReadUnsignedControlValue(mixId, c.dwControlID, value)) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "unsigned value         : %u", value);
    }
  }
}

// Describes a destination or a source line and then its controls. The source flag chooses which
// index is printed, and the number of connected sources is given for destinations only.
void AudioMixerManager::TraceEnumerate(UINT mixId, const MIXERLINEW& line, bool source) {
  if (source) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwSource               : %u", line.dwSource);
  } else {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwDestination          : %u", line.dwDestination);
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwLineID               : %lu (unique)",
             static_cast<unsigned long>(line.dwLineID));
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "fdwLine                : 0x%x", line.fdwLine);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "dwComponentType        : 0x%x", line.dwComponentType);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "cChannels              : %u", line.cChannels);
  if (!source) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "# audio source lines   : %u (+)", line.cConnections);
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "# controls             : %u (*)", line.cControls);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "szName                 : %s", Utf8(line.szName));
  MIXERCONTROLW controls[kMaxNumberOfControls];
  DWORD n = 0;
  if (ReadAllLineControls(mixId, line, controls, &n)) {
    for (DWORD c = 0; c < n; ++c) TraceControl(mixId, controls[c]);
  }
}

// Walks mixers, destinations, sources and controls purely for the trace. It changes no LineState,
// so it neither replaces the two enumerations nor disturbs them, and it needs no limit on the
// device count because no table is indexed. The result is 0 even if queries fail.
int32_t AudioMixerManager::EnumerateAll() {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "%s", "engine::AudioMixerManager::EnumerateAll");
  const UINT nDevices = calls_->mixerGetNumDevs();
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "#mixer devices: %u", nDevices);
  for (UINT mixId = 0; mixId < nDevices; ++mixId) {
    MIXERCAPSW caps{};
    MMRESULT res = calls_->mixerGetDevCapsW(mixId, &caps);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerGetDevCaps() failed (err=%d)", res);
      continue;
    }
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Mixer ID %u:", mixId);
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "manufacturer ID      : %u", caps.wMid);
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "product ID           : %u", caps.wPid);
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "version of driver    : %u", caps.vDriverVersion);
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "product name         : %s", Utf8(caps.szPname));
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "misc. support bits   : %u", caps.fdwSupport);
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "count of destinations: %u (+)", caps.cDestinations);
    if (caps.cDestinations == 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "invalid number of mixer destinations");
      continue;
    }
    for (DWORD dest = 0; dest < caps.cDestinations; ++dest) {
      MIXERLINEW line;
      if (ReadLine(mixId, dest, nullptr, line) != MMSYSERR_NOERROR) continue;
      TraceEnumerate(mixId, line, false);
      // Sources are numbered from 0 within their destination, so a query needs both numbers.
      for (DWORD src = 0; src < line.cConnections; ++src) {
        MIXERLINEW source;
        if (ReadLine(mixId, dest, &src, source) == MMSYSERR_NOERROR) TraceEnumerate(mixId, source, true);
      }
    }
  }
  return 0;
}

// ----------------------------------------------------------------------------------------------
// Opening and closing

int32_t AudioMixerManager::OpenSpeaker(AudioDeviceModule::WindowsDeviceType device) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
             device == AudioDeviceModule::kDefaultDevice ? "AudioMixerManager::OpenSpeaker(kDefaultDevice)"
                                                         : "AudioMixerManager::OpenSpeaker(kDefaultCommunicationDevice)");
  // The index is ignored when the device is chosen by type, hence the 0.
  return OpenDirection(kOutput, false, 0, device);
}

int32_t AudioMixerManager::OpenSpeaker(uint16_t index) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "AudioMixerManager::OpenSpeaker(index=%d)", index);
  // With an index given, the device type plays no part in OpenDirection.
  return OpenDirection(kOutput, true, index, AudioDeviceModule::kDefaultDevice);
}

int32_t AudioMixerManager::OpenMicrophone(AudioDeviceModule::WindowsDeviceType device) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
             device == AudioDeviceModule::kDefaultDevice
                 ? "AudioMixerManager::OpenMicrophone(kDefaultDevice)"
                 : "AudioMixerManager::OpenMicrophone(kDefaultCommunicationDevice)");
  return OpenDirection(kInput, false, 0, device);
}

int32_t AudioMixerManager::OpenMicrophone(uint16_t index) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "AudioMixerManager::OpenMicrophone(index=%d)", index);
  return OpenDirection(kInput, true, index, AudioDeviceModule::kDefaultDevice);
}

// Opens the mixer for one direction, provided the enumeration found a line on it. Runs under the
// lock held by OpenDirection. The 0 result says that the mixer has a line; a failed mixerOpen
// shows as a zero handle, which SpeakerIsInitialized and MicrophoneIsInitialized report.
int32_t AudioMixerManager::TakeMixer(bool output, UINT mixId) {
  const LineState* states = output ? speakerState_ : microphoneState_;
  // The id is compared with the limit first, because it also serves as the index into a table of
  // that many entries.
  if (mixId < kMaxNumberOfMixers && states[mixId].lineValid) {
    HMIXER h = 0;
    const MMRESULT res = calls_->mixerOpen(&h, mixId);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerOpen() failed (err=%d)", res);
      // A zero handle is the mark for closed, so it is restored in case the failed call has
      // written something.
      h = 0;
    }
    (output ? outputMixerHandle_ : inputMixerHandle_) = h;
    (output ? outputMixerId_ : inputMixerId_) = mixId;
    if (h) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "the %s mixer device is now open (0x%x)",
                 output ? "output" : "input", unsigned(h));
    }
    return 0;
  }
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "it is not possible to control the %s volume for this mixer device",
             output ? "speaker" : "microphone");
  return -1;
}

// Turns a wave device, given by index or by type, into the mixer that controls it and opens that
// mixer. The steps are to close the old mixer, open the wave device, ask for its mixer id, close
// the wave device again and leave the rest to TakeMixer.
int32_t AudioMixerManager::OpenDirection(bool output, bool byIndex, uint16_t index,
                                         AudioDeviceModule::WindowsDeviceType type) {
  ScopedCriticalSection lock(critSect_);
  // A reference, so that clearing it below clears the member itself. The old mixer is closed
  // before anything can fail; an unsuccessful call therefore leaves this direction closed instead
  // of on the previous device.
  HMIXER& mixer = output ? outputMixerHandle_ : inputMixerHandle_;
  if (mixer) {
    calls_->mixerClose(mixer);
    mixer = 0;
  }
  // The wave device of the direction is opened only to learn which mixer it maps to.
  const platform::audio::WAVEFORMATEX format = platform::audio::MakePcm16Format(output ? 2 : 1, 48000);
  const char* openCall = output ? "waveOutOpen" : "waveInOpen";
  // Hides the difference between the two wave calls. The format is captured by reference, with two
  // channels for output and one for input, both at 48000 Hz.
  auto open = [&](UINT_PTR* h, UINT id, DWORD flags) {
    return output ? calls_->waveOutOpen(h, id, &format, flags) : calls_->waveInOpen(h, id, &format, flags);
  };
  UINT_PTR hWave = 0;
  MMRESULT res;
  if (byIndex) {
    res = open(&hWave, index, CALLBACK_NULL);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s(deviceID=%u) failed (err=%d)", openCall, index, res);
    }
  } else if (type == AudioDeviceModule::kDefaultCommunicationDevice &&
             open(nullptr, WAVE_MAPPER, WAVE_FORMAT_QUERY | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE) == MMSYSERR_NOERROR) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "opening default communication device");
    // The query in the condition opened nothing; it only showed that the communication role is
    // accepted. The real open repeats the same flag to obtain a handle.
    res = open(&hWave, WAVE_MAPPER, CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
  } else {
    // Two situations end up here: the plain default was asked for, or the communication query was
    // refused. Both open the ordinary default device.
    if (type == AudioDeviceModule::kDefaultCommunicationDevice) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "unable to open default communication device => using default instead");
    } else {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "opening default %s device", output ? "output" : "input");
    }
    res = open(&hWave, WAVE_MAPPER, CALLBACK_NULL);
  }
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s() failed (err=%d)", openCall, res);
  }
  UINT mixId = 0;
  res = calls_->mixerGetID(hWave, &mixId, output ? MIXER_OBJECTF_HWAVEOUT : MIXER_OBJECTF_HWAVEIN);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "mixerGetID(%s) failed (err=%d)",
               output ? "MIXER_OBJECTF_HWAVEOUT" : "MIXER_OBJECTF_HWAVEIN", res);
    // Mixer 0 is the fallback when the mapping is unknown; TakeMixer still refuses it unless the
    // enumeration found a line there.
    mixId = 0;
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "specified %s device <=> mixer ID %u", output ? "output" : "input", mixId);
  // The wave handle was needed only for the mapping and is released before the mixer is opened, so
  // that no audio device stays occupied.
  if (hWave) output ? calls_->waveOutClose(hWave) : calls_->waveInClose(hWave);
  return TakeMixer(output, mixId);
}

// Closes both directions but leaves the LineState tables as they are, so a direction can be opened
// again without a new enumeration. Calling it with nothing open is harmless, which the destructor
// relies on.
int32_t AudioMixerManager::Close() {
  ScopedCriticalSection lock(critSect_);
  if (outputMixerHandle_) {
    calls_->mixerClose(outputMixerHandle_);
    outputMixerHandle_ = 0;
  }
  if (inputMixerHandle_) {
    calls_->mixerClose(inputMixerHandle_);
    inputMixerHandle_ = 0;
  }
  return 0;
}

// Closes the output mixer, or returns -1 when none is open. Unlike Close, it also forgets the line
// found on that mixer.
int32_t AudioMixerManager::CloseSpeaker() {
  ScopedCriticalSection lock(critSect_);
  if (!outputMixerHandle_) return -1;
  // After this, OpenSpeaker refuses the same mixer until EnumerateSpeakers has run again.
  ClearState(speakerState_[outputMixerId_]);
  calls_->mixerClose(outputMixerHandle_);
  outputMixerHandle_ = 0;
  return 0;
}

int32_t AudioMixerManager::CloseMicrophone() {
  ScopedCriticalSection lock(critSect_);
  if (!inputMixerHandle_) return -1;
  // As for the speaker, only the entry of the open mixer is dropped, and EnumerateMicrophones has
  // to find it again before it can be reopened.
  ClearState(microphoneState_[inputMixerId_]);
  calls_->mixerClose(inputMixerHandle_);
  inputMixerHandle_ = 0;
  return 0;
}

// The handle alone tells whether a direction is open; the stored mixer id keeps its last value
// after closing.
bool AudioMixerManager::SpeakerIsInitialized() const { return outputMixerHandle_ != 0; }
bool AudioMixerManager::MicrophoneIsInitialized() const { return inputMixerHandle_ != 0; }

// ----------------------------------------------------------------------------------------------
// One direction's controls: the speaker's on the output mixer, the microphone's on the input mixer

const AudioMixerManager::LineState* AudioMixerManager::OpenLine(bool output) const {
  // The handle has to be tested before the id is used, as the id may be left over from a mixer
  // that is already closed. The pointer returned leads into the live table, not to a copy.
  if (!(output ? outputMixerHandle_ : inputMixerHandle_)) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "no avaliable %s mixer exists", output ? "output" : "input");
    return nullptr;
  }
  return output ? &speakerState_[outputMixerId_] : &microphoneState_[inputMixerId_];
}

// Serves the volume, mute and boost queries alike: the member pointer names the flag to read. On
// -1, available is left unchanged, so the result has to be checked first.
int32_t AudioMixerManager::ControlIsAvailable(bool output, bool LineState::*valid, bool& available) const {
  const LineState* line = OpenLine(output);
  if (!line) return -1;
  available = line->*valid;
  return 0;
}

// Takes no lock itself; the public setters hold it around the call. The value goes to the mixer as
// given, in the control's own units, whose limits are available from the Min and Max functions.
int32_t AudioMixerManager::SetVolume(bool output, uint32_t volume) {
  const LineState* line = OpenLine(output);
  if (!line) return -1;
  return SetUnsignedControlValue(OpenMixerId(output), line->volumeControlId, volume) ? 0 : -1;
}

// Asks the mixer each time instead of remembering the last value set, so changes made by other
// programs are seen.
int32_t AudioMixerManager::ReadVolume(bool output, uint32_t& volume) const {
  const LineState* line = OpenLine(output);
  if (!line) return -1;
  DWORD value = 0;
  if (!ReadUnsignedControlValue(OpenMixerId(output), line->volumeControlId, value)) return -1;
  volume = value;
  return 0;
}

// Supplies the control description behind the minimum, maximum and step functions. If no mixer is
// open, the mixer is not asked and the answer is false.
bool AudioMixerManager::ReadVolumeControl(bool output, MIXERCONTROLW& control) const {
  const LineState* line = OpenLine(output);
  return line && ReadLineControl(OpenMixerId(output), line->volumeControlId, control);
}

// One routine for mute and boost. The Switch names the members that hold the control id and its
// flag, plus the message for a missing control, while output chooses the table they are read from.
int32_t AudioMixerManager::SetSwitch(bool output, const Switch& sw, bool enable) {
  const LineState* line = OpenLine(output);
  if (!line) return -1;
  // The flag is tested before the id is used, since an id that was never filled in could address
  // some other control.
  if (!(line->*sw.valid)) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s", sw.missing);
    return -1;
  }
  return SetBooleanControlValue(OpenMixerId(output), line->*sw.controlId, enable) ? 0 : -1;
}

int32_t AudioMixerManager::ReadSwitch(bool output, const Switch& sw, bool& enabled) const {
  const LineState* line = OpenLine(output);
  if (!line) return -1;
  if (!(line->*sw.valid)) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s", sw.missing);
    return -1;
  }
  // Reading into a local variable keeps enabled unchanged when the mixer call fails.
  bool value = false;
  if (!ReadBooleanControlValue(OpenMixerId(output), line->*sw.controlId, value)) return -1;
  enabled = value;
  return 0;
}

// Both mute entries name the same LineState members and differ only in the message; the direction
// passed along with them selects speaker or microphone.
const AudioMixerManager::Switch AudioMixerManager::kSpeakerMute{&LineState::muteControlId, &LineState::muteValid,
                                                                "it is not possible to mute this speaker line"};
const AudioMixerManager::Switch AudioMixerManager::kMicrophoneMute{&LineState::muteControlId, &LineState::muteValid,
                                                                   "it is not possible to mute this microphone line"};
// The boost has no control kind of its own: it is whichever on/off or loudness control
// TakeControls kept last, or a plain boolean in the single-source case.
const AudioMixerManager::Switch AudioMixerManager::kMicrophoneBoost{&LineState::onOffControlId, &LineState::onOffValid,
                                                                    "no boost control exists for this wave-in line"};

// ----------------------------------------------------------------------------------------------
// Speaker

int32_t AudioMixerManager::SpeakerVolumeIsAvailable(bool& available) {
  return ControlIsAvailable(kOutput, &LineState::volumeValid, available);
}

int32_t AudioMixerManager::SetSpeakerVolume(uint32_t volume) {
  // The lock spans the lookup and the mixer call, so another thread cannot close or replace the
  // output mixer between the two.
  ScopedCriticalSection lock(critSect_);
  return SetVolume(kOutput, volume);
}

int32_t AudioMixerManager::SpeakerVolume(uint32_t& volume) const { return ReadVolume(kOutput, volume); }

// The limit comes from the control's description and is fetched anew on each call. maxVolume is
// written only on success.
int32_t AudioMixerManager::MaxSpeakerVolume(uint32_t& maxVolume) const {
  MIXERCONTROLW c{};
  if (!ReadVolumeControl(kOutput, c)) return -1;
  maxVolume = c.Bounds.u.dwMaximum;
  return 0;
}

int32_t AudioMixerManager::MinSpeakerVolume(uint32_t& minVolume) const {
  MIXERCONTROLW c{};
  if (!ReadVolumeControl(kOutput, c)) return -1;
  minVolume = c.Bounds.u.dwMinimum;
  return 0;
}

int32_t AudioMixerManager::SpeakerVolumeStepSize(uint16_t& stepSize) const {
  MIXERCONTROLW c{};
  if (!ReadVolumeControl(kOutput, c)) return -1;
  // This is the step count from the control's description, not the distance between two levels,
  // and it is narrowed to 16 bits.
  stepSize = static_cast<uint16_t>(c.Metrics.cSteps);
  return 0;
}

int32_t AudioMixerManager::SpeakerMuteIsAvailable(bool& available) {
  return ControlIsAvailable(kOutput, &LineState::muteValid, available);
}

// Returns -1 if no output mixer is open, if its line has no mute control, or if the mixer rejects
// the change.
int32_t AudioMixerManager::SetSpeakerMute(bool enable) {
  ScopedCriticalSection lock(critSect_);
  return SetSwitch(kOutput, kSpeakerMute, enable);
}

int32_t AudioMixerManager::SpeakerMute(bool& enabled) const { return ReadSwitch(kOutput, kSpeakerMute, enabled); }

// ----------------------------------------------------------------------------------------------
// Microphone

int32_t AudioMixerManager::MicrophoneVolumeIsAvailable(bool& available) {
  return ControlIsAvailable(kInput, &LineState::volumeValid, available);
}

int32_t AudioMixerManager::SetMicrophoneVolume(uint32_t volume) {
  // Held until the mixer call returns, so that the input mixer cannot be closed or exchanged
  // halfway through.
  ScopedCriticalSection lock(critSect_);
  return SetVolume(kInput, volume);
}

int32_t AudioMixerManager::MicrophoneVolume(uint32_t& volume) const {
  ScopedCriticalSection lock(critSect_);
  return ReadVolume(kInput, volume);
}

int32_t AudioMixerManager::MaxMicrophoneVolume(uint32_t& maxVolume) const {
  MIXERCONTROLW c{};
  if (!ReadVolumeControl(kInput, c)) return -1;
  maxVolume = c.Bounds.u.dwMaximum;
  return 0;
}

// Together with MaxMicrophoneVolume this gives the range in which SetMicrophoneVolume values are
// meant to lie; the setter does not scale them.
int32_t AudioMixerManager::MinMicrophoneVolume(uint32_t& minVolume) const {
  MIXERCONTROLW c{};
  if (!ReadVolumeControl(kInput, c)) return -1;
  minVolume = c.Bounds.u.dwMinimum;
  return 0;
}

int32_t AudioMixerManager::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
  MIXERCONTROLW c{};
  if (!ReadVolumeControl(kInput, c)) return -1;
  stepSize = static_cast<uint16_t>(c.Metrics.cSteps);
  return 0;
}

// Tells an absent control from an unusable mixer: 0 with false means that the open line has no
// mute, while -1 means that no input mixer is open.
int32_t AudioMixerManager::MicrophoneMuteIsAvailable(bool& available) {
  return ControlIsAvailable(kInput, &LineState::muteValid, available);
}

int32_t AudioMixerManager::SetMicrophoneMute(bool enable) {
  ScopedCriticalSection lock(critSect_);
  return SetSwitch(kInput, kMicrophoneMute, enable);
}

int32_t AudioMixerManager::MicrophoneMute(bool& enabled) const {
  return ReadSwitch(kInput, kMicrophoneMute, enabled);
}

int32_t AudioMixerManager::MicrophoneBoostIsAvailable(bool& available) {
  return ControlIsAvailable(kInput, &LineState::onOffValid, available);
}

// Switches the control kept in the on/off slot of the input line. MicrophoneBoostIsAvailable tells
// beforehand whether there is one; without it the call traces a warning and returns -1.
int32_t AudioMixerManager::SetMicrophoneBoost(bool enable) {
  ScopedCriticalSection lock(critSect_);
  return SetSwitch(kInput, kMicrophoneBoost, enable);
}

int32_t AudioMixerManager::MicrophoneBoost(bool& enabled) const {
  return ReadSwitch(kInput, kMicrophoneBoost, enabled);
}

}  // namespace engine
