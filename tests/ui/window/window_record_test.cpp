/*
 * Checks the data kept per window: flag words, shared records, subclassing, titles, the window
 * list and exclusive keys. The fixture builds a chain of top, child and grandchild, so a test can
 * attach a record through the lowest window and look for it from the others. Records are
 * reference-counted and can outlive their window, while a param is tied to a single window.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"
#include "ui/window/exclusive_windows.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
LRESULT OtherProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "WindowRecordTest";
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "WindowRecordTest", "top", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                          nullptr);
    child = CreateWindowExA(0, "WindowRecordTest", "", WS_CHILD, 0, 0, 50, 50, top, nullptr, nullptr, nullptr);
    grandchild =
        CreateWindowExA(0, "WindowRecordTest", "", WS_CHILD, 0, 0, 10, 10, child, nullptr, nullptr, nullptr);
    ASSERT_TRUE(IsWindow(top) && IsWindow(child) && IsWindow(grandchild));
  }
  void TearDown() override {
    // PlainProc doesn't drop params on destruction, so it is done here first. Some tests arrive
    // with windows already destroyed, so these calls also run on dead handles.
    RemoveWindowParam(grandchild);
    RemoveWindowParam(child);
    RemoveWindowParam(top);
    DestroyWindow(top);
  }
  // Passes the grandchild, yet the record has to land on the top window, where lookups from the
  // whole chain meet.
  BaseWindowHandle AttachNewRecord() {
    BaseWindowHandle record(new VYRBASEWINDOW);
    record->window = top;
    return AttachBaseWindow(grandchild, record);
  }
  HWND top = nullptr, child = nullptr, grandchild = nullptr;
};

// A word counts only when it stands whole: space, comma, semicolon and the = in exclusive=1 end
// it, so topmost doesn't give top and myvyr doesn't give vyr. Unknown words and null text add
// nothing.
TEST(WindowFlags, DefinitionWordsNeedSeparatorsAndIgnoreCase) {
  struct Case {
    const char* text;
    DWORD flags;
  } cases[] = {
      {"Vyr, OwnThread;top", 0x80180000},
      {"topmost", 0},
      {"", 0},
      {nullptr, 0},
      {"root exclusive=1", WB_ROOTWINDOW | WB_EXCLUSIVE},
      {"ScrollBar; waitrender,usesplash", WB_ALLOWSSCROLLBAR | WB_WAITRENDERCOMPLETE | WB_USESPLASH},
      {"allowsrenavigation", WB_ALLOWSRENAVIGATION},
      {"myvyr", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWindowFlags(c.text), c.flags) << (c.text ? c.text : "(null)");
  EXPECT_EQ(ParseWindowFriendFlags("CallerFriend; notifyparent"), FRIEND_CALLER | FRIEND_NOTIFYPARENT);
  EXPECT_EQ(ParseWindowFriendFlags("parentfriend"), FRIEND_PARENT);
  EXPECT_EQ(ParseWindowFriendFlags("vyr top"), 0u);
}

// Bits map one at a time: 0x100 becomes 0x8, while 0x2, 0x80000 and 0x80000000 vanish. All ones
// gives 0x2484278, exactly the nine mapped results combined, so no unlisted bit adds a new flag.
TEST(WindowFlags, CreationFlagsMapBitByBitAndDropTheRest) {
  struct Case {
    DWORD creation;
    uint32_t window;
  } cases[] = {
      {0x1, 0x2000000},   {0x100, 0x8},     {0x1000, 0x10},   {0x2000, 0x20},     {0x8000, 0x4000},
      {0x10000, 0x400000}, {0x20000, 0x40},  {0x800000, 0x200}, {0x2000000, 0x80000}, {0x2, 0},
      {0x80000, 0},       {0x80000000, 0},  {0xFFFFFFFF, 0x2484278},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainerFlagsToWindowFlags(c.creation), c.window) << std::hex << c.creation;
}

TEST_F(WindowFixture, TopRecordIsFoundFromEveryDescendantButSkinsAreTheWindowsOwn) {
  BaseWindowHandle attached = AttachNewRecord();
  ASSERT_TRUE(IsBaseWindowHandleValid(attached));
  EXPECT_EQ(GetPropA(grandchild, kWindowParamProperty), nullptr);
  for (HWND w : {top, child, grandchild}) EXPECT_EQ(GetTopBaseWindow(w).get(), attached.get());
  EXPECT_EQ(GetTopLevelAncestor(grandchild), top);
  EXPECT_EQ(GetParentNoDesktop(grandchild), child);
  EXPECT_EQ(GetParentNoDesktop(top), nullptr);

  // Unlike the record, a skin isn't looked up through parents: the one set on child stays
  // invisible to grandchild.
  EXPECT_FALSE(GetWindowSkin(child).IsValid());
  VYRWINDOWPARAM* childParam = GetOrCreateWindowParam(child);
  ASSERT_NE(childParam, nullptr);
  childParam->skin = SkinHandle(new VYRBASESKIN);
  EXPECT_EQ(GetWindowSkin(child).get(), childParam->skin.get());
  EXPECT_FALSE(GetWindowSkin(grandchild).IsValid());
  EXPECT_FALSE(GetTopBaseWindow(IdToHandle(0x7FFFFFF0)).IsValid());
}

TEST_F(WindowFixture, RecordOutlivesItsWindowWhileACopyIsHeld) {
  // The comma expression attaches first, drops the returned handle, then looks the record up by
  // top. That leaves copy as the test's only handle, so a count of 1 at the end shows that the
  // window released its own.
  BaseWindowHandle copy = GetTopBaseWindow((AttachNewRecord(), top));
  RemoveWindowParam(top);
  DestroyWindow(top);
  EXPECT_FALSE(GetTopBaseWindow(top).IsValid());
  ASSERT_TRUE(IsBaseWindowHandleValid(copy));
  EXPECT_EQ(copy.UseCount(), 1);
}

TEST_F(WindowFixture, RemovingTheParamRestoresTheProcedureAndClosesTheAliveEvent) {
  // Installing OtherProc saves the procedure it replaces, PlainProc. A later call must not
  // overwrite that, or removing the param would restore the wrong one.
  VYRWINDOWPARAM* param = SubclassWithWindowParam(child, OtherProc);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->savedProcedure, PlainProc);
  // A second subclassing keeps the first saved procedure.
  SubclassWithWindowParam(child, PlainProc);
  EXPECT_EQ(param->savedProcedure, PlainProc);
  HANDLE alive = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetPropA(child, kAliveEventProperty, alive);
  RemoveWindowParam(child);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(child, GWLP_WNDPROC)), PlainProc);
  EXPECT_EQ(GetPropA(child, kWindowParamProperty), nullptr);
  EXPECT_EQ(GetPropA(child, kAliveEventProperty), nullptr);
}

// Disabling nests: two calls with 1 raise the count to 2, the first 0 leaves 1 with the flag still
// set, and the second reaches 0 and clears it. The return value stays 1 even for an empty handle,
// so it isn't the count.
TEST_F(WindowFixture, CloseDisableCountDrivesTheDenyCloseFlag) {
  BaseWindowHandle record = AttachNewRecord();
  EXPECT_EQ(AdjustCloseDisabled(1, record), 1);
  EXPECT_EQ(AdjustCloseDisabled(1, record), 1);
  EXPECT_EQ(AdjustCloseDisabled(0, record), 1);
  EXPECT_EQ(record->closeDisableCount, 1);
  EXPECT_EQ(record->windowFlags & WF_DENYCLOSE, WF_DENYCLOSE);
  AdjustCloseDisabled(0, record);
  EXPECT_EQ(record->windowFlags & WF_DENYCLOSE, 0u);
  EXPECT_EQ(AdjustCloseDisabled(1, BaseWindowHandle()), 1);
}

TEST_F(WindowFixture, TitleGoesThroughTheRecordOfTopLevelWindowsOnly) {
  char text[64];
  EXPECT_EQ(SetWindowTitleText("", top), 0);
  EXPECT_EQ(SetWindowTitleText(nullptr, top), 0);
  GetWindowTextA(top, text, sizeof text);
  EXPECT_STREQ(text, "top");

  EXPECT_EQ(SetWindowTitleText("plain", top), 1);  // no record: the window's own text
  BaseWindowHandle record = AttachNewRecord();
  EXPECT_EQ(SetWindowTitleText("Chamada", top), 1);
  EXPECT_EQ(record->title, "Chamada");
  GetWindowTextA(top, text, sizeof text);
  EXPECT_STREQ(text, "Chamada");
  // A lookup from child would find the same record, so only a top-level check keeps this label out
  // of the record's title.
  EXPECT_EQ(SetWindowTitleText("label", child), 1);
  EXPECT_EQ(record->title, "Chamada");
}

TEST_F(WindowFixture, WindowListAndComboMeasure) {
  EXPECT_EQ(RegisterWindowOnCreate(nullptr, child, WM_CREATE), 0);
  EXPECT_EQ(RegisterWindowOnCreate(nullptr, child, WM_INITDIALOG), 0);
  auto windows = WindowListSnapshot();
  EXPECT_EQ(std::count(windows.begin(), windows.end(), child), 1);
  MEASUREITEMSTRUCT measure{ODT_COMBOBOX, 7, 0, 0, 40, 0};
  EXPECT_EQ(RegisterWindowOnCreate(&measure, child, WM_MEASUREITEM), 1);
  EXPECT_EQ(measure.itemHeight, 15u);
  // Without ODT_COMBOBOX the call returns 0 and leaves the height at 40 instead of setting 15.
  MEASUREITEMSTRUCT list{2, 7, 0, 0, 40, 0};
  EXPECT_EQ(RegisterWindowOnCreate(&list, child, WM_MEASUREITEM), 0);
  EXPECT_EQ(list.itemHeight, 40u);
  UnregisterWindow(child);
  windows = WindowListSnapshot();
  EXPECT_EQ(std::count(windows.begin(), windows.end(), child), 0);
}

TEST_F(WindowFixture, ExclusiveKeysMatchWholeAndAreBounded) {
  std::string key, longer;
  ASSERT_TRUE(MakeExclusiveWindowKey("Chat", "vyr:app/chat.html", &key));
  EXPECT_EQ(key, "[Chat][vyr:app/chat.html]");
  ASSERT_TRUE(AddExclusiveWindow(key, top));
  EXPECT_FALSE(AddExclusiveWindow(key, child));
  EXPECT_EQ(FindExclusiveWindow(key), top);
  // "[Chat][vyr:app/chat.html]" is a prefix of this one's text: still another window.
  ASSERT_TRUE(MakeExclusiveWindowKey("Chat", "vyr:app/chat.html]x", &longer));
  EXPECT_EQ(FindExclusiveWindow(longer), nullptr);

  EXPECT_FALSE(RemoveExclusiveWindow(key, child));
  EXPECT_TRUE(RemoveExclusiveWindow(key, top));
  EXPECT_EQ(FindExclusiveWindow(key), nullptr);

  std::string limit;
  const std::string big(kExclusiveKeyLimit, 'a');
  EXPECT_FALSE(MakeExclusiveWindowKey(big, "", &limit));
  // Brackets and the one-letter name add 5 characters, so a text of limit - 18 makes a key of
  // limit - 13, which is refused, while limit - 19 makes limit - 14, the longest accepted.
  EXPECT_FALSE(MakeExclusiveWindowKey("n", std::string(kExclusiveKeyLimit - 18, 'x'), &limit));
  EXPECT_TRUE(MakeExclusiveWindowKey("n", std::string(kExclusiveKeyLimit - 19, 'x'), &limit));
}

TEST_F(WindowFixture, ExclusiveEntryOfADestroyedWindowIsNotAnswered) {
  std::string key;
  ASSERT_TRUE(MakeExclusiveWindowKey("Gone", "page", &key));
  const size_t before = ExclusiveWindowCount();
  ASSERT_TRUE(AddExclusiveWindow(key, child));
  DestroyWindow(child);
  EXPECT_EQ(FindExclusiveWindow(key), nullptr);
  // The count is back to its earlier value without a call to RemoveExclusiveWindow: the dead
  // window's entry is gone and top can take the key.
  EXPECT_EQ(ExclusiveWindowCount(), before);
  EXPECT_TRUE(AddExclusiveWindow(key, top));
  EXPECT_TRUE(RemoveExclusiveWindow(key, top));
}

}  // namespace
}  // namespace vyr::ui
