// Joins the SIP stack to the voice engine: makes the default voice-engine holder and fills the
// stack's media entry points (session start, codec lookup, devices, volumes, activity).
#pragma once

#include "media/voice_engine_holder.h"

namespace media {

// Makes the default holder (once) and installs the entry points. Calling it again changes
// nothing but the holder options of a holder not made yet.
void InstallMediaBridge(const VoiceEngineHolderOptions& options = {});

}  // namespace media
