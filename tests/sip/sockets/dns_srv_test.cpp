// SRV answers read from raw DNS messages (as the resolver returns them): compressed names,
// each record's priority, weight, port and time to live, and the error classes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/net/dns_srv.h"

namespace {

// Reply builds a DNS response byte by byte, and the tests pass it to DnsParseSrvAnswer to check
// either the decoded records or the returned error code. The damaged cases start from the same
// valid message and alter its tail, so they depend on the second record ending exactly at the end
// of the buffer.
std::vector<uint8_t> Reply(uint8_t rcode, bool withAnswers) {
  // The 12-byte header carries the response code in the low bits of its fourth byte, so code 3
  // gives 0x83. The counts that follow are one question and two or zero answers.
  std::vector<uint8_t> m = {0x12, 0x34, 0x81, static_cast<uint8_t>(0x80 | rcode), 0, 1, 0,
                            static_cast<uint8_t>(withAnswers ? 2 : 0), 0, 0, 0, 0};
  // _sip._udp.example.com, SRV, IN (the "example.com" part starts at offset 22)
  const uint8_t question[] = {4, '_', 's', 'i', 'p', 4, '_', 'u', 'd', 'p', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                              3, 'c', 'o', 'm', 0, 0x00, 0x21, 0x00, 0x01};
  m.insert(m.end(), question, question + sizeof question);
  if (withAnswers) {
    auto answer = [&](uint32_t ttl, uint16_t priority, uint16_t weight, uint16_t port, char digit) {
      // 0xC0 0x0C points to offset 12, the question name right after the header. The data length
      // 13 is 6 bytes of priority, weight and port, 5 for the label "sip1" with its length byte,
      // and 2 for the pointer to offset 22.
      const uint8_t head[] = {0xC0, 0x0C, 0x00, 0x21, 0x00, 0x01, static_cast<uint8_t>(ttl >> 24),
                              static_cast<uint8_t>(ttl >> 16), static_cast<uint8_t>(ttl >> 8), static_cast<uint8_t>(ttl),
                              0x00, 13, static_cast<uint8_t>(priority >> 8), static_cast<uint8_t>(priority),
                              static_cast<uint8_t>(weight >> 8), static_cast<uint8_t>(weight),
                              static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), 4, 's', 'i', 'p',
                              static_cast<uint8_t>(digit), 0xC0, 22};
      m.insert(m.end(), head, head + sizeof head);
    };
    // The less preferred record (10 against 5) comes first, so the test also shows that answers
    // keep message order and are not sorted.
    answer(300, 10, 60, 5060, '1');
    answer(60, 5, 0, 5070, '2');
  }
  return m;
}

TEST(DnsSrv, AnswersCarryTheirFieldsAndTimeToLive) {
  std::vector<uint8_t> m = Reply(0, true);
  std::vector<platform::net::DnsSrvAnswer> answers;
  ASSERT_EQ(platform::net::DnsParseSrvAnswer(m.data(), static_cast<int>(m.size()), answers), 0);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].Target, "sip1.example.com");
  EXPECT_EQ(answers[0].Priority, 10);
  EXPECT_EQ(answers[0].Weight, 60);
  EXPECT_EQ(answers[0].Port, 5060);
  EXPECT_EQ(answers[0].Ttl, 300u);
  EXPECT_EQ(answers[1].Target, "sip2.example.com");
  EXPECT_EQ(answers[1].Priority, 5);
  EXPECT_EQ(answers[1].Port, 5070);
  EXPECT_EQ(answers[1].Ttl, 60u);
}

TEST(DnsSrv, ErrorsAndDamagedMessagesAreReportedNotRead) {
  std::vector<platform::net::DnsSrvAnswer> answers;
  std::vector<uint8_t> missing = Reply(3, false);
  // Response code 3 gives 9003, while a successful reply without records gives 9501, so a missing
  // name differs from a name without SRV data.
  EXPECT_EQ(platform::net::DnsParseSrvAnswer(missing.data(), static_cast<int>(missing.size()), answers), 9003);
  std::vector<uint8_t> empty = Reply(0, false);
  EXPECT_EQ(platform::net::DnsParseSrvAnswer(empty.data(), static_cast<int>(empty.size()), answers), 9501);
  std::vector<uint8_t> cut = Reply(0, true);
  // Only the second record loses bytes. The first is still whole, yet answers must stay empty: a
  // damaged message yields no partial result.
  cut.resize(cut.size() - 5);
  EXPECT_EQ(platform::net::DnsParseSrvAnswer(cut.data(), static_cast<int>(cut.size()), answers), 9002);
  EXPECT_TRUE(answers.empty());
  std::vector<uint8_t> loop = Reply(0, true);
  // The last byte is the low part of the final pointer, and size minus 2 is where that pointer
  // starts: 87 in this 89-byte message. The parser has to stop following it and return an error.
  loop[loop.size() - 1] = static_cast<uint8_t>(loop.size() - 2);  // a name that points at itself
  EXPECT_NE(platform::net::DnsParseSrvAnswer(loop.data(), static_cast<int>(loop.size()), answers), 0);
  EXPECT_EQ(platform::net::DnsParseSrvAnswer(nullptr, 0, answers), 9002);
}

}  // namespace
