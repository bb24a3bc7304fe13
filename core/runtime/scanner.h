// Text scanners for the container's small languages: quote-aware character search, splitting,
// name(value) command-line options, wildcard filters, keyword lists, the parameter extractor
// the SIP stack reads every header parameter with, escaping, and text-file decoding by
// byte-order mark. Outside input never writes past an output: every output takes its size.
#pragma once

#include <string_view>

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

struct LLHolder;

// Position of the first character of `text` that is in `set` (ASCII case folded unless
// `exact`); with `quoteAware`, characters inside double quotes are passed over.
char* FindUnquotedChar(const char* set, const char* text, bool exact, bool quoteAware);
WCHAR* FindUnquotedCharW(bool exact, const WCHAR* set, const WCHAR* text, bool doubleQuotes, bool singleQuotes);

// Splits at unquoted separators into at most `count` new MemAlloc pieces (the last holds the
// rest). `pieces` and `lengths` are arrays of `count` entries; either may be null, as may any
// entry of `pieces` that is not wanted. Returns the number of pieces made.
int SplitStringArgs(char* text, char separator, size_t extra, int count, char** pieces, int32_t* lengths);

// Reads every "name(value)" option out of the command line (deleting it there) and joins the
// values with one blank into `out` (cut to `outSize`). True when at least one was found.
bool ReadCommandLineOption(char* commandLine, const char* name, char* out, size_t outSize);
// True for a word of the command line that asks the running copy of the application to end:
// "/exit" or "/exit=N" (quotes around it allowed). Such a word is never the loader.
bool IsExitSwitch(std::string_view word);
// The same, then the definition value "arguments.<name>", when `definitions` holds it,
// replaces the output.
bool ReadCommandLineOptionWithOverride(char* out, size_t outSize, const char* name, char* commandLine,
                                       LLHolder* definitions);

constexpr DWORD WILDCARD_EXACT_CASE = 0x1;
constexpr DWORD WILDCARD_NAME_HAS_WILDCARDS = 0x2;
// Copies at most outSize - 1 bytes of `from` and terminates.
void CopyCutText(char* out, size_t outSize, const char* from, size_t n);

bool MatchWildcard(const char* pattern, const char* name, DWORD flags);
bool MatchWildcardList(const char* list, const char* name, DWORD flags);

// Just after the keyword when its first occurrence stands as a whole item of the list, else null.
const char* FindKeywordInList(const char* list, const char* keyword, bool exact);
bool IsWordInWideList(const WCHAR* list, const WCHAR* word);

constexpr DWORD EPV_EXACT_NAME = 0x1;
constexpr DWORD EPV_CUT = 0x2;
constexpr DWORD EPV_WHOLE_NAME = 0x4;
constexpr DWORD EPV_QUOTES = 0x8;
constexpr DWORD EPV_TIDY = 0x10;
constexpr DWORD EPV_FOUND = 0x1;            // in the found flags: the name was present
constexpr DWORD EPV_VALUE_CUT = 0x80000000; // in the found flags: the value was cut to the output size
// Reads the value of parameter `name` (or, without a name, from the text start). The value is
// copied into `value` (at most `valueSize` - 1 characters, always terminated). Returns the
// position just after the value; the text start when the name is missing.
char* ExtractParameterValue(char* text, const char* name, char* value, size_t valueSize, const char* skipSet,
                            const char* terminatorSet, DWORD flags, DWORD* found);

// Escaping of \ CR LF TAB " ' for the macro expander. With `countOnly`, the number of such
// characters; otherwise escapes them in place and returns 0, or -1 (unchanged) when the result
// would not fit `bufferSize`.
int EscapeText(char* text, bool countOnly, size_t bufferSize);

// Text kinds of loaded text files.
constexpr DWORD TEXT_KIND_UTF8_BOM = 0x80000002;
constexpr DWORD TEXT_KIND_UTF16LE_BOM = 0x80000004;
constexpr DWORD TEXT_KIND_UTF16_GUESSED = 4;
constexpr DWORD TEXT_KIND_OTHER = 0;
// Replace the MemAlloc buffer by the text in the target encoding; `size` (bytes, without the
// terminator) is read as the input length and receives the result length.
DWORD DecodeTextToWide(uint8_t** buffer, int32_t* size);
DWORD DecodeTextToUtf8(uint8_t** buffer, int32_t* size);
DWORD DecodeTextToAnsi(uint8_t** buffer, int32_t* size);

// Style and element parameters written as a name, the first character of the format (e.g. '=')
// and a value. Formats: "=%s" (a wide text into `out`, `outCount` characters; a value in double
// quotes is taken whole, quotes included), "=%d" (int32_t), "=%u" and "=%x" (uint32_t), "=%lf"
// (double). The name counts at the text start or after a tab, CR, LF, blank, ',' or ';'.
// 1 when a value was read.
int ScanWideParameter(const WCHAR* text, const char* format, void* out, size_t outCount, const WCHAR* name);
