// The file lists that other programs drop on our windows: "text/uri-list" texts become Windows
// paths in list order, and any malformed, foreign or oversized list is refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/desktop_drop.h"

namespace platform::user {
namespace {

TEST(DesktopDropUriList, LocalFileUrisBecomeWindowsPaths) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///tmp/a.txt\r\n", {"C:\\tmp\\a.txt"}},
      {"file:///tmp/a.txt\r\nfile:///home/u/b%20c.doc\r\n", {"C:\\tmp\\a.txt", "C:\\home\\u\\b c.doc"}},
      // Comments, bare line feeds, no final line end, "localhost", the one-slash form.
      {"# from a file manager\nfile://localhost/x/y\nFILE:/z", {"C:\\x\\y", "C:\\z"}},
      // Escaped UTF-8 of a letter the ANSI code page has (e acute), a trailing NUL.
      {std::string("file:///r%C3%A9sum%C3%A9.pdf\r\n") + std::string(1, '\0'), {"C:\\r\xE9sum\xE9.pdf"}},
      {"file:///a%2Cb%23c%3F\r\n", {"C:\\a,b#c?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> paths;
    ASSERT_TRUE(ParseFileUriList(c.text, &paths));
    EXPECT_EQ(paths, c.paths);
  }
}

TEST(DesktopDropUriList, MalformedOrForeignListsAreRefusedWhole) {
  const std::string cases[] = {
      "",
      "# only a comment\r\n",
      "http://example.com/a.txt\r\n",
      "file:///ok.txt\r\nhttp://example.com/a.txt\r\n",  // nothing is half-dropped
      "file://otherhost/share/a.txt\r\n",
      "file:relative/a.txt\r\n",
      "file://localhost\r\n",
      "file:///bad%2\r\n",
      "file:///bad%zz\r\n",
      "file:///nul%00name\r\n",
      "file:///line%0Abreak\r\n",
      std::string("file:///raw\x01control\r\n"),
      "file:///a?query\r\n",
      "file:///a#fragment\r\n",
      "file:///%E4%B8%AD.txt\r\n",  // a name the ANSI code page cannot spell
      "file:///%C3(\r\n",           // broken UTF-8
      "file:///" + std::string(300, 'n') + "\r\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    std::vector<std::string> paths = {"left over"};
    EXPECT_FALSE(ParseFileUriList(text, &paths));
    EXPECT_TRUE(paths.empty());
  }
}

TEST(DesktopDropUriList, ListsAreBoundedLikeADroppedFileBlock) {
  // 1,500 names of 200 characters fit the text bound but not the 0x40001-byte file block.
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "file:///" + std::string(196, 'a') + std::to_string(1000 + i) + "\r\n";
  ASSERT_LT(many.size(), kUriListMax);
  EXPECT_FALSE(ParseFileUriList(many, nullptr));

  // Just inside: names of 259 characters (with "C:\") while the block holds them.
  const std::string name(255, 'b');  // "C:\" + 255 + one digit = 259 characters
  std::string fits;
  size_t bytes = 1;
  int count = 0;
  while (bytes + 260 <= kDroppedListMax) {
    fits += "file:///" + name + std::to_string(count % 10) + "\r\n";
    bytes += 260;
    ++count;
  }
  std::vector<std::string> paths;
  ASSERT_TRUE(ParseFileUriList(fits, &paths));
  ASSERT_EQ(paths.size(), static_cast<size_t>(count));
  EXPECT_EQ(paths[0].size(), kDroppedNameMax);
  EXPECT_FALSE(ParseFileUriList(fits + "file:///" + name + "0\r\n", nullptr));

  // A text larger than the read bound is refused before it is looked at.
  EXPECT_FALSE(ParseFileUriList(std::string(kUriListMax + 1, '#'), nullptr));
}

}  // namespace
}  // namespace platform::user
