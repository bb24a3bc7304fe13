// The splash of a container: while its page loads, the container's browser window is hidden
// and the film strip its skin names as splash plays in two static controls (ids 2002 and
// 2003) that a thread of their own creates, animates and destroys, so that the animation runs
// on while the container's UI thread is busy.
#pragma once

#include <cstddef>

#include "platform/user/user.h"

namespace vyr::ui {

constexpr int kSplashBackgroundId = 2002;
constexpr int kSplashAnimationId = 2003;

// Hides the browser under the host window and starts the splash thread. 1 when the thread
// started; 0 without a skinned container, while a splash runs, or without a usable strip
// (a missing image, a frame size or frame rate of 0 or less); the browser then stays hidden
// until EndSplashWindow.
int StartSplashWindow(HWND host);
// Covers the host with the background control and places the animation inside it: at the
// skin's splash position, centred on an axis whose position is negative. A host smaller than
// the animation leaves both where they are. 0 without a skinned container, else 1.
int PositionSplash(HWND host);
// Ends a running splash (its controls go on the splash thread, with the motion) and shows
// the browser again. Always 1.
int EndSplashWindow(HWND host);

// Splash threads that have not ended yet.
size_t RunningSplashThreads();

}  // namespace vyr::ui
