// Rows of a database that came from anywhere, as page script meets them: the input decodes to a
// small table (column names of any bytes, values of every type), which a private database file
// holds; a fixed page script then walks it with the cursor and with All, reads every row by name,
// by position and by keys the input chooses, writes, deletes, enumerates, keeps rows across
// steps and hands rows to native code. Nothing may fault, leak or hang, and a few promises of a
// row are checked as the page sees them: writes are refused and change nothing, a value read
// twice is the same, a name that reads is in the row, a row handed to native code comes back as
// the same row, and a row that only native code keeps reads as its script object did.
//
// Input: [columns-1][rows][flags] then, per column, [length][name bytes]; per key, [length][bytes];
// then, per cell, [type][payload]. Missing bytes read as zero.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "script/objects/sqlite_object.h"
#include "script_test_util.h"

namespace {

using vyr::package::script_test::Document;
using vyr::package::script_test::TempDir;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(size_t count) {
    std::string out;
    while (count-- > 0 && at_ < size_) out += static_cast<char>(data_[at_++]);
    return out;
  }
  uint64_t Word() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Bytes as script text: a byte from 0xF0 up joins the next one into any UTF-16 unit (lone
// surrogates included), anything else is that character.
std::u16string Units(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0xF0 && i + 1 < bytes.size()) {
      out += static_cast<char16_t>((b & 0x0F) << 12 | static_cast<unsigned char>(bytes[++i]) << 4 | (b >> 4 & 0x0F));
    } else {
      out += static_cast<char16_t>(b);
    }
  }
  return out;
}

