// A minimal container for the runtime's tests: a window on the creating thread whose procedure
// serves posted script calls, a document engine, and the container record that delivery and the
// namespace read. Also a small native class "VYRTestThing" with a method, a value member and an
// expando-friendly table, published through the namespace's class table.
#pragma once

#include <memory>
#include <string>

#include "platform/html/script_engine.h"
#include "script/script_container.h"

class TestDocument {
 public:
  explicit TestDocument(DWORD windowFlags = WB_ALLOWSVYR, bool registerNamespace = true);
  ~TestDocument();
  // Closes the document early (unregisters the container, drops the engine).
  void Close();

  HRESULT Run(const char16_t* code, VARIANT* result = nullptr);
  std::u16string RunText(const char16_t* code);
  int RunInt(const char16_t* code);

  HWND window = nullptr;
  std::unique_ptr<platform::html::ScriptEngine> engine;
  VYRContainerRef container;
};

// Dispatches this thread's messages until `done` is true; the thread that sets it must post
// WM_APP to this thread afterwards to wake it.
void PumpUntil(const std::atomic<bool>& done);
