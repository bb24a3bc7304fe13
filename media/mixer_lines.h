// Actions on the lines of a wave mixer as the sound script methods drive them: volume, mute
// (on the wave-in destination: whether the source is selected for recording) and boost, on a
// destination line or on its source lines of one component type. The mixer is reached through
// MixerDevice, the system's mixer functions by default.
#pragma once

#include <cstdint>

#include "platform/audio/mixer_api.h"

namespace media {

// Mixer action codes: even ones write the value, odd ones read it.
enum MixerAction { kSetVolume = 0, kGetVolume = 1, kSetMute = 2, kGetMute = 3, kSetBoost = 4, kGetBoost = 5 };

// List-class controls (selectors) and the list texts of their items.
constexpr DWORD kMixerControlClassList = 0x70000000;
constexpr DWORD kMixerControlSingleSelect = 0x70010000;
constexpr DWORD kMixerControlMux = MIXERCONTROL_CONTROLTYPE_MUX;
constexpr DWORD kMixerGetControlDetailsListText = MIXER_GETCONTROLDETAILSF_LISTTEXT;
using MixerListText = MIXERCONTROLDETAILS_LISTTEXTW;  // dwParam1: the item's line id; dwParam2: its type

class MixerDevice {
 public:
  virtual ~MixerDevice() = default;
  virtual MMRESULT GetId(HMIXEROBJ object, UINT* id, DWORD flags) { return mixerGetID(object, id, flags); }
  virtual MMRESULT GetDevCaps(UINT_PTR id, MIXERCAPSW* caps, UINT size) { return mixerGetDevCapsW(id, caps, size); }
  virtual MMRESULT GetLineInfo(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) {
    return mixerGetLineInfoW(object, line, flags);
  }
  virtual MMRESULT GetLineControls(HMIXEROBJ object, MIXERLINECONTROLSW* controls, DWORD flags) {
    return mixerGetLineControlsW(object, controls, flags);
  }
  virtual MMRESULT GetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
    return mixerGetControlDetailsW(object, details, flags);
  }
  virtual MMRESULT SetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
    return mixerSetControlDetails(object, details, flags);
  }
};

// The system's mixers.
MixerDevice& SystemMixer();

// The action on every destination line of `destinationType`, or, when the source type differs,
// on each of its source lines of `sourceType` that has controls. True when any line took it.
bool MixerLineAction(MixerDevice& device, HMIXER mixer, uint32_t* value, DWORD destinationType, DWORD sourceType,
                     int action);
// One action on one line (`line` of `sourceType` under a destination of `destinationType`).
bool MixerLineControl(MixerDevice& device, HMIXER mixer, const MIXERLINEW& line, uint32_t* value,
                      DWORD destinationType, DWORD sourceType, int action);
// Whether the source is selected in the destination's selector (its first list control).
bool MixerGetSourceSelected(MixerDevice& device, HMIXER mixer, DWORD destinationType, DWORD sourceType,
                            bool* selected);
// Selects the source in the destination's selector, or deselects it by selecting another
// source first (so that a single-choice selector lets it go too).
bool MixerSelectSource(MixerDevice& device, HMIXER mixer, DWORD destinationType, DWORD sourceType, bool select);

}  // namespace media
