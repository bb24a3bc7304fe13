// A scripted sound system for the wave device and its mixer manager: mixers with destination
// and source lines and typed controls, and wave devices whose positions, queues and failures the
// test sets.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/device/wave_calls.h"

namespace engine::test {

// Plain structs describe the scripted hardware: a mixer has destination lines, a destination has
// source lines, and both kinds of line carry controls. FakeWave answers the mixer and wave calls
// from these structs and from its own public fields, which a test sets beforehand and reads
// afterwards. Opening a wave device enters a handle in a table, and mixerGetID goes from that
// handle to a mixer. Audio moves only when the test says so: the code under test queues headers,
// and PlayBlocks or RecordBlock completes them from the front. There is no thread, callback or
// locking here.
struct FakeControl {
  DWORD id = 0;
  DWORD type = MIXERCONTROL_CONTROLTYPE_VOLUME;
  DWORD items = 0;
  DWORD value = 0;
  std::vector<LONG> itemValues;  // multiple-item controls (a MUX)
  DWORD minimum = 0, maximum = 65535, steps = 256;
  int writes = 0;
};

// The same struct serves for destinations and sources. The lookups go one level deep, so sources
// placed under a source are not found.
struct FakeLine {
  DWORD lineId = 0;
  DWORD componentType = 0;
  DWORD flags = MIXERLINE_LINEF_ACTIVE;
  std::vector<FakeControl> controls;
  std::vector<FakeLine> sources;
  DWORD connections = 0xFFFFFFFF;  // default: the number of sources
};

struct FakeMixer {
  std::u16string name = u"Mixer";
  std::vector<FakeLine> destinations;
};

// Cuts the text to size - 1 characters so that the terminator fits; size must be at least 1, since
// size - 1 is unsigned.
inline void CopyWide(WCHAR* out, size_t size, const std::u16string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
}

// State is public on purpose of use: tests write the scripted fields directly, and the overrides
// read them at each call, so a change takes effect at once.
class FakeWave : public WaveCalls {
 public:
  // ---------------------------------------------------------------- mixers
  std::vector<FakeMixer> mixers;
  // 0xFFFFFFFF means that the real number of mixers is reported. Another value changes the count
  // alone: the ids beyond the list still get MMSYSERR_BADDEVICEID from mixerGetDevCapsW.
  UINT mixerCountOverride = 0xFFFFFFFF;
  std::map<UINT, UINT> outMixerOfDevice, inMixerOfDevice;  // wave device id -> mixer id
  // Opens minus closes, so a balanced user brings it back to 0.
  int openMixers = 0;

  // Goes destination by destination, its own controls before those of its sources, and the first
  // match wins, so ids should be unique within a mixer. The pointer goes into the vectors and is
  // lost when a test adds or removes elements.
  FakeControl* FindControl(UINT mixId, DWORD controlId) {
    if (mixId >= mixers.size()) return nullptr;
    for (auto& d : mixers[mixId].destinations) {
      for (auto& c : d.controls)
        if (c.id == controlId) return &c;
      for (auto& s : d.sources)
        for (auto& c : s.controls)
          if (c.id == controlId) return &c;
    }
    return nullptr;
  }
  FakeLine* FindLine(UINT mixId, DWORD lineId) {
    for (auto& d : mixers[mixId].destinations) {
      if (d.lineId == lineId) return &d;
      for (auto& s : d.sources)
        if (s.lineId == lineId) return &s;
    }
    return nullptr;
  }
  static void Fill(const FakeLine& l, MIXERLINEW* line) {
    // The struct is both question and answer: the two indices are saved because the memset would
    // wipe what the caller asked for.
    const DWORD dest = line->dwDestination, src = line->dwSource;
    std::memset(line, 0, sizeof *line);
    line->cbStruct = sizeof *line;
    line->dwDestination = dest;
    line->dwSource = src;
    line->dwLineID = l.lineId;
    line->dwComponentType = l.componentType;
    line->fdwLine = l.flags;
    line->cControls = static_cast<DWORD>(l.controls.size());
    line->cConnections = l.connections == 0xFFFFFFFF ? static_cast<DWORD>(l.sources.size()) : l.connections;
    CopyWide(line->szName, MIXER_LONG_NAME_CHARS, u"Line");
  }

