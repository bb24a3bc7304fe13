/*
 * Checks an edit control from the outside: its text is set at creation or typed with WM_CHAR, and
 * read back with WM_GETTEXT. Password fields answer such a read with nothing unless a guard object
 * for that window is alive on the reading thread. The typing test runs as one sequence in which
 * each step starts from the text and selection the previous one left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/user/controls.h"

namespace {

// The parent is an ordinary button window: these tests look at the edit itself, so nothing has to
// record the parent's messages.
class EditFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    parent = CreateWindowExA(0, "BUTTON", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override { DestroyWindow(parent); }
  HWND Make(DWORD style, const char* text) {
    return CreateWindowExA(0, "EDIT", text, WS_CHILD | style, 0, 0, 100, 20, parent,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(5012)), nullptr, nullptr);
  }
  static std::string Read(HWND edit) {
    // The result is cut to the length the control returns. A refused read therefore gives an empty
    // string whatever the buffer holds.
    char buffer[64] = "unchanged";
    const LRESULT n = SendMessageA(edit, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
    return std::string(buffer, static_cast<size_t>(n));
  }
  HWND parent = nullptr;
};

TEST_F(EditFixture, PasswordTextOnlyThroughTheReadGuard) {
  HWND plain = Make(0, "abc");
  HWND secret = Make(ES_PASSWORD, "s3cr3t");
  EXPECT_EQ(Read(plain), "abc");
  EXPECT_EQ(Read(secret), "");
  // The old magic property opens nothing.
  SetPropA(secret, "PASSWORDMAGICNUMBER", reinterpret_cast<HANDLE>(0x4E6A));
  EXPECT_EQ(Read(secret), "");
  {
    // Opens the one field named here until the end of the block. The read after the block shows
    // that it closes again.
    platform::user::PasswordReadGuard guard(secret);
    EXPECT_EQ(Read(secret), "s3cr3t");
    // The guard belongs to this thread: a read sent from another thread gets nothing.
    std::atomic<bool> done{false};
    // Starts at -1 so that the 0 checked later must have come from the control.
    LRESULT otherLength = -1;
    std::thread reader([&] {
      char buffer[16] = "x";
      otherLength = SendMessageA(secret, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
      done = true;
    });
    MSG msg;
    // A message sent from another thread is handled while this thread, the window's owner,
    // retrieves messages. Joining without this loop would leave both threads waiting for each
    // other.
    while (!done)
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    reader.join();
    // Read after the join, so the other thread's write is complete and needs no lock.
    EXPECT_EQ(otherLength, 0);
  }
  EXPECT_EQ(Read(secret), "");
}

TEST_F(EditFixture, TypingReplacesTheSelection) {
  HWND edit = Make(0, "hello");
  SendMessageA(edit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
  // Both start at 9, a value the five-character text cannot give, to show that EM_GETSEL writes
  // them.
  DWORD start = 9, end = 9;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u);
  // 'o' replaces the five selected characters, and 'l' and 'a' then go in at the caret. The cast
  // keeps bytes from 0x80 up from turning into huge values.
  for (char c : std::string("ola")) SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
  EXPECT_EQ(Read(edit), "ola");
  // Character 8 is backspace and removes the 'a' before the caret.
  SendMessageA(edit, WM_CHAR, 8, 0);
  EXPECT_EQ(Read(edit), "ol");
  SendMessageA(edit, EM_SETSEL, 1, 0);  // reversed ends are ordered
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 1u);
  // The selection 0 to 1 covers the 'o' of "ol", so typing 'b' gives "bl".
  SendMessageA(edit, WM_CHAR, 'b', 0);
  EXPECT_EQ(Read(edit), "bl");
  HWND locked = Make(ES_READONLY, "fixo");
  SendMessageA(locked, WM_CHAR, 'x', 0);
  EXPECT_EQ(Read(locked), "fixo");
}

}  // namespace
