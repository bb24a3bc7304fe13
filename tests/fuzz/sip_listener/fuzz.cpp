// Everything a peer can send to an account's socket: one datagram through the receive split
// and the listener's handling (parse, Via stamping, matching, the request and response
// handlers). The account has no socket, so answers are built but go nowhere. Each input
// starts from an empty transaction table, dialog list and subscription list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/logging.h"
#include "sip/agent/sip_agent.h"
#include "sip/sip_dialog.h"
#include "sip/sip_table.h"

namespace {

SIPTransactionHandle MakeAccount() {
  auto a = SIPCreateTransaction({}, {}, {});
  a->Settings.User.Set("alice");
  a->Settings.Domain.Set("127.0.0.1:5060");
  a->Settings.AuthenticationUser.Set("alice");
  a->Settings.AuthenticationPassword = "secret";
  a->Connection.ListenerAddressText.Set("127.0.0.1");
  a->Connection.ListenerPort = 5062;
  a->Connection.ProxyHost.Set("127.0.0.1");
  a->Connection.ProxyPort = 5060;
  SIPSetAccountIdentity(*a);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kSIPMaxDatagram) return 0;  // the socket refuses longer datagrams whole
  SIPServices().GlobalState = [] { return 1; };
  // Log lines would wait in memory for a log file that never opens.
  VYRSetLogSink([](const char*) {});
  std::string datagram(reinterpret_cast<const char*>(data), size);
  std::string head, body;
  if (!SIPSplitDatagram(datagram, head, body)) return 0;
  SIPTransactionHandle account = MakeAccount();
  account->ReceivedMessage = datagram;
  // An outgoing call whose responses a datagram may answer.
  SIPTransactionHandle call = SIPCreateTransaction(account, {}, {});
  call->ScriptOwned = 1;
  SIPPushTransaction(SIPKIND_INVITE_UAC, call, {}, {});
  call->OriginalRequest = SIPCreateIncomingTransaction(call);
  SIPListenerHandleDatagram(account, head, body, "127.0.0.1", 5070);
  for (const auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
  for (const auto& s : SIPSubscriptionListMembers()) SIPSubscriptionListRemove(s);
  SIPDestroyTransaction(call);
  SIPDestroyTransaction(account);
  return 0;
}
