// The media session thread (see media_session.h). It holds the call's session lock for its
// whole life; the SIP side asks it to stop by clearing the running flag or by queueing a new
// session behind it, and never waits for it.
#include "media/media_session.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/waits.h"
#include "core/runtime/logging.h"
#include "media/call_frame_processing.h"
#include "media/call_media.h"
#include "media/call_statistics.h"
#include "media/media_container.h"
#include "platform/kernel.h"
#include "platform/net/socket_extra.h"
#include "platform/net/winsock.h"
#include "services/sockets/socket_routines.h"
#include "sip/sip_events.h"
#include "sip/sip_media_link.h"
#include "sip/sip_sdp.h"
#include "sip/sip_table.h"
#include "sip/sip_text.h"
#include "sip/sip_trace.h"

namespace media {

namespace {

std::atomic<int32_t> g_sessions{0};


std::mutex& TimingLock() {
  static std::mutex lock;
  return lock;
}
MediaSessionTiming& Timing() {
  static auto* timing = new MediaSessionTiming();
  return *timing;
}

MediaSessionTiming CurrentTiming() {
  std::lock_guard<std::mutex> guard(TimingLock());
  MediaSessionTiming t = Timing();
  if (!t.tickCount) t.tickCount = [] { return SIPDefaultClock().TickCount(); };
  if (!t.pause) t.pause = [] { Sleep(10); };
  return t;
}

// The starter's wait: signalled exactly once by the session thread. The starter waits with
// its messages flowing, since the session fires script events to the starter's own thread.
struct StartSignal {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~StartSignal() {
    if (event != nullptr) CloseHandle(event);
  }
  void Signal() {
    if (event != nullptr) SetEvent(event);
  }
  // Bounded: a session stuck in the engine must not hold the SIP side for ever.
  bool Wait() { return event != nullptr && WaitForHandleExt(0, &event, kStartWaitMs, nullptr) == 1; }
  static constexpr DWORD kStartWaitMs = 20000;
};

void FireCallEvent(const SIPTransactionHandle& call, const char* name, uint32_t value) {
  std::vector<SIPEventArgument> args;
  SIPInvokeEvent(call, name, value, args, 0x200);
}

// A recording whose file stopped taking blocks (a full disk): the page hears it the way it
// hears of a file that could not be opened.
void ReportRecordError(const SIPTransactionHandle& call, uint32_t error) {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(call->RecordingLock);
    name = std::string(call->RecordFileName.View());
  }
  VYRCCLogMessage("SIPSessionWaitThread: [ERROR] Recording stopped (%u) - SIP: %08X, File: \"%s\"", error, SIPRef(call),
                  name.c_str());
  std::vector<SIPEventArgument> args{static_cast<int32_t>(error), name};
  SIPInvokeEvent(call, "VYROnSIPRecordError", 0, args, 0);
}

void ReportPlayState(const SIPTransactionHandle& call, CallMedia& media, int mode) {
  const int32_t s = SIPIsProceeding(*call) ? 0 : 1;
  if (s == media.playState) return;
  media.playState = s;
  FireCallEvent(call, "VYROnPlayRTPMedia", static_cast<uint32_t>(mode));
}

std::string CodecLine(const engine::CodecInst& c) {
  return SIPFormat("Rate=\"%d\", Frequency=\"%d\", Channels=\"%d\", Packet Size=\"%d\"", c.rate, c.plfreq, c.channels,
                   c.pacsize);
}

void ReportStreams(const SIPTransactionHandle& call, CallMedia& media, bool& sendReported, bool& receiveReported) {
  SIPVEChannel& ch = media.channel;
  const std::string name(SIPCodecName(ch.sendCodec));
  if (media.sendingStarted.load()) {
    if (!sendReported) {
      sendReported = true;
      FireCallEvent(call, "VYROnRTPStartStreaming", 2);
    }
    int port = 0, sourcePort = 0, rtcpPort = 0;
    char address[64] = {0};
    if (ch.GetSendDestination(port, address, sourcePort, rtcpPort) == -1) {
      VYRCCLogMessage("SIPSessionWaitThread: [ERROR] GetSendDestination() failed");
    } else {
      if (media.sendPort != 0 && (media.sendPort != port || media.sendAddress != address))
        VYRCCLogMessage("SIPSessionWaitThread: SIP: %08X - RTP destination moves from %s:%d to %s:%d, where the "
                        "peer's stream comes from",
                        SIPRef(call), media.sendAddress.c_str(), media.sendPort, address, port);
      media.sendAddress = address;
      media.sendPort = port;
      SIPWriteTraceRecord("SIP:RTPStreamInfo",
                          SIPFormat("RTPPort: %d, RTCPPort: %d, Encoder: Name=\"%s\", Payload=\"%d\"", port, rtcpPort,
                                    name.c_str(), ch.sendCodec.pltype),
                          CodecLine(ch.sendCodec), 0, "", "Direction=\"OUT\"", address, port, 0, call);
    }
  }
  if (media.receivingStarted.load()) {
    if (!receiveReported) {
      receiveReported = true;
      FireCallEvent(call, "VYROnRTPStartStreaming", 1);
    }
    int port = 0, rtcpPort = 0;
    char address[64] = {0};
    if (ch.GetLocalReceiver(port, rtcpPort, address) == -1) {
      VYRCCLogMessage("SIPSessionWaitThread: [ERROR] GetLocalReceiver() failed");
    } else {
      SIPWriteTraceRecord("SIP:RTPStreamInfo",
                          SIPFormat("RTPPort: %d, RTCPPort: %d, Decoder: Name=\"%s\", Payload=\"%d\"", port, rtcpPort,
                                    name.c_str(), ch.sendCodec.pltype),
                          CodecLine(ch.sendCodec), 0, "", "Direction=\"IN\"", address, port, 0, call);
    }
  }
}

void Teardown(const SIPTransactionHandle& call, CallMedia& media) {
  SIPVEChannel& ch = media.channel;
  CallMediaStatistics stats;
  // What the call's media did goes to the console as well as the log.
  if (ch.playing.load() && ReadCallMediaStatistics(ch, &stats))
    VYRCCLogMessage(">SIPSessionWaitThread: Statistics - SIP: %08X, Codec: %s, Sent: %d, Received: %d, Lost: %u (%u%%), "
                    "Jitter: %u ms, RTT: %d ms",
                    SIPRef(call), stats.codec.c_str(), stats.packetsSent, stats.packetsReceived, stats.cumulativeLost,
                    stats.fractionLostPercent, stats.jitterMs, stats.rttMs);
  if (ch.EnableExternalMediaProcessing(false) != 0)
    VYRCCLogMessage("SIPSessionWaitThread: DisableExternalMediaProcessing - SPK (FALSE) - Error: %d", ch.LastError());
  if (ch.StopNetwork() != 0)
    VYRCCLogMessage("SIPSessionWaitThread: StopSend - Channel: %d, Error: %d", ch.channel, ch.LastError());
  if (ch.StopPlayout() != 0)
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] Stop playout - Channel: %d, Error: %d", ch.channel, ch.LastError());
  if (VYRVERegister(false, call) == 0)
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] VERegister( FALSE) - Channel: %d, Error: %d", ch.channel,
                    ch.LastError());
  ch.Finalize();
  SIPFirePendingEvent(call);
  media.playState = -1;
}

