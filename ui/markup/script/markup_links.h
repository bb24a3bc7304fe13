// The link handlers of drawn markup: a "js:" or "javascript:" link runs the rest of its target in
// the page of the clicked window's container; an "http:", "https:", "mailto:" or "www." link is
// handed to the desktop's opener as one argument (never through a shell). Other targets were
// already refused by the renderer.
#pragma once

#include <string>
#include <vector>

#include "platform/user/user.h"

// What the opener is given for a web or mail target ("www." addresses become "http://www.");
// empty for a target that must not be handed over (control characters, blanks, a leading '-').
std::string MarkupExternalAddress(const std::string& target);

// Starts the desktop's opener with argv; replaceable for tests. True when it started.
using MarkupOpenerFn = bool (*)(const std::vector<std::string>& argv);
void SetMarkupOpenerForTesting(MarkupOpenerFn opener);

// Installs both handlers into the renderer (start-up calls it once).
void VYRInstallMarkupLinkHandlers();
