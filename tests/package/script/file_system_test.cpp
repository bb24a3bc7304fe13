// The "VYRCC" file-system methods over real files in a temporary folder and over mounted
// virtual files: result arrays, streams, text encodings, enciphered and base64 files across
// chunk boundaries, folder listings, and the argument checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "package/script/file_system.h"
#include "package/vfs.h"
#include "platform/kernel.h"
#include "script/handles.h"
#include "script_test_util.h"

namespace {

namespace pkg = vyr::package;
using vyr::package::script_test::Args;
using vyr::package::script_test::MakeWindow;
using vyr::package::script_test::TempDir;

// Methods are called by number on one "VYRCC" object, and Dump flattens each result into text such
// as "0|90", with the status first, so that a whole answer is compared at once. The functions here
// form a table that lets the file layer open and read the package's virtual files beside real
// ones. The fixture installs the methods and that table before the object is made, and takes the
// table away again and empties the virtual files afterwards. Real files are written and checked
// through TempDir, while the methods get their Windows form.
HANDLE VfsOpen(const char* path) { return path ? pkg::VfsCreateFile(path) : nullptr; }
bool VfsIsHandle(HANDLE h) { return pkg::IsVFSHandle(h); }
DWORD VfsSize(HANDLE h) { return pkg::GetFileSizeExt(h); }
BOOL VfsRead(HANDLE h, void* b, DWORD n, DWORD* r) { return pkg::ReadFileExt(h, b, n, r); }
BOOL VfsClose(HANDLE* h) { return pkg::CloseHandleExt(h); }
// The entries are matched by position, so they must follow the field order of VYRVirtualFileOps.
// The table is handed over by address and has to exist for as long as it is set.
const VYRVirtualFileOps kOps = {VfsOpen, VfsIsHandle, VfsSize, VfsRead, VfsClose};

// Units below 0x100 become single bytes, so file bytes that were widened one by one come out as
// they were, and anything higher shows as '?'. A null string gives an empty one.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p && *p; ++p) out += *p < 0x100 ? static_cast<char>(*p) : '?';
  return out;
}

// A result as text: array elements joined with '|' (objects as "[obj]"), or the number.
std::string Dump(const VARIANT& v, std::vector<VARIANT>* elements = nullptr) {
  // A plain number and an array with one element both print as that number, so "2" does not tell
  // which of them came back.
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return std::to_string(VariantToInteger(v));
  SAFEARRAY* array = v.parray;
  // With these starting values the loop does not run if the bounds cannot be read.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  std::string out;
  for (LONG i = low; i <= high; ++i) {
    VARIANT e;
    VariantInit(&e);
    // SafeArrayGetElement hands out a copy with its own string or reference, so each element has
    // to be cleared or passed on.
    SafeArrayGetElement(array, &i, &e);
    // The separator depends on the index, not on the text so far, so an empty first element still
    // shows.
    if (i > low) out += '|';
    // Unsigned values are taken from ulVal, since a flag such as 0x80000002 has to print as
    // 2147483650 and not as a negative number.
    if (e.vt == VT_BSTR) out += Narrow(e.bstrVal);
    else if (e.vt == VT_DISPATCH) out += "[obj]";
    else if (e.vt == VT_BOOL) out += e.boolVal ? "true" : "false";
    else out += std::to_string(static_cast<int64_t>(e.vt == VT_UI4 ? e.ulVal : VariantToInteger(e)));
    // Ownership moves to the caller's vector here, which is why the copy is not cleared.
    if (elements) elements->push_back(e);
    else VariantClear(&e);
  }
  return out;
}

class FileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRCCFileSystemInstall();
    VYRSetVirtualFileOps(&kOps);
    window = MakeWindow();
    object = CVYRDispatchEx::Create(u"VYRCC", window, VYRFindMemberAdapter, VYRCCFileSystemInvoke, 0);
  }
  // The object goes before the window it was created for, and the virtual files are emptied so the
  // next test starts with none.
  void TearDown() override {
    object->Release();
    DestroyWindow(window);
    VYRSetVirtualFileOps(nullptr);
    pkg::VfsClear();
  }
  // Calls a method; the result as text. Elements are kept when asked (the caller clears them).
  std::string Call(DISPID id, Args& args, std::vector<VARIANT>* elements = nullptr, HRESULT* hr = nullptr) {
    VARIANT r;
    VariantInit(&r);
    // A failed call becomes "hr", which no expected result contains, so it cannot pass for a
    // status. Clearing the result array later does not harm kept elements, because they are
    // copies.
    HRESULT got = object->InvokeEx(id, 0, DISPATCH_METHOD, &args.Bind().params, &r, nullptr, nullptr);
    if (hr) *hr = got;
    std::string out = got == S_OK ? Dump(r, elements) : "hr";
    VariantClear(&r);
    return out;
  }
  std::string Call(DISPID id, Args&& args, std::vector<VARIANT>* elements = nullptr) { return Call(id, args, elements); }
  // Widens byte by byte, which suits the ASCII paths used here.
  std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  TempDir dir;
  HWND window = nullptr;
  CVYRDispatchEx* object = nullptr;
};

TEST_F(FileSystem, TextFilesInTheirEncodings) {
  std::u16string path = W(dir.win("t.txt"));
  // UTF-8 with its mark.
  EXPECT_EQ(Call(1074, Args().Text(path.c_str()).Text(u"h\u00e9llo").Number(static_cast<LONG>(0x80000002))), "0");
  EXPECT_EQ(dir.Read("t.txt"), "\xEF\xBB\xBFh\xC3\xA9llo");
  // Reading with 2 drops the mark but leaves the two UTF-8 bytes of the accented letter as
  // separate characters. The last element is 2 with the top bit set, which tells that a mark was
  // found. Reading with 0 returns the mark as text and reports 0.
  EXPECT_EQ(Call(1073, Args().Text(path.c_str()).Number(2)), "0|h\xC3\xA9llo|" + std::to_string(0x80000002u));
  EXPECT_EQ(Call(1073, Args().Text(path.c_str()).Number(0)), "0|\xEF\xBB\xBFh\xC3\xA9llo|0");
  // UTF-16 with its mark, read back as wide text.
  EXPECT_EQ(Call(1074, Args().Text(path.c_str()).Text(u"ab").Number(static_cast<LONG>(0x80000004))), "0");
  // The literal is split because "\xFEa" would be read as one longer hex escape, and the length is
  // given because the text contains zero bytes.
  EXPECT_EQ(dir.Read("t.txt"), std::string("\xFF\xFE" "a\0b\0", 6));
  EXPECT_EQ(Call(1073, Args().Text(path.c_str()).Number(4)).substr(0, 5), "0|ab|");
  // Nothing to write: [2], and the file keeps what it had.
  EXPECT_EQ(Call(1074, Args().Text(path.c_str()).Text(u"zz").Number(8)), "2");
  EXPECT_EQ(dir.Read("t.txt").size(), 6u);
  EXPECT_EQ(Call(1073, Args().Text(W(dir.win("none.txt")).c_str()).Number(0)), "2|2");
}