// Brings the channel up; false after logging the failing step.
bool StartUp(const SIPTransactionHandle& call, CallMedia& media, bool* reportDue) {
  SIPVEChannel& ch = media.channel;
  // Streaming is reported per session: a new session reports it again once frames flow.
  media.sendingStarted = 0;
  media.receivingStarted = 0;
  if (!ch.Initialize()) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] Initialize -  Error: %d", ch.LastError());
    return false;
  }
  if (!VYRVERegister(true, call)) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] VERegister - Channel: %d, Error: %d", ch.channel, ch.LastError());
    return false;
  }
  std::string localAddress;
  int localPort;
  std::string remoteAddress;
  int remotePort;
  UDPPortRecord reservation;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    // The port stays reserved in the call's record; its sockets are taken out here and given up
    // once the engine holds the ports itself.
    if (call->MediaSocket) {
      reservation.Socket = call->MediaSocket->Socket;
      reservation.RTCPSocket = call->MediaSocket->RTCPSocket;
      reservation.Port = call->MediaSocket->Port;
      call->MediaSocket->Socket = platform::net::INVALID_SOCKET;
      call->MediaSocket->RTCPSocket = platform::net::INVALID_SOCKET;
    }
    localAddress = std::string(call->MediaAddress.View());
    localPort = call->MediaPort;
    remoteAddress = std::string(call->Msg.MediaSDP.ConnectionAddress.View());
    remotePort = call->Msg.MediaSDP.MediaPort;
  }
  remoteAddress = EngineAddressOf(remoteAddress);
  // Not the reservation's port (none was made): there is nothing to hand over.
  if (reservation.Port != localPort) reservation.CloseSockets();
  auto bindReceiver = [&](bool sharePorts) { return ch.SetLocalReceiver(localPort, localAddress.c_str(), sharePorts); };
  if (SIPHandOverMediaPorts(reservation, bindReceiver) != 0) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] SetLocalReceiver - Channel: %d, Port: %d, Error: %d", ch.channel,
                    localPort, ch.LastError());
    return false;
  }
  if (ch.SetSendDestination(remoteAddress.c_str(), remotePort) != 0) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] SetSendDestination - Channel: %d, Address: %s, Port: %d, Error: %d",
                    ch.channel, remoteAddress.c_str(), remotePort, ch.LastError());
    return false;
  }
  // Where the session sends to begin with: a move to where the peer's stream comes from, the
  // first one included, is told against it.
  media.sendAddress = remoteAddress;
  media.sendPort = remotePort;
  if (ch.EnableExternalMediaProcessing(true, call, &media) != 0) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] EnableExternalMediaProcessing - Channel: %d, Error: %d", ch.channel,
                    ch.LastError());
    return false;
  }
  engine::CodecInst dtmf;
  if (SIPFindCodecByName(*call, "telephone-event", &dtmf)) {
    if (ch.SetDTMFPayloadType(dtmf.pltype & 0xFF) != 0) {
      VYRCCLogMessage("SIPSessionWaitThread: [ERROR] SetDTMFPayloadType - Channel: %d, Error: %d", ch.channel,
                      ch.LastError());
      return false;
    }
  }
  // A call held before its media started (or whose media moved while held) starts held.
  if (call->LocalHoldActive.load() != 0 && ch.SetOnHold(true) != 0) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] SetOnHold - Channel: %d, Error: %d", ch.channel, ch.LastError());
  }
  // A peer that said it receives nothing (sendonly or inactive) gets no RTP from the start.
  if (call->LocalHoldActive.load() == 0 && !PeerReceives(*call) && ch.SetSendOnHold(true) != 0) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] SetSendOnHold - Channel: %d, Error: %d", ch.channel, ch.LastError());
  }
  // The play-state report is due from here on; the thread makes it once the starter is free.
  *reportDue = true;
  if (ch.StartNetwork() != 0) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] Start network - Channel: %d, Error: %d", ch.channel, ch.LastError());
    return false;
  }
  if (ch.StartPlayout() != 0) {
    VYRCCLogMessage("SIPSessionWaitThread: [ERROR] Start playout - Channel: %d, Error: %d", ch.channel, ch.LastError());
    return false;
  }
  return true;
}

