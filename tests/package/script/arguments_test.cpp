// Paths from script arguments: macros, protocol roots and normalisation, as the file-system
// and package methods receive them.
#include <gtest/gtest.h>

#include "core/macros.h"
#include "core/runtime/variants.h"
#include "package/script/arguments.h"
#include "package/vfs.h"

namespace {

using vyr::package::script::VariantToExpandedPath;

VARIANT Text(const char* text) {
  VARIANT v;
  VariantFromString(&v, text);
  return v;
}

TEST(ScriptArguments, ExpandedPaths) {
  DefineMacro("scripttestname", "Alpha");
  vyr::package::VYRDefineProtocol("/srv/apps/demo/", "demoroot", false);
  struct Case {
    const char* given;
    bool canonical;
    const char* path;
  } cases[] = {
      {"  %scripttestname% tools \t", false, "  Alpha tools \t"},  // paths keep blanks
      {"%unknownmacro%", false, "%unknownmacro%"},
      {"", false, ""},
      {"demoroot:pages/index.html", false, "\\srv\\apps\\demo\\pages\\index.html"},  // the file layer's separators
      {"/tmp/%scripttestname%/./x/../y.txt", true, "\\tmp\\Alpha\\y.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    VARIANT v = Text(c.given);
    EXPECT_EQ(VariantToExpandedPath(v, c.canonical), c.path);
    VariantClear(&v);
  }
  // Values that are not text give nothing.
  VARIANT number;
  VariantFromLong(&number, 5);
  EXPECT_EQ(VariantToExpandedPath(number, true), "");
  DefineMacro("-scripttestname", nullptr);
}

}  // namespace
