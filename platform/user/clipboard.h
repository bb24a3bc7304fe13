// The clipboard as other programs on the display offer it: while the presenter shows windows
// on an X display, the CLIPBOARD selection is asked for its text (as UTF8_STRING) and the
// answer is awaited for a bounded time, so a program that owns the selection and never answers
// cannot stall a window's thread. Headless there is no clipboard: it holds nothing. Text a
// window puts on the clipboard makes this process the selection's owner, answering other
// programs' requests for it from the presenter's event thread until another owner takes it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/user/user.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_OEMTEXT = 7;
constexpr UINT CF_UNICODETEXT = 13;

// TRUE for the text formats while the selection's owner hands over text.
BOOL IsClipboardFormatAvailable(UINT format);

namespace platform::user {

// How long a window's thread waits for the selection's owner to answer.
constexpr DWORD kClipboardAnswerMs = 1000;
// Largest clipboard text taken (a larger one, or one sent in pieces, is refused).
constexpr size_t kClipboardTextMax = 1u << 20;

// The selection's text in UTF-8; false without a display, without an owner, when the owner
// offers no text or does not answer in time.
bool ReadClipboardText(std::string* utf8);

// Puts the text (UTF-8) on the display's clipboard; false without a display or for a text
// larger than kClipboardTextMax or than one answer to a requestor can carry.
bool WriteClipboardText(const std::string& utf8);

}  // namespace platform::user
