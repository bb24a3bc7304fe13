// Tells the spellings of a location apart (file-system path, file: URL, web URL, each maybe
// behind the container's "vyr:" prefix), splits a URL into its seven parts, escapes spaces and
// completes a typed address. Every part is cut to its buffer; nothing is written past one.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr char kVYRPrefix[] = "vyr:";

int StripVYRPrefix(char* path, int remove);
int StripVYRPrefixW(WCHAR* path);
const char* SkipVYRPrefix(const char* path);
const WCHAR* SkipVYRPrefixW(const WCHAR* path);

int IsLocalPath(const char* path);
int IsLocalPathW(const WCHAR* path);
int IsWebURL(const char* path);
int IsWebURLW(const WCHAR* path);
int IsURLOrPath(const char* text);
int IsValidLocalFileName(const char* path);
int HasFileExtension(const char* path, const char* extension);
int RemoveTrailingSlash(char* path);

// The per-process instance root ("%s\\appid.%d.ic"), set once by the loader.
void VYRSetInstanceRoot(const char* root);
const char* VYRStripInstanceRoot(const char* path);

// Split URL: seven zeroed heap buffers of the sizes below.
struct UrlComponents {
  static constexpr size_t kSchemeSize = 34, kMarkerSize = 34, kUserSize = 515, kHostSize = 2051,
                          kPortSize = 34, kPathSize = 2051, kQuerySize = 2051;
  char* scheme = nullptr;  // with its colon, e.g. "http:"
  char* marker = nullptr;  // zero, one or two '/'
  char* user = nullptr;    // with the closing '@'
  char* host = nullptr;
  char* port = nullptr;    // digits, without the colon
  char* path = nullptr;    // from the first '/' or '\' after the host
  char* query = nullptr;   // from the '?' on
};
// Splits the URL; the text is cut at its '?'. 1; 0 for a null text.
int ParseURL(char* url, UrlComponents* parts);
void FreeUrlComponents(UrlComponents* parts);
// scheme marker user host [":" port] path query, cut to `size`.
void RebuildURL(const UrlComponents& parts, char* out, size_t size);

// Escapes the spaces of the text in place ("%20"); 0 (unchanged) when it would not fit `size`.
int EscapeURLSpaces(char* text, size_t size);
char* EscapeURLSpacesCopy(const char* text);  // MemAlloc text

constexpr DWORD TYPED_ADDRESS_COMPLETE = 2;
// Address-bar completion: the caller passes the state of the Ctrl and Shift keys. 1 when the
// address was split and rebuilt into `address` (cut to `size`).
int CompleteTypedAddress(char* address, size_t size, DWORD flags, bool ctrlDown, bool shiftDown);

// Wide forms of the path normalisers (no log lines); `count` is the buffer size in characters.
// FS form: 1 when the path was local and is now in file-system form.
int NormalizePathToFSFormatW(WCHAR* path, size_t count);
// 0 when a local path became a "file://" URL, 1 otherwise (a web URL only changes its
// backslashes).
int NormalizePathToURLFormatW(WCHAR* path, size_t count);
// Drops "vyr:", then the FS form for a local path or the URL form for a web URL; else 0.
int NormalizeURLOrPathW(WCHAR* path, size_t count);
