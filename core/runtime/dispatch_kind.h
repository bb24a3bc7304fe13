// Telling script objects apart: an HTML element, one of the container's own script objects
// (which answer a per-run private interface id), or anything else. Only QueryInterface is asked;
// every interface obtained is released again.
#pragma once

#include "platform/guid.h"
#include "platform/variant.h"

// {3050F1FF-98B5-11CF-BB82-00AA00BDCE0B}
inline constexpr IID IID_IHTMLElement = {0x3050F1FF, 0x98B5, 0x11CF,
                                         {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};

// The container's private class id: made once per run with CoCreateGuid on first use (hosting
// start calls it early), the same value for the rest of the run.
const GUID& ContainerScriptClassId();

enum DispatchKind : int { kDispatchOther = 0, kDispatchHtmlElement = 1, kDispatchContainerObject = 2 };

// For VT_DISPATCH only (anything else, or a null object, is kDispatchOther).
int ClassifyDispatchVariant(VARIANT v);