std::string QuotedName(std::string name) {
  std::string out = "\"";
  for (char c : name) {
    out += c == '\0' ? '\x01' : c;  // the SQL text ends at a zero byte
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::u16string QuotedName(const std::u16string& name) {
  std::u16string out = u"\"";
  for (char16_t c : name) {
    out += c == 0 ? u'\x01' : c;
    if (c == u'"') out += u'"';
  }
  return out + u"\"";
}

void BindValue(sqlite3_stmt* insert, int index, Input& in) {
  static const int64_t kIntegers[] = {0, 1, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                      (int64_t{1} << 53) + 1, -(int64_t{1} << 53) - 1, INT32_MIN, INT32_MAX,
                                      int64_t{UINT32_MAX} + 1};
  static const double kReals[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), -0.0, 1e308, 5e-324, 2.5, 0.1,
                                  9007199254740993.0};
  const uint8_t type = in.Byte();
  switch (type % 8) {
    case 0:
      sqlite3_bind_null(insert, index);
      break;
    case 1:
      sqlite3_bind_int64(insert, index, kIntegers[in.Byte() % std::size(kIntegers)]);
      break;
    case 2:
      sqlite3_bind_int64(insert, index, static_cast<int64_t>(in.Word()));
      break;
    case 3:
      sqlite3_bind_double(insert, index, kReals[in.Byte() % std::size(kReals)]);
      break;
    case 4: {
      const uint64_t bits = in.Word();
      double value;
      std::memcpy(&value, &bits, sizeof value);
      sqlite3_bind_double(insert, index, value);
      break;
    }
    case 5:
    case 6: {
      const std::string text = in.Bytes(in.Byte() % 24);
      sqlite3_bind_text(insert, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const std::string blob = in.Bytes(in.Byte() % 24);
      sqlite3_bind_blob(insert, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

// The table in a fresh database file; false when SQLite refuses it (then nothing runs).
bool MakeDatabase(const std::string& path, const std::vector<std::string>& names, size_t rows, Input& in) {
  unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  // The file's own names, as bytes; names SQLite takes for one (case alike, or empty) get a
  // number on their end.
  std::string create = "CREATE TABLE t(";
  for (size_t c = 0; c < names.size(); ++c) create += (c ? "," : "") + QuotedName(names[c]);
  create += ")";
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    create = "CREATE TABLE t(";
    for (size_t c = 0; c < names.size(); ++c) create += (c ? "," : "") + QuotedName(names[c] + "#" + std::to_string(c));
    create += ")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return false;
    }
  }
  // The same columns under plain names, for the page's own names.
  std::string view = "CREATE VIEW p(";
  for (size_t c = 0; c < names.size(); ++c) view += (c ? ",c" : "c") + std::to_string(c);
  if (sqlite3_exec(db, (view + ") AS SELECT * FROM t").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  std::string sql = "INSERT INTO t VALUES(";
  for (size_t c = 0; c < names.size(); ++c) sql += c ? ",?" : "?";
  sql += ")";
  sqlite3_stmt* insert = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (size_t r = 0; ok && r < rows; ++r) {
    for (size_t c = 0; c < names.size(); ++c) BindValue(insert, static_cast<int>(c) + 1, in);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return ok;
}

// The page. `queries` are walked in turn; `keys` are the input's own names to read.
constexpr char16_t kPage[] = uR"JS(
var s = new VYRSQLite(), seen = 0;
function fail(why) { throw new Error('broken promise: ' + why); }
function text(v) {
  if (v === null || v === undefined) return String(v);
  if (typeof v === 'object') return 'object:' + v.length;
  return typeof v + ':' + String(v);
}
// Every row: each name twice, each position, the input's keys.
function read(row, names) {
  for (var i = 0; i < names.length; ++i) {
    var a = text(row[names[i]]);
    if (a !== text(row[names[i]])) fail('two reads of ' + names[i]);
    if (a !== 'undefined' && names[i] !== 'toString' && !(names[i] in row)) fail('a name that reads is not in the row');
    seen += a.length + text(row[i]).length;
  }
  if (row[names.length] !== undefined) fail('past the end');
  for (var k = 0; k < keys.length; ++k) seen += text(row[keys[k]]).length + ((keys[k] in row) ? 1 : 0);
}
// Some rows: the rest of what a page may try.
function probe(row, names) {
  read(row, names);
  var cols = names.length;
  seen += text(row[-1]).length + text(row[cols + 1]).length + text(row['0' + (cols - 1)]).length;
  seen += text(row[cols - 1 + 'x']).length + text(row[4294967295]).length + text(row['99999999999999999999999']).length;
  seen += text(row[1.5]).length + text(row[Symbol.iterator]).length;
  var tries = [names[0], keys[0], '0', 'fresh'];
  for (var t = 0; t < tries.length; ++t) {
    var before = text(row[tries[t]]), refused = false;
    try { row[tries[t]] = 7; } catch (e) { refused = true; }
    if (!refused) fail('a write of ' + tries[t] + ' was taken');
    if (text(row[tries[t]]) !== before) fail('a write changed ' + tries[t]);
  }
  var listed = []; for (var n in row) listed.push(n);
  seen += listed.length + Object.keys(row).length + String(row).length + row.toString().length;
  try { row(); } catch (e) {}
  try { new row(); } catch (e) {}
  try { seen += JSON.stringify(row) ? 1 : 0; } catch (e) {}
}
function walk(sql) {
  var result = s.Execute(sql);
  if (!result.Success || !result.HasRows) return;
  var c = result.Data, kept = [], held = [];
  var names = c.Names().Data;
  for (var r = c.First(), i = 0; r.Success; r = c.Next(), ++i) {
    var row = r.Data;
    if (r.Columns !== names.length) fail('columns');
    if (i % 4 === 0) probe(row, names); else read(row, names);
    if (i % 3 === 0) kept.push(row);
    if (i % 4 === 1) held.push(r);
    if (i % 5 === 2) {
      try { delete row[names[i % names.length]]; } catch (e) {}
      try { delete row[keys[i % keys.length]]; } catch (e) {}
      read(row, names);
    }
    if (i % 2 === 1) {
      s.kept = row;
      if (s.kept !== row) fail('a row came back as another');
      read(s.kept, names);
    }
    if (i % 7 === 3) { try { s.Execute('SELECT ?', row); } catch (e) {} }
    if (flags & 1 && i === 2) Duktape.gc();
  }
  for (var k = 0; k < kept.length; ++k) { read(kept[k], names); s.other = kept[k]; read(s.other, names); }
  for (var h = 0; h < held.length; ++h) { seen += held[h].Success ? 1 : 0; read(held[h].Data, names); }
  // A row that only native code keeps outlives its script object and reads as that object did.
  var before = [];
  (function () {
    var first = c.First();
    if (!first.Success) return;
    var row = first.Data;
    if (flags & 32) { try { delete row[names[names.length - 1]]; } catch (e) {} }
    for (var i = 0; i < names.length; ++i) before.push(text(row[names[i]]), text(row[i]));
    for (var k = 0; k < keys.length; ++k) before.push(text(row[keys[k]]));
    s.alone = row;
  })();
  Duktape.gc();
  Duktape.gc();
  if (before.length) {
    var alone = s.alone, j = 0;
    for (var i = 0; i < names.length; ++i) {
      var seenNow = text(alone[names[i]]);
      if (seenNow !== before[j++]) fail('the native row reads ' + escape(names[i]) + ' as ' + escape(seenNow) + ', not ' + escape(before[j - 1]) + ' (' + escape(names.join('|')) + ')');
      if (text(alone[i]) !== before[j++]) fail('the native row reads position ' + i + ' as ' + escape(text(alone[i])) + ', not ' + escape(before[j - 1]));
    }
    for (var k = 0; k < keys.length; ++k) {
      var keyNow = text(alone[keys[k]]);
      if (keyNow !== before[j++]) fail('the native row reads ' + escape(keys[k]) + ' as ' + escape(keyNow) + ', not ' + escape(before[j - 1]) + ' (' + escape(names.join('|')) + ')');
    }
    if (alone[Symbol.iterator] !== undefined || Symbol.toPrimitive in alone) fail('the native row answers a symbol');
    seen += String(alone).length;
  }
  var all = c.All();
  if (all.Success && all.Data) {
    for (var a = 0; a < all.Data.length; ++a) {
      if (a % 3 !== 0) continue;
      var one = all.Data[a];
      try { delete one[keys[0]]; } catch (e) {}
      s.kept = one;
      probe(s.kept, names);
    }
  }
  c.First();
  if ((flags & 0x18) === 0x18) {
    // More layouts than the engine keeps: rows of the forgotten ones must still read.
    var old = [];
    for (var q = 0; q < 66; ++q) {
      var step = s.Execute(sql).Data.First();
      if (q % 16 === 0 && step.Success) old.push(step.Data);
    }
    Duktape.gc();
    for (var o = 0; o < old.length; ++o) { s.kept = old[o]; read(s.kept, names); }
  }
  c.Close();
}
s.Open(path);
walk(queries[flags & 4 ? 1 : 0]);
s.Close();
seen
)JS";

TempDir& Folder() {
  static TempDir* dir = new TempDir();  // removed at exit
  static const bool removed = (atexit([] { delete dir; }), true);
  (void)removed;
  return *dir;
}

void SetText(Document& document, const char16_t* name, const std::u16string& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  document.engine->SetGlobal(name, v);
  VariantClear(&v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (VYRSQLiteRegisterScriptClass(), true);
  (void)registered;
  Input in(data, size);
  const size_t columns = 1 + in.Byte() % 8;
  const size_t rows = in.Byte() % 21;
  const uint8_t flags = in.Byte();
  std::vector<std::string> names;
  for (size_t c = 0; c < columns; ++c) names.push_back(in.Bytes(in.Byte() % 12));
  std::vector<std::u16string> keys;
  for (int k = 0; k < 3; ++k) keys.push_back(Units(in.Bytes(in.Byte() % 10)));
  const std::string file = "rows.db";
  if (!MakeDatabase(Folder().host() + "/" + file, names, rows, in)) return 0;

  Document document;
  SetText(document, u"path", Units(Folder().win(file)));
  VARIANT number;
  VariantFromLong(&number, flags);
  document.engine->SetGlobal(u"flags", number);
  // The file's own names, or the input's names again as the page's own aliases, duplicates
  // and text beyond the file's encoding included.
  std::u16string aliased = u"SELECT ";
  for (size_t c = 0; c < columns; ++c) {
    aliased += (c ? u", c" : u"c") + Units(std::to_string(c)) + u" AS " + QuotedName(Units(names[c]));
  }
  aliased += u" FROM p";
  SetText(document, u"aliased", aliased);
  document.engine->ExecScript(u"var keys = [], queries = ['SELECT * FROM t', aliased];", u"JScript", nullptr);
  for (const std::u16string& key : keys) {
    SetText(document, u"key", key);
    document.engine->ExecScript(u"keys.push(key)", u"JScript", nullptr);
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO error{};
  const HRESULT hr = document.engine->ExecScript(kPage, u"JScript", &result, &error);
  VariantClear(&result);
  // Only a broken promise fails the page: everything else it tries is caught or allowed.
  if (FAILED(hr) && document.engine->LastError().find("broken promise") != std::string::npos) {
    fprintf(stderr, "%s\n", document.engine->LastError().c_str());
    __builtin_trap();
  }
  if (error.bstrDescription) SysFreeString(error.bstrDescription);
  if (error.bstrSource) SysFreeString(error.bstrSource);
  if (error.bstrHelpFile) SysFreeString(error.bstrHelpFile);
  return 0;
}
