// Who may speak inside a dialog. A request that carries a dialog's Call-ID and tags is taken
// only from the dialog's peer: its remote target, a hop of its route set, the address its
// dialog-forming message came from, or the account's proxy. Anyone else who learnt the
// identifiers (a spoofed BYE) is refused. Host names are resolved once per target and route
// set, never per request.
#include <string>
#include <utility>
#include <vector>

#include "services/sockets/socket_routines.h"
#include "sip/agent/sip_agent.h"
#include "sip/sip_table.h"
#include "sip/sip_text.h"

namespace {

struct PeerHop {
  std::string Host;
  int32_t Port = 0;
};

PeerHop HopOf(const SIPURI& uri) {
  PeerHop hop;
  hop.Host = std::string(!uri.Maddr.Empty() ? uri.Maddr.View() : uri.Host.View());
  if (!uri.Port.Empty()) hop.Port = SIPAtoi(uri.Port.View());
  else hop.Port = platform::EqualsNoCase(uri.Scheme.View(), "sips") ? 5061 : 5060;
  return hop;
}

// The hops a dialog's requests may come from, and a key that changes whenever they do.
std::vector<PeerHop> DialogHops(const SIPDialog& d, std::string* key) {
  std::vector<PeerHop> hops;
  if (!d.RemoteTarget.Host.Empty()) hops.push_back(HopOf(d.RemoteTarget));
  for (const auto& route : d.RouteSet.Entries)
    if (route.Used && !route.URI.Host.Empty()) hops.push_back(HopOf(route.URI));
  if (d.Transaction && !d.Transaction->PeerAddress.Empty())
    hops.push_back({std::string(d.Transaction->PeerAddress.View()), d.Transaction->PeerPort});
  key->clear();
  for (const auto& hop : hops) *key += hop.Host + ":" + std::to_string(hop.Port) + " ";
  return hops;
}

std::vector<std::pair<uint32_t, int32_t>> Resolve(const std::vector<PeerHop>& hops) {
  std::vector<std::pair<uint32_t, int32_t>> out;
  for (const auto& hop : hops) {
    uint32_t address = GetHostIP(nullptr, hop.Host.c_str(), true);
    if (address != kInaddrNone && address != 0) out.emplace_back(address, hop.Port);
  }
  return out;
}

}  // namespace

int SIPIsDialogPeer(const SIPDialogHandle& dialog, const SIPTransactionHandle& root, std::string_view address,
                    int32_t port) {
  if (!dialog) return 1;
  uint32_t source = ParseDottedQuad(address);
  if (source == 0) return 0;
  if (root) {
    const SIPConnection& c = root->Connection;
    uint32_t proxy = ParseDottedQuad(c.ProxyAddressText.View());
    if (proxy != 0 && proxy == source && c.ProxyPort == port) return 1;
  }
  std::string key;
  std::vector<PeerHop> hops;
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
    hops = DialogHops(*dialog, &key);
    if (key == dialog->AllowedSourcesKey) {
      for (const auto& [a, p] : dialog->AllowedSources)
        if (a == source && p == port) return 1;
      return 0;
    }
  }
  // Names are looked up outside the locks: a slow resolver must not stall the other calls.
  auto allowed = Resolve(hops);
  bool found = false;
  for (const auto& [a, p] : allowed)
    if (a == source && p == port) found = true;
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  dialog->AllowedSources = std::move(allowed);
  dialog->AllowedSourcesKey = std::move(key);
  return found ? 1 : 0;
}
