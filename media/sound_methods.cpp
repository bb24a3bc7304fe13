// The sound group of the "VYRCC" object (see sound_methods.h).
#include "media/sound_methods.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/variants.h"
#include "media/media_container.h"
#include "media/mixer_lines.h"
#include "media/sound_decoder.h"
#include "media/sound_playback.h"
#include "media/voice_engine_holder.h"
#include "media/wave_file.h"
#include "platform/audio/mixer_api.h"
#include "platform/text.h"
#include "platform/audio/wave_api.h"
#include "platform/file.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/script_container.h"
#include "script/values.h"
#include "sip/script/vyrsip_object.h"

namespace media {

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace {

// The container's default wave devices, by its window; -1 until script chooses one.
struct DefaultDevices {
  // An id as script passed it. The -1 is handed on to the playback and recording functions when
  // nothing was chosen.
  int32_t capture = -1;
  int32_t playback = -1;
};
// Guards the map returned by Defaults(), which must not be touched without it.
std::mutex gDefaultsLock;
std::map<HWND, DefaultDevices>& Defaults() {
  // Allocated once and never freed, so the map stays usable while other static objects are
  // destroyed at exit.
  static auto* defaults = new std::map<HWND, DefaultDevices>();
  return *defaults;
}
DefaultDevices DefaultsOf(HWND window) {
  std::lock_guard<std::mutex> guard(gDefaultsLock);
  // Uses find rather than the index operator, so asking about a window does not add an entry for
  // it. The result is a copy and can be used after the lock is gone.
  auto it = Defaults().find(window);
  return it != Defaults().end() ? it->second : DefaultDevices{};
}

// An opened mixer, shared between its script handle and a running action. A handle of 0 means not
// open or already closed, and has to be checked before use.
struct MixerRecord {
  HMIXER handle = 0;
  UINT systemId = 0;
  int32_t scriptId = -1;
};

// A method and the exact number of arguments script must pass to it.
struct MemberInfo {
  DISPID id;
  UINT arguments;
};
// A method must be listed here as well as in Invoke's switch: an id missing from this table is
// refused before the switch is reached.
constexpr MemberInfo kMembers[] = {
    {VYRCC_BEEP, 3},          {VYRCC_OPENMIXER, 1},         {VYRCC_CLOSEMIXER, 1},
    {VYRCC_MIXERPERFORMACTION, 6}, {VYRCC_PLAYSOUND, 9},    {VYRCC_PAUSESOUND, 1},
    {VYRCC_RESUMESOUND, 1},   {VYRCC_STOPSOUND, 1},         {VYRCC_GETSOUNDINFO, 2},
    {VYRCC_SETSOUNDPOSITION, 2}, {VYRCC_SETSOUNDPASSWORD, 3}, {VYRCC_QUERYAUDIODEVICES, 2},
    {VYRCC_SETDEFAULTAUDIODEVICE, 3}, {VYRCC_QUERYPREFERREDAUDIODEVICES, 0}, {VYRCC_RECORDSOUND, 9},
    {VYRCC_SAVERAWSOUND, 3},  {VYRCC_SETSOUNDINFO, 4},      {VYRCC_PLAYRTTTL, 9},
    {VYRCC_PAUSERTTTL, 1},    {VYRCC_RESUMERTTTL, 1},       {VYRCC_STOPRTTTL, 1},
};

const VARIANT& Arg(DISPPARAMS* params, UINT index) { return Unwrapped(ArgumentAt(params, index)); }
// Goes through Arg, so wrapped values are unwrapped before they are converted.
int32_t IntArg(DISPPARAMS* params, UINT index) { return VariantToInteger(Arg(params, index)); }

// A file path argument; a leading '+' (append to the file) is kept in front of the path.
std::string PathArg(DISPPARAMS* params, UINT index) {
  const std::string raw = AnsiArgument(Arg(params, index));
  if (raw.empty() || raw[0] != '+') return VariantToExpandedPath(Arg(params, index), true);
  // The '+' has to come off before the expansion, which should see only the path, and is put back
  // afterwards.
  VARIANT rest;
  VariantFromString(&rest, raw.c_str() + 1);
  std::string path = VariantToExpandedPath(rest, true);
  VariantClear(&rest);
  // A path that expands to nothing is returned empty, not as a lone "+", so it can still be
  // recognised as empty.
  return path.empty() ? path : "+" + path;
}

template <typename T>
std::shared_ptr<T> RecordOf(const VARIANT& value, int32_t type, VYRHandleRef* handleOut = nullptr) {
  // The cast below is unchecked: `type` must be the handle type under which records of class T are
  // stored. `handleOut` is set even when no record is found, so use it only if the returned
  // pointer is not null.
  VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(value));
  if (handleOut) *handleOut = handle;
  return std::static_pointer_cast<T>(VYRHandleSharedRecord(handle, type));
}

// Script may call a method without taking its result; the list is then dropped and the call still
// succeeds.
HRESULT Answer(VYRJSArray* list, VARIANT* result) {
  if (result) JSArrayToVariant(list, result);
  return S_OK;
}
// Answers with a one-element array, for methods whose success carries further values after the
// status. AnswerInt gives a bare number instead, so swapping the two changes what script sees.
HRESULT AnswerStatus(int32_t status, VARIANT* result) {
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  return Answer(&list, result);
}
HRESULT AnswerInt(int32_t value, VARIANT* result) {
  if (result) VariantSetLong(result, value);
  return S_OK;
}
// [0, new handle object] for a record.
HRESULT AnswerObject(HWND window, int32_t type, const std::shared_ptr<void>& record, VARIANT* result) {
  // The handle object shares ownership of the record. If it cannot be created, the answer is the
  // plain failure [2].
  CVYRDispatchEx* object = VYRCreateSharedHandleObject(window, type, record);
  if (!object) return AnswerStatus(2, result);
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  JSArrayAddDispatch(&list, object);
  // Gives up the reference from creation; from here the list's reference keeps the object alive.
  object->Release();
  return Answer(&list, result);
}

// The device argument: an id (-1: the container's default), or a call object.
int DeviceOf(const VARIANT& value, int32_t fallback, SIPTransactionHandle* call) {
  // A caller that cannot use a call passes null, and an object argument is then converted to a
  // number like any other value.
  if (call && value.vt == VT_DISPATCH) {
    *call = SIPTransactionHandleFromVariant(value);
    // With a call found, the -1 is only a filler: the call itself decides where the sound goes. An
    // object that is no call falls through to the number conversion.
    if (*call) return -1;
  }
  const int32_t id = VariantToInteger(value);
  // The fallback may be -1 too, if the container has no default yet.
  return id == -1 ? fallback : id;
}

// Gathers the nine arguments into one request. Failure comes in two forms: no playback at all
// gives status 2, while a playback with a nonzero status passes that status on. Only a started one
// becomes a handle object for script.
HRESULT PlaySound(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  SoundRequest r;
  r.window = object->owner;
  // Null unless the first argument is a recorded sound's handle; the path is filled in as well,
  // and StartSoundPlayback receives both.
  r.source = RecordOf<RawSound>(Arg(params, 0), VYRHANDLE_SOUND_INFO);
  r.device = DeviceOf(Arg(params, 1), DefaultsOf(object->owner).playback, &r.call);
  r.path = VariantToExpandedPath(Arg(params, 2), true);
  r.password = AnsiArgument(Arg(params, 3));
  r.limitMs = static_cast<uint32_t>(IntArg(params, 4));
  r.repeat = static_cast<uint32_t>(IntArg(params, 5));
  r.pauseMs = static_cast<uint32_t>(IntArg(params, 6));
  r.gain = VariantToDouble(Arg(params, 7));
  // Only these two flags are taken from script; other bits are dropped before the request is made.
  r.flags = static_cast<uint32_t>(IntArg(params, 8)) & (kSoundAsync | kSoundLoop);
  SoundPlaybackHandle p = StartSoundPlayback(r);
  if (!p) return AnswerStatus(2, result);
  if (p->status != 0) return AnswerStatus(p->status, result);
  return AnswerObject(object->owner, VYRHANDLE_SOUND_PLAYBACK, p, result);
}

HRESULT RecordSound(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  // Recording takes its default from the capture side and passes no call pointer, so a call object
  // cannot be chosen as the source.
  const int device = DeviceOf(Arg(params, 0), DefaultsOf(object->owner).capture, nullptr);
  const int channels = IntArg(params, 2);
  const int rate = IntArg(params, 3);
  const int bits = IntArg(params, 4);
  // Read with PathArg, not as a plain path, so that a leading '+' for appending reaches the
  // recorder.
  const std::string file = PathArg(params, 5);
  const std::string password = AnsiArgument(Arg(params, 6));
  const double gain = VariantToDouble(Arg(params, 7));
  SoundRecordingHandle r = StartSoundRecording(object->owner, device, channels, rate, bits, file, password, gain);
  if (!r) return AnswerStatus(2, result);
  if (r->status != 0) return AnswerStatus(r->status, result);
  return AnswerObject(object->owner, VYRHANDLE_SOUND_RECORDING, r, result);
}

// One method serves both kinds of handle: it tries the argument as a playback, then as a
// recording, and answers 2 if it is neither.
HRESULT StopSound(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  VYRHandleRef handle;
  if (auto p = RecordOf<SoundPlayback>(Arg(params, 0), VYRHANDLE_SOUND_PLAYBACK, &handle)) {
    StopSoundPlayback(p);
    VYRHandleDestroy(true, handle);
    return AnswerStatus(0, result);
  }
  if (auto r = RecordOf<SoundRecording>(Arg(params, 0), VYRHANDLE_SOUND_RECORDING, &handle)) {
    StopSoundRecording(r);
    // Script's handle ends here, but `r` still holds the recording, so its sound can be fetched
    // below. It is fetched after the stop, when the recording has ended.
    VYRHandleDestroy(true, handle);
    std::shared_ptr<RawSound> sound = RecordedSound(r);
    // A recording without samples in memory answers just [0]; otherwise the sound follows as a new
    // handle object, which PlaySound and SaveRawSound accept.
    if (sound->data.empty()) return AnswerStatus(0, result);
    return AnswerObject(object->owner, VYRHANDLE_SOUND_INFO, sound, result);
  }
  return AnswerStatus(2, result);
}

// Both branches answer with the same ten entries: status, format tag, channels, rate, bytes per
// second, block alignment, bits, duration, key flag and info text. Script reads them by position,
// so a change to one branch needs the same change in the other.
HRESULT GetSoundInfo(DISPPARAMS* params, VARIANT* result) {
  const std::string path = VariantToExpandedPath(Arg(params, 0), true);
  const size_t dot = path.rfind('.');
  // If the last dot is in a folder name, the "extension" includes the rest of the path, matches
  // neither kind and ends in status 2.
  const std::string ext = dot == std::string::npos ? std::string() : platform::ToLowerAscii(std::string_view(path).substr(dot + 1));
  VYRJSArray list;
  if (ext == "mp3") {
    SoundData sound;
    // The whole file is decoded just to learn its length, so the decoder's size limit applies here
    // too.
    if (!DecodeSoundFile(path.c_str(), &sound)) return AnswerStatus(2, result);
    JSArrayAddInt(&list, 0);
    // Stands for the six format fields, which are reported as 0 for MP3.
    for (int i = 0; i < 6; ++i) JSArrayAddInt(&list, 0);
    JSArrayAddDouble(&list, SoundDurationMs(sound));
    JSArrayInsertBool(&list, 0, kJSArrayAppend);
    JSArrayAddString(&list, "");
    return Answer(&list, result);
  }
  auto info = std::make_unique<SoundInfo>();
  if (ext != "wav" || !WAVReadFile(path.c_str(), info.get())) return AnswerStatus(2, result);
  JSArrayAddInt(&list, 0);
  JSArrayAddInt(&list, info->formatTag);
  JSArrayAddInt(&list, info->channels);
  JSArrayAddInt(&list, static_cast<int32_t>(info->samplesPerSecond));
  JSArrayAddInt(&list, static_cast<int32_t>(info->bytesPerSecond));
  JSArrayAddInt(&list, info->blockAlign);
  JSArrayAddInt(&list, info->bitsPerSample);
  JSArrayAddDouble(&list, info->durationMs);
  // A nonzero first trailer byte marks audio stored with a key, the same test SetSoundInfo makes.
  JSArrayInsertBool(&list, info->trailerPresent && info->trailer[0] != 0, kJSArrayAppend);
  std::string text;
  if (info->trailerPresent) {
    const char* start = reinterpret_cast<const char*>(info->trailer + kTrailerInfoOffset);
    // The text may fill its field without a terminator, so the search for its end stops at the
    // field's size.
    text.assign(start, strnlen(start, kTrailerInfoSize));
  }
  JSArrayAddString(&list, text.c_str());
  return Answer(&list, result);
}

// New info text for a PCM WAV file; the password must open its key block, and a file whose
// audio is plain takes only an empty password (a key block would make it play wrongly).
HRESULT SetSoundInfo(DISPPARAMS* params, VARIANT* result) {
  const std::string path = VariantToExpandedPath(Arg(params, 0), true);
  const std::string password = AnsiArgument(Arg(params, 1));
  const std::string text = AnsiArgument(Arg(params, 2));
  auto info = std::make_unique<SoundInfo>();
  if (!WAVReadFile(path.c_str(), info.get()) || info->formatTag != 1) return AnswerStatus(2, result);
  const bool keyed = info->trailerPresent && info->trailer[0] != 0;
  if (keyed) {
    uint8_t key[8];
    // The check works on a copy, so the trailer that is written back later keeps its bytes
    // whatever happens to the key.
    std::memcpy(key, info->trailer, 8);
    if (!VerifySoundFileKey(password.c_str(), key, info->channels, info->samplesPerSecond, info->bitsPerSample))
      return AnswerStatus(kSoundWrongPassword, result);
  } else if (!password.empty()) {
    return AnswerStatus(kSoundWrongPassword, result);
  }
  // Opened for writing only after the password has been accepted, so a wrong one leaves the file
  // unchanged. Sharing is 0: nobody else may have the file open while its end is rewritten.
  HANDLE file = CreateFileExt(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0, 0);
  if (file == INVALID_HANDLE_VALUE) return AnswerStatus(2, result);
  bool ok = true;
  if (info->trailerPresent) {
    // The old trailer is the last kTrailerChunkSize bytes. It is cut off so that the new one takes
    // its place instead of following it. The size test keeps the cut from reaching into the wave
    // header.
    const DWORD size = VYRFileSize(file);
    ok = size != INVALID_FILE_SIZE && size >= kWaveHeaderSize + kTrailerChunkSize &&
         SetFilePointer(file, static_cast<LONG>(size - kTrailerChunkSize), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         SetEndOfFile(file);
  } else {
    WAVMakeTrailer(info->trailer, "");
  }
  // The text is cut to the field; the byte after it stays the terminator.
  std::memset(info->trailer + kTrailerInfoOffset, 0, kTrailerInfoSize);
  // The field was zeroed first, so a shorter text leaves nothing of the old one behind.
  std::memcpy(info->trailer + kTrailerInfoOffset, text.data(), std::min<size_t>(text.size(), kTrailerInfoSize));
  // Skipped when the cut failed, since a second trailer would then land behind the first.
  ok = ok && WAVFinishFile(info->trailer, file, password, info->channels, static_cast<int>(info->samplesPerSecond),
                           info->bitsPerSample);
  VYRFileClose(&file);
  return AnswerStatus(ok ? 0 : 2, result);
}

// Lists the devices of one kind: 0 for wave input, 1 for wave output, 2 for mixers. Each kind has
// its own capability structure, but the rows have the same ten columns.
HRESULT QueryAudioDevices(DISPPARAMS* params, VARIANT* result) {
  const int32_t kind = IntArg(params, 0);
  if (kind < 0 || kind > 2) return AnswerStatus(2, result);
  const UINT count = kind == 0 ? waveInGetNumDevs() : kind == 1 ? waveOutGetNumDevs() : mixerGetNumDevs();
  if (count == 0) return AnswerStatus(kSoundNoDevice, result);
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  for (UINT i = 0; i < count; ++i) {
    VYRJSArray row;
    // Points into one of the three structures below, which is why they are declared outside the
    // branches: the name is read after the branch has ended.
    const char16_t* name = nullptr;
    WAVEINCAPSW in{};
    WAVEOUTCAPSW out{};
    MIXERCAPSW mixer{};
    WORD mid = 0, pid = 0;
    UINT version = 0;
    // The last two columns: supported formats and channel count for wave devices, support flags
    // and number of destinations for mixers.
    int32_t a = 0, b = 0;
    if (kind == 0) {
      // A device that does not answer is left out, so a row's place in the list can differ from
      // its id. Script has to use the id in the first column.
      if (waveInGetDevCapsW(i, &in, sizeof in) != MMSYSERR_NOERROR) continue;
      name = reinterpret_cast<const char16_t*>(in.szPname), mid = in.wMid, pid = in.wPid, version = in.vDriverVersion;
      a = static_cast<int32_t>(in.dwFormats), b = in.wChannels;
    } else if (kind == 1) {
      if (waveOutGetDevCapsW(i, &out, sizeof out) != MMSYSERR_NOERROR) continue;
      name = reinterpret_cast<const char16_t*>(out.szPname), mid = out.wMid, pid = out.wPid, version = out.vDriverVersion;
      a = static_cast<int32_t>(out.dwFormats), b = out.wChannels;
    } else {
      if (mixerGetDevCapsW(i, &mixer, sizeof mixer) != MMSYSERR_NOERROR) continue;
      name = reinterpret_cast<const char16_t*>(mixer.szPname), mid = mixer.wMid, pid = mixer.wPid;
      version = mixer.vDriverVersion, a = static_cast<int32_t>(mixer.fdwSupport), b = static_cast<int32_t>(mixer.cDestinations);
    }
    JSArrayAddDouble(&row, i);
    UINT mixerId = 0;
    const DWORD kinds[] = {MIXER_OBJECTF_WAVEIN, MIXER_OBJECTF_WAVEOUT, MIXER_OBJECTF_MIXER};
    // The mixer belonging to this device, or -1 if there is none. The order of `kinds` must match
    // the kind numbers 0, 1 and 2.
    const int32_t mixerOf = mixerGetID(i, &mixerId, kinds[kind]) == MMSYSERR_NOERROR ? static_cast<int32_t>(mixerId) : -1;
    JSArrayAddInt(&row, mixerOf);
    JSArrayAddDouble(&row, mid);
    JSArrayAddDouble(&row, pid);
    JSArrayAddDouble(&row, version);
    JSArrayAddWideString(&row, name);
    JSArrayAddString(&row, "");
    JSArrayAddWideString(&row, name);
    JSArrayAddInt(&row, a);
    JSArrayAddInt(&row, b);
    JSArrayAddArray(&list, &row);
  }
  return Answer(&list, result);
}

HRESULT SetDefaultAudioDevice(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  const int32_t kind = IntArg(params, 0);
  const int32_t id = IntArg(params, 1);
  if (kind != 0 && kind != 1) return AnswerInt(2, result);
  {
    // The block ends the lock before the voice engine is called below, so a slow device change
    // does not hold up DefaultsOf.
    std::lock_guard<std::mutex> guard(gDefaultsLock);
    (kind == 0 ? Defaults()[object->owner].capture : Defaults()[object->owner].playback) = id;
  }
  // The container's calls take the same default: each call applies its devices as it starts.
  VoiceEngineHolder* holder = DefaultVoiceEngineHolder();
  // Even without a container the default is already stored for the window, and the shared engine
  // is then the one to switch.
  if (VYRContainerRef container = VYRScriptContainerFromWindow(object->owner)) {
    MediaContainer& media = MediaContainerFor(container->id);
    (kind == 0 ? media.defaultInputDevice : media.defaultOutputDevice).store(id);
    // A container with its own voice engine switches that one, not the shared default.
    if (media.holder != nullptr) holder = media.holder;
  }
  // The 2 only says that no engine could be switched now; the stored default remains and applies
  // to later sounds.
  if (!holder || !holder->engine) return AnswerInt(2, result);
  return AnswerInt(kind == 0 ? holder->SetRecordingDevice(id) : holder->SetPlayoutDevice(id), result);
}

HRESULT OpenMixer(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  auto record = std::make_shared<MixerRecord>();
  const int32_t id = IntArg(params, 0);
  // Negative ids are refused before the cast, which would turn -1 into 4294967295.
  if (id < 0 || mixerOpen(&record->handle, static_cast<UINT>(id), 0, 0, 0) != MMSYSERR_NOERROR)
    return AnswerStatus(2, result);
  mixerGetID(record->handle, &record->systemId, MIXER_OBJECTF_HMIXER);
  record->scriptId = id;
  return AnswerObject(object->owner, VYRHANDLE_MIXER, record, result);
}

HRESULT MixerPerformAction(DISPPARAMS* params, VARIANT* result) {
  auto mixer = RecordOf<MixerRecord>(Arg(params, 0), VYRHANDLE_MIXER);
  const DWORD destinationType = static_cast<DWORD>(IntArg(params, 1));
  const DWORD sourceType = static_cast<DWORD>(IntArg(params, 2));
  // Carries the value in for actions that set something and out for those that read.
  uint32_t value = static_cast<uint32_t>(IntArg(params, 3));
  const int32_t action = IntArg(params, 4);
  if (!mixer || !mixer->handle || action < 0 || action > 5 ||
      !MixerLineAction(SystemMixer(), mixer->handle, &value, destinationType, sourceType, action))
    return AnswerStatus(2, result);
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  // Odd actions (1, 3, 5) answer [0, value]; even ones (0, 2, 4) answer [0] alone.
  if (action % 2 == 1) JSArrayInsertUInt(&list, value, kJSArrayAppend);
  return Answer(&list, result);
}

HRESULT PlayRTTTL(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  // A ring tone never plays into a call: a call object reads as device 0.
  int device = VariantToInteger(Arg(params, 1));
  // Only an exact -1 selects the container's default playback device.
  if (device == -1) device = DefaultsOf(object->owner).playback;
  const std::string tune = AnsiArgument(Arg(params, 2));
  const uint32_t repeat = static_cast<uint32_t>(IntArg(params, 5));
  const uint32_t pause = static_cast<uint32_t>(IntArg(params, 6));
  const double gain = VariantToDouble(Arg(params, 7));
  // The loop flag is masked out here, unlike in PlaySound. Repeat, pause, gain and flags have the
  // same argument positions in both methods.
  const uint32_t flags = static_cast<uint32_t>(IntArg(params, 8)) & kSoundAsync;
  RTTTLPlaybackHandle p = StartRTTTLPlayback(object->owner, device, tune, repeat, pause, flags, gain);
  if (!p) return AnswerStatus(2, result);
  if (p->status != 0) return AnswerStatus(p->status, result);
  return AnswerObject(object->owner, VYRHANDLE_MELODY, p, result);
}

// Reads arguments by index without checking how many there are; VYRCCSoundMethodsInvoke has
// compared the count with kMembers beforehand.
HRESULT Invoke(CVYRDispatchEx* object, DISPID dispid, DISPPARAMS* params, VARIANT* result) {
  switch (dispid) {
    case VYRCC_BEEP: return AnswerInt(PlayBeep(IntArg(params, 0), IntArg(params, 1)) ? 0 : 2, result);
    case VYRCC_OPENMIXER: return OpenMixer(object, params, result);
    case VYRCC_CLOSEMIXER: {
      VYRHandleRef handle;
      // The type is checked before anything is destroyed, so passing a playback or recording
      // handle here answers 2 and leaves it alone.
      if (!RecordOf<MixerRecord>(Arg(params, 0), VYRHANDLE_MIXER, &handle)) return AnswerInt(2, result);
      return AnswerInt(VYRHandleDestroy(true, handle) ? 0 : 2, result);
    }
    case VYRCC_MIXERPERFORMACTION: return MixerPerformAction(params, result);
    case VYRCC_PLAYSOUND: return PlaySound(object, params, result);
    case VYRCC_PAUSESOUND:
    case VYRCC_RESUMESOUND:
    case VYRCC_SETSOUNDPOSITION: {
      // The three methods differ only in the last step, so they share the lookup; an argument that
      // is no playback handle answers 2.
      auto p = RecordOf<SoundPlayback>(Arg(params, 0), VYRHANDLE_SOUND_PLAYBACK);
      if (!p) return AnswerInt(2, result);
      if (dispid == VYRCC_PAUSESOUND) return AnswerInt(PauseSoundPlayback(p), result);
      if (dispid == VYRCC_RESUMESOUND) return AnswerInt(ResumeSoundPlayback(p), result);
      return AnswerInt(SetSoundPlaybackPosition(p, VariantToDouble(Arg(params, 1))), result);
    }
    case VYRCC_STOPSOUND: return StopSound(object, params, result);
    case VYRCC_GETSOUNDINFO: return GetSoundInfo(params, result);
    case VYRCC_SETSOUNDPASSWORD:
      return AnswerInt(WAVWriteFile(AnsiArgument(Arg(params, 2)), VariantToExpandedPath(Arg(params, 0), true).c_str(),
                                    AnsiArgument(Arg(params, 1))),
                       result);
    case VYRCC_QUERYAUDIODEVICES: return QueryAudioDevices(params, result);
    case VYRCC_SETDEFAULTAUDIODEVICE: return SetDefaultAudioDevice(object, params, result);
    case VYRCC_QUERYPREFERREDAUDIODEVICES: {
      // The devices of voice communication are the system defaults.
      VYRJSArray list;
      // Status 0, then the mapper id for playback and for capture. WAVE_MAPPER is an unsigned -1,
      // so script sees 4294967295 rather than -1.
      JSArrayInsertUInt(&list, 0, kJSArrayAppend);
      JSArrayInsertUInt(&list, WAVE_MAPPER, kJSArrayAppend);
      JSArrayInsertUInt(&list, WAVE_MAPPER, kJSArrayAppend);
      return Answer(&list, result);
    }
    case VYRCC_RECORDSOUND: return RecordSound(object, params, result);
    case VYRCC_SAVERAWSOUND: {
      auto sound = RecordOf<RawSound>(Arg(params, 0), VYRHANDLE_SOUND_INFO);
      if (!sound) return AnswerInt(2, result);
      return AnswerInt(SaveRawSound(*sound, PathArg(params, 1)), result);
    }
    case VYRCC_SETSOUNDINFO: return SetSoundInfo(params, result);
    case VYRCC_PLAYRTTTL: return PlayRTTTL(object, params, result);
    case VYRCC_PAUSERTTTL:
    case VYRCC_RESUMERTTTL:
    case VYRCC_STOPRTTTL: {
      auto p = RecordOf<RTTTLPlayback>(Arg(params, 0), VYRHANDLE_MELODY);
      if (!p) return AnswerInt(2, result);
      // Unlike StopSound, this leaves the handle in place, so script may pass it again after
      // stopping.
      if (dispid == VYRCC_STOPRTTTL) return AnswerInt(RTTTLPlaybackStop(p), result);
      // Pausing only sets a flag for the player to notice, so pausing twice or resuming a tune
      // that is not paused also answers 0.
      p->paused = dispid == VYRCC_PAUSERTTTL ? 1 : 0;
      return AnswerInt(0, result);
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// StopSound stops a playback before destroying its handle, so this may meet one that has already
// been stopped.
void ReleasePlayback(VYRHANDLE* h) {
  if (auto p = std::static_pointer_cast<SoundPlayback>(h->shared)) StopSoundPlayback(p);
}
void ReleaseRecording(VYRHANDLE* h) {
  if (auto r = std::static_pointer_cast<SoundRecording>(h->shared)) StopSoundRecording(r);
}
void ReleaseMelody(VYRHANDLE* h) {
  if (auto p = std::static_pointer_cast<RTTTLPlayback>(h->shared)) RTTTLPlaybackStop(p);
}
void ReleaseMixer(VYRHANDLE* h) {
  if (auto m = std::static_pointer_cast<MixerRecord>(h->shared); m && m->handle) {
    mixerClose(m->handle);
    // Marks the mixer as closed, so that a second release does not close it again and
    // MixerPerformAction refuses a record it still holds.
    m->handle = 0;
  }
}

}  // namespace

void VYRSoundInstall() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Ties each handle type to the function that ends its record. The type must match the class
    // that the function casts to, since that cast is unchecked.
    VYRSetHandleReleaser(VYRHANDLE_SOUND_PLAYBACK, ReleasePlayback);
    VYRSetHandleReleaser(VYRHANDLE_SOUND_RECORDING, ReleaseRecording);
    VYRSetHandleReleaser(VYRHANDLE_MELODY, ReleaseMelody);
    VYRSetHandleReleaser(VYRHANDLE_MIXER, ReleaseMixer);
    // Turns an engine event into a script event whose single argument is a handle object for the
    // record. If that object cannot be created, the event is dropped.
    SetSoundEventSink([](HWND window, const char* event, std::shared_ptr<void> record, int32_t type) {
      CVYRDispatchEx* object = VYRCreateSharedHandleObject(window, type, record);
      if (!object) return;
      VYRJSArray args;
      JSArrayAddDispatch(&args, object);
      // The argument list holds its own reference until the event has been fired.
      object->Release();
      VYRFireScriptEvent(window, event, &args, nullptr, 0);
    });
  });
}

HRESULT VYRCCSoundMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // An object that is missing or has its lifecycle field set answers success without doing
  // anything, and `result` is left as it was.
  if (!object || object->lifecycle) return S_OK;
  const MemberInfo* member = nullptr;
  for (const MemberInfo& m : kMembers)
    if (m.id == dispid) member = &m;
  // These members are methods only, so reading one as a property fails just like an unknown id.
  if (!member || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (PositionalCount(params) != member->arguments) return DISP_E_BADPARAMCOUNT;
  // Runs before each method but takes effect once, so the releasers are in place before the first
  // handle is created.
  VYRSoundInstall();
  return Invoke(object, dispid, params, result);
}

}  // namespace media
