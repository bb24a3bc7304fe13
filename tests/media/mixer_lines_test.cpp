// Mixer line actions on a mixer whose wave-in destination has a recording selector: muting a
// source deselects it (another source is selected first, so a single-choice selector lets it
// go), unmuting selects it, reading the mute reads the selection, and a mixer without a
// selector falls back to the source's own mute control. Volume and boost go to their controls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/mixer_lines.h"
#include "platform/audio/file_backend.h"

namespace media {
namespace {

constexpr DWORD kSrcCd = 0x1000 + 5;
constexpr DWORD kMultiSelect = 0x71010000;  // a selector that takes any set of sources

// One mixer: a wave-in destination (line 100) with microphone (201), line-in (202) and CD (203)
// sources. Control 1 is the destination's selector (when it has one); 2/3 the microphone's
// mute and volume; 4 the line-in's mute; 5 the microphone's "Mic Boost (+20 dB)".
class FakeMixer : public MixerDevice {
 public:
  FakeMixer(DWORD selectorType, bool uniform, bool withSelector)
      : selectorType_(selectorType), uniform_(uniform), withSelector_(withSelector) {
    selection_ = std::vector<std::vector<LONG>>(2, std::vector<LONG>{1, 0, 0});  // the microphone
  }
  MMRESULT GetId(HMIXEROBJ, UINT* id, DWORD) override {
    *id = 0;
    return MMSYSERR_NOERROR;
  }
  MMRESULT GetDevCaps(UINT_PTR, MIXERCAPSW* caps, UINT) override {
    *caps = MIXERCAPSW{};
    caps->cDestinations = 1;
    return MMSYSERR_NOERROR;
  }
  MMRESULT GetLineInfo(HMIXEROBJ, MIXERLINEW* line, DWORD flags) override {
    DWORD id = 0;
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
      case MIXER_GETLINEINFOF_DESTINATION: id = line->dwDestination == 0 ? 100 : 0; break;
      case MIXER_GETLINEINFOF_SOURCE: id = line->dwDestination == 0 && line->dwSource < 3 ? 201 + line->dwSource : 0; break;
      case MIXER_GETLINEINFOF_LINEID: id = line->dwLineID; break;
      case MIXER_GETLINEINFOF_COMPONENTTYPE: id = line->dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN ? 100 : 0; break;
    }
    if (Controls(id).empty() && id != 203) return MIXERR_INVALLINE;
    const DWORD types[] = {MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                           MIXERLINE_COMPONENTTYPE_SRC_LINE, kSrcCd};
    *line = MIXERLINEW{};
    line->cbStruct = sizeof *line;
    line->dwLineID = id;
    line->dwComponentType = types[id == 100 ? 0 : id - 200];
    line->cChannels = 2;
    line->cConnections = id == 100 ? 3 : 0;
    line->cControls = static_cast<DWORD>(Controls(id).size());
    return MMSYSERR_NOERROR;
  }
  MMRESULT GetLineControls(HMIXEROBJ, MIXERLINECONTROLSW* lc, DWORD flags) override {
    std::vector<MIXERCONTROLW> all = Controls(lc->dwLineID);
    if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) == MIXER_GETLINECONTROLSF_ALL) {
      if (lc->cControls < all.size()) return MMSYSERR_INVALPARAM;
      for (size_t i = 0; i < all.size(); ++i) lc->pamxctrl[i] = all[i];
      return MMSYSERR_NOERROR;
    }
    for (const MIXERCONTROLW& c : all)
      if (c.dwControlType == lc->dwControlType) {
        *lc->pamxctrl = c;
        return MMSYSERR_NOERROR;
      }
    return MIXERR_INVALCONTROL;
  }
  MMRESULT GetControlDetails(HMIXEROBJ, MIXERCONTROLDETAILS* d, DWORD flags) override {
    if (d->dwControlID != 1) {
      static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails)->dwValue = values_[d->dwControlID];
      return MMSYSERR_NOERROR;
    }
    if (d->cMultipleItems != 3 || d->cChannels != (uniform_ ? 1u : 2u)) return MMSYSERR_INVALPARAM;
    for (DWORD c = 0; c < d->cChannels; ++c)
      for (DWORD i = 0; i < 3; ++i) {
        if ((flags & 0xF) == kMixerGetControlDetailsListText) {
          auto* t = static_cast<MixerListText*>(d->paDetails) + c * 3 + i;
          t->dwParam1 = 201 + i;
          t->dwParam2 = 0;
        } else {
          static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails)[c * 3 + i].fValue = selection_[c][i];
        }
      }
    return MMSYSERR_NOERROR;
  }
  MMRESULT SetControlDetails(HMIXEROBJ, MIXERCONTROLDETAILS* d, DWORD) override {
    if (d->dwControlID != 1) {
      values_[d->dwControlID] = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails)->dwValue;
      return MMSYSERR_NOERROR;
    }
    ++selectorWrites;
    const auto* v = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
    std::vector<std::vector<LONG>> next(2, std::vector<LONG>(3));
    for (DWORD c = 0; c < 2; ++c)
      for (DWORD i = 0; i < 3; ++i) next[c][i] = v[(uniform_ ? 0 : c) * 3 + i].fValue;
    // A single-choice selector takes exactly one source.
    int chosen = 0;
    for (LONG x : next[0]) chosen += x != 0;
    if (selectorType_ != kMultiSelect && chosen != 1) return MMSYSERR_INVALPARAM;
    selection_ = next;
    return MMSYSERR_NOERROR;
  }

  std::vector<LONG> Selected() const { return selection_[0]; }
  std::map<DWORD, DWORD> values_;
  int selectorWrites = 0;

 private:
  std::vector<MIXERCONTROLW> Controls(DWORD line) const {
    auto control = [](DWORD id, DWORD type, const char16_t* name) {
      MIXERCONTROLW c{};
      c.cbStruct = sizeof c;
      c.dwControlID = id;
      c.dwControlType = type;
      for (int i = 0; name[i] && i < MIXER_LONG_NAME_CHARS - 1; ++i) c.szName[i] = name[i];
      return c;
    };
    std::vector<MIXERCONTROLW> out;
    if (line == 100) {
      out.push_back(control(9, MIXERCONTROL_CONTROLTYPE_VOLUME, u"Recording Volume"));
      if (withSelector_) {
        MIXERCONTROLW s = control(1, selectorType_, u"Recording Source");
        s.cMultipleItems = 3;
        s.fdwControl = uniform_ ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
        out.push_back(s);
      }
    } else if (line == 201) {
      out.push_back(control(2, MIXERCONTROL_CONTROLTYPE_MUTE, u"Mute"));
      out.push_back(control(3, MIXERCONTROL_CONTROLTYPE_VOLUME, u"Volume"));
      out.push_back(control(5, MIXERCONTROL_CONTROLTYPE_ONOFF, u"Mic Boost (+20 dB)"));
    } else if (line == 202) {
      out.push_back(control(4, MIXERCONTROL_CONTROLTYPE_MUTE, u"Mute"));
    }
    return out;
  }
  DWORD selectorType_;
  bool uniform_;
  bool withSelector_;
  std::vector<std::vector<LONG>> selection_;
};

