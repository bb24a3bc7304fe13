// Record construction and release, the thread-start block, PCM mixing with the symmetric clamp,
// wide formatting and the file cache with an injected clock.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/runtime/files.h"
#include "core/runtime/record_lifecycle.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace {

TEST(RecordLifecycle, TaggedRecordsAreRegisteredUntilDeleted) {
  IdFromObject* id = IdFromObjectNew(0x1234, 7);
  EXPECT_TRUE(IsValidTaggedObject(id, sizeof(IdFromObject), kIdFromObjectTag));
  DeletePlainRecord(id);
  // Asks about an address whose record is already deleted. The tag check looks the pointer up
  // among registered records, so the released memory is not read.
  EXPECT_FALSE(HasObjectTag(kIdFromObjectTag, id));
  const std::string longName(300, 'n');
  AccessToken* token = AccessTokenNew(1, 2, 3, longName.c_str());
  // A 300-character name is cut to the field's size less one, which leaves room for the
  // terminator.
  EXPECT_EQ(std::strlen(token->name), sizeof token->name - 1);
  EXPECT_EQ(token->words[2], 3u);
  DeletePlainRecord(token);
  // Null is accepted and does nothing.
  DeletePlainRecord(nullptr);
  ScriptValue* value = ScriptValueNew();
  VARIANT text;
  VariantFromString(&text, "kept");
  // The value takes its own copy of the string, so clearing the source is allowed and deleting the
  // value has to free that copy.
  value->Assign(text);
  VariantClear(&text);
  ScriptValueDelete(value);  // ASan reports the BSTR if it were leaked
}

TEST(RecordLifecycle, MixingClampsSymmetrically) {
  const int16_t a[4] = {30000, -30000, 100, -32768};
  const int16_t b[4] = {10000, -10000, -50, -32768};
  int16_t out[4];
  // The size is in bytes, 8 for these four samples. The sums 40000 and -40000 are clamped to 32767
  // and -32767, and 100 - 50 stays 50. Two samples of -32768 also end at -32767, because the
  // lowest 16-bit value is not used.
  ASSERT_EQ(MixPCM(a, b, out, sizeof out, 16), 1);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32767);
  EXPECT_EQ(out[2], 50);
  EXPECT_EQ(out[3], -32767);
  const uint8_t c[3] = {250, 5, 128}, d[3] = {250, 5, 130};
  uint8_t mixed[3];
  // Eight-bit samples are unsigned around 128. 250 is +122, and twice that clamps to +127, stored
  // as 255; 5 is -123, and twice that clamps to -127, stored as 1. 128 is silence, so 130 passes
  // unchanged.
  ASSERT_EQ(MixPCM(c, d, mixed, 3, 8), 1);
  EXPECT_EQ(mixed[0], 255);
  EXPECT_EQ(mixed[1], 1);
  EXPECT_EQ(mixed[2], 130);
  EXPECT_EQ(MixPCM(c, d, mixed, 3, 12), 0);
}

TEST(RecordLifecycle, FormatWideBufferIsBounded) {
  WCHAR one[1] = {u'x'};
  // The size counts bytes, and one byte cannot hold even a terminator of WCHAR size. The call
  // fails without touching the buffer.
  EXPECT_EQ(FormatWideBuffer(one, 1, "abc"), E_INVALIDARG);
  EXPECT_EQ(one[0], u'x');
  WCHAR buffer[8];
  EXPECT_EQ(FormatWideBuffer(buffer, sizeof buffer, "%s=%d", "n", 42), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"n=42");
  // "abcdef-FF" needs ten WCHARs with its terminator but the buffer has eight. The first seven
  // characters are kept and terminated, and the result reports the cut.
  EXPECT_EQ(FormatWideBuffer(buffer, sizeof buffer, "%ls-%X", u"abcdef", 255u), kInsufficientBufferResult);
  EXPECT_EQ(std::u16string(buffer), u"abcdef-");
}

TEST(FileCache, EntriesExpireAfterTheirLifetimeSinceLastUse) {
  // Declared before the override so that it is destroyed after it; the override must never point
  // to a clock that is gone.
  platform::ManualClock clock(5000);
  platform::ScopedClockOverride use(&clock);
  // The cache outlives a single test, so entries left by others would change the purge counts.
  FileCacheClear();
  ASSERT_EQ(FileCachePut("vyr:C:/defs/app.def", "abc", 3, 1000), 1);
  ASSERT_EQ(FileCachePut("C:\\defs\\keep.def", "k", 1, -1), 1);
  uint8_t* data = nullptr;
  int32_t size = 0;
  clock.AdvanceMs(900);
  // This hit at 900 ms restarts the 1000 ms lifetime. At 1800 ms the entry is 900 ms old and
  // stays; at 2000 ms it is 1100 ms old and is purged. The entry with lifetime -1 is not purged.
  ASSERT_EQ(FileCacheGet("c:\\DEFS\\app.def", &data, &size), 1);  // same file, other spelling
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(size)), "abc");
  MemFree(data);
  clock.AdvanceMs(900);
  EXPECT_EQ(FileCachePurge(), 0);  // used 900 ms ago
  clock.AdvanceMs(200);
  EXPECT_EQ(FileCachePurge(), 1);
  EXPECT_EQ(FileCacheGet("C:\\defs\\app.def", &data, &size), 0);
  // With a null data pointer just the size is returned, so there is no block to free.
  EXPECT_EQ(FileCacheGet("C:\\defs\\keep.def", nullptr, &size), 1);
  ASSERT_EQ(FileCachePut("C:\\defs\\keep.def", "new", 3, -1), 1);  // replaced, not added
  EXPECT_EQ(FileCacheGet("C:\\defs\\keep.def", nullptr, &size), 1);
  EXPECT_EQ(size, 3);
  FileCacheClear();
}

}  // namespace

namespace {

TEST(RecordLifecycle, ThreadStartHandshakeAndEventGuard) {
  BEGINTHREADEXPARAM* block = BeginThreadParamNew(42, nullptr);
  ASSERT_TRUE(IsValidTaggedObject(block, sizeof *block, kBeginThreadParamTag));
  // A zero timeout only polls: the event must start unsignalled, or a creator would continue
  // before the thread has read its argument.
  EXPECT_EQ(WaitForSingleObject(block->started, 0), WAIT_TIMEOUT);
  int32_t seen = 0;
  std::thread worker([&seen, block] {
    seen = block->argument;  // copied before the signal; the block is not touched after it
    EventGuard signal(block->started, true);
  });
  // Once this wait returns, seen has been written, because the worker stores it before the event
  // is set.
  EXPECT_EQ(WaitForSingleObject(block->started, INFINITE), WAIT_OBJECT_0);
  // The worker's guard uses the event inside the block, so the thread has to be finished before
  // the block is deleted below.
  worker.join();
  EXPECT_EQ(seen, 42);
  {
    // With false the guard resets the event instead of setting it, and the poll that follows times
    // out again.
    EventGuard reset(block->started, false);
  }
  EXPECT_EQ(WaitForSingleObject(block->started, 0), WAIT_TIMEOUT);
  BeginThreadParamDelete(block);
  EXPECT_FALSE(HasObjectTag(kBeginThreadParamTag, block));
}

}  // namespace
