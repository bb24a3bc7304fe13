// The dialogs' own window, driven as a user would drive it: characters typed into its field,
// buttons pressed with the mouse, Enter and Escape, the window closed. The window runs on a
// thread of its own, as a dialog's does; the test waits for it to appear and then talks to it
// only through posted input. Paths are checked against real files and folders.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "services/methods/dialog_window.h"
#include "tests/package/test_util.h"

namespace {

using vyr::package::test::TempDir;

struct Answer {
  bool confirmed = false;
  std::string path;
};

// One dialog window on a thread of its own, found by its class once it and its controls exist.
class AskedWindow {
 public:
  explicit AskedWindow(std::function<Answer()> ask) {
    answer_ = std::async(std::launch::async, std::move(ask));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      if ((window = FindWindowA(kPathWindowClass, nullptr))) {
        field = FindChild(kPathWindowField);
        ok = FindChild(kPathWindowOk);
        cancel = FindChild(kPathWindowCancel);
        if (field && ok && cancel) return;
      }
      std::this_thread::yield();
    }
    window = nullptr;
  }
  explicit AskedWindow(PathWindowRequest request)
      : AskedWindow([request] {
          Answer a;
          a.confirmed = AskForPathInWindow(request, &a.path);
          return a;
        }) {}
  ~AskedWindow() {
    // A test that stopped early closes the window, so that the dialog's thread ends.
    while (answer_.valid() && answer_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      if (HWND w = FindWindowA(kPathWindowClass, nullptr)) PostMessageA(w, WM_CLOSE, 0, 0);
  }
  void Type(const std::string& text) const {
    for (char c : text) PostMessageA(field, WM_CHAR, static_cast<unsigned char>(c), 0);
  }
  void Key(WPARAM key) const { PostMessageA(field, WM_KEYDOWN, key, 0); }
  void Press(HWND button) const {
    PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  }
  // The answer once the window has gone; an unfinished dialog fails the check.
  Answer Result() {
    if (answer_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the dialog did not end";
      return {};
    }
    return answer_.get();
  }
  // Whether the window is still asking after everything posted so far was handled.
  bool StillAsking() {
    // A message sent after the posted ones returns only once they were handled.
    SendMessageA(window, WM_NULL, 0, 0);
    return answer_.wait_for(std::chrono::seconds(0)) != std::future_status::ready && IsWindow(window);
  }
  HWND window = nullptr, field = nullptr, ok = nullptr, cancel = nullptr;

 private:
  HWND FindChild(int id) const {
    for (HWND child = FindWindowExA(window, nullptr, nullptr, nullptr); child;
         child = FindWindowExA(window, child, nullptr, nullptr))
      if (GetWindowLongA(child, GWL_ID) == id) return child;
    return nullptr;
  }
  std::future<Answer> answer_;
};

PathWindowRequest Request(std::string initial = "", std::function<bool(const std::string&)> accept = nullptr) {
  PathWindowRequest r;
  r.title = "Pick";
  r.prompt = "Folder:";
  r.initialText = std::move(initial);
  r.accept = std::move(accept);
  return r;
}

TEST(DialogWindow, TypedPathIsConfirmedWithTheOkButtonAndTrimmed) {
  AskedWindow asked(Request());
  ASSERT_TRUE(asked.window && asked.field && asked.ok && asked.cancel);
  char title[64] = {};
  GetWindowTextA(asked.window, title, sizeof title);
  EXPECT_STREQ(title, "Pick");
  asked.Type("  C:\\music\\a b.mp3 ");
  asked.Press(asked.ok);
  const Answer a = asked.Result();
  EXPECT_TRUE(a.confirmed);
  EXPECT_EQ(a.path, "C:\\music\\a b.mp3");
}

TEST(DialogWindow, InitialTextIsSelectedSoTypingReplacesItAndEnterConfirms) {
  AskedWindow kept(Request("C:\\first.txt"));
  ASSERT_TRUE(kept.window);
  kept.Key(VK_RETURN);
  EXPECT_EQ(kept.Result().path, "C:\\first.txt");

  AskedWindow replaced(Request("C:\\first.txt"));
  ASSERT_TRUE(replaced.window);
  replaced.Type("D:\\second.txt");
  replaced.Key(VK_RETURN);
  EXPECT_EQ(replaced.Result().path, "D:\\second.txt");
}

TEST(DialogWindow, CancelEscapeClosingAndAnEmptyFieldGiveNothing) {
  const std::vector<std::function<void(AskedWindow&)>> cancels = {
      [](AskedWindow& w) { w.Press(w.cancel); },
      [](AskedWindow& w) { w.Key(VK_ESCAPE); },
      [](AskedWindow& w) { PostMessageA(w.window, WM_CLOSE, 0, 0); },
  };
  for (size_t i = 0; i < cancels.size(); ++i) {
    AskedWindow asked(Request("C:\\typed.txt"));
    ASSERT_TRUE(asked.window) << i;
    cancels[i](asked);
    const Answer a = asked.Result();
    EXPECT_FALSE(a.confirmed) << i;
    EXPECT_EQ(a.path, "") << i;
  }
  // An empty field (blanks only) is no answer: the window stays until cancelled.
  AskedWindow empty(Request());
  ASSERT_TRUE(empty.window);
  empty.Type("   ");
  empty.Press(empty.ok);
  EXPECT_TRUE(empty.StillAsking());
  empty.Press(empty.cancel);
  EXPECT_FALSE(empty.Result().confirmed);
}

LRESULT CALLBACK_Owner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(DialogWindow, ADialogWhoseOwnerGoesIsCancelled) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CALLBACK_Owner;
  wc.lpszClassName = "DialogWindowTestOwner";
  RegisterClassA(&wc);
  HWND owner = CreateWindowExA(0, "DialogWindowTestOwner", "owner", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(owner);
  PathWindowRequest request = Request("C:\\typed.txt");
  request.owner = owner;
  AskedWindow asked(request);
  ASSERT_TRUE(asked.window);
  EXPECT_TRUE(asked.StillAsking());
  DestroyWindow(owner);
  const Answer a = asked.Result();
  EXPECT_FALSE(a.confirmed);
  EXPECT_EQ(a.path, "");
}

TEST(DialogWindow, ChooserTakesOnlyPathsThatFitTheDialog) {
  TempDir dir;
  dir.Write("docs/a.txt", "a");
  const std::string folder = dir.win("docs");
  const std::string file = dir.win("docs\\a.txt");
  const std::string missing = dir.win("docs\\none.txt");
  const std::string inMissingFolder = dir.win("gone\\b.txt");
  const DialogChooser chooser = WindowDialogChooser();

  struct Case {
    const char* what;
    bool save;
    bool folderDialog;
    std::string refused;
    std::string taken;
  };
  const Case cases[] = {
      {"open needs an existing file", false, false, missing, file},
      {"open takes no folder", false, false, folder, file},
      {"save needs an existing folder", true, false, inMissingFolder, missing},
      {"save takes no folder", true, false, folder, file},
      {"folder needs an existing folder", false, true, file, folder},
  };
  for (const Case& c : cases) {
    AskedWindow asked([&chooser, &c] {
      Answer a;
      if (c.folderDialog) {
        FolderDialogRequest request;
        request.caption = "Where";
        request.flags = BIF_RETURNONLYFSDIRS;
        a.confirmed = chooser.chooseFolder(request, &a.path);
      } else {
        FileDialogRequest request;
        request.save = c.save;
        request.flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        std::vector<std::string> paths;
        a.confirmed = chooser.chooseFiles(request, &paths);
        if (!paths.empty()) a.path = paths[0];
      }
      return a;
    });
    ASSERT_TRUE(asked.window) << c.what;
    auto typeAndEnter = [&asked](const std::string& text) {
      PostMessageA(asked.field, EM_SETSEL, 0, -1);
      asked.Type(text);
      asked.Key(VK_RETURN);
    };
    typeAndEnter(c.refused);
    EXPECT_TRUE(asked.StillAsking()) << c.what;
    typeAndEnter(c.taken);
    const Answer a = asked.Result();
    EXPECT_TRUE(a.confirmed) << c.what;
    EXPECT_EQ(a.path, c.taken) << c.what;
  }
}

// The entries a browsing window lists now, in order.
std::vector<std::string> Listed(HWND list) {
  std::vector<std::string> texts;
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[MAX_PATH] = {};
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    texts.push_back(text);
  }
  return texts;
}

