// "VYRDictionary" and "VYRINIFile" driven from real page script over real files: the number and
// boolean conversions, shared system tables, enumeration levels, INI files written by Python's
// configparser, line ends, write-through, and the "@" values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "package/defs.h"
#include "package/script/dictionary_object.h"
#include "script/objects/ini_file_object.h"
#include "script_test_util.h"

namespace {

using vyr::package::script_test::Document;
using vyr::package::script_test::JsText;
using vyr::package::script_test::TempDir;

class Objects : public ::testing::Test {
 protected:
  std::u16string Run(const std::u16string& code) { return document.Run(code); }
  // The classes join the namespace before the document asks for it.
  struct Registered {
    Registered() {
      VYRDictionaryRegisterScriptClass();
      VYRINIFileRegisterScriptClass();
    }
  } registered;
  Document document;
  TempDir dir;
};

TEST(DictionaryConversions, NumbersAndBooleansFromText) {
  struct Case {
    const char* text;
    VARTYPE vt;
    double value;
  } cases[] = {
      {"010", VT_UI4, 8}, {"0x10", VT_UI4, 16}, {"x10", VT_UI4, 16}, {"-1.5", VT_R8, -1.5},
      {"+7", VT_I4, 7},   {"-12", VT_I4, -12},  {"abc", VT_I4, 0},   {"0", VT_UI4, 0},
  };
  for (const Case& c : cases) {
    VARIANT v;
    VariantInit(&v);
    VYRDictionaryNumberFromText(c.text, &v);
    EXPECT_EQ(v.vt, c.vt) << c.text;
    const double got = v.vt == VT_R8 ? v.dblVal : v.vt == VT_UI4 ? static_cast<double>(v.ulVal) : v.lVal;
    EXPECT_EQ(got, c.value) << c.text;
  }
  for (const char* no : {"", "0", "-", "no", "Negative", "NONE", "disabled", "False", "uncheck", "Unchecked"})
    EXPECT_FALSE(VYRDictionaryBooleanFromText(no)) << no;
  for (const char* yes : {"yes", "off", "1", "true", "checked"}) EXPECT_TRUE(VYRDictionaryBooleanFromText(yes)) << yes;
}

TEST_F(Objects, DictionaryFromFileReadsWritesAndEnumerates) {
  const std::string path = dir.Write("app.def", "ui\n\tcolor: 0x10\n\tlevel: 010\n\tname: Ol\xC3\xA1 \xE2\x82\xAC\n"
                                                "\tpanel\n\t\twidth: 300\n");
  const std::u16string open = u"var d = new VYRDictionary(" + JsText(path) + u");";
  EXPECT_EQ(Run(open + u"[d.Success, d.GetNumber('ui.color'), d.GetNumber('ui.level'), d.Get('ui.missing'),"
                       u" d.GetBoolean('ui.level', 1)].join(',')"),
            u"true,16,8,,true");
  // Text outside the ANSI code page arrives whole.
  EXPECT_EQ(Run(open + u"d.Get('ui.name')"), u"Ol\u00e1 \u20ac");
  EXPECT_EQ(Run(open + u"d.Set('ui.extra', 5); var flat = d.Enum('ui'), deep = d.Enum('ui', true);"
                       u"var picked = d.Enum('ui', 'ui.c*', false);"
                       u"[flat.length, deep.length, picked.length, picked[0][0], picked[0][1],"
                       u" d.Enum('nothing').length, d.Delete('ui.extra'), d.Delete('ui.extra'), d.Get('ui.extra')].join('|')"),
            u"5|6|1|ui.color|0x10|0|1|0|");
}

TEST_F(Objects, DictionaryBoundToTheContainerTableIsShared) {
  auto container = vyr::package::DefsCreate();
  VYRDictionarySetSystemTables(container, nullptr);
  EXPECT_EQ(Run(u"var a = new VYRDictionary('@system.vyrcc'), b = new VYRDictionary('@SYSTEM.VYRCC');"
                u"a.Set('app.mode', 'fast'); [a.Success, b.Get('app.mode')].join(',')"),
            u"true,fast");
  EXPECT_EQ(vyr::package::DefsGetValue(*container, "app.mode").value_or(""), "fast");
  // Without a loader table the name is no file either: the object exists without a table.
  EXPECT_EQ(Run(u"var l = new VYRDictionary('@system.loader');"
                u"[l.Success, l.Get('x'), l.Set('x', 1), l.Load('nothing')].join(',')"),
            u"false,,0,0");
  VYRDictionarySetSystemTables(nullptr, nullptr);
}

// An INI file written by Python's configparser, read, changed through the object, and read
// back by configparser.
TEST_F(Objects, IniFileRoundTripsWithConfigParser) {
  const std::string ini = dir.host() + "/settings.ini";
  const std::string writer =
      "/usr/bin/python3 -c \"import configparser; c = configparser.ConfigParser(); c.optionxform = str;"
      " c['Main'] = {'Name': 'first', 'Path': 'a=b'}; c['Other'] = {'Count': '3'};"
      " c.write(open('" + ini + "', 'w'))\"";
  ASSERT_EQ(std::system(writer.c_str()), 0);
  const std::u16string open = u"var f = new VYRINIFile(" + JsText(dir.win("settings.ini")) + u");";
  EXPECT_EQ(Run(open + u"var g = f.Get('main', 'NAME', 'none'), p = f.Get('Main', 'Path', ''),"
                       u" m = f.Get('Main', 'missing', 'dflt');"
                       u"[f.Success, g.Success, g.Value, p.Value, m.Success, m.Value].join(',')"),
            u"true,true,first,a=b,false,dflt");
  EXPECT_EQ(Run(open + u"var s = f.Set('Main', 'Name', 'second'), d = f.Delete('Other', 'Count');"
                       u"[s.Success, d.Success, f.Get('Main', 'Name', '').Value, f.Get('Other', 'Count', 'gone').Value].join(',')"),
            u"true,true,second,gone");
  const std::string reader = "/usr/bin/python3 -c \"import configparser, sys; c = configparser.ConfigParser();"
                             " c.optionxform = str; c.read('" + ini + "');"
                             " sys.exit(0 if c['Main']['Name'] == 'second' and 'Count' not in c['Other'] else 1)\"";
  EXPECT_EQ(std::system(reader.c_str()), 0);
}

TEST_F(Objects, IniScanRulesAndFailedWrites) {
  // Line feeds alone end lines; a line before any section and a line without '=' are ignored;
  // a value keeps everything after the first '='.
  const std::string path = dir.Write("lf.ini", "early=1\n[One]\nkey = v=w \nnoise\n[Two]\r\nk2=x\r\n@shared=7\n");
  const std::u16string open = u"var f = new VYRINIFile(" + JsText(path) + u", 4);";
  EXPECT_EQ(Run(open + u"[f.Get('One', 'key', '-').Value, f.Get('Two', 'k2', '-').Value,"
                       u" f.Get('', 'early', '-').Success, f.Get('Two', '@shared', '-').Success].join(',')"),
            u"v=w,x,false,false");
  EXPECT_EQ(GetAtValue("Two:@shared").value_or(""), "7");
  // A file that cannot be read; a write that cannot reach the file leaves the table unchanged
  // (a delete from a file that is gone has nothing left to remove, so it succeeds).
  EXPECT_EQ(Run(u"var n = new VYRINIFile(" + JsText(dir.win("missing.ini")) + u");"
                u"[n.Success, n.Get('a', 'b', 'd').Value].join(',')"),
            u"false,d");
  std::filesystem::create_directory(dir.host() + "/gone");
  const std::string doomed = dir.Write("gone/x.ini", "[S]\nk=old\n");
  EXPECT_EQ(Run(u"window.doomed = new VYRINIFile(" + JsText(doomed) + u"); doomed.Get('S', 'k', '').Value"), u"old");
  std::filesystem::remove_all(dir.host() + "/gone");
  EXPECT_EQ(Run(u"var s = doomed.Set('S', 'k', 'new'), d = doomed.Delete('S', 'k');"
                u"[s.Success, s.SystemErrorCode != 0, d.Success, doomed.Get('S', 'k', '').Value].join(',')"),
            u"false,true,true,");
}

TEST_F(Objects, IniCreateOptions) {
  const std::string existing = dir.Write("keep.ini", "[S]\nk=1\n");
  EXPECT_EQ(Run(u"var a = new VYRINIFile(" + JsText(existing) + u", 2); a.Get('S', 'k', '').Value"), u"1");
  EXPECT_EQ(Run(u"var b = new VYRINIFile(" + JsText(existing) + u", 1); [b.Success, b.Get('S', 'k', 'x').Value].join(',')"),
            u"true,x");
  EXPECT_EQ(Run(u"var c = new VYRINIFile(" + JsText(dir.win("new.ini")) + u", 2); c.Set('N', 'v', 'z');"
                u"c.Get('N', 'v', '').Value"),
            u"z");
  EXPECT_TRUE(dir.Exists("new.ini"));
}

}  // namespace
