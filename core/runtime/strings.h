// The container's string library: conversions between ANSI (code page 1252), UTF-16 and UTF-8,
// bounded copies, searching, in-place trimming and replacing, heap duplicates and formatted
// texts, and number, duration and date texts. Every routine that lengthens a text in place
// takes the buffer's size and refuses (returns its failure value, text unchanged) rather than
// write past it. New texts are MemAlloc blocks; the caller frees them with MemFree.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/time.h"
#include "platform/types.h"

// ---- conversions (a null source gives null) ----
WCHAR* AnsiToWide(const char* text, size_t extra = 0);
char* WideToAnsi(const WCHAR* text, size_t extra = 0);
char* WideToAnsiCounted(const WCHAR* text, int32_t* length, size_t extra = 0);
char* WideToUtf8(const WCHAR* text, int32_t* length, size_t extra = 0);
WCHAR* Utf8ToWide(const char* text, int32_t* count);
char* Utf8ToAnsi(const char* text, int32_t* length);
char* AnsiToUtf8(const char* text, int32_t* length, size_t extra = 0);
// Into the caller's buffer (cleared first); the text is cut to fit, always terminated.
char* WideToAnsiBuffer(size_t bufferSize, const WCHAR* text, char* buffer);
size_t WideLength(const WCHAR* text);

// ---- copying and duplication ----
// Copies at most n characters and terminates at min(length, n); the buffer needs n + 1.
char* SafeCopyString(size_t n, char* buffer, const char* text);
WCHAR* SafeCopyWideString(const WCHAR* text, WCHAR* buffer, size_t n);
// Inserts `insert` in front of the buffer's text; null when it would not fit `bufferSize`.
char* PrependString(const char* insert, char* buffer, size_t bufferSize);
WCHAR* PrependWideString(const WCHAR* insert, WCHAR* buffer, size_t bufferCount);
void RemoveFirstChar(char* text);
char* DuplicateString(const char* text, size_t extra = 0);
WCHAR* DuplicateWideString(const WCHAR* text, size_t extra = 0);
void* DuplicateBytes(const void* bytes, size_t n);
// Appends the decimal text of `value`; 0 (unchanged) when it would not fit `bufferSize`.
int AppendDecimal(char* buffer, size_t bufferSize, int32_t value);
// In a growable MemAlloc text of `*length` bytes: replaces `oldLength` bytes at `offset` by the
// first `newLength` bytes of `newText`, growing the block when needed; returns the offset just
// after the inserted text, or -1 when the range lies outside the text.
int32_t ReplaceStringRange(char** text, int32_t* length, const char* newText, int32_t oldLength,
                           int32_t newLength, int32_t offset);
char* FormatHeapString(size_t extra, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* FormatHeapStringV(size_t extra, const char* format, va_list args);
std::string FormatStdString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "%d.%d.%d.%d" of an IPv4 address held in network byte order (first byte first).
std::string FormatIPAddress(uint32_t networkOrderAddress);

// ---- searching ----
const char* FindSubstring(const char* needle, const char* text);
const char* FindSubstringNoCase(const char* text, const char* needle);
const WCHAR* FindWideSubstringNoCase(const WCHAR* text, const WCHAR* needle);
const char* FindLastSubstring(const char* text, const char* needle, bool exact);
// First occurrence found by locating the needle's first character (quote-aware on request:
// stretches in double quotes are passed over) and comparing the rest.
const char* FindText(const char* text, const char* needle);
const char* FindTextNoCase(const char* text, const char* needle, bool quoteAware);
const char* FindChar(char c, const char* text, bool exact);
const char* FindNthChar(const char* text, char c, int n, bool exact);
const char* FindNthDot(const char* text, int n);
int CountCharInString(const char* text, char c, bool exact);
bool CompareCharNoCase(char a, char b, bool exact);
// 0 when both are empty; otherwise an ASCII case-insensitive comparison.
int CompareNoCase(const char* a, const char* b);
inline bool IsEmptyString(const char* text) { return !text || !*text; }
inline bool IsEmptyWideString(const WCHAR* text) { return !text || !*text; }

// ---- trimming, replacing and removing (in place) ----
char* TrimString(char* text);
WCHAR* TrimWideString(WCHAR* text);
char* TrimChar(char* text, char c);
char* UnquoteString(char* text);
WCHAR* UnquoteWideString(WCHAR* text);
char* StripCSSUrl(char* text);
// Replaces every occurrence; -1 (text unchanged) when the result would not fit `bufferSize`.
int ReplaceAllInString(char* buffer, size_t bufferSize, const char* oldText, const char* newText, bool exact);
int LineBreaksToBr(char* buffer, size_t bufferSize);
char* ReplaceChar(char newChar, char* text, char oldChar);
char* KeepAlphanumeric(char* text);
char* CollapseRepeatedChar(char c, char* text);
char* CollapseBlanks(char* text);
char* RemoveUnquotedChar(char* text, char c, int mode);
char* NormaliseBlanks(char* text);
char* FoldAccents(char* text);
// Copies up to the first line feed, without carriage returns, cut to the buffer.
int CopyFirstLine(char* buffer, size_t bufferSize, const char* text);
// The whole line that holds `position`, as a new text; bit 0x1 of `flags` trims it.
int GetLineAt(const char* start, const char* position, char** line, int flags);

// ---- numbers, durations and dates ----
double ComputePercent(double a, double b);
double ApplyPercent(double a, double b);
int32_t ParseNumberText(const char* text);
bool FormatDuration(uint32_t seconds, char* buffer, size_t bufferSize);
int DayOfWeek(int month, int year, int day);
double SystemTimeDiffMs(const SYSTEMTIME& a, const SYSTEMTIME& b);
struct FileTimeText {
  int local;
  FILETIME time;
};
int FormatFileTime(const FileTimeText& when, char* buffer, size_t bufferSize);
// Converts the FILETIME to local time in place and to a SYSTEMTIME; 0 when that fails.
int FileTimeToLocalSystemTime(FILETIME* time, SYSTEMTIME* system);
// "%f" of the value formatted the United States way: thousands separators, two decimals.
int FormatNumberUS(double value, char* buffer, size_t bufferSize);
uint32_t NextPowerOfTwo(uint32_t n);
// Longest common subsequence of the text and the reference over the reference's length (0..1);
// either empty gives 0. The process-wide reference is set once at start-up (at most 1024 bytes).
double SimilarityScore(const char* text, const char* reference);
void SetSimilarityReference(const char* reference);
double SimilarityToReference(const char* text);
