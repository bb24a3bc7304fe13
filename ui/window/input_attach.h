// Joining the input of two container windows' threads: a window record remembers the window
// whose thread its own thread is joined to, so that a new join first undoes the old one.
#pragma once

#include "platform/user/user.h"

namespace vyr::ui {

// Needs A's window record (else 0). An attachment A remembers is undone first; then, when B
// is given, A's and B's threads are joined (attach) or separated when they differ, and B is
// remembered while joined. `a` null: the calling thread's. Returns 1.
int AttachWindowInput(HWND a, HWND b, bool attach);
// Separates the threads of A (null: the calling thread) and B when they differ; 1.
int DetachThreadInputs(HWND a, HWND b);

}  // namespace vyr::ui
