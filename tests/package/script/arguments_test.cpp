// Paths from script arguments through the package's resolver: macros, protocol roots and
// normalisation, as the file-system and package methods receive them after start-up.
#include <gtest/gtest.h>

#include "core/macros.h"
#include "core/runtime/variants.h"
#include "package/vfs.h"
#include "script/arguments.h"

namespace {

using vyr::script::VariantToExpandedPath;

VARIANT Text(const char* text) {
  VARIANT v;
  VariantFromString(&v, text);
  return v;
}

TEST(ScriptArguments, ExpandedPathsReachThePackageRoots) {
  vyr::package::VYRRegisterPathResolver();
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
      // Rooted with a forward slash, as on Linux: the same place on drive C:.
      {"/tmp/%scripttestname%/./x/../y.txt", true, "C:\\tmp\\Alpha\\y.txt"},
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
