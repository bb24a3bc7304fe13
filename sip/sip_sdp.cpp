// SDP bodies and negotiation. Received bodies are bounded by their record fields and read
// line by line; nothing is scanned into a fixed buffer without a width.
#include "sip/sip_sdp.h"

#include <cstdlib>
#include <vector>

#include "sip/sip_table.h"

namespace {

// The line of `text` that starts at `pos`, without its CR/LF.
std::string_view LineAt(std::string_view text, size_t pos) {
  size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

// First line starting with `prefix` (at the text start or after LF).
bool FindLine(std::string_view text, std::string_view prefix, std::string_view* line) {
  for (size_t pos = 0; pos < text.size();) {
    if (text.compare(pos, prefix.size(), prefix) == 0) {
      *line = LineAt(text, pos);
      return true;
    }
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

std::vector<std::string_view> Split(std::string_view v, size_t maxParts) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < v.size() && parts.size() < maxParts) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    if (i >= v.size()) break;
    if (parts.size() + 1 == maxParts) {
      parts.push_back(v.substr(i));
      break;
    }
    size_t start = i;
    while (i < v.size() && v[i] != ' ' && v[i] != '\t') ++i;
    parts.push_back(v.substr(start, i - start));
  }
  return parts;
}

void ParseConnection(std::string_view line, SDPSessionInfo& out) {
  auto parts = Split(line.substr(2), 3);
  if (parts.size() < 3) return;
  out.NetworkType.Set(parts[0]);
  out.AddressType.Set(parts[1]);
  std::string_view address = parts[2];
  size_t slash = address.find('/');
  out.ConnectionAddress.Set(address.substr(0, slash));
}

// Wildcard "*\r\n*a=*WORD*\r\n": a line end, then "a=", then WORD, then a line end.
bool HasDirection(std::string_view section, std::string_view word) {
  size_t p = section.find("\r\n");
  if (p == std::string_view::npos) return false;
  p = section.find("a=", p + 2);
  if (p == std::string_view::npos) return false;
  p = section.find(word, p + 2);
  if (p == std::string_view::npos) return false;
  return section.find("\r\n", p + word.size()) != std::string_view::npos;
}

uint32_t ParseUnsigned(std::string_view v) {
  uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    value &= 0xFFFFFFFFFFFFull;  // keeps the arithmetic bounded; the low 32 bits are what we keep
  }
  return static_cast<uint32_t>(value);
}

std::string SessionPart(SIPTransaction& t) {
  return SIPFormat("v=0\r\no=- %u %u IN IP4 %s\r\ns=%s\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP", t.SDPSessionId,
                   t.SDPVersion, t.MediaAddress.c_str(), t.UserAgent.c_str(), t.MediaAddress.c_str(), t.MediaPort);
}

// [b, e) of `v` without surrounding blanks.
std::string_view TrimBlanks(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
  return v.substr(b, e - b);
}

// Format parameters ("name=value" separated by ';') refuse G.729 Annex B only with
// "annexb=no"; without an annexb parameter Annex B is accepted.
bool AnnexBRefused(std::string_view fmtp) {
  while (!fmtp.empty()) {
    size_t semi = fmtp.find(';');
    std::string_view param = fmtp.substr(0, semi);
    fmtp = semi == std::string_view::npos ? std::string_view() : fmtp.substr(semi + 1);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && platform::EqualsNoCase(TrimBlanks(param.substr(0, eq)), "annexb"))
      return platform::EqualsNoCase(TrimBlanks(param.substr(eq + 1)), "no");
  }
  return false;
}

