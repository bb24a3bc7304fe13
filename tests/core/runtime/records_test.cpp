// Heap blocks, heap buffers, the live-record registry and the small helper records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/runtime/records.h"
#include "platform/time.h"

namespace {

// The header must stay the first member: the tests register &header but look the record up by the
// Sample pointer, so both have to be the same address.
struct Sample {
  TaggedObject header;
  int payload;
};

TEST(Heap, BlocksAreZeroFilledWithTerminatingSlack) {
  char* text = static_cast<char*>(MemAlloc(5));
  std::memcpy(text, "hello", 5);
  EXPECT_STREQ(text, "hello");  // the slack terminates a text that fills the block
  EXPECT_EQ(MemSize(text), 5u);
  // The old text survives and the added part is zeroed. The loop runs to 42 because the 40 bytes
  // are followed by two slack bytes.
  text = static_cast<char*>(MemReAlloc(text, 40));
  for (int i = 5; i < 42; ++i) ASSERT_EQ(text[i], 0) << i;
  MemFreeSecure(40, text, true);
  MemFree(nullptr);
}

TEST(HeapBuffer, NonPositiveLengthsGiveNoBlockAndFreeKeepsTheLength) {
  for (int32_t n : {0, -1, -100}) {
    HeapBuffer b;
    b.Allocate(n);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.data, nullptr);
    // Freeing a buffer that never got a block must be harmless.
    b.Free();
  }
  HeapBuffer b;
  b.AllocateWide(3);
  EXPECT_EQ(MemSize(b.data), 7u);  // 2n + 1, plus the two slack bytes: 2n + 3 zeroed
  b.Free();
  // The length remains 3 after the free, so whether a block exists must be decided by data and not
  // by length.
  EXPECT_EQ(b.length, 3);
  EXPECT_EQ(b.data, nullptr);
  b.Allocate(4);
  std::memcpy(b.data, "abcd", 4);
  EXPECT_STREQ(b.text(), "abcd");
  b.SecureFree();
  EXPECT_EQ(b.data, nullptr);
}

TEST(TaggedRecords, ValidationIsARegistryLookupWithWholeTags) {
  Sample* s = static_cast<Sample*>(MemAlloc(sizeof(Sample)));
  EXPECT_FALSE(HasObjectTag("+SAMPLE", s)) << "never registered";
  // Registration records the tag and the size. Until then the same memory is refused, whatever it
  // contains.
  TaggedObjectInit(nullptr, &s->header, "+SAMPLE", sizeof(Sample));
  EXPECT_TRUE(IsValidObjectMemory(s, sizeof(Sample)));
  EXPECT_FALSE(IsValidObjectMemory(s, sizeof(Sample) + 1)) << "larger than the record";
  EXPECT_TRUE(HasObjectTag("+SAMPLE", s));
  EXPECT_FALSE(HasObjectTag("+SAMPL", s)) << "a prefix is not the kind";
  EXPECT_FALSE(HasObjectTag("+SAMPLES", s));
  EXPECT_FALSE(HasObjectTag("", s));
  EXPECT_FALSE(HasObjectTag("+SAMPLE", reinterpret_cast<char*>(s) + 8)) << "interior pointer";
  EXPECT_FALSE(HasObjectTag(nullptr, s));
  EXPECT_FALSE(IsValidObjectMemory(nullptr, 1));

  const uint32_t id = s->header.id;
  EXPECT_NE(id, 0u);
  // An id resolves only together with the right tag, so an id of one kind cannot be taken for a
  // record of another.
  EXPECT_EQ(TaggedObjectFromId(id, "+SAMPLE"), &s->header);
  EXPECT_EQ(TaggedObjectFromId(id, "+OTHER"), nullptr);

  // Release unregisters the record but leaves its memory alone, so MemFree comes separately and
  // afterwards. Freeing first would leave a dead address registered.
  TaggedObjectRelease(&s->header);
  EXPECT_FALSE(HasObjectTag("+SAMPLE", s)) << "released records are refused";
  EXPECT_EQ(TaggedObjectFromId(id, "+SAMPLE"), nullptr);
  MemFree(s);
}

