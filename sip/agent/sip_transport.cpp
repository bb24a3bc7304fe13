// UDP transport of an account. Every text copied from outside is cut to its field; the next
// hop comes from URI fields, never from a re-scanned text; a datagram above kSIPMaxDatagram is
// refused whole. Sends need no lock (one sendto per datagram on the account's socket).
#include "sip/agent/sip_transport.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sip/sip_log.h"
#include "platform/error.h"
#include "services/sockets/socket_routines.h"
#include "sip/agent/sip_stun.h"
#include "sip/sip_events.h"
#include "sip/sip_requests.h"
#include "sip/sip_srv.h"
#include "sip/sip_table.h"
#include "sip/sip_trace.h"

namespace net = platform::net;

namespace {

// Guards the resolver below. SIPPrepareDNSSRV copies it under the lock and calls the copy after
// release, so a slow lookup does not block SIPSetSRVResolver.
std::mutex g_srvLock;
SIPSRVResolver g_srvResolver;

// Agent threads are detached and may still be ending while the process exits,
// so the lock and condition they touch last are never destroyed.
std::mutex& g_threadLock = *new std::mutex;
std::condition_variable& g_threadsDone = *new std::condition_variable;
// Guarded by g_threadLock.
int g_threads = 0;

std::string Dotted(uint32_t a) { return FormatDottedQuad(a); }

// Splits at the last colon. `port` is written only when a usable number follows, so callers put
// their default there first. "host:5070x" gives 5070, while "host:" and "host:99999" leave the
// default.
void SplitHostPort(std::string_view text, std::string* host, int32_t* port) {
  size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    *host = std::string(text.substr(0, colon));
    int32_t p = 0;
    for (char c : text.substr(colon + 1)) {
      if (c < '0' || c > '9') break;
      p = p * 10 + (c - '0');
      // Stopping here keeps a long run of digits from overflowing p; the range test below then
      // rejects the value.
      if (p > 65535) break;
    }
    if (p > 0 && p <= 65535) *port = p;
  } else {
    *host = std::string(text);
  }
}

// The address is in network order, so on this little-endian platform the first octet is the low
// byte.
bool IsLoopback(uint32_t networkAddress) { return (networkAddress & 0xFF) == 127; }

// Tests only for digits and dots, not for a well-formed address; empty text is not a literal.
bool IsAddressLiteral(std::string_view host) {
  for (char c : host)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return !host.empty();
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    // Continues behind the inserted text, so a replacement that contains the searched text is not
    // replaced again and the loop ends.
    pos += with.size();
  }
  return text;
}

// Messages are built with placeholders and filled in just before they leave, so they carry the
// listener and contact values the account has at that moment. Text without placeholders comes back
// unchanged.
std::string FillPlaceholders(std::string text, SIPTransaction& t) {
  SIPConnection& c = SIPGetRootConnection(t);
  SIPSettings& s = SIPGetRootSettings(t);
  text = ReplaceAll(std::move(text), "%listener_ip%", c.ListenerAddressText.View());
  text = ReplaceAll(std::move(text), "%listener_port%", std::to_string(c.ListenerPort));
  text = ReplaceAll(std::move(text), "%contact_ip%", s.ContactAddress.View());
  text = ReplaceAll(std::move(text), "%contact_port%", std::to_string(s.ContactPort));
  return text;
}

// The host (and port, when it names one) of a URI as next-hop text.
std::string URIHostPort(const SIPURI& uri) {
  std::string text(uri.Host.View());
  // Without a port no colon is added, and SplitHostPort later leaves its caller's default port in
  // place.
  if (!uri.Port.Empty()) text += ":" + std::string(uri.Port.View());
  return text;
}

}  // namespace

void SIPSetSRVResolver(SIPSRVResolver resolver) {
  std::lock_guard<std::mutex> lock(g_srvLock);
  g_srvResolver = std::move(resolver);
}

