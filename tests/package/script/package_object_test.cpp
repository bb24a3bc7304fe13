// "VYRPackage" objects driven from page script over real package files: building, reading,
// changing and re-opening a package, the status codes of each member, extraction to a folder
// with the script's error handler, and copying an entry into the running application.
#include <gtest/gtest.h>

#include "package/extract.h"
#include "package/package.h"
#include "package/script/package_object.h"
#include "package/vfs.h"
#include "platform/kernel.h"
#include "script_test_util.h"

namespace {

namespace pkg = vyr::package;
using vyr::package::script_test::Args;
using vyr::package::script_test::Document;
using vyr::package::script_test::JsText;
using vyr::package::script_test::TempDir;

// Drives package objects in two ways: page script run inside a Document, where results come back
// as one joined text, and direct InvokeEx calls by member id for cases that need raw HRESULTs or
// native handles. Packages are written to a temporary folder and opened again by fresh objects, so
// both the live state and the stored file are checked. The running application package and the
// virtual files outlive a test, so TearDown clears both; otherwise the next test would start with
// a package already running.
class PackageObject : public ::testing::Test {
 protected:
  void SetUp() override { VYRPackageRegisterScriptClass(); }
  void TearDown() override {
    pkg::VYRSetApplicationPackage(nullptr);
    pkg::VfsClear();
  }
  TempDir dir;
};

TEST_F(PackageObject, BuildReadChangeAndReopen) {
  Document doc;
  // JsText quotes and escapes the path so that it can be spliced into script. Entry names in the
  // script texts pass two layers of escaping: four backslashes here are two in the script and one
  // in the name.
  std::u16string path = JsText(dir.win("app.pkg"));
  // 64 characters is the longest custom text accepted; the same text with one more character is
  // answered with 107.
  std::u16string a64(64, u'a');
  // The values come in push order. Before Create, GetInfo answers 309; a second Create on the open
  // object answers 105. A missing entry gives 20, yet Remove with no match succeeds. GetContent
  // and SetContent answer 502 because this package holds named entries. Close turns two members
  // round: SetPassword goes from 309 to 2, while GetData starts to answer 309.
  EXPECT_EQ(doc.Run(u"var p = new VYRPackage(" + path + u"); var out = [];"
                    u"out.push(p.GetInfo().ErrorCode, p.Create('pw', 14).Success, p.Create('pw', 14).ErrorCode);"
                    u"out.push(p.AddData('\\\\index.html', '1', 'hello', 0).Success);"
                    u"out.push(p.SetCustom('" + a64 + u"').Success, p.SetCustom('" + a64 + u"b').ErrorCode);"
                    u"var g = p.GetData('\\\\index.html');"
                    u"out.push(g.Success, g.ErrorCode, g.Content, g.ContentLenght, g.ContentFormat);"
                    u"var m = p.Get('\\\\missing.html'); out.push(m.Success, m.ErrorCode);"
                    u"out.push(p.Remove('\\\\nothing-matches', '').Success, p.GetContent().ErrorCode,"
                    u"  p.SetContent('x').ErrorCode, p.SetPassword('a', 'b').ErrorCode);"
                    u"out.push(p.Close().Success, p.SetPassword('a', 'b').ErrorCode, p.GetData('x').ErrorCode);"
                    u"out.join(',')"),
            u"309,true,105,true,true,107,true,0,hello,5,0,false,20,true,502,502,309,true,2,309");
  // The reopening script below needs this file, so the test stops here if it is absent.
  ASSERT_TRUE(dir.Exists("app.pkg"));
  // The file starts with a readable marker although the package was created with a password.
  EXPECT_EQ(dir.Read("app.pkg").substr(0, 10), "VYRPACKAGE");

  // The stored header must match what was built: flags 14 as given to Create, and 64 custom
  // characters, so the refused 65 left no trace. 'directcontent' makes the second argument the new
  // content itself; with an empty option it is a file path, and none.txt does not exist. Read as
  // utf-16, "bye" has length 6, because the length counts bytes.
  EXPECT_EQ(doc.Run(u"var q = new VYRPackage(" + path + u"); var o = [q.Open('pw').Success];"
                    u"var i = q.GetInfo();"
                    u"o.push(i.Version, i.Release, i.Build, i.Type, i.Flags & 14, i.Custom.length, i.FilesCount);"
                    u"o.push(q.Change('\\\\index.html', 'bye', 'directcontent').Success);"
                    u"var w = q.Get('\\\\index.html', 'utf-16'); o.push(w.Content, w.ContentLenght);"
                    u"o.push(q.Change('\\\\index.html', " + JsText(dir.win("none.txt")) + u", '').Success);"
                    u"o.push(q.Open('pw').ErrorCode); o.join(',')"),
            u"true,3,1,600,1,14,64,1,true,bye,6,false,105");
  // A wrong number of arguments raises a script exception instead of returning a result object
  // with an ErrorCode. The variable q is still there because globals last as long as the Document.
  EXPECT_EQ(doc.Run(u"var n = []; try { new VYRPackage(); n.push('made') } catch (e) { n.push('refused') }"
                    u"try { new VYRPackage('a', 'b'); n.push('made') } catch (e) { n.push('refused') }"
                    u"try { q.Create(); n.push('made') } catch (e) { n.push('refused') } n.join(',')"),
            u"refused,refused,refused");
}

TEST_F(PackageObject, SingleBlobContent) {
  Document doc;
  std::u16string path = JsText(dir.win("blob.pkg"));
  // The leading 0 creates a package with one unnamed content, so the roles are reversed from the
  // test above: SetContent and GetContent work, and Remove answers 502. "short" replaces the
  // longer "first text" with nothing of the old tail left.
  EXPECT_EQ(doc.Run(u"var b = new VYRPackage(" + path + u"); var r = [b.Create(0, 'pw', 6).Success];"
                    u"r.push(b.SetContent('first text').Success, b.GetContent().Content);"
                    u"r.push(b.SetContent('short').Success, b.GetContent('ansi').Content);"
                    u"r.push(b.Remove('*', '').ErrorCode, b.Close().Success); r.join(',')"),
            u"true,true,first text,true,short,502,true");
  // A new object has to read the file, which shows that Close stored the last content set.
  EXPECT_EQ(doc.Run(u"var c = new VYRPackage(" + path + u"); [c.Open('pw').Success, c.GetContent().Content].join(',')"),
            u"true,short");
}

TEST_F(PackageObject, ExtractionErrorsReachTheScriptHandler) {
  Document doc;
  std::u16string path = JsText(dir.win("x.pkg"));
  std::u16string out = JsText(dir.win("out"));
  // AddData accepts the climbing name; it is extraction that refuses it. The handler pushes two
  // values per call, so "19/true" means exactly one call, for the bad entry, with the package
  // object itself as the fourth argument.
  EXPECT_EQ(doc.Run(u"var x = new VYRPackage(" + path + u"); x.Create(8);"
                    u"x.AddData('\\\\good.txt', '1', 'fine', 0);"
                    u"x.AddData('\\\\..\\\\..\\\\escape.txt', '1', 'bad', 0);"
                    u"var seen = []; x.onextracterror = function (code, output, entry, owner) {"
                    u"  seen.push(code, owner === x); return 0; };"
                    u"var r = x.Extract(" + out + u");"
                    u"[typeof x.onextracterror, r.ErrorCode, seen.join('/')].join(',')"),
            u"function,0,19/true");  // a wildcard walk that wrote something succeeds
  EXPECT_EQ(dir.Read("out/good.txt"), "fine");
  EXPECT_FALSE(dir.Exists("escape.txt"));
  // The one entry asked for by name: the handler's 0 ends the walk with the code; without a
  // handler the walk ends the same way.
  EXPECT_EQ(doc.Run(u"seen = []; var n = x.Extract(" + out + u", '\\\\..\\\\..\\\\escape.txt');"
                    u"x.onextracterror = null; var m = x.Extract(" + out + u", '\\\\..\\\\..\\\\escape.txt');"
                    u"[n.ErrorCode, seen.join('/'), String(x.onextracterror), m.ErrorCode, m.Success].join(',')"),
            u"19,19/true,null,19,false");
  EXPECT_FALSE(dir.Exists("escape.txt"));
}

TEST_F(PackageObject, OverLongPathsNeitherReachAnotherFileNorTheRunningPackage) {
  // The package layer keeps 260 characters of a path: cut there, this path names "victim".
  std::string cutName = dir.win() + "\\";
  // Fills the path to exactly 260 characters: a folder prefix of 30 would be followed by 230
  // letters.
  cutName += std::string(260 - cutName.size(), 'v');
  ASSERT_EQ(cutName.size(), 260u);
  std::string victim = cutName.substr(cutName.rfind('\\') + 1);
  dir.Write(victim, "keep me");
  // Ten more characters make the path 270 long. In full it names blob.pkg in a folder ending in
  // "w"; only a path cut at 260 would name the victim file.
  std::u16string longPath = JsText(cutName + "w\\blob.pkg");
  // With a package running, an object that fell back to it would give itself away: GetInfo would
  // describe that package instead of answering 309.
  pkg::PackageHandle running = pkg::VYRPackageCreate(0, dir.win("app.pkg"), pkg::PKG_MODE_MULTI, nullptr);
  pkg::VYRSetApplicationPackage(running);
  Document doc;
  // Create fails, so the object never holds a package and each later call has to fail too. Open is
  // tried separately because it takes the same long path by another route.
  EXPECT_EQ(doc.Run(u"var l = new VYRPackage(" + longPath + u"); var r = [l.Create(0, '', 0).Success];"
                    u"r.push(l.SetContent('new').ErrorCode, l.Close().Success, l.Open('').Success);"
                    u"r.push(l.GetInfo().ErrorCode); r.join(',')"),
            u"false,309,false,false,309");
  EXPECT_EQ(dir.Read(victim), "keep me");
}

// Builds "C:\...\name.pkg" with the given entries, as a closed package on disk.
void WritePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // No password is given here, and the tests open the result with an empty one.
  pkg::PackageHandle p = pkg::VYRPackageCreate(pkg::PKG_TAGGED | pkg::PKG_COMPRESSED, path, pkg::PKG_MODE_MULTI, nullptr);
  // ASSERT needs a function returning void and leaves only this helper, so after a failure the
  // calling test still goes on.
  ASSERT_TRUE(p);
  for (auto& [name, data] : entries)
    ASSERT_TRUE(pkg::VYRPackageAddData(p.get(), name, "1", reinterpret_cast<const uint8_t*>(data.data()),
                                       static_cast<uint32_t>(data.size())));
  ASSERT_TRUE(pkg::VYRPackageClose(p.get(), nullptr, 1));
}

