// Parseable entries of a log-like file handed to the page's callback as objects: header and
// footer pairs as members, the lines between as "Contents", cancel stopping the walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../net/page_document.h"
#include "services/methods/log_methods.h"
#include "services/methods/own_methods.h"

namespace {

using vyr::services::net_test::PageDocument;

// Owns a temporary folder, a page with the script callback, and the "VYRCC" object bound to that
// page. Read runs one file through the method and reports both the status and what the page saw.
class LogEntries : public ::testing::Test {
 protected:
  LogEntries() {
    // A writable array and not a literal pointer, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/vyrentriesXXXXXX";
    dir = mkdtemp(tmpl);
    vyrcc = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    // The callback flattens each entry to "Type/Id/Where/[Contents]" and asks to stop at the entry
    // whose Id is "stop".
    document.Run(u"var seen = [];"
                 u"function OnEntry(e) { seen.push(e.Type + '/' + e.Id + '/' + e.Where + '/[' + e.Contents + ']');"
                 u"  return e.Id == 'stop' ? VYRACTION_CANCEL : VYRACTION_CONTINUE; }"
                 u"'ready'");
  }
  ~LogEntries() override {
    // Released in the destructor's body, while the document member it was created for still
    // exists.
    vyrcc->Release();
    std::filesystem::remove_all(dir);
  }
  // The status of a call over a file with the text, and what the callback saw.
  std::pair<long, std::u16string> Read(const std::string& text, const char* callback = "OnEntry") {
    const std::string path = dir + "/entries.log";
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the method opens it.
    std::ofstream(path, std::ios::binary) << text;
    // Forgets entries of an earlier Read in the same test.
    document.Run(u"seen = []; 0");
    VARIANT args[3];
    // Arguments lie last first: path at index 2, callback name at 1, the number at 0.
    VariantFromString(&args[2], path.c_str());
    VariantFromString(&args[1], callback);
    VariantFromLong(&args[0], 0);
    DISPPARAMS params{args, nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(VYRCCOwnMethodsInvoke(vyrcc, VYRCC_GETLOGPARSEABLEENTRIES, 0, DISPATCH_METHOD, &params, &result,
                                    nullptr, nullptr),
              S_OK);
    for (VARIANT& v : args) VariantClear(&v);
    // An answer that is no plain status becomes -1, which none of the tests expects.
    const long status = result.vt == VT_I4 ? result.lVal : -1;
    VariantClear(&result);
    return {status, document.Run(u"seen.join('|')")};
  }
  std::string dir;
  PageDocument document;
  CVYRDispatchEx* vyrcc = nullptr;
};

TEST_F(LogEntries, EntriesBecomeObjectsForTheCallback) {
  // Five closed entries with different line ends. The one with Id 9 has no Type, and the one after
  // "stop" must not be reached.
  const std::string text =
      "noise before\r\n"
      "<<\\Type=call, Id=7\r\nfirst line\r\nsecond line\r\nWhere=end\r\n/>>\r\n"
      "more noise <<\\Type=reg,Id=8\nWhere=\"a, b\"\n/>>"
      "<<\\Id=9\nno type here\nWhere=x\n/>>"
      "<<\\Type=t,Id=stop\nWhere=s\n/>><<\\Type=late,Id=10\nWhere=l\n/>>";
  const auto [status, seen] = Read(text);
  EXPECT_EQ(status, 0);
  // Line ends in "Contents" come out as a bare line feed, the quotes around "a, b" are dropped
  // with the comma kept, Id 9 is passed over, and the cancel keeps "late" away.
  EXPECT_EQ(seen, u"call/7/end/[first line\nsecond line\n]|reg/8/a, b/[]|t/stop/s/[]");
}

TEST_F(LogEntries, NoEntriesMissingFilesAndOversizeEntries) {
  EXPECT_EQ(Read("plain text <<\\ never closed").first, 2);
  // Found entries count even without a callback to take them.
  EXPECT_EQ(Read("<<\\Type=a,Id=1\nWhere=w\n/>>", "").first, 0);
  // The first entry is well formed, yet the oversized one of 70000 characters after it turns the
  // whole call's status to 2.
  EXPECT_EQ(Read("<<\\Type=a,Id=1\nWhere=w\n/>><<\\" + std::string(70000, 'x') + "\n/>>").first, 2);
  VARIANT args[3];
  VariantFromString(&args[2], (dir + "/missing.log").c_str());
  VariantFromString(&args[1], "OnEntry");
  VariantFromLong(&args[0], 0);
  DISPPARAMS params{args, nullptr, 3, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(VYRCCOwnMethodsInvoke(vyrcc, VYRCC_GETLOGPARSEABLEENTRIES, 0, DISPATCH_METHOD, &params, &result, nullptr,
                                  nullptr),
            S_OK);
  // A file that isn't there is a status for script, not a failed HRESULT.
  EXPECT_EQ(result.lVal, 2);
  // Skipping index 0 drops the last script argument, which leaves path and callback name: one
  // argument too few.
  DISPPARAMS two{args + 1, nullptr, 2, 0};
  EXPECT_EQ(VYRCCOwnMethodsInvoke(vyrcc, VYRCC_GETLOGPARSEABLEENTRIES, 0, DISPATCH_METHOD, &two, &result, nullptr,
                                  nullptr),
            DISP_E_BADPARAMCOUNT);
  // Cleared only here, because both calls above use the same three values.
  for (VARIANT& v : args) VariantClear(&v);
}

}  // namespace