// Fills Settings.ProxyHosts with the servers to try, in order, as "host:port" texts. Returns 1
// when records were found or when the plain host resolves, and 0 otherwise.
int SIPPrepareDNSSRV(const SIPTransactionHandle& root) {
  if (!root) return 0;
  SIPSettings& s = root->Settings;
  SIPConnection& c = root->Connection;
  c.ProxyHost.Set(s.Outbound == 2 ? s.ProxyURI.View() : s.Domain.View());
  for (auto& entry : s.ProxyHosts) entry.Clear();
  // The configured host is the first candidate from the start, so each early return below leaves a
  // usable list.
  s.ProxyHosts[0].Set(c.ProxyHost.View());
  std::string host;
  int32_t explicitPort = 0;
  SplitHostPort(c.ProxyHost.View(), &host, &explicitPort);
  // An address literal or a host with its own port names the server directly (RFC 3263):
  // there is nothing to look up.
  if (IsAddressLiteral(host) || explicitPort) {
    return GetHostIP(nullptr, host.c_str(), true) != kInaddrNone ? 1 : 0;
  }
  std::string name = "_sip._udp." + host;
  SIPLogMessage("SIPPrepareDNSSRV: [START] SIP: %08X, Host: %s", SIPRef(root), c.ProxyHost.c_str());
  std::vector<net::DnsSrvAnswer> answers;
  SIPSRVResolver resolver;
  {
    std::lock_guard<std::mutex> lock(g_srvLock);
    resolver = g_srvResolver;
  }
  // An installed resolver replaces the system's DNS query; an empty one leaves the system query in
  // use.
  int error = resolver ? resolver(name, answers) : net::DnsQuerySrv(name, answers);
  if (error != 0 || answers.empty()) {
    SIPLogMessage("SIPPrepareDNSSRV: [ERROR] SIP: %08X, Error %d (%d) executing DNSSRV _sip._udp", SIPRef(root),
                  error, static_cast<int>(GetLastError()));
    // A failed or empty SRV lookup is not an error by itself: the host's own address is used if it
    // has one.
    return GetHostIP(nullptr, host.c_str(), true) != kInaddrNone ? 1 : 0;
  }
  std::vector<SIPSRVRecord> records;
  for (const auto& a : answers) {
    SIPSRVRecord r;
    r.Priority = a.Priority;
    r.Weight = a.Weight;
    r.Port = a.Port;
    r.Target = a.Target;
    records.push_back(std::move(r));
  }
  SIPOrderSRVRecords(records);
  int n = 0;
  for (const auto& r : records) {
    // ProxyHosts is filled with at most 16 entries. They are taken after sorting, so the least
    // preferred records are the ones left out.
    if (n >= 16) break;
    std::string entry = r.Target + ":" + std::to_string(r.Port);
    if (entry.size() > SIPField<128>::Width) continue;  // a name that does not fit is not cut
    SIPLogMessage("SIPPrepareDNSSRV: [FOUND] SIP: %08X, Host: %s", SIPRef(root), entry.c_str());
    s.ProxyHosts[n++].Set(entry);
  }
  // If each name was too long for its field, the configured host is used after all.
  if (n == 0) s.ProxyHosts[0].Set(c.ProxyHost.View());
  return 1;
}

// Works out the address and port at which others can reach this account. The port comes from the
// bound socket; the address comes from the interface that faces the proxy, then from STUN where
// that applies, and last from the host's own address. The proxy address and the account's socket
// have to be set before the call.
int SIPGetConnectionListenterInfo(int32_t* port, const SIPTransactionHandle& t, uint32_t* address) {
  if (!t || !port || !address) return 0;
  *address = kInaddrNone;
  *port = 0;
  SIPConnection& c = SIPGetRootConnection(*t);
  SIPSettings& s = SIPGetRootSettings(*t);
  // A second socket is used because the account's own is normally bound to no particular address
  // and would report 0. Connecting a UDP socket sends nothing; it only makes the system choose the
  // route, and getsockname then tells the local address.
  net::SOCKET probe = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
  if (probe != net::INVALID_SOCKET) {
    net::SOCKADDR_IN to{};
    to.sin_family = net::kAfInet;
    to.sin_port = net::HostToNetwork16(static_cast<uint16_t>(c.ProxyPort));
    // ProxyAddress is already in network order, so its bytes are copied as they are, while the
    // port has to be converted.
    std::memcpy(&to.sin_addr, &c.ProxyAddress, 4);
    if (net::connect(probe, reinterpret_cast<net::SOCKADDR*>(&to), sizeof to) == 0) {
      net::SOCKADDR_IN local{};
      int length = sizeof local;
      if (net::getsockname(probe, reinterpret_cast<net::SOCKADDR*>(&local), &length) == 0) {
        uint32_t a;
        std::memcpy(&a, &local.sin_addr, 4);
        if (a != 0) *address = a;
      }
    }
    if (*address == kInaddrNone) SIPLogMessage("SIPGetConnectionListenterInfo: [FAILED] #1...");
    net::closesocket(probe);
  }
  net::SOCKADDR_IN bound{};
  int length = sizeof bound;
  if (c.Socket <= 0 || net::getsockname(c.Socket, reinterpret_cast<net::SOCKADDR*>(&bound), &length) != 0) {
    SIPLogMessage("SIPGetConnectionListenterInfo: [FAILED] Error: %d, HOST: %s:%d, LISTENER: %s:%d",
                  net::WSAGetLastError(), c.ProxyAddressText.c_str(), c.ProxyPort, "", 0);
    return 0;
  }
  if (!s.STUN.Empty()) {
    SIPLogMessage("SIPGetConnectionListenterInfo: Trying STUN Server \"%s\"...", s.STUN.c_str());
    // 0 means not tested yet. The result is kept in the settings, so the test, which waits on the
    // network, is not repeated for each connection.
    if (s.NATType == 0) {
      std::string publicAddress;
      s.NATType = static_cast<int32_t>(STUNGetPublicAddress(std::string(s.STUN.View()), &publicAddress));
      s.PublicAddress.Set(publicAddress);
      uint32_t type = static_cast<uint32_t>(s.NATType);
      if (!(type & 0x1)) SIPLogMessage("SIPGetConnectionListenterInfo: NAT Type Detected: %08X", type);
      // Only these NAT types replace the interface address with the public one. If the public text
      // does not parse, the interface address stays.
      if (type & (0x200 | 0x400 | 0x800 | 0x1000)) {
        uint32_t a = ParseDottedQuad(s.PublicAddress.View());
        if (a) *address = a;
      }
    }
  }
  // Neither the route nor STUN gave an address, so the host's own is the last resort before giving
  // up.
  if (*address == kInaddrNone) {
    SIPLogMessage("SIPGetConnectionListenterInfo: [FAILED] #2...");
    *address = GetHostIP(nullptr, nullptr, true);
    if (*address == kInaddrNone) {
      SIPLogMessage("SIPGetConnectionListenterInfo: [FAILED] Error: %d, HOST: %s:%d, LISTENER: %s:%d",
                    net::WSAGetLastError(), c.ProxyAddressText.c_str(), c.ProxyPort, "", 0);
      return 0;
    }
  }
  *port = net::NetworkToHost16(bound.sin_port);
  SIPLogMessage("SIPGetConnectionListenterInfo: [OK] HOST: %s:%d, LISTENER: %s:%d", c.ProxyAddressText.c_str(),
                c.ProxyPort, Dotted(*address).c_str(), *port);
  return 1;
}

