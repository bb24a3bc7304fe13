// The wave and mixer calls the wave device and its mixer manager make, behind one object so a
// test can stand in for the sound system (positions that wrap, failing writes, mixers with
// multiplexed inputs). The default object forwards to the platform's wave and mixer calls.
#pragma once

#include "platform/audio/mixer_api.h"
#include "platform/audio/wave_api.h"

namespace engine {

// Holds no state and returns the platform's results unchanged. A test derives from it and
// overrides just the calls it wants to fake; the rest still reach the real system.
class WaveCalls {
 public:
  virtual ~WaveCalls() = default;

  // The leading :: is essential throughout: without it the name would find the member itself, and
  // this call would recurse without end.
  virtual UINT waveOutGetNumDevs() { return ::waveOutGetNumDevs(); }
  virtual UINT waveInGetNumDevs() { return ::waveInGetNumDevs(); }
  virtual MMRESULT waveOutGetDevCapsW(UINT_PTR id, WAVEOUTCAPSW* caps, UINT size) {
    return ::waveOutGetDevCapsW(id, caps, size);
  }
  virtual MMRESULT waveInGetDevCapsW(UINT_PTR id, WAVEINCAPSW* caps, UINT size) {
    return ::waveInGetDevCapsW(id, caps, size);
  }
  // The two zeros are the callback and its instance data. No callback target can be given, so
  // callers must find finished blocks themselves.
  virtual MMRESULT waveOutOpen(HWAVEOUT* h, UINT id, const platform::audio::WAVEFORMATEX* f, DWORD flags) {
    return ::waveOutOpen(h, id, f, 0, 0, flags);
  }
  // A header must be prepared before it is written, and it and its data must stay in place until
  // it is unprepared.
  virtual MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* hdr) {
    return ::waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR));
  }
  // Fails with WAVERR_STILLPLAYING while the block is still queued, so reset the device or let the
  // block finish first.
  virtual MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* hdr) {
    return ::waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR));
  }
  virtual MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* hdr) { return ::waveOutWrite(h, hdr, sizeof(WAVEHDR)); }
  // The caller sets wType to the wanted unit and must check it afterwards, since the device may
  // answer in another one.
  virtual MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME* t) { return ::waveOutGetPosition(h, t, sizeof(MMTIME)); }
  // Hands all queued blocks back as done and restarts the position at zero; closing with blocks
  // still queued fails.
  virtual MMRESULT waveOutReset(HWAVEOUT h) { return ::waveOutReset(h); }
  virtual MMRESULT waveOutClose(HWAVEOUT h) { return ::waveOutClose(h); }
  // The low word is the left channel and the high word the right: 0xFFFF0000 silences left and
  // sets right to full.
  virtual MMRESULT waveOutSetVolume(HWAVEOUT h, DWORD v) { return ::waveOutSetVolume(h, v); }
  virtual MMRESULT waveOutGetVolume(HWAVEOUT h, DWORD* v) { return ::waveOutGetVolume(h, v); }

  virtual MMRESULT waveInOpen(HWAVEIN* h, UINT id, const platform::audio::WAVEFORMATEX* f, DWORD flags) {
    return ::waveInOpen(h, id, f, 0, 0, flags);
  }
  virtual MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr) {
    return ::waveInPrepareHeader(h, hdr, sizeof(WAVEHDR));
  }
  virtual MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr) {
    return ::waveInUnprepareHeader(h, hdr, sizeof(WAVEHDR));
  }
  virtual MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr) { return ::waveInAddBuffer(h, hdr, sizeof(WAVEHDR)); }
  virtual MMRESULT waveInStart(HWAVEIN h) { return ::waveInStart(h); }
  // Stop returns the buffer being filled but leaves the later ones queued; waveInReset returns
  // them all, so it is the one needed before closing.
  virtual MMRESULT waveInStop(HWAVEIN h) { return ::waveInStop(h); }
  virtual MMRESULT waveInReset(HWAVEIN h) { return ::waveInReset(h); }
  virtual MMRESULT waveInGetPosition(HWAVEIN h, MMTIME* t) { return ::waveInGetPosition(h, t, sizeof(MMTIME)); }
  virtual MMRESULT waveInClose(HWAVEIN h) { return ::waveInClose(h); }

  virtual UINT mixerGetNumDevs() { return ::mixerGetNumDevs(); }
  virtual MMRESULT mixerGetDevCapsW(UINT_PTR id, MIXERCAPSW* caps) {
    return ::mixerGetDevCapsW(id, caps, sizeof(MIXERCAPSW));
  }
  virtual MMRESULT mixerGetID(HMIXEROBJ object, UINT* id, DWORD flags) { return ::mixerGetID(object, id, flags); }
  // MIXER_OBJECTF_MIXER makes `id` a mixer device number, not a wave handle or wave device number.
  virtual MMRESULT mixerOpen(HMIXER* h, UINT id) { return ::mixerOpen(h, id, 0, 0, MIXER_OBJECTF_MIXER); }
  virtual MMRESULT mixerClose(HMIXER h) { return ::mixerClose(h); }
  // No size is passed here, so the caller must fill in the structure's cbStruct; the same goes for
  // the line controls and control details below.
  virtual MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) {
    return ::mixerGetLineInfoW(object, line, flags);
  }
  virtual MMRESULT mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* lc, DWORD flags) {
    return ::mixerGetLineControlsW(object, lc, flags);
  }
  virtual MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags) {
    return ::mixerGetControlDetailsW(object, d, flags);
  }
  virtual MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags) {
    return ::mixerSetControlDetails(object, d, flags);
  }
};

// The process's forwarder to the platform calls.
WaveCalls& PlatformWaveCalls();

}  // namespace engine
