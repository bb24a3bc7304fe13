// Mixer line actions (see mixer_lines.h).
#include "media/mixer_lines.h"

#include <string>
#include <vector>

#include "platform/text.h"

namespace media {

namespace {

// Drives the lines of a wave mixer by looking everything up afresh on each call, so that nothing
// found on one call is kept for the next. MixerLineAction walks the destinations and their sources
// and hands each match to MixerLineControl, which finds one control there and reads or writes its
// value. Mute on the wave-in destination goes through the selector first: ReadSelector takes a
// copy of its state, Mark and ClearAll change that copy, and WriteSelector sends it back whole.
constexpr DWORD kMaxSelectorItems = 256;
// With 256 items on 8 channels, a selector's text and value arrays hold at most 2,048 entries
// each; ReadSelector refuses more before it allocates.
constexpr DWORD kMaxSelectorChannels = 8;

// One control of a line, found by type (or, for the boost, by a name that says so).
bool FindControl(MixerDevice& device, HMIXER mixer, const MIXERLINEW& line, DWORD type, bool boost,
                 MIXERCONTROLW* control) {
  if (line.cControls == 0) return false;
  if (!boost) {
    MIXERLINECONTROLSW lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = line.dwLineID;
    lc.dwControlType = type;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof(MIXERCONTROLW);
    lc.pamxctrl = control;
    return device.GetLineControls(mixer, &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
           MMSYSERR_NOERROR;
  }
  // The query for all controls fills one entry per control of the line, so the array must have
  // exactly that many.
  std::vector<MIXERCONTROLW> all(line.cControls);
  MIXERLINECONTROLSW lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = line.dwLineID;
  lc.cControls = line.cControls;
  lc.cbmxctrl = sizeof(MIXERCONTROLW);
  lc.pamxctrl = all.data();
  if (device.GetLineControls(mixer, &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
    return false;
  // Words are looked for as parts of the lowered name, so "Mic Boost" matches by "boost" and "+20
  // dB" by "db". The first control in the device's order that holds one of them wins, whatever its
  // type.
  static const char* const kWords[] = {"db", "sensib", "boost", "gain", "ganh", "agc", "cag", "aument", "amplific"};
  for (const MIXERCONTROLW& c : all) {
    std::string name;
    for (WCHAR ch : c.szName) {
      if (ch == 0) break;
      // A character outside ASCII becomes '?', which is in none of the words, so it can only break
      // a match and never make one.
      name += ch < 128 ? platform::AsciiLower(static_cast<char>(ch)) : '?';
    }
    for (const char* word : kWords)
      if (name.find(word) != std::string::npos) {
        *control = c;
        return true;
      }
  }
  return false;
}

// A destination's selector: its first list control, the items' list texts and their values
// (channel after channel, each with one value per item).
struct Selector {
  MIXERCONTROLW control{};
  DWORD channels = 1;
  DWORD items = 0;
  std::vector<MixerListText> texts;
  std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;

  // The result only points at `data`, which must hold channels * items entries of `itemSize` bytes
  // and must not be resized before the mixer call is made.
  MIXERCONTROLDETAILS Details(void* data, DWORD itemSize) {
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = control.dwControlID;
    d.cChannels = channels;
    d.cMultipleItems = items;
    d.cbDetails = itemSize;
    d.paDetails = data;
    return d;
  }
  // Sets (or clears) an item on the first and the last channel.
  void Mark(DWORD item, bool on) {
    values[item].fValue = on ? 1 : 0;
    // With 2 channels of 3 items, item 1 is at index 1 and at (2 - 1) * 3 + 1 = 4. With one
    // channel both lines write the same entry.
    values[(channels - 1) * items + item].fValue = on ? 1 : 0;
  }
  void ClearAll() {
    for (auto& v : values) v.fValue = 0;
  }
};

// On success both arrays are filled, with texts[i] and values[i] telling of the same item. On
// failure the selector may be half filled and must not be used.
bool ReadSelector(MixerDevice& device, HMIXER mixer, DWORD destinationType, Selector* s) {
  MIXERLINEW dest{};
  dest.cbStruct = sizeof dest;
  dest.dwComponentType = destinationType;
  if (device.GetLineInfo(mixer, &dest, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR ||
      dest.cControls == 0)
    return false;
  std::vector<MIXERCONTROLW> all(dest.cControls);
  MIXERLINECONTROLSW lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = dest.dwLineID;
  lc.cControls = dest.cControls;
  lc.cbmxctrl = sizeof(MIXERCONTROLW);
  lc.pamxctrl = all.data();
  if (device.GetLineControls(mixer, &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
    return false;
  const MIXERCONTROLW* list = nullptr;
  for (const MIXERCONTROLW& c : all)
    if (c.dwControlType >= kMixerControlClassList) {
      list = &c;
      break;
    }
  if (!list || list->cMultipleItems == 0 || list->cMultipleItems > kMaxSelectorItems) return false;
  s->control = *list;
  s->items = list->cMultipleItems;
  // A uniform control has one set of values for all channels of the line and has to be addressed
  // as a single channel.
  s->channels = (list->fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : dest.cChannels;
  if (s->channels == 0 || s->channels > kMaxSelectorChannels) return false;
  s->texts.assign(size_t{s->channels} * s->items, MixerListText{});
  MIXERCONTROLDETAILS d = s->Details(s->texts.data(), sizeof(MixerListText));
  if (device.GetControlDetails(mixer, &d, MIXER_OBJECTF_HMIXER | kMixerGetControlDetailsListText) != MMSYSERR_NOERROR)
    return false;
  s->values.assign(size_t{s->channels} * s->items, MIXERCONTROLDETAILS_BOOLEAN{});
  d = s->Details(s->values.data(), sizeof(MIXERCONTROLDETAILS_BOOLEAN));
  return device.GetControlDetails(mixer, &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) ==
         MMSYSERR_NOERROR;
}

bool WriteSelector(MixerDevice& device, HMIXER mixer, Selector& s) {
  MIXERCONTROLDETAILS d = s.Details(s.values.data(), sizeof(MIXERCONTROLDETAILS_BOOLEAN));
  return device.SetControlDetails(mixer, &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
         MMSYSERR_NOERROR;
}

// Whether a selector item stands for a line of the component type.
bool ItemIs(MixerDevice& device, HMIXER mixer, const MixerListText& item, DWORD componentType) {
  MIXERLINEW line{};
  line.cbStruct = sizeof line;
  // The item carries the id of the line it stands for, and the component type is only known from
  // that line. An id that cannot be looked up counts as no match.
  line.dwLineID = item.dwParam1;
  return device.GetLineInfo(mixer, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID) == MMSYSERR_NOERROR &&
         line.dwComponentType == componentType;
}

}  // namespace

MixerDevice& SystemMixer() {
  static MixerDevice device;
  return device;
}

bool MixerGetSourceSelected(MixerDevice& device, HMIXER mixer, DWORD destinationType, DWORD sourceType,
                            bool* selected) {
  Selector s;
  if (!ReadSelector(device, mixer, destinationType, &s)) return false;
  for (DWORD i = 0; i < s.items; ++i)
    if (ItemIs(device, mixer, s.texts[i], sourceType)) {
      *selected = s.values[i].fValue != 0;
      return true;
    }
  return false;
}

bool MixerSelectSource(MixerDevice& device, HMIXER mixer, DWORD destinationType, DWORD sourceType, bool select) {
  Selector s;
  if (!ReadSelector(device, mixer, destinationType, &s)) return false;
  const bool singleChoice =
      s.control.dwControlType == kMixerControlSingleSelect || s.control.dwControlType == kMixerControlMux;
  // Worked out once, before the first write, because both passes below need it.
  std::vector<bool> isSource(s.items);
  for (DWORD i = 0; i < s.items; ++i) isSource[i] = ItemIs(device, mixer, s.texts[i], sourceType);
  // Another source first: a single-choice selector only lets a source go for another one.
  s.ClearAll();
  // Just one other item is marked. For a mux of microphone and line-in, selecting the microphone
  // first writes line-in alone, then the microphone alone.
  for (DWORD i = 0; i < s.items; ++i)
    if (!isSource[i]) {
      s.Mark(i, true);
      break;
    }
  if (!WriteSelector(device, mixer, s)) return false;
  if (!select) return true;
  s.ClearAll();
  bool found = false;
  for (DWORD i = 0; i < s.items; ++i)
    if (isSource[i]) {
      s.Mark(i, true);
      found = true;
      // A selector that allows several choices gets every item of the source type marked; a mux or
      // single-select control can hold only one.
      if (singleChoice) break;
    }
  return found && WriteSelector(device, mixer, s);
}

bool MixerLineControl(MixerDevice& device, HMIXER mixer, const MIXERLINEW& line, uint32_t* value,
                      DWORD destinationType, DWORD sourceType, int action) {
  // On the wave-in destination, a source's mute is whether it is selected for recording; the
  // line's own mute control serves where there is no selector for it.
  if ((action == kSetMute || action == kGetMute) && destinationType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
    if (action == kSetMute) {
      // Mute and selection are opposites: a value of 0 (not muted) selects the source. When the
      // selector cannot do it, control falls through to the line's own mute.
      if (MixerSelectSource(device, mixer, destinationType, sourceType, *value == 0)) return true;
    } else {
      bool selected = false;
      if (MixerGetSourceSelected(device, mixer, destinationType, sourceType, &selected)) {
        *value = selected ? 0 : 1;
        return true;
      }
    }
  }
  // Boost actions (4 and 5) come out as the mute type here, without effect, since FindControl goes
  // by name for them.
  const DWORD type = action <= kGetVolume ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE;
  MIXERCONTROLW control{};
  control.cbStruct = sizeof control;
  if (!FindControl(device, mixer, line, type, action >= kSetBoost, &control)) return false;
  MIXERCONTROLDETAILS_UNSIGNED detail{};
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = control.dwControlID;
  // One channel makes the mixer treat all channels of the line alike, so a single value is enough.
  d.cChannels = 1;
  d.cbDetails = sizeof detail;
  d.paDetails = &detail;
  // The parity of the code gives the direction: 0, 2 and 4 write `*value`, 1, 3 and 5 fill it.
  if (action % 2 == 0) {
    detail.dwValue = *value;
    return device.SetControlDetails(mixer, &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
  }
  if (device.GetControlDetails(mixer, &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR)
    return false;
  *value = detail.dwValue;
  return true;
}

bool MixerLineAction(MixerDevice& device, HMIXER mixer, uint32_t* value, DWORD destinationType, DWORD sourceType,
                     int action) {
  UINT id = 0;
  MIXERCAPSW caps{};
  if (device.GetId(mixer, &id, MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR ||
      device.GetDevCaps(id, &caps, sizeof caps) != MMSYSERR_NOERROR || caps.cDestinations == 0)
    return false;
  bool done = false;
  // The walk does not stop at a match: a write reaches all matching lines, and after a read
  // `*value` is that of the last line that answered.
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    MIXERLINEW dest{};
    dest.cbStruct = sizeof dest;
    dest.dwDestination = d;
    if (device.GetLineInfo(mixer, &dest, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR ||
        dest.dwComponentType != destinationType)
      continue;
    if (sourceType == destinationType) {
      // The call stands before `|| done`, since the other way round a first success would skip the
      // remaining lines.
      done = MixerLineControl(device, mixer, dest, value, destinationType, sourceType, action) || done;
      continue;
    }
    for (DWORD s = 0; s < dest.cConnections; ++s) {
      MIXERLINEW source{};
      source.cbStruct = sizeof source;
      source.dwDestination = d;
      source.dwSource = s;
      if (device.GetLineInfo(mixer, &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR ||
          source.cControls == 0 || source.dwComponentType != sourceType)
        continue;
      done = MixerLineControl(device, mixer, source, value, destinationType, sourceType, action) || done;
    }
  }
  return done;
}

}  // namespace media
