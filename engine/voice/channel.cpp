// Channel construction, hook-up to the engine, destruction, the packet path out and the
// network settings (receive sockets, destination, external transport, encryption, TOS).
#include <cstring>

#include "engine/coding/acm_codec_database.h"
#include "engine/voice/channel.h"
#include "engine/voice/file_recording.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/output_mixer.h"
#include "engine/voice/statistics.h"
#include "engine/voice/transmit_mixer.h"
#include "engine/voice/voe_errors.h"
#include "platform/text.h"

namespace engine::voe {

// Builds, wires up and tears down one voice channel, and carries its outgoing packets to the
// network. A channel made by CreateChannel needs SetEngineInformation and then Init, which refuses
// to run before it. The RTP/RTCP module hands packets to SendPacket and SendRTCPPacket, which
// copy, dump and, when encryption is on, encrypt them before passing them to transport_. That
// pointer names the channel's own UDP transport or an external one, and callback_lock_ guards
// changes to it and to the encryption hook. The socket settings act on the UDP transport and
// translate its last error into engine codes recorded through Error.
int32_t Channel::CreateChannel(Channel*& channel, int32_t channel_id, int32_t instance_id) {
  Trace::Add(kTraceMemory, kTraceVoice, VoEId(instance_id, channel_id),
             "Channel::CreateChannel(channelId=%d, instanceId=%d)", channel_id, instance_id);
  // The nothrow form turns a failed allocation of the channel itself into null. The parts made by
  // the constructor are checked later: acm_ and udp_ by SetEngineInformation, rx_apm_ by Init.
  channel = new (std::nothrow) Channel(channel_id, instance_id);
  if (!channel) {
    Trace::Add(kTraceMemory, kTraceVoice, VoEId(instance_id, channel_id),
               "Channel::CreateChannel() unable to allocate memory for channel");
    return -1;
  }
  return 0;
}

// The module id packs the instance above the low 16 bits: instance 1, channel 3 gives 65536 + 3 =
// 65539. No packet can leave yet, as the RTP/RTCP module follows in SetEngineInformation and
// transport_ is pointed at udp_ in Init.
Channel::Channel(int32_t channel_id, int32_t instance_id)
    : instance_id_(instance_id),
      channel_id_(channel_id),
      module_id_((instance_id << 16) + channel_id),
      dtmf_generator_(module_id_) {
  acm_ = AudioCodingModuleImpl::Create(module_id_);
  uint8_t threads = 1;
  udp_ = UdpTransport::Create(module_id_, threads);
  dtmf_queue_.ResetDtmf();
  dtmf_generator_.Init();
  output_level_.Clear();
  rx_apm_ = AudioProcessingAdapter::Create();
  rtp_dump_in_ = std::make_unique<RtpDumpImpl>();
  rtp_dump_out_ = std::make_unique<RtpDumpImpl>();
}

// Returns -1 whatever the code, so callers can record and fail in one return statement. Before
// SetEngineInformation there is nowhere to record, and only the -1 remains.
int32_t Channel::Error(int32_t code, TraceLevel level, const char* message) const {
  if (statistics_) statistics_->SetLastError(code, level, message);
  return -1;
}

// Everything passed in is borrowed and kept as a pointer, so it has to outlive the channel; the
// destructor still calls the runner.
int32_t Channel::SetEngineInformation(Statistics& statistics, OutputMixer& output_mixer,
                                      TransmitMixer& transmit_mixer, ModuleRunner& runner,
                                      VoiceDeviceModule* device, RtpClock* clock, VoiceEngineObserver* observer,
                                      std::recursive_mutex* callback_lock) {
  statistics_ = &statistics;
  output_mixer_ = &output_mixer;
  transmit_mixer_ = &transmit_mixer;
  runner_ = &runner;
  device_ = device;
  engine_observer_ = observer;
  engine_callback_lock_ = callback_lock;
  // The RTP/RTCP module is made here rather than at construction so it uses the engine's clock.
  RtpRtcpSettings settings;
  settings.id = module_id_;
  settings.audio = true;
  settings.clock = clock;
  // The channel is the module's sink for incoming data, messages and feedback as well as its way
  // out. The module holds these plain pointers, so it must be destroyed no later than the channel.
  settings.incoming_data = this;
  settings.incoming_messages = this;
  settings.rtcp_feedback = this;
  settings.audio_messages = this;
  settings.outgoing_transport = this;
  rtp_.reset(RtpRtcp::CreateRtpRtcp(settings));
  // The condition covers all three pointers: a missing ACM or UDP transport from the constructor
  // is first reported here.
  return rtp_ && acm_ && udp_ ? 0 : -1;
}

int32_t Channel::Init() {
  if (!statistics_ || !runner_ || !rtp_) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::Init() must call SetEngineInformation() first");
    return -1;
  }
  if (runner_->RegisterModule(rtp_.get()) != 0 || runner_->RegisterModule(udp_) != 0)
    return Error(VE_CANNOT_INIT_CHANNEL, kTraceError, "Channel::Init() modules not registered");
  // Tells the destructor that both modules are on the runner and have to be taken off.
  registered_with_runner_ = true;
  if (acm_->InitializeReceiver() != 0 || acm_->SetDtmfPlayoutStatus(true) != 0 || acm_->InitializeSender() != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "Channel::Init() unable to initialize the ACM - 1");
  if (rtp_->SetTelephoneEventStatus(false, true, true) != 0 || rtp_->SetRTCPStatus(kRtcpCompound) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "Channel::Init() RTP/RTCP module not initialized");
  // From here the ACM holds a pointer to this channel; the destructor clears it before the modules
  // go.
  if (acm_->RegisterTransportCallback(this) != 0)
    return Error(VE_CANNOT_INIT_CHANNEL, kTraceError, "Channel::Init() callbacks not registered");

