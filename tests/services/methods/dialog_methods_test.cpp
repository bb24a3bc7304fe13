// The dialog methods with a chooser standing in for the user: the call returns at once, the
// choice reaches the page's callback (by name or as a function) on the page's thread, a
// cancelled dialog or one with nobody to ask delivers nothing, and the request carries the
// converted filter and the flags the script asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../net/page_document.h"
#include "core/runtime/variants.h"
#include "core/waits.h"
#include "method_call.h"
#include "services/methods/dialog_methods.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::net_test::PageDocument;

// Each dialog test installs a chooser with VYRSetDialogChooser, calls a method through Invoke, and
// then reads from the page what the callback stored there. The chooser has to be in place before
// the call that needs it. It runs on a thread other than the test's, so what it records comes back
// through a promise or under a mutex. The callback's effect is awaited with PumpUntil, which
// handles messages on the test's thread. The last two tests need no page: they check the filter
// conversion, the colour picker and the argument counts.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class Dialogs : public ::testing::Test {
 protected:
  // The installed chooser outlives the test body, and its lambdas capture the body's locals by
  // reference. Clearing it keeps a later test from calling into locals that are gone.
  ~Dialogs() override { VYRSetDialogChooser({}); }
  // Calls the method as the page's "VYRCC" object would (the arguments are consumed).
  int32_t Invoke(DISPID id, const VARIANT& callback, const std::vector<VARIANT>& rest) {
    std::vector<VARIANT> values;
    // DISPPARAMS holds arguments last to first, so rest goes in backwards and the callback, the
    // script's first argument, goes in at the end. For {"Folder", "Pick one", 1} the array is 1,
    // "Pick one", "Folder", callback.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) values.push_back(*it);
    values.push_back(callback);
    DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    const HRESULT hr = VYRCCDialogMethodsInvoke(object, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    object->Release();
    // These are bitwise copies of the caller's VARIANTs, so clearing them frees the caller's
    // strings and references. A caller must neither clear nor reuse what it passed.
    for (VARIANT& v : values) VariantClear(&v);
    EXPECT_EQ(hr, S_OK);
    // A result of another type becomes -1, which keeps it apart from the 0 the tests expect for a
    // dialog that was started.
    return result.vt == VT_I4 ? result.lVal : -1;
  }
  static VARIANT Text(const char* text) {
    VARIANT v;
    VariantFromString(&v, text);
    return v;
  }
  static VARIANT Number(long n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return v;
  }
  bool PumpUntil(const std::u16string& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      // Waits at most 10 ms, less when input arrives, so the condition is also tested again when
      // no message comes.
      MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
      DrainPendingMessages(nullptr);
      // The added empty string turns the boolean into the text "true". The parentheses are needed
      // because + binds tighter than ==, and without them the comparison would still give a
      // boolean.
      if (document.Run(u"(" + condition + u") + ''") == u"true") return true;
    }
    return false;
  }
  // The fixture is built anew for each test, so script globals such as got start fresh.
  PageDocument document;
};

TEST_F(Dialogs, ChosenFilesReachTheNamedCallbackQuoted) {
  std::promise<FileDialogRequest> asked;
  VYRSetDialogChooser({[&asked](const FileDialogRequest& request, std::vector<std::string>* paths) {
                         // A promise takes one value only, so this chooser can serve a single
                         // dialog.
                         asked.set_value(request);
                         *paths = {"C:\\docs\\a b.txt", "C:\\docs\\c.txt", "C:\\docs\\d.png"};
                         return true;
                       },
                       nullptr});
  document.Run(u"var got = []; function chosen(t) { got.push(t); }");
  EXPECT_EQ(Invoke(VYRCC_SELECTOPENFILENAME, Text("chosen"),
                   {Text("Pick"), Text("Text:*.txt;Images:*.png,*.jpg"), Number(2), Text("a.txt"), Number(1 | 4)}),
            0);
  auto future = asked.get_future();
  // Waiting without pumping works because the chooser does not need this thread. The limit makes a
  // dialog that never asks fail the test instead of hanging it in get().
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const FileDialogRequest request = future.get();
  EXPECT_EQ(request.owner, document.window);
  EXPECT_FALSE(request.save);
  EXPECT_EQ(request.title, "Pick");
  EXPECT_EQ(request.filterIndex, 2);
  EXPECT_EQ(request.initialFile, "a.txt");
  // The script's 1 | 4 is translated, not passed through: 0x881808 with 0x200 and 0x4 added gives
  // 0x881A0C, in which bit 0x1 is not set.
  EXPECT_EQ(request.flags, 0x881808u | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY);
  ASSERT_TRUE(PumpUntil(u"got.length == 1"));
  // Every path whole (folder and name) and quoted, joined by commas.
  EXPECT_EQ(Narrow(document.Run(u"got[0]")), "\"C:\\docs\\a b.txt\",\"C:\\docs\\c.txt\",\"C:\\docs\\d.png\"");
}

