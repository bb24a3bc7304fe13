// "VYRSQLite" from real page script against a database the sqlite3 tool made: statement runs,
// rows by name and position, values that come back whole (64-bit, BLOBs with zero bytes,
// UTF-8 text), bound values that stay data, cursors and closing, and the replacement LIKE.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "script/dispatch_ex.h"
#include "script/objects/sqlite_object.h"
#include "script_test_util.h"

namespace {

using vyr::package::script_test::Document;
using vyr::package::script_test::JsText;
using vyr::package::script_test::TempDir;

class SQLiteObject : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir.host() + "/people.db";
    const std::string sql =
        "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, big INTEGER, blob BLOB, score REAL);"
        "INSERT INTO people VALUES(1, 'Jos\xC3\xA9 Silva', 9007199254740993, X'610062', 2.5);"
        "INSERT INTO people VALUES(2, 'MARIA', -5, NULL, NULL);"
        "INSERT INTO people VALUES(3, 'Maria Silva', 4294967296, X'', 0);";
    ASSERT_EQ(std::system(("sqlite3 '" + db + "' \"" + sql + "\"").c_str()), 0);
    open = u"var s = new VYRSQLite(); var o = s.Open(" + JsText(dir.win("people.db")) + u");";
  }
  std::u16string Run(const std::u16string& code) { return document.Run(open + code); }
  // Inserts row `id` with `value` (a script expression) bound to `column`; the run's Success.
  std::u16string InsertBound(const char16_t* column, int id, const char16_t* value) {
    const std::string row = std::to_string(id);
    return Run(u"String(s.Execute('INSERT INTO people(id, " + std::u16string(column) + u") VALUES(" +
               std::u16string(row.begin(), row.end()) + u", ?)', " + value + u").Success)");
  }
  std::string Query(const std::string& sql) {
    std::string out;
    FILE* pipe = popen(("sqlite3 '" + db + "' \"" + sql + "\"").c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    return out;
  }
  struct Registered {
    Registered() { VYRSQLiteRegisterScriptClass(); }
  } registered;
  Document document;
  TempDir dir;
  std::string db;
  std::u16string open;
};

TEST_F(SQLiteObject, RowsByNameAndPositionWithWholeValues) {
  EXPECT_EQ(Run(u"var r = s.Execute('SELECT id, name, big, blob, score FROM people ORDER BY id');"
                u"var c = r.Data, first = c.First().Data;"
                u"[o.Success, r.HasRows, first.id, first.name, first['1'], first.big, first.blob.length,"
                u" first.blob[1], first.score, typeof first.Success].join('|')"),
            u"true|true|1|Jos\u00e9 Silva|Jos\u00e9 Silva|9007199254740993|3|0|2.5|undefined");
  EXPECT_EQ(Run(u"var c = s.Execute('SELECT id, big, blob, score FROM people ORDER BY id').Data;"
                u"var all = c.All(); var second = all.Data[1], third = all.Data[2];"
                u"[all.Columns, all.Data.length, second.big, second.blob === null, third.big, third.blob.length,"
                u" c.Names().Data.join(',')].join('|')"),
            u"4|3|-5|true|4294967296|0|id,big,blob,score");
  // A row and its result keep their values after the cursor moved on, and after it restarted.
  EXPECT_EQ(Run(u"var c = s.Execute('SELECT id, name FROM people ORDER BY id').Data;"
                u"var r1 = c.First(), row1 = r1.Data, row2 = c.Next().Data, r3 = c.Next(); c.First();"
                u"[row1.id, row1['1'], row2.id, row2.name, r3.Data.id, r1.Success, r1.Columns, row1 === row2].join('|')"),
            u"1|Jos\u00e9 Silva|2|MARIA|3|true|2|false");
  // Next walks on and fails past the end with the engine's done code.
  EXPECT_EQ(Run(u"var c = s.Execute('SELECT id FROM people ORDER BY id').Data;"
                u"var a = c.First().Data.id, b = c.Next().Data.id, d = c.Next(); var e = c.Next();"
                u"[a, b, d.Data.id, e.Success, e.ErrorCode].join(',')"),
            u"1,2,3,false,101");
}

