// Links between transactions: the next-hop cache a transaction inherits from the one it is
// based on, and Based links that would close a loop.
#include <gtest/gtest.h>

#include "sip_test_support.h"

namespace {

constexpr uint32_t kProxyAddress = 0x0A00A8C0u;  // 192.168.0.10 in network order on this host
constexpr uint32_t kOtherAddress = 0x0100007Fu;  // 127.0.0.1

}  // namespace

TEST(SIPDestinationCache, KeyedByHostWithoutLetterCase) {
  SIPDestinationCache cache;
  EXPECT_EQ(cache.Put("proxy.example.com", kProxyAddress), 1);
  EXPECT_EQ(cache.Put("a.example.com", kOtherAddress), 1);
  uint32_t address = 0;
  EXPECT_EQ(cache.Find("PROXY.Example.COM", &address), 1);
  EXPECT_EQ(address, kProxyAddress);

  // A second put for the same host replaces its address and adds no entry.
  EXPECT_EQ(cache.Put("Proxy.Example.Com", kOtherAddress), 1);
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.Find("proxy.example.com", &address), 1);
  EXPECT_EQ(address, kOtherAddress);

  struct Case {
    std::string_view host;
  } refused[] = {{""}, {std::string_view("proxy.example.com\0evil", 23)}};
  for (const auto& c : refused) {
    EXPECT_EQ(cache.Put(c.host, 1), 0);
    address = 77;
    EXPECT_EQ(cache.Find(c.host, &address), 0);
    EXPECT_EQ(address, 77u);  // untouched
  }
  // A host that is a prefix of a cached one is a different host.
  EXPECT_EQ(cache.Find("proxy.example", &address), 0);
  EXPECT_EQ(cache.Count(), 2);
}

class SIPLinking : public SIPStackTest {};

TEST_F(SIPLinking, ATransactionStartsWithACopyOfItsBasedCache) {
  auto account = Account();
  ASSERT_TRUE(account->DestinationCache);
  account->DestinationCache->Put("example.com", kProxyAddress);

  auto call = Track(SIPCreateTransaction(account, {}, {}));
  auto request = Track(SIPCreateTransaction(call, {}, {}));
  uint32_t address = 0;
  ASSERT_TRUE(call->DestinationCache);
  EXPECT_EQ(call->DestinationCache->Find("example.com", &address), 1);
  EXPECT_EQ(address, kProxyAddress);
  EXPECT_EQ(request->DestinationCache->Find("example.com", &address), 1);

  // A copy, not a shared list: later entries stay where they were put.
  call->DestinationCache->Put("call.example.net", kOtherAddress);
  account->DestinationCache->Put("late.example.org", kOtherAddress);
  EXPECT_EQ(account->DestinationCache->Find("call.example.net", &address), 0);
  EXPECT_EQ(call->DestinationCache->Find("late.example.org", &address), 0);

  // Linking again replaces the cache by the new based transaction's.
  auto other = Account();
  other->DestinationCache->Put("other.example.com", kOtherAddress);
  EXPECT_EQ(SIPSetBased(*call, other), 1);
  EXPECT_EQ(call->DestinationCache->Find("other.example.com", &address), 1);
  EXPECT_EQ(call->DestinationCache->Find("call.example.net", &address), 0);
  EXPECT_EQ(call->DestinationCache->Count(), 1);

  // The account's entries outlive the records that copied them.
  {
    auto copied = SIPCreateTransaction(account, {}, {});
    SIPDestroyTransaction(copied);
  }  // the last handle goes here
  EXPECT_EQ(account->DestinationCache->Find("example.com", &address), 1);

  // A plain snapshot of a message resolves nothing of its own.
  EXPECT_FALSE(SIPCreateIncomingTransaction(call)->DestinationCache);
}

TEST_F(SIPLinking, LinksThatWouldCloseALoopAreRefused) {
  auto account = Account();
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  auto request = Track(SIPCreateTransaction(call, {}, {}));
  LogCapture log;
  struct Case {
    SIPTransactionHandle* transaction;
    SIPTransactionHandle* based;
  } cases[] = {{&account, &account}, {&account, &call}, {&account, &request}, {&call, &request}};
  for (const auto& c : cases) {
    SIPTransaction* before = (*c.transaction)->Based.get();
    EXPECT_EQ(SIPSetBased(**c.transaction, *c.based), 0);
    EXPECT_EQ((*c.transaction)->Based.get(), before);
  }
  EXPECT_TRUE(log.Contains("Loop refused"));
  // Every walk to the root still ends.
  EXPECT_EQ(SIPGetRootTransaction(request).get(), account.get());
  EXPECT_EQ(&SIPGetRootSettings(*request), &account->Settings);
  // Moving a request onto a sibling call is no loop.
  auto sibling = Track(SIPCreateTransaction(account, {}, {}));
  EXPECT_EQ(SIPSetBased(*request, sibling), 1);
  EXPECT_EQ(request->Based.get(), sibling.get());
}