TEST_F(Dialogs, SaveIgnoresScriptFlagsAndOneFileIsDeliveredToAFunction) {
  std::promise<uint32_t> flags;
  VYRSetDialogChooser({[&flags](const FileDialogRequest& request, std::vector<std::string>* paths) {
                         flags.set_value(request.flags);
                         *paths = {"C:\\out\\x.txt", "C:\\out\\ignored.txt"};
                         return true;
                       },
                       nullptr});
  VARIANT function;
  VariantInit(&function);
  // The parentheses make the function an expression, so it becomes the value of the script and
  // arrives as a VT_DISPATCH.
  ASSERT_EQ(document.engine->ExecScript(u"var saved = []; (function (t) { saved.push(t); })", u"JScript", &function),
            S_OK);
  ASSERT_EQ(function.vt, VT_DISPATCH);
  // Invoke releases this reference to the function before it returns, so there is no VariantClear
  // for it here.
  EXPECT_EQ(Invoke(VYRCC_SELECTSAVEFILENAME, function, {Text(""), Text(""), Number(0), Text(""), Number(7)}), 0);
  auto future = flags.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The script passed 7, yet neither OFN_ALLOWMULTISELECT nor OFN_HIDEREADONLY is set, unlike in
  // the open dialog above.
  EXPECT_EQ(future.get(), 0x88180Au);
  ASSERT_TRUE(PumpUntil(u"saved.length == 1"));
  // Without multiple selection only one file is delivered.
  EXPECT_EQ(Narrow(document.Run(u"saved[0]")), "\"C:\\out\\x.txt\"");
}

TEST_F(Dialogs, FolderChoiceAndCancelledDialogs) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> asked;
  VYRSetDialogChooser({[&](const FileDialogRequest&, std::vector<std::string>*) {
                         std::lock_guard<std::mutex> guard(lock);
                         asked.push_back("files");
                         changed.notify_all();
                         return false;  // the user cancelled
                       },
                       [&](const FolderDialogRequest& request, std::string* folder) {
                         std::lock_guard<std::mutex> guard(lock);
                         asked.push_back(request.caption + "|" + request.instruction + "|" +
                                         std::to_string(request.flags));
                         changed.notify_all();
                         *folder = "C:\\home\\u\\music";
                         return true;
                       }});
  document.Run(u"var got = []; function chosen(t) { got.push(t); }");
  // The answer is 0 although this dialog gets cancelled: it tells that the call was accepted, not
  // what the user chose.
  EXPECT_EQ(Invoke(VYRCC_SELECTOPENFILENAME, Text("chosen"), {Text("t"), Text(""), Number(0), Text(""), Number(0)}),
            0);
  EXPECT_EQ(Invoke(VYRCC_SELECTOPENFOLDERNAME, Text("chosen"), {Text("Folder"), Text("Pick one"), Number(1)}), 0);
  ASSERT_TRUE(PumpUntil(u"got.length == 1"));
  // A folder arrives without the quotes that file paths get. Joining all entries would also reveal
  // a second delivery.
  EXPECT_EQ(Narrow(document.Run(u"got.join('|')")), "C:\\home\\u\\music");
  // Each dialog asks from a thread of its own: the cancelled one may ask after the other answered.
  std::unique_lock<std::mutex> guard(lock);
  // The predicate is tested before the first wait, so notifications sent earlier are not missed.
  // The guard stays held while asked is searched below.
  ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return asked.size() == 2; }));
  // The script's flag 1 arrives as 0x4051, so the entry sought is "Folder|Pick one|16465". It is
  // searched for, not indexed, because the two dialogs may ask in either order.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "Folder|Pick one|" + std::to_string(0x4051)), asked.end());
}

