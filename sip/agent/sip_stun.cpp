// RFC 3489 Binding Request codec and NAT type test. Every attribute length is checked against
// its limit and the datagram's end before a byte is copied; transaction ids are 16 CSPRNG bytes
// of which the first names the test.
#include "sip/agent/sip_stun.h"

#include <cstring>
#include <vector>

#include "core/runtime/logging.h"
#include "platform/kernel.h"
#include "services/sockets/socket_routines.h"
#include "sip/sip_random.h"

namespace net = platform::net;

namespace {

// Empty until STUNSetPortChooser fills it; STUNGetPublicAddress then asks it for the local port
// instead of drawing one at random. The port after the chosen one must be free as well, since the
// test binds both.
std::function<int()> g_portChooser;

// STUN numbers travel with the high byte first, so 0x8020 is written as 80 20 whatever the byte
// order of the machine.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) { return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2); }

// Writes 12 bytes: type, the fixed length 8, then pad, family, port and address. ReadAddress takes
// the 8 value bytes apart in the same order.
void PutAddress(std::vector<uint8_t>& out, uint16_t type, const STUNAddressValue& a) {
  Put16(out, type);
  Put16(out, 8);
  out.push_back(a.Pad);
  out.push_back(a.Family);
  Put16(out, a.Port);
  Put32(out, a.Address);
}
// Adds no padding, so the caller has to supply a length that is a multiple of 4; ReadText refuses
// others.
void PutText(std::vector<uint8_t>& out, uint16_t type, const char* text, uint32_t length) {
  Put16(out, type);
  Put16(out, static_cast<uint16_t>(length));
  out.insert(out.end(), text, text + length);
}

// Accepts only family 1, which is IPv4. The length is tested first, so value[1] is not read from a
// shorter attribute.
bool ReadAddress(const uint8_t* value, uint16_t length, STUNAddressValue& a) {
  if (length != 8 || value[1] != 1) return false;
  a.Pad = value[0];
  a.Family = value[1];
  a.Port = Get16(value + 2);
  a.Address = Get32(value + 4);
  return true;
}
// The buffer must hold limit + 1 bytes because a zero is appended: with the limit of 252 used
// here, that is 253.
bool ReadText(const uint8_t* value, uint16_t length, char* out, uint32_t* outLength, uint16_t limit) {
  if (length % 4 != 0 || length > limit) return false;
  std::memcpy(out, value, length);
  out[length] = 0;
  *outLength = length;
  return true;
}

}  // namespace

void STUNSetPortChooser(std::function<int()> chooser) { g_portChooser = std::move(chooser); }

// Starts from an empty message, so nothing of an earlier use survives. A user name that is empty,
// has 256 characters or more, or is not a multiple of 4 long is left out without an error.
void STUNInitBindingRequest(STUNMessage& m, const std::string& userName, bool changePort, bool changeIP,
                            int testNumber) {
  m = STUNMessage();
  m.Type = 1;
  SIPRandomBytes(m.Id, sizeof m.Id);
  // Done after the random fill, which would otherwise overwrite it. The other 15 bytes stay
  // random, and test number 0 keeps all 16.
  if (testNumber != 0) m.Id[0] = static_cast<uint8_t>(testNumber);
  m.HasChangeRequest = true;
  // Bit 1 asks for an answer from the other port and bit 2 for one from the other address, so both
  // together give 6.
  m.ChangeRequest = (changePort ? 0x2u : 0u) | (changeIP ? 0x4u : 0u);
  if (!userName.empty() && userName.size() < 256 && userName.size() % 4 == 0) {
    m.HasUserName = true;
    std::memcpy(m.UserName, userName.data(), userName.size());
    m.UserNameLength = static_cast<uint32_t>(userName.size());
  }
}

