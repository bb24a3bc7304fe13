// The system routines of the container's script methods: the CSV field reader and the word
// search over wide text, location markers, the PATH editor, synthetic keys and mouse buttons,
// the key wait on an injected clock, thunk records with their event, and the machine id.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/files.h"
#include "core/runtime/records.h"
#include "core/runtime/thunk_data.h"
#include "core/system_integration.h"
#include "platform/env.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/input.h"

namespace {

std::u16string W(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return out;
}

std::string Narrow(const WCHAR* s) {
  std::string out;
  while (s != nullptr && *s) out.push_back(static_cast<char>(*s++));
  return out;
}

}  // namespace

TEST(CsvField, QuotedAndPlainFieldsAreReadAsWritten) {
  struct Case {
    const char* text;
    const char* field;
    int endsAt;  // offset of the delimiter or line end returned; -1: end of text
  } cases[] = {
      {"\"a\"\"b\",next", "a\"b", 6},
      {"plain,x", "plain", 5},
      {"last", "last", -1},
      {"line\r\nnext", "line", 4},
      {"\"a,b\",c", "a,b", 5},
      {"ab\"c\",d", "ab\"c\"", 5},  // a quote inside an unquoted field is a character
      {",", "", 0},
      {"\"open", "open", -1},
      {"", "", -1},
  };
  for (const Case& c : cases) {
    std::u16string text = W(c.text);
    WCHAR* field = nullptr;
    size_t capacity = 0;
    const WCHAR* end = ReadCSVFieldW(&field, text.c_str(), u',', &capacity);
    EXPECT_EQ(Narrow(field), c.field) << c.text;
    EXPECT_EQ(end == nullptr ? -1 : static_cast<int>(end - text.c_str()), c.endsAt) << c.text;
    MemFree(field);
  }
  // A field longer than the buffer grows it by whole steps and loses nothing.
  std::u16string longText(3000, u'x');
  longText += u";rest";
  WCHAR* field = nullptr;
  size_t capacity = 0;
  const WCHAR* end = ReadCSVFieldW(&field, longText.c_str(), u';', &capacity);
  EXPECT_EQ(std::u16string(field).size(), 3000u);
  EXPECT_EQ(capacity % 1024, 0u);
  EXPECT_EQ(end, longText.c_str() + 3000);
  MemFree(field);
}

// Texts from pages and files: stray, doubled and unterminated quotes, bare line ends and lone
// markers. Every parser stays within the text, returns a place inside it and never makes up
// characters that were not there.
TEST(HostileText, CsvSearchAndLocationParsersStayWithinTheirInput) {
  const char* texts[] = {
      "\"", "\"\"", "\"\"\"", "\"\"\"\"x", "a\"", "\"a\"\"", "\r", "\n\n", ",,,", "\"\r\n\"",
      "#", "#{", "#{}", "}#{", "#{#{}}", "\\#", "#\\", "a#b\\#{c", "\\\\#{\"}\"}", "#{x\\y}\\z",
  };
  for (const char* t : texts) {
    std::u16string text = W(t);
    WCHAR* field = nullptr;
    size_t capacity = 0;
    const WCHAR* end = ReadCSVFieldW(&field, text.c_str(), u',', &capacity);
    if (end != nullptr) {
      EXPECT_TRUE(end >= text.c_str() && end < text.c_str() + text.size()) << t;
      EXPECT_TRUE(*end == u',' || *end == u'\r' || *end == u'\n') << t;
    }
    ASSERT_NE(field, nullptr) << t;
    EXPECT_LE(std::u16string(field).size(), text.size()) << t;
    MemFree(field);
    for (const char* word : {"\"", "\"\"", "#{", "a", "\\"}) {
      std::u16string w = W(word);
      for (int mode = 0; mode < 4; mode++) {
        const WCHAR* found = FindTextW(text.c_str(), w.c_str(), mode & 1, mode & 2);
        if (found != nullptr) {
          EXPECT_TRUE(found >= text.c_str() && found + w.size() <= text.c_str() + text.size()) << t << " / " << word;
        }
      }
    }
    // The marker remover only ever shortens the text.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", t);
    EXPECT_EQ(StripLocationMarker(buffer), 1) << t;
    EXPECT_LE(std::strlen(buffer), std::strlen(t)) << t;
  }
}

