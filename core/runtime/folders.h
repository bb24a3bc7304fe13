// Whole folder trees (removal and copying under a wildcard filter), temporary files and
// folders, and the special folders by kind number (mapped by the platform onto the user's XDG
// folders). Tree removal refuses drive roots and the folders just below them; a tree copy
// refuses a destination inside its source and never walks into a folder twice through links.
#pragma once

#include <cstddef>

#include "platform/types.h"

constexpr DWORD COPYTREE_SUBFOLDERS = 0x1;
constexpr int kTemporaryFolderAttempts = 100;

int RemoveDirectoryTreeWorker(const char* folder, const char* filter, DWORD word1, DWORD word2);
int RemoveDirectoryTree(const char* folder, const char* filter, DWORD word);
int CopyDirectoryTree(const char* source, const char* destination, const char* filter, DWORD word, DWORD flags);
int GetTempFileName(char* out);         // out holds MAX_PATH; creates the empty file
int GetTemporaryFolderName(char* out);  // out holds MAX_PATH; creates the folder
// Kinds 1-23 (program files, application data, desktop, documents ...), 255 the Windows
// folder and 256 the system folder. 1 (or the length for 255 and 256) when found, else 0.
int GetSpecialFolderName(int kind, char* out);
int RemoveTrailingBackslash(char* folder);
