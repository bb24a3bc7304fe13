// Connection walk, REGISTER and un-REGISTER, the REGISTER probe, the 200 to REGISTER, address
// updates, keep-alive and the drop of a connection. The probe takes its Contact only from a
// response that comes from the proxy and answers the probe's own request.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sip/sip_log.h"
#include "platform/kernel.h"
#include "services/sockets/socket_routines.h"
#include "sip/agent/sip_agent.h"
#include "sip/sip_dialog.h"
#include "sip/sip_events.h"
#include "sip/sip_parser.h"
#include "sip/sip_requests.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_trace.h"

namespace net = platform::net;

namespace {

// An unset GlobalState hook counts as still running, so the waits and the host walk then end on
// their other conditions.
bool ShuttingDown() {
  const auto& g = SIPServices().GlobalState;
  return g && g() >= 2;
}

// Milliseconds in 32 bits that wrap around. Callers compare unsigned differences, not absolute
// times: a start of 0xFFFFFFF0 and a reading of 0x10 still give 0x20, that is 32 ms.
uint32_t Tick() { return SIPDefaultClock().TickCount(); }

// Waits (checking every 10 ms) until `done` holds, the account dies or the process shuts down.
template <typename Pred>
void WaitFor(const SIPTransactionHandle& root, Pred done) {
  while (!done() && SIPIsTransactionAlive(root) && !ShuttingDown()) Sleep(10);
}

// Accounts whose listener was started, for the withdrawal of their bindings at exit.
std::mutex& AccountsLock() {
  // A function-local static is built at its first use, and C++ makes concurrent first callers wait
  // for it, so no start-up order has to be arranged.
  static std::mutex lock;
  return lock;
}
// Guarded by AccountsLock(). The references are weak so that the list keeps no account alive; a
// reader has to lock() an entry and skip it when that gives null.
std::vector<std::weak_ptr<SIPTransaction>>& StartedAccounts() {
  static std::vector<std::weak_ptr<SIPTransaction>> accounts;
  return accounts;
}

// Drops dead entries and the account's own earlier entry before appending, so a restarted line is
// listed once: with A, a dead B and C in the list, remembering A leaves C, A.
void RememberAccount(const SIPTransactionHandle& account) {
  std::lock_guard<std::mutex> guard(AccountsLock());
  auto& accounts = StartedAccounts();
  std::erase_if(accounts, [&](const std::weak_ptr<SIPTransaction>& a) {
    SIPTransactionHandle live = a.lock();
    return !live || live == account;
  });
  accounts.push_back(account);
}

}  // namespace

// Uses the account itself as the transaction, so one REGISTER at a time can be under way: while
// another is active this returns 0 and sends nothing. SIPKeepAlivePass relies on that 0 to try
// again on its next pass.
int SIPSendRegister(const SIPTransactionHandle& root) {
  if (!SIPIsTransactionAlive(root) || SIPIsActiveState(*root)) return 0;
  SIPPushTransaction(SIPKIND_REGISTER_UAC, root, {}, {});
  // Each REGISTER is a new transaction: a new branch, matched by its own snapshot.
  SIPNewBranch(*root);
  SIPSetOriginalRequest(root, {});
  // A refused state change undoes the push above, which keeps the account's transaction stack
  // balanced. The CSeq is raised only after this point, so a refused attempt uses up no number.
  if (!SIPSetTransactionState(root, SIPSTATE_TRYING)) {
    SIPPopTransaction(root);
    return 0;
  }
  SIPNextCSeq(*root);
  if (!SIPBuildRequest("REGISTER", "", "", root)) return 0;
  return SIPSendMessage(root, 0);
}

// Needs a binding to withdraw (flag 2). A result of 1 or more means the request went out; the
// binding counts as held until the answer reaches SIPListenerOnRegisterResponse.
int SIPSendUnregister(const SIPTransactionHandle& root) {
  if (!SIPIsTransactionAlive(root) || !(root->Connection.Flags & 2)) return 0;
  SIPPushTransaction(SIPKIND_REGISTER_UAC, root, {}, {});
  if (!SIPSetTransactionState(root, SIPSTATE_TRYING)) {
    SIPPopTransaction(root);
    return 0;
  }
  SIPNextCSeq(*root);
  SIPNewBranch(*root);
  SIPSetOriginalRequest(root, {});
  // The response handler tells a withdrawal from a registration by the outcome: a non-zero one
  // makes it clear the flags and close the line. A non-zero outcome also ends the keep-alive
  // thread at its next pass, so no renewal follows the withdrawal.
  SIPSetOutcome(root, SIPOUTCOME_FINALIZED, 0);
  if (!SIPBuildRequest("REGISTER", "", "", root)) return 0;
  return SIPSendMessage(root, 0);
}