// Dispatch objects are reference counted, so the smart pointer gives back its reference with
// Release instead of deleting the object.
struct Released {
  void operator()(CVYRDispatchEx* o) const {
    if (o) o->Release();
  }
};
using ObjectPtr = std::unique_ptr<CVYRDispatchEx, Released>;

ObjectPtr NewPackageObject(const std::string& path) {
  // The class object stands for the script's VYRPackage name; invoking its member 0 with
  // DISPATCH_CONSTRUCT does what "new VYRPackage(path)" does in a page.
  ObjectPtr cls(CVYRDispatchEx::Create(u"VYRPackage", nullptr, VYRPackageGetIDsOfNames, VYRPackageInvoke, 0));
  // Widening byte by byte is enough here because the temporary paths are plain ASCII.
  std::u16string wide(path.begin(), path.end());
  Args args;
  args.Text(wide.c_str());
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(cls->InvokeEx(0, 0, DISPATCH_CONSTRUCT, &args.params, &r, nullptr, nullptr), S_OK);
  // The returned pointer carries its own reference, so the object outlives the VariantClear that
  // follows.
  ObjectPtr made(VariantToVYRDispatchEx(r));
  VariantClear(&r);
  return made;
}

// Calls a member as a method; the result object's ErrorCode, or -1 when the call failed.
int64_t ErrorCodeOf(CVYRDispatchEx* object, DISPID id, Args& args, HRESULT* hr = nullptr) {
  VARIANT r;
  VariantInit(&r);
  // Bind points the parameters at the vector's present storage, which an insert may have moved.
  HRESULT got = object->InvokeEx(id, 0, DISPATCH_METHOD, &args.Bind().params, &r, nullptr, nullptr);
  if (hr) *hr = got;
  int64_t code = -1;
  // A failed call and an answer that is not an object both leave -1, which stays distinct from 0,
  // the code for success.
  if (CVYRDispatchEx* answer = got == S_OK ? VariantToVYRDispatchEx(r) : nullptr) {
    code = answer->errorCode;
    answer->Release();
  }
  VariantClear(&r);
  return code;
}

