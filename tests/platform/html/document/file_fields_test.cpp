// File fields (<input type="file">) in a page: the user's key on the field asks the installed
// chooser (a stand-in here that answers as a user would), the field's value is the chosen
// path, and its form sends the files' bytes as multipart parts, or their names in any other
// encoding. A page never picks a file itself: script clears the field and nothing more, and
// click() asks only inside the user's click or key. The bodies are read back with a parser of
// the test's own, the bytes compared with what the test wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/page_files.h"
#include "platform/user/input.h"
#include "tests/platform/html/document/page_eval.h"
#include "tests/support/multipart_parts.h"
#include "tests/support/run_tool.h"

namespace platform::html {
namespace {

struct Site : DocumentSite {
  void RequestNewWindow(const std::string&) override {}
  void RequestNavigate(const std::string& url) override { navigated.push_back(url); }
  void TitleChanged(const std::string&) override {}
  void RequestPost(const std::string& url, const std::string& headers, const std::string& body, bool) override {
    posts.push_back({url, headers, body});
  }
  HWND OwnerWindow() const override { return owner; }
  struct Post {
    std::string url, headers, body;
  };
  std::vector<Post> posts;
  std::vector<std::string> navigated;
  HWND owner = reinterpret_cast<HWND>(0x1234);
};

class Console : public ScriptEngineHost {
 public:
  void Alert(const std::u16string&) override {}
  bool Confirm(const std::u16string&) override { return false; }
  bool Prompt(const std::u16string&, const std::u16string&, std::u16string*) override { return false; }
  void ConsoleMessage(const std::string& level, const std::string& text, const std::string&, int) override {
    lines.push_back(level + ": " + text);
  }
  std::vector<std::string> lines;
};

using Part = vyr::testing::MultipartPart;
using vyr::testing::ParseMultipart;

class FileFields : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPageFileChooser([this](const PageFileRequest& request, std::vector<std::string>* paths) {
      asked.push_back(request);
      if (answers.empty() || !answers.front()) {
        if (!answers.empty()) answers.pop_front();
        return false;
      }
      *paths = *answers.front();
      answers.pop_front();
      return true;
    });
  }
  void TearDown() override { SetPageFileChooser(nullptr); }