TEST(FindTextW, QuotesAndCaseAreHonoured) {
  struct Case {
    const char* text;
    const char* word;
    bool outsideQuotes;
    bool caseSensitive;
    int at;  // -1: not found
  } cases[] = {
      {"say \"hello\" hello", "hello", true, true, 12},
      {"say \"hello\" hello", "hello", false, true, 5},
      {"say \"HELLO\" Hello", "hello", true, false, 12},
      {"say \"HELLO\" Hello", "hello", false, false, 5},
      {"say \"hello\"", "hello", true, true, -1},
      {"Hello", "hello", false, true, -1},
      {"hel", "hello", true, false, -1},
  };
  for (const Case& c : cases) {
    std::u16string text = W(c.text), word = W(c.word);
    const WCHAR* found = FindTextW(text.c_str(), word.c_str(), c.outsideQuotes, c.caseSensitive);
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - text.c_str()), c.at) << c.text << " / " << c.word;
  }
  EXPECT_EQ(FindTextW(nullptr, u"x", true, true), nullptr);
}

TEST(LocationMarker, FragmentsAndMarkersAreCutBeforeComparing) {
  struct Case {
    const char* location;
    const char* stripped;
  } cases[] = {
      {"C:\\app\\page.html#{state}", "C:\\app\\page.html"},
      {"C:\\app\\page.html#{state}?x", "C:\\app\\page.html?x"},
      {"C:\\a#b\\page.html", "C:\\a#b"},
      {"C:\\app\\page.html", "C:\\app\\page.html"},
  };
  for (const Case& c : cases) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s", c.location);
    EXPECT_EQ(StripLocationMarker(buffer), 1);
    EXPECT_STREQ(buffer, c.stripped) << c.location;
  }
  char empty[1] = {0};
  EXPECT_EQ(StripLocationMarker(empty), 0);
}

TEST(PathVariable, FoldersAreAddedOnceAndRemovedExactly) {
  char saved[8192] = {0};
  DWORD had = GetEnvironmentVariableA("PATH", saved, sizeof saved);
  struct Step {
    const char* before;
    const char* file;
    bool add;
    const char* after;
  } steps[] = {
      {"C:\\bin", "C:\\tools\\x.exe", true, "C:\\bin;C:\\tools"},
      {"C:\\bin;C:\\TOOLS", "C:\\tools\\x.exe", true, "C:\\bin;C:\\TOOLS"},  // already there, any case
      {"C:\\bin;C:\\tools;C:\\more;C:\\tools", "C:\\tools\\x.exe", false, "C:\\bin;C:\\more"},
      {"C:\\tools;C:\\bin", "C:\\tools\\x.exe", false, "C:\\tools;C:\\bin"},  // first: no ";" before it
      {"C:\\bin;C:\\TOOLS", "C:\\tools\\x.exe", false, "C:\\bin;C:\\TOOLS"},  // removal keeps case
      // Only whole entries count: a longer folder that starts with the same text is another one.
      {"C:\\bin;C:\\toolsets;C:\\tools\\sub", "C:\\tools\\x.exe", false, "C:\\bin;C:\\toolsets;C:\\tools\\sub"},
      {"C:\\bin;C:\\toolsets;C:\\tools", "C:\\tools\\x.exe", false, "C:\\bin;C:\\toolsets"},
      {"C:\\bin;C:\\toolsets", "C:\\tools\\x.exe", true, "C:\\bin;C:\\toolsets;C:\\tools"},
      {"C:\\old\\C:\\tools", "C:\\tools\\x.exe", true, "C:\\old\\C:\\tools;C:\\tools"},
      {"C:\\bin;;C:\\tools;", "C:\\tools\\x.exe", false, "C:\\bin;;"},
  };
  for (const Step& s : steps) {
    SetEnvironmentVariableA("PATH", s.before);
    EXPECT_EQ(EditPathVariable(s.file, s.add), 1);
    char now[256] = {0};
    GetEnvironmentVariableA("PATH", now, sizeof now);
    EXPECT_STREQ(now, s.after) << s.before << " " << s.file;
  }
  SetEnvironmentVariableA("PATH", had > 0 ? saved : nullptr);
}

