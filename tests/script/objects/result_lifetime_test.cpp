// The native objects that calls hand to page script (return objects, list entries read back,
// SQLite cursors, rows and the arrays of All()) live only as long as script holds them: after a
// loop of many calls and a collection, the live object count and the bytes held are back where
// they were.
#include <gtest/gtest.h>

#include <string>

#include "script/dispatch_ex.h"
#include "script/objects/list_object.h"
#include "script/objects/sqlite_object.h"
#include "script_test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_COUNTS_ALLOCATED_BYTES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VYR_COUNTS_ALLOCATED_BYTES 1
#endif
#ifdef VYR_COUNTS_ALLOCATED_BYTES
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using vyr::package::script_test::Document;
using vyr::package::script_test::JsText;
using vyr::package::script_test::TempDir;

size_t AllocatedBytes() {
#ifdef VYR_COUNTS_ALLOCATED_BYTES
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// Growth the engine's own tables may show between rounds (interned strings, free lists).
constexpr size_t kAllowedGrowthBytes = 256 * 1024;

struct Workload {
  const char* name;
  const char16_t* code;  // one round, ending with a collection
};

class ResultLifetime : public ::testing::TestWithParam<Workload> {
 protected:
  struct Registered {
    Registered() {
      VYRListRegisterScriptClasses();
      VYRSQLiteRegisterScriptClass();
    }
  } registered;
  Document document;
  TempDir dir;
};

TEST_P(ResultLifetime, NativeResultsGoWhenScriptDropsThem) {
  document.Run(u"var s = new VYRSQLite(); s.Create(" + JsText(dir.win("rows.db")) +
               u"); s.Execute('CREATE TABLE t(a INTEGER, b TEXT)'); s.Execute('BEGIN');"
               u"for (var i = 0; i < 2000; ++i) s.Execute('INSERT INTO t VALUES(?, ?)', i, 'text ' + i);"
               u"s.Execute('COMMIT'); Duktape.gc(); Duktape.gc(); 'ready'");
  const std::u16string round = std::u16string(u"(function () {") + GetParam().code +
                               u"})(); Duktape.gc(); Duktape.gc(); 'done'";
  // A first round lets the engine grow its own tables to their working size.
  ASSERT_EQ(document.Run(round), u"done");
  const size_t objects = VYRLiveObjectCount();
  const size_t bytes = AllocatedBytes();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(document.Run(round), u"done");
  EXPECT_EQ(VYRLiveObjectCount(), objects);
  EXPECT_LE(AllocatedBytes(), bytes + kAllowedGrowthBytes);
}

const Workload kWorkloads[] = {
    {"ListOf10kEntries",
     u"var l = new VYRList(); for (var i = 0; i < 10000; ++i) l.AddLast(i, 'entry ' + i);"
     u"for (var k = 0; k < 2000; ++k) l.Get(k).Param2; l.ClearAll();"},
    {"CursorWalk",
     u"var c = s.Execute('SELECT a, b FROM t').Data; var r = c.First(), sum = 0;"
     u"while (r.Success) { sum += r.Data.a; r = c.Next(); }"},
    {"AllRows", u"var c = s.Execute('SELECT a, b FROM t').Data; var all = c.All(); all.Data[1999].b;"},
    // Rows and results handed to script as plain objects keep their names and shared status
    // values for the page only up to a bound: new column names and new error texts in every
    // round leave nothing behind once the first round filled what is kept.
    {"NewNamesAndErrorsEachRound",
     u"var base = typeof namesBase == 'number' ? namesBase : 0; namesBase = base + 5000;"
     u"for (var i = base; i < base + 5000; ++i) {"
     u" if (s.Execute('SELECT 1 AS c' + i).Data.First().Data['c' + i] !== 1) throw new Error('row');"
     u" if (s.Execute('SELECT * FROM missing' + i).ErrorDescription.indexOf('missing' + i) < 0) throw new Error('status'); }"},
    // In one transaction: a commit per row would measure the disk, not the objects.
    {"SingleRowInserts", u"s.Execute('BEGIN'); for (var i = 0; i < 2000; ++i) s.Execute('INSERT INTO t VALUES(?, ?)', i, 'more');"
                         u"s.Execute('DELETE FROM t WHERE b = ?', 'more'); s.Execute('COMMIT');"},
};

INSTANTIATE_TEST_SUITE_P(Calls, ResultLifetime, ::testing::ValuesIn(kWorkloads),
                         [](const ::testing::TestParamInfo<Workload>& info) { return std::string(info.param.name); });

}  // namespace