uint32_t Do(FakeMixer& m, DWORD source, int action, uint32_t value, bool* ok) {
  *ok = MixerLineAction(m, 1, &value, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, source, action);
  return value;
}

TEST(MixerSourceSelection, MutingTheMicrophoneSelectsAnotherSourceAndUnmutingSelectsItAgain) {
  struct Case {
    const char* name;
    DWORD type;
    bool uniform;
  };
  const Case cases[] = {{"multiplexer", kMixerControlMux, true},
                        {"single select, per channel", kMixerControlSingleSelect, false},
                        {"multiple select", kMultiSelect, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMixer m(c.type, c.uniform, true);
    bool ok = false;
    EXPECT_EQ(0u, Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kGetMute, 7, &ok));
    EXPECT_TRUE(ok);
    Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kSetMute, 1, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ((std::vector<LONG>{0, 1, 0}), m.Selected());  // the line input records instead
    EXPECT_EQ(1u, Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kGetMute, 0, &ok));
    EXPECT_EQ(0u, Do(m, MIXERLINE_COMPONENTTYPE_SRC_LINE, kGetMute, 9, &ok));
    EXPECT_EQ(0u, m.values_[2]);  // the microphone's own mute is left alone
    Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kSetMute, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ((std::vector<LONG>{1, 0, 0}), m.Selected());
    EXPECT_EQ(0u, Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kGetMute, 1, &ok));
    // Deselecting writes the selector once; selecting writes it twice (another source, then it).
    EXPECT_EQ(3, m.selectorWrites);
  }
}