  // Makes the database's codecs known to the RTP receiver. An entry that cannot be read is skipped
  // and one that is refused only leaves a warning, so a single codec cannot stop the channel from
  // starting.
  for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
    CodecInst codec;
    if (ACMCodecDB::Codec(i, codec) != 0) continue;
    if (rtp_->RegisterReceivePayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq,
                                     static_cast<uint8_t>(codec.channels), codec.rate) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
                 "Channel::Init() unable to register %s (%d/%d/%d/%d) to RTP/RTCP receiver", codec.plname,
                 codec.pltype, codec.plfreq, codec.channels, codec.rate);
    }
    // Mono PCMU becomes the send codec that a new channel starts with.
    if (platform::EqualsNoCase(codec.plname, "PCMU") && codec.channels == 1) {
      SetSendCodec(codec);
    } else if (platform::EqualsNoCase(codec.plname, "telephone-event")) {
      // Telephone events are registered for sending with the RTP module and for receiving with the
      // ACM. The second step is tried only if the first succeeds, and one warning stands for
      // either failure.
      if (rtp_->RegisterSendPayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq, 0, 0) != 0 ||
          acm_->RegisterReceiveCodec(codec) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
                   "Channel::Init() failed to register outband 'telephone-event' (%d/%d) correctly", codec.pltype,
                   codec.plfreq);
    } else if (platform::EqualsNoCase(codec.plname, "CN")) {
      // CN is needed in three places: the ACM must produce it, the ACM must decode it, and the RTP
      // module must know its payload type for sending.
      if (acm_->RegisterSendCodec(codec) != 0 || acm_->RegisterReceiveCodec(codec) != 0 ||
          rtp_->RegisterSendPayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq, 1, 0) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
                   "Channel::Init() failed to register CN (%d/%d) correctly - 1", codec.pltype, codec.plfreq);
    } else if (platform::EqualsNoCase(codec.plname, "RED")) {
      // RED is set up for receiving only; nothing here registers it as a send payload.
      if (acm_->RegisterReceiveCodec(codec) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
                   "Channel::Init() failed to register RED (%d/%d) correctly", codec.pltype, codec.plfreq);
    }
  }
  // The release order pairs with an acquire load: a reader that sees the new count also sees the
  // registrations made above.
  receive_payloads_changed_.fetch_add(1, std::memory_order_release);
  {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    // The channel starts on its own sockets; RegisterExternalTransport can replace them as long as
    // none has been initialized.
    transport_ = udp_;
  }
  if (!rx_apm_)
    return Error(VE_NO_MEMORY, kTraceCritical, "Channel::Init() failed to create the far-end AudioProcessing module");
  // High-pass filter, noise suppression and gain control all start switched off for received
  // audio. Level and mode are still set first, so that enabling a stage later finds them in place.
  // A failure here is only recorded as a warning and Init still succeeds.
  if (rx_apm_->EnableHighPassFilter(false) != 0)
    statistics_->SetLastError(VE_APM_ERROR, kTraceWarning,
                              "Channel::Init() failed to set the high-pass filter for far-end AP module");
  if (rx_apm_->SetNoiseSuppressionLevel(1) != 0 || rx_apm_->EnableNoiseSuppression(false) != 0)
    statistics_->SetLastError(VE_APM_ERROR, kTraceWarning, "Init() failed to set noise reduction state for far-end AP module");
  if (rx_apm_->SetGainControlMode(AudioProcessingAdapter::kAdaptiveDigital) != 0 || rx_apm_->EnableGainControl(false) != 0)
    statistics_->SetLastError(VE_APM_ERROR, kTraceWarning, "Init() failed to set AGC state for far-end AP module");
  return 0;
}

