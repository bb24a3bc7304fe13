// Messages parsed per second: an INVITE and a 200, both with SDP, against the header rewrite
// alone as the baseline measured in the same run. The "record_bytes" counter is what one
// parsed message record holds: the record itself and the heap its fields own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "sip/sip_parser.h"

namespace {

// Bytes handed out by operator new on this thread while counting is on.
thread_local bool tCounting = false;
thread_local size_t tCounted = 0;

}  // namespace

void* operator new(size_t size) {
  if (tCounting) tCounted += size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

const char kInvite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
    "Allow: INVITE, ACK, OPTIONS, CANCEL, BYE, INFO, SUBSCRIBE, NOTIFY, REFER\r\n"
    "User-Agent: VYRCC 3.1\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 225\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 192.0.2.1\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.1\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 97 101\r\n"
    "a=rtpmap:97 iLBC/8000\r\n"
    "a=fmtp:97 mode=20\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=sendrecv\r\n";

const char kOkWithSdp[] =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;received=192.0.2.1;rport=5060\r\n"
    "Record-Route: <sip:proxy.example.com;lr>\r\n"
    "To: Bob <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 223\r\n"
    "\r\n"
    "v=0\r\n"
    "o=bob 2808844564 2808844564 IN IP4 192.0.2.4\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.4\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0 8 97 101\r\n"
    "a=rtpmap:97 iLBC/8000\r\n"
    "a=fmtp:97 mode=20\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=sendrecv\r\n";

// Each iteration parses into a fresh record, as the listener does for every datagram.
void Parse(benchmark::State& state, const char* text) {
  SIPParseContext ctx;
  for (auto _ : state) {
    SIPMessageFields msg;
    int ok = SIPParseMessage(text, "", true, msg, ctx);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  SIPMessageFields parsed;
  SIPParseMessage(text, "", true, parsed, ctx);
  tCounted = 0;
  tCounting = true;
  SIPMessageFields* copy = new SIPMessageFields(parsed);
  tCounting = false;
  state.counters["record_bytes"] = static_cast<double>(tCounted);
  delete copy;
}

void HeaderRewriteOnly(benchmark::State& state, const char* text) {
  std::string rebuilt;
  SIPHeaderSet set;
  for (auto _ : state) {
    bool ok = SIPParseHeaders(text, rebuilt, set);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(HeaderRewriteOnly, invite_sdp_baseline, kInvite);
BENCHMARK_CAPTURE(Parse, invite_sdp, kInvite);
BENCHMARK_CAPTURE(HeaderRewriteOnly, ok_sdp_baseline, kOkWithSdp);
BENCHMARK_CAPTURE(Parse, ok_with_sdp, kOkWithSdp);