TEST_F(FileSystem, StreamsOverRealAndVirtualFiles) {
  std::vector<VARIANT> parts;
  // "0|[obj]|" is eight characters long, so the rest of the text is the path of the temporary
  // file.
  std::string made = Call(31300, Args().Text(u"abcdef"), &parts);
  ASSERT_EQ(made.substr(0, 8), "0|[obj]|");
  // This is a plain copy that shares the reference held in parts, so parts may be cleared only
  // after the last use of the stream.
  VARIANT stream = parts[1];
  std::string temporary = made.substr(8);
  EXPECT_EQ(Call(31203, Args().Object(stream.pdispVal).Number(0).Number(0)), "0|0");
  EXPECT_EQ(Call(31204, Args().Object(stream.pdispVal).Number(-1)), "0|abcdef");
  EXPECT_EQ(Call(31204, Args().Object(stream.pdispVal).Number(4)), "107");  // at the end
  EXPECT_EQ(Call(31203, Args().Object(stream.pdispVal).Number(2).Number(0)), "0|2");
  // Writing at 2 turns "abcdef" into "abXYef" and leaves the position at 4. The file is then cut
  // there, as the read-back of "abXY" further down shows.
  EXPECT_EQ(Call(31205, Args().Object(stream.pdispVal).Text(u"XY")), "0");
  EXPECT_EQ(Call(31206, Args().Object(stream.pdispVal)), "0");
  EXPECT_EQ(Call(31209, Args().Object(stream.pdispVal)), "0");
  EXPECT_EQ(Call(31202, Args().Object(stream.pdispVal)), "0");
  EXPECT_EQ(Call(31202, Args().Object(stream.pdispVal)), "2");  // closed already
  // The object outlives its closed handle, and using it then gets the same answer as passing
  // something that is no stream.
  EXPECT_EQ(Call(31204, Args().Object(stream.pdispVal).Number(1)), "2");
  EXPECT_EQ(Call(31204, Args().Text(u"not a stream").Number(1)), "2");
  for (VARIANT& v : parts) VariantClear(&v);
  // New elements are appended, so without this parts[1] would still be the first stream when the
  // mounted file is opened.
  parts.clear();
  std::u16string temp = W(temporary);
  EXPECT_EQ(Call(1073, Args().Text(temp.c_str()).Number(0)), "0|abXY|0");
  EXPECT_EQ(Call(5415, Args().Text(temp.c_str())), "0");

  // A mounted file: positions count from the end backwards; writing and flushing fail with 6.
  pkg::VfsResetRootForTesting();
  // The root has to be built before VfsRoot can supply the path under which the file is mounted.
  pkg::VYRCCBuildVFSRoot(GetCurrentProcessId());
  std::string virtualPath = pkg::VfsRoot() + "\\data\\v.bin";
  pkg::VfsPut(virtualPath, std::vector<uint8_t>(100, 'v'));
  std::u16string vp = W(virtualPath);
  EXPECT_EQ(Call(34020, Args().Text(vp.c_str())), "0");
  ASSERT_EQ(Call(31201, Args().Text(vp.c_str()).Number(1), &parts), "0|[obj]");
  IDispatch* vs = parts[1].pdispVal;
  // Ten back from the end of 100 bytes is 90, and the read of three that follows moves on to 93.
  EXPECT_EQ(Call(31203, Args().Object(vs).Number(10).Number(2)), "0|90");
  EXPECT_EQ(Call(31204, Args().Object(vs).Number(3)), "0|vvv");
  // Positions before the start fail as on a real file and leave the position where it was.
  EXPECT_EQ(Call(31203, Args().Object(vs).Number(-10).Number(0)), "2|131");
  EXPECT_EQ(Call(31203, Args().Object(vs).Number(110).Number(2)), "2|131");
  // Moving by 0 from the current position just reports it: still 93 after both refused seeks.
  EXPECT_EQ(Call(31203, Args().Object(vs).Number(0).Number(1)), "0|93");
  EXPECT_EQ(Call(31205, Args().Object(vs).Text(u"w")), "2|6");
  EXPECT_EQ(Call(31209, Args().Object(vs)), "2|6");
  EXPECT_EQ(Call(31202, Args().Object(vs)), "0");
  for (VARIANT& v : parts) VariantClear(&v);
  pkg::VfsResetRootForTesting();
}