Channel::~Channel() {
  Trace::Add(kTraceMemory, kTraceVoice, VoEId(instance_id_, channel_id_), "Channel::~Channel() - dtor");
  {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    // Cleared under the lock before anything stops, so code that takes callback_lock_ from now on
    // finds no external media object to call.
    input_media_ = output_media_ = nullptr;
  }
  StopSend();
  StopReceiving();
  StopPlayout();
  {
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    // Walks the addresses of the two members, not copies, so that each pointer can be set to null
    // once its player is gone. The callback is removed before the player stops, which keeps the
    // stop from calling back into a channel that is being destroyed.
    for (FilePlayer** player : {&input_file_player_, &output_file_player_}) {
      if (!*player) continue;
      (*player)->SetFileCallback(nullptr);
      (*player)->StopPlayingFile();
      FilePlayer::DestroyFilePlayer(*player);
      *player = nullptr;
    }
    output_file_recording_ = false;
    DestroyFileRecorder(output_file_recorder_);
  }
  // The ACM is cut off from the channel first, because a frame it delivered later would head for
  // an RTP module about to be deleted.
  if (acm_) acm_->RegisterTransportCallback(nullptr);
  // The runner has to let go of both modules before they are destroyed, or its next round would
  // use freed objects.
  if (runner_ && registered_with_runner_) {
    runner_->DeRegisterModule(udp_);
    runner_->DeRegisterModule(rtp_.get());
  }
  // The transport's workers may still be delivering: they are waited for before the modules go.
  if (udp_) UdpTransport::Destroy(udp_);
  udp_ = nullptr;
  // Goes after the transport, since incoming packets are delivered through the channel into this
  // module.
  rtp_.reset();
  acm_.reset();
}

// The sockets can be set up only while the channel neither sends nor receives, and not while an
// external transport carries the packets. The channel passes itself as the receiver of what the
// sockets deliver.
int32_t Channel::SetLocalReceiver(uint16_t rtp_port, uint16_t rtcp_port, const char* ip, const char* multicast_ip,
                                  bool share_ports) {
  if (external_transport_)
    return Error(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, "SetLocalReceiver() conflict with external transport");
  if (sending_) return Error(VE_ALREADY_SENDING, kTraceError, "SetLocalReceiver() already sending");
  if (receiving_) return Error(VE_ALREADY_LISTENING, kTraceError, "SetLocalReceiver() already receiving");
  if (udp_->InitializeReceiveSockets(this, rtp_port, ip, multicast_ip, rtcp_port, share_ports) != 0) {
    // The transport reports only that it failed; the reason is fetched separately and mapped to an
    // engine code. Reasons without a case of their own become a general socket error.
    switch (udp_->LastError()) {
      case kFailedToBindPort:
        return Error(VE_BINDING_SOCKET_TO_LOCAL_ADDRESS_FAILED, kTraceError, "SetLocalReceiver() binding failed");
      case kIpAddressInvalid: return Error(VE_INVALID_IP_ADDRESS, kTraceError, "SetLocalReceiver() invalid IP address");
      case kSocketInvalid: return Error(VE_SOCKET_ERROR, kTraceError, "SetLocalReceiver() invalid socket");
      case kPortInvalid: return Error(VE_INVALID_PORT_NMBR, kTraceError, "SetLocalReceiver() invalid port");
      default: return Error(VE_SOCKET_ERROR, kTraceError, "SetLocalReceiver() undefined socket error");
    }
  }
  return 0;
}