// `fmtp` is what the remote gave the codec, empty in an offer. Our G.729 sends Annex B noise
// descriptions only to a peer that accepts them and decodes them whatever it said, so an offer
// leaves annexb at its default (accepted) and an answer or hold body refuses it only when the
// remote did.
std::string RtpMap(const engine::CodecInst& c, std::string_view fmtp = {}) {
  std::string name(SIPCodecName(c));
  std::string line = SIPFormat("a=rtpmap:%d %s\r\n", c.pltype, SDPEncodingText(c).c_str());
  if (platform::EqualsNoCase(name, "iLBC"))
    line += SIPFormat("a=fmtp:%d mode=%d\r\n", c.pltype, c.pltype == 97 ? 20 : 30);
  if (platform::EqualsNoCase(name, "G729") && AnnexBRefused(fmtp))
    line += SIPFormat("a=fmtp:%d annexb=no\r\n", c.pltype);
  return line;
}

// The remote's format parameters for a payload type: its "a=fmtp:<pt>" value, kept as whole
// parameters that fit the record field; a parameter holding control characters or longer than
// the field is dropped, never cut into a different one.
std::string RemoteFormatParameters(std::string_view body, int pt) {
  size_t start = body.find("\nm=audio");
  if (start == std::string_view::npos) return std::string();
  std::string_view section = body.substr(start + 1, body.find("\nm=", start + 1) - start);
  std::string prefix = SIPFormat("a=fmtp:%d ", pt);
  std::string_view line;
  if (!FindLine(section, prefix, &line)) return std::string();
  std::string_view rest = line.substr(prefix.size());
  constexpr size_t kWidth = decltype(SIPMediaChannel::FormatParameters)::Width;
  std::string out;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view param = TrimBlanks(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    bool clean = !param.empty();
    for (char ch : param)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) clean = false;
    if (!clean || out.size() + (out.empty() ? 0 : 1) + param.size() > kWidth) continue;
    if (!out.empty()) out += ';';
    out += param;
  }
  return out;
}

// The encoding name and clock rate that the remote's rtpmap gives a payload type.
bool RemoteRtpMap(std::string_view body, int pt, std::string* name, int* rate) {
  std::string prefix = SIPFormat("a=rtpmap:%d ", pt);
  std::string_view line;
  if (!FindLine(body, prefix, &line)) return false;
  std::string_view rest = SIPTrim(line.substr(prefix.size()));
  size_t slash = rest.find('/');
  *name = std::string(rest.substr(0, slash));
  *rate = slash == std::string_view::npos ? 0 : SIPAtoi(rest.substr(slash + 1));
  return true;
}

}  // namespace

std::string SDPEncodingText(const engine::CodecInst& c) {
  std::string name(SIPCodecName(c));
  // G.722 counts 8,000 ticks a second on the wire although it samples 16 kHz: peers read the
  // rate from the name line and stamp their packets by it.
  if (platform::EqualsNoCase(name, "G722")) return name + "/8000";
  // opus is always announced as 48 kHz stereo; whether the stream is mono is for the decoder.
  if (platform::EqualsNoCase(name, "opus")) return name + "/48000/2";
  return SIPFormat("%s/%d/%d", name.c_str(), c.plfreq, c.channels);
}

int SDPClockRate(const engine::CodecInst& c) {
  return platform::EqualsNoCase(SIPCodecName(c), "G722") ? 8000 : c.plfreq;
}