TEST_F(PackageObject, OpenedPackagesExtractEntryByEntryAndLoadTheirBodyForChanges) {
  WritePackage(dir.win("r.pkg"), {{"\\a.txt", "alpha"}, {"\\sub\\b.txt", "beta"}});
  std::u16string path = JsText(dir.win("r.pkg"));
  std::u16string out = JsText(dir.win("out"));
  Document doc;
  // Extracting and reading work on the package as opened; Change then has to keep the entries it
  // does not touch. The second object proves it after Close: a.txt reads "changed" and sub\b.txt
  // still reads "beta".
  EXPECT_EQ(doc.Run(u"var r = new VYRPackage(" + path + u"); var o = [r.Open('').Success];"
                    u"o.push(r.Extract(" + out + u", '\\\\sub\\\\*').ErrorCode, r.GetData('\\\\a.txt').Content);"
                    u"o.push(r.GetData('\\\\none.txt').ErrorCode, r.GetInfo().FilesCount);"
                    u"o.push(r.Change('\\\\a.txt', 'changed', 'directcontent').Success, r.GetData('\\\\a.txt').Content);"
                    u"o.push(r.Close(1).Success); var s = new VYRPackage(" + path + u");"
                    u"o.push(s.Open('').Success, s.GetData('\\\\a.txt').Content, s.GetData('\\\\sub\\\\b.txt').Content);"
                    u"o.join(',')"),
            u"true,0,alpha,20,2,true,changed,true,true,changed,beta");
  EXPECT_EQ(dir.Read("out/sub/b.txt"), "beta");
  // The pattern covered only the sub folder, so the entry beside it must not be written.
  EXPECT_FALSE(dir.Exists("out/a.txt"));
}