// A best-effort step: it returns 1 whether or not an answer came, and the Contact settings then
// stay as they were. The request runs on a child transaction, which leaves the account's own one
// alone. The answer is read straight from the account's socket, and datagrams that do not match
// are dropped here.
int SIPProbeRegister(const SIPTransactionHandle& root) {
  if (!root || !(root->Settings.Options & 4)) return 1;
  SIPTransactionHandle probe = SIPCreateTransaction(root, {}, {});
  SIPPushTransaction(0, probe, {}, {});
  probe->Kind = SIPKIND_REGISTER_UAC;
  SIPSetTransactionState(probe, SIPSTATE_TRYING);
  probe->Kind = 0;
  SIPNextCSeq(*probe);
  bool sent = SIPBuildRequest("REGISTER", "", "", probe) && SIPSendMessage(probe, 0);
  if (sent) {
    SIPConnection& c = root->Connection;
    uint32_t start = Tick();
    // The 5 seconds bound the whole exchange, however many unrelated datagrams arrive; a socket
    // closed meanwhile ends the wait early.
    while (Tick() - start < 5000 && c.Socket > 0) {
      SIPDatagram d;
      int r = SIPReceiveMessage(d, root, 100);
      if (r == 302) break;
      if (r != 0 || d.Head.empty()) continue;
      // Only the proxy's answer to this very probe may tell us our public address.
      if (d.Address != c.ProxyAddress || d.Port != c.ProxyPort) continue;
      // The answer is parsed into a transaction of its own, so the probe's message stays intact
      // for the comparison below.
      SIPTransactionHandle answer = SIPCreateParsed(d.Head, d.Body, false, SIPCreateTransaction(root, {}, {}));
      if (!answer || !SIPIsResponse(*answer)) continue;
      // A response echoes the request's top Via and Call-ID. Both have to match, since a late
      // answer to some other request can come from the same proxy address and port.
      if (std::as_const(answer->Msg).Via.Entries[0].Branch.View() != std::as_const(probe->Msg).Via.Entries[0].Branch.View() ||
          answer->Msg.CallID.View() != probe->Msg.CallID.View())
        continue;
      SIPWriteTraceRecord("SIP:Message", d.Head, d.Body, 0, "", "Direction=\"IN\"", d.AddressText, d.Port, 0, answer);
      std::string address;
      int32_t port = root->Settings.ContactPort;  // kept when the answer names no usable port
      if (SIPGetViaReturnAddress(answer->Msg, &address, &port)) {
        // Only the advertised Contact changes. The listener address in the connection stays, and
        // that is the one SIPUpdateConnection compares when it looks for an address change.
        root->Settings.ContactAddress.Set(address);
        root->Settings.ContactPort = port;
      }
      break;
    }
  }
  SIPPopTransaction(probe);
  SIPDestroyTransaction(probe);
  return 1;
}

