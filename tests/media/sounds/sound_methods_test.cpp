// The sound members of the "VYRCC" object called as script calls them, on the file audio
// backend: what reaches the playout endpoint is exactly the sound (WAV files made by sox, an mp3
// made by lame, protected files, ring tones), the status codes, seeking, the end notices, and
// recordings of the capture endpoint read back by soxi.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "core/runtime/variants.h"
#include "media/call_frame_processing.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "media/sound_methods.h"
#include "media/sound_playback.h"
#include "media/wave_file.h"
#include "platform/audio/file_backend.h"
#include "platform/safearray.h"
#include "script/dispatch_ex.h"
#include "script/handles.h"
#include "sip/script/vyrsip_object.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

using platform::audio::FileBackend;

// One script argument.
struct Arg {
  // The kind says which one of the fields below Call reads; the others keep their defaults.
  enum Kind { kInt, kText, kDouble, kValue } kind;
  long number = 0;
  std::string text;
  double real = 0;
  // Borrowed, not owned: the VARIANT has to outlive the Call that reads it.
  const VARIANT* value = nullptr;
};
Arg I(long v) { return {Arg::kInt, v, {}, 0, nullptr}; }
Arg T(const std::string& t) { return {Arg::kText, 0, t, 0, nullptr}; }
Arg D(double d) { return {Arg::kDouble, 0, {}, d, nullptr}; }
// Keeps the address of v. Tests pass an element of an Answer that is still in scope, such as
// V(a.items[1]), to hand a handle back to a later call.
Arg V(const VARIANT& v) { return {Arg::kValue, 0, {}, 0, &v}; }

// The answer of one call: the HRESULT, a plain integer or the array's elements.
struct Answer {
  // Tells whether the call was accepted at all, as with DISP_E_BADPARAMCOUNT. A call that was
  // accepted but could not do its work has S_OK here and reports through Status().
  HRESULT hr = S_OK;
  bool isArray = false;
  std::vector<VARIANT> items;  // owned
  VARIANT plain{};
  Answer() = default;
  Answer(const Answer&) = delete;
  // VARIANTs are plain structs that the destructor clears by hand, so the source must be left with
  // none. Without the emptied items and the reinitialised plain, both destructors would clear the
  // same values. Copying is deleted for the same reason.
  Answer(Answer&& o) noexcept : hr(o.hr), isArray(o.isArray), items(std::move(o.items)), plain(o.plain) {
    o.items.clear();
    VariantInit(&o.plain);
  }
  ~Answer() {
    for (VARIANT& v : items) VariantClear(&v);
    VariantClear(&plain);
  }
  // The status is the first element of an array answer, or the plain value when the member
  // answered no array. An empty array makes at() throw, which fails the test.
  int32_t Status() const { return isArray ? VariantToInteger(items.at(0)) : VariantToInteger(plain); }
  int32_t Int(size_t i) const { return VariantToInteger(items.at(i)); }
  // True needs a real VT_BOOL: an integer 1 reads as false here. Tests that expect false therefore
  // check the type as well.
  bool Bool(size_t i) const { return items.at(i).vt == VT_BOOL && items.at(i).boolVal != 0; }
  // The converted text belongs to the caller, so it is copied into a std::string and freed here. A
  // null conversion reads as an empty text.
  std::string Text(size_t i) const {
    char* t = VariantToString(items.at(i));
    std::string s = t ? t : "";
    MemFree(t);
    return s;
  }
};