// Collects the answer in locals first, so on failure the caller's variables keep their old values.
int32_t Channel::GetLocalReceiver(int& port, int& rtcp_port, char ip[64]) {
  if (external_transport_)
    return Error(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, "GetLocalReceiver() conflict with external transport");
  char ip_text[64] = {}, multicast[64] = {};
  uint16_t rtp = 0, rtcp = 0;
  if (udp_->ReceiveSocketInformation(ip_text, rtp, rtcp, multicast) != 0)
    return Error(VE_CANNOT_GET_SOCKET_INFO, kTraceError, "GetLocalReceiver() unable to retrieve socket information");
  port = rtp;
  rtcp_port = rtcp;
  // Copies the full 64 bytes however short the address is, so a non-null ip must point to that
  // much room. A null ip skips the text.
  if (ip) std::memcpy(ip, ip_text, 64);
  return 0;
}

int32_t Channel::SetSendDestination(uint16_t rtp_port, const char* ip, int source_port, uint16_t rtcp_port) {
  if (external_transport_)
    return Error(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, "SetSendDestination() conflict with external transport");
  // Comes before the peer state is touched: if the sockets refuse the address, the latches and
  // targets still describe the old destination.
  if (udp_->InitializeSendSockets(ip, rtp_port, rtcp_port) != 0) {
    switch (udp_->LastError()) {
      case kIpAddressInvalid: return Error(VE_INVALID_IP_ADDRESS, kTraceError, "SetSendDestination() invalid IP address 1");
      case kSocketInvalid: return Error(VE_SOCKET_ERROR, kTraceError, "SetSendDestination() invalid socket 1");
      case kMulticastAddressInvalid:
        return Error(VE_INVALID_MULTICAST_ADDRESS, kTraceError, "SetSendDestination() invalid multicast address");
      case kQosError: return Error(VE_QOS_ERROR, kTraceError, "SetSendDestination() failed to set QoS");
      default: return Error(VE_SOCKET_ERROR, kTraceError, "SetSendDestination() undefined socket error 1");
    }
  }
  {
    // A new destination is a new agreed peer: its streams latch again on their first packets.
    std::lock_guard<std::mutex> l(peer_lock_);
    // The agreed flag, latches and targets change under one hold of peer_lock_, so a thread that
    // takes the lock sees either the old peer or the complete new one.
    peer_agreed_ = true;
    rtp_latch_.Reset(ip, rtp_port);
    // An RTCP port of 0 means the port after RTP: with rtp_port 5004 the latch and the target
    // below both use 5005.
    rtcp_latch_.Reset(ip, rtcp_port ? rtcp_port : static_cast<uint16_t>(rtp_port + 1));
    // Until a latched source says otherwise, each stream goes where the session says.
    rtp_target_ = SendTarget();
    rtcp_target_ = SendTarget();
    if (ip) {
      // Copies at most one byte less than the array. strncpy adds no terminator when the text
      // fills that space, so the last byte must already be zero in the fresh SendTarget.
      std::strncpy(rtp_target_.ip, ip, sizeof rtp_target_.ip - 1);
      std::strncpy(rtcp_target_.ip, ip, sizeof rtcp_target_.ip - 1);
    }
    rtp_target_.port = rtp_port;
    rtcp_target_.port = rtcp_port ? rtcp_port : static_cast<uint16_t>(rtp_port + 1);
  }
  // -1 means that the caller has no wish about the source port. Failures after this point return
  // -1 with the new destination already in force.
  if (source_port == -1) return 0;
  char ip_text[64] = {}, multicast[64] = {};
  uint16_t rtp = 0, rtcp = 0;
  if (udp_->ReceiveSocketInformation(ip_text, rtp, rtcp, multicast) != 0)
    return Error(VE_CANNOT_GET_SOCKET_INFO, kTraceError, "SetSendDestination() failed to retrieve socket information");
  // A source port equal to the RTP receive port needs no further setup.
  if (source_port == rtp) return 0;
  // RTCP takes the next port as its source: 6000 for RTP gives 6001 for RTCP.
  if (udp_->InitializeSourcePorts(static_cast<uint16_t>(source_port), static_cast<uint16_t>(source_port + 1)) != 0) {
    switch (udp_->LastError()) {
      case kIpAddressInvalid: return Error(VE_INVALID_IP_ADDRESS, kTraceError, "SetSendDestination() invalid IP address 2");
      case kSocketInvalid: return Error(VE_SOCKET_ERROR, kTraceError, "SetSendDestination() invalid socket 2");
      default: return Error(VE_SOCKET_ERROR, kTraceError, "SetSendDestination() undefined socket error 2");
    }
  }
  return 0;
}