int SDPParseAudioMedia(SDPSessionInfo& out, std::string_view body) {
  size_t start = body.find("\nm=audio");
  if (start == std::string_view::npos) return 0;
  size_t next = body.find("\nm=", start + 1);
  // The section keeps the line end of its last line, so that its attributes all count.
  std::string_view section = body.substr(start + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                    : next - start);
  std::string_view line;
  if (FindLine(body, "o=", &line)) {
    auto parts = Split(line.substr(2), 4);
    if (parts.size() >= 3) {
      out.OriginSessionId = ParseUnsigned(parts[1]);
      out.OriginVersion = ParseUnsigned(parts[2]);
    }
  }
  if (FindLine(body, "c=", &line)) ParseConnection(line, out);
  out.AudioPresent = 0;
  out.Spare[0] = out.Spare[1] = 0;
  auto media = Split(LineAt(section, 0).substr(7), 3);  // after "m=audio"
  out.MediaPort = media.size() > 0 ? SIPAtoi(media[0]) : 0;
  out.Transport.Set(media.size() > 1 ? media[1] : std::string_view());
  out.Formats.Set(media.size() > 2 ? SIPTrim(media[2]) : std::string_view());
  out.AudioPresent = 1;
  size_t lastC = section.rfind("\nc=");
  if (lastC != std::string_view::npos) ParseConnection(LineAt(section, lastC + 1), out);
  out.Direction = 0;
  if (HasDirection(section, "sendonly")) out.Direction = 1;
  if (HasDirection(section, "recvonly")) out.Direction = 2;
  if (HasDirection(section, "inactive")) out.Direction = -1;
  out.PTime = -1;
  if (FindLine(section, "a=ptime:", &line)) out.PTime = SIPAtoi(line.substr(8));
  out.Body.Set(body);
  return 1;
}

std::string SDPDirectionAttribute(int remoteHold, int localHold, int offer) {
  if (offer) return localHold ? "a=sendonly\r\n" : "a=sendrecv\r\n";
  if (localHold) return remoteHold ? "a=inactive\r\n" : "a=sendonly\r\n";
  return remoteHold ? "a=recvonly\r\n" : "a=sendrecv\r\n";
}

std::string SDPAnswerDirection(int offerDirection, int localHold) {
  switch (offerDirection) {
    case -1: return "a=inactive\r\n";
    case 1: return localHold ? "a=inactive\r\n" : "a=recvonly\r\n";
    case 2: return "a=sendonly\r\n";
    default: return localHold ? "a=sendonly\r\n" : "a=sendrecv\r\n";
  }
}

int SDPPeerReceives(int remoteDirection) { return remoteDirection == 0 || remoteDirection == 2 ? 1 : 0; }

int SIPBuildSDPOffer(std::string& out, SIPTransaction& t) {
  std::vector<engine::CodecInst> codecs;
  {
    std::lock_guard<std::mutex> lock(t.CodecLock);
    codecs = t.CodecList;
  }
  out = SessionPart(t);
  for (const auto& c : codecs) out += SIPFormat(" %d", c.pltype);
  out += "\r\n";
  for (const auto& c : codecs) out += RtpMap(c);
  out += "a=silenceSupp:off - - - -\r\n";
  out += t.LocalHoldActive ? "a=sendonly\r\n" : "a=sendrecv\r\n";
  SDPParseAudioMedia(t.Msg.OfferSDP, out);
  return 1;
}

static bool AnswerBody(std::string& out, SIPTransaction& t, bool hold, int offer, int localHold, int remoteHold) {
  if (!t.MediaChannel || !t.MediaChannel->CodecChosen) return false;
  const engine::CodecInst codec = t.MediaChannel->SendCodec;
  engine::CodecInst event;
  bool withEvent = SIPFindCodecByName(t, "telephone-event", &event) == 1;
  // An answer may only list formats the offer carried (RFC 3264).
  if (!hold && platform::FindNoCase(t.Msg.OfferSDP.Body.View(), "telephone-event") == std::string_view::npos) withEvent = false;
  out = SessionPart(t) + SIPFormat(" %d", codec.pltype);
  if (withEvent) out += SIPFormat(" %d", event.pltype);
  out += "\r\n" + RtpMap(codec, t.MediaChannel->FormatParameters.View());
  if (withEvent) {
    std::string eventName(SIPCodecName(event));
    if (hold) out += SIPFormat("a=rtpmap:%d %s/%d/%d\r\n", event.pltype, eventName.c_str(), event.plfreq, event.channels);
    else out += SIPFormat("a=rtpmap:%d telephone-event/8000\r\n", event.pltype);
    out += SIPFormat("a=fmtp:%d 0-15\r\n", event.pltype);
  }
  out += "a=silenceSupp:off - - - -\r\n";
  if (hold && offer) out += SDPDirectionAttribute(remoteHold, localHold, offer);
  else out += SDPAnswerDirection(t.Msg.OfferSDP.Direction, hold ? localHold : t.LocalHoldActive.load());
  return true;
}