// Collects the attributes in a vector first, because the header in front of them holds their total
// length. Returns the bytes written, or 0 with out untouched when they do not fit.
size_t STUNEncodeMessage(const STUNMessage& m, uint8_t* out, size_t size, const std::string& password) {
  std::vector<uint8_t> body;
  if (m.HasMappedAddress) PutAddress(body, 0x0001, m.MappedAddress);
  if (m.HasResponseAddress) PutAddress(body, 0x0002, m.ResponseAddress);
  if (m.HasChangeRequest) {
    Put16(body, 0x0003);
    Put16(body, 4);
    Put32(body, m.ChangeRequest);
  }
  if (m.HasSourceAddress) PutAddress(body, 0x0004, m.SourceAddress);
  if (m.HasChangedAddress) PutAddress(body, 0x0005, m.ChangedAddress);
  if (m.HasUserName) PutText(body, 0x0006, m.UserName, m.UserNameLength);
  if (m.HasPassword) PutText(body, 0x0007, m.Password, m.PasswordLength);
  if (m.HasErrorCode) {
    Put16(body, 0x0009);
    Put16(body, static_cast<uint16_t>(4 + m.ErrorReasonLength));
    Put16(body, m.ErrorPad);
    body.push_back(m.ErrorClass);
    body.push_back(m.ErrorNumber);
    body.insert(body.end(), m.ErrorReason, m.ErrorReason + m.ErrorReasonLength);
  }
  if (m.HasUnknownAttributes) {
    Put16(body, 0x000A);
    Put16(body, static_cast<uint16_t>(m.UnknownAttributeCount * 2));
    for (uint32_t i = 0; i < m.UnknownAttributeCount; ++i) Put16(body, m.UnknownAttributes[i]);
  }
  if (m.HasReflectedFrom) PutAddress(body, 0x000B, m.ReflectedFrom);
  if (m.HasXorMappedAddress) PutAddress(body, 0x8020, m.XorMappedAddress);
  if (m.XorOnly) {
    Put16(body, 0x0021);
    Put16(body, 0);
  }
  if (m.HasServerName) PutText(body, 0x8022, m.ServerName, m.ServerNameLength);
  if (m.HasSecondaryAddress) PutAddress(body, 0x8050, m.SecondaryAddress);
  if (!password.empty()) {
    Put16(body, 0x0008);
    Put16(body, 20);
    const char kMark[] = "hmac-not-implemented";
    body.insert(body.end(), kMark, kMark + 20);
  }
  // The header is 20 bytes and is not counted in its own length field. A plain Binding Request has
  // only the 8-byte change request, so the field says 8 and the datagram is 28 bytes.
  size_t total = 20 + body.size();
  if (total > size || body.size() > 0xFFFF) return 0;
  out[0] = static_cast<uint8_t>(m.Type >> 8);
  out[1] = static_cast<uint8_t>(m.Type);
  out[2] = static_cast<uint8_t>(body.size() >> 8);
  out[3] = static_cast<uint8_t>(body.size());
  std::memcpy(out + 4, m.Id, 16);
  if (!body.empty()) std::memcpy(out + 20, body.data(), body.size());
  return total;
}

// Walks the attributes and stops at the first malformed one. On false, m may already hold the
// fields read so far, so callers must use it only after true.
bool STUNParseMessage(size_t length, const uint8_t* bytes, STUNMessage& m) {
  m = STUNMessage();
  if (bytes == nullptr || length < 20) return false;
  m.Type = Get16(bytes);
  m.Length = Get16(bytes + 2);
  std::memcpy(m.Id, bytes + 4, 16);
  // The length field must account for the datagram exactly: a field of 8 needs 28 bytes, and both
  // trailing bytes and a cut-off message are refused.
  if (static_cast<size_t>(m.Length) + 20 != length) return false;
  size_t pos = 20;
  while (pos < length) {
    if (length - pos < 4) return false;
    uint16_t type = Get16(bytes + pos);
    uint16_t size = Get16(bytes + pos + 2);
    pos += 4;
    // pos never passes length, because each step is checked before it is taken. The subtraction
    // therefore cannot wrap, which comparing pos + size would leave to the reader to prove.
    if (size > length - pos) return false;
    const uint8_t* v = bytes + pos;
    switch (type) {
      case 0x0001: if (!ReadAddress(v, size, m.MappedAddress)) return false; m.HasMappedAddress = true; break;
      case 0x0002: if (!ReadAddress(v, size, m.ResponseAddress)) return false; m.HasResponseAddress = true; break;
      case 0x0003:
        if (size != 4) return false;
        m.HasChangeRequest = true;
        m.ChangeRequest = Get32(v);
        break;
      case 0x0004: if (!ReadAddress(v, size, m.SourceAddress)) return false; m.HasSourceAddress = true; break;
      case 0x0005: if (!ReadAddress(v, size, m.ChangedAddress)) return false; m.HasChangedAddress = true; break;
      case 0x0006: if (!ReadText(v, size, m.UserName, &m.UserNameLength, 252)) return false; m.HasUserName = true; break;
      case 0x0007: if (!ReadText(v, size, m.Password, &m.PasswordLength, 252)) return false; m.HasPassword = true; break;
      case 0x0008:
        if (size != 20) return false;
        m.HasMessageIntegrity = true;
        std::memcpy(m.MessageIntegrity, v, 20);
        break;
      case 0x0009:
        if (size < 4 || size - 4 > 257) return false;
        m.HasErrorCode = true;
        m.ErrorPad = Get16(v);
        m.ErrorClass = v[2];
        m.ErrorNumber = v[3];
        std::memcpy(m.ErrorReason, v + 4, size - 4u);
        m.ErrorReason[size - 4] = 0;
        m.ErrorReasonLength = size - 4u;
        break;
      case 0x000A:
        // Each entry takes 2 bytes and the list is padded to 4, so the limit of 16 bytes means at
        // most 8 entries. An odd number of types is sent with one of them repeated.
        if (size % 4 != 0 || size > 16) return false;
        m.HasUnknownAttributes = true;
        m.UnknownAttributeCount = size / 2u;
        for (uint32_t i = 0; i < m.UnknownAttributeCount; ++i) m.UnknownAttributes[i] = Get16(v + 2 * i);
        break;
      case 0x000B: if (!ReadAddress(v, size, m.ReflectedFrom)) return false; m.HasReflectedFrom = true; break;
      case 0x0021: m.XorOnly = true; break;
      case 0x8020: if (!ReadAddress(v, size, m.XorMappedAddress)) return false; m.HasXorMappedAddress = true; break;
      case 0x8022:
        if (size % 4 != 0 || size >= 256) return false;
        std::memcpy(m.ServerName, v, size);
        m.ServerName[size] = 0;
        m.ServerNameLength = size;
        m.HasServerName = true;
        break;
      case 0x8050: if (!ReadAddress(v, size, m.SecondaryAddress)) return false; m.HasSecondaryAddress = true; break;
      default:
        // Types below 0x8000 are mandatory in STUN, so an unknown one makes the message unusable.
        // Those from 0x8000 on are optional and are stepped over.
        if (type < 0x8000) return false;
    }
    pos += size;
  }
  return pos == length;
}

