// Unguessable values for the SIP stack (tags, branches, Call-IDs, cnonces) from the system's
// CSPRNG. Tests may install their own source; product code never seeds anything.
#pragma once

#include <cstddef>
#include <string>

using SIPRandomFill = void (*)(void* buffer, size_t size);

// Fills `buffer` from the current source.
void SIPRandomBytes(void* buffer, size_t size);
// Replaces the source (null restores the system CSPRNG).
void SIPSetRandomSource(SIPRandomFill fill);
// A new version-4 GUID in its braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string SIPNewGuidText();