// A cursor walked past its last row stays there: every further Next answers the done code and
// no row (the library would start the statement again from its first row), until First or All
// starts the walk again.
TEST_F(SQLiteObject, NextPastTheEndStaysPastTheEnd) {
  const std::u16string step = u"function step(c) { var r = c.Next(); return r.Success ? String(r.Data.id) : r.ErrorCode + ':' + r.ErrorDescription; }"
                              u"var c = s.Execute('SELECT id FROM people ORDER BY id').Data;";
  const struct {
    const char16_t* walk;
    const char16_t* expected;
  } kWalks[] = {
      {u"[step(c), step(c), step(c), step(c), step(c)]",
       u"2|3|101:no more rows available|101:no more rows available|101:no more rows available"},
      {u"c.All(); [step(c), step(c)]", u"101:no more rows available|101:no more rows available"},
      {u"c.All(); c.All(); [c.All().Data.length, step(c)]", u"3|101:no more rows available"},
      {u"step(c); step(c); step(c); step(c); [c.First().Data.id, step(c), step(c), step(c), step(c)]",
       u"1|2|3|101:no more rows available|101:no more rows available"},
      {u"step(c); step(c); step(c); [c.All().Data.length, step(c)]", u"3|101:no more rows available"},
  };
  for (const auto& walk : kWalks) {
    EXPECT_EQ(Run(step + walk.walk + u".join('|')"), walk.expected)
        << std::string(walk.walk, walk.walk + std::char_traits<char16_t>::length(walk.walk));
  }
  // A query of one row: the cursor stands on it, and the walk ends at once.
  EXPECT_EQ(Run(step.substr(0, step.find(u"var c")) +
                u"var c = s.Execute('SELECT id FROM people WHERE id = 2').Data; [step(c), step(c), c.First().Data.id].join('|')"),
            u"101:no more rows available|101:no more rows available|2");
}