// Runs one member the way the script engine would: packs the arguments, invokes the sound methods
// on a VYRCC object made for this call alone, and unpacks the result into an Answer. What lasts
// from one call to the next is therefore kept outside that object, in handles and in the module.
Answer Call(DISPID id, const std::vector<Arg>& args, WORD flags = DISPATCH_METHOD) {
  std::vector<VARIANT> values(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // DISPPARAMS holds its arguments last first. With three arguments, args[0] goes to values[2]
    // and args[2] to values[0].
    VARIANT& v = values[args.size() - 1 - i];
    VariantInit(&v);
    switch (args[i].kind) {
      case Arg::kInt: VariantFromLong(&v, args[i].number); break;
      case Arg::kText: VariantFromString(&v, args[i].text.c_str()); break;
      case Arg::kDouble: VariantFromDouble(&v, args[i].real); break;
      // A copy of its own lets the clearing loop below treat every argument alike and leaves the
      // caller's handle usable.
      case Arg::kValue: VariantCopy(&v, args[i].value); break;
    }
  }
  // The order is arguments, named ids, argument count, named count; no argument is named.
  DISPPARAMS params{values.empty() ? nullptr : values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  Answer answer;
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  answer.hr = VYRCCSoundMethodsInvoke(object, id, 0, flags, &params, &result, nullptr, nullptr);
  object->Release();
  // The arguments stay alive until the member has returned, since params points into this vector.
  for (VARIANT& v : values) VariantClear(&v);
  if (result.vt == (VT_ARRAY | VT_VARIANT)) {
    answer.isArray = true;
    // Stays -1 if the bound cannot be read, so the loop then takes no element. An array of two
    // elements has the upper bound 1.
    LONG high = -1;
    SafeArrayGetUBound(result.parray, 1, &high);
    for (LONG i = 0; i <= high; ++i) {
      VARIANT item;
      VariantInit(&item);
      SafeArrayGetElement(result.parray, &i, &item);
      // The element passes to the answer, whose destructor clears it; the array itself is cleared
      // once the loop is done.
      answer.items.push_back(item);
    }
    VariantClear(&result);
  } else {
    // Handed over rather than copied, so result must not be cleared here.
    answer.plain = result;
  }
  return answer;
}

template <typename T>
std::shared_ptr<T> RecordOf(const VARIANT& v, int32_t type) {
  // The cast checks nothing, so T has to be the record class that belongs to `type`. A failed
  // lookup gives an empty pointer, and a found record stays alive as long as the test holds the
  // answer.
  return std::static_pointer_cast<T>(VYRHandleSharedRecord(VYRHandleFromVariant(v), type));
}

// Polls for up to ten seconds and answers false when they run out. The condition is tried before
// the clock is read, so one that already holds costs no wait. It runs without a lock: a condition
// on shared data has to take its own.
bool WaitFor(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Reads 16-bit samples from a WAV file with the plain 44-byte header, where the data size stands
// at byte 40. It parses no chunks, so it suits only files of that layout. A file shorter than the
// header gives no samples.
std::vector<int16_t> WavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return {};
  uint32_t size = 0;
  std::memcpy(&size, bytes.data() + 40, 4);
  // A size larger than what follows the header is cut to the bytes that are there, so the copy
  // below stays inside the buffer. Bytes after the data chunk are left out by the size itself.
  size = std::min<uint32_t>(size, static_cast<uint32_t>(bytes.size() - 44));
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> out(size / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

// Gives what the command prints on its standard output, without the trailing newlines and spaces,
// so that a test can compare with "8000" directly. A command that cannot be started gives an empty
// text, which atof turns into 0.
std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Puts a file backend under the sound members and logs the end notices as "event:type" strings.
// Notices can come from playback threads while the test thread reads, so lock_ guards events_ and
// changed_ wakes a waiting test.
class SoundMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::audio::SetBackend(&backend_);
    VYRSoundInstall();
    // The record that comes with the notice is not stored, so the log does not keep a finished
    // playback alive. The loop test relies on this when it counts the owners of a record.
    SetSoundEventSink([this](HWND, const char* event, std::shared_ptr<void>, int32_t type) {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(std::string(event) + ":" + std::to_string(type));
      changed_.notify_all();
    });
    // A prefix for file names, not a directory. The process id keeps test processes that run at
    // the same time apart.
    base_ = ::testing::TempDir() + "vyr_sounds_" + std::to_string(::getpid()) + "_";
  }
  void TearDown() override {
    // The sink captures this fixture and the backend is one of its members, so both are unhooked
    // before the fixture goes away.
    SetSoundEventSink(nullptr);
    platform::audio::SetBackend(nullptr);
    // The star stands outside the quotes so that the shell expands it to every file with this
    // test's prefix.
    std::system(("rm -f '" + base_ + "'*").c_str());
  }
  // A failing command ends Run and marks the test as failed, but the test body goes on after the
  // call, because ASSERT_EQ returns only from the function it stands in.
  void Run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  // Counts the notices since the start of the test, not new ones: after a first WaitEvents(1), the
  // next notice is awaited with WaitEvents(2). False after ten seconds.
  bool WaitEvents(size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return events_.size() >= n; });
  }
  // VYRPlaySound(source, device, path, password, limit, repeat, pause, gain, flags).
  Answer Play(const std::string& path, const std::string& password = "", long limit = 0, long repeat = 0,
              long pause = 0, long flags = 0, double gain = 1.0) {
    // The 0 in the source place leaves the sound to the path; the recording test passes a sound
    // handle there and an empty path instead. Device -1 is the container's default.
    return Call(VYRCC_PLAYSOUND, {I(0), I(-1), T(path), T(password), I(limit), I(repeat), I(pause), D(gain), I(flags)});
  }

  FileBackend backend_;
  std::string base_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Follows four files to the device: format, frame count, samples and the written playout file. The
// expected frames are rate times length, so 0.25 s at 44100 Hz is 11025. For the mp3 a tenth of
// its 13230 frames is allowed. Samples are compared for the 16-bit WAV files alone, as WavSamples
// cannot read the 8-bit one and mp3 coding is lossy.
TEST_F(SoundMethods, FilesPlayToTheDeviceWithTheirLengthAndSamples) {
  struct Case {
    const char* name;
    std::string make;
    int rate, channels;
    uint64_t frames;      // expected at the device
    uint64_t tolerance;   // frames (the mp3 encoder's padding)
    bool samplesExact;
  };
  // Made before the loop because the lame command of the last case reads it.
  const std::string src = base_ + "src.wav";
  Run("sox -n -r 44100 -c 2 -b 16 '" + src + "' synth 0.3 sine 440 vol 0.5");
  const Case cases[] = {
      {"mono8k.wav", "sox -n -r 8000 -c 1 -b 16 '" + base_ + "mono8k.wav' synth 0.3 sine 1000 vol 0.5", 8000, 1, 2400, 0, true},
      {"stereo.wav", "sox -n -r 44100 -c 2 -b 16 '" + base_ + "stereo.wav' synth 0.25 sine 440 vol 0.5", 44100, 2, 11025, 0, true},
      {"eight.wav", "sox -n -r 8000 -c 1 -b 8 '" + base_ + "eight.wav' synth 0.2 sine 500 vol 0.5", 8000, 1, 1600, 0, false},
      {"lame.mp3", "lame --quiet -b 128 '" + src + "' '" + base_ + "lame.mp3'", 44100, 2, 13230, 1323, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.make);
    const std::string path = base_ + c.name;
    const std::string playout = base_ + "out_" + c.name + ".wav";
    // Set before the playback starts, so that each case is written to a playout file of its own.
    backend_.SetWavPath("file:out", playout);
    Answer a = Play(path);  // synchronous: the sound has played when the call returns
    ASSERT_EQ(S_OK, a.hr);
    ASSERT_TRUE(a.isArray);
    ASSERT_EQ(2u, a.items.size());
    EXPECT_EQ(0, a.Status());
    EXPECT_EQ(VT_DISPATCH, a.items[1].vt);
    EXPECT_TRUE(RecordOf<SoundPlayback>(a.items[1], VYRHANDLE_SOUND_PLAYBACK));
    const auto rendered = backend_.Rendered("file:out");
    EXPECT_EQ(static_cast<DWORD>(c.rate), rendered.format.nSamplesPerSec);
    EXPECT_EQ(c.channels, rendered.format.nChannels);
    EXPECT_NEAR(static_cast<double>(c.frames), static_cast<double>(rendered.frames), static_cast<double>(c.tolerance));
    if (c.samplesExact) {
      const std::vector<int16_t> file = WavSamples(path);
      // Fatal on purpose: std::equal below takes its length from the file and would read past a
      // shorter recording.
      ASSERT_GE(rendered.kept.size(), file.size());
      EXPECT_TRUE(std::equal(file.begin(), file.end(), rendered.kept.begin()));
    }
    // What the device played, as a sound file of the right length.
    const double seconds = std::atof(Output("soxi -D '" + playout + "' 2>/dev/null").c_str());
    // The frame tolerance turned into seconds, plus a millisecond for rounding in the printed
    // length. For the mp3 that is 1323 / 44100 + 0.001 = 0.031 s.
    EXPECT_NEAR(static_cast<double>(c.frames) / c.rate, seconds, static_cast<double>(c.tolerance) / c.rate + 1e-3);
  }
  EXPECT_TRUE(Events().empty());  // synchronous playbacks tell no end
}