// Creates the account's UDP socket and binds it. On failure it closes what it opened and leaves
// Connection.Socket untouched, so its callers have nothing to undo. ProxyAddress has to be set
// first, as it decides the interface.
static int CreateAndBindSocket(const SIPTransactionHandle& root) {
  SIPConnection& c = root->Connection;
  SIPSettings& s = root->Settings;
  net::SOCKET sock = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
  if (sock == net::INVALID_SOCKET) {
    SIPLogMessage("SIPCreateProxySocket: [FAILED] Error: %d, HOST: %s:%d, LISTENER: %s:%d", net::WSAGetLastError(),
                  c.ProxyAddressText.c_str(), c.ProxyPort, c.ListenerAddressText.c_str(), c.ListenerPort);
    return 0;
  }
  net::SOCKADDR_IN local{};
  local.sin_family = net::kAfInet;
  // With local port 0 the system picks a free one; SIPGetConnectionListenterInfo reads the real
  // number back afterwards.
  local.sin_port = net::HostToNetwork16(static_cast<uint16_t>(s.ProxyLocalPort));
  // An account whose proxy is on this machine's loopback listens on loopback only.
  if (IsLoopback(c.ProxyAddress)) local.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
  if (net::bind(sock, reinterpret_cast<net::SOCKADDR*>(&local), sizeof local) != 0) {
    SIPLogMessage("SIPBindProxySocket: [FAILED] Error: %d, HOST: %s:%d, LISTENER: %s:%d", net::WSAGetLastError(),
                  c.ProxyAddressText.c_str(), c.ProxyPort, c.ListenerAddressText.c_str(), c.ListenerPort);
    net::closesocket(sock);
    return 0;
  }
  // Published only once bound, so a sender does not pick up a socket that is still being set up.
  c.Socket = static_cast<int32_t>(sock);
  return 1;
}

// A line is direct when it does not register or has no server to register with. Which setting
// names that server depends on Outbound: ProxyURI for 2, Domain otherwise.
bool SIPIsDirectLine(const SIPTransaction& root) {
  const SIPSettings& s = root.Settings;
  return s.RegisterExpiration == 0 || (s.Outbound == 2 ? s.ProxyURI.Empty() : s.Domain.Empty());
}

