// Drag and drop data: answers to "VYROnDragStart" and what they drag, the formats the data
// offers, the file-list and file-descriptor blocks byte for byte, and what a receiving page
// gets for each kind.
#include <gtest/gtest.h>

#include "ui/behavior/drag_drop.h"

namespace vyr::ui {
namespace {

// An answer reads as a kind, a second field and then the data, so the data starts after the second
// comma and may hold commas itself. For kind 2 the part before "<" becomes the name and the angle
// brackets drop out: "a<b>c" gives the name "a" and the text "bc".
TEST(DragStart, AnswersAndWhatTheyDrag) {
  struct Case {
    const char* answer;
    bool start;
    int32_t kind;
    const char* name;  // null: no name
    std::vector<std::string> files;  // kind 1
    const char* text;  // kinds 2 and 4
  };
  const Case cases[] = {
      {"1,0,C:\\a.txt\",\"C:\\b.txt", true, 1, nullptr, {"C:\\a.txt", "C:\\b.txt"}, ""},
      {"1, 0, C:\\a,b.txt", true, 1, nullptr, {"C:\\a,b.txt"}, ""},  // a comma inside a name stays
      {"1,0,C:\\dir\\\",\"C:\\b.txt", true, 1, nullptr, {"C:\\dir\\\",\"C:\\b.txt"}, ""},  // \" does not count
      {"2,0,report<hello>", true, 2, "report", {}, "hello"},
      {"2,0,a<b>c", true, 2, "a", {}, "bc"},
      {"2,0,plain", true, 2, nullptr, {}, "plain"},
      {"4,,the text", true, 4, nullptr, {}, "the text"},
      {"\"4\", 7, \"quoted, text\"", true, 4, nullptr, {}, "quoted, text"},
      {"4,the text", true, 4, nullptr, {}, ""},  // one comma: a drag with no data
      {"9,0,anything", true, 9, nullptr, {}, ""},
      {"no comma", false, 0, nullptr, {}, ""},
      {"", false, 0, nullptr, {}, ""},
  };
  for (const Case& c : cases) {
    DragRequest r = ParseDragStartAnswer(c.answer);
    EXPECT_EQ(r.start, c.start) << c.answer;
    EXPECT_EQ(r.kind, c.kind) << c.answer;
    EXPECT_EQ(r.name.has_value(), c.name != nullptr) << c.answer;
    if (c.name != nullptr && r.name) EXPECT_EQ(*r.name, c.name) << c.answer;
    // Kind 1 keeps its names packed in r.data, so they are compared after DragFileNames has split
    // them. The other kinds hold plain text.
    if (c.kind == 1) {
      EXPECT_EQ(DragFileNames(r.data), c.files) << c.answer;
    } else {
      EXPECT_EQ(r.data, c.text) << c.answer;
    }
  }
}

TEST(DragStart, AFileListNeverPassesItsBuffer) {
  std::string answer = "1,0,";
  for (int i = 0; i < 5000; ++i) answer += (i ? "\",\"" : "") + std::string(100, 'x');
  DragRequest r = ParseDragStartAnswer(answer);
  EXPECT_LT(r.data.size(), kDragFileListMax);
  // Each name of 100 characters takes 101 bytes with its terminator, so the division gives the
  // number of whole names. A name cut short at the limit would make DragFileNames count one more
  // than that.
  EXPECT_EQ(DragFileNames(r.data).size(), r.data.size() / 101);
}

TEST(DragData, FormatsOfferedPerKind) {
  struct Case { const char* answer; std::vector<uint32_t> offered; int32_t acceptAll; int32_t acceptNoFiles; };
  const Case cases[] = {
      {"4,,t", {kClipboardText}, 4, 4},
      {"2,,n<t>", {kClipboardDragText, kClipboardFileDescriptor}, 2, 2},
      {"2,,t", {kClipboardDragText}, 2, 2},
      {"1,,C:\\a", {kClipboardFileList}, 1, 0},  // files refused: nothing else is tried
      {"7,,x", {}, 0, 0},
  };
  const uint32_t all[] = {kClipboardText, kClipboardFileList, kClipboardDragText, kClipboardFileDescriptor};
  for (const Case& c : cases) {
    DragData data(ParseDragStartAnswer(c.answer), 0, 0);
    for (uint32_t f : all) {
      // Offers and Get have to agree: a format that is announced must yield a block, and one that
      // is not must yield nothing.
      const bool want = std::find(c.offered.begin(), c.offered.end(), f) != c.offered.end();
      EXPECT_EQ(data.Offers(f), want) << c.answer << " format " << f;
      EXPECT_EQ(data.Get(f).has_value(), want) << c.answer << " format " << f;
    }
    EXPECT_EQ(AcceptedDropKind(data, 0xFFFFFFFF), c.acceptAll) << c.answer;
    // Clearing bit 0 takes kind 1 out of the accepted mask, so the file drag falls from 1 to 0
    // while the other rows keep their answer.
    EXPECT_EQ(AcceptedDropKind(data, 0xFFFFFFFE), c.acceptNoFiles) << c.answer;
  }
  // The enumerator lists the file list whatever the kind.
  EXPECT_EQ(DragData::ListedFormats(), std::vector<uint32_t>{kClipboardFileList});
  // No data at all: an empty text, never a read from nowhere.
  DragData empty(ParseDragStartAnswer("4,x"), 0, 0);
  EXPECT_EQ(*empty.Get(kClipboardText), std::vector<uint8_t>{0});
}

TEST(DragData, FileListBlockByteForByte) {
  DragData data(ParseDragStartAnswer("1,0,C:\\a\",\"D:\\bc"), -5, 300);
  // The header is five little-endian 32-bit words, laid out as in DROPFILES: the offset of the
  // names (20), x = -5 as FB FF FF FF, y = 300 = 0x012C as 2C 01 00 00, then a 1, and a 0 for
  // narrow names. The names follow, each with its zero, and one more zero ends the list.
  const std::vector<uint8_t> want = {20, 0, 0, 0,   0xFB, 0xFF, 0xFF, 0xFF,  0x2C, 1, 0, 0,  1, 0, 0, 0,  0, 0, 0, 0,
                                     'C', ':', '\\', 'a', 0, 'D', ':', '\\', 'b', 'c', 0, 0};
  EXPECT_EQ(*data.Get(kClipboardFileList), want);
  EXPECT_EQ(want.size(), 11u + 21u);  // list length + 21
  EXPECT_EQ(DropArguments(data, kDragKindFiles), (std::vector<std::string>{"C:\\a", "D:\\bc"}));
}

TEST(DragData, DroppedFileListsFromOtherPrograms) {
  std::vector<std::string> names;
  // Wide names, as the desktop's file managers give them.
  std::vector<uint8_t> wide = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                               '/', 0, 'a', 0, 0, 0, 'b', 0, 0xE9, 0, 0, 0, 0, 0};
  // The header's last word is 1, so the names are read as 16-bit units and come out as UTF-8: E9
  // 00 becomes C3 A9.
  ASSERT_TRUE(ReadFileListBlock(wide, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"/a", "b\xC3\xA9"}));
  // Offsets and names that leave the block are refused.
  std::vector<uint8_t> badOffset = {200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0};
  // Offset 200 points past the end of this 23-byte block.
  EXPECT_FALSE(ReadFileListBlock(badOffset, &names));
  std::vector<uint8_t> unterminated = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'};
  EXPECT_FALSE(ReadFileListBlock(unterminated, &names));
  // Three bytes cannot even hold the 20-byte header.
  EXPECT_FALSE(ReadFileListBlock({1, 2, 3}, &names));
}

