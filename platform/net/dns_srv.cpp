// SRV lookups with res_nquery on a per-call resolver state (thread safe). Answer records are
// read with the resolver's own message parser, so a malformed reply is refused, never trusted.
#include "platform/net/dns_srv.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <netdb.h>
#include <resolv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::net {

namespace {
constexpr int kNameError = 9003;
constexpr int kNoRecords = 9501;
constexpr int kServerFailure = 9002;
constexpr int kTimeout = 1460;

// Room for any DNS message (its length is 16 bits over TCP). The resolver answers the length
// of the whole answer even when it kept only what fit the buffer, so the length read is never
// taken past the buffer.
constexpr size_t kLargestMessage = 65535;

struct Answer {
  std::vector<uint8_t> message = std::vector<uint8_t>(kLargestMessage);
  int length = -1;
  int herr = 0;
};

Answer Query(struct __res_state& state, const std::string& name, int type) {
  Answer a;
  a.length = res_nquery(&state, name.c_str(), ns_c_in, type, a.message.data(), static_cast<int>(a.message.size()));
  a.herr = state.res_h_errno;
  res_nclose(&state);
  a.length = std::min(a.length, static_cast<int>(a.message.size()));
  return a;
}
}  // namespace

int DnsParseSrvAnswer(const uint8_t* message, int length, std::vector<DnsSrvAnswer>& answers) {
  answers.clear();
  if (message == nullptr || length <= 0) return kServerFailure;
  ns_msg handle;
  if (ns_initparse(message, length, &handle) != 0) return kServerFailure;
  switch (ns_msg_getflag(handle, ns_f_rcode)) {
    case ns_r_noerror: break;
    case ns_r_nxdomain: return kNameError;
    default: return kServerFailure;
  }
  int count = ns_msg_count(handle, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&handle, ns_s_an, i, &rr) != 0) return kServerFailure;
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in) continue;
    const uint8_t* data = ns_rr_rdata(rr);
    if (ns_rr_rdlen(rr) < 7) return kServerFailure;
    DnsSrvAnswer a;
    a.Priority = static_cast<uint16_t>((data[0] << 8) | data[1]);
    a.Weight = static_cast<uint16_t>((data[2] << 8) | data[3]);
    a.Port = static_cast<uint16_t>((data[4] << 8) | data[5]);
    a.Ttl = ns_rr_ttl(rr);
    char target[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(handle), ns_msg_end(handle), data + 6, target, sizeof target) < 0)
      return kServerFailure;
    a.Target = target;
    // "." means the service is decidedly not offered at this name.
    if (a.Target.empty() || a.Target == ".") continue;
    answers.push_back(std::move(a));
  }
  return answers.empty() ? kNoRecords : 0;
}

int DnsQuerySrv(const std::string& name, std::vector<DnsSrvAnswer>& answers) {
  answers.clear();
  if (name.empty() || name.size() >= NS_MAXDNAME || name.find('\0') != std::string::npos) return kNameError;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return kServerFailure;
  const Answer reply = Query(state, name, ns_t_srv);
  if (reply.length < 0) {
    if (reply.herr == HOST_NOT_FOUND) return kNameError;
    if (reply.herr == NO_DATA) return kNoRecords;
    if (reply.herr == TRY_AGAIN) return kTimeout;
    return kServerFailure;
  }
  return DnsParseSrvAnswer(reply.message.data(), reply.length, answers);
}

int DnsQueryA(const std::string& name, std::vector<uint32_t>& addresses, uint32_t* ttl) {
  addresses.clear();
  if (ttl) *ttl = 0;
  if (name.empty() || name.size() >= NS_MAXDNAME || name.find('\0') != std::string::npos) return kNameError;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return kServerFailure;
  // One quick try: a name the local resolver cannot answer falls back to the hosts file.
  state.retry = 1;
  state.retrans = 1;
  const Answer reply = Query(state, name, ns_t_a);
  if (reply.length < 0)
    return reply.herr == HOST_NOT_FOUND ? kNameError : reply.herr == NO_DATA ? kNoRecords : kServerFailure;
  ns_msg handle;
  if (ns_initparse(reply.message.data(), reply.length, &handle) != 0) return kServerFailure;
  if (ns_msg_getflag(handle, ns_f_rcode) != ns_r_noerror) return kNameError;
  uint32_t smallest = 0;
  for (int i = 0; i < ns_msg_count(handle, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&handle, ns_s_an, i, &rr) != 0) return kServerFailure;
    if (ns_rr_type(rr) != ns_t_a || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) != 4) continue;
    uint32_t a;
    std::memcpy(&a, ns_rr_rdata(rr), 4);
    addresses.push_back(a);
    if (smallest == 0 || ns_rr_ttl(rr) < smallest) smallest = ns_rr_ttl(rr);
  }
  if (ttl) *ttl = smallest;
  return addresses.empty() ? kNoRecords : 0;
}

}  // namespace platform::net
