// Work the thread's pages ask for that must wait until their scripts have returned (a
// navigation a script asked for, the load events of pictures): run from the thread's message
// loop, as a turn of its own, once no script runs. Each piece belongs to an owner (a browser, a
// document), which takes what it left waiting back when it goes.
#pragma once

#include <cstddef>
#include <functional>

namespace platform::html {

// Adds `run` for `owner`; with `once`, not when the owner already has work waiting.
void DeferToNextTurn(const void* owner, std::function<void()> run, bool once = false);
// The pieces `owner` has waiting.
size_t DeferredFor(const void* owner);
// Drops what `owner` has waiting.
void ForgetDeferred(const void* owner);
// Runs what waits now, oldest first; what that adds waits for the next turn. Unless a script
// still runs (a dialog's loop brought the thread here): then it all waits for that script.
// Runs by itself from the thread's message loop; tests without one call it.
void RunDeferredWork();

}  // namespace platform::html