// A step's result reaches script as a plain object with its status and values, while its row
// stays the native row: a name that begins with a digit reads the column at the position its
// leading digits give (nothing past the end), any other name the first column of that name,
// writes are refused, and the row that script hands back is the native row itself. The values
// are those the sqlite3 tool prints for the same row.
TEST_F(SQLiteObject, RowsAndResultsAnswerAsPlainObjects) {
  const std::string sql = "SELECT 1 AS a, 'x' AS b, 3 AS a, 4 AS [2nd], NULL AS n, 2.5 AS [0]";
  const std::u16string row = u"var c = s.Execute(" + JsText(sql) + u").Data, r = c.First(), row = r.Data;";
  std::vector<std::u16string> cells;
  {
    std::string tool = Query(sql + ";");
    if (!tool.empty() && tool.back() == '\n') tool.pop_back();
    size_t from = 0;
    for (size_t bar; (bar = tool.find('|', from)) != std::string::npos; from = bar + 1) {
      cells.emplace_back(tool.begin() + static_cast<std::ptrdiff_t>(from), tool.begin() + static_cast<std::ptrdiff_t>(bar));
    }
    cells.emplace_back(tool.begin() + static_cast<std::ptrdiff_t>(from), tool.end());
  }
  ASSERT_EQ(cells.size(), 6u);
  const struct {
    const char16_t* name;
    int column;  // -1: nothing
  } kNames[] = {
      {u"0", 0},  {u"2", 2},  {u"2x", 2}, {u"01", 1}, {u"5", 5},  {u"2nd", 2}, {u"10", -1},
      {u"6", -1}, {u"a", 0},  {u"b", 1},  {u"n", 4},  {u"A", -1}, {u"Success", -1},
  };
  for (const auto& name : kNames) {
    const std::u16string expected = name.column < 0 ? u"<none>" : cells[static_cast<size_t>(name.column)];
    EXPECT_EQ(Run(row + u"var v = row['" + name.name + u"']; v === undefined ? '<none>' : v === null ? '' : String(v)"),
              expected)
        << std::string(name.name, name.name + std::char_traits<char16_t>::length(name.name));
  }
  // A write is refused and changes neither this row nor another row of the cursor.
  EXPECT_EQ(Run(row + u"var refused = 0; try { row.a = 9; } catch (e) { ++refused; }"
                      u" try { row['0'] = 9; } catch (e) { ++refused; } try { row.z = 9; } catch (e) { ++refused; }"
                      u"[refused, row.a, row[0], row.z, c.First().Data.a, c.First().Data.z].join('|')"),
            u"3|1|1||1|");
  // Rows are the same kind of object as every native object; the same row is one object.
  EXPECT_EQ(Run(row + u"s.kept = row; [typeof row, typeof s, s.kept === row, r.Data === row, c.First().Data === row].join('|')"),
            u"function|function|true|true|false");
  // Script hands the native row back: the same object every time, the page's own included.
  VARIANT first, again;
  VariantInit(&first);
  VariantInit(&again);
  ASSERT_EQ(document.engine->ExecScript((row + u"page = row; row").c_str(), u"JScript", &first), S_OK);
  ASSERT_EQ(document.engine->ExecScript(u"page", u"JScript", &again), S_OK);
  ASSERT_EQ(first.vt, VT_DISPATCH);
  ASSERT_EQ(again.vt, VT_DISPATCH);
  void* native = nullptr;
  ASSERT_EQ(first.pdispVal->QueryInterface(VYRProcessClassId(), &native), S_OK);
  EXPECT_EQ(static_cast<CVYRDispatchEx*>(native)->name, u"VYRReturn");
  static_cast<CVYRDispatchEx*>(native)->Release();
  EXPECT_EQ(first.pdispVal, again.pdispVal);
  VariantClear(&first);
  VariantClear(&again);
  // The result of a step: its status and values read as before, and enumerate nothing, as
  // the values of a native result.
  EXPECT_EQ(Run(row + u"var k = []; for (var n in r) k.push(n);"
                      u"[r.Success, r.Error, r.ErrorCode, r.SystemErrorCode, r.VYRReadyState, r.ErrorDescription,"
                      u" r.Columns, Object.keys(r).length, k.length].join('|')"),
            u"true|false|0|4294967295|0|another row available|6|0|0");
  // A status written to a result is kept as the native result keeps it: "Error" is the negation
  // of "Success", a flag reads "no" as false, codes are unsigned numbers, the description a text.
  const struct {
    const char16_t* write;
    const char16_t* read;
  } kWrites[] = {
      {u"r.Error = true", u"false|true|0|4294967295|0|another row available"},
      {u"r.Success = 'no'", u"false|true|0|4294967295|0|another row available"},
      {u"r.Success = 'YES'; r.Error = 0", u"true|false|0|4294967295|0|another row available"},
      {u"r.Success = null; r.ErrorCode = '5'; r.SystemErrorCode = -1", u"false|true|5|4294967295|0|another row available"},
      {u"r.ErrorDescription = 'gone'; r.VYRReadyState = '4'", u"true|false|0|4294967295|4|gone"},
      {u"r.ErrorDescription = 5", u"true|false|0|4294967295|0|"},
  };
  for (const auto& write : kWrites) {
    EXPECT_EQ(Run(row + write.write + u"; [r.Success, r.Error, r.ErrorCode, r.SystemErrorCode, r.VYRReadyState,"
                                      u" r.ErrorDescription, typeof r.ErrorCode, typeof r.ErrorDescription].join('|')"),
              std::u16string(write.read) + u"|number|string")
        << std::string(write.write, write.write + std::char_traits<char16_t>::length(write.write));
  }
  // A result's values keep what the query gave, in strict code the write fails; a value
  // can be deleted.
  EXPECT_EQ(Run(row + u"r.Columns = 9; var strict = 'kept'; try { (function() { 'use strict'; r.Data = 1; })(); }"
                      u" catch (e) { strict = 'refused'; } var d = r.Data === row; delete r.Columns;"
                      u" [strict, d, typeof r.Columns].join('|')"),
            u"refused|true|undefined");
  // Writing to one result leaves the others alone.
  EXPECT_EQ(Run(row + u"r.Success = false; r.Extra = 1; var again = c.First(), end = c.Next();"
                      u"[r.Success, again.Success, again.Extra, end.Success, end.Error, end.ErrorCode, end.ErrorDescription,"
                      u" again.Data.b].join('|')"),
            u"false|true||false|true|101|no more rows available|x");
  // The rows of All are native rows of their own.
  EXPECT_EQ(Run(u"var all = s.Execute('SELECT id, name FROM people ORDER BY id').Data.All().Data;"
                u"[all.length, all[0].id, all[2][1], all[2]['1st'], all[0] === all[1], typeof all[1]].join('|')"),
            u"3|1|Maria Silva|Maria Silva|false|function");
  // A column may carry any name, one that objects inherit included.
  EXPECT_EQ(Run(u"var p = s.Execute('SELECT 5 AS __proto__, 6 AS toString, 7 AS constructor').Data.First().Data;"
                u"[p.__proto__, p.toString, p.constructor, p[0]].join('|')"),
            u"5|6|7|5");
}