TEST_F(FileSystem, FilesFoldersAndAttributes) {
  dir.Write("a.txt", "A");
  std::u16string a = W(dir.win("a.txt")), b = W(dir.win("b.txt")), sub = W(dir.win("sub")), c = W(dir.win("sub\\c.txt"));
  std::u16string upper = W(dir.win("A.TXT"));
  // The rows depend on each other and must keep their order: the copy makes b.txt, a later row
  // makes the folder, and the move needs both before c.txt can get its attribute.
  struct Case {
    const char* what;
    DISPID id;
    std::vector<std::u16string> args;
    std::string want;
  } cases[] = {
      {"missing file", 34020, {W(dir.win("none"))}, "104"},
      {"present file", 34020, {a}, "0"},
      {"good name", 5414, {u"report.txt"}, "0"},
      {"name with a separator", 5414, {u"a/b"}, "2"},
      {"same file in another case copies nothing", 5416, {a, upper}, "0"},
      {"copy", 5416, {a, b}, "0"},
      {"copy of a missing file", 5416, {W(dir.win("none")), b}, "2|2"},
      {"same full path", 5418, {a, W(dir.win("sub\\..\\a.txt"))}, "0"},
      {"other full path", 5418, {a, b}, "2"},
      {"folder", 34000, {sub}, "0"},
      {"is a folder", 34021, {sub}, "0"},
      {"a file is no folder", 34021, {a}, "104"},
      {"move into it", 5417, {b, c}, "0"},
      {"read-only", 5421, {c, u"4"}, "0"},
      {"canonical path", 1308, {u"C:\\a\\.\\b\\..\\c"}, "0|C:\\a\\c"},
      {"empty canonical path", 1308, {u""}, "2"},
  };
  for (const Case& k : cases) {
    // Arguments go in as text throughout, so the "4" of the read-only row also shows that a number
    // is accepted in text form.
    Args args;
    for (const std::u16string& s : k.args) args.Text(s.c_str());
    EXPECT_EQ(Call(k.id, args), k.want) << k.what;
  }
  EXPECT_EQ(dir.Read("sub/c.txt"), "A");
  EXPECT_FALSE(dir.Exists("b.txt"));
  std::string attributes = Call(5422, Args().Text(c.c_str()));
  EXPECT_EQ(attributes.substr(0, 2), "0|");
  // Only the bit that was set is checked; other attributes may be present.
  EXPECT_TRUE(std::stoul(attributes.substr(2)) & 0x4) << attributes;
  EXPECT_EQ(Call(5421, Args().Text(c.c_str()).Number(1)), "0");  // writable again
  EXPECT_EQ(Call(31208, Args().Text(W(dir.win()).c_str()).Number(0)).find("folder://" + dir.win("sub")) != std::string::npos, true);
  std::string listing = Call(31208, Args().Text(W(dir.win()).c_str()).Number(1));
  EXPECT_EQ(listing.substr(0, 2), "0|");
  size_t folder = listing.find("folder://" + dir.win("sub"));
  size_t child = listing.find("file://" + dir.win("sub") + "\\c.txt");
  // Both places must exist before they are compared, as npos would make the order meaningless.
  ASSERT_NE(folder, std::string::npos) << listing;
  ASSERT_NE(child, std::string::npos) << listing;
  EXPECT_LT(folder, child);  // a folder's entries follow its own
  EXPECT_NE(listing.find("file://" + dir.win("a.txt")), std::string::npos);
  EXPECT_EQ(Call(31208, Args().Text(W(dir.win("none")).c_str()).Number(0)), "2");
  std::string byAge = Call(1078, Args().Text(W(dir.win()).c_str()).Text(u"*.txt").Number(1));
  EXPECT_EQ(byAge.substr(0, 2), "0|") << byAge;
  // A pattern that matches nothing is answered with 2, not with an empty list.
  EXPECT_EQ(Call(1078, Args().Text(W(dir.win()).c_str()).Text(u"*.none").Number(0)), "2");
  // The folder still contains c.txt, so this has to remove the contents along with the folder.
  EXPECT_EQ(Call(34001, Args().Text(sub.c_str()).Text(u"*").Text(u"")), "0");
  EXPECT_FALSE(dir.Exists("sub"));
}

