/*
 * Checks the menu data that stands behind the windows: option words turned into flags, items
 * inserted and tidied, records created and deleted, command numbers handed out, and sizes worked
 * out. Nothing here opens a window, so the results depend on the model functions alone. A record
 * comes from CreateVMenuWindowRecord, is filled by the functions that add items, and is given back
 * with VMENUWINDOW_Delete. Automatic command numbers come from a count shared between menus, so
 * the tests compare them with the first number they receive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/menu/menu_model.h"

namespace vyr::ui {
namespace {

// Lists the items' texts with "-" in front of separators, so a plain separator reads "-" and a
// title "T" reads "-T".
std::vector<std::string> Texts(const VMENUWINDOW* menu) {
  std::vector<std::string> out;
  for (const auto& item : menu->items) out.push_back(item->IsSeparator() ? "-" + item->text : item->text);
  return out;
}

struct MenuFixture : ::testing::Test {
  void SetUp() override { menu = CreateVMenuWindowRecord("main", "#menu", nullptr, -1, -1); }
  void TearDown() override { VMENUWINDOW_Delete(menu); }
  VMENUWINDOW* menu = nullptr;
};

// Words count as a whole and in lower case, and a value after "=" or ":" is ignored. When both
// sort directions are given, descending alone remains.
TEST(MenuFlags, StyleWordsAreCaseSensitiveAndImplyTheirBits) {
  struct Case {
    const char* style;
    uint32_t flags;
  } cases[] = {
      {"checked, bold", MIF_CHECKED | MIF_BOLD},
      {"Checked", 0},
      {"sub-menu;callback", MIF_SUBMENU | MIF_CALLBACK},
      {"ascending descending", MIF_DESCENDING},
      {"uncheckedness", 0},
      {"large-icon=1 no-icon-area:2", MIF_LARGE_ICON | MIF_NO_ICON_AREA},
      {"bold edit-box", MIF_BOLD | MIF_EDIT},
      {"edit-boxes", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMenuItemFlags(c.style), c.flags) << (c.style ? c.style : "(null)");
}

TEST(MenuFlags, TrackAndMenuOptions) {
  // Null means the default, a visible menu, while an empty string asks for no option at all.
  EXPECT_EQ(ParseTrackOptions(nullptr), MTF_VISIBLE);
  EXPECT_EQ(ParseTrackOptions(""), 0u);
  EXPECT_EQ(ParseTrackOptions("nomodal,takefocus"), MTF_NOMODAL | MTF_TAKEFOCUS);
  EXPECT_EQ(ParseTrackOptions("calculatearea visible"), MTF_CALCULATEAREA | MTF_VISIBLE);
  VMENUWINDOW* m = CreateVMenuWindowRecord("m", nullptr, nullptr, -1, -1);
  ParseMenuOptions("shadow;ignoreautohide", m);
  EXPECT_EQ(m->shadow, 1);
  EXPECT_EQ(m->ignoreAutoHide, 1);
  // A new parse starts afresh instead of adding to the old options: "Shadow" is not recognised, so
  // the flag set before falls back to 0.
  ParseMenuOptions("Shadow", m);
  EXPECT_EQ(m->shadow, 0);
  VMENUWINDOW_Delete(m);
}

// "Title" goes in front of "Open", "Gray" asks for place 99 and lands at the end, the separator
// goes to 1 and the untitled item to 2, which pushes "Open" to index 3.
TEST_F(MenuFixture, ItemsGoWhereAskedAndImplyUnselectable) {
  AppendMenuCommandItem("Open", menu, 5);
  AddMenuItem(MIF_TITLE_SEPARATOR, menu, 0, "Title", nullptr, 0, -1, nullptr);
  AddMenuItem(MIF_DISABLED, menu, 7, "Gray", nullptr, 99, -1, "t");
  AddMenuSeparator(1, menu, nullptr);
  AddMenuItem(0, menu, 8, nullptr, "run()", 2, 3, "");
  EXPECT_EQ(Texts(menu), (std::vector<std::string>{"-Title", "-", "", "Open", "Gray"}));
  EXPECT_EQ(menu->items[0]->flags, MIF_TITLE_SEPARATOR | MIF_UNSELECTABLE | MIF_BOLD);
  EXPECT_EQ(menu->items[1]->flags, MIF_SEPARATOR | MIF_UNSELECTABLE);
  EXPECT_EQ(menu->items[2]->script, "run()");
  EXPECT_EQ(menu->items[2]->imageIndex, 3);
  EXPECT_EQ(menu->items[3]->command, 5);
  EXPECT_EQ(menu->items[4]->flags, MIF_DISABLED | MIF_UNSELECTABLE);
  EXPECT_EQ(menu->items[4]->tag, "t");
}

// Plain separators vanish at both ends and a run of them becomes one. A title beats a plain
// neighbour on either side, and of two adjoining titles the later stays.
TEST_F(MenuFixture, SeparatorsCollapse) {
  struct Case {
    std::vector<std::string> before;  // "-" plain separator, "=" title separator
    std::vector<std::string> after;
  } cases[] = {
      {{"-", "a", "-", "-", "b", "-"}, {"a", "-", "b"}},
      {{"a", "-", "=T", "b"}, {"a", "-T", "b"}},
      {{"a", "=T", "-", "b"}, {"a", "-T", "b"}},
      {{"=T", "=U", "a"}, {"-U", "a"}},
      {{"-", "-", "-"}, {}},
      {{"=T", "a", "-"}, {"-T", "a"}},
  };
  for (const Case& c : cases) {
    ResetMenuItems(menu);
    for (const std::string& t : c.before) {
      if (t == "-") AddMenuSeparator(-1, menu, nullptr);
      else if (t[0] == '=') AddMenuItem(MIF_TITLE_SEPARATOR, menu, 0, t.c_str() + 1, nullptr, -1, -1, nullptr);
      else AppendMenuCommandItem(t.c_str(), menu, 1);
    }
    CollapseMenuSeparators(menu);
    EXPECT_EQ(Texts(menu), c.after) << c.before.size();
  }
}

TEST(MenuRecords, NamesAreBoundedAndDeletedMenusAreForgotten) {
  const std::string longName(1000, 'n');
  VMENUWINDOW* parent = CreateVMenuWindowRecord(longName.c_str(), longName.c_str(), nullptr, -1, -1);
  EXPECT_EQ(parent->name.size(), kMenuNameLimit);
  EXPECT_EQ(parent->skinName.size(), kMenuSkinNameLimit);
  VMENUWINDOW* sub = CreateVMenuWindowRecord("sub", nullptr, nullptr, -1, -1);
  AddMenuItem(MIF_SUBMENU, parent, 0, "More", nullptr, -1, -1, nullptr);
  // The submenu is entered by hand in each place that can point to it, so its deletion has to
  // clear three pointers in the parent.
  parent->items[0]->submenu = sub;
  parent->attachedSubmenu = sub;
  parent->openSubmenu = sub;
  sub->parentMenu = parent;
  VMENUWINDOW_Delete(sub);
  EXPECT_FALSE(VMenuWindowIsValid(sub));
  EXPECT_EQ(parent->items[0]->submenu, nullptr);
  EXPECT_EQ(parent->attachedSubmenu, nullptr);
  EXPECT_EQ(parent->openSubmenu, nullptr);
  // Calls with a deleted menu are refused with 0.
  EXPECT_EQ(AppendMenuCommandItem("x", sub, 1), 0);
  EXPECT_EQ(ResetMenuItems(sub), 0);
  VMENUWINDOW_Delete(parent);
  EXPECT_FALSE(VMenuWindowIsValid(parent));
}

TEST(MenuRecords, AutomaticCommandsStayClearOfTheMenusOwnCommands) {
  VMENUWINDOW* menu = CreateVMenuWindowRecord("notes", nullptr, nullptr, -1, -1);
  // Pages number their own items from 1: the automatic commands begin far above them.
  AppendMenuCommandItem("Clear all notes", menu, 1);
  const int32_t first = NextAutomaticCommand(menu);
  EXPECT_GE(first, 65536);
  // The menu holds the next two numbers itself: the next automatic command passes them by.
  AppendMenuCommandItem("Mine", menu, first + 1);
  AppendMenuCommandItem("Also mine", menu, first + 2);
  EXPECT_EQ(NextAutomaticCommand(menu), first + 3);
  // Another menu does not hold them.
  VMENUWINDOW* other = CreateVMenuWindowRecord("other", nullptr, nullptr, -1, -1);
  // The count goes on across menus instead of starting again for the new one.
  EXPECT_EQ(NextAutomaticCommand(other), first + 4);
  VMENUWINDOW_Delete(other);
  VMENUWINDOW_Delete(menu);
}

// A positive request is taken as it is; 0 and -1 mean the natural size; another negative number is
// an upper limit, so -100 cuts 120 to 100 and -300 leaves it at 120.
TEST(MenuRecords, ExtentsFollowTheRequest) {
  struct Case {
    int32_t requested, natural, extent;
  } cases[] = {{200, 120, 200}, {-1, 120, 120}, {0, 120, 120}, {-100, 120, 100}, {-300, 120, 120}};
  for (const Case& c : cases) EXPECT_EQ(MenuExtent(c.requested, c.natural), c.extent) << c.requested;
}

}  // namespace
}  // namespace vyr::ui