TEST(Input, KeysCarryScanCodesAndTheExtendedFlag) {
  platform::user::ResetInput();
  struct Case {
    BYTE key;
    bool down;
    BYTE scan;
    DWORD flags;
  } cases[] = {
      {'A', true, 0x1E, 0},
      {'A', false, 0x1E, KEYEVENTF_KEYUP},
      {VK_LEFT, true, 0x4B, KEYEVENTF_EXTENDEDKEY},
      {VK_DELETE, false, 0x53, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP},
      {VK_INSERT, true, 0x52, KEYEVENTF_EXTENDEDKEY},
      {VK_RETURN, true, 0x1C, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SendKeyEvent(c.down, c.key), 1);
  auto events = platform::user::TakeKeyEvents();
  ASSERT_EQ(events.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < events.size(); i++) {
    EXPECT_EQ(events[i].virtualKey, cases[i].key) << i;
    EXPECT_EQ(events[i].scanCode, cases[i].scan) << i;
    EXPECT_EQ(events[i].flags, cases[i].flags) << i;
  }
  // The primary button is the left one unless the buttons are swapped.
  platform::user::SetKeyDown(VK_LBUTTON, true);
  EXPECT_EQ(IsPrimaryMouseButtonDown(), 1);
  EXPECT_EQ(IsSecondaryMouseButtonDown(), 0);
  platform::user::SetMouseButtonsSwapped(true);
  EXPECT_EQ(IsPrimaryMouseButtonDown(), 0);
  EXPECT_EQ(IsSecondaryMouseButtonDown(), 1);
  platform::user::ResetInput();
}

namespace {
platform::ManualClock* g_clock = nullptr;
int g_pauses = 0;
void AdvanceInsteadOfSleeping(DWORD ms) {
  g_pauses++;
  g_clock->AdvanceMs(ms);
  if (g_pauses == 3) platform::user::SetKeyDown('Q', true);
}
}  // namespace

TEST(Input, KeyWaitEndsOnTheKeyOrTheTimeOutAcrossTheTickWrap) {
  platform::ManualClock clock(0xFFFFFFFFull - 15);  // the tick count wraps during the wait
  platform::ScopedClockOverride use(&clock);
  g_clock = &clock;
  VYRSetRetrySleep(AdvanceInsteadOfSleeping);
  platform::user::ResetInput();
  g_pauses = 0;
  EXPECT_EQ(WaitForKeyDown(0, 100), 1);  // no key: the whole time
  EXPECT_EQ(g_pauses, 10);
  platform::user::ResetInput();
  g_pauses = 0;
  EXPECT_EQ(WaitForKeyDown('Q', 1000), 1);  // pressed during the third pause
  EXPECT_EQ(g_pauses, 3);
  VYRSetRetrySleep(nullptr);
  platform::user::ResetInput();
}

TEST(ThunkData, TheRecordOwnsItsEvent) {
  VYRTHUNKDATA* data = NewThunkData(nullptr, true);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->event, nullptr);
  EXPECT_EQ(WaitForSingleObject(data->event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(data->event);
  EXPECT_EQ(WaitForSingleObject(data->event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  for (DWORD w : data->state) EXPECT_EQ(w, 0u);
  ThunkDataDelete(data);
  WCHAR* wide = AllocWideBuffer(5);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(MemSize(wide), 12u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(wide[i], 0);
  MemFree(wide);
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(ReleaseAndCloseMutex(mutex), 1);
}

TEST(Machine, IdJoinsTheAdapterAndTheVolumeSerial) {
  char adapter[17];
  GetAdapterAddressText(adapter);
  ASSERT_EQ(std::strlen(adapter), 16u);
  for (char c : std::string(adapter)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c));
  std::string id;
  ASSERT_EQ(GetMachineIdText(&id), 1);
  ASSERT_EQ(id.size(), 25u);
  EXPECT_EQ(id.substr(0, 17), std::string(adapter) + ".");
  // Facilities this desktop lacks answer as an absent system.
  ProcessEnumAPI api{};
  EXPECT_EQ(BindProcessEnumAPI(&api) & 0xFF, 1u);
  EXPECT_EQ(api.state, 0u);
  UnbindProcessEnumAPI(&api);
  EXPECT_EQ(api.psapiBound, 0);
  char name[64], domain[64];
  EXPECT_EQ(GetProcessAccountName(name, sizeof name, domain, sizeof domain), 1);
  EXPECT_GT(std::strlen(name), 0u);
}
