// One-way mouth-to-ear delay of a call as a user meets it: two containers built in this tree,
// each with its own small call application, call each other on loopback with PCMU; the caller's
// microphone is a WAV file of tone bursts one second apart (the file audio backend), the
// callee's speaker writes a WAV file. The yardstick is baresip calling baresip the same way
// (its aufile source; its sndfile module writes what its decoder gives out).
//
// All times are the system's clock. A burst is said when the RTP packet that carries its onset
// leaves on loopback (tshark sees it), less the samples that follow the onset in the packet: a
// packet leaves as its last sample is taken. It is heard when the callee's speaker plays it: the
// file backend's playout file keeps the device's time from the first frames written (a gap the
// device played as silence is written as silence), so sample k sounds k / rate after that first
// write, which the bench sees with inotify. baresip's decoded stream is written as the call goes;
// its timeline is the earliest any of its writes allows, so baresip's figure ends at its
// decoder's output, before its player's buffer (a lower bound of its mouth-to-ear delay).
//
// Counters: median_ms / min_ms / max_ms over the bursts heard (mouth to ear), from_wire_median_ms
// (the packet's leaving to the ear: jitter buffer, decoding, mixing and the device's queue),
// device_queue_median_ms (the container's playout device: how far ahead of the device its
// frames were written, seen at each write),
// bursts (how many were heard) and gaps (bursts with a stretch of silence inside: the device
// ran dry while it played). VYR_BENCH_VERBOSE=1 prints each burst and keeps the calls' folders.
//
// Run it on a loaded machine too (e.g. twice as many busy processes as cores beside it): the
// goal is the same figure there without gaps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFirstBurstS = 1.0;  // the first burst is said this far into the microphone's file
constexpr double kBurstPeriodS = 1.0; // longer than any delay the bench can meet: no burst is taken for another
constexpr double kBurstS = 0.04;
constexpr double kMicSeconds = 40.0;  // never wraps round during a call
constexpr int kTalkMs = 9000;

double NowS() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- sound files ----

struct Sound {
  int rate = 0;
  int channels = 0;
  size_t dataOffset = 0;  // where the samples begin in the file
  std::vector<int16_t> samples;  // channel 0
};

void WriteWav(const std::string& path, const std::vector<int16_t>& mono, int rate) {
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const uint32_t bytes = static_cast<uint32_t>(mono.size() * 2);
  std::string h = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) +
                  u16(2) + u16(16) + "data" + u32(bytes);
  std::ofstream out(path, std::ios::binary);
  out << h;
  out.write(reinterpret_cast<const char*>(mono.data()), bytes);
}

// A 16-bit PCM WAV file, its samples read to its data chunk's end (or the file's, when the
// size was never written back).
bool ReadWav(const std::string& path, Sound* out) {
  const std::string b = ReadText(path);
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const size_t size = u32(at + 4);
    if (id == "fmt " && at + 24 <= b.size()) {
      if (u16(at + 8) != 1 || u16(at + 22) != 16) return false;
      out->channels = static_cast<int>(u16(at + 10));
      out->rate = static_cast<int>(u32(at + 12));
      haveFormat = out->channels > 0;
    } else if (id == "data" && haveFormat) {
      out->dataOffset = at + 8;
      const size_t end = std::min(b.size(), size > 0 && size != 0xFFFFFFFFu ? at + 8 + size : b.size());
      const size_t frames = (end - out->dataOffset) / (2 * out->channels);
      out->samples.resize(frames);
      for (size_t i = 0; i < frames; ++i)
        std::memcpy(&out->samples[i], b.data() + out->dataOffset + i * 2 * out->channels, 2);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// The microphone's file: 1 kHz bursts of 40 ms at a third of full scale, one a second, with
// quiet speech-band noise between them (a microphone is never digitally silent).
std::vector<int16_t> Bursts(int rate) {
  std::vector<int16_t> x(static_cast<size_t>(kMicSeconds * rate));
  uint32_t seed = 12345;
  for (size_t i = 0; i < x.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 61 - 30);  // about -60 dBFS
  }
  const size_t burst = static_cast<size_t>(kBurstS * rate);
  for (double at = kFirstBurstS; at + kBurstS < kMicSeconds; at += kBurstPeriodS) {
    const size_t from = static_cast<size_t>(at * rate);
    for (size_t i = 0; i < burst; ++i) x[from + i] = static_cast<int16_t>(11000 * std::sin(2 * kPi * 1000.0 * i / rate));
  }
  return x;
}

// Sample indexes where a burst begins: a sample above a quarter of the bursts' level after at
// least 300 ms below it.
std::vector<size_t> Onsets(const std::vector<int16_t>& x, int rate) {
  std::vector<size_t> found;
  const size_t quiet = static_cast<size_t>(0.3 * rate);
  size_t last = 0;
  bool any = false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(static_cast<int>(x[i])) < 2750) continue;
    if (!any || i - last >= quiet) found.push_back(i);
    last = i, any = true;
  }
  return found;
}

