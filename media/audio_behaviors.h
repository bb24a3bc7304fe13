// The page behaviors that show live sound: "VYRAudioMeter" paints a level bar for a call, a
// playing sound or a recording, refreshed by its own window timer (only a changed level
// repaints); "VYRAudioScope" paints a bar spectrum or a waveform of the same sources between
// VYRPlay and the VYRStop that matches it. Both read their source from the element
// ("SourceData"/"ASSourceData": a VYRSIP object or a sound handle object) and never keep an
// address the page could give them. They are extensions of the behavior host's records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/audio_scope.h"
#include "platform/dispatch.h"

namespace vyr::ui {
class ElementBehavior;
}

namespace media {

// Script members of the scope behavior.
constexpr DISPID kScopeVYRPlay = 600506;
constexpr DISPID kScopeVYRStop = 600507;

// Registers both behaviors with the behavior host. Idempotent.
void InstallAudioBehaviors();

// The level a meter element shows now: its "Level" property when set, else its source's level
// (0..99 for a call by "SourceType", a sound's meter percent, 0 for anything else).
int32_t AudioMeterReadLevel(vyr::ui::ElementBehavior& behavior);

// What the page's tests and the sample look at.
struct AudioMeterState {
  int32_t level = 0;
  UINT_PTR timer = 0;
  int32_t interval = 0;
  int repaints = 0;
};
// Null when the behavior is no audio meter (or no scope).
const AudioMeterState* AudioMeterStateOf(vyr::ui::ElementBehavior& behavior);
std::shared_ptr<AudioScope> AudioScopeOf(vyr::ui::ElementBehavior& behavior);
UINT_PTR AudioScopeTimerOf(vyr::ui::ElementBehavior& behavior);

}  // namespace media