// Reports what the socket transport holds, not the rtp_target_ and rtcp_target_ set alongside it.
// Only the RTP source port is returned.
int32_t Channel::GetSendDestination(int& port, char ip[64], int& source_port, int& rtcp_port) {
  if (external_transport_)
    return Error(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, "GetSendDestination() conflict with external transport");
  char ip_text[64] = {};
  uint16_t rtp = 0, rtcp = 0, src_rtp = 0, src_rtcp = 0;
  udp_->SendSocketInformation(ip_text, rtp, rtcp);
  udp_->SourcePorts(src_rtp, src_rtcp);
  port = rtp;
  rtcp_port = rtcp;
  source_port = src_rtp;
  if (ip) std::memcpy(ip, ip_text, 64);
  return 0;
}

bool Channel::SendSocketsInitialized() const { return udp_->SendSocketsInitialized(); }

// Allowed only while no socket has been initialized on either side, so the two ways of carrying
// packets never mix. The transport is borrowed and has to live until DeRegisterExternalTransport.
// Flag and pointer change under callback_lock_, which the send path holds when it reads them.
int32_t Channel::RegisterExternalTransport(Transport& transport) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (udp_->SendSocketsInitialized())
    return Error(VE_SEND_SOCKETS_CONFLICT, kTraceError, "RegisterExternalTransport() send sockets already initialized");
  if (udp_->ReceiveSocketsInitialized())
    return Error(VE_RECEIVE_SOCKETS_CONFLICT, kTraceError,
                 "RegisterExternalTransport() receive sockets already initialized");
  if (external_transport_)
    return Error(VE_INVALID_OPERATION, kTraceError, "RegisterExternalTransport() external transport already enabled");
  external_transport_ = true;
  transport_ = &transport;
  return 0;
}

// The send path calls an external transport with callback_lock_ held, so taking the lock waits for
// a send in progress on another thread. Once this returns, packets go to udp_ again. A call with
// no external transport is a warning, not an error.
int32_t Channel::DeRegisterExternalTransport() {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!external_transport_) {
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                              "DeRegisterExternalTransport() external transport already disabled");
    return 0;
  }
  external_transport_ = false;
  transport_ = udp_;
  return 0;
}

int32_t Channel::ReceivedRTPPacket(const int8_t* data, int32_t length) {
  if (!data || length <= 0) return Error(VE_INVALID_PACKET, kTraceError, "ReceivedRTPPacket() invalid packet");
  // Feeds the same handler as a packet from a socket. No real sender address is known on this
  // path, so loopback and port 0 stand in for it.
  IncomingRTPPacket(data, length, "127.0.0.1", 0);
  return 0;
}

