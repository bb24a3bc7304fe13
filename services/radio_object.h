// "VYRRadio": a streamed or stored sound source (an address or a file) played on an output
// device chosen by number. The script starts, pauses, stops and seeks it, sets its volume, reads
// its state and sound format, hands its level scope to a display element and hears of state
// changes. The playing itself (fetching, decoding, output) belongs to the media library, which
// installs its player here at start-up; without one no object has a player.
#pragma once

#include <cstdint>

#include "script/dispatch_ex.h"

constexpr DISPID VYRRADIO_LOAD = 1;
constexpr DISPID VYRRADIO_CLOSE = 2;
constexpr DISPID VYRRADIO_PLAY = 3;
constexpr DISPID VYRRADIO_PAUSE = 4;
constexpr DISPID VYRRADIO_STOP = 5;
constexpr DISPID VYRRADIO_POSITION = 6;
constexpr DISPID VYRRADIO_VOLUME = 7;
constexpr DISPID VYRRADIO_STATE = 8;
constexpr DISPID VYRRADIO_ONSTATECHANGE = 9;
constexpr DISPID VYRRADIO_SCOPE = 10;

// The decoded sound of a loaded source.
struct VYRRadioSoundFormat {
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t bytesPerSecond = 0;
};

// The media library's player. Operations answer non-zero on success. Volumes are in hundredths
// of a decibel (0 is full volume, -10000 silence); positions in seconds.
struct VYRRadioPlayerHooks {
  void* (*create)() = nullptr;  // null when no player could be made
  void (*destroy)(void* player) = nullptr;
  int (*load)(void* player, const char* source, int32_t device, VYRRadioSoundFormat* format) = nullptr;
  int (*run)(void* player) = nullptr;
  int (*pause)(void* player) = nullptr;
  int (*stop)(void* player) = nullptr;
  int (*seek)(void* player, double seconds) = nullptr;
  int (*setVolume)(void* player, int32_t hundredthsOfDecibel) = nullptr;
  int (*getVolume)(void* player, int32_t* hundredthsOfDecibel) = nullptr;
  // The level scope's handle with one more reference for the element that shows it; 0 for none.
  uint32_t (*scope)(void* player) = nullptr;
};
void VYRRadioSetPlayerHooks(const VYRRadioPlayerHooks& hooks);

HRESULT VYRRadioInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

void VYRRadioRegisterScriptClass();