// Handles the answer to both REGISTER and un-REGISTER, told apart by the account's outcome. Flag 1
// records that the connect event was raised, flag 2 that a binding is held. A refused state change
// ends the handling here, so no event is raised.
int SIPListenerOnRegisterResponse(const SIPTransactionHandle& root, const SIPTransactionHandle&) {
  if (!SIPSetTransactionState(root, SIPSTATE_COMPLETED)) return 1;
  SIPConnection& c = root->Connection;
  SIPSettings& s = root->Settings;
  std::vector<SIPEventArgument> none;
  if (root->Outcome == 0) {
    // The expiry is read from the rewritten text, where every Contact value has a line of its own.
    std::string rebuilt;
    SIPHeaderSet seen;
    // When the headers cannot be parsed, the text as received is searched instead.
    if (!SIPParseHeaders(root->ReceivedMessage, rebuilt, seen)) rebuilt = root->ReceivedMessage;
    int32_t expires = SIPParseRegisterContact(rebuilt, root->InstanceId, s.User.View(),
                                              s.ContactAddress.View(), s.ContactPort, c.ListenerAddressText.View(),
                                              c.ListenerPort, root->Msg);
    // A negative result means no expiry was found, and the configured interval is used: -1 with a
    // setting of 3600 gives 3600. A granted 0 is kept, and SIPKeepAlivePass then sends no
    // renewals.
    c.RegisterExpires = expires >= 0 ? expires : s.RegisterExpiration;
    // With flag 2 already set this is the answer to a renewal: the connection is up and its
    // keep-alive thread was started at the first registration, so one event is enough.
    if (c.Flags & 2) {
      SIPInvokeEvent(root, "VYROnSIPReRegister", 1, none, 512);
    } else {
      // Status has to be set before ListenerEventSet. The connection thread wakes on the latter
      // and then tests Status; in the other order it could read 0, close a good connection and go
      // on to the next host.
      c.Status = 1;
      c.ListenerEventSet = 1;
      if (!(c.Flags & 1)) {
        c.Flags |= 1;
        SIPInvokeEvent(root, "VYROnSIPRemoteConnect", 1, none, 512);
      }
      // Set before the keep-alive thread and the event, so that code reached from either already
      // sees the binding as held; SIPSendUnregister refuses to work without this flag.
      c.Flags |= 2;
      SIPStartKeepAliveThread(root);
      SIPInvokeEvent(root, "VYROnSIPRegister", 1, none, 512);
    }
    // Comes after the completed state set at the top, because SIPUpdateConnection does nothing
    // while the account is active. If it finds a changed address it registers again, and that
    // answer arrives here as a renewal.
    SIPUpdateConnection(root);
  } else {
    // The events mirror the registration in reverse: binding first, then connection. Each flag is
    // cleared before its event is raised, so a handler that leads back here does not raise it
    // twice. The close comes last.
    if (c.Flags & 2) {
      c.Flags &= ~2;
      SIPInvokeEvent(root, "VYROnSIPUnRegister", 1, none, 512);
    }
    if (c.Flags & 1) {
      c.Flags &= ~1;
      SIPInvokeEvent(root, "!VYROnSIPRemoteDisconnect", 1, none, 512);
    }
    SIPSignalToClose(root);
  }
  return 1;
}

// Acts only on an idle, registered account that is not based on a live transaction. Returns 0 when
// there is nothing to change, otherwise the result of the new REGISTER.
int SIPUpdateConnection(const SIPTransactionHandle& root) {
  if (!root || SIPIsTransactionAlive(root->Based) || root->Outcome != 0 || !(root->Connection.Flags & 2) ||
      SIPIsActiveState(*root))
    return 0;
  int32_t port = 0;
  uint32_t address = 0;
  SIPConnection& c = root->Connection;
  if (!SIPGetConnectionListenterInfo(&port, root, &address)) return 0;
  // An unchanged address stops here. Without this test each successful REGISTER would trigger the
  // next one, since the response handler calls this method every time.
  if (address == c.ListenerAddress && port == c.ListenerPort) return 0;
  std::string text = FormatDottedQuad(address);
  SIPLogMessage("SIPUpdateConnection: Last( %s:%d ), New( %s:%d )", c.ListenerAddressText.c_str(), c.ListenerPort,
                text.c_str(), port);
  // The new values are stored before the REGISTER is sent: the next check then finds them equal,
  // and the request is built with the new Contact settings in place.
  c.ListenerAddress = address;
  c.ListenerAddressText.Set(text);
  c.ListenerPort = port;
  root->Settings.ContactAddress.Set(text);
  root->Settings.ContactPort = port;
  return SIPSendRegister(root);
}

// ConnectThread selects what is reported: while it is set the line never came up and the error
// code is raised; once it is clear, the events for the binding and connection that were held. The
// destroy event follows in both cases.
int SIPRaiseConnectionErrorEvents(const SIPTransactionHandle& root) {
  if (!root) return 0;
  SIPConnection& c = root->Connection;
  std::vector<SIPEventArgument> args;
  if (c.ConnectThread.load() != 0) {
    if (c.Error != 0) {
      args.push_back(SIPEventArgument(static_cast<int32_t>(c.Error)));
      SIPInvokeEvent(root, "!VYROnSIPError", 0, args, 512);
    }
  } else {
    if (c.Flags & 2) {
      c.Flags &= ~2;
      SIPInvokeEvent(root, "!VYROnSIPUnRegister", 1, args, 512);
    }
    if (c.Flags & 1) {
      c.Flags &= ~1;
      SIPInvokeEvent(root, "!VYROnSIPRemoteDisconnect", 1, args, 512);
    }
  }
  VYRInvokeSIPDestroyTransactionEvent(root, "", 0, 512);
  return 1;
}

