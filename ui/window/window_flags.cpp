// Definition words and the creation-flag to window-flag map.
#include "ui/window/window_flags.h"

#include <iterator>

#include "core/runtime/scanner.h"

namespace vyr::ui {
namespace {

struct FlagWord {
  const char* word;
  DWORD bit;
};

constexpr FlagWord kWindowWords[] = {
    {"vyr", WB_ALLOWSVYR},           {"allowsrenavigation", WB_ALLOWSRENAVIGATION},
    {"usesplash", WB_USESPLASH},     {"exclusive", WB_EXCLUSIVE},
    {"waitrender", WB_WAITRENDERCOMPLETE}, {"scrollbar", WB_ALLOWSSCROLLBAR},
    {"root", WB_ROOTWINDOW},         {"ownthread", WB_SEPARATEDTHREAD},
    {"top", WB_TOPWINDOW},
};

constexpr FlagWord kFriendWords[] = {
    {"callerfriend", FRIEND_CALLER},
    {"parentfriend", FRIEND_PARENT},
    {"notifyparent", FRIEND_NOTIFYPARENT},
};

// Walks the table rather than the text, so the order and repetition of words do not matter and
// unknown words are ignored. A text naming "top" and "vyr" gives WB_TOPWINDOW | WB_ALLOWSVYR; null
// or empty text gives 0.
template <size_t N>
DWORD ParseWords(const char* text, const FlagWord (&words)[N]) {
  if (!text || !*text) return 0;
  DWORD flags = 0;
  for (const FlagWord& w : words)
    if (FindKeywordInList(text, w.word, false)) flags |= w.bit;
  return flags;
}

struct FlagPair {
  DWORD creation;
  uint32_t window;
};

// A creation flag takes effect as a window flag only through a row here.
constexpr FlagPair kFlagMap[] = {
    {WB_MODAL, WF_MODAL},
    {WB_DONTMOVEFRAME, WF_DONTMOVE},
    {WB_ALLOWSMINIMIZE, WF_MINIMIZE},
    {WB_ALLOWSMAXIMIZE, WF_MAXIMIZE},
    {WB_ALLOWSFULLSCREEN, WF_FULLSCREEN},
    {WB_ALLOWSRESIZEGRIP, WF_RESIZEGRIP},
    {WB_DENYCLOSE, WF_DENYCLOSE},
    {WB_ALLOWSTITLEICON, WF_TITLEICON},
    {WB_SYSTEMAPPWINDOW, WF_APPWINDOW},
};

}  // namespace

DWORD ParseWindowFlags(const char* text) { return ParseWords(text, kWindowWords); }

DWORD ParseWindowFriendFlags(const char* text) { return ParseWords(text, kFriendWords); }

// Creation flags without a row are dropped: WB_MODAL | WB_DENYCLOSE | WB_USESPLASH becomes
// WF_MODAL | WF_DENYCLOSE. The result is built from 0, so it carries no flags from an earlier
// call.
uint32_t ContainerFlagsToWindowFlags(DWORD creationFlags) {
  uint32_t flags = 0;
  for (const FlagPair& pair : kFlagMap)
    if (creationFlags & pair.creation) flags |= pair.window;
  return flags;
}

}  // namespace vyr::ui