// Whether the burst that begins at `onset` has a run of 2.5 ms of silence inside it: the
// device played a gap.
bool HasGap(const std::vector<int16_t>& x, size_t onset, int rate) {
  const size_t end = std::min(x.size(), onset + static_cast<size_t>(kBurstS * rate * 0.9));
  const size_t run = static_cast<size_t>(0.0025 * rate);
  size_t zeros = 0;
  for (size_t i = onset; i < end; ++i) {
    zeros = std::abs(static_cast<int>(x[i])) < 40 ? zeros + 1 : 0;
    if (zeros >= run) return true;
  }
  return false;
}

// ---- files watched on the system clock ----

struct FileEvent {
  double t;
  uint32_t mask;
  int64_t size;
};

// Every open, change and close of the files in the folders given, with its time and the file's
// size then.
class Watcher {
 public:
  explicit Watcher(const std::vector<std::string>& folders) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const auto& f : folders) {
      const int wd = inotify_add_watch(fd_, f.c_str(), IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
      if (wd >= 0) folders_[wd] = f;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Watcher() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::vector<FileEvent> Events(const std::string& path) {
    std::lock_guard<std::mutex> l(mutex_);
    return events_[path];
  }
  // Paths seen in `folder` whose name ends with `suffix`.
  std::vector<std::string> Seen(const std::string& folder, const std::string& suffix) {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<std::string> out;
    for (const auto& [path, list] : events_)
      if (fs::path(path).parent_path() == fs::path(folder) && path.size() >= suffix.size() &&
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(path);
    return out;
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      const double t = NowS();
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0 || !folders_.count(e->wd)) continue;
        const std::string path = folders_[e->wd] + "/" + e->name;
        struct stat st {};
        const int64_t size = stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
        std::lock_guard<std::mutex> l(mutex_);
        events_[path].push_back({t, e->mask, size});
      }
    }
  }
  int fd_ = -1;
  std::map<int, std::string> folders_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, std::vector<FileEvent>> events_;
  std::thread thread_;
};

// The time of the first write of samples after the file was last created or cut back: when a
// device that keeps its time in the file started.
double FirstSamplesWritten(const std::vector<FileEvent>& events, size_t headerBytes) {
  double first = 0;
  int64_t lastSize = -1;
  for (const FileEvent& e : events) {
    if ((e.mask & IN_CREATE) || (e.size >= 0 && e.size < lastSize)) first = 0;
    if (e.size >= 0) lastSize = e.size;
    if (first == 0 && e.size > static_cast<int64_t>(headerBytes)) first = e.t;
  }
  return first;
}

// How far ahead of the device a file that keeps the device's time was written: for each write,
// when the last frame written sounds less when it was written (the device's queue then).
std::vector<double> QueuedAhead(const std::vector<FileEvent>& events, size_t headerBytes, double origin, int rate,
                                int channels) {
  std::vector<double> ms;
  for (const FileEvent& e : events) {
    if (!(e.mask & IN_MODIFY) || e.size <= static_cast<int64_t>(headerBytes) || e.t < origin) continue;
    const double frames = static_cast<double>(e.size - static_cast<int64_t>(headerBytes)) / (2.0 * channels);
    ms.push_back((origin + frames / rate - e.t) * 1000.0);
  }
  return ms;
}

// The time sample 0 of a file written as its stream went, taken as the earliest any of its
// writes allows: each write's time less the duration of what the file then held.
double StreamOrigin(const std::vector<FileEvent>& events, size_t headerBytes, int rate, int channels) {
  double origin = 0;
  bool any = false;
  for (const FileEvent& e : events) {
    if (!(e.mask & IN_MODIFY) || e.size <= static_cast<int64_t>(headerBytes)) continue;
    const double frames = static_cast<double>(e.size - static_cast<int64_t>(headerBytes)) / (2.0 * channels);
    const double o = e.t - frames / rate;
    if (!any || o < origin) origin = o;
    any = true;
  }
  return any ? origin : 0;
}