TEST_F(Dialogs, WithNobodyToAskEveryDialogCountsAsCancelled) {
  VYRSetDialogChooser({});
  document.Run(u"var got = []; function chosen(t) { got.push(t); }");
  // Having nobody to ask is not reported to the script: the call still answers 0.
  EXPECT_EQ(Invoke(VYRCC_SELECTOPENFOLDERNAME, Text("chosen"), {Text(""), Text(""), Number(0)}), 0);
  EXPECT_EQ(Invoke(VYRCC_SELECTSAVEFILENAME, Text("chosen"), {Text(""), Text(""), Number(0), Text(""), Number(0)}), 0);
  // A later dialog that somebody answers shows that the earlier ones delivered nothing (a
  // chooser that sees them after all cancels them too).
  VYRSetDialogChooser({nullptr, [](const FolderDialogRequest& request, std::string* folder) {
                         if (request.caption != "last") return false;
                         *folder = "C:\\last";
                         return true;
                       }});
  EXPECT_EQ(Invoke(VYRCC_SELECTOPENFOLDERNAME, Text("chosen"), {Text("last"), Text(""), Number(0)}), 0);
  ASSERT_TRUE(PumpUntil(u"got.length == 1"));
  EXPECT_EQ(Narrow(document.Run(u"got.join('|')")), "C:\\last");
}

TEST(DialogFilter, ScriptEntriesBecomeDescriptionAndPatternPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ConvertDialogFilter("Text:*.txt"), (Pairs{{"Text", "*.txt"}}));
  // A semicolon ends an entry, the colon parts description from patterns, and the comma between
  // patterns becomes a semicolon.
  EXPECT_EQ(ConvertDialogFilter("Images:*.png,*.jpg;All:*.*"), (Pairs{{"Images", "*.png;*.jpg"}, {"All", "*.*"}}));
  EXPECT_EQ(ConvertDialogFilter("Sounds:*.wav+*.mp3"), (Pairs{{"Sounds", "*.wav;*.mp3"}}));
  EXPECT_EQ(ConvertDialogFilter(""), Pairs{});
  // An entry without a colon yields no pair at all, not one with empty patterns.
  EXPECT_EQ(ConvertDialogFilter("NoPatterns"), Pairs{});
}

TEST(DialogMethods, ColourPickerAnswersItsColourAndCountsAreChecked) {
  VARIANT colour, result;
  VariantFromLong(&colour, 255);
  VariantInit(&result);
  DISPPARAMS one{&colour, nullptr, 1, 0};
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(VYRCCDialogMethodsInvoke(object, VYRCC_SHOWCOLORPICKER, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr),
            S_OK);
  object->Release();
  // The colour goes in as a signed long and comes back unsigned, with its value unchanged.
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, 255u);
  const std::string badCount = std::to_string(DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(VYRCC_SHOWCOLORPICKER, {}), (Answer{"!", badCount}));
  EXPECT_EQ(Call(VYRCC_SELECTOPENFILENAME, {N(1)}), (Answer{"!", badCount}));
  // Three arguments are one short: the folder calls above pass a callback, a caption, an
  // instruction and flags.
  EXPECT_EQ(Call(VYRCC_SELECTOPENFOLDERNAME, {N(1), N(2), N(3)}), (Answer{"!", badCount}));
}

}  // namespace
