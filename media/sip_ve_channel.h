// A call's link to one voice-engine channel: which holder, which channel, which sides run,
// the codec the call sends with, and the call's two frame processors. Every operation checks
// the engine interface it needs and the channel number first and answers -1 without them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/coding/codec_inst.h"
#include "media/voice_engine_holder.h"

struct SIPTransaction;

namespace media {

class SIPVEProcessInput;
class SIPVEProcessOutput;
struct CallMedia;

class SIPVEChannel {
 public:
  SIPVEChannel();
  ~SIPVEChannel();
  SIPVEChannel(const SIPVEChannel&) = delete;
  SIPVEChannel& operator=(const SIPVEChannel&) = delete;

  int Initialize();
  // sharePorts: the call's reservation still holds the port and the one above it (see
  // SIPHandOverMediaPorts).
  int SetLocalReceiver(int port, const char* address, bool sharePorts = false);
  int GetLocalReceiver(int& port, int& rtcpPort, char address[64]);
  int SetSendDestination(const char* address, int port);
  int GetSendDestination(int& port, char address[64], int& sourcePort, int& rtcpPort);
  // The processors are made for `owner` (the call's media state); enabling twice is refused.
  int EnableExternalMediaProcessing(bool enable, const std::weak_ptr<SIPTransaction>& call = {},
                                    CallMedia* owner = nullptr);
  int SetDTMFPayloadType(int payloadType);
  int SendDTMF(int event);
  int StartNetwork();
  int StopNetwork();
  int StartPlayout();
  int StopPlayout();
  int SetOnHold(bool enable);
  // Stops (true) or lets (false) what the channel sends while it keeps playing: the peer
  // said it receives nothing.
  int SetSendOnHold(bool enable);
  int Finalize();
  int LastError();
  // 1 and the engine's record when found, 0 not found, -1 without a codec interface.
  int FindCodec(const char* name, int frequency, engine::CodecInst* out);
  int ApplyConferenceProcessing(bool conference);
  int GetMicVolume();
  int SetMicVolume(uint32_t level);
  // The codec and the format parameters the peer gave it; both reach the engine when the
  // network starts.
  void SetSendCodec(const engine::CodecInst& codec, std::string_view formatParameters = {}) {
    sendCodec = codec;
    sendFormatParameters.assign(formatParameters);
    sendCodecSet = 1;
  }

  VoiceEngineHolder* holder;
  std::atomic<int32_t> channelCreated{0};
  std::atomic<int32_t> receiving{0};
  std::atomic<int32_t> sending{0};
  std::atomic<int32_t> playing{0};
  int32_t channel = -1;
  // While the channel sends `codec`: hands it new format parameters. 0 when applied or when
  // there is nothing running to apply them to; the engine's result otherwise.
  int ApplyFormatParameters(const engine::CodecInst& codec, const std::string& formatParameters);

  engine::CodecInst sendCodec;
  std::string sendFormatParameters;
  int32_t sendCodecSet = 0;
  std::unique_ptr<SIPVEProcessInput> input;
  std::unique_ptr<SIPVEProcessOutput> output;

 private:
  bool HasBase() const { return holder != nullptr && holder->base != nullptr && channel != -1; }
};

}  // namespace media