// Opens the socket of an account that works without a server. The steps depend on each other: the
// interface address decides the bind, the bound socket gives the listener, and the listener gives
// the contact. Returns 0 without an open socket when a step fails.
int SIPOpenDirectLine(const SIPTransactionHandle& root) {
  if (!root || !SIPIsTransactionAlive(root)) return 0;
  SIPConnection& c = root->Connection;
  SIPSettings& s = root->Settings;
  std::string host;
  int32_t port = 0;
  SplitHostPort(s.Domain.View(), &host, &port);
  // An empty domain means loopback, so CreateAndBindSocket then accepts only traffic from this
  // machine.
  if (host.empty()) host = "127.0.0.1";
  uint32_t address = GetHostIP(nullptr, host.c_str(), true);
  if (address == kInaddrNone) {
    SIPLogMessage("SIPOpenDirectLine: [FAILED #1] SIP: %08X, Domain: %s - Error: %d", SIPRef(root), host.c_str(),
                  net::WSAGetLastError());
    return 0;
  }
  // The "proxy" of a direct line is only the interface it faces: no request is sent there.
  c.ProxyHost.Set(host);
  c.ProxyAddress = address;
  c.ProxyAddressText.Set(Dotted(address));
  // A port in Domain comes first, then the configured remote port, then 5060. "host:5080" gives
  // 5080 whatever ProxyRemotePort says.
  c.ProxyPort = port ? port : (s.ProxyRemotePort ? s.ProxyRemotePort : 5060);
  if (!CreateAndBindSocket(root)) return 0;
  int32_t listenerPort = 0;
  uint32_t listener = 0;
  if (!SIPGetConnectionListenterInfo(&listenerPort, root, &listener)) {
    // The field is set to -1 before the socket is closed, so a new send sees that there is none
    // instead of using a closed handle.
    net::SOCKET sock = c.Socket;
    c.Socket = -1;
    CloseSocketExt(&sock);
    return 0;
  }
  c.ListenerAddress = listener;
  c.ListenerAddressText.Set(Dotted(listener));
  c.ListenerPort = listenerPort;
  s.ContactAddress.Set(c.ListenerAddressText.View());
  s.ContactPort = listenerPort;
  // Can be filled in only now, since the port may have been chosen by the system during the bind.
  if (s.Domain.Empty()) s.Domain.Set(std::string(c.ListenerAddressText.View()) + ":" + std::to_string(listenerPort));
  SIPLogMessage("SIPOpenDirectLine: [SUCCESS] SIP: %08X, %d, LISTENER: %s:%d", SIPRef(root), c.Socket.load(),
                c.ListenerAddressText.c_str(), c.ListenerPort);
  return 1;
}

// Connects an account to one proxy candidate: resolves it, binds a socket and works out listener
// and contact. On failure the socket is closed again, so the caller can try the next candidate on
// the same account.
int SIPGetProxyConnection(const SIPPROXYCONN& request) {
  const SIPTransactionHandle& root = request.Account;
  if (!root) return 0;
  SIPConnection& c = root->Connection;
  int32_t port = request.ProxyPort;
  std::string hostText(request.ProxyHost.View());
  // GetHostIP gets a pointer to the port, and the value it leaves there is the one stored and
  // logged.
  uint32_t address = GetHostIP(&port, hostText.c_str(), true);
  if (address == kInaddrNone) {
    SIPLogMessage("SIPGetProxyConnection: [FAILED #1] SIP: %08X, Proxy: %s:%d - Error: %d", SIPRef(root),
                  hostText.c_str(), port, net::WSAGetLastError());
    return 0;
  }
  // The lookup can take long and the account may end meanwhile. Checking before the first write
  // keeps a dead account unchanged and without a new socket.
  if (!SIPIsTransactionAlive(root)) {
    SIPLogMessage("SIPGetProxyConnection: [FAILED #2] SIP: %08X, Proxy: %s:%d - Error: %d", SIPRef(root),
                  hostText.c_str(), port, 0);
    return 0;
  }
  std::string hostOnly;
  int32_t ignored = 0;
  // Only the host part is kept in ProxyHost; the port is held in ProxyPort.
  SplitHostPort(hostText, &hostOnly, &ignored);
  c.ProxyHost.Set(hostOnly);
  c.ProxyAddressText.Set(Dotted(address));
  c.ProxyAddress = address;
  c.ProxyPort = port;
  bool ok = CreateAndBindSocket(root) != 0;
  if (ok) {
    int32_t listenerPort = 0;
    uint32_t listener = 0;
    ok = SIPGetConnectionListenterInfo(&listenerPort, root, &listener) != 0;
    if (ok) {
      c.ListenerAddress = listener;
      c.ListenerAddressText.Set(Dotted(listener));
      c.ListenerPort = listenerPort;
      root->Settings.ContactAddress.Set(c.ListenerAddressText.View());
      root->Settings.ContactPort = listenerPort;
      // An account that would talk to itself is no connection.
      if (platform::EqualsNoCase(c.ListenerAddressText.View(), c.ProxyAddressText.View()) && c.ListenerPort == c.ProxyPort)
        ok = false;
    }
    // Reached with a bound socket whose listener is unknown or equals the proxy. The log comes
    // first, while the connection's values are still in place. When the bind itself failed there
    // is no socket to close.
    if (!ok) {
      SIPLogMessage("SIPGetProxyConnection: [FAILED #3] Error: %d, SIP: %08X, HOST: %s:%d, LISTENER: %s:%d",
                    net::WSAGetLastError(), SIPRef(root), c.ProxyAddressText.c_str(), c.ProxyPort,
                    c.ListenerAddressText.c_str(), c.ListenerPort);
      net::SOCKET s = c.Socket;
      c.Socket = -1;
      CloseSocketExt(&s);
    }
  }
  if (!ok) return 0;
  SIPLogMessage("SIPGetProxyConnection: [SUCCESS] SIP: %08X, %d, HOST: %s:%d, LISTENER: %s:%d", SIPRef(root),
                c.Socket.load(), c.ProxyAddressText.c_str(), c.ProxyPort, c.ListenerAddressText.c_str(), c.ListenerPort);
  return 1;
}