// ---- processes ----

class Process {
 public:
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& output) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("VYR_", 0) != 0 &&
          v.rfind("VYRCC_", 0) != 0)
        envText.push_back(v);
    }
    std::vector<char*> env;
    for (auto& v : envText) env.push_back(v.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }
  // The exit status, or -1 when it did not end within `ms`.
  int Wait(int ms) {
    if (pid_ <= 0) return exit_;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return exit_;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Process() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (Wait(3000) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait(3000);
      }
    }
  }

 private:
  pid_t pid_ = -1;
  int exit_ = -1;
};

bool WaitFor(const std::function<bool()>& done, int ms) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int FreeUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    const int port = ntohs(a.sin_port);
    if (port > 1024 && port < 65000) return port;
  }
  return 0;
}

std::string ScratchFolder() {
  char pattern[] = "/tmp/vyrcc-bench-latency-XXXXXX";
  return mkdtemp(pattern) ? pattern : "";
}

// ---- the wire ----

// What left on loopback: tshark writes the call's UDP to a capture file while it runs.
class WireCapture {
 public:
  bool Start(const std::string& dir) {
    file_ = dir + "/wire.pcap";
    if (!tshark_.Start({"tshark", "-i", "lo", "-f", "udp", "-w", file_}, {}, dir + "/tshark.txt")) return false;
    // tshark says so once it captures.
    return WaitFor([&] { return ReadText(dir + "/tshark.txt").find("Capturing on") != std::string::npos; }, 30000);
  }
  // Stops the capture; every burst found in an RTP stream of PCMU, as (the time the packet
  // carrying its first loud sample left, the samples that followed that sample in the packet).
  std::vector<std::pair<double, int>> Bursts() {
    tshark_.Stop();
    const std::string fields = file_ + ".txt";
    Process read;
    if (!read.Start({"sh", "-c",
                     "exec tshark -r '" + file_ +
                         "' -o rtp.heuristic_rtp:TRUE -Y 'rtp.p_type == 0' -T fields -e frame.time_epoch -e "
                         "rtp.ssrc -e rtp.timestamp -e rtp.payload"},
                    {}, fields) ||
        read.Wait(120000) != 0)
      return {};
    // Per stream: its packets in order of leaving.
    std::map<std::string, std::vector<std::pair<double, std::string>>> streams;
    std::istringstream in(ReadText(fields));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::istringstream cells(line);
      for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
      if (f.size() < 4 || f[3].empty()) continue;
      // Hexadecimal, with or without a colon between bytes.
      std::string hex, payload;
      for (char c : f[3])
        if (c != ':') hex.push_back(c);
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        payload.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      streams[f[1]].push_back({std::stod(f[0]), payload});
    }
    // The stream that carries the bursts (the other side says nothing).
    std::vector<std::pair<double, int>> best;
    for (const auto& [ssrc, packets] : streams) {
      std::vector<std::pair<double, int>> found;
      int64_t position = 0, lastLoud = -1000000;
      for (const auto& [t, payload] : packets) {
        for (size_t i = 0; i < payload.size(); ++i, ++position) {
          if (std::abs(MuLaw(static_cast<uint8_t>(payload[i]))) < 2750) continue;
          if (position - lastLoud >= 2400) found.push_back({t, static_cast<int>(payload.size() - i)});
          lastLoud = position;
        }
      }
      if (found.size() > best.size()) best = found;
    }
    return best;
  }

 private:
  static int MuLaw(uint8_t b) {
    b = static_cast<uint8_t>(~b);
    const int magnitude = ((((b & 0x0F) << 3) + 0x84) << ((b >> 4) & 7)) - 0x84;
    return (b & 0x80) ? -magnitude : magnitude;
  }
  Process tshark_;
  std::string file_;
};

// ---- the figures ----

struct Figures {
  std::vector<double> delaysMs;    // mouth to ear
  std::vector<double> fromWireMs;  // from the packet's leaving to the ear
  std::vector<double> queuedMs;    // the playout device's queue, at each write
  int gaps = 0;
  std::string problem;
};