// An answer carries one m-line per offered m-line, in the offer's order: the audio stream we
// took stands where the offer's first audio line stood, every other stream is refused with
// port 0 and its first format (an m-line needs one).
static std::string MirrorOfferedStreams(std::string_view offer, const std::string& answer) {
  const size_t ourMedia = answer.find("m=audio");
  if (ourMedia == std::string::npos || offer.empty()) return answer;
  std::string out = answer.substr(0, ourMedia);
  bool audioPlaced = false;
  for (size_t at = 0; at < offer.size();) {
    const size_t next = offer.find('\n', at);
    std::string_view line = LineAt(offer, at);
    at = next == std::string_view::npos ? offer.size() : next + 1;
    if (line.rfind("m=", 0) != 0) continue;
    if (!audioPlaced && line.rfind("m=audio", 0) == 0) {
      out += answer.substr(ourMedia);
      audioPlaced = true;
      continue;
    }
    auto fields = Split(line.substr(2), 4);
    if (fields.size() < 3 || fields[0].empty()) continue;  // not a media line a peer could count on
    std::string_view formats = SIPTrim(fields.size() > 3 ? fields[3] : std::string_view());
    std::string_view first = formats.substr(0, formats.find(' '));
    if (first.empty()) first = "0";
    out += SIPFormat("m=%.*s 0 %.*s %.*s\r\n", static_cast<int>(fields[0].size()), fields[0].data(),
                     static_cast<int>(fields[2].size()), fields[2].data(), static_cast<int>(first.size()), first.data());
  }
  if (!audioPlaced) out += answer.substr(ourMedia);
  return out;
}

int SIPBuildSDPAnswer(SIPTransaction& t, std::string& out) {
  out.clear();
  if (!AnswerBody(out, t, false, 0, 0, 0)) return 0;
  out = MirrorOfferedStreams(t.Msg.OfferSDP.Body.View(), out);
  SDPParseAudioMedia(t.Msg.AnswerSDP, out);
  return 1;
}

int SIPBuildHoldSDP(int offer, int localHold, int remoteHold, std::string& out, SIPTransaction& t) {
  out.clear();
  AnswerBody(out, t, true, offer, localHold, remoteHold);
  return 1;
}

int SIPBuildSDP(std::string& out, unsigned flags, SIPTransaction& t) {
  if ((flags & 1) || t.Msg.OfferSDP.Body.Empty()) return SIPBuildSDPOffer(out, t);
  return SIPBuildSDPAnswer(t, out);
}

int SIPApplyTelephoneEvent(const SDPSessionInfo& record, SIPTransaction& t) {
  SIPSettings& s = SIPGetRootSettings(t);
  t.DTMFPayloadType = s.DTMFPayload;
  t.DTMFMode = s.DTMFType;
  std::string_view body = record.Body.View();
  size_t at = platform::FindNoCase(body, "telephone-event");
  if (at != std::string_view::npos) {
    size_t lineStart = body.rfind('\n', at);
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    std::string line = platform::ToLowerAscii(LineAt(body, lineStart));
    if (line.rfind("a=rtpmap:", 0) == 0) {
      std::string_view rest = std::string_view(line).substr(9);
      size_t blank = rest.find(' ');
      if (blank != std::string_view::npos && rest.substr(blank + 1).rfind("telephone-event/8000", 0) == 0 &&
          !rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
        t.DTMFPayloadType = SIPAtoi(rest);
        std::lock_guard<std::mutex> lock(t.CodecLock);
        for (auto& c : t.CodecList)
          if (platform::EqualsNoCase(SIPCodecName(c), "telephone-event") && c.plfreq == 8000)
            c.pltype = t.DTMFPayloadType;
      }
    }
  }
  if (s.DTMFType == 0) t.DTMFMode = at != std::string_view::npos ? 2 : 3;
  return 1;
}