// Each row is a row of its own: a name deleted on one row leaves the cursor's other rows alone
// (earlier, later and after a restart), and the row keeps its deletion when native code holds
// it; names beyond ASCII read as any other; a row that native code keeps outlives the script
// object it was, and comes back as one object.
TEST_F(SQLiteObject, RowsStayApartWhereverTheyGo) {
  EXPECT_EQ(Run(u"var c = s.Execute('SELECT id, name FROM people ORDER BY id').Data;"
                u"var a = c.First().Data, b = c.Next().Data; var gone = delete a.name; var d = c.Next().Data;"
                u"[gone, a.name, a[1], 'name' in a, a.id, b.name, d.name, c.First().Data.name].join('|')"),
            u"true|||false|1|MARIA|Maria Silva|Jos\u00e9 Silva");
  EXPECT_EQ(Run(u"var a = s.Execute('SELECT id, name FROM people ORDER BY id').Data.First().Data; delete a.name;"
                u"s.kept = a; var k = s.kept; [k === a, k.name, k[1], k.id, 'name' in k].join('|')"),
            u"true|||1|false");
  // As every native row: its values never enumerate, it reads as "[object]", and a call fails.
  EXPECT_EQ(Run(u"var a = s.Execute('SELECT id, name FROM people ORDER BY id').Data.First().Data, k = [];"
                u"for (var n in a) k.push(n); var called = 'no'; try { a(); } catch (e) { called = e.message; }"
                u"[Object.keys(a).length, k.length, String(a), typeof a.toString, called].join('|')"),
            u"0|0|[object]|function|call of 'object' failed (0x80020003)");
  // Any name but the empty one, which names nothing.
  EXPECT_EQ(Run(u"var r = s.Execute('SELECT name AS \"pr\u00e9nom\", 7 AS \"\u03a9\", 8 AS \"\u00e9\", 9 AS \"\" FROM people WHERE id = 1')"
                u".Data.First().Data; [r['pr\u00e9nom'], r['\u03a9'], r['\u00e9'], r[2], 'pr\u00e9nom' in r, r[3], r[''], '' in r].join('|')"),
            u"Jos\u00e9 Silva|7|8|8|true|9||false");
  // Kept by a native object only: the row's script object goes, the native row stays readable.
  EXPECT_EQ(Run(u"(function () { s.kept = s.Execute('SELECT id, name FROM people ORDER BY id').Data.First().Data; })();"
                u"Duktape.gc(); Duktape.gc(); [s.kept.id, s.kept[1], s.kept['1x'], s.kept === s.kept, typeof s.kept].join('|')"),
            u"1|Jos\u00e9 Silva|Jos\u00e9 Silva|true|function");
  // ... and answers names that begin beyond ASCII as its script object did, including the
  // replacement character a name that is no UTF-8 in the file turns into; a name that goes on
  // after a zero character is no other name cut short, to read or to delete (one that begins
  // with a digit reads its position, as any other).
  ASSERT_EQ(std::system(("sqlite3 '" + db + "' \"CREATE TABLE odd(\\\"pr\xC3\xA9nom\\\", \\\"\xCE\xA9\\\", \\\"\xFF\\\", "
                         "\\\"\xF0\x9F\x98\x80\\\"); INSERT INTO odd VALUES('a', 'b', 'c', 'd');\"")
                            .c_str()),
            0);
  const std::u16string odd = u"['pr\u00e9nom', '\u03a9', '\ufffd', '\U0001F600', 'x\u03a9', '\u03a9\\u0000x', '1\\u0000x']";
  EXPECT_EQ(Run(u"var names = " + odd + u", read = function (r) { return names.map(function (n) { return r[n] + ',' + (n in r); }).join('|'); };"
                u"var before; (function () { var r = s.Execute('SELECT * FROM odd').Data.First().Data;"
                u" delete r['pr\u00e9nom\\u0000']; before = read(r); s.kept = r; })();"
                u"Duktape.gc(); Duktape.gc(); var after = read(s.kept); delete s.kept['\u03a9\\u0000'];"
                u"before + ' / ' + after + ' / ' + s.kept['\u03a9']"),
            u"a,true|b,true|c,true|d,true|undefined,false|undefined,false|b,true / "
            u"a,true|b,true|c,true|d,true|undefined,false|undefined,false|b,true / b");
}