  UINT mixerGetNumDevs() override {
    return mixerCountOverride != 0xFFFFFFFF ? mixerCountOverride : static_cast<UINT>(mixers.size());
  }
  MMRESULT mixerGetDevCapsW(UINT_PTR id, MIXERCAPSW* caps) override {
    if (id >= mixers.size()) return MMSYSERR_BADDEVICEID;
    std::memset(caps, 0, sizeof *caps);
    CopyWide(caps->szPname, MAXPNAMELEN, mixers[id].name);
    caps->cDestinations = static_cast<DWORD>(mixers[id].destinations.size());
    return MMSYSERR_NOERROR;
  }
  // The object is an open wave handle, looked up in the table of its direction. A device without
  // an entry in the mapping gets the mixer of its own number: a handle open on device 1 gives
  // mixer 1, or mixer 0 once the map holds {1, 0}.
  MMRESULT mixerGetID(HMIXEROBJ object, UINT* id, DWORD flags) override {
    auto& table = flags == MIXER_OBJECTF_HWAVEOUT ? outOpen : inOpen;
    auto it = table.find(object);
    if (it == table.end()) return MMSYSERR_INVALHANDLE;
    auto& map = flags == MIXER_OBJECTF_HWAVEOUT ? outMixerOfDevice : inMixerOfDevice;
    *id = map.count(it->second) ? map[it->second] : it->second;
    return MMSYSERR_NOERROR;
  }
  // Succeeds for any id. The line and control calls below take the object as an index into mixers,
  // so they expect the mixer id and not this handle, which starts at 0x500.
  MMRESULT mixerOpen(HMIXER* h, UINT id) override {
    *h = 0x500 + id;
    ++openMixers;
    return MMSYSERR_NOERROR;
  }
  MMRESULT mixerClose(HMIXER) override {
    --openMixers;
    return MMSYSERR_NOERROR;
  }
  MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) override {
    const UINT mixId = static_cast<UINT>(object);
    if (mixId >= mixers.size() || line->dwDestination >= mixers[mixId].destinations.size()) return MMSYSERR_INVALPARAM;
    const FakeLine& d = mixers[mixId].destinations[line->dwDestination];
    // A destination query needs only dwDestination; the other query types are answered as a
    // source, by both indices.
    if ((flags & MIXER_GETLINEINFOF_QUERYMASK) == MIXER_GETLINEINFOF_DESTINATION) {
      Fill(d, line);
      return MMSYSERR_NOERROR;
    }
    if (line->dwSource >= d.sources.size()) return MMSYSERR_INVALPARAM;
    Fill(d.sources[line->dwSource], line);
    return MMSYSERR_NOERROR;
  }
  MMRESULT mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* lc, DWORD flags) override {
    const UINT mixId = static_cast<UINT>(object);
    if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) == MIXER_GETLINECONTROLSF_ONEBYID) {
      FakeControl* c = FindControl(mixId, lc->dwControlID);
      if (!c) return MIXERR_INVALCONTROL;
      FillControl(*c, lc->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    FakeLine* line = FindLine(mixId, lc->dwLineID);
    if (!line) return MIXERR_INVALLINE;
    // Noted before the copy is limited, so a test sees what the caller asked for even when the
    // line has fewer controls.
    maxControlsAsked = std::max(maxControlsAsked, lc->cControls);
    for (DWORD i = 0; i < lc->cControls && i < line->controls.size(); ++i) FillControl(line->controls[i], &lc->pamxctrl[i]);
    return MMSYSERR_NOERROR;
  }
  static void FillControl(const FakeControl& c, MIXERCONTROLW* out) {
    std::memset(out, 0, sizeof *out);
    out->cbStruct = sizeof *out;
    out->dwControlID = c.id;
    out->dwControlType = c.type;
    out->cMultipleItems = c.items;
    out->Bounds.u.dwMinimum = c.minimum;
    out->Bounds.u.dwMaximum = c.maximum;
    out->Metrics.cSteps = c.steps;
    CopyWide(out->szName, MIXER_LONG_NAME_CHARS, u"Control");
  }
  MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD) override {
    FakeControl* c = FindControl(static_cast<UINT>(object), d->dwControlID);
    if (!c) return MIXERR_INVALCONTROL;
    maxItemsAsked = std::max(maxItemsAsked, d->cMultipleItems);
    // A nonzero item count selects the per-item form, as for a MUX. Items beyond itemValues read
    // as 0: with {1} and three items asked, the caller gets 1, 0, 0.
    if (d->cMultipleItems > 0) {
      auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
      for (DWORD i = 0; i < d->cMultipleItems; ++i) values[i].fValue = i < c->itemValues.size() ? c->itemValues[i] : 0;
      return MMSYSERR_NOERROR;
    }
    static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails)->dwValue = c->value;
    return MMSYSERR_NOERROR;
  }
  MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD) override {
    FakeControl* c = FindControl(static_cast<UINT>(object), d->dwControlID);
    if (!c) return MIXERR_INVALCONTROL;
    c->value = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails)->dwValue;
    // Lets a test tell a repeated write of the same value from no write.
    ++c->writes;
    return MMSYSERR_NOERROR;
  }
  // Highest counts seen so far; nothing here resets them.
  DWORD maxControlsAsked = 0, maxItemsAsked = 0;

  // ---------------------------------------------------------------- wave devices
  UINT outDevices = 1, inDevices = 1;
  std::map<UINT_PTR, UINT> outOpen, inOpen;  // handle -> device id
  // Shared by playback and capture, so a handle is never in both tables.
  UINT_PTR nextHandle = 0x100;
  DWORD outPosition = 0, inPosition = 0;
  // How many of the coming waveOutWrite calls fail. A failed call uses one up and neither queues
  // the header nor counts in writes.
  int failWrites = 0;
  int writes = 0;
  // The headers belong to the caller and have to stay alive while they are queued.
  std::deque<WAVEHDR*> outQueue, inQueue;
  std::u16string productName = u"Wave Device";

  UINT waveOutGetNumDevs() override { return outDevices; }
  UINT waveInGetNumDevs() override { return inDevices; }
  MMRESULT waveOutGetDevCapsW(UINT_PTR id, WAVEOUTCAPSW* caps, UINT) override {
    // Takes a device id or an open output handle. The name ends in the last decimal digit of
    // whichever was passed: id 1 gives "Wave Device1", handle 0x100 = 256 gives "Wave Device6".
    if (id >= outDevices && !outOpen.count(id)) return MMSYSERR_BADDEVICEID;
    std::memset(caps, 0, sizeof *caps);
    CopyWide(caps->szPname, MAXPNAMELEN, productName + std::u16string(1, u'0' + static_cast<char16_t>(id % 10)));
    caps->dwSupport = WAVECAPS_VOLUME;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveInGetDevCapsW(UINT_PTR id, WAVEINCAPSW* caps, UINT) override {
    if (id >= inDevices) return MMSYSERR_BADDEVICEID;
    std::memset(caps, 0, sizeof *caps);
    CopyWide(caps->szPname, MAXPNAMELEN, u"Mic " + std::u16string(1, u'0' + static_cast<char16_t>(id % 10)));
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutOpen(HWAVEOUT* h, UINT id, const platform::audio::WAVEFORMATEX*, DWORD flags) override {
    if (id != WAVE_MAPPER && id >= outDevices) return MMSYSERR_BADDEVICEID;
    // WAVE_MAPPER passes the range check above, so having no device at all needs its own test.
    if (outDevices == 0) return MMSYSERR_BADDEVICEID;
    // A format query ends before a handle is made, so it leaves no open device behind.
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    *h = nextHandle++;
    // The mapper is entered as device 0, which mixerGetID then resolves like any other device.
    outOpen[*h] = id == WAVE_MAPPER ? 0 : id;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutPrepareHeader(HWAVEOUT, WAVEHDR* hdr) override {
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutUnprepareHeader(HWAVEOUT, WAVEHDR* hdr) override {
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutWrite(HWAVEOUT, WAVEHDR* hdr) override {
    if (failWrites > 0) {
      --failWrites;
      return MMSYSERR_ERROR;
    }
    ++writes;
    hdr->dwFlags |= WHDR_INQUEUE;
    outQueue.push_back(hdr);
    return MMSYSERR_NOERROR;
  }
  // The device finished n blocks.
  void PlayBlocks(size_t n) {
    // Stops when the queue runs dry, so n may exceed the number of queued blocks.
    for (size_t i = 0; i < n && !outQueue.empty(); ++i) {
      // Only the queue and done bits change; WHDR_PREPARED stays for the caller to undo.
      outQueue.front()->dwFlags = (outQueue.front()->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
      outQueue.pop_front();
    }
  }
  MMRESULT waveOutGetPosition(HWAVEOUT, MMTIME* t) override {
    // Set by the test alone: PlayBlocks does not move it, whereas RecordBlock does advance
    // inPosition.
    t->u.sample = outPosition;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutReset(HWAVEOUT) override {
    // Hands back all the queued blocks as done, not as dropped.
    PlayBlocks(outQueue.size());
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutClose(HWAVEOUT h) override {
    outOpen.erase(h);
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutSetVolume(HWAVEOUT, DWORD v) override {
    volumeWord = v;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveOutGetVolume(HWAVEOUT, DWORD* v) override {
    *v = volumeWord;
    return MMSYSERR_NOERROR;
  }
  // One volume for all output handles, kept as the raw word that was set.
  DWORD volumeWord = 0;

  MMRESULT waveInOpen(HWAVEIN* h, UINT id, const platform::audio::WAVEFORMATEX*, DWORD flags) override {
    if (id != WAVE_MAPPER && id >= inDevices) return MMSYSERR_BADDEVICEID;
    if (inDevices == 0) return MMSYSERR_BADDEVICEID;
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    *h = nextHandle++;
    inOpen[*h] = id == WAVE_MAPPER ? 0 : id;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveInPrepareHeader(HWAVEIN, WAVEHDR* hdr) override {
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveInUnprepareHeader(HWAVEIN, WAVEHDR* hdr) override {
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveInAddBuffer(HWAVEIN, WAVEHDR* hdr) override {
    // Works like failWrites: the refused header stays out of the queue.
    if (failAdds > 0) {
      --failAdds;
      return MMSYSERR_ERROR;
    }
    hdr->dwFlags |= WHDR_INQUEUE;
    hdr->dwBytesRecorded = 0;
    inQueue.push_back(hdr);
    return MMSYSERR_NOERROR;
  }
  int failAdds = 0;
  // The device filled the front block with bytes of the value (a full block when bytes is 0).
  void RecordBlock(int16_t value, DWORD bytes = 0) {
    // Needs a queued header. With a 320-byte buffer and bytes left at 0, 160 samples are written,
    // dwBytesRecorded becomes 320 and inPosition grows by 160. A given byte count must fit the
    // buffer.
    WAVEHDR* h = inQueue.front();
    inQueue.pop_front();
    const DWORD n = bytes ? bytes : h->dwBufferLength;
    auto* s = reinterpret_cast<int16_t*>(h->lpData);
    for (DWORD i = 0; i < n / 2; ++i) s[i] = value;
    h->dwBytesRecorded = n;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    inPosition += n / 2;
  }
  MMRESULT waveInStart(HWAVEIN) override { return MMSYSERR_NOERROR; }
  MMRESULT waveInStop(HWAVEIN) override { return MMSYSERR_NOERROR; }
  MMRESULT waveInReset(HWAVEIN) override {
    // Unlike waveOutReset, this empties the queue without touching the headers, so their flags and
    // byte counts stay as they were.
    inQueue.clear();
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveInGetPosition(HWAVEIN, MMTIME* t) override {
    t->u.sample = inPosition;
    return MMSYSERR_NOERROR;
  }
  MMRESULT waveInClose(HWAVEIN h) override {
    inOpen.erase(h);
    return MMSYSERR_NOERROR;
  }
};

}  // namespace engine::test
