// A system library reached through its stand-ins: it is mapped only from the first call, that
// call reaches the real function with every argument intact (a variadic call with integers,
// strings and doubles, whose vector registers the resolver must keep), and a library or
// function the system lacks ends the process with a message that names it.
#include <gtest/gtest.h>
extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/lazy/lazy_library.h"

namespace {

bool Mapped(const std::string& fileNamePart) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(fileNamePart) != std::string::npos) return true;
  return false;
}

TEST(LazyLibrary, LoadedOnFirstCallWithArgumentsIntact) {
  // Nothing in this program touches the radio's utility library before this line.
  EXPECT_FALSE(Mapped("libavutil.so"));
  char* text = av_asprintf("%d|%s|%.3f|%lld|%g|%.3f|%c", -42, "word", 3.14159, 1LL << 40, 0.5e-3, 2.75, 'x');
  ASSERT_NE(text, nullptr);
  char expected[128];
  std::snprintf(expected, sizeof expected, "%d|%s|%.3f|%lld|%g|%.3f|%c", -42, "word", 3.14159, 1LL << 40, 0.5e-3, 2.75, 'x');
  EXPECT_STREQ(text, expected);
  av_free(text);
  EXPECT_TRUE(Mapped("libavutil.so"));
  // The loaded library is the one whose headers this program was built with: the major version
  // is also the number in its soname.
  EXPECT_EQ(static_cast<int>(avutil_version() >> 16), LIBAVUTIL_VERSION_MAJOR);
}

TEST(LazyLibrary, OpenReportsAMissingLibrary) {
  std::string error;
  EXPECT_FALSE(platform::lazy::Open("libvyr-no-such-library.so.1", &error));
  EXPECT_NE(error.find("libvyr-no-such-library.so.1"), std::string::npos) << error;
  EXPECT_TRUE(platform::lazy::Open("libsqlite3.so.0", &error));
}

TEST(LazyLibraryDeathTest, MissingLibraryOrFunctionEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const char kNames[] = "first_function\0sqlite3_no_such_function\0";
  static const uint32_t kOffsets[] = {0, 15};
  static void* slots[2] = {};
  static platform::lazy::Library missing{"libvyr-no-such-library.so.1", kNames, kOffsets, slots, 2};
  EXPECT_EXIT(vyr_lazy_resolve(&missing, 0), testing::ExitedWithCode(127), "system library \"libvyr-no-such-library.so.1\"");
  static platform::lazy::Library sqlite{"libsqlite3.so.0", kNames, kOffsets, slots, 2};
  EXPECT_EXIT(vyr_lazy_resolve(&sqlite, 1), testing::ExitedWithCode(127), "\"sqlite3_no_such_function\".*libsqlite3.so.0");
}

}  // namespace