// A direct line: its own socket and listener, no host list and no REGISTER.
static void SIPConnectDirectLine(const SIPTransactionHandle& root) {
  // Runs on the connection thread, and the caller clears ConnectThread only afterwards, so a
  // failure here is reported as a connection error.
  SIPConnection& c = root->Connection;
  if (!SIPOpenDirectLine(root)) {
    SIPSetOutcome(root, SIPOUTCOME_REFUSED, 0);
    c.Error = 503;
    SIPWriteTraceRecord("SIP:Message", SIPFormat("Code: %d", 503), "", 503, "",
                        "Label=\"Network Connection Failure\", Direction=\"OUT\"", c.ProxyHost.View(),
                        root->Settings.ProxyLocalPort, 0, root);
  } else if (SIPStartListenerThread(root)) {
    // Ends when the listener reports ready or has already stopped. Without the second test a
    // listener that failed early would hold this thread until the account died.
    WaitFor(root, [&] { return c.ListenerEventSet.load() != 0 || c.ListenerRunning.load() == 0; });
  }
  if (c.Status != 0) {
    SIPLogMessage("thSIPGetProxyConnection: [DIRECT] SIP: %08X, %d, LISTENER: %s:%d listening...", SIPRef(root),
                  c.Socket.load(), c.ListenerAddressText.c_str(), c.ListenerPort);
  } else {
    SIPSetOutcome(root, SIPOUTCOME_REFUSED, 0);
    // An error already recorded is kept; 503 fills in for a listener that started but never became
    // ready.
    if (c.Error == 0) c.Error = 503;
    SIPRaiseConnectionErrorEvents(root);
  }
}

// Tries the account's hosts in order until one registers, the list ends, the account dies or the
// process shuts down. The handle is taken by value because the thread is detached and must keep
// the account alive by itself.
void thSIPGetProxyConnection(SIPTransactionHandle root) {
  SIPSettings& s = root->Settings;
  SIPConnection& c = root->Connection;
  if (c.Direct) {
    SIPConnectDirectLine(root);
    c.ConnectThread = 0;
    SIPAgentThreadEnded();
    return;
  }
  while (SIPIsTransactionAlive(root) && !ShuttingDown()) {
    // SIPStartConnectThread sets the index to -1, so the first round takes entry 0. The first
    // empty entry ends the list, as does index 16.
    int index = ++s.ProxyHostIndex;
    if (index < 0 || index >= 16 || s.ProxyHosts[index].Empty()) break;
    std::string entry(s.ProxyHosts[index].View());
    size_t colon = entry.rfind(':');
    // An entry "host:5070" gives the name and port 5070. Without a colon rfind returns npos,
    // substr then takes the whole entry, and the port stays at ProxyRemotePort.
    c.ProxyHost.Set(entry.substr(0, colon));
    c.ProxyPort = s.ProxyRemotePort;
    if (colon != std::string::npos) c.ProxyPort = static_cast<int32_t>(std::strtol(entry.c_str() + colon + 1, nullptr, 10));
    SIPSetTransactionKind(root, SIPKIND_REGISTER_UAC);
    SIPPROXYCONN request(root, c.ProxyHost.View(), c.ProxyPort);
    if (!SIPGetProxyConnection(request)) {
      SIPSetOutcome(root, SIPOUTCOME_REFUSED, 0);
      c.Error = 503;
      SIPWriteTraceRecord("SIP:Message", SIPFormat("Code: %d", 503), "", 503, "",
                          "Label=\"Network Connection Failure\", Direction=\"OUT\"", c.ProxyHost.View(), c.ProxyPort, 0,
                          root);
    } else {
      if (!s.Domain.Empty() && root->DestinationCache) {
        // Files the proxy's address under the domain without its port, so a lookup of the domain
        // in the cache finds the host now being tried. A later host overwrites it.
        std::string domain(s.Domain.View());
        root->DestinationCache->Put(domain.substr(0, domain.rfind(':')), c.ProxyAddress);
      }
      if (SIPStartListenerThread(root)) {
        WaitFor(root, [&] { return c.ListenerEventSet.load() != 0 || c.ListenerRunning.load() == 0; });
      }
      if (c.Status != 0) break;
      // The next round reuses the same connection record, so the old listener has to be told to
      // close and be seen to have stopped before another host is tried.
      SIPSignalToClose(root);
      WaitFor(root, [&] { return c.ListenerRunning.load() == 0; });
    }
    SIPLogMessage(
        "thSIPGetProxyConnection: [RETRY] SIP: %08X, HOST: %s:%d failed to connect. Retrying to (possible) next host...",
        SIPRef(root), c.ProxyAddressText.c_str(), c.ProxyPort);
  }
  // 901 is stored only if the outcome was accepted here; otherwise the error recorded during the
  // walk stands.
  if (c.Status == 0 && SIPSetOutcome(root, SIPOUTCOME_REFUSED, 0)) c.Error = 901;
  if (c.Status != 0) {
    SIPLogMessage("thSIPGetProxyConnection: [OK] SIP: %08X, %d, HOST: %s:%d connected successfully...", SIPRef(root),
                  c.Socket.load(), c.ProxyAddressText.c_str(), c.ProxyPort);
  } else {
    SIPRaiseConnectionErrorEvents(root);
  }
  // Cleared after the error events, because SIPRaiseConnectionErrorEvents reads it to choose what
  // to report. From here on SIPStartListener no longer takes the account for one that is
  // connecting.
  c.ConnectThread = 0;
  SIPAgentThreadEnded();
}