// Separates two ways of refusing. A malformed call (wrong argument count, unknown member, method
// read as a property) fails with an HRESULT, while a well-formed call that cannot be carried out
// succeeds and answers a status such as 2.
TEST_F(SoundMethods, StatusCodesAndRefusedCalls) {
  const std::string wav = base_ + "tone.wav";
  Run("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.1 sine 1000");
  const std::string protectedWav = base_ + "secret.wav";
  Run("cp '" + wav + "' '" + protectedWav + "'");
  // Protects the copy in place and leaves tone.wav plain, so the two can be compared further down.
  ASSERT_EQ(0, WAVWriteFile("pw", protectedWav.c_str(), ""));
  const std::string alaw = base_ + "alaw.wav";
  Run("sox -n -r 8000 -c 1 -e a-law '" + alaw + "' synth 0.1 sine 1000");
  Run("cp '" + wav + "' '" + base_ + "tone.txt'");

  EXPECT_EQ(kSoundWrongPassword, Play(protectedWav, "wrong").Status());
  // A missing password answers the same status as a wrong one.
  EXPECT_EQ(kSoundWrongPassword, Play(protectedWav).Status());
  EXPECT_EQ(kSoundNotPcm, Play(alaw).Status());
  // The bytes are those of the playable tone.wav, so it is the name that gets this file refused.
  EXPECT_EQ(2, Play(base_ + "tone.txt").Status());
  EXPECT_EQ(2, Play(base_ + "missing.wav").Status());
  // The right password plays the audio as it was before it was protected.
  Answer ok = Play(protectedWav, "pw");
  ASSERT_EQ(0, ok.Status());
  const std::vector<int16_t> plain = WavSamples(wav);
  const auto rendered = backend_.Rendered("file:out");
  ASSERT_GE(rendered.kept.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), rendered.kept.begin()));

  // Eight arguments, where the member takes nine.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(VYRCC_PLAYSOUND, {I(0), I(-1), T(wav), T(""), I(0), I(0), I(0), D(1)}).hr);
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(VYRCC_QUERYPREFERREDAUDIODEVICES, {I(0)}).hr);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(VYRCC_PAUSESOUND, {I(0)}, DISPATCH_PROPERTYGET).hr);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Call(21999, {}).hr);
  // Handles of the wrong kind.
  EXPECT_EQ(2, Call(VYRCC_PAUSERTTTL, {V(ok.items[1])}).Status());
  // A plain integer is no handle.
  EXPECT_EQ(2, Call(VYRCC_PAUSESOUND, {I(5)}).Status());
  EXPECT_EQ(2, Call(VYRCC_STOPSOUND, {I(5)}).Status());
  // The sound was played synchronously and has long ended; stopping it still answers 0.
  EXPECT_EQ(0, Call(VYRCC_STOPSOUND, {V(ok.items[1])}).Status());
  // Device lists.
  EXPECT_EQ(2, Call(VYRCC_QUERYAUDIODEVICES, {I(3), I(0)}).Status());
  Answer outs = Call(VYRCC_QUERYAUDIODEVICES, {I(1), I(0)});
  EXPECT_EQ(0, outs.Status());
  EXPECT_EQ(2u, outs.items.size());  // one playout endpoint
  // Rows: index, mixer id, maker, product, driver version, name, "", interface, formats, channels.
  // Mixers count the playout endpoints first, so the capture device's mixer is 1.
  Answer ins = Call(VYRCC_QUERYAUDIODEVICES, {I(0), I(0)});
  // The status and one row for the one capture endpoint.
  ASSERT_EQ(2u, ins.items.size());
  ASSERT_EQ(VT_ARRAY | VT_VARIANT, ins.items[1].vt);
  // Column 1 of the row, the mixer id, counted from 0.
  LONG index = 1;
  VARIANT mixerId;
  VariantInit(&mixerId);
  SafeArrayGetElement(ins.items[1].parray, &index, &mixerId);
  EXPECT_EQ(1, VariantToInteger(mixerId));
  VariantClear(&mixerId);
  // Comes last because every check above needs the endpoints. With none left, the device list has
  // a status of its own while playing answers the general 2.
  backend_.ClearEndpoints();
  EXPECT_EQ(kSoundNoDevice, Call(VYRCC_QUERYAUDIODEVICES, {I(0), I(0)}).Status());
  EXPECT_EQ(2, Play(wav).Status());  // no device to open
}