// The listed entries once they are the expected ones (the window works through the input
// posted to it on its own thread), or as they are when they do not become so in time.
std::vector<std::string> ListedOnce(HWND list, const std::vector<std::string>& expected) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> texts = Listed(list);
  while (texts != expected && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
    texts = Listed(list);
  }
  return texts;
}

void ExpectListed(HWND list, const std::vector<std::string>& expected) {
  EXPECT_EQ(ListedOnce(list, expected), expected);
}

// A click (or a double click) on a listed entry, as the mouse gives it.
void ClickEntry(HWND list, const std::string& text, bool twice) {
  const LRESULT at = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  ASSERT_GE(at, 0) << text;
  RECT item{};
  SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
  const LPARAM point = MAKELPARAM(item.left + 5, (item.top + item.bottom) / 2);
  PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageA(list, WM_LBUTTONUP, 0, point);
  if (twice) PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
}

HWND ChildOf(HWND window, int id) {
  for (HWND child = FindWindowExA(window, nullptr, nullptr, nullptr); child;
       child = FindWindowExA(window, child, nullptr, nullptr))
    if (GetWindowLongA(child, GWL_ID) == id) return child;
  return nullptr;
}

// Answers of the window chooser's file dialog, run on a thread of its own.
struct FileAnswer {
  bool confirmed = false;
  std::vector<std::string> paths;
};

