// The account's UDP transport: the proxy host list (DNS SRV), the account's socket toward one
// proxy host and the addresses it announces, the next hop of every outgoing message, sending
// with the address placeholders filled, receiving one datagram, and a call's media port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/dns_srv.h"
#include "sip/sip_services.h"
#include "sip/sip_transaction.h"

// Largest datagram the account accepts; a longer request is answered 513 and goes no further.
constexpr int kSIPMaxDatagram = 4096;

int SIPPrepareDNSSRV(const SIPTransactionHandle& root);
int SIPGetProxyConnection(const SIPPROXYCONN& request);
// A direct line talks to its peers without a registrar: it asks for no registration
// (`RegisterExpiration` 0) or names no server to register with.
bool SIPIsDirectLine(const SIPTransaction& root);
// Opens a direct line's socket on its own port (`ProxyLocalPort`; 0 lets the system choose):
// on loopback when its domain is on this machine's loopback or when it has none, and sets its
// listener and contact address. A line without a domain takes "address:port" of its socket as
// its domain, so that its From names where it can be reached. 1 when the socket is bound.
int SIPOpenDirectLine(const SIPTransactionHandle& root);
int SIPGetConnectionListenterInfo(int32_t* port, const SIPTransactionHandle& t, uint32_t* address);
int SIPGetDestination(const SIPTransactionHandle& t, uint32_t* address, int32_t* port);
// flags bit 1: send the stored RetransmitBuffer again. 1 when sent; the thread's last error
// holds 0, 2, 302 or -1.
int SIPSendMessage(const SIPTransactionHandle& t, int flags);

struct SIPDatagram {
  std::string Head;  // start line and headers, ending with the last header's CR LF
  std::string Body;
  uint32_t Address = 0;  // sender, network byte order
  int32_t Port = 0;
  std::string AddressText;
  // The datagram was longer than kSIPMaxDatagram: Head holds the whole header lines among its
  // first bytes (a request may still be answered 513), Body is empty.
  bool TooLarge = false;
  int32_t Size = 0;  // bytes received
};
// 0 when a datagram arrived (Head empty when it was not SIP), 2 on a receive error, 302 when
// the socket is gone, 201 when `waitMs` passed without a datagram. The arrival of a SIP message
// is logged by the listener, which knows whether it is one of a flood.
int SIPReceiveMessage(SIPDatagram& out, const SIPTransactionHandle& root, int waitMs);
// Splits one datagram the way the receive step does (for the listener's entry and tests).
// Returns false when the datagram is neither a request nor a response.
bool SIPSplitDatagram(std::string_view datagram, std::string& head, std::string& body);
// A request whose start line names another SIP version ("INVITE sip:x SIP/3.0"): true, and
// `asVersion2` gets the same head with "SIP/2.0", so it can be parsed and answered 505.
bool SIPIsOtherVersionRequest(std::string_view head, std::string* asVersion2);

// `record` (taken over) or a new even port from 8192 upward becomes the call's media socket.
int SIPReserveMediaPort(const SIPTransactionHandle& t, std::shared_ptr<UDPPortRecord> record,
                        std::string_view addressText);

// The SRV resolver (tests install a fake; null restores the system resolver).
using SIPSRVResolver = std::function<int(const std::string& name, std::vector<platform::net::DnsSrvAnswer>& out)>;
void SIPSetSRVResolver(SIPSRVResolver resolver);

// The transport object the transaction layer sends through.
class SIPUDPTransport : public SIPTransport {
 public:
  int SendMessage(const SIPTransactionHandle& transaction, int retransmit) override;
};
// Installs the UDP transport in the stack's services (once; later calls put it back).
void SIPInstallUDPTransport();

// The agent's own threads (connection, listener, keep-alive): counted so that a caller can
// wait until every one of them has ended.
void SIPAgentThreadStarted();
void SIPAgentThreadEnded();
int SIPAgentThreadCount();
// Waits up to `timeoutMs` for the count to reach 0; true when it did.
bool SIPWaitAgentThreads(int timeoutMs);