// Takes one WAV file through a chain of changes to its text and password, each step building on
// the one before, so their order matters. Refused changes are checked with a checksum of the whole
// file, which shows even a single altered byte.
TEST_F(SoundMethods, SoundFileInfoAndItsText) {
  const std::string wav = base_ + "info.wav";
  Run("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.3 sine 1000");
  Answer info = Call(VYRCC_GETSOUNDINFO, {T(wav), I(0)});
  ASSERT_EQ(10u, info.items.size());
  // Elements 3 to 7 follow from the sox command: 8000 samples a second of 2 bytes make 16000 bytes
  // a second, in blocks of 2 bytes, 16 bits a sample, for 300 ms.
  const int32_t expected[] = {0, 1, 1, 8000, 16000, 2, 16, 300};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(expected[i], info.Int(i)) << i;
  // Checked apart from the value, since Bool() also reads false for something that is no boolean.
  EXPECT_EQ(VT_BOOL, info.items[8].vt);
  EXPECT_FALSE(info.Bool(8));
  EXPECT_EQ("", info.Text(9));
  EXPECT_EQ(2, Call(VYRCC_GETSOUNDINFO, {T(base_ + "info.ogg"), I(0)}).Status());

  // Plain audio takes only an empty password; the text then reads back.
  EXPECT_EQ(kSoundWrongPassword, Call(VYRCC_SETSOUNDINFO, {T(wav), T("pw"), T("x"), I(0)}).Status());
  EXPECT_EQ(0, Call(VYRCC_SETSOUNDINFO, {T(wav), T(""), T("hello"), I(0)}).Status());
  EXPECT_EQ("hello", Call(VYRCC_GETSOUNDINFO, {T(wav), I(0)}).Text(9));
  // A password change keeps the text; the wrong password then changes nothing.
  EXPECT_EQ(0, Call(VYRCC_SETSOUNDPASSWORD, {T(wav), T(""), T("pw")}).Status());
  // This member takes no password: a protected file still shows its format, its text and, in
  // element 8, that it is protected.
  Answer guarded = Call(VYRCC_GETSOUNDINFO, {T(wav), I(0)});
  EXPECT_TRUE(guarded.Bool(8));
  EXPECT_EQ("hello", guarded.Text(9));
  // Read through standard input so that the output holds no file name, just the checksum.
  const std::string before = Output("md5sum < '" + wav + "'");
  EXPECT_EQ(kSoundWrongPassword, Call(VYRCC_SETSOUNDINFO, {T(wav), T("bad"), T("other"), I(0)}).Status());
  EXPECT_EQ(before, Output("md5sum < '" + wav + "'"));
  EXPECT_EQ(0, Call(VYRCC_SETSOUNDINFO, {T(wav), T("pw"), T("other"), I(0)}).Status());
  EXPECT_EQ("other", Call(VYRCC_GETSOUNDINFO, {T(wav), I(0)}).Text(9));
  // The audio still opens with its password after the text was rewritten.
  EXPECT_EQ(0, Play(wav, "pw").Status());

  // A text longer than its field is cut to the field's 4,096 bytes.
  EXPECT_EQ(0, Call(VYRCC_SETSOUNDINFO, {T(wav), T("pw"), T(std::string(5000, 'x')), I(0)}).Status());
  EXPECT_EQ(std::string(4096, 'x'), Call(VYRCC_GETSOUNDINFO, {T(wav), I(0)}).Text(9));
  // Files of other layouts are refused and left as they were.
  const std::string alaw = base_ + "alaw.wav";
  Run("sox -n -r 8000 -c 1 -e a-law '" + alaw + "' synth 0.1 sine 1000");
  const std::string alawBefore = Output("md5sum < '" + alaw + "'");
  EXPECT_EQ(2, Call(VYRCC_SETSOUNDINFO, {T(alaw), T(""), T("x"), I(0)}).Status());
  EXPECT_EQ(alawBefore, Output("md5sum < '" + alaw + "'"));

  const std::string mp3 = base_ + "info.mp3";
  Run("sox -n -r 44100 -c 2 -b 16 '" + base_ + "m.wav' synth 0.5 sine 440");
  Run("lame --quiet '" + base_ + "m.wav' '" + mp3 + "'");
  Answer m = Call(VYRCC_GETSOUNDINFO, {T(mp3), I(0)});
  ASSERT_EQ(10u, m.items.size());
  EXPECT_EQ(0, m.Int(1));
  // An mp3 is longer than its source by the encoder's padding, hence the 60 ms.
  EXPECT_NEAR(500.0, VariantToDouble(m.items[7]), 60.0);
  const std::string mp3Before = Output("md5sum < '" + mp3 + "'");
  EXPECT_EQ(2, Call(VYRCC_SETSOUNDINFO, {T(mp3), T(""), T("x"), I(0)}).Status());
  EXPECT_EQ(mp3Before, Output("md5sum < '" + mp3 + "'"));
}

