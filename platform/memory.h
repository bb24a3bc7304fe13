// Local and global memory blocks with Win32 shapes (clipboard data, FormatMessage buffers,
// DROPFILES). A block is valid only while it is in the table of live blocks, so a freed or
// foreign pointer is refused with ERROR_INVALID_HANDLE instead of being touched.
#pragma once

#include "platform/error.h"
#include "platform/types.h"

using HLOCAL = void*;
using HGLOBAL = void*;

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Blocks never move here: the handle is the address of the data, for fixed and moveable
// blocks alike; Lock only counts.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags);  // may return a new address
HLOCAL LocalFree(HLOCAL block);  // null on success, the block when it was not valid
SIZE_T LocalSize(HLOCAL block);
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
HGLOBAL GlobalFree(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);  // FALSE with ERROR_SUCCESS when the count reaches 0

// Gives the pages of freed heap blocks back to the system: the allocator keeps them mapped
// otherwise, between the blocks still in use, and a process whose heap once grew (a flood of
// requests, a page that held a million rows) would keep that size for good. It walks the heap:
// for now and then, after a great deal was freed, never per block.
void ReturnFreedHeapToSystem();