// A native caller that keeps a step's result keeps its row as it was while script walks the
// cursor on: the cursor fills a row again only when nobody else holds it.
TEST_F(SQLiteObject, RowsHeldByNativeCodeKeepTheirValues) {
  VARIANT cursor;
  VariantInit(&cursor);
  ASSERT_EQ(document.engine->ExecScript((open + u"c = s.Execute('SELECT id, name FROM people ORDER BY id').Data; c").c_str(),
                                        u"JScript", &cursor),
            S_OK);
  ASSERT_EQ(cursor.vt, VT_DISPATCH);
  auto call = [](IDispatch* object, const char16_t* name, WORD flags, VARIANT* result) {
    BSTR text = SysAllocString(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, &text, 1, 0, &id);
    SysFreeString(text);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{};
    VariantInit(result);
    return object->Invoke(id, IID_NULL, 0, flags, &none, result, nullptr, nullptr);
  };
  VARIANT step, row, value;
  ASSERT_EQ(call(cursor.pdispVal, u"First", DISPATCH_METHOD, &step), S_OK);
  ASSERT_EQ(step.vt, VT_DISPATCH);
  ASSERT_EQ(call(step.pdispVal, u"Data", DISPATCH_PROPERTYGET, &row), S_OK);
  ASSERT_EQ(row.vt, VT_DISPATCH);
  // Script walks on and reads every row; then the rows native code holds are read.
  EXPECT_EQ(document.Run(u"var n = []; for (var r = c.Next(); r.Success; r = c.Next()) n.push(r.Data.id); n.join()"), u"2,3");
  EXPECT_EQ(document.Run(u"c.First().Data.name + '|' + c.Next().Data.name"), u"José Silva|MARIA");
  ASSERT_EQ(call(row.pdispVal, u"name", DISPATCH_PROPERTYGET, &value), S_OK);
  EXPECT_EQ(value.vt == VT_BSTR ? std::u16string(value.bstrVal) : u"", u"José Silva");
  VariantClear(&value);
  ASSERT_EQ(call(row.pdispVal, u"0", DISPATCH_PROPERTYGET, &value), S_OK);
  EXPECT_EQ(VariantToInteger(value), 1);
  VariantClear(&value);
  // Handed to script, it reads the same.
  ASSERT_EQ(document.engine->SetGlobal(u"held", row), S_OK);
  EXPECT_EQ(document.Run(u"[held.id, held[1], held.name].join('|')"), u"1|José Silva|José Silva");
  VariantClear(&row);
  VariantClear(&step);
  // A row kept without its step's result: the result goes back to the cursor, the row does not.
  EXPECT_EQ(document.Run(u"String(c.First().Data.id)"), u"1");
  ASSERT_EQ(call(cursor.pdispVal, u"Next", DISPATCH_METHOD, &step), S_OK);
  ASSERT_EQ(step.vt, VT_DISPATCH);
  ASSERT_EQ(call(step.pdispVal, u"Data", DISPATCH_PROPERTYGET, &row), S_OK);
  ASSERT_EQ(row.vt, VT_DISPATCH);
  VariantClear(&step);
  EXPECT_EQ(document.Run(u"var m = []; for (var r = c.Next(); r.Success; r = c.Next()) m.push(r.Data.id); m.join()"), u"3");
  ASSERT_EQ(call(row.pdispVal, u"id", DISPATCH_PROPERTYGET, &value), S_OK);
  EXPECT_EQ(VariantToInteger(value), 2);
  VariantClear(&value);
  ASSERT_EQ(call(row.pdispVal, u"1", DISPATCH_PROPERTYGET, &value), S_OK);
  EXPECT_EQ(value.vt == VT_BSTR ? std::u16string(value.bstrVal) : u"", u"MARIA");
  VariantClear(&value);
  VariantClear(&row);
  VariantClear(&cursor);
}

// Text columns come back as script strings: characters past the basic plane as two code units,
// an empty text as an empty string, and a text with zero bytes whole (shown here as \0).
TEST_F(SQLiteObject, TextColumnsBecomeScriptStrings) {
  struct Case {
    const char* expression;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"'Jos' || char(233)", u"4|Jos\u00e9"},
      {"char(128512)", u"2|\U0001F600"},
      {"''", u"0|"},
      {"CAST(X'610062' AS TEXT)", u"3|a\\0b"},
      {"CAST(X'00' AS TEXT)", u"1|\\0"},
      {"'x' || char(0)", u"2|x\\0"},
      {"char(233, 0, 128512)", u"4|\u00e9\\0\U0001F600"},
      {"printf('%.3000c', 'x')", u"3000|"},
  };
  for (const Case& c : cases) {
    const std::u16string got = Run(u"var v = s.Execute('SELECT ' + " + JsText(c.expression) +
                                   u" + ' AS t').Data.First().Data.t;"
                                   u"v.length + '|' + (v.length > 100 ? '' : v.split('\\u0000').join('\\\\0'))");
    EXPECT_EQ(got, c.expected) << c.expression;
  }
}

