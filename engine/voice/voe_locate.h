// The per-channel gate of the voice engine's interface methods: the engine must be initialised
// (else 8026) and the channel must exist (else 8002 naming the method); `ch` is then the channel,
// held for the rest of the method. Included by the engine's own sources only.
#pragma once

#include "engine/voice/voice_engine_impl.h"

#define VOE_LOCATE(method)                          \
  if (!Ready()) return -1;                          \
  ScopedChannel scoped(channel_manager_, channel);  \
  Channel* ch = Locate(scoped, method);             \
  if (!ch) return -1
