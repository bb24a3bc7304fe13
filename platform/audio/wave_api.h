// The wave devices in the multimedia API's shape, over the sound backend's endpoints: wave
// device n is active endpoint n of its direction and WAVE_MAPPER the default device. Queued
// buffers are handed to the endpoint stream as it has room and marked done once played (or,
// for input, once filled, its recorded byte count set only then); the queue is served on every
// call on the handle, so a caller that polls the position, as wave streaming does, keeps it
// flowing.
#pragma once

#include "platform/audio/core_audio.h"
#include "platform/time.h"
#include "platform/types.h"

// Handles of open devices; the volume calls also take a device id in their place.
using HWAVEOUT = UINT_PTR;
using HWAVEIN = UINT_PTR;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr int MAXPNAMELEN = 32;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE = 0x0010;

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

constexpr UINT TIME_MS = 0x0001;
constexpr UINT TIME_SAMPLES = 0x0002;
constexpr UINT TIME_BYTES = 0x0004;

struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};

struct MMTIME {
  UINT wType;
  union {
    DWORD ms;
    DWORD sample;
    DWORD cb;
  } u;
};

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

// Output: 16-bit PCM only; CALLBACK_NULL or CALLBACK_EVENT (the event is set when a buffer is
// done). WAVE_FORMAT_QUERY only asks whether the format would be taken.
MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const platform::audio::WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size);
// Bytes or samples played since the open or the last reset (other units answer bytes).
MMRESULT waveOutGetPosition(HWAVEOUT handle, MMTIME* time, UINT size);
MMRESULT waveOutReset(HWAVEOUT handle);
// Holds the output where it stands (its position stops with it) until waveOutReset; buffers
// written meanwhile wait.
MMRESULT waveOutPause(HWAVEOUT handle);
MMRESULT waveOutClose(HWAVEOUT handle);

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const platform::audio::WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInStart(HWAVEIN handle);
MMRESULT waveInStop(HWAVEIN handle);
MMRESULT waveInReset(HWAVEIN handle);
MMRESULT waveInGetPosition(HWAVEIN handle, MMTIME* time, UINT size);
MMRESULT waveInClose(HWAVEIN handle);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);

// Driver messages to a wave device given by id or open handle. The function instance id is the
// device's endpoint id as the device enumerator names it: the size message writes its size in
// bytes, terminating zero included, to the ULONG at param1; the id message writes the wide text
// to the buffer at param1 of param2 bytes. Other messages answer MMSYSERR_NOTSUPPORTED.
constexpr UINT DRV_QUERYFUNCTIONINSTANCEID = 0x0811;
constexpr UINT DRV_QUERYFUNCTIONINSTANCEIDSIZE = 0x0812;
MMRESULT waveInMessage(HWAVEIN device, UINT message, DWORD_PTR param1, DWORD_PTR param2);
MMRESULT waveOutMessage(HWAVEOUT device, UINT message, DWORD_PTR param1, DWORD_PTR param2);