TEST(TaggedRecords, StaleIdIsRefusedAfterTheSlotIsReused) {
  std::vector<Sample*> records;
  Sample* first = static_cast<Sample*>(MemAlloc(sizeof(Sample)));
  TaggedObjectInit(nullptr, &first->header, "+SAMPLE", sizeof(Sample));
  const uint32_t staleId = first->header.id;
  // The memory of first is kept until the end, so its address cannot be reused; what comes round
  // again is its place in the registry.
  TaggedObjectRelease(&first->header);
  // Churn enough records that freed slots come round again.
  for (int i = 0; i < 300; ++i) {
    Sample* s = static_cast<Sample*>(MemAlloc(sizeof(Sample)));
    TaggedObjectInit(nullptr, &s->header, "+SAMPLE", sizeof(Sample));
    EXPECT_NE(s->header.id, staleId);
    records.push_back(s);
    // Every second pass retires the oldest record, so 150 of the 300 are released along the way
    // and 150 are still live for the final loop.
    if (i % 2) {
      TaggedObjectRelease(&records.front()->header);
      MemFree(records.front());
      records.erase(records.begin());
    }
  }
  EXPECT_EQ(TaggedObjectFromId(staleId, "+SAMPLE"), nullptr);
  for (Sample* s : records) {
    TaggedObjectRelease(&s->header);
    MemFree(s);
  }
  MemFree(first);
}

TEST(TaggedRecords, LongTagsCompareOverSixtyFourCharactersAndSerialsCount) {
  const std::string longTag = "+" + std::string(70, 'x');
  // Registration does not require heap memory. A record on the stack still has to be released
  // before it goes out of scope.
  Sample s{};
  std::atomic<int32_t> counter{41};
  TaggedObjectInit(&counter, &s.header, longTag.c_str(), sizeof s);
  // The tag has 71 characters and 64 are stored. A lookup with the full tag still matches, because
  // the comparison stops at the same length. The counter goes from 41 to 42 and the record gets
  // the new value.
  EXPECT_EQ(std::strlen(s.header.tag), 64u);
  EXPECT_TRUE(HasObjectTag(longTag.c_str(), &s));
  EXPECT_EQ(TaggedObjectSerial(&s.header), 42);
  TaggedObjectRelease(&s.header);
}

TEST(Ticks, ElapsedTimeSurvivesTheCounterWrap) {
  // Unsigned subtraction works modulo 2^32: 0x100 - 0xFFFFFF00 gives 0x200, so no special case for
  // the wrap is needed.
  EXPECT_EQ(TicksSince(0xFFFFFF00u, 0x00000100u), 0x200u);
  EXPECT_EQ(TicksSince(1000u, 1500u), 500u);
  // Against the tick counter itself, across its wrap at 2^32 ms.
  platform::ManualClock clock(0xFFFFFFF0ull);
  platform::ScopedClockOverride use(&clock);
  const DWORD before = GetTickCount();
  // Moves the 32-bit tick count from 0xFFFFFFF0 past zero to 0x30, which is still 0x40 ms later.
  clock.AdvanceMs(0x40);
  EXPECT_EQ(TicksSince(before), 0x40u);
}

TEST(RunningMean, CoversTheLastNValues) {
  RunningMean mean(25);
  // The ring has 25 slots, so the last five additions overwrite 1 to 5, and adding 30 pushes out
  // 5. The mean of 6 to 30 is 18.
  for (int i = 1; i <= 30; ++i) mean.Add(i);
  EXPECT_DOUBLE_EQ(mean.mean(), (6 + 30) / 2.0);  // values 6..30
  EXPECT_DOUBLE_EQ(mean.replaced(), 5);
  mean.Reset();
  // After a reset the mean covers the values added since, here a single 7, and not the empty
  // slots.
  EXPECT_DOUBLE_EQ(mean.Add(7), 7);
  mean.SetPrefill(true);
  // The reset after switching prefill on starts the ring as 25 filled slots, so one value of 25
  // averages to 25 / 25 = 1.
  mean.Reset();
  EXPECT_DOUBLE_EQ(mean.Add(25), 1);  // a prefilled ring averages over all 25 slots
}

TEST(Bits, SetTestAndBigEndianWords) {
  DWORD mask = 0;
  EXPECT_EQ(SetBit(3, &mask, 1), 8u);
  EXPECT_TRUE(IsBitSet(3, mask));
  EXPECT_EQ(SetBit(3, &mask, 2), 0u);  // any value but 1 clears
  // Bit 40 lies outside a 32-bit mask and has to be reported as unset. Shifting by that amount
  // would be undefined in C++.
  EXPECT_FALSE(IsBitSet(40, 0xFFFFFFFFu));
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t hi, lo;
  // The first four bytes form the high word, most significant byte first, whatever the byte order
  // of the machine.
  ReadBigEndian64(bytes, &hi, &lo);
  EXPECT_EQ(hi, 0x01020304u);
  EXPECT_EQ(lo, 0x05060708u);
  // Win32 calls report failure with either null or INVALID_HANDLE_VALUE, depending on the
  // function, so both must be refused.
  EXPECT_FALSE(IsValidHandleValue(nullptr));
  EXPECT_FALSE(IsValidHandleValue(INVALID_HANDLE_VALUE));
}

}  // namespace