TEST(MixerSourceSelection, WithoutASelectorTheSourcesMuteControlServes) {
  FakeMixer m(kMixerControlMux, true, false);
  bool ok = false;
  Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kSetMute, 1, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(1u, m.values_[2]);
  EXPECT_EQ(1u, Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kGetMute, 0, &ok));
  EXPECT_EQ(0, m.selectorWrites);
  // A source that is not on the selector's list, with no mute of its own: nothing to act on.
  Do(m, kSrcCd, kSetMute, 1, &ok);
  EXPECT_FALSE(ok);
}

TEST(MixerSourceSelection, VolumeAndBoostGoToTheirControlsBesideASelector) {
  FakeMixer m(kMixerControlMux, true, true);
  bool ok = false;
  Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kSetVolume, 40000, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(40000u, m.values_[3]);
  Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kSetBoost, 1, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(1u, m.values_[5]);  // found by the "dB" and "boost" in its name
  EXPECT_EQ(1u, Do(m, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, kGetBoost, 0, &ok));
  Do(m, MIXERLINE_COMPONENTTYPE_SRC_LINE, kSetBoost, 1, &ok);
  EXPECT_FALSE(ok);  // the line input has no boost
  EXPECT_EQ(0, m.selectorWrites);
}

// The same actions on the system's mixer of a capture card with a source selector and a
// boost (the sound backend's file devices stand in for the card): the platform's mixer offers
// what the actions look for.
TEST(SystemMixerSourceSelection, TheCardsSelectorAndBoostFollowTheActions) {
  platform::audio::FileBackend backend;
  backend.ClearEndpoints();
  platform::audio::FileEndpointConfig card;
  card.id = "card";
  card.name = u"Card";
  card.flow = platform::audio::eCapture;
  card.inputs = {u"Mic", u"Line"};
  card.hasBoost = true;
  backend.AddEndpoint(card);
  platform::audio::SetBackend(&backend);
  HMIXER mixer = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&mixer, 0, 0, 0, 0));
  auto act = [&](int action, uint32_t value) {
    EXPECT_TRUE(MixerLineAction(SystemMixer(), mixer, &value, MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
                                MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, action))
        << action;
    return value;
  };
  EXPECT_EQ(0u, act(kGetMute, 9)) << "the microphone records";
  act(kSetMute, 1);
  EXPECT_EQ(1u, act(kGetMute, 9)) << "muting chose the line input";
  act(kSetMute, 0);
  EXPECT_EQ(0u, act(kGetMute, 9));
  act(kSetBoost, 0xFFFF);
  EXPECT_EQ(0xFFFFu, act(kGetBoost, 0));
  act(kSetVolume, 0x8000);
  EXPECT_EQ(0x8000u, act(kGetVolume, 0));
  EXPECT_EQ(MMSYSERR_NOERROR, mixerClose(mixer));
  platform::audio::SetBackend(nullptr);
}

}  // namespace
}  // namespace media