int SIPStartConnectThread(const SIPTransactionHandle& root) {
  root->Settings.ProxyHostIndex = -1;
  // The flag and the thread count are set before the thread exists. Set afterwards, they could
  // overwrite the clearing done by a thread that had already finished. If the thread cannot be
  // created, both are taken back below.
  root->Connection.ConnectThread = 1;
  SIPAgentThreadStarted();
  try {
    std::thread(thSIPGetProxyConnection, root).detach();
  } catch (...) {
    root->Connection.ConnectThread = 0;
    SIPAgentThreadEnded();
    return 0;
  }
  return 1;
}

// A tenth of the granted time, but at least one second: 3600 gives 360, 20 gives 2, and 15 gives
// 1.
int32_t SIPReRegisterMargin(int32_t expires) {
  int32_t margin = expires / 10;
  return margin >= 2 ? margin : 1;
}

// One round of the keep-alive thread; false tells it to leave. That happens once the socket is
// closed, the outcome is no longer 0 or the account is dead. The caller passes the time in and
// keeps the marks between rounds.
bool SIPKeepAlivePass(const SIPTransactionHandle& root, uint32_t now, SIPKeepAliveMarks& marks) {
  SIPConnection& c = root->Connection;
  SIPSettings& s = root->Settings;
  if (c.Socket <= 0 || root->Outcome != 0 || !SIPIsTransactionAlive(root)) return false;
  int32_t expires = c.RegisterExpires;
  if (expires > 0) {
    // A grant of 3600 seconds has a margin of 360, so the renewal falls due 3240 seconds after the
    // last one. The unsigned difference below stays right when the tick count wraps.
    uint32_t due = SIPGrantedSecondsToMs(expires - SIPReRegisterMargin(expires));
    if (now - marks.LastRegister > due) {
      SIPLogMessage("thSIPKeepAlive: SIP: %08X, %s:%d - [RE-REGISTER]", SIPRef(root), c.ProxyAddressText.c_str(),
                    c.ProxyPort);
      // A REGISTER still under way leaves the mark alone, so the renewal is tried again on
      // the next pass instead of a whole interval later.
      if (SIPSendRegister(root)) marks.LastRegister = now;
    }
  }
  // 0 switches keep-alives off.
  if (s.NATKeepAlive > 0 && c.Socket > 0 && now - marks.LastKeepAlive > static_cast<uint32_t>(s.NATKeepAlive) * 1000u) {
    // Moved before the send, unlike the mark for REGISTER: a failed keep-alive waits for the next
    // interval instead of being repeated on every pass.
    marks.LastKeepAlive = now;
    net::SOCKADDR_IN to{};
    to.sin_family = net::kAfInet;
    to.sin_port = net::HostToNetwork16(static_cast<uint16_t>(c.ProxyPort));
    // The socket call expects network byte order. The port is converted above, while the address
    // is copied byte for byte and so has to be held in that order already.
    std::memcpy(&to.sin_addr, &c.ProxyAddress, 4);
    std::string address = FormatDottedQuad(c.ProxyAddress);
    int sent;
    {
      // The socket is read again under the lock, since it may have closed since the check at the
      // top. Other shared holders can send at the same time, while an exclusive holder has to wait
      // until this send is over.
      std::shared_lock<std::shared_mutex> use(c.SocketUse);
      const int32_t sock = c.Socket;
      sent = sock > 0 ? net::sendto(sock, "\r\n", 2, 0, reinterpret_cast<net::SOCKADDR*>(&to), sizeof to) : -1;
    }
    if (sent == 2)
      SIPLogMessage("thSIPKeepAlive: Sending SIP: %08X NAT Keep Alive (%d Bytes) to %s:%d%s", SIPRef(root), 2,
                    address.c_str(), c.ProxyPort, "\r\n");
    else
      SIPLogMessage("thSIPKeepAlive: Error %d Sending SIP: %08X NAT Keep Alive (%d Bytes) to %s:%d%s",
                    net::WSAGetLastError(), SIPRef(root), 2, address.c_str(), c.ProxyPort, "\r\n");
  }
  return true;
}

