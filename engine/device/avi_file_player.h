// The AVI player and recorder that the file player and recorder factories make for kFileAvi,
// here with a clock of the caller's choice and, for the recorder, the choice of driving its
// writing passes from the caller's own loop instead of its thread.
#pragma once

#include <cstdint>

#include "engine/device/file_player.h"

namespace engine {

class RtpClock;

// clock null: the system clock.
FilePlayer* CreateAviFilePlayer(uint32_t instanceID, RtpClock* clock);
// runThread false: nothing is written until the caller runs the passes.
FileRecorder* CreateAviFileRecorder(uint32_t instanceID, RtpClock* clock, bool runThread);
// One writing pass of a recorder made by CreateAviFileRecorder; false when a write failed.
bool RunAviRecorderPass(FileRecorder* aviRecorder);

}  // namespace engine