// Each burst heard at sample k of `heard` (whose sample 0 sounded at `heardOrigin`) against the
// last burst that left on the wire before it: said when the packet left, less the samples that
// followed the burst's onset in it (the packet leaves as its last sample is taken).
void Measure(const Sound& heard, double heardOrigin, const std::vector<std::pair<double, int>>& wire, Figures* f) {
  for (size_t k : Onsets(heard.samples, heard.rate)) {
    const double t = heardOrigin + static_cast<double>(k) / heard.rate;
    double left = -1, said = -1;
    for (const auto& [sent, after] : wire) {
      if (sent > t) break;
      left = sent, said = sent - after / 8000.0;
    }
    if (left < 0) continue;
    f->delaysMs.push_back((t - said) * 1000.0);
    f->fromWireMs.push_back((t - left) * 1000.0);
    if (std::getenv("VYR_BENCH_VERBOSE"))
      fprintf(stderr, "heard %.4f, left %.4f, said %.4f: %.1f ms\n", t, left, said, (t - said) * 1000.0);
    if (HasGap(heard.samples, k, heard.rate)) ++f->gaps;
  }
}

void Report(benchmark::State& state, Figures& f) {
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  if (f.delaysMs.empty()) {
    state.SkipWithError("no burst was heard");
    return;
  }
  std::sort(f.delaysMs.begin(), f.delaysMs.end());
  state.counters["median_ms"] = f.delaysMs[f.delaysMs.size() / 2];
  state.counters["min_ms"] = f.delaysMs.front();
  state.counters["max_ms"] = f.delaysMs.back();
  std::sort(f.fromWireMs.begin(), f.fromWireMs.end());
  state.counters["from_wire_median_ms"] = f.fromWireMs[f.fromWireMs.size() / 2];
  if (!f.queuedMs.empty()) {
    std::sort(f.queuedMs.begin(), f.queuedMs.end());
    state.counters["device_queue_median_ms"] = f.queuedMs[f.queuedMs.size() / 2];
  }
  state.counters["bursts"] = static_cast<double>(f.delaysMs.size());
  state.counters["gaps"] = f.gaps;
}

// ---- the container ----

// A line without a registrar: it listens on its port; the caller calls the callee as soon as
// it listens, talks for a while and hangs up; the callee answers. Both speak PCMU only.
const char* kCallApp = R"JS(
var role = '@ROLE@';
var notes = [];
var line = null, call = null;
function note(text) {
  notes.push(text);
  VYRCC.VYRWriteTextFile('C:@FOLDER@/notes.txt', notes.join('\n') + '\n', 0);
}
function finish(code) {
  note('exit:' + code);
  VYRCC.VYRCCSetExitCode(code);
  setTimeout(function () { VYRCC.VYRCCExit(code); }, 300);
}
function start() {
  VYRCC.VYRSetApplicationAsReady();
  line = new VYRSIP();
  line.User = role;
  line.DisplayName = role;
  line.AuthenticationUser = role;
  line.RegisterExpiration = 0;
  line.ProxyLocalPort = @PORT@;
  line.SetCodecs('', 0);
  line.SetCodecs('PCMU,0,8000', 1);
  note('listener:' + line.StartListener(0));
  setTimeout(function () { finish(3); }, 60000);
}
function VYROnSIPLocalConnect(l) {
  note('listening');
  if (role != 'caller') return;
  setTimeout(function () {
    call = new VYRSIP(line);
    note('invite:' + call.Invite('sip:callee@127.0.0.1:@PEER_PORT@', 0)[0]);
  }, 0);
}
function VYROnSIPInvite(l) {
  if (role == 'caller') return true;
  call = l[0];
  setTimeout(function () { note('accept:' + call.AcceptInvite(0)); call.Focus = true; }, 0);
  return true;
}
function VYROnAcceptSIPInvite(l) { note('answered'); call.Focus = true; }
function VYROnRTPStartStreaming(l) {
  note('streaming:' + l[1]);
  if (l[1] == 1 && role == 'caller') setTimeout(function () { note('hangup:' + call.FinalizeSession(0, 0)); }, @TALK_MS@);
}
function VYROnSIPInviteFinalized(l) { note('finalized'); setTimeout(function () { finish(0); }, 200); }
function VYROnSIPError(l) { note('error:' + l[2]); }
)JS";

std::string Replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
  return text;
}