TEST_F(SQLiteObject, StatementsRunUntilTheFirstThatReturnsRows) {
  EXPECT_EQ(Run(u"var w = s.Execute(\"INSERT INTO people(id, name) VALUES(10, 'a'); INSERT INTO people(id, name) VALUES(11, 'b')\");"
                u"[w.Success, w.HasRows, w.Changed, w.TotalChanged].join(',')"),
            u"true,false,1,2");
  EXPECT_EQ(Run(u"var r = s.Execute(\"SELECT 1 AS a, 'x' AS b; INSERT INTO people(id, name) VALUES(12, 'c')\");"
                u"var row = r.Data.First().Data; [r.HasRows, row.a, row['1']].join(',')"),
            u"true,1,x");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM people WHERE id >= 10;"), "2\n");
  EXPECT_EQ(Run(u"var bad = s.Execute('SELEC nothing'); [bad.Success, bad.ErrorCode, /syntax/.test(bad.ErrorDescription)].join(',')"),
            u"false,1,true");
}

TEST_F(SQLiteObject, ARunThatSucceedsAfterAFailureCarriesNoOldMessage) {
  // Each text follows a statement that failed; its own answer is a success with SQLite's text
  // for no error, never the older failure's message.
  const std::vector<std::string> texts = {"", "   ", "-- a comment only", ";", "SELECT 1 WHERE 0"};
  for (const std::string& text : texts) {
    EXPECT_EQ(Run(u"var bad = s.Execute('SELECT * FROM nope'); var r = s.Execute(" + JsText(text) + u");"
                  u"[bad.Success, bad.ErrorDescription, r.Success, r.ErrorCode, r.ErrorDescription].join('|')"),
              u"false|no such table: nope|true|0|not an error")
        << "'" << text << "'";
  }
}

TEST_F(SQLiteObject, BoundValuesStayData) {
  // The hostile text lands in the table as it is; the table survives.
  EXPECT_EQ(Run(u"var w = s.Execute('INSERT INTO people(id, name, big, blob) VALUES(?, ?, ?, ?)', 20,"
                u" \"x'); DROP TABLE people; --\", 123456789012, [0, 255, 0]);"
                u"var row = s.Execute('SELECT name, big, blob FROM people WHERE id = ?', 20).Data.First().Data;"
                u"[w.Success, row.name, row.big, row.blob.join(' ')].join('|')"),
            u"true|x'); DROP TABLE people; --|123456789012|0 255 0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM people;"), "4\n");
  EXPECT_EQ(Query("SELECT hex(blob) FROM people WHERE id = 20;"), "00FF00\n");
}

// A bound text is stored whole, zero characters included, as the sqlite3 tool reads it back, and
// reads back whole.
TEST_F(SQLiteObject, BoundTextsAreStoredWhole) {
  const struct {
    const char16_t* text;  // a script string literal
    const char* stored;    // the stored value's bytes and type, as the tool reads them
  } kTexts[] = {
      {u"'a\\u0000b'", "610062|text"},
      {u"'\\u0000'", "00|text"},
      {u"'x\\u0000'", "7800|text"},
      {u"'\\u00e9\\u0000\\ud83d\\ude00'", "C3A900F09F9880|text"},
      {u"''", "|text"},
  };
  int id = 30;
  for (const auto& t : kTexts) {
    const int at = id++;
    const std::string row = std::to_string(at);
    EXPECT_EQ(InsertBound(u"name", at, t.text), u"true");
    EXPECT_EQ(Query("SELECT hex(name) || '|' || typeof(name) FROM people WHERE id = " + row + ";"),
              std::string(t.stored) + "\n")
        << std::string(t.text, t.text + std::char_traits<char16_t>::length(t.text));
    EXPECT_EQ(Run(u"var c = s.Execute('SELECT name FROM people WHERE id = " + std::u16string(row.begin(), row.end()) +
                  u"').Data; var same = c.First().Data.name === " + t.text + u"; c.Close(); String(same)"),
              u"true")
        << std::string(t.text, t.text + std::char_traits<char16_t>::length(t.text));
  }
}