TEST_F(FileSystem, EncipheredAndBase64FilesRoundTrip) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  // The sizes cover an empty file, one that is no multiple of 8, exactly 65536 bytes, and two such
  // chunks with 21 bytes over.
  for (size_t size : {size_t{0}, size_t{13}, size_t{65536}, size_t{65536 * 2 + 21}}) {
    std::string plain(size, '\0');
    for (char& ch : plain) ch = static_cast<char>(random());
    dir.Write("plain.bin", plain);
    std::u16string in = W(dir.win("plain.bin")), enc = W(dir.win("enc.bin")), out = W(dir.win("out.bin"));
    for (LONG mode : {0, 1}) {
      EXPECT_EQ(Call(4504, Args().Text(in.c_str()).Text(enc.c_str()).Text(u"secret").Number(mode)), "0");
      std::string sealed = dir.Read("enc.bin");
      ASSERT_GE(sealed.size(), 4u);
      // The sealed file starts with the plain length, lowest byte first: 131093 is 0x020015,
      // stored as 15 00 02. The casts keep bytes above 0x7F from turning negative.
      EXPECT_EQ(static_cast<uint8_t>(sealed[0]) | (static_cast<uint8_t>(sealed[1]) << 8) |
                    (static_cast<uint8_t>(sealed[2]) << 16),
                static_cast<int>(size));
      // Four bytes of header, then the data filled up to whole blocks of 8: 13 bytes give 4 + 16 =
      // 20, and an empty file gives just the 4.
      EXPECT_EQ(sealed.size(), 4 + ((size + 7) / 8) * 8) << size;
      EXPECT_EQ(Call(4505, Args().Text(enc.c_str()).Text(out.c_str()).Text(u"secret").Number(mode)), "0");
      EXPECT_EQ(dir.Read("out.bin"), plain) << size << " mode " << mode;
    }
    // A wrong key is not reported: the call answers 0 and only the content differs. An empty file
    // has no content to differ, so it is left out. The mode is 1 because enc.bin comes from the
    // last pass of the loop above.
    if (size > 0) {
      EXPECT_EQ(Call(4505, Args().Text(enc.c_str()).Text(out.c_str()).Text(u"other").Number(1)), "0");
      EXPECT_NE(dir.Read("out.bin"), plain);
    }
    std::u16string text = W(dir.win("b64.txt"));
    EXPECT_EQ(Call(4506, Args().Text(in.c_str()).Text(text.c_str()).Number(2)), "0");
    std::string encoded = dir.Read("b64.txt");
    if (size > 100) EXPECT_NE(encoded.find("\r\n"), std::string::npos);
    // Line breaks add to the length, so this is a lower bound: 13 bytes need at least 20
    // characters.
    EXPECT_EQ(encoded.size() >= (size + 2) / 3 * 4, true);
    EXPECT_EQ(Call(4507, Args().Text(text.c_str()).Text(out.c_str()).Number(0)), "0");
    EXPECT_EQ(dir.Read("out.bin"), plain) << "base64 " << size;
  }
  // Text from elsewhere, with lines of 60 characters and bare line feeds: chunk borders of the
  // reader fall inside a group, and the file must still decode whole.
  std::string plain(100000, '\0');
  for (char& ch : plain) ch = static_cast<char>(random());
  std::vector<char> encoded(Base64EncodedLength(plain.size(), 0) + 8);
  Base64Context context;
  Base64InitContext(&context);
  size_t n = Base64Encode(encoded.data(), plain.data(), &context, plain.size(), 0);
  std::string lines;
  // With its line feed each line takes 61 bytes, so a chunk of 65536 ends 22 characters into a
  // line, halfway through a group of four.
  for (size_t i = 0; i < n; i += 60) lines += std::string(encoded.data() + i, std::min<size_t>(60, n - i)) + "\n";
  dir.Write("lines.b64", lines);
  EXPECT_EQ(Call(4507, Args().Text(W(dir.win("lines.b64")).c_str()).Text(W(dir.win("lines.bin")).c_str()).Number(0)), "0");
  EXPECT_EQ(dir.Read("lines.bin"), plain);

  // One character carried into the second chunk regroups "A=A=" (two bytes a group when
  // counted alone) into "BA=A", "=A=A" ... (three bytes each): the output buffer must hold that.
  std::string regrouped = "B" + std::string(65535, '\n');
  for (int i = 0; i < 16384; ++i) regrouped += "A=A=";
  dir.Write("regrouped.b64", regrouped);
  EXPECT_EQ(Call(4507, Args().Text(W(dir.win("regrouped.b64")).c_str()).Text(W(dir.win("regrouped.bin")).c_str()).Number(0)),
            "0");
  // The second chunk brings 65536 characters; with the carried one they make 16384 groups of three
  // bytes, which is 49152, and one character is left over. Counted alone they would give just
  // 32768.
  EXPECT_EQ(dir.Read("regrouped.bin").size(), 49152u);

  EXPECT_EQ(Call(4504, Args().Text(W(dir.win("none")).c_str()).Text(W(dir.win("e")).c_str()).Text(u"k").Number(1)), "2");
  // The input exists, left by the loop above, so the 2 for this key of 57 characters comes from
  // the key and not from a missing file.
  std::u16string longKey(57, u'k');
  EXPECT_EQ(Call(4504, Args().Text(W(dir.win("plain.bin")).c_str()).Text(W(dir.win("e")).c_str()).Text(longKey.c_str()).Number(1)),
            "2");
}