void MakeSide(const std::string& folder, const std::string& role, const std::string& id, int port, int peerPort) {
  fs::create_directories(folder + "/run");
  const std::map<std::string, std::string> values{{"@ROLE@", role},
                                                  {"@FOLDER@", folder},
                                                  {"@PORT@", std::to_string(port)},
                                                  {"@PEER_PORT@", std::to_string(peerPort)},
                                                  {"@TALK_MS@", std::to_string(kTalkMs)}};
  WriteText(folder + "/app.js", Replaced(kCallApp, values));
  WriteText(folder + "/Loader.html", "<html><head><title>Latency " + role +
                                         "</title><script language=\"javascript\" src=\"app.js\"></script></head>"
                                         "<body onload=\"start()\"></body></html>\n");
  WriteText(folder + "/Loader.def",
            "application\n\tname: Latency " + role + "\n\tversion: 1.0.0.0\n\tid: " + id + "\n");
}

bool StartContainer(Process& p, const std::string& folder, const std::string& mic) {
  return p.Start({VYR_VYRCC, "log(" + folder + "/vyrcc.log)", folder + "/Loader.html"},
                 {"XDG_RUNTIME_DIR=" + folder + "/run", "VYR_AUDIO_BACKEND=file", "VYR_AUDIO_CAPTURE_WAV=" + mic,
                  "VYR_AUDIO_PLAYOUT_WAV=" + folder + "/playout.wav"},
                 folder + "/console.txt");
}

Figures ContainerCall(const std::string& dir) {
  Figures f;
  const std::string caller = dir + "/caller", callee = dir + "/callee", mic = caller + "/mic.wav";
  const int callerPort = FreeUdpPort(), calleePort = FreeUdpPort();
  MakeSide(caller, "caller", "0x5201", callerPort, calleePort);
  MakeSide(callee, "callee", "0x5202", calleePort, callerPort);
  WriteWav(mic, Bursts(48000), 48000);
  WriteWav(callee + "/silence.wav", std::vector<int16_t>(48000), 48000);
  Watcher watch({callee});
  WireCapture wire;
  if (!wire.Start(dir)) return f.problem = "tshark does not capture: " + ReadText(dir + "/tshark.txt"), f;
  Process a, b;
  if (!StartContainer(b, callee, callee + "/silence.wav")) return f.problem = "the callee did not start", f;
  if (!WaitFor([&] { return ReadText(callee + "/notes.txt").find("listening") != std::string::npos; }, 60000))
    return f.problem = "the callee does not listen: " + ReadText(callee + "/console.txt"), f;
  if (!StartContainer(a, caller, mic)) return f.problem = "the caller did not start", f;
  const int ra = a.Wait(120000), rb = b.Wait(60000);
  if (ra != 0 || rb != 0)
    return f.problem = "the call did not end well: caller " + std::to_string(ra) + ", callee " + std::to_string(rb) +
                       "\n" + ReadText(caller + "/notes.txt") + ReadText(callee + "/notes.txt"),
           f;
  const std::vector<std::pair<double, int>> said = wire.Bursts();
  if (said.empty()) return f.problem = "no burst was seen on the wire", f;
  Sound heard;
  if (!ReadWav(callee + "/playout.wav", &heard)) return f.problem = "no playout file", f;
  const double heardOrigin = FirstSamplesWritten(watch.Events(callee + "/playout.wav"), heard.dataOffset);
  if (heardOrigin == 0) return f.problem = "the playout file was not seen written", f;
  Measure(heard, heardOrigin, said, &f);
  f.queuedMs = QueuedAhead(watch.Events(callee + "/playout.wav"), heard.dataOffset, heardOrigin, heard.rate,
                           heard.channels);
  return f;
}