// A bound number is stored as an integer only when it is a whole number inside the 64-bit range;
// any other (huge, infinite, not a number) is stored as the real it is, as the tool reads it.
TEST_F(SQLiteObject, BoundNumbersOutsideTheIntegerRangeStayReals) {
  const struct {
    const char16_t* number;  // a script expression
    const char* stored;      // the stored value and its type, as the tool prints them
  } kNumbers[] = {
      {u"1e300", "1.0e+300|real"},
      {u"-1e300", "-1.0e+300|real"},
      {u"9.3e18", "9.3e+18|real"},
      {u"1/0", "Inf|real"},
      {u"-1/0", "-Inf|real"},
      {u"0/0", ""},  // the library keeps no NaN: it stores null
      {u"9007199254740992", "9007199254740992|integer"},
      {u"-42", "-42|integer"},
      {u"2.5", "2.5|real"},
  };
  int id = 40;
  for (const auto& n : kNumbers) {
    const int at = id++;
    const std::string row = std::to_string(at);
    EXPECT_EQ(InsertBound(u"blob", at, n.number), u"true");
    EXPECT_EQ(Query("SELECT blob || '|' || typeof(blob) FROM people WHERE id = " + row + ";"),
              std::string(n.stored) + "\n")
        << std::string(n.number, n.number + std::char_traits<char16_t>::length(n.number));
  }
}