// Finds the next hop of a message as address (network order) and port. Requests go by Outbound,
// routes and Request-URI; responses go by their top Via. Returns 0 when the text gives no host or
// the host does not resolve, and the outputs are then left alone.
int SIPGetDestination(const SIPTransactionHandle& t, uint32_t* address, int32_t* port) {
  if (!t || !address || !port) return 0;
  SIPSettings& s = SIPGetRootSettings(*t);
  SIPConnection& c = SIPGetRootConnection(*t);
  std::string next;
  {
    // The lock covers only the reading of message fields. The name lookup below runs without it,
    // so a slow DNS server does not stop the whole transaction table.
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    const SIPMessageFields& m = t->Msg;
    if (SIPIsRequest(*t)) {
      // An empty version passes; a version other than SIP/2.0 has no destination.
      if (!platform::EqualsNoCase(m.Version.View(), "SIP/2.0") && !m.Version.Empty()) return 0;
      std::string_view method = m.MethodText.Empty() ? m.CSeqMethod.View() : m.MethodText.View();
      bool hasRoute = m.Routes.Entries[0].Used != 0;
      // 0 is the setting's default: like 1, the request goes where its URI and routes say.
      int outbound = s.Outbound == 0 ? 1 : s.Outbound;
      if (outbound == 1) {
        // A CANCEL follows its Request-URI even when routes are present.
        if (platform::EqualsNoCase(method, "CANCEL")) {
          next = URIHostPort(m.RequestURI);
        } else if ((s.RouteOptions & 1) &&
                   (platform::EqualsNoCase(method, "INVITE") || platform::EqualsNoCase(method, "ACK") || platform::EqualsNoCase(method, "BYE"))) {
          // With bit 1 of RouteOptions set, a routed INVITE, ACK or BYE goes to the proxy's host
          // instead of the first route. ProxyHost then carries no port here unless its text has
          // one, so the default further down applies.
          next = hasRoute ? std::string(c.ProxyHost.View()) : URIHostPort(m.RequestURI);
        } else if (hasRoute && m.Routes.Entries[0].URI.Lr) {
          // Only a first route marked as loose routing (lr) is the next hop; otherwise the
          // Request-URI is.
          next = URIHostPort(m.Routes.Entries[0].URI);
        } else {
          next = URIHostPort(m.RequestURI);
        }
      } else if (outbound == 2) {
        // Everything goes to the configured proxy, whatever the URI and routes say. An Outbound
        // value other than 0, 1 or 2 leaves `next` empty and the call fails.
        next = std::string(c.ProxyHost.View());
        if (c.ProxyPort) next += ":" + std::to_string(c.ProxyPort);
      }
    } else if (SIPIsResponse(*t)) {
      const SIPViaEntry& via = m.Via.Entries[0];
      std::string sentHost;
      int32_t sentPort = 0;
      SplitHostPort(via.SentBy.View(), &sentHost, &sentPort);
      if (!via.Received.Empty()) {
        // The port is chosen from rport, then the one in sent-by, then 5060. With sent-by
        // "host:5070" and rport 40112 the answer goes to 40112, and without rport to 5070.
        int32_t p = via.Rport > 0 ? via.Rport : sentPort ? sentPort : 5060;
        next = std::string(via.Received.View()) + ":" + std::to_string(p);
      } else if (!via.SentBy.Empty()) {
        next = sentHost + ":" + std::to_string(sentPort ? sentPort : 5060);
        if (via.Rport > 0) next = sentHost + ":" + std::to_string(via.Rport);
      }
    }
  }
  if (next.empty()) return 0;
  std::string host;
  // The default for a next hop without a port is the proxy's port, or 5060 when there is none.
  int32_t p = c.ProxyPort ? c.ProxyPort : 5060;
  SplitHostPort(next, &host, &p);
  if (host.empty()) return 0;
  uint32_t a = 0;
  // The cache maps a host to an address and holds no port, so messages to different ports of one
  // host share an entry. A failed lookup returns before Put and is tried again next time.
  if (t->DestinationCache && t->DestinationCache->Find(host, &a)) {
    SIPLogMessage("SIPGetDestination: [CACHED] SIP: %08X, \"%s\" to %s", SIPRef(t), host.c_str(), Dotted(a).c_str());
  } else {
    a = GetHostIP(nullptr, host.c_str(), true);
    if (a == kInaddrNone) return 0;
    if (t->DestinationCache) t->DestinationCache->Put(host, a);
  }
  *address = a;
  *port = p;
  SIPWriteTraceRecord("SIP:GetDestination", SIPFormat("Outbound=%X, Destination=\"%s\"", s.Outbound, host.c_str()), "",
                      0, "", "Direction=\"OUT\"", Dotted(a), p, 0, t);
  return 1;
}