TEST(DragData, NamedTextsAndTheirDescriptor) {
  DragData data(ParseDragStartAnswer("2,0,report<hello>"), 0, 0);
  const std::vector<uint8_t> block = *data.Get(kClipboardFileDescriptor);
  // 336 is a 4-byte count, 72 bytes of descriptor fields and a 260-byte name, which puts the name
  // at 4 + 72 = 76.
  ASSERT_EQ(block.size(), 336u);
  EXPECT_EQ(block[0], 1);
  for (size_t i = 1; i < 76; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 76), "report");
  EXPECT_EQ(DropArguments(data, kDragKindNamedText), std::vector<std::string>{"report<hello>"});
  DragData plain(ParseDragStartAnswer("2,0,plain"), 0, 0);
  EXPECT_EQ(DropArguments(plain, kDragKindNamedText), std::vector<std::string>{"plain"});

  struct Case { const char* name; const char* value; };
  // The name is cut at its first ".url" in either case, not just at a trailing one: "MY.URL.txt"
  // loses ".txt" as well.
  const Case cases[] = {{"link.url", "link<t>"}, {"MY.URL.txt", "MY<t>"}, {"a.Url.url", "a<t>"}, {"none", "none<t>"}};
  for (const Case& c : cases) {
    const std::string name = c.name;
    EXPECT_EQ(NamedTextDropValue(&name, "t"), c.value) << c.name;
  }
  const std::string longName(400, 'n');
  // The name field holds 260 bytes, so 400 characters are cut to 259 to leave room for the
  // terminator.
  EXPECT_EQ(ReadFileDescriptorName(BuildFileDescriptorBlock(longName)), std::string(259, 'n'));
  EXPECT_EQ(NamedTextDropValue(nullptr, std::string(5000, 't')).size(), kDropValueMax);
}

}  // namespace
}  // namespace vyr::ui
