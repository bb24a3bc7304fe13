// The wave devices' enumeration, capabilities and volume in the multimedia API's shape, over
// the sound backend's endpoints: wave device n is active endpoint n of its direction, and
// WAVE_MAPPER is the default device. Streaming goes through the endpoint streams
// (core_audio.h); these calls serve device lists and volume.
#pragma once

#include "platform/time.h"
#include "platform/types.h"

using HWAVEOUT = UINT_PTR;  // a device id passed as a handle, as callers of the volume calls do

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr int MAXPNAMELEN = 32;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

constexpr DWORD WAVECAPS_VOLUME = 0x0004;
constexpr DWORD WAVECAPS_LRVOLUME = 0x0008;

// dwFormats bits: 11.025, 22.05, 44.1 and 96 kHz, mono or stereo, 8 or 16 bits.
constexpr DWORD WAVE_FORMAT_1M16 = 0x00000002;
constexpr DWORD WAVE_FORMAT_1S16 = 0x00000008;
constexpr DWORD WAVE_FORMAT_2M16 = 0x00000020;
constexpr DWORD WAVE_FORMAT_2S16 = 0x00000080;
constexpr DWORD WAVE_FORMAT_4M16 = 0x00000200;
constexpr DWORD WAVE_FORMAT_4S16 = 0x00000800;
constexpr DWORD WAVE_FORMAT_96M16 = 0x00020000;
constexpr DWORD WAVE_FORMAT_96S16 = 0x00080000;

struct WAVEOUTCAPSW {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  WCHAR szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};

struct WAVEINCAPSW {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  WCHAR szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};

UINT waveOutGetNumDevs();
UINT waveInGetNumDevs();
MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, WAVEOUTCAPSW* caps, UINT size);
MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, WAVEINCAPSW* caps, UINT size);
// Left in the low word, right in the high word; the endpoint has one level, so a set takes the
// louder of the two and a get answers it on both.
MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
