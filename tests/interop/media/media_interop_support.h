// What the media interop tests share: a Kamailio registrar on a loopback port the test picks,
// 16-bit sound read back from raw and WAV files, and the check that one recording holds the
// speech of another, found piece by piece.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/interop/sip/peers.h"
#include "tests/sip/agent/agent_fixture.h"
#include "tests/support/tone_power.h"

namespace interop {

inline std::string SipData(const std::string& name) {
  return std::string(VYR_SOURCE_DIR) + "/tests/interop/sip/data/" + name;
}
inline std::string MediaData(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/" + name; }
inline std::string SpeechFile() { return std::string(VYR_SOURCE_DIR) + "/tests/media/data/speech8k.raw"; }

inline std::vector<int16_t> ReadPcm(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// A 16-bit PCM WAV file as it lies on disk: its format, and its samples read from the data
// chunk to the end of the file (a file whose header was never rewritten still reads whole)
// or to `trailerBytes` before it.
struct WavContent {
  int rate = 0;
  int channels = 0;
  int bits = 0;
  std::vector<int16_t> samples;  // interleaved
};
inline bool ReadWavFile(const std::string& path, WavContent* out, size_t trailerBytes = 0) {
  const std::string b = ReadFile(path);
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t at = 12;
  bool haveFormat = false;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const size_t size = u32(at + 4);
    if (id == "fmt " && at + 24 <= b.size()) {
      if (u16(at + 8) != 1) return false;
      out->channels = static_cast<int>(u16(at + 10));
      out->rate = static_cast<int>(u32(at + 12));
      out->bits = static_cast<int>(u16(at + 22));
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat || out->bits != 16) return false;
      const size_t from = at + 8;
      const size_t end = b.size() >= from + trailerBytes ? b.size() - trailerBytes : from;
      out->samples.resize((end - from) / 2);
      if (!out->samples.empty()) std::memcpy(out->samples.data(), b.data() + from, out->samples.size() * 2);
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// One channel of interleaved sound taken down to 8 kHz: the mean of each run of n samples
// (enough of a low-pass for audio that was a call's 8 kHz before). Empty for other rates.
inline std::vector<int16_t> Channel0At8k(const WavContent& w) {
  std::vector<int16_t> out;
  if (w.channels < 1 || w.rate < 8000 || w.rate % 8000 != 0) return out;
  const size_t n = static_cast<size_t>(w.rate / 8000), frame = static_cast<size_t>(w.channels);
  for (size_t i = 0; (i + n) * frame <= w.samples.size(); i += n) {
    int sum = 0;
    for (size_t k = 0; k < n; ++k) sum += w.samples[(i + k) * frame];
    out.push_back(static_cast<int16_t>(sum / static_cast<int>(n)));
  }
  return out;
}

// Highest normalised cross-correlation of `piece` against `recording` over every lag.
inline double BestCorrelation(const std::vector<int16_t>& piece, const std::vector<int16_t>& recording) {
  const size_t n = piece.size();
  if (recording.size() < n || n == 0) return 0;
  double pp = 0;
  for (int16_t v : piece) pp += double(v) * v;
  // Running energy of the recording's window.
  double rr = 0;
  for (size_t i = 0; i < n; ++i) rr += double(recording[i]) * recording[i];
  double best = 0;
  for (size_t lag = 0; lag + n <= recording.size(); ++lag) {
    if (lag > 0) {
      rr += double(recording[lag + n - 1]) * recording[lag + n - 1];
      rr -= double(recording[lag - 1]) * recording[lag - 1];
    }
    if (rr <= 1 || pp <= 0) continue;
    double pr = 0;
    for (size_t i = 0; i < n; ++i) pr += double(piece[i]) * recording[lag + i];
    best = std::max(best, pr / std::sqrt(pp * rr));
  }
  return best;
}

// Each piece of `speech` (100 ms by default) that is not a pause is looked for on its own in
// `recording` (a jitter buffer may stretch or shorten the stream where two clocks drift apart);
// the correlations found, sorted.
inline std::vector<double> PieceCorrelations(const std::vector<int16_t>& speech, const std::vector<int16_t>& recording,
                                             size_t pieceSamples = 800) {
  std::vector<double> found;
  for (size_t from = 0; from + pieceSamples <= speech.size(); from += pieceSamples) {
    std::vector<int16_t> piece(speech.begin() + from, speech.begin() + from + pieceSamples);
    double energy = 0;
    for (int16_t v : piece) energy += double(v) * v;
    if (std::sqrt(energy / piece.size()) < 300) continue;  // a pause, nothing to recognise
    found.push_back(BestCorrelation(piece, recording));
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline double Median(const std::vector<double>& sorted) { return sorted.empty() ? 0 : sorted[sorted.size() / 2]; }

// A Kamailio registrar with digest authentication on a loopback port, its subscribers in a
// SQLite table; started in `dir` and stopped with the object.
class Registrar {
 public:
  // `extraSubscribers` are "user:password" pairs added to the shared subscriber table;
  // `algorithm` is the digest algorithm of its challenges ("" for MD5, or "SHA-256").
  bool Start(const std::string& dir, const std::vector<std::string>& extraSubscribers = {},
             const std::string& algorithm = "") {
    const std::string db = dir + "/registrar.sqlite";
    std::vector<std::string> sqliteArgs{"sqlite3", db, ".read " + SipData("subscribers.sql")};
    for (const std::string& s : extraSubscribers) {
      const size_t colon = s.find(':');
      sqliteArgs.push_back("INSERT INTO subscriber (username, domain, password) VALUES ('" + s.substr(0, colon) +
                           "', '127.0.0.1', '" + s.substr(colon + 1) + "');");
    }
    ChildProcess sqlite;
    if (!sqlite.Start(sqliteArgs, dir + "/sqlite.out") || sqlite.Wait(10000) != 0) return false;
    port_ = FreeUdpPort();
    std::string cfg = ReadFile(SipData("registrar.cfg.in"));
    auto replace = [&](const std::string& what, const std::string& with) {
      for (size_t p; (p = cfg.find(what)) != std::string::npos;) cfg.replace(p, what.size(), with);
    };
    replace("@PORT@", std::to_string(port_));
    replace("@MODULES@", "/usr/lib/x86_64-linux-gnu/kamailio/modules/");
    replace("@DB@", db);
    replace("@ALGORITHM@", algorithm);
    WriteFile(dir + "/registrar.cfg", cfg);
    output_ = dir + "/registrar.out";
    if (!process_.Start({"kamailio", "-f", dir + "/registrar.cfg", "-DD", "-E", "-m", "32", "-M", "8", "-Y", dir, "-P",
                         dir + "/registrar.pid"},
                        output_))
      return false;
    agenttest::LoopbackPeer probe;
    for (int i = 0; i < 50; ++i) {
      probe.Send(Options(probe, "", "mediaprobe" + std::to_string(i)), port_);
      if (agenttest::StatusOf(probe.Receive(200)) == 200) return true;
    }
    return false;
  }
  int Port() const { return port_; }
  std::string Output() const { return ReadFile(output_); }
  // The status the registrar answers an OPTIONS for `user` with: 404 when it holds no binding
  // for the user (it relays the request to a binding it holds); 0 when nothing came back.
  int StatusForUser(const std::string& user) {
    agenttest::LoopbackPeer probe;
    static int serial = 0;
    probe.Send(Options(probe, user, "userprobe" + std::to_string(++serial)), port_);
    return agenttest::StatusOf(probe.Receive(10000));
  }

 private:
  // An OPTIONS from `probe` to the registrar itself (no user) or to one of its users.
  std::string Options(agenttest::LoopbackPeer& probe, const std::string& user, const std::string& id) const {
    const std::string target = (user.empty() ? "" : user + "@") + "127.0.0.1";
    return "OPTIONS sip:" + target + ":" + std::to_string(port_) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(probe.Port()) + ";branch=z9hG4bK" + id + "\r\nFrom: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:" +
           target + ">\r\nCall-ID: " + id + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  }

  ChildProcess process_;
  int port_ = 0;
  std::string output_;
};

// The strongest frequency of each 100 ms block that is not silence, searched from 100 Hz to
// 3500 Hz in 10 Hz steps.
inline std::vector<int> DominantFrequencies(const std::vector<int16_t>& x, int rate) {
  std::vector<int> found;
  const size_t block = static_cast<size_t>(rate / 10);
  for (size_t from = 0; from + block <= x.size(); from += block) {
    double energy = 0;
    for (size_t i = from; i < from + block; ++i) energy += static_cast<double>(x[i]) * x[i];
    if (std::sqrt(energy / block) < 200) continue;
    int best = 0;
    double bestPower = 0;
    for (int hz = 100; hz <= 3500; hz += 10) {
      const double p = TonePower(x.data() + from, block, hz, rate);
      if (p > bestPower) bestPower = p, best = hz;
    }
    found.push_back(best);
  }
  return found;
}

// How many of the blocks found carry `hz` (within 20 Hz) as their strongest frequency.
inline int BlocksAt(const std::vector<int>& found, int hz) {
  int n = 0;
  for (int f : found) n += std::abs(f - hz) <= 20;
  return n;
}

}  // namespace interop
