// Where the speaker's 10 ms requests fall against the packets' coming. A packet waits in the
// jitter buffer from its coming until the speaker next asks for audio: nothing when the
// request follows just after, almost 10 ms when it came just after the previous one. The two
// clocks keep their phase (on one machine exactly, between two nearly), so that wait is paid
// by every packet of the call. The requests can be moved sooner, never later: the device plays
// less of what it has queued, once. This keeps the waits of a steady stream of packets, and
// when every packet of a run has waited more than a small margin, and what plays is quiet (the
// frames not played are not missed), says how far sooner the requests should come.
// It never moves the other way: a request that comes too soon only makes a packet wait a
// request more, as any phase may, and the next runs bring it back.
#pragma once

#include <cstdint>

namespace engine::voe {

class PlayoutPhase {
 public:
  // What every packet is left to wait: a packet held up a little more than its run showed
  // still comes before its request.
  static constexpr uint64_t kMarginUs = 2000;
  // A run is this many packets (half a second of 20 ms packets); their waits differ by no
  // more than kSteadyUs in a steady stream. A jittery network's packets, or a busy machine's,
  // are left as they come: a run of them that looks steady by chance is unlikely that long.
  static constexpr int kRunPackets = 25;
  static constexpr uint64_t kSteadyUs = 2000;
  // Moves of less are not worth a jump in what plays.
  static constexpr uint64_t kLeastMoveUs = 1000;
  // A wait longer than this is no phase: the device or the network was held up.
  static constexpr uint64_t kLongestWaitUs = 20000;
  // Requests this far apart belong to another playout (stopped and started): all is new.
  static constexpr uint64_t kNewPlayoutUs = 100000;
  // A block whose samples all lie within this (about -42 dBFS) is quiet.
  static constexpr int kQuietPeak = 256;

  // A request for playout at `now_us`; `came_us` are the times the packets came that were
  // put in the jitter buffers since the previous request. True when the requests should come
  // sooner: Move then says by how much.
  bool OnRequest(uint64_t now_us, const uint64_t* came_us, int count);
  // After OnRequest answered true: how many microseconds sooner the requests should come from
  // now on, given whether the block just handed out is quiet (0: not now).
  uint64_t Move(bool quiet);
  // The device cannot move its requests: nothing more is asked of it in this playout.
  void Refused() { refused_ = true; }

 private:
  void NewRun() {
    run_ = 0;
    least_ = UINT64_MAX;
    most_ = 0;
  }
  uint64_t last_request_us_ = 0;
  bool refused_ = false;
  int run_ = 0;
  uint64_t least_ = UINT64_MAX, most_ = 0;  // of the waits in the run
};

}  // namespace engine::voe