TEST_F(FileSystem, CallsOutsideTheGroupOrWithWrongCounts) {
  HRESULT hr = S_OK;
  // Only the overload for named arguments can report the HRESULT, so these calls do not use
  // temporaries.
  Args none;
  Call(34020, none, nullptr, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Args three;
  Call(31201, three.Text(u"a").Number(1).Number(2), nullptr, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Args other;
  Call(4242, other, nullptr, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  VARIANT r;
  VariantInit(&r);
  DISPPARAMS empty{};
  // 5419 is a method, as the call below shows; asking for it as a property finds no member.
  EXPECT_EQ(object->InvokeEx(5419, 0, DISPATCH_PROPERTYGET, &empty, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  // Temporary names are made as files and folders that exist.
  std::string file = Call(5419, Args());
  ASSERT_EQ(file.substr(0, 2), "0|");
  EXPECT_TRUE(FileExists(file.substr(2).c_str()));
  DeleteFileExt(file.substr(2).c_str());
  std::string folder = Call(5420, Args());
  ASSERT_EQ(folder.substr(0, 2), "0|");
  EXPECT_TRUE(DirectoryExists(folder.substr(2).c_str()));
  RemoveDirectoryExt(nullptr, folder.substr(2).c_str());
}

}  // namespace

namespace {

TEST_F(FileSystem, LinkLoopsAreListedOnceAndNeverWalkedAgain) {
  // Two links back to the folder itself: a walk that followed them would double at every level.
  dir.Write("f.txt", "x");
  std::filesystem::create_directory(dir.host() + "/sub");
  dir.Write("sub/g.txt", "yy");
  std::filesystem::create_directory_symlink(dir.host(), dir.host() + "/sub/up1");
  std::filesystem::create_directory_symlink(dir.host(), dir.host() + "/sub/up2");
  std::u16string root = W(dir.win());
  // Comparing the whole listing also fixes its order, and shows that nothing is listed beneath up1
  // or up2.
  std::string listing = Call(31208, Args().Text(root.c_str()).Number(1));
  EXPECT_EQ(listing, "0|file://" + dir.win("f.txt") + "|folder://" + dir.win("sub") + "|file://" + dir.win("sub\\g.txt") +
                         "|folder://" + dir.win("sub\\up1") + "|folder://" + dir.win("sub\\up2"));
  // The counts take each folder once: sub, up1 and up2 are folders; f.txt and g.txt files.
  std::string info = Call(31207, Args().Text(root.c_str()).Number(1));
  // The 13 characters cover the status, the flag and three numbers; what follows is left open.
  EXPECT_EQ(info.substr(0, 13), "0|true|3|3|2|") << info;
  std::string byAge = Call(1078, Args().Text(root.c_str()).Text(u"*.txt").Number(1));
  EXPECT_EQ(byAge.substr(0, 2), "0|") << byAge;
}

TEST_F(FileSystem, ArgumentsOfTheWrongKindAnswerAndNeverCrash) {
  dir.Write("small.txt", "tiny");
  std::vector<VARIANT> parts;
  ASSERT_EQ(Call(31201, Args().Text(W(dir.win("small.txt")).c_str()).Number(1), &parts), "0|[obj]");
  IDispatch* stream = parts[1].pdispVal;
  // A handle object of another kind is no stream.
  CVYRDispatchEx* timer = VYRCreateHandleObject(nullptr, window, VYRHANDLE_TIMER, 77, 77);
  ASSERT_NE(timer, nullptr);
  // Dispatch arguments are stored last to first, so putting one at the front makes it the next
  // argument. Bind is called again because the insertion can move the values. The types used here
  // carry no data, so setting vt is enough.
  auto odd = [](Args& a, VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    a.values.insert(a.values.begin(), v);
    a.Bind();
  };
  // The rows share one stream and run in order: "read after the end" relies on the huge read
  // before it having taken all four characters. The builders capture by reference, so the stream
  // and the timer must outlive the loop.
  struct Case {
    const char* what;
    DISPID id;
    std::function<void(Args&)> build;
    std::string want;
  } cases[] = {
      {"read from a timer handle", 31204, [&](Args& a) { a.Object(timer).Number(4); }, "2"},
      {"close a timer handle", 31202, [&](Args& a) { a.Object(timer); }, "2"},
      {"seek with a number for a stream", 31203, [&](Args& a) { a.Number(5).Number(0).Number(0); }, "2"},
      {"file test of an empty value", 34020, [&](Args& a) { odd(a, VT_EMPTY); }, "104"},
      {"file test of a null", 34020, [&](Args& a) { odd(a, VT_NULL); }, "104"},
      {"huge read of a tiny file", 31204, [&](Args& a) { a.Object(stream).Number(0x7FFFFFFF); }, "0|tiny"},
      {"read after the end", 31204, [&](Args& a) { a.Object(stream).Number(-1); }, "107"},
      {"seek before the start", 31203, [&](Args& a) { a.Object(stream).Number(-10).Number(0); }, "2|131"},
      {"write to a read-only stream", 31205, [&](Args& a) { a.Object(stream).Text(u"x"); }, "2|5"},
      {"canonical path of a null", 1308, [&](Args& a) { odd(a, VT_NULL); }, "2"},
      {"folder listing of an empty value", 31208, [&](Args& a) { odd(a, VT_EMPTY); a.Number(1); }, "2"},
      {"file test of an object", 34020, [&](Args& a) { a.Object(timer); }, "104"},
  };
  for (Case& c : cases) {
    Args args;
    c.build(args);
    EXPECT_EQ(Call(c.id, args), c.want) << c.what;
  }
  // The refused write must not have touched the file.
  EXPECT_EQ(dir.Read("small.txt"), "tiny");
  // A read longer than one piece comes back whole, and a count beyond the end stops there.
  std::string big(200001, 'a');
  // The marker is the last character of the first read, which takes indexes 0 to 150000. A piece
  // that was lost, repeated or swapped would move it. The second read then gets the remaining
  // 50000.
  big[150000] = 'b';
  dir.Write("big.txt", big);
  std::vector<VARIANT> bigParts;
  ASSERT_EQ(Call(31201, Args().Text(W(dir.win("big.txt")).c_str()).Number(1), &bigParts), "0|[obj]");
  EXPECT_EQ(Call(31204, Args().Object(bigParts[1].pdispVal).Number(150001)), "0|" + big.substr(0, 150001));
  EXPECT_EQ(Call(31204, Args().Object(bigParts[1].pdispVal).Number(0x7FFFFFFF)), "0|" + big.substr(150001));
  EXPECT_EQ(Call(31204, Args().Object(bigParts[1].pdispVal).Number(1)), "107");
  for (VARIANT& v : bigParts) VariantClear(&v);
  timer->Release();
  for (VARIANT& v : parts) VariantClear(&v);
}

}  // namespace