void SIPSessionWaitThread(int mode, SIPTransactionHandle call, std::shared_ptr<StartSignal> started) {
  if (!SIPIsTransactionAlive(call)) {
    started->Signal();
    return;
  }
  std::shared_ptr<CallMedia> media = CallMediaFor(call);
  bool newDestination = false;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    newDestination = SIPIsHoldSDP(mode, *call) != 0;
    if (newDestination) SIPCopySessionInfo(call->Msg.MediaSDP, mode, *call);
  }
  if (!newDestination) {
    // The media keeps running; an exchange that changed what the peer accepts of the send
    // codec (G.729 Annex B refused or accepted again) reaches it now.
    if (call->MediaChannel && call->MediaChannel->CodecChosen)
      media->channel.ApplyFormatParameters(call->MediaChannel->SendCodec,
                                           std::string(call->MediaChannel->FormatParameters.View()));
    started->Signal();
    ReportPlayState(call, *media, mode);
    return;
  }
  if (!SIPEnterMediaSession(call)) {
    started->Signal();
    return;
  }
  g_sessions.fetch_add(1);
  const MediaSessionTiming timing = CurrentTiming();
  if (call->MediaChannel)
    media->channel.SetSendCodec(call->MediaChannel->SendCodec, call->MediaChannel->FormatParameters.View());
  // The starter is let go before the media error and the play-state report: a starter on a page's
  // thread (a call answered from script) cannot take the page's event while it waits, and would
  // hold the session until its wait ran out.
  bool reportDue = false;
  if (!StartUp(call, *media, &reportDue)) {
    started->Signal();
    SIPRaiseMediaError(call);
    if (reportDue) ReportPlayState(call, *media, mode);
  } else {
    started->Signal();
    ReportPlayState(call, *media, mode);
    uint32_t lastReport = timing.tickCount();
    bool sendReported = false, receiveReported = false;
    for (;;) {
      if (!SIPIsTransactionAlive(call) || !call->RTPListenerActive.load() || call->RTPListenerCount.load() != 1) break;
      if (const uint32_t error = media->recordWriteError.exchange(0)) ReportRecordError(call, error);
      const uint32_t now = timing.tickCount();
      if (now - lastReport > 1000) {  // unsigned: survives the counter's wrap
        lastReport = now;
        ReportStreams(call, *media, sendReported, receiveReported);
      }
      timing.pause();
    }
    if (const uint32_t error = media->recordWriteError.exchange(0)) ReportRecordError(call, error);
    if (media->sendingStarted.load()) FireCallEvent(call, "VYROnRTPStopStreaming", 2);
    if (media->receivingStarted.load()) FireCallEvent(call, "VYROnRTPStopStreaming", 1);
    FireCallEvent(call, "VYROnStopRTPMedia", static_cast<uint32_t>(mode));
  }
  Teardown(call, *media);
  SIPLeaveMediaSession(call);
  g_sessions.fetch_sub(1);
}

}  // namespace