int SIPNegotiateCodecs(SDPSessionInfo& record, int forcedPayloadType, unsigned flags, SIPTransaction& t) {
  if (record.Body.Empty()) return static_cast<int>(flags & 1);
  std::string_view formats = record.Formats.View();
  std::string_view body = record.Body.View();
  size_t pos = 0;
  while (pos < formats.size()) {
    size_t blank = formats.find(' ', pos);
    std::string_view token = formats.substr(pos, blank == std::string_view::npos ? std::string_view::npos : blank - pos);
    pos = blank == std::string_view::npos ? formats.size() : blank + 1;
    if (token.empty() || token[0] < '0' || token[0] > '9') continue;
    int remotePT = SIPAtoi(token);
    int pt = forcedPayloadType != -1 ? forcedPayloadType : remotePT;
    SIPApplyTelephoneEvent(record, t);
    // Dynamic payload types mean only what the remote's rtpmap says they mean.
    bool dynamic = forcedPayloadType == -1 && pt >= 96 && pt <= 127;
    std::string remoteName;
    int remoteRate = 0;
    if (dynamic && !RemoteRtpMap(body, pt, &remoteName, &remoteRate)) continue;
    engine::CodecInst chosen;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(t.CodecLock);
      for (const auto& c : t.CodecList) {
        if (platform::EqualsNoCase(SIPCodecName(c), "telephone-event")) continue;  // never a voice codec
        // The rate is taken as the RTP profile writes it or as the codec samples (G722/8000
        // and G722/16000 are both seen).
        bool match = dynamic ? (platform::EqualsNoCase(SIPCodecName(c), remoteName) &&
                                (c.plfreq == remoteRate || SDPClockRate(c) == remoteRate))
                             : c.pltype == pt;
        if (match) {
          chosen = c;
          found = true;
          break;
        }
      }
    }
    if (!found) continue;
    chosen.pltype = pt;
    if (platform::EqualsNoCase(SIPCodecName(chosen), "iLBC")) record.PTime = pt == 97 ? 20 : 30;
    // The script's information members read the chosen codec under the table lock.
    std::string parameters = RemoteFormatParameters(body, pt);
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    if (!t.MediaChannel) t.MediaChannel = std::make_shared<SIPMediaChannel>();
    t.MediaChannel->SendCodec = chosen;
    t.MediaChannel->FormatParameters.Set(parameters);
    t.MediaChannel->CodecChosen = 1;
    return 1;
  }
  return 0;
}

int SIPFindCodecByName(SIPTransaction& t, std::string_view name, engine::CodecInst* out) {
  std::lock_guard<std::mutex> lock(t.CodecLock);
  for (const auto& c : t.CodecList)
    if (platform::EqualsNoCase(SIPCodecName(c), name) && c.plfreq == 8000) {
      if (out) *out = c;
      return 1;
    }
  return 0;
}

int SIPCopySessionInfo(SDPSessionInfo& out, int slot, const SIPTransaction& t) {
  if (slot == 1) out = t.Msg.AnswerSDP;
  else if (slot == 2) out = t.Msg.OfferSDP;
  else return 0;
  return 1;
}

int SIPIsHoldSDP(int slot, SIPTransaction& t) {
  SDPSessionInfo copy;
  if (!SIPCopySessionInfo(copy, slot, t)) return 0;
  SIPApplyTelephoneEvent(copy, t);
  if (copy.ConnectionAddress.View() == "0.0.0.0") return 0;
  const SDPSessionInfo& media = t.Msg.MediaSDP;
  if (!platform::EqualsNoCase(copy.ConnectionAddress.View(), media.ConnectionAddress.View())) return 1;
  return copy.MediaPort != media.MediaPort ? 1 : 0;
}