int32_t Channel::ReceivedRTCPPacket(const int8_t* data, int32_t length) {
  if (!data || length <= 0) return Error(VE_INVALID_PACKET, kTraceError, "ReceivedRTCPPacket() invalid packet");
  IncomingRTCPPacket(data, length, "127.0.0.1", 0);
  return 0;
}

int32_t Channel::GetSourceInfo(int& rtp_port, int& rtcp_port, char ip[64]) {
  char ip_text[64] = {};
  uint16_t rtp = 0, rtcp = 0;
  if (udp_->RemoteSocketInformation(ip_text, rtp, rtcp) != 0)
    return Error(VE_RECEIVE_SOCKET_ERROR, kTraceError, "GetSourceInfo() failed to retrieve remote socket information");
  rtp_port = rtp;
  rtcp_port = rtcp;
  if (ip) std::memcpy(ip, ip_text, 64);
  return 0;
}

// Sets the DSCP first and the priority second, where -1 leaves the priority alone. If the second
// step fails, the call returns -1 but the new DSCP stays set.
int32_t Channel::SetSendTOS(int dscp, int priority, bool use_set_sockopt) {
  if (udp_->SetToS(dscp, use_set_sockopt) != 0) {
    switch (udp_->LastError()) {
      case kSocketInvalid: return Error(VE_SOCKET_ERROR, kTraceError, "SetSendTOS() invalid Socket");
      case kTosInvalid: return Error(VE_TOS_INVALID, kTraceError, "SetSendTOS() invalid TOS");
      case kQosError: return Error(VE_GQOS_ERROR, kTraceError, "SetSendTOS() GQOS error");
      default: return Error(VE_TOS_ERROR, kTraceError, "SetSendTOS() TOS error");
    }
  }
  if (priority == -1) return 0;
  if (udp_->SetPCP(priority) != 0) {
    switch (udp_->LastError()) {
      case kSocketInvalid: return Error(VE_SOCKET_ERROR, kTraceError, "SetSendTOS() invalid Socket");
      case kQosError: return Error(VE_GQOS_ERROR, kTraceError, "SetSendTOS() GQOS conflict");
      default: return Error(VE_TOS_ERROR, kTraceError, "SetSendTOS() PCP error");
    }
  }
  return 0;
}

// dscp and priority are written only after both queries succeed, whereas use_set_sockopt goes
// straight to the first query.
int32_t Channel::GetSendTOS(int& dscp, int& priority, bool& use_set_sockopt) {
  int32_t d = 0, p = 0;
  if (udp_->ToS(d, use_set_sockopt) != 0)
    return Error(VE_RECEIVE_SOCKET_ERROR, kTraceError, "GetSendTOS() failed to get TOS info");
  if (udp_->PCP(p) != 0) return Error(VE_RECEIVE_SOCKET_ERROR, kTraceError, "GetSendTOS() failed to get PCP info");
  dscp = d;
  priority = p;
  return 0;
}

// The address family has to be chosen before the first socket exists on either side.
int32_t Channel::EnableIPv6() {
  if (udp_->ReceiveSocketsInitialized() || udp_->SendSocketsInitialized())
    return Error(VE_INVALID_OPERATION, kTraceError, "EnableIPv6() socket layer is already initialized");
  if (udp_->EnableIpV6() != 0) {
    // The return value is not used here because the transport's own error code is still to be
    // traced.
    Error(VE_SOCKET_ERROR, kTraceError, "EnableIPv6() failed to enable IPv6");
    Trace::Add(kTraceDebug, kTraceVoice, VoEId(instance_id_, channel_id_), "UdpTransport::LastError() => %d",
               udp_->LastError());
    return -1;
  }
  return 0;
}

bool Channel::IPv6IsEnabled() const { return udp_->IpV6Enabled(); }

