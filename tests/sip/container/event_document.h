// A minimal script document for the event tests: a window on the creating thread that serves
// posted script calls, a document engine, and its registered container.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/html/script_engine.h"
#include "script/script_container.h"

class EventDocument {
 public:
  EventDocument();
  ~EventDocument();
  HRESULT Run(const char16_t* code);
  std::u16string RunText(const char16_t* code);

  HWND window = nullptr;
  std::unique_ptr<platform::html::ScriptEngine> engine;
  VYRContainerRef container;
};

// Dispatches this thread's messages until `done`; the setter posts WM_APP to wake this thread.
void PumpMessagesUntil(const std::atomic<bool>& done);
// Wakes the thread `threadId` that pumps in PumpMessagesUntil.
void WakeThread(DWORD threadId);
DWORD CurrentThread();

// A bare native script object (expandos allowed), one reference for the caller.
IDispatch* MakeScriptObject();
// The text value of `object`'s member `name`, empty when there is none.
std::u16string ReadTextMember(IDispatch* object, const char16_t* name);

// The document above with the script namespace's classes reachable, as on a page.
class PageDocument : public EventDocument {
 public:
  PageDocument();
};
