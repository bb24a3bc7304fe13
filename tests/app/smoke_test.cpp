// The build's own sanity: the test harness runs and sees its folders.
#include <gtest/gtest.h>
#include <filesystem>

TEST(Build, SourceAndBinaryFoldersExist) {
  EXPECT_TRUE(std::filesystem::exists(std::string(VYR_SOURCE_DIR) + "/CMakeLists.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(VYR_BINARY_DIR));
}