int32_t Channel::SetSendGQoS(bool enable, int service_type, int override_dscp) {
  // Both the receive sockets and the destination must exist first; the two errors tell the caller
  // which is missing.
  if (!udp_->ReceiveSocketsInitialized())
    return Error(VE_SOCKETS_NOT_INITED, kTraceError, "SetSendGQoS() GQoS state must be set after sockets are created");
  if (!udp_->SendSocketsInitialized())
    return Error(VE_DESTINATION_NOT_INITED, kTraceError,
                 "SetSendGQoS() GQoS state must be set after sending side is initialized");
  if (enable && service_type != 1 && service_type != 2 && service_type != 3 && service_type != 13)
    return Error(VE_INVALID_ARGUMENT, kTraceError, "SetSendGQoS() Invalid service type");
  // A DSCP has six bits, hence 0 to 63. This and the service type are checked only when enabling.
  if (enable && (override_dscp < 0 || override_dscp > 63))
    return Error(VE_INVALID_ARGUMENT, kTraceError, "SetSendGQoS() Invalid overrideDSCP value");
  bool on = false;
  int32_t current_type = 0, current_dscp = 0;
  if (udp_->QoS(on, current_type, current_dscp) != 0)
    return Error(VE_RECEIVE_SOCKET_ERROR, kTraceError, "SetSendGQoS() failed to get QOS info");
  // With QoS already on and its DSCP at 0, a nonzero override is refused: a request for 46 fails
  // and one for 0 goes on.
  if (on && current_dscp == 0 && override_dscp != 0)
    return Error(VE_GQOS_ERROR, kTraceError, "SetSendGQoS() QOS is already enabled and overrideDSCP differs, not allowed");
  if (udp_->SetQoS(enable, service_type, 0, override_dscp, true) != 0) {
    // Kept in a local so that the recorded code, the message and the trace all describe the same
    // error.
    const int32_t last = udp_->LastError();
    Error(last == kQosError ? VE_QOS_ERROR : VE_SOCKET_ERROR, kTraceError,
          last == kQosError ? "SetSendGQoS() QOS error" : "SetSendGQoS() Socket error");
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_), "UdpTransport() => lastError = %d", last);
    return -1;
  }
  return 0;
}

int32_t Channel::GetSendGQoS(bool& enabled, int& service_type, int& override_dscp) {
  int32_t type = 0, dscp = 0;
  udp_->QoS(enabled, type, dscp);
  service_type = type;
  override_dscp = dscp;
  return 0;
}

// Hands the caller's bytes straight to transport_, so they pass neither the dump nor the
// encryption of SendPacket. The channel must be sending on its own sockets.
int32_t Channel::SendUDPPacket(const void* data, unsigned int length, int& transmitted_bytes, bool use_rtcp_socket) {
  if (external_transport_)
    return Error(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, "SendUDPPacket() external transport is enabled");
  if (use_rtcp_socket && rtp_->RTCP() == kRtcpOff)
    return Error(VE_RTCP_ERROR, kTraceError, "SendUDPPacket() RTCP is disabled");
  if (!sending_) return Error(VE_NOT_SENDING, kTraceError, "SendUDPPacket() not sending");
  if (!data || length == 0 || length > 1500)
    return Error(VE_INVALID_ARGUMENT, kTraceError, "SendUDPPacket() invalid packet");
  const int n = use_rtcp_socket ? transport_->SendRTCPPacket(channel_id_, data, static_cast<int>(length))
                                : transport_->SendPacket(channel_id_, data, static_cast<int>(length));
  // A result of 0 counts as a failure as well as a negative one, and transmitted_bytes is then 0.
  if (n > 0) {
    transmitted_bytes = n;
    return 0;
  }
  transmitted_bytes = 0;
  return Error(VE_SEND_ERROR, kTraceError, "SendUDPPacket() transmission failed");
}

// The object is borrowed until DeRegisterExternalEncryption. A second registration is refused, so
// changing to another object means deregistering first.
int32_t Channel::RegisterExternalEncryption(Encryption& encryption) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (encryption_)
    return Error(VE_INVALID_OPERATION, kTraceError, "RegisterExternalEncryption() encryption already enabled");
  encryption_ = &encryption;
  encrypting_ = true;
  return 0;
}

