// The small classes of the namespace that live with the runtime: "VYRBinary", "VYRCCGlobal"
// (one process-wide member table behind every instance), "VYREcho" and "VYRPrompt" over the
// container's message box, and the result-text parsers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "script/dispatch_ex.h"

// The container's message box as the alert and prompt objects use it: `value` is the button
// set word, `field` the input field description (empty for none); `answer` receives the field's
// text. Returns the button pressed (1 for OK).
using VYRScriptMessageBoxFn = int (*)(HWND owner, const std::string& text,
                                      const std::string& caption, uint32_t value, uint32_t flags,
                                      const std::string& field, std::string* answer);
void VYRSetScriptMessageBoxHandler(VYRScriptMessageBoxFn handler);
bool VYRScriptMessageBoxHandlerInstalled();
// Shows a box through the installed handler (the platform's plain box without one); the page
// dialogs (alert, confirm, prompt) use it as "VYREcho" and "VYRPrompt" do.
// The input field of a prompt box with its initial text.
std::string VYRPromptFieldDescription(const std::string& defaultText);
int VYRShowScriptMessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t value,
                            uint32_t flags, const std::string& field, std::string* answer);

// The loader path that "VYRCCGlobal" reports (chosen at start-up).
void VYRSetScriptLoaderPath(const std::string& path);
// The process-wide table shared by every "VYRCCGlobal" object.
MemberTableRef VYRCCGlobalTable();

// "Lock" (1), "TryLock" (2) and "Release" (3) of objects that lend script their member table's
// lock. `held` counts the locks this object took, so an unmatched "Release" never unlocks
// another caller's lock; `VYRTableLockReleaseAll` gives back what a dying object still holds.
void VYRRegisterTableLockMembers(CVYRDispatchEx* object);
void VYRTableLockMember(CVYRDispatchEx* object, DISPID id, int* held, VARIANT* result);
void VYRTableLockReleaseAll(CVYRDispatchEx* object, int* held);

int ParseResultCodeText(CVYRDispatchEx* result, const char* text);
int ParseHeaderLines(bool skipFirstLine, const char* text, CVYRDispatchEx* result,
                     std::vector<std::pair<std::string, std::string>>* list);