// Sends a transaction's message, or repeats its last one when bit 1 of `flags` is set. It picks
// the text, resolves the destination without holding locks, then chooses the final bytes and sends
// them under the send lock. Returns 1 on success; on failure it returns 0 and leaves the reason in
// the last error.
int SIPSendMessage(const SIPTransactionHandle& handle, int flags) {
  // Our own reference: the caller's may be a field of another transaction (its ACK) that a
  // thread resets while this send runs.
  SIPTransactionHandle t = handle;
  if (!t) return 0;
  bool resend = (flags & 1) != 0;
  std::string text;
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    std::lock_guard<std::mutex> order(SIPSendLock());
    text = resend ? t->RetransmitBuffer : t->Message;
  }
  if (text.empty()) return 0;
  bool isRequest, isResponse, isAck;
  SIPTransactionHandle based;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    isRequest = SIPIsRequest(*t);
    isResponse = SIPIsResponse(*t);
    isAck = isRequest && platform::EqualsNoCase(t->Msg.CSeqMethod.View(), "ACK");
    based = t->Based;
  }
  SIPTransactionHandle filed = t;
  // Decides where the trace record is filed: the first send of an ACK or a response goes under the
  // transaction it is based on, if that one is still alive.
  if (!resend && (isAck || isResponse) && SIPIsTransactionAlive(based)) filed = based;
  std::string clean;
  clean.reserve(text.size());
  // Tabs are removed before sending, here and in the repeat path below.
  for (char ch : text)
    if (ch != '\t') clean.push_back(ch);
  uint32_t address = 0;
  int32_t port = 0;
  // Without a destination nothing is stored or sent: the transaction gets error 484 and the last
  // error becomes -1.
  if (!SIPGetDestination(t, &address, &port)) {
    SIPLogMessage("Error Resolving Destination VYRSIP[ %08X ]", SIPRef(t));
    SIPWriteTraceRecord("SIP:Message", clean, "", 2, "Error Resolving Destination", "Direction=\"OUT\"", "", 0, 0, filed);
    SIPRaiseError(t, 484, 0);
    SetLastError(static_cast<DWORD>(-1));
    return 0;
  }
  if (!resend) SIPNoteRequestSent(t);
  const char* kind = isRequest ? "Request" : "Response";
  SIPConnection& c = SIPGetRootConnection(*t);
  net::SOCKADDR_IN to{};
  to.sin_family = net::kAfInet;
  to.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(&to.sin_addr, &address, 4);
  int result = 0;
  int32_t sock = -1;
  std::string wire;
  int sent;
  {
    // A message and a repeat of the last one leave in the order their texts were chosen: a
    // repeated provisional answer never follows the final answer that replaced it.
    std::lock_guard<std::mutex> order(SIPSendLock());
    if (resend) {
      // The answer may have moved on while the destination was looked up: repeat the newest.
      clean.clear();
      for (char ch : t->RetransmitBuffer)
        if (ch != '\t') clean.push_back(ch);
      // The buffer may have been emptied during the lookup; then there is nothing left to repeat.
      if (clean.empty()) return 0;
    } else {
      // Stored with its placeholders still in, before the send is tried, so a repeat is possible
      // even if sendto fails.
      t->RetransmitBuffer = clean;
    }
    wire = FillPlaceholders(clean, *t);
    // After the first repeat the stored text has its placeholders filled, so later repeats carry
    // the same bytes even if the listener or contact changes.
    if (resend) t->RetransmitBuffer = wire;
    {
      // The socket is read and used under one shared hold. Sends of several transactions can hold
      // it together, while a holder of the exclusive lock cannot change the socket between the
      // read and sendto.
      std::shared_lock<std::shared_mutex> use(c.SocketUse);
      sock = c.Socket;
      sent = sock > 0 ? net::sendto(sock, wire.data(), static_cast<int>(wire.size()), 0,
                                    reinterpret_cast<net::SOCKADDR*>(&to), sizeof to)
                      : -1;
    }
    t->SentMessage = wire;
  }
  if (isRequest) {
    t->SentToAddress = address;
    t->SentToPort = port;
  }
  if (sent < 0) {
    int error = sock > 0 ? net::WSAGetLastError() : net::WSAENOTSOCK;
    // 302 tells the caller that the connection is lost, 2 that only this send failed. A missing
    // socket is classified as WSAENOTSOCK, because no system call was made that could have set an
    // error.
    result = IsConnectionLostError(error) ? 302 : 2;
    SIPLogMessage("Error %d Sending SIP: %08X %s (%d Bytes) to %s:%d", error, SIPRef(t), kind,
                  static_cast<int>(wire.size()), Dotted(address).c_str(), port);
    SIPWriteTraceRecord("SIP:Message", wire, "", static_cast<uint32_t>(error), "Error Sending VYRSIP Message",
                        "Direction=\"OUT\"", Dotted(address), port, 0, filed);
  } else {
    SIPLogMessage("Sending SIP: %08X %s (%d Bytes) to %s:%d", SIPRef(t), kind, static_cast<int>(wire.size()),
                  Dotted(address).c_str(), port);
    SIPWriteTraceRecord("SIP:Message", wire, "", 0, "", "Direction=\"OUT\"", Dotted(address), port, 0, filed);
  }
  // Set last, since logging and tracing may change the last error. Success sets 0.
  SetLastError(static_cast<DWORD>(result));
  return result == 0 ? 1 : 0;
}

