// The command-line option reader with its definition override.
#include <gtest/gtest.h>

#include <cstring>

#include "core/runtime/locked_list.h"
#include "core/runtime/records.h"
#include "core/runtime/scanner.h"

namespace {

// Puts a heap value under "arguments.log" in a sorted list and checks that reading option "log"
// yields it rather than the cmd.log of the line. Option "def" has no entry in the list, so its
// value comes from the line.
TEST(Scanner, DefinitionOverridesTheCommandLineOption) {
  LLHolder defs{};
  LLCreate(&defs);
  char* value = static_cast<char*>(MemAlloc(8));
  std::strcpy(value, "file.log");
  LLPutSortedString("arguments.log", defs.list, value, nullptr, LL_COMPARE_EXACT, LLF_VALUE1_HEAP);
  char line[] = "log(cmd.log)";
  char out[260];
  ReadCommandLineOptionWithOverride(out, sizeof out, "log", line, &defs);
  EXPECT_STREQ(out, "file.log");
  char line2[] = "def(a.def)";
  ReadCommandLineOptionWithOverride(out, sizeof out, "def", line2, &defs);
  EXPECT_STREQ(out, "a.def");
  LLDelete(&defs);
}

}  // namespace
