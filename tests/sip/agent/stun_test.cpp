// The STUN client: the Binding Request bytes, the parser's limits, and the NAT test against a
// server on loopback that answers only some tests (and once with a forged transaction id).
#include <atomic>
#include <thread>

#include "agent_test_support.h"
#include "sip/agent/sip_stun.h"
#include "services/sockets/socket_routines.h"
#include "sip/sip_random.h"

namespace agenttest {
namespace {

// Each call starts again at 0xA0, so an id drawn with it is predictable: A0, A1, A2 and so on.
void Fixed(void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(0xA0 + i);
}

TEST(STUN, BindingRequestBytesAreExact) {
  // The random source is shared by the whole process, so it is reset before the first assertion: a
  // failing ASSERT returns at once and would leave later tests with fixed bytes.
  SIPSetRandomSource(&Fixed);
  STUNMessage m;
  STUNInitBindingRequest(m, "", true, false, 3);
  uint8_t out[64];
  size_t n = STUNEncodeMessage(m, out, sizeof out, "");
  SIPSetRandomSource(nullptr);
  // Type 0x0001, then length 8, which counts only what follows the 20-byte header. The 16-byte id
  // starts with the test number 3 in place of the drawn 0xA0. The one attribute, 0x0003 with 4
  // bytes of value, carries 2, the change-port flag. That makes 28 bytes.
  const uint8_t expected[] = {0x00, 0x01, 0x00, 0x08, 0x03, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                              0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02};
  ASSERT_EQ(n, sizeof expected);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), std::vector<uint8_t>(expected, expected + n));
}

// Builds a Binding Response with id 0 to 15. A nonzero lengthDelta makes the header disagree with
// the bytes that follow: 12 attribute bytes and a delta of 4 announce 16.
std::vector<uint8_t> Message(const std::vector<uint8_t>& attributes, int lengthDelta = 0) {
  std::vector<uint8_t> m = {0x01, 0x01, 0, 0};
  size_t length = attributes.size() + lengthDelta;
  m[2] = static_cast<uint8_t>(length >> 8);
  m[3] = static_cast<uint8_t>(length);
  for (int i = 0; i < 16; ++i) m.push_back(static_cast<uint8_t>(i));
  m.insert(m.end(), attributes.begin(), attributes.end());
  return m;
}

TEST(STUN, TheParserKeepsToTheDatagramAndEachAttributesLimits) {
  // Family 1, port 0x1388 = 5000, address 127.0.0.1.
  const std::vector<uint8_t> mapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x88, 127, 0, 0, 1};
  // Apart from the two cases about the header, the announced length is right, so the refusal has
  // to come from the attribute itself. For example, one claims 12 bytes where 4 are left. Unknown
  // types below 0x8000 are mandatory and fail the message; 0x8030 is skipped.
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Ok;
  } cases[] = {
      {"mapped address", Message(mapped), true},
      {"short header", std::vector<uint8_t>(19, 0), false},
      {"length disagrees", Message(mapped, 4), false},
      {"attribute past the end", Message({0x00, 0x01, 0x00, 0x0C, 0, 1, 0, 0}), false},
      {"address of 7 bytes", Message({0x00, 0x01, 0x00, 0x07, 0, 1, 0, 0, 1, 2, 3, 0}), false},
      {"family 2", Message({0x00, 0x01, 0x00, 0x08, 0, 2, 0, 0, 1, 2, 3, 4}), false},
      {"unknown mandatory", Message({0x00, 0x30, 0x00, 0x00}), false},
      {"unknown optional skipped", Message({0x80, 0x30, 0x00, 0x04, 1, 2, 3, 4}), true},
      {"user name not a multiple of 4", Message({0x00, 0x06, 0x00, 0x03, 'a', 'b', 'c', 0}), false},
  };
  for (const auto& c : cases) {
    STUNMessage m;
    EXPECT_EQ(STUNParseMessage(c.Bytes.size(), c.Bytes.data(), m), c.Ok) << c.Name;
  }
  // Port and address come out in host byte order.
  STUNMessage m;
  std::vector<uint8_t> ok = Message(mapped);
  ASSERT_TRUE(STUNParseMessage(ok.size(), ok.data(), m));
  EXPECT_EQ(m.MappedAddress.Port, 5000);
  EXPECT_EQ(m.MappedAddress.Address, 0x7F000001u);
}