// Calls `call` once per iteration, each in a scratch folder (kept when it went wrong, or with
// VYR_BENCH_VERBOSE), and reports the figures of all of them together.
void RunCalls(benchmark::State& state, Figures (*call)(const std::string&)) {
  Figures all;
  for (auto _ : state) {
    const std::string dir = ScratchFolder();
    Figures f = call(dir);
    all.delaysMs.insert(all.delaysMs.end(), f.delaysMs.begin(), f.delaysMs.end());
    all.fromWireMs.insert(all.fromWireMs.end(), f.fromWireMs.begin(), f.fromWireMs.end());
    all.queuedMs.insert(all.queuedMs.end(), f.queuedMs.begin(), f.queuedMs.end());
    all.gaps += f.gaps;
    if (!f.problem.empty()) all.problem = f.problem + " (kept in " + dir + ")";
    if (std::getenv("VYR_BENCH_VERBOSE")) fprintf(stderr, "kept in %s\n", dir.c_str());
    if (f.problem.empty() && !std::getenv("VYR_BENCH_VERBOSE")) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
  Report(state, all);
}

void BM_MouthToEar_Container(benchmark::State& state) { RunCalls(state, ContainerCall); }
BENCHMARK(BM_MouthToEar_Container)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- the yardstick ----

// baresip as `user` on 127.0.0.1:port, PCMU only, saying `mic`, writing its streams (encoder
// input, decoder output) into `folder`; with `dial` it calls that address as it starts. It ends
// by itself after `seconds`, hanging up a call it still has.
bool StartBaresip(Process& p, const std::string& folder, const std::string& user, int port, const std::string& mic,
                  const std::string& dial, int seconds) {
  fs::create_directories(folder);
  const int rtp = FreeUdpPort() & ~1;
  WriteText(folder + "/config", "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" +
                                    std::to_string(port) + "\naudio_source aufile," + mic +
                                    "\naudio_player alsa,null\naudio_alert alsa,null\nrtp_ports " +
                                    std::to_string(rtp) + "-" + std::to_string(rtp + 19) +
                                    "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\n"
                                    "module alsa.so\nmodule sndfile.so\nmodule_app account.so\nmodule_app menu.so\n"
                                    "snd_path " +
                                    folder + "\n");
  WriteText(folder + "/accounts", "<sip:" + user + "@127.0.0.1:" + std::to_string(port) +
                                      ">;regint=0;answermode=auto;audio_codecs=PCMU\n");
  std::vector<std::string> args{"baresip", "-4", "-f", folder, "-t", std::to_string(seconds)};
  if (!dial.empty()) args.insert(args.end(), {"-e", "/dial " + dial});
  return p.Start(args, {}, folder + "/baresip.log");
}

Figures BaresipCall(const std::string& dir) {
  Figures f;
  const std::string caller = dir + "/caller", callee = dir + "/callee", mic = dir + "/mic.wav";
  WriteWav(mic, Bursts(8000), 8000);
  WriteWav(dir + "/silence.wav", std::vector<int16_t>(8000 * 60), 8000);
  fs::create_directories(caller);
  fs::create_directories(callee);
  Watcher watch({callee});
  WireCapture wire;
  if (!wire.Start(dir)) return f.problem = "tshark does not capture: " + ReadText(dir + "/tshark.txt"), f;
  const int calleePort = FreeUdpPort();
  Process a, b;
  if (!StartBaresip(b, callee, "callee", calleePort, dir + "/silence.wav", "", kTalkMs / 1000 + 20))
    return f.problem = "baresip did not start", f;
  if (!WaitFor([&] { return ReadText(callee + "/baresip.log").find("ready") != std::string::npos; }, 30000))
    return f.problem = "baresip is not ready: " + ReadText(callee + "/baresip.log"), f;
  if (!StartBaresip(a, caller, "caller", FreeUdpPort(), mic, "sip:callee@127.0.0.1:" + std::to_string(calleePort),
                    kTalkMs / 1000 + 2))
    return f.problem = "baresip did not start", f;
  a.Wait(60000);
  // The callee has closed its files once it logs the call's end.
  WaitFor([&] { return ReadText(callee + "/baresip.log").find("terminated") != std::string::npos; }, 30000);
  b.Stop();
  const std::vector<std::pair<double, int>> said = wire.Bursts();
  if (said.empty()) return f.problem = "no burst was seen on the wire", f;
  const std::vector<std::string> dec = watch.Seen(callee, "-dec.wav");
  Sound heard;
  if (dec.size() != 1 || !ReadWav(dec[0], &heard))
    return f.problem = "baresip's decoded stream is missing: " + ReadText(callee + "/baresip.log"), f;
  const double heardOrigin = StreamOrigin(watch.Events(dec[0]), heard.dataOffset, heard.rate, heard.channels);
  if (heardOrigin == 0) return f.problem = "baresip's decoded stream was not seen written", f;
  Measure(heard, heardOrigin, said, &f);
  return f;
}

void BM_MouthToEar_Baresip(benchmark::State& state) { RunCalls(state, BaresipCall); }
BENCHMARK(BM_MouthToEar_Baresip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