TEST_F(SQLiteObject, ABlobIsItsArraysElementsHoweverLongTheArraySaysItIs) {
  // Each page value is bound as row 30's BLOB; the answer is the write's success and error
  // code, then the stored bytes. A length the page set without elements behind it is refused
  // at once (a billion of them were walked one by one, and bound as zeros); holes in an array
  // the page really holds stay zero bytes.
  struct Case {
    const char16_t* value;
    const char16_t* answer;
    const char* stored;
  } cases[] = {
      {u"[1, 2, 255]", u"true,0", "0102FF\n"},
      {u"[7, , 9]", u"true,0", "070009\n"},
      {u"new Array(2)", u"true,0", "0000\n"},
      {u"(function () { var a = [1, 2]; a.length = 999999999; return a; })()", u"false,18", ""},
      {u"(function () { var a = [1, 2]; a.length = 4294967295; return a; })()", u"false,18", ""},
      {u"{length: 999999999, 0: 1}", u"false,18", ""},
      {u"{length: 2, 0: 4, 1: 5}", u"true,0", "0405\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
    EXPECT_EQ(Run(u"s.Execute('DELETE FROM people WHERE id = 30');"
                  u"var w = s.Execute('INSERT INTO people(id, blob) VALUES(30, ?)', " + std::u16string(c.value) + u");"
                  u"[w.Success, w.ErrorCode].join(',') + (w.Success ? '' : ':' + w.ErrorDescription)"),
              std::u16string(c.answer) + (c.stored[0] ? u"" : u":string or blob too big"));
    EXPECT_EQ(Query("SELECT hex(blob) FROM people WHERE id = 30;"), c.stored);
  }
}

// A value that cannot be stored as the page gave it (an object that is no array, an array
// element that is not a whole number from 0 to 255) fails the run with the type mismatch code,
// and nothing of the text is run: the INSERT before the one that takes the value stores nothing
// either. An array of byte values is stored as exactly those bytes, an empty one as an empty BLOB.
TEST_F(SQLiteObject, AValueThatIsNotDataFailsTheRunAndStoresNothing) {
  struct Case {
    const char16_t* value;   // a script expression
    const char16_t* answer;  // the run's success, error code and message
    const char* stored;      // rows 60 and 61 afterwards, as the tool reads them
  } cases[] = {
      {u"{a: 1}", u"false,20,datatype mismatch", ""},
      {u"new Date(0)", u"false,20,datatype mismatch", ""},
      {u"['a']", u"false,20,datatype mismatch", ""},
      {u"[300]", u"false,20,datatype mismatch", ""},
      {u"[-1]", u"false,20,datatype mismatch", ""},
      {u"[1.5]", u"false,20,datatype mismatch", ""},
      {u"[1, true]", u"false,20,datatype mismatch", ""},
      {u"[[1]]", u"false,20,datatype mismatch", ""},
      {u"[1, {}]", u"false,20,datatype mismatch", ""},
      {u"{length: 2, 0: 1, 1: 256}", u"false,20,datatype mismatch", ""},
      {u"[0, 255, 16]", u"true,0,not an error", "60|first\n61|00FF10|blob\n"},
      {u"[]", u"true,0,not an error", "60|first\n61||blob\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
    EXPECT_EQ(Run(u"s.Execute('DELETE FROM people WHERE id >= 60');"
                  u"var w = s.Execute(\"INSERT INTO people(id, name) VALUES(60, 'first');"
                  u" INSERT INTO people(id, blob) VALUES(61, ?)\", " + std::u16string(c.value) + u");"
                  u"[w.Success, w.ErrorCode, w.ErrorDescription].join(',')"),
              c.answer);
    EXPECT_EQ(Query("SELECT id || '|' || coalesce(name, hex(blob) || '|' || typeof(blob)) FROM people"
                    " WHERE id >= 60 ORDER BY id;"),
              c.stored);
  }
}

// "Execute" without an SQL text (a number, null, nothing, an object) runs nothing and says so:
// the engine's code for a call without its text. An empty text is a run of no statements.
TEST_F(SQLiteObject, ExecuteWithoutSQLTextFails) {
  struct Case {
    const char16_t* argument;
    const char16_t* answer;
  } cases[] = {
      {u"42", u"false,21,bad parameter or other API misuse,false"},
      {u"null", u"false,21,bad parameter or other API misuse,false"},
      {u"undefined", u"false,21,bad parameter or other API misuse,false"},
      {u"{sql: 'DELETE FROM people'}", u"false,21,bad parameter or other API misuse,false"},
      {u"true", u"false,21,bad parameter or other API misuse,false"},
      {u"''", u"true,0,not an error,false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argument, c.argument + std::char_traits<char16_t>::length(c.argument)));
    EXPECT_EQ(Run(u"var w = s.Execute(" + std::u16string(c.argument) + u");"
                  u"[w.Success, w.ErrorCode, w.ErrorDescription, w.HasRows].join(',')"),
              c.answer);
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM people;"), "3\n");
}

TEST_F(SQLiteObject, ClosingEndsCursorsAndReopeningReplacesTheConnection) {
  EXPECT_EQ(Run(u"var c = s.Execute('SELECT id FROM people').Data; c.First();"
                u"var closed = s.Close(); var after = c.Next(); var again = s.Close();"
                u"[closed.Success, after.Success, again.Success, again.ErrorCode, c.Close().Success].join(',')"),
            u"true,false,false,1,false");
  EXPECT_EQ(Run(u"var o2 = s.Open(" + JsText(dir.win("people.db")) + u");"
                u"var missing = s.Open(" + JsText(dir.win("none.db")) + u");"
                u"var created = s.Create(" + JsText(dir.win("new.db")) + u");"
                u"[o2.Success, missing.Success, created.Success, s.Execute('CREATE TABLE t(x)').Success].join(',')"),
            u"true,false,true,true");
  EXPECT_TRUE(dir.Exists("new.db"));
  // Read-only connections refuse writes.
  EXPECT_EQ(Run(u"s.Close(); s.Open(" + JsText(dir.win("people.db")) + u", true);"
                u"var w = s.Execute(\"DELETE FROM people\"); [w.Success, w.ErrorCode].join(',')"),
            u"false,8");
}

// A database that another connection keeps locked makes a statement wait a bounded time, then
// fail with the engine's busy code; the page is never held for good.
TEST_F(SQLiteObject, BusyDatabaseFailsAfterTheWaitLimit) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  VYRSQLiteSetBusyLimit(100);
  EXPECT_EQ(Run(u"var w = s.Execute(\"INSERT INTO people(id, name) VALUES(30, 'late')\");"
                u"[w.Success, w.ErrorCode].join(',')"),
            u"false,5");
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_EQ(Run(u"s.Execute(\"INSERT INTO people(id, name) VALUES(30, 'late')\").Success + ''"), u"true");
  VYRSQLiteSetBusyLimit(10000);
  sqlite3_close(holder);
}

TEST_F(SQLiteObject, ReplacementLikeFoldsAccentsAndPunctuation) {
  EXPECT_EQ(Run(u"s.SetCustomLike();"
                u"function n(p) { return s.Execute('SELECT COUNT(*) AS n FROM people WHERE name LIKE ?', p).Data.First().Data.n; }"
                u"[n('*%jose%'), n('%jose%'), n('maria'), n('%silva%'), n('$*silva')].join(',')"),
            u"1,0,1,2,2");
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*%jose%", "Jos\xC3\xA9 Silva", true}, {"#abc", "a-b.c", true},     {"maria", "MARIA", true},
      {"maria", "Maria Silva", false},        {"%abc", "xaby", true},      {"%abc", "xacy", false},
      {"*#%sao paulo%", "S\xC3\xA3o-Paulo!", true}, {"#%sao paulo%", "S\xC3\xA3o-Paulo!", false},
      {"$a*", "axe", true},                   {"$b*", "axe", false},       {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(VYRSQLiteCustomLike(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