// Takes host or host:port. A missing, empty or non-numeric port becomes 3478, while a numeric one
// outside 1024 to 65534 fails: host:abc uses 3478, but host:80 is refused.
bool STUNParseServerName(const std::string& text, STUNAddress* server) {
  std::string host = text.substr(0, 511);
  int port = 3478;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    std::string rest = host.substr(colon + 1);
    host.resize(colon);
    char* end = nullptr;
    long p = std::strtol(rest.c_str(), &end, 10);
    port = (end && *end == 0 && !rest.empty()) ? static_cast<int>(p) : 3478;
  }
  if (port < 1024 || port > 65534) return false;
  uint32_t a = GetHostIP(nullptr, host.c_str(), true);
  if (a == kInaddrNone || a == 0) return false;
  server->Port = static_cast<uint16_t>(port);
  server->Address = (a & 0xFF) << 24 | ((a >> 8) & 0xFF) << 16 | ((a >> 16) & 0xFF) << 8 | (a >> 24);
  return true;
}

namespace {

net::SOCKADDR_IN SockAddr(uint32_t hostAddress, uint16_t port) {
  net::SOCKADDR_IN a{};
  a.sin_family = net::kAfInet;
  a.sin_port = net::HostToNetwork16(port);
  a.sin_addr = net::IN_ADDR{{static_cast<uint8_t>(hostAddress >> 24), static_cast<uint8_t>(hostAddress >> 16),
                             static_cast<uint8_t>(hostAddress >> 8), static_cast<uint8_t>(hostAddress)}};
  return a;
}

uint32_t HostAddress(const net::SOCKADDR_IN& a) {
  const uint8_t* b = a.sin_addr.s_bytes;
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Port 0 lets the system choose one, and address 0 binds to all interfaces. If the bind fails, the
// socket is closed here, so the caller owns only a valid one.
net::SOCKET OpenSocket(int port, uint32_t hostAddress) {
  net::SOCKET s = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
  if (s == net::INVALID_SOCKET) return s;
  net::SOCKADDR_IN a = SockAddr(hostAddress, static_cast<uint16_t>(port));
  if (net::bind(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a) != 0) {
    net::closesocket(s);
    return net::INVALID_SOCKET;
  }
  return s;
}

// Remembers the latest request of one test. Each resend overwrites it with a new id, so a late
// answer to an earlier try no longer matches.
struct PendingTest {
  uint8_t Id[16] = {};
  uint32_t To = 0;  // the address the request went to (host order)
  uint16_t ToPort = 0;
  bool Sent = false;
  bool AnyIP = false;    // change-IP request: the answer comes from the other address
  bool AnyPort = false;  // change-port request: from the other port
};

bool Send(net::SOCKET s, int test, bool changePort, bool changeIP, uint32_t to, uint16_t port, PendingTest& pending) {
  STUNMessage m;
  STUNInitBindingRequest(m, "", changePort, changeIP, test);
  uint8_t buffer[2048];
  size_t n = STUNEncodeMessage(m, buffer, sizeof buffer, "");
  net::SOCKADDR_IN a = SockAddr(to, port);
  std::memcpy(pending.Id, m.Id, 16);
  pending.To = to;
  pending.ToPort = port;
  pending.Sent = true;
  pending.AnyIP = changeIP;
  pending.AnyPort = changePort;
  int sent = net::sendto(s, buffer, static_cast<int>(n), 0, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
  // Spaces out the requests, as one pass of the test loop can send several in a row.
  Sleep(10);
  return sent > 0;
}

// The whole id must match, and the answer must come from where the request went (or, for the
// change requests, from the address the request asked the server to answer from).
bool Answers(const PendingTest& p, const STUNMessage& m, uint32_t from, uint16_t fromPort, const STUNAddress& server,
             const STUNMessage* first) {
  // 0x0101 is the Binding Response type; an error response or a looped-back request is therefore
  // no answer, even with the right id.
  if (!p.Sent || std::memcmp(p.Id, m.Id, 16) != 0 || m.Type != 0x0101) return false;
  if (!p.AnyIP && !p.AnyPort) return from == p.To && fromPort == p.ToPort;
  // Once test 1 has told the server's other address, the sender is compared with it. Before that,
  // it is only known that the address or port must differ from the one asked.
  if (first && first->HasChangedAddress) {
    const STUNAddressValue& c = first->ChangedAddress;
    if (p.AnyIP) return from == c.Address;
    return from == server.Address && fromPort == c.Port;
  }
  return p.AnyIP ? from != server.Address : (from == server.Address && fromPort != server.Port);
}

}  // namespace

// On entry, mapped gives the interface to bind to; it is overwritten with the public mapping once
// test 1 is answered. Returns 1 when the two sockets cannot be opened and 3 when test 1 stays
// unanswered; the other values come from the probes.
int STUNTestNATType(STUNAddress* mapped, const STUNAddress& server, bool* portPreserved, bool* hairpin, int localPort) {
  uint32_t interfaceAddress = mapped ? mapped->Address : 0;
  net::SOCKET s1 = OpenSocket(localPort, interfaceAddress);
  net::SOCKET s2 = OpenSocket(localPort + 1, interfaceAddress);
  if (s1 == net::INVALID_SOCKET || s2 == net::INVALID_SOCKET) {
    if (s1 != net::INVALID_SOCKET) net::closesocket(s1);
    if (s2 != net::INVALID_SOCKET) net::closesocket(s2);
    return 1;
  }
  bool answered1 = false, answered10 = false, mappingSame = true, answered2 = false, answered3 = false,
       answered11 = false;
  STUNAddress mapping;
  STUNAddress test10;
  STUNMessage first;
  PendingTest p1, p10, p2, p3, p11;
  if (portPreserved) *portPreserved = false;
  if (hairpin) *hairpin = false;
  int timeouts = 0;
  bool firstPass = true;
  // Only quiet rounds count, and each resends the tests still open. The first wait is 0 ms so that
  // requests leave at once; with no answer at all, six more waits of 150 ms follow, about 900 ms
  // plus the pauses in Send.
  while (timeouts < 7) {
    std::vector<bool> ready;
    int r = net::WaitReadableAny({s1, s2}, firstPass ? 0 : 150, ready);
    firstPass = false;
    if (r <= 0) {
      ++timeouts;
      if (!answered1) Send(s1, 1, false, false, server.Address, server.Port, p1);
      if (answered1 && !answered10 && test10.Address && test10.Port)
        Send(s1, 10, false, false, test10.Address, test10.Port, p10);
      if (!answered2) Send(s2, 2, false, true, server.Address, server.Port, p2);
      if (!answered3) Send(s2, 3, true, false, server.Address, server.Port, p3);
      if (answered1 && !answered11 && mapping.Address && mapping.Port)
        Send(s1, 11, false, false, mapping.Address, mapping.Port, p11);
      continue;
    }
    for (size_t i = 0; i < 2; ++i) {
      if (!ready[i]) continue;
      uint8_t buffer[2048];
      net::SOCKADDR_IN from{};
      int fromLength = sizeof from;
      int n = net::recvfromWhole(i == 0 ? s1 : s2, buffer, sizeof buffer - 2, reinterpret_cast<net::SOCKADDR*>(&from),
                                 &fromLength);
      if (n <= 0) continue;  // receive errors (ICMP) are no answers
      STUNMessage m;
      if (!STUNParseMessage(static_cast<size_t>(n), buffer, m)) continue;
      uint32_t fromAddress = HostAddress(from);
      uint16_t fromPort = net::NetworkToHost16(from.sin_port);
      if (!answered1 && Answers(p1, m, fromAddress, fromPort, server, nullptr) && m.HasMappedAddress) {
        answered1 = true;
        first = m;
        mapping.Address = m.MappedAddress.Address;
        mapping.Port = m.MappedAddress.Port;
        if (portPreserved) *portPreserved = mapping.Port == localPort;
        if (m.HasChangedAddress) {
          // Test 10 goes to the server's other address on the same port, from the same socket as
          // test 1. If the mapping then differs, the NAT assigns one for each destination.
          test10.Address = m.ChangedAddress.Address;
          test10.Port = server.Port;
        }
        if (mapped) *mapped = mapping;
        // Tests 10 and 11 can start only now, so they get a full set of rounds.
        timeouts = 0;
      } else if (!answered10 && Answers(p10, m, fromAddress, fromPort, server, nullptr)) {
        answered10 = true;
        mappingSame = m.HasMappedAddress && m.MappedAddress.Address == mapping.Address && m.MappedAddress.Port == mapping.Port;
      } else if (!answered2 && Answers(p2, m, fromAddress, fromPort, server, answered1 ? &first : nullptr)) {
        answered2 = true;
      } else if (!answered3 && Answers(p3, m, fromAddress, fromPort, server, answered1 ? &first : nullptr)) {
        answered3 = true;
      } else if (!answered11 && p11.Sent && std::memcmp(p11.Id, m.Id, 16) == 0) {
        answered11 = true;
        if (hairpin) *hairpin = true;
      }
    }
  }
  bool behindNat = true;
  if (answered1) {
    // A bind succeeds only on an address this machine owns. If the mapped address can be bound, no
    // NAT lies in between; port 0 avoids a clash with the test sockets.
    net::SOCKET probe = OpenSocket(0, mapping.Address);
    if (probe != net::INVALID_SOCKET) {
      behindNat = false;
      net::closesocket(probe);
    }
  }
  net::closesocket(s1);
  net::closesocket(s2);
  if (!answered1) return 3;
  if (behindNat) {
    if (answered2) return 8;
    // mappingSame starts as true, so without an answer to test 10 the result is 9 or 10, never 11.
    if (mappingSame) return answered3 ? 9 : 10;
    return 11;
  }
  return answered2 ? 2 : 13;
}

// Returns 0 when the server text cannot be used and 1 for a test result without a bit of its own;
// publicAddress is not written in either case. Otherwise one type bit is set, and the flags for a
// kept port and hairpin are added. Type 9 with a kept port gives 0x40000800.
uint32_t STUNGetPublicAddress(const std::string& serverText, std::string* publicAddress) {
  STUNAddress server;
  if (!STUNParseServerName(serverText, &server)) return 0;
  int port;
  if (g_portChooser) {
    port = g_portChooser();
  } else {
    uint32_t r = 0;
    SIPRandomBytes(&r, sizeof r);
    // Keeps 14 random bits and sets the next one, giving 16384 to 32767. The second socket's port,
    // one higher, therefore stays in range too.
    port = static_cast<int>((r & 0x3FFF) | 0x4000);
  }
  STUNAddress mapped;
  bool preserved = false, hairpin = false;
  int type = STUNTestNATType(&mapped, server, &preserved, &hairpin, port);
  uint32_t bits;
  switch (type) {
    case 2: bits = 0x200; break;
    case 3: bits = 0x4000; break;
    case 8: bits = 0x400; break;
    case 9: bits = 0x800; break;
    case 10: bits = 0x1000; break;
    case 11: bits = 0x2000; break;
    default: return 1;
  }
  if (preserved) bits |= 0x40000000u;
  if (hairpin) bits |= 0x80000000u;
  if (publicAddress) {
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", mapped.Address >> 24, (mapped.Address >> 16) & 0xFF,
                  (mapped.Address >> 8) & 0xFF, mapped.Address & 0xFF);
    *publicAddress = text;
  }
  return bits;
}