TEST(DialogWindow, AFileDialogBrowsesFoldersByTypeAndOpensAFolderTypedIntoIt) {
  TempDir dir;
  dir.Write("docs/a.txt", "a");
  dir.Write("docs/B.txt", "b");
  dir.Write("docs/picture.png", "p");
  dir.Write("docs/sub/c.txt", "c");
  dir.Write("other/d.txt", "d");
  FileDialogRequest request;
  request.flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  request.filters = {{"Text", "*.txt"}, {"Everything", "*.*"}};
  request.filterIndex = 1;
  request.initialFile = dir.win("docs\\a.txt");
  std::vector<std::string> paths;
  AskedWindow asked([&] {
    Answer a;
    a.confirmed = WindowDialogChooser().chooseFiles(request, &paths);
    return a;
  });
  ASSERT_TRUE(asked.window);
  HWND list = ChildOf(asked.window, kPathWindowList);
  HWND types = ChildOf(asked.window, kPathWindowTypes);
  ASSERT_TRUE(list && types);
  // It looks in the initial file's folder: the way up, folders, then the files of the type,
  // without regard to case; the field holds the file's name.
  EXPECT_TRUE(asked.StillAsking());
  ExpectListed(list, {"..", "sub\\", "a.txt", "B.txt"});
  char field[MAX_PATH] = {};
  GetWindowTextA(asked.field, field, sizeof field);
  EXPECT_STREQ(field, "a.txt");
  // Another type lists every file.
  SendMessageA(types, CB_SETCURSEL, 1, 0);
  PostMessageA(asked.window, WM_COMMAND, MAKEWPARAM(kPathWindowTypes, CBN_SELCHANGE), reinterpret_cast<LPARAM>(types));
  EXPECT_TRUE(asked.StillAsking());
  ExpectListed(list, {"..", "sub\\", "a.txt", "B.txt", "picture.png"});
  // A double click opens a folder; a folder typed into the field is opened, not taken.
  ClickEntry(list, "sub\\", true);
  EXPECT_TRUE(asked.StillAsking());
  ExpectListed(list, {"..", "c.txt"});
  PostMessageA(asked.field, EM_SETSEL, 0, -1);
  asked.Type(dir.win("other"));
  asked.Key(VK_RETURN);
  EXPECT_TRUE(asked.StillAsking());
  ExpectListed(list, {"..", "d.txt"});
  // A click puts a file in the field; Enter takes it, in the folder looked in.
  ClickEntry(list, "d.txt", false);
  asked.Key(VK_RETURN);
  EXPECT_TRUE(asked.Result().confirmed);
  EXPECT_EQ(paths, std::vector<std::string>{dir.win("other\\d.txt")});
}