// Recognises a request that would be valid but for its SIP version. It rewrites the last word of
// the first line, so "INVITE sip:a SIP/3.0" becomes "INVITE sip:a SIP/2.0", and asks the method
// parser about the result. `asVersion2` is written only on success and may be null.
bool SIPIsOtherVersionRequest(std::string_view head, std::string* asVersion2) {
  size_t end = head.find("\r\n");
  std::string_view line = head.substr(0, end);
  size_t last = line.rfind(' ');
  if (last == std::string_view::npos || !platform::StartsWithNoCase(line.substr(last + 1), "SIP/") ||
      platform::EqualsNoCase(line.substr(last + 1), "SIP/2.0"))
    return false;
  std::string rewritten = std::string(line.substr(0, last + 1)) + "SIP/2.0" +
                          std::string(end == std::string_view::npos ? std::string_view() : head.substr(end));
  if (!SIPGetRequestMethod(rewritten)) return false;
  if (asVersion2) *asVersion2 = std::move(rewritten);
  return true;
}

// Separates headers and body. Returns false, with both outputs empty, when the text starts neither
// as a request nor as a status line.
bool SIPSplitDatagram(std::string_view datagram, std::string& head, std::string& body) {
  head.clear();
  body.clear();
  if (!SIPGetRequestMethod(datagram) && !SIPIsStatusLine(datagram) && !SIPIsRequestLine(datagram))
    return false;
  size_t blank = datagram.find("\r\n\r\n");
  // The two extra characters keep the line end of the last header. With the blank line found at
  // 300 the head is 302 characters long and the body starts at 304. Without a blank line the whole
  // datagram is head.
  std::string_view headPart = blank == std::string_view::npos ? datagram : datagram.substr(0, blank + 2);
  head.assign(headPart);
  if (blank != std::string_view::npos) {
    int32_t length = 0;
    std::string_view rest = datagram.substr(blank + 4);
    // A body needs a positive Content-Length and is cut to it. If 200 is announced but 150 bytes
    // arrived, the body is those 150; bytes beyond the announced length are dropped.
    if (SIPGetContentLength(head, &length) && length > 0)
      body.assign(rest.substr(0, std::min<size_t>(static_cast<size_t>(length), rest.size())));
  }
  return true;
}

