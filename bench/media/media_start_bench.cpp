// Media start of an answered call: from the agreed session description to playout running
// (channel, receiver, destination, hooks, network and playout), which is what a 200 waits for
// before its ACK goes out when the caller starts media on the answer. Each pass also takes the
// session down again, outside the timing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/media/idle_device.h"
#include "engine/voice/module_runner.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "media/media_session.h"
#include "sip/sip_media_link.h"

namespace {

using bench::IdleDevice;

void BM_MediaStartOnAnswer(benchmark::State& state) {
  engine::voe::ManualModuleRunner runner;
  IdleDevice device;
  media::VoiceEngineHolder holder;
  media::VoiceEngineHolderOptions options;
  options.config.runner = &runner;
  options.device = &device;
  holder.Initialize(options);
  media::SetMediaContainerEventSink([](uint32_t, std::string_view) {});
  media::MediaSessionTiming timing;
  timing.pause = [] { std::this_thread::yield(); };
  media::SetMediaSessionTiming(timing);
  engine::CodecInst pcmu;
  {
    media::SIPVEChannel probe;
    probe.holder = &holder;
    probe.FindCodec("PCMU", 8000, &pcmu);
    probe.holder = nullptr;
  }
  uint32_t serial = 1;
  int port = 42000;
  for (auto _ : state) {
    state.PauseTiming();
    auto call = std::make_shared<SIPTransaction>();
    call->Serial = call->InstanceId = serial++;
    call->Alive = true;
    call->Settings.Container = 9990;
    call->MediaChannel = std::make_shared<SIPMediaChannel>();
    call->MediaChannel->SendCodec = pcmu;
    call->MediaChannel->CodecChosen = 1;
    call->MediaAddress.Set("127.0.0.1");
    call->MediaPort = port;
    call->Msg.AnswerSDP.ConnectionAddress.Set("127.0.0.1");
    call->Msg.AnswerSDP.MediaPort = port + 2;
    port = port >= 42400 ? 42000 : port + 4;
    media::CallMediaFor(call)->channel.holder = &holder;
    state.ResumeTiming();
    benchmark::DoNotOptimize(media::SIPStartMediaSession(1, call));
    state.PauseTiming();
    SIPStopMediaSession(call);
    while (media::SIPMediaSessionCount() != 0) std::this_thread::yield();
    media::CallMediaFor(call)->channel.holder = nullptr;
    call->Alive = false;
    state.ResumeTiming();
  }
  media::SetMediaSessionTiming({});
  media::SetMediaContainerEventSink(nullptr);
  holder.Terminate();
}
BENCHMARK(BM_MediaStartOnAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