  // A page with `fields` in a form that posts with `enctype` (get without one).
  void Load(const std::string& form, const std::string& fields) {
    doc = Document::Parse("<body>" + form + fields + "</form><script>var changes = [];\n"
                          "var all = document.getElementsByTagName('*');\n"
                          "for (var i = 0; i < all.length; i++) if (all[i].id) window[all[i].id] = all[i];\n"
                          "var inputs = document.getElementsByTagName('input');\n"
                          "for (var i = 0; i < inputs.length; i++) inputs[i].onchange = function () {\n"
                          "  changes.push(this.id + '=' + this.value); };</script></body>",
                          "http://example.test/page.html");
    doc->SetSite(&site);
    doc->Engine()->SetHost(&console);
    ASSERT_EQ(doc->RunScripts(), 0) << (doc->ScriptErrors().empty() ? "" : doc->ScriptErrors().front());
  }
  // The user focuses the field and presses Space on it.
  void PressOn(const char16_t* id) {
    Eval(doc.get(), (std::u16string(u"document.getElementById('") + id + u"').focus()").c_str());
    doc->KeyDown(VK_SPACE);
    doc->KeyUp(VK_SPACE);
  }
  void Choose(const char16_t* id, std::optional<std::vector<std::string>> answer) {
    answers.push_back(std::move(answer));
    PressOn(id);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  ScratchDir dir{"file-fields"};
  Site site;
  Console console;
  std::unique_ptr<Document> doc;
  std::vector<PageFileRequest> asked;
  std::deque<std::optional<std::vector<std::string>>> answers;
};

// What the user meets: the chooser comes for the field's own key, with the field's types and
// several files when it takes them; OK makes the value the chosen path and fires change (not
// when the same file is chosen again); Cancel leaves the field as it was.
TEST_F(FileFields, TheUsersChoiceIsTheValueAndCancelKeepsIt) {
  const std::string a = Write("a.txt", "alpha"), b = Write("b.csv", "1,2"), c = Write("c.png", "png");
  Load("<form id='f'>", "<input type='file' id='one' name='one' accept='.TXT, .csv'>"
                        "<input type='file' id='many' name='many' multiple accept='image/*'>"
                        "<input type='file' id='off' name='off' disabled>"
                        "<button type='button' id='pickOff' onkeydown='off.click()'>pick</button>");
  EXPECT_EQ(Eval(doc.get(), u"[one.value, one.type, typeof one.value].join(',')"), ",file,string");
  Choose(u"one", std::vector<std::string>{a});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, site.owner);
  EXPECT_FALSE(asked[0].multiple);
  EXPECT_EQ(asked[0].filters, (std::vector<std::pair<std::string, std::string>>{{"Accepted files", "*.txt;*.csv"},
                                                                                 {"All files", "*.*"}}));
  EXPECT_EQ(Eval(doc.get(), u"one.value + ' ' + changes.join(' ')"), a + " one=" + a);
  // The same file again is no change; Cancel changes nothing; another file is a change.
  Choose(u"one", std::vector<std::string>{a});
  Choose(u"one", std::nullopt);
  EXPECT_EQ(Eval(doc.get(), u"one.value + ' ' + changes.join(' ')"), a + " one=" + a);
  Choose(u"one", std::vector<std::string>{b});
  EXPECT_EQ(Eval(doc.get(), u"changes.join(' ')"), "one=" + a + " one=" + b);
  // Several files, the value the first; a field without `multiple` keeps only the first given.
  Choose(u"many", std::vector<std::string>{c, a});
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_TRUE(asked[4].multiple);
  EXPECT_EQ(asked[4].filters.front().first, "Image files");
  EXPECT_NE(asked[4].filters.front().second.find("*.png"), std::string::npos);
  EXPECT_EQ(asked[4].filters.back().first, "All files");
  EXPECT_EQ(Eval(doc.get(), u"many.value"), c);
  // A disabled field asks nothing, not even inside the user's key.
  PressOn(u"pickOff");
  EXPECT_EQ(asked.size(), 5u);
}

// Script reads the path and may clear the field, but never names a file; form.reset() clears
// it; click() asks only while the user's own click or key is handled.
TEST_F(FileFields, APageNeverChoosesAFile) {
  const std::string a = Write("a.txt", "alpha");
  Load("<form id='f'>", "<input type='file' id='one' name='one' value='/etc/passwd'>"
                        "<button type='button' id='pick' onkeydown='one.click()'>pick</button>");
  EXPECT_EQ(Eval(doc.get(), u"one.value"), "");
  for (const char16_t* set : {u"one.value = '/etc/passwd'", u"one.value = 'C:\\\\boot.ini'",
                              u"one.setAttribute('value', '/etc/hosts')", u"one.defaultValue = '/etc/hosts'"}) {
    Eval(doc.get(), set);
    EXPECT_EQ(Eval(doc.get(), u"one.value"), "") << Utf16ToUtf8(set);
  }
  // Script's own click asks nothing; inside the user's key it asks.
  answers.push_back(std::vector<std::string>{a});
  Eval(doc.get(), u"one.click(); ''");
  EXPECT_TRUE(asked.empty());
  PressOn(u"pick");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Eval(doc.get(), u"one.value"), a);
  // Another value than "" is refused; "" clears, as does a reset.
  Eval(doc.get(), u"one.value = '/etc/passwd'");
  EXPECT_EQ(Eval(doc.get(), u"one.value"), a);
  Eval(doc.get(), u"one.value = ''");
  EXPECT_EQ(Eval(doc.get(), u"one.value"), "");
  Choose(u"one", std::vector<std::string>{a});
  Eval(doc.get(), u"document.getElementById('f').reset()");
  EXPECT_EQ(Eval(doc.get(), u"one.value"), "");
  EXPECT_EQ(Eval(doc.get(), u"changes.length"), "2");
  // Without a chooser (nobody to ask) the choice counts as cancelled.
  SetPageFileChooser(nullptr);
  PressOn(u"one");
  EXPECT_EQ(Eval(doc.get(), u"one.value"), "");
}

