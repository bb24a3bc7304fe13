// DNS SRV queries through the system resolver (libresolv), answering the records with their
// time to live. The caller orders them; nothing here caches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::net {

struct DnsSrvAnswer {
  uint16_t Priority = 0;
  uint16_t Weight = 0;
  uint16_t Port = 0;
  uint32_t Ttl = 0;
  std::string Target;
};

// 0 with the answers (possibly none), or the DNS error: 9003 (DNS_ERROR_RCODE_NAME_ERROR)
// for a name that does not exist, 9501 (DNS_INFO_NO_RECORDS) for no SRV records, 9002 for a
// failed server and 1460 when no answer came in time.
int DnsQuerySrv(const std::string& name, std::vector<DnsSrvAnswer>& answers);
// IPv4 addresses (network byte order) of a name from its A records, with the smallest time
// to live among them. Same error codes.
int DnsQueryA(const std::string& name, std::vector<uint32_t>& addresses, uint32_t* ttl);
// Parses a raw DNS answer message (the part above, exposed for tests and fuzzing).
int DnsParseSrvAnswer(const uint8_t* message, int length, std::vector<DnsSrvAnswer>& answers);

}  // namespace platform::net
