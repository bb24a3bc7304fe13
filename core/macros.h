// Application macros: words between percent signs replaced by process-wide values, such as
// the application's name or the container's version, in texts of the application and of the
// fatal-error box.
#pragma once

#include <string>

#include "platform/types.h"

constexpr DWORD VYRMACRO_BUILTIN = 4;
constexpr DWORD VYREXPAND_BUILTIN_ONLY = 8;

// Defines, replaces ("name" or "%name%") or removes ("-name") a macro; "!name" marks a
// built-in. 0 for an empty name.
int DefineMacro(const char* name, const char* value);
// Replaces every defined macro: "%%key%%" by the script-escaped value, "#%key%" by the value
// in lower case, "%key%" by the value.
std::string ExpandMacros(const std::string& text, DWORD flags = 0);
// Escapes a text for a script string literal (\\, \r, \n, \t, \", \').
std::string ScriptEscape(const std::string& text);
// Splits the version text and defines the application macros.
void DefineApplicationMacros(const std::string& applicationName, const std::string& versionText);
// "en-US" or "pt-BR" and its language id.
std::string ApplicationLanguage();
DWORD ApplicationLanguageId();
