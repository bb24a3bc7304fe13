// Received messages matched per second against tables of 10, 100 and 1,000 transactions
// (the match runs under the table lock, so its cost bounds the listener), against a table
// holding only the matching transaction as the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "sip/sip_table.h"
#include "sip/sip_transaction.h"

namespace {

void DiscardLogLine(const char*) {}

std::string Invite(int n) {
  return "INVITE sip:alice@example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKbench" + std::to_string(n) + "\r\n"
         "From: <sip:bob@example.net>;tag=bob" + std::to_string(n) + "\r\n"
         "To: <sip:alice@example.com>\r\n"
         "Call-ID: bench-" + std::to_string(n) + "\r\n"
         "CSeq: 1 INVITE\r\n\r\n";
}

// `others` unrelated INVITE server transactions, then the one a retransmission belongs to,
// so that every match walks the whole table.
void MatchRetransmission(benchmark::State& state, int others) {
  VYRSetLogSink(&DiscardLogLine);
  std::vector<SIPTransactionHandle> table;
  for (int i = 0; i <= others; ++i) {
    auto t = SIPCreateParsed(Invite(i), "", true, {});
    SIPPushTransaction(SIPKIND_INVITE_UAS, t, {}, {});
    table.push_back(t);
  }
  auto received = SIPCreateParsed(Invite(others), "", true, {});
  for (auto _ : state) {
    SIPTransactionHandle found = SIPMatchTransaction(0, 0, received);
    benchmark::DoNotOptimize(found.get());
  }
  state.SetItemsProcessed(state.iterations());
  for (auto& t : table) SIPDestroyTransaction(t);
  SIPDestroyTransaction(received);
  VYRSetLogSink(nullptr);
}

}  // namespace

BENCHMARK_CAPTURE(MatchRetransmission, baseline_one, 0);
BENCHMARK_CAPTURE(MatchRetransmission, table_10, 9);
BENCHMARK_CAPTURE(MatchRetransmission, table_100, 99);
BENCHMARK_CAPTURE(MatchRetransmission, table_1000, 999);