static void thSIPKeepAlive(SIPTransactionHandle root, SIPKeepAliveMarks marks) {
  SIPConnection& c = root->Connection;
  SIPLogMessage("thSIPKeepAlive: SIP: %08X, %s:%d - [ENTER]", SIPRef(root), c.ProxyAddressText.c_str(), c.ProxyPort);
  while (SIPKeepAlivePass(root, Tick(), marks)) {
    // About 250 ms between passes (25 times 10 ms), cut short within about one step when the
    // socket closes.
    for (int i = 0; i < 25 && c.Socket > 0; ++i) Sleep(10);
  }
  SIPLogMessage("thSIPKeepAlive: SIP: %08X, %s:%d - [LEAVE]", SIPRef(root), c.ProxyAddressText.c_str(), c.ProxyPort);
  // Frees the slot claimed in SIPStartKeepAliveThread, so that a later registration can start a
  // new thread.
  c.KeepAliveThread = 0;
  SIPAgentThreadEnded();
}

int SIPStartKeepAliveThread(const SIPTransactionHandle& root) {
  // The exchange claims the slot in one step: of two callers at once, one reads 0 and starts the
  // thread, and the other returns 1 for the thread already claimed.
  if (root->Connection.KeepAliveThread.exchange(1) != 0) return 1;
  SIPAgentThreadStarted();
  // The marks start at the registration itself, not whenever the new thread gets to run.
  SIPKeepAliveMarks marks;
  // With both marks at the present time, the first renewal and the first keep-alive come a full
  // interval after the registration.
  marks.LastRegister = marks.LastKeepAlive = Tick();
  try {
    std::thread(thSIPKeepAlive, root, marks).detach();
  } catch (...) {
    root->Connection.KeepAliveThread = 0;
    SIPAgentThreadEnded();
    return 0;
  }
  return 1;
}