// Waits for one datagram and splits it. Returns 0 when one was taken, 201 when the wait ran out,
// 302 when the connection is gone and 2 for other errors. 0 also covers oversized and unrecognised
// datagrams, so the caller has to look at TooLarge and Head before using the content.
int SIPReceiveMessage(SIPDatagram& out, const SIPTransactionHandle& root, int waitMs) {
  out = SIPDatagram();
  if (!root) return 302;
  int32_t sock = root->Connection.Socket;
  if (sock <= 0) return 302;
  // A negative `waitMs` skips the wait and goes straight to the receive call.
  if (waitMs >= 0) {
    int r = net::WaitReadable(sock, waitMs);
    if (r == 0) return 201;
    if (r < 0) return IsConnectionLostError(net::WSAGetLastError()) ? 302 : 2;
  }
  char buffer[kSIPMaxDatagram];
  int size = sizeof buffer;
  net::SOCKADDR_IN from{};
  int error = ReceiveFromBuffer(sock, buffer, &size, kSocketRetryWouldBlock | kSocketRetryTimeout, &from);
  // The buffer holds the first part of the datagram and the system has discarded the rest. The
  // sender and the readable headers are still reported, but not the body.
  if (error == net::WSAEMSGSIZE) {
    std::memcpy(&out.Address, &from.sin_addr, 4);
    out.Port = net::NetworkToHost16(from.sin_port);
    out.AddressText = Dotted(out.Address);
    out.TooLarge = true;
    SIPLogMessage("Received Oversized Datagram (over %d Bytes) from %s:%d", kSIPMaxDatagram, out.AddressText.c_str(),
                  out.Port);
    // Only whole header lines count: the last one may have been cut.
    std::string_view first(buffer, sizeof buffer);
    size_t end = first.find("\r\n\r\n");
    // In both cases `end` is the start of a line end, so adding 2 below includes it: the blank
    // line if one was found, else the end of the last complete line.
    end = end != std::string_view::npos ? end + 2 : first.rfind("\r\n");
    std::string body;
    if (end == std::string_view::npos || !SIPSplitDatagram(first.substr(0, end + 2), out.Head, body)) out.Head.clear();
    return 0;
  }
  if (error != 0) {
    SIPLogMessage("Error %d Receiving Packet", error);
    return IsConnectionLostError(error) ? 302 : 2;
  }
  std::memcpy(&out.Address, &from.sin_addr, 4);
  out.Port = net::NetworkToHost16(from.sin_port);
  out.AddressText = Dotted(out.Address);
  std::string_view datagram(buffer, static_cast<size_t>(size));
  if (!SIPSplitDatagram(datagram, out.Head, out.Body)) {
    SIPLogMessage("Received Undefined (%d Bytes) from %s:%d", size, out.AddressText.c_str(), out.Port);
    return 0;
  }
  // Size and the root's copy of the raw text are set only for a datagram that could be split. Each
  // new one overwrites the previous copy.
  out.Size = size;
  root->ReceivedMessage = std::string(datagram);
  return 0;
}

// Gives a call its local media port and the address to announce for it. A caller may pass a port
// it already holds, for example to share it; a null record takes a free one from 8192 to 65535. If
// none is free the port is 0 and the result is still 1, so callers have to check MediaPort.
int SIPReserveMediaPort(const SIPTransactionHandle& t, std::shared_ptr<UDPPortRecord> record,
                        std::string_view addressText) {
  if (!t) return 0;
  if (!record) record = FindFreeMediaPorts(8192, 65535);
  t->MediaSocket = std::move(record);
  t->MediaPort = t->MediaSocket ? t->MediaSocket->Port : 0;
  SIPSettings& s = SIPGetRootSettings(*t);
  // A configured SDP address comes first, then the caller's, then the account's listener address.
  if (!s.SDPIP.Empty()) t->MediaAddress.Set(s.SDPIP.View());
  else if (!addressText.empty()) t->MediaAddress.Set(addressText);
  else t->MediaAddress.Set(SIPGetRootConnection(*t).ListenerAddressText.View());
  return 1;
}

int SIPUDPTransport::SendMessage(const SIPTransactionHandle& transaction, int retransmit) {
  return SIPSendMessage(transaction, retransmit ? 1 : 0);
}

void SIPInstallUDPTransport() {
  // Static, because the service table keeps a plain pointer to it for as long as the process runs.
  static SIPUDPTransport transport;
  SIPServices().Transport = &transport;
}

// Each call has to be paired with one SIPAgentThreadEnded, or SIPWaitAgentThreads never sees the
// count reach 0.
void SIPAgentThreadStarted() {
  std::lock_guard<std::mutex> lock(g_threadLock);
  ++g_threads;
}

void SIPAgentThreadEnded() {
  std::lock_guard<std::mutex> lock(g_threadLock);
  // Wakes the waiters only when the last thread ends, and still under the lock, so the change
  // cannot slip in between a waiter's check and its sleep.
  if (--g_threads == 0) g_threadsDone.notify_all();
}

int SIPAgentThreadCount() {
  std::lock_guard<std::mutex> lock(g_threadLock);
  return g_threads;
}

bool SIPWaitAgentThreads(int timeoutMs) {
  std::unique_lock<std::mutex> lock(g_threadLock);
  // Returns true at once when no thread is running and false when the time runs out first. The
  // condition is tested again on each wake, so a spurious one does not end the wait.
  return g_threadsDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_threads == 0; });
}