TEST(STUN, ServerTextsNeedAUsablePort) {
  STUNAddress a;
  EXPECT_TRUE(STUNParseServerName("127.0.0.1", &a));
  EXPECT_EQ(a.Port, 3478);
  EXPECT_TRUE(STUNParseServerName("127.0.0.1:3479", &a));
  EXPECT_EQ(a.Port, 3479);
  EXPECT_FALSE(STUNParseServerName("127.0.0.1:80", &a));
  EXPECT_EQ(STUNGetPublicAddress("127.0.0.1:80", nullptr), 0u);
}

// Answers test 1 (mapped = the sender, changed address = itself) and test 3 from a second
// port; test 2 (another address) is never answered on loopback. `forge` spoils test 1's id.
class LoopbackStunServer {
 public:
  explicit LoopbackStunServer(bool forge) : forge_(forge), thread_([this] { Run(); }) {}
  // The thread uses both sockets, so it is joined before they are destroyed. The short receive
  // timeout in Run lets it notice stop_ even when nothing arrives.
  ~LoopbackStunServer() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return main_.Port(); }

 private:
  void Run() {
    while (!stop_) {
      std::string d = main_.Receive(20);
      if (d.empty()) continue;
      STUNMessage request;
      if (!STUNParseMessage(d.size(), reinterpret_cast<const uint8_t*>(d.data()), request)) continue;
      STUNMessage answer;
      answer.Type = 0x0101;
      std::memcpy(answer.Id, request.Id, 16);
      // One flipped bit in the last byte leaves the test number in the first byte intact, so only
      // a comparison of all 16 bytes can tell the answer is wrong.
      if (forge_) answer.Id[15] ^= 1;
      answer.HasMappedAddress = true;
      answer.MappedAddress = {0, 1, static_cast<uint16_t>(main_.LastPort()), 0x7F000001u};
      answer.HasChangedAddress = true;
      answer.ChangedAddress = {0, 1, static_cast<uint16_t>(other_.Port()), 0x7F000001u};
      uint8_t out[256];
      size_t n = STUNEncodeMessage(answer, out, sizeof out, "");
      std::string bytes(reinterpret_cast<char*>(out), n);
      // The first id byte says which test is asked. Test 3 wants a reply from a changed port,
      // hence other_; any number not listed gets silence.
      if (request.Id[0] == 1 || request.Id[0] == 10 || request.Id[0] == 11) main_.Send(bytes, main_.LastPort());
      if (request.Id[0] == 3) other_.Send(bytes, main_.LastPort());
    }
  }
  // Members are initialised in this order, so thread_ stays last: Run starts at once and reads all
  // the others.
  LoopbackPeer main_, other_;
  bool forge_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(STUN, TheNatTestTakesOnlyAnswersWithTheWholeIdFromTheServer) {
  struct Case {
    bool Forge;
    int Type;
  } cases[] = {{false, 13}, {true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Forge);
    LoopbackStunServer server(c.Forge);
    STUNAddress serverAddress{static_cast<uint16_t>(server.Port()), 0x7F000001u};
    int local = 0;
    {
      // Only the port number outlives this block; the record is gone before the NAT test is given
      // the port.
      auto record = FindFreeUDPPort(42000, 42200, true, false);
      ASSERT_TRUE(record);
      local = record->Port;
    }
    STUNAddress mapped{0, 0x7F000001u};
    bool preserved = false, hairpin = false;
    EXPECT_EQ(STUNTestNATType(&mapped, serverAddress, &preserved, &hairpin, local), c.Type);
    // Without NAT on loopback, the server sees the local port itself as the sender. With forged
    // ids no mapping is accepted, so there is none to check.
    if (!c.Forge) {
      EXPECT_TRUE(preserved);
      EXPECT_EQ(mapped.Port, local);
    }
  }
}

}  // namespace
}  // namespace agenttest