TEST(DialogWindow, SeveralFilesAreChosenQuotedAndAnExistingFileIsReplacedOnlyWhenConfirmedTwice) {
  TempDir dir;
  dir.Write("docs/a.txt", "a");
  dir.Write("docs/b.txt", "b");
  {
    FileDialogRequest request;
    request.flags = OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT;
    request.initialFile = dir.win("docs");
    std::vector<std::string> paths;
    AskedWindow asked([&] {
      Answer a;
      a.confirmed = WindowDialogChooser().chooseFiles(request, &paths);
      return a;
    });
    ASSERT_TRUE(asked.window);
    // One name that does not exist among them keeps the window open.
    asked.Type("\"a.txt\" \"none.txt\"");
    asked.Key(VK_RETURN);
    EXPECT_TRUE(asked.StillAsking());
    PostMessageA(asked.field, EM_SETSEL, 0, -1);
    asked.Type("\"a.txt\" \"b.txt\"");
    asked.Key(VK_RETURN);
    EXPECT_TRUE(asked.Result().confirmed);
    EXPECT_EQ(paths, (std::vector<std::string>{dir.win("docs\\a.txt"), dir.win("docs\\b.txt")}));
  }
  FileDialogRequest save;
  save.save = true;
  save.flags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  save.initialFile = dir.win("docs\\a.txt");
  std::vector<std::string> paths;
  AskedWindow asked([&] {
    Answer a;
    a.confirmed = WindowDialogChooser().chooseFiles(save, &paths);
    return a;
  });
  ASSERT_TRUE(asked.window);
  // The question turns OK into "Replace" until the field changes.
  auto okReads = [&asked](const std::string& wanted) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char text[32] = {};
    do {
      GetWindowTextA(asked.ok, text, sizeof text);
      if (wanted == text) return true;
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < limit);
    return false;
  };
  ASSERT_TRUE(okReads("OK"));
  asked.Key(VK_RETURN);
  ASSERT_TRUE(okReads("Replace")) << "the first OK asks";
  PostMessageA(asked.field, EM_SETSEL, 0, -1);
  asked.Type("a.txt");
  ASSERT_TRUE(okReads("OK")) << "typing withdraws the question";
  asked.Key(VK_RETURN);
  ASSERT_TRUE(okReads("Replace"));
  EXPECT_TRUE(asked.StillAsking());
  asked.Key(VK_RETURN);
  EXPECT_TRUE(asked.Result().confirmed);
  EXPECT_EQ(paths, std::vector<std::string>{dir.win("docs\\a.txt")});
}

}  // namespace

namespace {

// A page's file field asks through the installed chooser's file dialog: titled as the browser
// titles it, files that must exist, several only when the field takes them, the field's types;
// its page's top window takes no input while the user chooses, and takes it again after (one
// that was disabled already stays so).
TEST(PageFileDialogs, AFileFieldAsksThroughTheFileDialogWhileItsWindowWaits) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "PageFileDialogsTestWindow";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, wc.lpszClassName, "page", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND view = CreateWindowExA(0, wc.lpszClassName, "", WS_CHILD, 0, 0, 100, 100, top, nullptr, nullptr, nullptr);
  ASSERT_TRUE(top && view);
  FileDialogRequest seen;
  bool enabledMeanwhile = true;
  DialogChooser chooser;
  chooser.chooseFiles = [&](const FileDialogRequest& request, std::vector<std::string>* paths) {
    seen = request;
    enabledMeanwhile = IsWindowEnabled(top) != FALSE;
    *paths = {"/tmp/a.txt", "/tmp/b.txt"};
    return true;
  };
  const platform::html::PageFileChooser ask = PageFileDialogs(chooser);
  platform::html::PageFileRequest request;
  request.owner = view;
  request.multiple = true;
  request.filters = platform::html::AcceptFilters("image/png, .TXT");
  std::vector<std::string> paths;
  ASSERT_TRUE(ask(request, &paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"}));
  EXPECT_EQ(seen.owner, view);
  EXPECT_FALSE(seen.save);
  EXPECT_EQ(seen.title, "Choose File to Upload");
  EXPECT_EQ(seen.filters, (std::vector<std::pair<std::string, std::string>>{{"Accepted files", "*.png;*.txt"},
                                                                             {"All files", "*.*"}}));
  EXPECT_EQ(seen.filterIndex, 1);
  EXPECT_NE(seen.flags & OFN_FILEMUSTEXIST, 0u);
  EXPECT_NE(seen.flags & OFN_ALLOWMULTISELECT, 0u);
  EXPECT_FALSE(enabledMeanwhile);
  EXPECT_TRUE(IsWindowEnabled(top));
  // One file only; a window disabled before stays disabled; a cancelled dialog is false.
  request.multiple = false;
  EnableWindow(top, FALSE);
  chooser.chooseFiles = [&](const FileDialogRequest& r, std::vector<std::string>*) {
    seen = r;
    return false;
  };
  EXPECT_FALSE(PageFileDialogs(chooser)(request, &paths));
  EXPECT_EQ(seen.flags & OFN_ALLOWMULTISELECT, 0u);
  EXPECT_FALSE(IsWindowEnabled(top));
  // Without a file dialog nobody answers.
  EXPECT_FALSE(PageFileDialogs(DialogChooser{})(request, &paths));
  DestroyWindow(top);
}

}  // namespace
