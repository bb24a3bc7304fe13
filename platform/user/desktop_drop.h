// Files dragged onto a shown window from other programs on the display. The presenter speaks
// the display's drag protocol; the window's own thread hears the drag entering, moving,
// leaving and dropping through the one handler that the drop targets install, and its answer
// is the drop effect. Dropped data is a list of local files only, bounded in size; a list
// that is malformed or names anything else is refused as a whole, so nothing is half-dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user/user.h"

namespace platform::user {

enum class DesktopDragEvent { kEnter, kOver, kLeave, kDrop };

struct DesktopDrag {
  DesktopDragEvent event = DesktopDragEvent::kLeave;
  HWND window = nullptr;   // the top-level window the pointer is over
  POINT screen{};          // the pointer, in screen coordinates
  DWORD keyState = 0;      // OLE key state: the left button while dragging, none at the drop
  DWORD effects = 0;       // the effects the other program allows (copy 1, move 2, link 4)
  const std::vector<std::string>* files = nullptr;  // kDrop: Windows paths, in list order
};

// Runs on the window's thread; answers the chosen effect (0 refuses). A null handler refuses
// every drag.
using DesktopDropHandler = std::function<DWORD(const DesktopDrag&)>;
void SetDesktopDropHandler(DesktopDropHandler handler);

// Largest dropped list text read from the other program.
constexpr size_t kUriListMax = 1u << 20;
// Names are handed on as DROPFILES does: ANSI, at most 259 characters, and the names with
// their NULs and the closing NUL fit in 0x40001 bytes.
constexpr size_t kDroppedNameMax = 259;
constexpr size_t kDroppedListMax = 0x40001;

// The local files of a "text/uri-list" (lines ended by CR LF or LF, '#' comment lines): each
// "file:" URI with no host or "localhost" becomes its Windows path. False, with nothing
// kept, for a list without files, with any other URI, a bad escape, a control character, a
// relative path, a name the ANSI code page cannot spell or a name or list beyond the bounds.
bool ParseFileUriList(std::string_view text, std::vector<std::string>* paths);

}  // namespace platform::user
