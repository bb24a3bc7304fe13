// Script call arguments as every native object reads them: positional counts without a named
// `this`, script order, by-reference values, texts, and paths resolved by whatever resolver the
// layer above registered (none: kept as written).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/macros.h"
#include "core/runtime/files.h"
#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "script/arguments.h"

namespace {

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::Utf8Argument;
using vyr::script::VariantToExpandedPath;

VARIANT Text(const char* text) {
  VARIANT v;
  VariantFromString(&v, text);
  return v;
}

TEST(ScriptArguments, CountsAndOrderFollowTheScript) {
  // Native argument arrays hold the last script argument first.
  VARIANT args[3];
  VariantFromLong(&args[0], 3);
  VariantFromLong(&args[1], 2);
  VariantFromLong(&args[2], 1);
  DISPID named = DISPID_THIS;
  DISPPARAMS params{args, &named, 3, 1};
  EXPECT_EQ(PositionalCount(&params), 2u);
  params.cNamedArgs = 0;
  EXPECT_EQ(PositionalCount(&params), 3u);
  EXPECT_EQ(ArgumentAt(&params, 0).lVal, 1);
  EXPECT_EQ(ArgumentAt(&params, 2).lVal, 3);
  // Counts the caller could be misled by give none.
  EXPECT_EQ(PositionalCount(nullptr), 0u);
  DISPPARAMS inconsistent{args, &named, 1, 2};
  EXPECT_EQ(PositionalCount(&inconsistent), 0u);
  DISPPARAMS noArray{nullptr, nullptr, 2, 0};
  EXPECT_EQ(PositionalCount(&noArray), 0u);
}

TEST(ScriptArguments, TextsSeeThroughReferences) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"Gr\u00FC\u00DFe");
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_VARIANT | VT_BYREF;
  byRef.pvarVal = &text;
  EXPECT_EQ(&Unwrapped(byRef), &text);
  EXPECT_EQ(&Unwrapped(text), &text);
  EXPECT_EQ(Utf8Argument(byRef), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(AnsiArgument(byRef), "Gr\xFC\xDF" "e");
  VARIANT number;
  VariantFromLong(&number, 42);
  EXPECT_EQ(Utf8Argument(number), "");  // only strings are texts here
  EXPECT_EQ(AnsiArgument(number), "");
  VariantClear(&text);
}

std::vector<std::string> gAsked;
int RootResolver(std::string* path, const char* baseFolder) {
  gAsked.push_back(*path + (baseFolder ? "|base" : "|none"));
  if (path->rfind("root:", 0) != 0) return 0;
  *path = "C:\\apps\\" + path->substr(5);
  return 1;
}

TEST(ScriptArguments, PathsGoThroughTheRegisteredResolver) {
  DefineMacro("argtestname", "Alpha");
  VYRSetPathResolver(nullptr);
  VARIANT v = Text("root:%argtestname%/./x/../y.txt");
  // No resolver yet: the path is only expanded (and normalised when asked).
  EXPECT_EQ(VariantToExpandedPath(v, false), "root:Alpha/./x/../y.txt");
  VYRSetPathResolver(RootResolver);
  gAsked.clear();
  EXPECT_EQ(VariantToExpandedPath(v, false), "C:\\apps\\Alpha/./x/../y.txt");
  EXPECT_EQ(VariantToExpandedPath(v, true), "C:\\apps\\Alpha\\y.txt");
  // The resolver sees the expanded path and no base folder.
  EXPECT_EQ(gAsked, (std::vector<std::string>{"root:Alpha/./x/../y.txt|none", "root:Alpha/./x/../y.txt|none"}));
  VariantClear(&v);
  // Empty texts and values that are not text never reach the resolver.
  gAsked.clear();
  VARIANT empty = Text("");
  VARIANT number;
  VariantFromLong(&number, 5);
  EXPECT_EQ(VariantToExpandedPath(empty, true), "");
  EXPECT_EQ(VariantToExpandedPath(number, true), "");
  EXPECT_TRUE(gAsked.empty());
  VariantClear(&empty);
  VYRSetPathResolver(nullptr);
  DefineMacro("-argtestname", nullptr);
}

}  // namespace