// Runs on the caller's thread. DropThread, set by SIPStopListener, is the busy mark and is cleared
// here. Returns 0 when there was nothing to drop as well as when the step failed.
int thSIPDropProxyConnection(const SIPTransactionHandle& root) {
  if (!root) return 0;
  SIPConnection& c = root->Connection;
  int result = 0;
  // Registered means connected, even while the connection thread is still on its way out.
  if (c.ConnectThread.load() != 0 && c.Status == 0) {
    SIPLogMessage("thSIPDropProxyConnection: [ENTER] [CONNECTING] SIP: %08X, %d, HOST: %s:%d", SIPRef(root), c.Socket.load(),
                  c.ProxyAddressText.c_str(), c.ProxyPort);
    SIPSetOutcome(root, SIPOUTCOME_FINALIZED, 0);
    result = SIPSignalToClose(root);
  } else if (c.Direct && c.Socket > 0) {
    // A direct line has no binding to withdraw: it stops listening.
    SIPLogMessage("thSIPDropProxyConnection: [ENTER] [DIRECT] SIP: %08X, %d, LISTENER: %s:%d", SIPRef(root), c.Socket.load(),
                  c.ListenerAddressText.c_str(), c.ListenerPort);
    SIPSetOutcome(root, SIPOUTCOME_FINALIZED, 0);
    result = SIPSignalToClose(root);
  } else if (c.Flags & 2) {
    SIPLogMessage("thSIPDropProxyConnection: [ENTER] [CONNECTED] SIP: %08X, %d, HOST: %s:%d", SIPRef(root), c.Socket.load(),
                  c.ProxyAddressText.c_str(), c.ProxyPort);
    // Only asks for the withdrawal. The connection stays open to receive the answer, and
    // SIPListenerOnRegisterResponse closes it.
    result = SIPSendUnregister(root);
  }
  c.DropThread = 0;
  SIPLogMessage("thSIPDropProxyConnection: [LEAVE] SIP: %08X", SIPRef(root));
  return result;
}

// A result of 0 means that the connection thread was started, not that the line is up; that is
// reported through events. 105 means the account is already connecting, connected or listening,
// and 501 that the host lookup could not be prepared.
int SIPStartListener(const SIPTransactionHandle& account) {
  if (!account) return 2;
  if (SIPIsTransactionAlive(account->Based)) return 1;
  SIPConnection& c = account->Connection;
  if (c.ConnectThread.load() != 0 || c.Status != 0 || c.ListenerRunning.load() != 0) return 105;
  // Decided before the thread starts, because the thread picks its path by it. A direct line has
  // no host list and skips the lookup.
  c.Direct = SIPIsDirectLine(*account) ? 1 : 0;
  if (!c.Direct && !SIPPrepareDNSSRV(account)) return 501;
  if (!SIPStartConnectThread(account)) return 2;
  // Direct lines are remembered too: SIPReleasePageLines has to find them, while
  // SIPUnregisterAccounts skips them.
  RememberAccount(account);
  return 0;
}

int SIPStopListener(const SIPTransactionHandle& account) {
  if (!account) return 2;
  SIPConnection& c = account->Connection;
  // A second stop while one is still running gets 105. For a registered account, 0 means that the
  // un-REGISTER went out, not that it was answered.
  if (c.DropThread.exchange(1) != 0) return 105;
  return thSIPDropProxyConnection(account) ? 0 : 2;
}

// Ends every call still under way that `chosen` picks: a call that rings here is refused 480, a
// call of ours that rings elsewhere is cancelled, a call that is up is hung up. `why` names the
// caller in the log. The calls whose end went out.
template <typename Pred>
std::vector<SIPTransactionHandle> EndCallsUnderWay(const char* why, Pred chosen) {
  // A call that is up may have left the transaction table (an answered call that came in does
  // at its ACK); its dialog still names it.
  std::vector<SIPTransactionHandle> calls = SIPTableMembers();
  {
    // The table was copied before this lock is taken. SIPIsDialogPeer takes the table lock first
    // and this one second, so asking for the table in here could reverse that order. The block
    // also ends before any call is finalised.
    std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
    for (const SIPDialogHandle& d : SIPDialogListMembers())
      if (d && d->Transaction && std::find(calls.begin(), calls.end(), d->Transaction) == calls.end())
        calls.push_back(d->Transaction);
  }
  std::vector<SIPTransactionHandle> ended;
  for (const SIPTransactionHandle& t : calls) {
    if (!t || (t->Kind != SIPKIND_INVITE_UAS && t->Kind != SIPKIND_INVITE_UAC) || !chosen(t)) continue;
    // A call whose outcome is already decided is on its way out and is not ended a second time.
    if (!SIPIsTransactionAlive(t) || !SIPIsOutcomePending(*t)) continue;
    SIPLogMessage("%s: SIP: %08X - the call ends", why, SIPRef(t));
    if (SIPFinalizeINVITE(480, t)) ended.push_back(t);
  }
  return ended;
}

