// Whether a heap's own code is on the calling thread's stack now: what must not be freed
// before that code has returned.
#pragma once

namespace platform::html {

class ScriptEngine;

// True while code of `engine` runs on the calling thread (at any depth, also under code of
// another heap that called into it).
bool EngineRunsOnThread(const ScriptEngine* engine);

}  // namespace platform::html