// Checks the conversion on its own, without a device or a file. The result lies between 0 and the
// data size and falls on a whole sample block, so a seek cannot split a sample.
TEST(SoundOffsets, TimeToByteOffset) {
  struct Case {
    uint32_t bytesPerSecond, blockAlign;
    double ms;
    uint32_t size, offset;
  };
  // Offsets are bytes per second times milliseconds / 1000, rounded down to a block: 16000 * 1.5 =
  // 24000, cut to 20000 when the data ends there. 0.03 ms is 0.48 bytes, less than one block, so
  // 0. At 132300 bytes a second 1 ms is 132.3 bytes, so 132, which is 44 blocks of 3.
  const Case cases[] = {
      {16000, 2, 1500, 100000, 24000},  // 8 kHz 16-bit mono
      {176400, 4, 1500, 1000000, 264600},
      {16000, 2, 1500, 20000, 20000},  // never past the data
      {16000, 2, -5, 20000, 0},
      {16000, 2, 0.03, 20000, 0},       // whole samples only
      {44100 * 3, 3, 1, 100000, 132},
      {16000, 2, std::nan(""), 20000, 0},  // not a time: the start
      {16000, 2, std::numeric_limits<double>::infinity(), 20000, 20000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.offset, SoundPlaybackOffsetFromMs(c.bytesPerSecond, c.blockAlign, c.ms, c.size)) << c.ms;
}

TEST_F(SoundMethods, AsyncPlaybackPausesSeeksAndTellsItsEndOnce) {
  const std::string wav = base_ + "long.wav";
  Run("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 2 sine 1000");
  Answer a = Play(wav, "", 0, 0, 0, kSoundAsync);
  ASSERT_EQ(0, a.Status());
  auto p = RecordOf<SoundPlayback>(a.items[1], VYRHANDLE_SOUND_PLAYBACK);
  ASSERT_TRUE(p);
  // Paused before the seek so that the position does not move between setting it and reading it
  // back.
  EXPECT_EQ(0, Call(VYRCC_PAUSESOUND, {V(a.items[1])}).Status());
  EXPECT_EQ(0, Call(VYRCC_SETSOUNDPOSITION, {V(a.items[1]), D(1500)}).Status());
  // 1500 ms at 16000 bytes a second.
  EXPECT_EQ(24000u, SoundPlaybackPosition(p));
  EXPECT_EQ(0, Call(VYRCC_RESUMESOUND, {V(a.items[1])}).Status());
  // The rest (500 ms) plays, then the page hears of the end once.
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(std::vector<std::string>{"VYROnPlaySoundFinalize:9"}, Events());
  // The notice can arrive before the playback has wound down, so its flag is waited for rather
  // than read once.
  EXPECT_TRUE(WaitFor([&] { return p->playing == 0; }));
  EXPECT_EQ(32000u, SoundPlaybackPosition(p));  // the end of its 2 s
  // Looked at again after the playback has finished, when a second notice would have shown.
  EXPECT_EQ(1u, Events().size());
}

TEST_F(SoundMethods, ASoundWithPlaybackDisabledPlaysOnInSilence) {
  const std::string wav = base_ + "quiet.wav";
  Run("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.5 sine 1000");
  Answer a = Play(wav, "", 0, 0, 0, kSoundAsync);
  ASSERT_EQ(0, a.Status());
  auto p = RecordOf<SoundPlayback>(a.items[1], VYRHANDLE_SOUND_PLAYBACK);
  ASSERT_TRUE(p);
  // Switched on the record itself while the sound is running.
  p->playbackEnabled = false;
  // It runs its whole length and tells its end; the device hears silence from the next poll.
  ASSERT_TRUE(WaitEvents(1));
  const auto rendered = backend_.Rendered("file:out");
  EXPECT_EQ(4000u, rendered.frames);
  ASSERT_EQ(4000u, rendered.kept.size());
  // The first 2000 frames are left unchecked, as they may have been delivered before the switch
  // took effect. That allows 250 ms of the 500 ms sound.
  for (size_t i = 2000; i < 4000; ++i) ASSERT_EQ(0, rendered.kept[i]) << i;
}

// One pass is 0.1 s at 8000 Hz, 800 frames, and the expected counts are multiples of it.
TEST_F(SoundMethods, RepeatsAndLoops) {
  const std::string wav = base_ + "short.wav";
  Run("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.1 sine 1000");
  // Three passes with pauses between: three copies at the device, no end notice.
  ASSERT_EQ(0, Play(wav, "", 0, 3, 50, 0).Status());
  // Exactly 3 * 800: the 50 ms pauses add no frames to the count.
  EXPECT_EQ(2400u, backend_.Rendered("file:out").frames);
  // A loop for 450 ms plays the sound over and over until then, silent at the end.
  ASSERT_EQ(0, Play(wav, "", 450, 0, 0, kSoundLoop).Status());
  const uint64_t frames = backend_.Rendered("file:out").frames;
  // A range, because the moment the limit takes effect depends on timing: at least three passes
  // (300 ms) and at most a second of frames.
  EXPECT_GE(frames, 2400u);
  EXPECT_LE(frames, 8000u);
  // An asynchronous loop stopped from script ends without a notice.
  Answer looping = Play(wav, "", 10000, 0, 0, kSoundAsync | kSoundLoop);
  ASSERT_EQ(0, looping.Status());
  auto p = RecordOf<SoundPlayback>(looping.items[1], VYRHANDLE_SOUND_PLAYBACK);
  EXPECT_EQ(0, Call(VYRCC_STOPSOUND, {V(looping.items[1])}).Status());
  // When p is the only owner left, the playback has let go of its record, and the empty event list
  // below is a final answer rather than an early one.
  EXPECT_TRUE(WaitFor([&] { return p.use_count() == 1; }));
  EXPECT_TRUE(Events().empty());
}

// The default is chosen by the second argument: 1 is the endpoint added here and -1 goes back to
// the first one. Each playback of 0.05 s brings 400 frames, so the frame counts tell which device
// was used.
TEST_F(SoundMethods, DeviceMinusOnePlaysOnTheContainersDefault) {
  platform::audio::FileEndpointConfig second;
  second.id = "file:out2";
  second.name = u"Second";
  second.flow = platform::audio::eRender;
  // Has to be there before it is chosen, or index 1 would name no endpoint.
  backend_.AddEndpoint(second);
  const std::string wav = base_ + "d.wav";
  Run("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.05 sine 1000");
  // Without a voice engine the choice is kept and the member answers 2.
  EXPECT_EQ(2, Call(VYRCC_SETDEFAULTAUDIODEVICE, {I(1), I(1), I(0)}).Status());
  // Refused for its first argument. The choice made just before survives it, as the playback on
  // the second endpoint shows.
  EXPECT_EQ(2, Call(VYRCC_SETDEFAULTAUDIODEVICE, {I(7), I(1), I(0)}).Status());
  ASSERT_EQ(0, Play(wav).Status());
  EXPECT_EQ(400u, backend_.Rendered("file:out2").frames);
  EXPECT_EQ(0u, backend_.Rendered("file:out").frames);
  Call(VYRCC_SETDEFAULTAUDIODEVICE, {I(1), I(-1), I(0)});
  ASSERT_EQ(0, Play(wav).Status());
  EXPECT_EQ(400u, backend_.Rendered("file:out").frames);
  Answer preferred = Call(VYRCC_QUERYPREFERREDAUDIODEVICES, {});
  ASSERT_EQ(3u, preferred.items.size());
  EXPECT_EQ(0, preferred.Status());
}

TEST_F(SoundMethods, MixerLinesReadAndWriteTheDevicesLevels) {
  // Mixer 0 is the playout endpoint ("Speakers", type 4); mixer 1 the capture endpoint, whose
  // wave-in destination (type 7) has a microphone source (0x1003).
  Answer speakers = Call(VYRCC_OPENMIXER, {I(0)});
  ASSERT_EQ(0, speakers.Status());
  // A reference into the answer, which therefore has to stay in scope until the last use of s.
  const VARIANT& s = speakers.items[1];
  // The arguments are mixer, destination, source, value, action and a 0. In this test action 0
  // sets the volume, 1 reads it, 2 sets the mute and 3 reads it; the value is 0 for the reading
  // ones. Readings come back as the second element.
  EXPECT_EQ(0, Call(VYRCC_MIXERPERFORMACTION, {V(s), I(4), I(4), I(30000), I(0), I(0)}).Status());
  Answer volume = Call(VYRCC_MIXERPERFORMACTION, {V(s), I(4), I(4), I(0), I(1), I(0)});
  ASSERT_EQ(2u, volume.items.size());
  EXPECT_EQ(30000, volume.Int(1));
  EXPECT_EQ(2, Call(VYRCC_MIXERPERFORMACTION, {V(s), I(4), I(4), I(0), I(5), I(0)}).Status());  // no boost
  EXPECT_EQ(2, Call(VYRCC_MIXERPERFORMACTION, {V(s), I(7), I(7), I(0), I(1), I(0)}).Status());  // no such line
  EXPECT_EQ(2, Call(VYRCC_MIXERPERFORMACTION, {V(s), I(4), I(4), I(0), I(9), I(0)}).Status());
  Answer microphone = Call(VYRCC_OPENMIXER, {I(1)});
  ASSERT_EQ(0, microphone.Status());
  const VARIANT& m = microphone.items[1];
  EXPECT_EQ(0, Call(VYRCC_MIXERPERFORMACTION, {V(m), I(7), I(0x1003), I(1), I(2), I(0)}).Status());
  Answer muted = Call(VYRCC_MIXERPERFORMACTION, {V(m), I(7), I(0x1003), I(0), I(3), I(0)});
  ASSERT_EQ(2u, muted.items.size());
  EXPECT_EQ(1, muted.Int(1));
  // Unmuted again and read back, which shows that the switch works both ways.
  EXPECT_EQ(0, Call(VYRCC_MIXERPERFORMACTION, {V(m), I(7), I(0x1003), I(0), I(2), I(0)}).Status());
  EXPECT_EQ(0, Call(VYRCC_MIXERPERFORMACTION, {V(m), I(7), I(0x1003), I(0), I(3), I(0)}).Int(1));
  EXPECT_EQ(2, Call(VYRCC_OPENMIXER, {I(9)}).Status());
  EXPECT_EQ(0, Call(VYRCC_CLOSEMIXER, {V(s)}).Status());
  // The VARIANT still exists, but its mixer is closed: closing it twice or using it answers 2.
  EXPECT_EQ(2, Call(VYRCC_CLOSEMIXER, {V(s)}).Status());
  EXPECT_EQ(2, Call(VYRCC_MIXERPERFORMACTION, {V(s), I(4), I(4), I(0), I(1), I(0)}).Status());
  EXPECT_EQ(0, Call(VYRCC_CLOSEMIXER, {V(m)}).Status());
}

// Here the call takes the place of the device. No device thread pulls the sound: the test asks for
// each frame through SIPVEProcessInputFrame and collects what the call would send.
TEST_F(SoundMethods, SoundsIntoACallGoAsMonoAndEndOnce) {
  SetMediaContainerEventSink([](uint32_t, std::string_view) {});
  SIPTransactionHandle call = test::MakeCall(9411, 1);
  CallMediaFor(call)->channel.holder = nullptr;
  // The call is registered before a sound is aimed at it and taken out again at the end of the
  // test.
  VYRVERegister(true, call);
  VARIANT device;
  VariantInit(&device);
  // The comma expression makes the conversion first and then yields the type for the check.
  ASSERT_EQ(VT_DISPATCH, (SIPTransactionToVariant(call, &device), device.vt));
  const std::string stereo = base_ + "lr.wav";
  Run("sox -n -r 8000 -c 2 -b 16 '" + stereo + "' synth 0.05 sine 300 sine 700");
  const std::string eight = base_ + "eight.wav";
  Run("sox -n -r 8000 -c 1 -b 8 '" + eight + "' synth 0.05 sine 300");
  // An 8-bit file plays on a device, as the first test shows, but is refused for a call.
  EXPECT_EQ(kSoundNot16Bit,
            Call(VYRCC_PLAYSOUND, {I(0), V(device), T(eight), T(""), I(0), I(0), I(0), D(1), I(1)}).Status());
  // The last argument lets the call return at once. The test itself has to pull the frames
  // afterwards, so a call that waited for the end would never finish.
  Answer a = Call(VYRCC_PLAYSOUND, {I(0), V(device), T(stereo), T(""), I(0), I(0), I(0), D(1), I(1)});
  ASSERT_EQ(0, a.Status());
  const std::vector<int16_t> lr = WavSamples(stereo);
  // 400 frames of two interleaved samples.
  ASSERT_EQ(800u, lr.size());
  std::vector<int16_t> sent;
  // Six frames of 80 samples are 480, more than the 400 of the sound, so the last frame runs past
  // its end and the notice can follow.
  for (int k = 0; k < 6; ++k) {
    std::array<int16_t, 80> f;
    // A marker value: a sample the call did not write would show up as 12345 in the comparison.
    f.fill(12345);
    SIPVEProcessInputFrame(call, *CallMediaFor(call), MediaContainerOfCall(*call), f.data(), 80, 8000);
    sent.insert(sent.end(), f.begin(), f.end());
  }
  // Each sent sample is the mean of left and right, rounded down: 100 and -51 give 49 >> 1 = 24.
  // The sum is made in 32 bits because two loud samples together do not fit in 16.
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(static_cast<int16_t>((int32_t{lr[2 * i]} + lr[2 * i + 1]) >> 1), sent[i]) << i;
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(std::vector<std::string>{"VYROnPlaySoundFinalize:9"}, Events());
  // Ring tones never go into a call: the call object reads as the first device.
  ASSERT_EQ(0, Call(VYRCC_PLAYRTTTL, {I(0), V(device), T("x:d=4,o=5,b=600:c"), T(""), I(0), I(0), I(0), D(1), I(0)})
                   .Status());
  // A quarter note at 600 beats a minute lasts 100 ms, 800 frames, and all of it went to the
  // device.
  EXPECT_EQ(800u, backend_.Rendered("file:out").frames);
  VariantClear(&device);
  VYRVERegister(false, call);
  SetMediaContainerEventSink(nullptr);
}

// Counts the sign changes among the samples from `from` up to but not including `to`; zero counts
// as positive. A tone of f Hz crosses zero 2 * f times a second, so the count gives the pitch. The
// step into sample `from` is left out, so a change at the border of two notes belongs to neither.
int Crossings(const std::vector<int16_t>& x, size_t from, size_t to) {
  int c = 0;
  for (size_t i = from + 1; i < to && i < x.size(); ++i) c += (x[i - 1] < 0) != (x[i] < 0);
  return c;
}

TEST_F(SoundMethods, RingTonesPlayTheirNotes) {
  // Two notes of 100 ms at 600 beats per minute: 523 Hz (c of octave 5) and 587 Hz.
  backend_.SetWavPath("file:out", base_ + "tune.wav");
  Answer a = Call(VYRCC_PLAYRTTTL, {I(0), I(-1), T("x:d=4,o=5,b=600:c,d"), T(""), I(0), I(0), I(0), D(1.0), I(0)});
  ASSERT_EQ(0, a.Status());
  const auto rendered = backend_.Rendered("file:out");
  EXPECT_EQ(8000u, rendered.format.nSamplesPerSec);
  ASSERT_EQ(1600u, rendered.frames);
  // Over 0.1 s, 523 Hz gives 2 * 523 / 10 = 104 crossings, and 587 Hz below gives 117. The 3
  // allows for where the wave starts and stops.
  EXPECT_NEAR(2 * 523 / 10, Crossings(rendered.kept, 0, 800), 3);
  EXPECT_NEAR(2 * 587 / 10, Crossings(rendered.kept, 800, 1600), 3);
  EXPECT_NEAR(0.2, std::atof(Output("soxi -D '" + base_ + "tune.wav'").c_str()), 1e-3);
  // Unlike a synchronous sound, a synchronous ring tone does tell its end.
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ("VYROnPlayRTTTLFinalize:25", Events()[0]);
  // A ring tone handle is of another kind than a sound handle, so the sound member refuses it.
  EXPECT_EQ(2, Call(VYRCC_PAUSESOUND, {V(a.items[1])}).Status());

  // A tempo of 0 plays nothing and still ends with its notice.
  ASSERT_EQ(0, Call(VYRCC_PLAYRTTTL, {I(0), I(-1), T("x:d=4,o=5,b=0:c"), T(""), I(0), I(0), I(0), D(1), I(0)}).Status());
  EXPECT_EQ(1600u, backend_.Rendered("file:out").frames);  // the last stream's
  ASSERT_TRUE(WaitEvents(2));

  // An asynchronous tune repeated: paused and stopped from script.
  Answer r = Call(VYRCC_PLAYRTTTL, {I(0), I(-1), T("x:d=4,o=5,b=60:c,d"), T(""), I(0), I(5), I(100), D(1), I(1)});
  ASSERT_EQ(0, r.Status());
  EXPECT_EQ(0, Call(VYRCC_PAUSERTTTL, {V(r.items[1])}).Status());
  EXPECT_EQ(0, Call(VYRCC_RESUMERTTTL, {V(r.items[1])}).Status());
  EXPECT_EQ(0, Call(VYRCC_STOPRTTTL, {V(r.items[1])}).Status());
  // A tune stopped from script still gives its notice, whereas the stopped loop in RepeatsAndLoops
  // gives none.
  ASSERT_TRUE(WaitEvents(3));
}

// Peak resident memory of this process, in MiB.
long PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

TEST_F(SoundMethods, ARingToneOfHoursStartsAtOnceInLittleMemoryAndStops) {
  // Notes of four minutes (a whole note at one beat a minute), the tune played a hundred
  // times: twenty hours of sound, which made as a whole would be 1.1 GB. The page's call
  // answers once the first note sounds, holding a few MB, and a stop ends the tune.
  const long before = PeakMiB();
  // Three notes of four minutes make twelve minutes a pass, and a hundred passes make 1200
  // minutes.
  Answer r = Call(VYRCC_PLAYRTTTL, {I(0), I(-1), T("x:d=1,o=5,b=1:c,d,e"), T(""), I(0), I(99), I(1000), D(0.5), I(1)});
  ASSERT_EQ(0, r.Status());
  // The memory is read only once sound has reached the device, when the first note must have been
  // made.
  ASSERT_TRUE(WaitFor([&] { return backend_.Rendered("file:out").frames > 0; }));
  EXPECT_LT(PeakMiB() - before, 200);
  EXPECT_EQ(0, Call(VYRCC_STOPRTTTL, {V(r.items[1])}).Status());
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ("VYROnPlayRTTTLFinalize:25", Events()[0]);
}

TEST_F(SoundMethods, ARecordingAtARateNoDeviceTakesIsRefusedInLittleMemory) {
  // Two seconds of ring at these rates would be a gigabyte (134 MHz stereo 16-bit) or past
  // what an int holds (the largest int rate); no device records at either, so the page hears
  // [2] before anything was made. The highest rate the devices offer still records.
  struct Case {
    // 134 MHz * 2 channels * 2 bytes * 2 seconds is about 1.07 GB. 192001 lies just above a common
    // top rate, so it tests the border rather than an absurd value.
    int channels, rate, bits;
    int32_t status;
  } cases[] = {
      {2, 134000000, 16, 2},
      {1, 2147483647, 8, 2},
      {2, 192001, 16, 2},
      {1, 48000, 16, 0},
  };
  const long before = PeakMiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Answer a = Call(VYRCC_RECORDSOUND, {I(-1), I(0), I(c.channels), I(c.rate), I(c.bits), T(""), T(""), D(1.0), I(0)});
    ASSERT_EQ(c.status, a.Status());
    // A recording that did start is stopped here, so that it does not run on into the memory
    // check.
    if (c.status == 0) EXPECT_EQ(0, Call(VYRCC_STOPSOUND, {V(a.items[1])}).Status());
  }
  EXPECT_LT(PeakMiB() - before, 200);
}