int32_t Channel::DeRegisterExternalEncryption() {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  // Only records a warning and carries on: clearing twice does no harm, and the call still returns
  // 0.
  if (!encryption_)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                              "DeRegisterExternalEncryption() encryption already disabled");
  encryption_ = nullptr;
  encrypting_ = false;
  return 0;
}

int Channel::SendPacket(int /*channel*/, const void* data, int len) {
  // The lower limit guarantees that the payload-type byte at index 1 exists; the upper one is the
  // size of the local buffer.
  if (!data || len < 2 || len > 1500) return -1;
  // The caller's data is const, and both the payload-type change and encryption need to write. For
  // an extra packet with payload type 101 and the marker set, byte 1 becomes 101 + 128 = 229.
  uint8_t packet[1500];
  std::memcpy(packet, data, len);
  // Read before the exchange: most packets find the flag clear and need no locked write.
  if (insert_extra_packet_.load(std::memory_order_relaxed) && insert_extra_packet_.exchange(false)) {
    // Only the payload-type byte of the next packet changes (marker bit included).
    packet[1] = static_cast<uint8_t>(extra_payload_type_ + (extra_marker_bit_ ? 0x80 : 0));
  }
  // Dumped before encryption, so the file holds the readable packet, including a changed payload
  // type.
  rtp_dump_out_->DumpPacket(packet, static_cast<uint16_t>(len));
  Transport* transport;
  {
    // Besides transport_ and the encryption hook, the lock protects encryption_buffer_, which RTP
    // and RTCP sending share.
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    transport = transport_;
    if (!transport) {
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
                 "Channel::SendPacket() failed to send RTP packet due to invalid transport object");
      return -1;
    }
    if (encrypting_ && encryption_) {
      int out = 0;
      encryption_->encrypt(channel_id_, packet, encryption_buffer_, len, &out);
      // Encryption may change the length. Starting from 0, out also reveals a hook that reported
      // nothing, and the upper limit keeps the copy back within packet.
      if (out < 1 || out > 1500) {
        Error(VE_ENCRYPTION_FAILED, kTraceError, "Channel::SendPacket() encryption failed");
        return -1;
      }
      std::memcpy(packet, encryption_buffer_, out);
      len = out;
    }
    // An external transport is called with the lock held, so it cannot be deregistered by another
    // thread in the middle of a send. The channel's own sockets are used after the lock is
    // released, so a slow send does not hold up other users of the lock.
    if (external_transport_) return transport->SendPacket(channel_id_, packet, len);
  }
  const int n = transport->SendPacket(channel_id_, packet, len);
  if (n < 0)
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::SendPacket() RTP transmission using Engine sockets failed");
  return n;
}

int Channel::SendRTCPPacket(int /*channel*/, const void* data, int len) {
  // Four bytes is the size of the RTCP common header, the least that can be a valid packet.
  if (!data || len < 4 || len > 1500) return -1;
  uint8_t packet[1500];
  std::memcpy(packet, data, len);
  // RTCP goes into the same outgoing dump as RTP, also before encryption.
  rtp_dump_out_->DumpPacket(packet, static_cast<uint16_t>(len));
  Transport* transport;
  {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    transport = transport_;
    if (!transport) {
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
                 "Channel::SendRTCPPacket() failed to send RTCP packet due to invalid transport object");
      return -1;
    }
    if (encrypting_ && encryption_) {
      int out = 0;
      // Control packets have their own encryption call but use the same buffer, which is why this
      // too runs under callback_lock_.
      encryption_->encrypt_rtcp(channel_id_, packet, encryption_buffer_, len, &out);
      if (out < 1 || out > 1500) {
        Error(VE_ENCRYPTION_FAILED, kTraceError, "Channel::SendRTCPPacket() encryption failed");
        return -1;
      }
      std::memcpy(packet, encryption_buffer_, out);
      len = out;
    }
    if (external_transport_) return transport->SendRTCPPacket(channel_id_, packet, len);
  }
  return transport->SendRTCPPacket(channel_id_, packet, len);
}

}  // namespace engine::voe