// A multipart form sends each file as a part named by its base name, typed by its extension,
// with its bytes (a NUL and line breaks included); an empty field sends a part without a name
// or bytes. Any other encoding, and a form sent by get, sends the names as values.
TEST_F(FileFields, AFormSendsTheFilesBytesOrTheirNames) {
  const std::string bytes("line one\r\n--not a boundary\0\xff end", 31);
  const std::string a = Write("report.txt", bytes), b = Write("pic.PNG", "\x89PNG"), c = Write("data.xyz", "");
  const std::string fields = "<input name='note' value='hi'><input type='file' id='one' name='one'>"
                             "<input type='file' id='many' name='many' multiple><input type='file' id='none' name='none'>";
  Load("<form id='f' method='post' enctype='multipart/form-data' action='/up'>", fields);
  Choose(u"one", std::vector<std::string>{a});
  Choose(u"many", std::vector<std::string>{b, c});
  Eval(doc.get(), u"document.getElementById('f').submit()");
  ASSERT_EQ(site.posts.size(), 1u);
  EXPECT_EQ(site.posts[0].url, "http://example.test/up");
  const std::vector<Part> want = {
      {"form-data; name=\"note\"", "(none)", "hi"},
      {"form-data; name=\"one\"; filename=\"report.txt\"", "text/plain", bytes},
      {"form-data; name=\"many\"; filename=\"pic.PNG\"", "image/png", "\x89PNG"},
      {"form-data; name=\"many\"; filename=\"data.xyz\"", "application/octet-stream", ""},
      {"form-data; name=\"none\"; filename=\"\"", "application/octet-stream", ""},
  };
  EXPECT_EQ(ParseMultipart(site.posts[0].headers, site.posts[0].body), want) << site.posts[0].body;

  const struct {
    const char* form;
    const char* sent;  // the body, or the address loaded
  } others[] = {
      {"<form id='f' method='post' action='/up'>", "note=hi&one=report.txt&many=pic.PNG&many=data.xyz&none="},
      {"<form id='f' method='post' enctype='text/plain' action='/up'>",
       "note=hi\r\none=report.txt\r\nmany=pic.PNG\r\nmany=data.xyz\r\nnone=\r\n"},
      {"<form id='f' method='get' enctype='multipart/form-data' action='/up'>",
       "http://example.test/up?note=hi&one=report.txt&many=pic.PNG&many=data.xyz&none="},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.form);
    site.posts.clear();
    site.navigated.clear();
    Load(other.form, fields);
    Choose(u"one", std::vector<std::string>{a});
    Choose(u"many", std::vector<std::string>{b, c});
    Eval(doc.get(), u"document.getElementById('f').submit()");
    const std::string sent = !site.posts.empty() ? site.posts[0].body
                             : !site.navigated.empty() ? site.navigated[0]
                                                       : "(nothing)";
    EXPECT_EQ(sent, other.sent);
  }
}

// A file that cannot be read when the form goes (gone since it was chosen, or larger than a
// form sends) keeps the whole form back, and the page's console says why; nothing crashes.
TEST_F(FileFields, AFileThatCannotBeReadKeepsTheFormBack) {
  const std::string a = Write("a.txt", "alpha"), gone = Write("gone.txt", "beta");
  const std::string big = dir.File("big.bin");
  {
    std::ofstream(big, std::ios::binary) << "x";
  }
  // Sparse: as large as the bound and a byte more, without the disk space.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kMostUploadBytes + 1)), 0);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {{gone, "(it is not there)"}, {big, "(it does not fit in the 256 MiB a form sends)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    site.posts.clear();
    console.lines.clear();
    Load("<form id='f' method='post' enctype='multipart/form-data' action='/up'>",
         "<input type='file' id='one' name='one'><input type='file' id='two' name='two'>");
    Choose(u"one", std::vector<std::string>{a});
    Choose(u"two", std::vector<std::string>{c.path});
    if (c.path == gone) std::filesystem::remove(gone);
    Eval(doc.get(), u"document.getElementById('f').submit()");
    EXPECT_TRUE(site.posts.empty());
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0], "error: The form was not sent: the file \"" + c.path + "\" of its field \"two\" could not be read " + c.why + ".");
  }
}

}  // namespace
}  // namespace platform::html