// Records a signal whose every sample can be predicted, then compares four views of it: the sound
// in memory, the file, a saved copy and the playback.
TEST_F(SoundMethods, RecordingsAreWholeFilesOfWhatWasCaptured) {
  std::vector<int16_t> ramp(8000);
  // Rises by 4 from -16000 to 15996 and then starts over, as the endpoint repeats its samples. A
  // lost, doubled or swapped block breaks the step of 4.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 4 - 16000);
  ASSERT_TRUE(backend_.SetCaptureSamples("file:in", ramp));
  const std::string file = base_ + "rec.wav";
  Answer a = Call(VYRCC_RECORDSOUND, {I(-1), I(0), I(1), I(8000), I(16), T(file), T(""), D(1.0), I(0)});
  ASSERT_EQ(0, a.Status());
  auto r = RecordOf<SoundRecording>(a.items[1], VYRHANDLE_SOUND_RECORDING);
  ASSERT_TRUE(r);
  // The capture thread appends to blocks while this runs, so the size is read under the record's
  // lock.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(r->dataLock);
    return r->blocks.size() >= 30;
  }));
  // Stopping a recording answers a second element, the handle of the finished sound, which the
  // saving and replay below use.
  Answer stopped = Call(VYRCC_STOPSOUND, {V(a.items[1])});
  ASSERT_EQ(2u, stopped.items.size());
  auto sound = RecordOf<RawSound>(stopped.items[1], VYRHANDLE_SOUND_INFO);
  ASSERT_TRUE(sound);
  const size_t bytes = sound->data.size();
  // A block is 160 bytes, 10 ms of 8 kHz 16-bit mono, so 30 blocks are at least 4800 bytes. More
  // may have come in before the stop, but only whole blocks.
  EXPECT_GE(bytes, 30u * 160);
  EXPECT_EQ(0u, bytes % 160);
  // 8000 samples of 2 bytes a second are 16 bytes a millisecond.
  EXPECT_NEAR(bytes / 16.0, sound->durationMs, 0.01);
  // The file holds every block the thread captured, finished after its last one.
  EXPECT_EQ("8000", Output("soxi -r '" + file + "'"));
  EXPECT_EQ("1", Output("soxi -c '" + file + "'"));
  EXPECT_EQ(std::to_string(bytes / 2), Output("soxi -s '" + file + "'"));
  const std::vector<int16_t> samples = WavSamples(file);
  ASSERT_EQ(bytes / 2, samples.size());
  EXPECT_EQ(0, std::memcmp(samples.data(), sound->data.data(), bytes));
  // The capture loop, sample after sample.
  for (size_t i = 1; i < samples.size(); ++i)
    ASSERT_TRUE(samples[i] == samples[i - 1] + 4 || (samples[i] == -16000 && samples[i - 1] == 15996)) << i;

  // The recorded sound saved, and played back.
  const std::string saved = base_ + "saved.wav";
  EXPECT_EQ(0, Call(VYRCC_SAVERAWSOUND, {V(stopped.items[1]), T(saved), I(0)}).Status());
  EXPECT_EQ(samples, WavSamples(saved));
  // A plus sign before the path appends to the file instead of replacing it. One copy has bytes /
  // 2 samples, so two copies have as many samples as one has bytes.
  EXPECT_EQ(0, Call(VYRCC_SAVERAWSOUND, {V(stopped.items[1]), T("+" + saved), I(0)}).Status());
  EXPECT_EQ(std::to_string(bytes), Output("soxi -s '" + saved + "'"));  // twice as many samples
  // The handle of the recording is not that of the finished sound, so there is nothing to save.
  EXPECT_EQ(2, Call(VYRCC_SAVERAWSOUND, {V(a.items[1]), T(saved), I(0)}).Status());
  Answer replay = Call(VYRCC_PLAYSOUND, {V(stopped.items[1]), I(-1), T(""), T(""), I(0), I(0), I(0), D(1), I(0)});
  ASSERT_EQ(0, replay.Status());
  const auto rendered = backend_.Rendered("file:out");
  ASSERT_EQ(samples.size(), rendered.frames);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), rendered.kept.begin()));
}