int SIPHandOverMediaPorts(UDPPortRecord& reservation, const std::function<int(bool sharePorts)>& bindReceiver) {
  namespace net = platform::net;
  auto held = [](VYRSOCKET s) { return s != net::INVALID_SOCKET && s != 0; };
  auto allowSharing = [](VYRSOCKET s) {
    int on = 1;
    return net::setsockopt(s, net::kSolSocket, net::kSoReuseAddr, &on, sizeof on) == 0;
  };
  bool share = false;
  if (held(reservation.Socket)) {
    // A reservation made by the script holds only the RTP port: take the RTCP port now.
    if (!held(reservation.RTCPSocket) && reservation.Port > 0 && reservation.Port < 65535) {
      std::unique_ptr<UDPPortRecord> rtcp = FindFreeUDPPort(reservation.Port + 1, reservation.Port + 1, false, false);
      if (rtcp) {
        reservation.RTCPSocket = rtcp->Socket;
        rtcp->Socket = net::INVALID_SOCKET;
      }
    }
    share = held(reservation.RTCPSocket) && allowSharing(reservation.Socket) && allowSharing(reservation.RTCPSocket);
  }
  // Without sharing the engine cannot bind next to the reservation: it is given up first.
  if (!share) reservation.CloseSockets();
  const int result = bindReceiver(share);
  reservation.CloseSockets();
  return result;
}

std::string EngineAddressOf(const std::string& address) {
  uint8_t literal[16];
  if (platform::net::inet_pton(platform::net::kAfInet, address.c_str(), literal) == 1 ||
      platform::net::inet_pton(platform::net::kAfInet6, address.c_str(), literal) == 1 || address.empty())
    return address;
  const std::vector<uint32_t> found = platform::net::ResolveHostV4(address);
  if (found.empty()) return address;
  char text[64] = {};
  if (!platform::net::inet_ntop(platform::net::kAfInet, &found.front(), text, sizeof text)) return address;
  return text;
}

void SetMediaSessionTiming(MediaSessionTiming timing) {
  std::lock_guard<std::mutex> guard(TimingLock());
  Timing() = std::move(timing);
}

int SIPStartMediaSession(int mode, const SIPTransactionHandle& call) {
  if (!call || !call->MediaChannel || !call->MediaChannel->CodecChosen) return 0;
  PurgeCallMedia();
  auto started = std::make_shared<StartSignal>();
  std::thread(SIPSessionWaitThread, mode, call, started).detach();
  if (!started->Wait()) VYRCCLogMessage("SIPStartMediaSession: [ERROR] Media session did not start in time - SIP: %08X", SIPRef(call));
  return 1;
}

int32_t SIPMediaSessionCount() { return g_sessions.load(); }

int32_t SIPEndMediaSessions(int timeoutMs, void (*waitStep)()) {
  const uint32_t start = SIPDefaultClock().TickCount();
  for (;;) {
    // Asked again at every look: a session that was starting meanwhile ends too.
    for (const SIPTransactionHandle& t : SIPTableMembers())
      if (SIPHasMediaSession(t)) SIPStopMediaSession(t);
    if (g_sessions.load() <= 0 || SIPDefaultClock().TickCount() - start >= static_cast<uint32_t>(timeoutMs)) break;
    if (waitStep) waitStep();
    else Sleep(10);
  }
  const int32_t left = g_sessions.load();
  if (left > 0) VYRCCLogMessage("SIPEndMediaSessions: %d media session(s) still running", left);
  return left;
}

}  // namespace media