TEST_F(PackageObject, EntriesCopiedIntoTheRunningApplicationStayUnderTheVfsRoot) {
  // The root is kept for the whole process, so it is dropped and built afresh here, and dropped
  // again at the end; the fixture clears the files but not the root.
  pkg::VfsResetRootForTesting();
  pkg::VYRCCBuildVFSRoot(GetCurrentProcessId());
  std::string root = pkg::VfsRoot();
  WritePackage(dir.win("app.pkg"), {{"\\main.html", "app"}});
  WritePackage(dir.win("extra.pkg"), {{"\\skin\\look.dvc", "look"}});
  ObjectPtr app = NewPackageObject(dir.win("app.pkg"));
  ObjectPtr extra = NewPackageObject(dir.win("extra.pkg"));
  Args open1, open2;
  ASSERT_EQ(ErrorCodeOf(app.get(), 2, open1.Text(u"")), 0);
  ASSERT_EQ(ErrorCodeOf(extra.get(), 2, open2.Text(u"")), 0);

  // Calls member 10 on the source package: target object, virtual path, entry name and two empty
  // texts. Args inserts at the front, so arguments are written here in script order although
  // DISPPARAMS wants the last one first.
  auto copy = [&](CVYRDispatchEx* target, const char16_t* virtualPath) {
    Args a;
    a.Object(target).Text(virtualPath).Text(u"\\skin\\look.dvc").Text(u"").Text(u"");
    return ErrorCodeOf(extra.get(), 10, a);
  };
  EXPECT_EQ(copy(app.get(), u"\\skins\\look.dvc"), VYRPACKAGE_NOT_ACCEPTABLE);  // not the running application yet
  // From here on app's package is the running one. The refusal above has to be tested before this
  // line, as the same call succeeds after it.
  pkg::VYRSetApplicationPackage(VYRPackageObjectPackage(app.get()));
  EXPECT_EQ(copy(extra.get(), u"\\skins\\look.dvc"), VYRPACKAGE_NOT_ACCEPTABLE);  // another package
  EXPECT_EQ(copy(app.get(), u"\\skins\\look.dvc"), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(pkg::VfsReadVirtualFile(root + "\\skins\\look.dvc", &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "look");
  // A path without a leading backslash and with a forward slash is accepted too, and lands under
  // the root in Windows form.
  EXPECT_EQ(copy(app.get(), u"more/look2.dvc"), 0);
  EXPECT_TRUE(pkg::IsVirtualFile(root + "\\more\\look2.dvc"));
  // A virtual file would be read in place of a real one: nothing may land outside the root.
  size_t before = pkg::VfsCount();
  // Two of these paths climb out of the root and two name no file at all. All get 19, the code
  // extraction gives for a climbing entry.
  for (const char16_t* hostile : {u"\\..\\..\\etc\\passwd", u"..\\outside.dvc", u"", u"\\"})
    EXPECT_EQ(copy(app.get(), hostile), 19) << std::string(hostile, hostile + std::char_traits<char16_t>::length(hostile));
  EXPECT_EQ(pkg::VfsCount(), before);

  // Members used the wrong way or with a wrong count.
  Args none;
  HRESULT hr = S_OK;
  // A wrong argument count is reported through the HRESULT, so there is no result object and the
  // helper returns -1.
  EXPECT_EQ(ErrorCodeOf(app.get(), 3, none.Number(0).Number(1), &hr), -1);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  VARIANT r;
  VariantInit(&r);
  DISPPARAMS empty{};
  // Member 4 exists but is not readable as a property, and 99 is no member; both give the same
  // error.
  EXPECT_EQ(app->InvokeEx(4, 0, DISPATCH_PROPERTYGET, &empty, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(app->InvokeEx(99, 0, DISPATCH_METHOD, &empty, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  // Letting go of an object never closes the running application's package.
  pkg::PackageHandle running = pkg::VYRApplicationPackage();
  app.reset();
  EXPECT_EQ(pkg::VYRApplicationPackage(), running);
  // The entry is still counted, so the package was not merely left registered but also kept its
  // contents.
  EXPECT_EQ(running->header.count, 1);
  pkg::VfsResetRootForTesting();
}

}  // namespace