TEST_F(SoundMethods, ProtectedRecordingPlaysOnlyWithItsPassword) {
  std::vector<int16_t> tone(800);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
  backend_.SetCaptureSamples("file:in", tone);
  const std::string file = base_ + "guarded.wav";
  Answer a = Call(VYRCC_RECORDSOUND, {I(-1), I(0), I(1), I(8000), I(16), T(file), T("pw"), D(1.0), I(0)});
  ASSERT_EQ(0, a.Status());
  auto r = RecordOf<SoundRecording>(a.items[1], VYRHANDLE_SOUND_RECORDING);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(r->dataLock);
    return r->blocks.size() >= 10;
  }));
  Answer stopped = Call(VYRCC_STOPSOUND, {V(a.items[1])});
  ASSERT_EQ(0, stopped.Status());
  EXPECT_TRUE(Call(VYRCC_GETSOUNDINFO, {T(file), I(0)}).Bool(8));
  EXPECT_EQ(kSoundWrongPassword, Play(file, "").Status());
  ASSERT_EQ(0, Play(file, "pw").Status());
  auto sound = RecordOf<RawSound>(stopped.items[1], VYRHANDLE_SOUND_INFO);
  const auto rendered = backend_.Rendered("file:out");
  // kept counts samples and data counts bytes, hence the 2. Checked first so that memcmp stays
  // inside the rendered samples.
  ASSERT_GE(rendered.kept.size() * 2, sound->data.size());
  EXPECT_EQ(0, std::memcmp(rendered.kept.data(), sound->data.data(), sound->data.size()));
}

TEST_F(SoundMethods, BeepSoundsATone) {
  EXPECT_EQ(0, Call(VYRCC_BEEP, {I(1000), I(50), I(0)}).Status());
  const auto rendered = backend_.Rendered("file:out");
  // 50 ms in 2400 frames means the beep is made at 48000 Hz.
  EXPECT_EQ(2400u, rendered.frames);
  // 1000 Hz for 0.05 s is 50 periods with two crossings each.
  EXPECT_NEAR(100, Crossings(rendered.kept, 0, 2400), 2);
  // A pitch of 10 Hz is refused, and so is a length of 0 below.
  EXPECT_EQ(2, Call(VYRCC_BEEP, {I(10), I(50), I(0)}).Status());
  EXPECT_EQ(2, Call(VYRCC_BEEP, {I(1000), I(0), I(0)}).Status());
}

}  // namespace
}  // namespace media