// Page 0 matches nothing. Calls are ended first, while their lines still work, and then the lines
// stop. The result counts the lines, not the calls, and includes a line whose stop failed.
int SIPReleasePageLines(uint32_t container, uint32_t page) {
  if (page == 0) return 0;
  auto ofPage = [&](const SIPTransactionHandle& t) {
    if (!t || !t->ScriptOwned) return false;
    // The page and container are read from the root settings, so a call is matched through the
    // account it belongs to. Both values have to agree.
    const SIPSettings& s = SIPGetRootSettings(*t);
    return s.Page == page && s.Container == container;
  };
  EndCallsUnderWay("SIPReleasePageLines", ofPage);
  std::vector<SIPTransactionHandle> accounts;
  {
    // Only the handles are collected under the lock; the stopping happens after it is released.
    // The mutex is not recursive, so a handler that started a line from inside the stop would
    // block in RememberAccount.
    std::lock_guard<std::mutex> guard(AccountsLock());
    for (const auto& weak : StartedAccounts()) {
      SIPTransactionHandle account = weak.lock();
      if (account && SIPIsTransactionAlive(account) && ofPage(account)) accounts.push_back(account);
    }
  }
  for (const SIPTransactionHandle& account : accounts) {
    SIPLogMessage("SIPReleasePageLines: SIP: %08X - its page has gone, the line stops", SIPRef(account));
    SIPStopListener(account);
  }
  return static_cast<int>(accounts.size());
}

// Returns how many calls were told to end, even if the time ran out before all were answered.
// `waitStep`, when given, replaces the 10 ms sleep, so the caller can do its own work between
// checks.
int SIPEndCalls(int timeoutMs, void (*waitStep)()) {
  const std::vector<SIPTransactionHandle> ended =
      EndCallsUnderWay("SIPEndCalls", [](const SIPTransactionHandle&) { return true; });
  // A call is over for the other side once its BYE or CANCEL has been answered (a lost one is
  // sent again meanwhile), and a cancelled call of ours once its INVITE has its final answer.
  auto stillEnding = [&] {
    // The table is read afresh at each step, so transactions that have left it or gone inactive no
    // longer hold up the wait. A BYE or CANCEL of a call outside `ended` does not count.
    for (const SIPTransactionHandle& t : SIPTableMembers()) {
      if (!t || !SIPIsActiveState(*t)) continue;
      const bool endRequest = t->Kind == SIPKIND_BYE_UAC || t->Kind == SIPKIND_CANCEL_UAC;
      for (const SIPTransactionHandle& call : ended)
        if ((endRequest && t->Based == call) || (t == call && t->Kind == SIPKIND_INVITE_UAC)) return true;
    }
    return false;
  };
  const uint32_t start = Tick();
  // `timeoutMs` must not be negative: the cast would turn -1 into a wait of about 49 days.
  while (!ended.empty() && stillEnding() && Tick() - start < static_cast<uint32_t>(timeoutMs)) {
    if (waitStep) waitStep();
    else Sleep(10);
  }
  return static_cast<int>(ended.size());
}

// Returns the number of accounts whose un-REGISTER went out, answered or not. Direct lines and
// accounts without a binding are passed over.
int SIPUnregisterAccounts(int timeoutMs, void (*waitStep)()) {
  std::vector<SIPTransactionHandle> asked;
  {
    std::lock_guard<std::mutex> guard(AccountsLock());
    for (const auto& weak : StartedAccounts()) {
      SIPTransactionHandle account = weak.lock();
      if (account && SIPIsTransactionAlive(account) && !account->Connection.Direct && (account->Connection.Flags & 2))
        asked.push_back(account);
    }
  }
  for (auto it = asked.begin(); it != asked.end();) {
    SIPLogMessage("SIPUnregisterAccounts: SIP: %08X - withdrawing the binding", SIPRef(*it));
    // An account that could not be asked is removed, because its flag 2 may never clear and would
    // use up the waiting time of the others.
    if (SIPStopListener(*it) != 0) it = asked.erase(it);
    else ++it;
  }
  // The registrar's answer ends each binding (the listener clears the connection's flags).
  const uint32_t start = Tick();
  // All requests are out before the first wait, and one deadline covers them all: three accounts
  // with 2000 ms take about 2000 ms at worst, not 6000.
  for (const SIPTransactionHandle& account : asked) {
    while ((account->Connection.Flags & 2) && SIPIsTransactionAlive(account) &&
           Tick() - start < static_cast<uint32_t>(timeoutMs)) {
      if (waitStep) waitStep();
      else Sleep(10);
    }
  }
  return static_cast<int>(asked.size());
}
