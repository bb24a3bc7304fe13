// Callback work records: they travel as ids, come back only while alive and of their kind, and
// free everything they hold exactly once.
#include <gtest/gtest.h>

#include <cstring>

#include "core/runtime/js_array.h"
#include "core/runtime/thunk_data.h"
#include "core/runtime/variants.h"

TEST(ThunkData, ParamRoundTripsOnlyWhileAlive) {
  VYRTHUNKDATA* data = ThunkDataNew(7, 9, "compareRows");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->header.serial, 0);
  EXPECT_STREQ(data->functionName, "compareRows");
  EXPECT_EQ(data->state[0] | data->state[3], 0u);

  const uint32_t param = ThunkDataParam(data);
  ASSERT_NE(param, 0u);
  EXPECT_EQ(ThunkDataFromParam(param), data);

  // Another kind of record under a valid id is refused.
  JSARRAY* other = JSArrayCreate();
  EXPECT_EQ(ThunkDataFromParam(other->header.id), nullptr);
  JSArrayDelete(other);

  data->buffers[0].Allocate(16);
  std::memcpy(data->buffers[0].data, "payload", 7);
  ThunkDataClearBuffers(data);
  EXPECT_EQ(data->buffers[0].length, 0);
  EXPECT_EQ(data->buffers[0].data[0], 0);
  data->buffers[2].Allocate(4);
  VariantFromString(&data->collected, "answer");

  ThunkDataDelete(data);  // ASan reports anything left behind
  EXPECT_EQ(ThunkDataFromParam(param), nullptr);
  EXPECT_EQ(ThunkDataFromParam(0), nullptr);
  ThunkDataDelete(data);  // stale: ignored, not freed twice
  ThunkDataDelete(nullptr);

  VYRTHUNKDATA* unnamed = ThunkDataNew(0, 0, nullptr);
  EXPECT_EQ(unnamed->functionName, nullptr);
  ThunkDataDelete(unnamed);
}
