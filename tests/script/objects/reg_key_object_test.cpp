// "VYRRegKey" from real page script over an in-memory registry: keys created and opened, the
// access options, values of every readable type, listings, deletion, and roots that a script
// may not invent.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "script/objects/reg_key_object.h"
#include "script_test_util.h"

namespace {

using vyr::package::script_test::Document;

class RegKeyObject : public ::testing::Test {
 protected:
  std::u16string Run(const std::u16string& code) { return document.Run(code); }
  // Members are constructed in declaration order, so this one, placed before the document, puts
  // the in-memory store and the script class in place before the document exists.
  struct Registered {
    Registered() {
      platform::RegistryUseMemoryStore();
      VYRRegKeyRegisterScriptClass();
    }
  } registered;
  Document document;
};

// Backslashes are escaped twice, for C++ and then for script, so four here make one in the key
// path. The blanks around the path are deliberate: FullPath is expected without them.
constexpr char16_t kOpen[] = u"var HKCU = 0x80000001; var k = new VYRRegKey(HKCU, ' Software\\\\VyrTest ');";

TEST_F(RegKeyObject, CreatedThenOpenedAndTheAccessOptions) {
  // The second object names the same path, so it finds the key that the first one made and reports
  // Created as false.
  EXPECT_EQ(Run(std::u16string(kOpen) + u"var i = k.GetInfo();"
                u"var again = new VYRRegKey(HKCU, 'Software\\\\VyrTest'); var j = again.GetInfo();"
                u"[k.Success, i.Success, i.FullPath, i.Created, j.Created, /^\\d\\d\\/\\d\\d\\/\\d{4} /.test(i.LastModified)].join(',')"),
            u"true,true,Software\\VyrTest,true,false,true");
  // The value is written through the creating object first. The object opened with the third
  // argument then reads 7, but its write fails with 5, the Windows code for access denied.
  EXPECT_EQ(Run(std::u16string(kOpen) + u"k.SetValue('n', 7);"
                u"var ro = new VYRRegKey(HKCU, 'Software\\\\VyrTest', 0x10000000);"
                u"var w = ro.SetValue('n', 8);"
                u"[ro.GetValue('n').Value, w.Success, w.SystemErrorCode].join(',')"),
            u"7,false,5");
  // A key that does not exist, opened without create, gives an object without members.
  EXPECT_EQ(Run(u"var m = new VYRRegKey(0x80000001, 'Software\\\\Missing', 0x10000000);"
                u"var out = [m.Success]; try { m.GetValue('x'); out.push('answered'); } catch (e) { out.push('no member'); }"
                u"out.join(',')"),
            u"false,no member");
}

TEST_F(RegKeyObject, ValuesOfEveryReadableType) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\VyrTest", &key), ERROR_SUCCESS);
  const BYTE binary[] = {1, 0, 255};
  // The literal's own terminator adds the final zero: 3+1+3+1+1 makes 9 bytes, so the list ends in
  // the double zero that REG_MULTI_SZ requires.
  const char multi[] = "one\0two\0";
  const char expand[] = "%VYR_REG_TEST%\\x";
  RegSetValueExA(key, "bin", 0, REG_BINARY, binary, sizeof binary);
  RegSetValueExA(key, "multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi);
  RegSetValueExA(key, "exp", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof expand);
  const uint64_t quad = 5;
  RegSetValueExA(key, "quad", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&quad), sizeof quad);
  RegCloseKey(key);
  // The raw text is already stored at this point, so the expected C:\base\x shows that the
  // variable is expanded when the value is read.
  setenv("VYR_REG_TEST", "C:\\base", 1);
  // 4294967295 is the largest 32-bit value and must come back unsigned, not as -1. The boolean is
  // refused with 13 and stores nothing, so reading it gives 2, not found. The 64-bit value exists
  // but is refused with 13.
  EXPECT_EQ(Run(std::u16string(kOpen) + u"k.SetValue('text', 'hello'); k.SetValue('num', 4294967295);"
                u"var b = k.SetValue('flag', true);"
                u"[k.GetValue('text').Value, k.GetValue('num').Value, k.GetValue('bin').Value.join(' '),"
                u" k.GetValue('multi').Value.join('+'), k.GetValue('exp').Value,"
                u" b.Success, b.SystemErrorCode, k.GetValue('flag').SystemErrorCode,"
                u" k.GetValue('quad').Success, k.GetValue('quad').SystemErrorCode].join('|')"),
            u"hello|4294967295|1 0 255|one+two|C:\\base\\x|false|13|2|false|13");
  // Reads what the previous run left in the key. The comma separates two patterns, and bin matches
  // neither, so it is absent from Values.
  EXPECT_EQ(Run(std::u16string(kOpen) + u"var v = k.EnumValues('m*,t*').Values;"
                u"[v.multi.join('+'), v.text, typeof v.bin, k.DeleteValue('text').Success,"
                u" k.GetValue('text').SystemErrorCode].join('|')"),
            u"one+two|hello|undefined|true|2");
}

TEST_F(RegKeyObject, SubKeysListedAndDeleted) {
  // A depth of 0 lists direct children only, while no arguments lists the whole tree. The pattern
  // is matched against a key's last name, and the walk still descends through B, which does not
  // match, to reach C.
  EXPECT_EQ(Run(std::u16string(kOpen) + u"k.CreateKey('A'); var b = k.CreateKey('B'); b.CreateKey('C');"
                u"var flat = k.EnumSubKeys('*', 0).SubKeys, deep = k.EnumSubKeys().SubKeys, picked = k.EnumSubKeys('A,C');"
                u"[flat.join(' '), deep.join(' '), picked.SubKeys.join(' '), b.GetInfo().FullPath].join('|')"),
            u"\\A \\B|\\A \\B \\B\\C|\\A \\B\\C|Software\\VyrTest\\B");
  // Deleting B takes its child C along, and the argument-less Delete removes the key itself
  // although A is still below it. The last open does not create, so it fails once the key is gone.
  EXPECT_EQ(Run(std::u16string(kOpen) + u"var d = k.Delete('B'); var list = k.EnumSubKeys().SubKeys.join(' ');"
                u"var gone = k.Delete(); var out = [d.Success, list, gone.Success];"
                u"try { k.GetInfo(); out.push('answered'); } catch (e) { out.push('no member'); }"
                u"out.push(new VYRRegKey(0x80000001, 'Software\\\\VyrTest', 0x10000000).Success); out.join(',')"),
            u"true,\\A,true,no member,false");
}

// A root is a predefined root, a key object, or a key such an object holds; nothing else.
TEST_F(RegKeyObject, RootsAreCheckedAgainstLiveKeys) {
  // A key object works as a root, and the child's FullPath includes the parent's path. 12345 is no
  // live key and gives 6, the invalid handle code; 0x80000007 resembles a predefined root but is
  // refused too.
  EXPECT_EQ(Run(std::u16string(kOpen) + u"var child = new VYRRegKey(k, 'Child');"
                u"var bogus = new VYRRegKey(12345, 'X'); var alsoBogus = new VYRRegKey(0x80000007, 'X');"
                u"[child.Success, child.GetInfo().FullPath, bogus.Success, bogus.SystemErrorCode, alsoBogus.Success].join(',')"),
            u"true,Software\\VyrTest\\Child,false,6,false");
}

}  // namespace
