// The "VYRCC" file-system method group (see file_system.h). Every argument is counted and
// converted before use; reads and writes go into sized buffers; a stream is reached only
// through a live handle object of the file type, never through a number from script.
#include "package/script/file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/folders.h"
#include "core/runtime/records.h"
#include "core/runtime/replace_file.h"
#include "core/runtime/scanner.h"
#include "core/runtime/urls.h"
#include "core/runtime/variants.h"
#include "core/system_integration.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/time.h"
#include "platform/volume.h"
#include "script/arguments.h"
#include "script/handles.h"
#include "script/values.h"

namespace pkg = vyr::package;
using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace {

// A status reaches the script in one of two forms: as the first element of a result list built by
// Answer, or as a bare number returned through Integer. The existence checks answer kNotFound as a
// bare number, and a stream read that yields no bytes answers [kEndOfFile].
constexpr uint32_t kOk = 0;
constexpr uint32_t kFailed = 2;
constexpr uint32_t kNotFound = 104;
constexpr uint32_t kEndOfFile = 107;
// The buffer unit for stream reads, the cipher and Base64. It has to stay a multiple of 8:
// CipherFile pads each chunk in place up to the next multiple of 8, and a full chunk of 65536 must
// need no padding or the fill would run past the buffer.
constexpr DWORD kChunk = 65536;
// Largest single stream read: a script cannot make the container allocate without bound.
constexpr int64_t kMaxStreamRead = 256ll << 20;

// A new method needs three entries that agree: an id here, a row in kMethods with its argument
// counts, and a case in Run. Without the row, VYRCCFileSystemInvoke refuses the id before Run sees
// it.
enum Method : DISPID {
  kCreateEmptyFSStream = 31200,
  kCreateFSStreamByContents = 31300,
  kOpenFSStream = 31201,
  kCloseFSStream = 31202,
  kIsFSFile = 34020,
  kValidateFSFileName = 5414,
  kValidateFSPathName = 5413,
  kCopyFSFile = 5416,
  kMoveFSFile = 5417,
  kDeleteFSFile = 5415,
  kCheckFSFileAccess = 5423,
  kSetFSAttributes = 5421,
  kGetFSAttributes = 5422,
  kIsSameFSFullPath = 5418,
  kGetFileByAge = 1078,
  kSetFSStreamPointer = 31203,
  kReadFSStream = 31204,
  kWriteFSStream = 31205,
  kFlushFSStream = 31209,
  kGetFSInfo = 31207,
  kEnumFSChildren = 31208,
  kSetEndOfFSStream = 31206,
  kCreateDirectory = 34000,
  kCreateParentDirectory = 34022,
  kIsFSDirectory = 34021,
  kDeleteDirectory = 34001,
  kCopyDirectory = 34002,
  kMoveDirectory = 34003,
  kGetFSTemporaryFileName = 5419,
  kGetFSTemporaryFolderName = 5420,
  kPathCanonicalize = 1308,
  kCreateShortcut = 34010,
  kGetShortcutInfo = 34011,
  kReadTextFile = 1073,
  kWriteTextFile = 1074,
  kVolDevToVolDrv = 1307,
  kEncryptFile = 4504,
  kDecryptFile = 4505,
  kConvertFileToBase64 = 4506,
  kConvertFileFromBase64 = 4507,
};

// The limits are checked before Run starts, and Run relies on them: its cases fetch arguments by
// position without testing that they exist. Where low and high differ, as for
// kCreateEmptyFSStream, the case has to ask PositionalCount itself.
struct MethodInfo {
  DISPID id;
  int low, high;  // argument counts accepted
};

constexpr MethodInfo kMethods[] = {
    {kCreateEmptyFSStream, 0, 1}, {kCreateFSStreamByContents, 1, 1}, {kOpenFSStream, 2, 2},
    {kCloseFSStream, 1, 1},       {kIsFSFile, 1, 1},                 {kValidateFSFileName, 1, 1},
    {kValidateFSPathName, 1, 1},  {kCopyFSFile, 2, 2},               {kMoveFSFile, 2, 2},
    {kDeleteFSFile, 1, 1},        {kCheckFSFileAccess, 2, 2},        {kSetFSAttributes, 2, 2},
    {kGetFSAttributes, 1, 1},     {kIsSameFSFullPath, 2, 2},         {kGetFileByAge, 3, 3},
    {kSetFSStreamPointer, 3, 3},  {kReadFSStream, 2, 2},             {kWriteFSStream, 2, 2},
    {kFlushFSStream, 1, 1},       {kGetFSInfo, 2, 2},                {kEnumFSChildren, 2, 2},
    {kSetEndOfFSStream, 1, 1},    {kCreateDirectory, 1, 1},          {kCreateParentDirectory, 1, 1},
    {kIsFSDirectory, 1, 1},       {kDeleteDirectory, 3, 3},          {kCopyDirectory, 3, 3},
    {kMoveDirectory, 2, 2},       {kGetFSTemporaryFileName, 0, 0},   {kGetFSTemporaryFolderName, 0, 0},
    {kPathCanonicalize, 1, 1},    {kCreateShortcut, 6, 6},           {kGetShortcutInfo, 1, 1},
    {kReadTextFile, 2, 2},        {kWriteTextFile, 3, 3},            {kVolDevToVolDrv, 1, 1},
    {kEncryptFile, 4, 4},         {kDecryptFile, 4, 4},              {kConvertFileToBase64, 3, 3},
    {kConvertFileFromBase64, 3, 3},
};

// Null means the id does not belong to this group; the caller turns that into
// DISP_E_MEMBERNOTFOUND.
const MethodInfo* FindMethod(DISPID id) {
  for (const MethodInfo& m : kMethods)
    if (m.id == id) return &m;
  return nullptr;
}

// ---- script attribute bits ----

constexpr struct {
  // Each row pairs one script bit with one Win32 bit, and both conversions walk the same table, so
  // they stay inverse to each other. For example script 0x06 is 0x02 and 0x04, which gives 0x20 |
  // 0x1 = 0x21, and 0x21 converts back to 0x06.
  uint32_t script;
  DWORD win32;
} kAttributes[] = {
    {0x01, 0x80}, {0x02, 0x20}, {0x04, 0x1}, {0x08, 0x2}, {0x10, 0x4}, {0x20, 0x1000}, {0x40, 0x2000}, {0x80, 0x100},
};

// Bits without a row are dropped silently, so a script cannot pass an arbitrary Win32 attribute
// through.
DWORD ScriptToWin32Attributes(uint32_t bits) {
  DWORD out = 0;
  for (auto& a : kAttributes)
    if (bits & a.script) out |= a.win32;
  return out;
}

// FILE_ATTRIBUTE_DIRECTORY (0x10) has no row, so a folder does not show as one in these bits;
// kGetFSInfo reports that as a separate value.
uint32_t Win32ToScriptAttributes(DWORD attributes) {
  uint32_t out = 0;
  for (auto& a : kAttributes)
    if (attributes & a.win32) out |= a.script;
  return out;
}

// ---- files of both kinds (Win32 and virtual) ----

bool IsVirtual(HANDLE h) { return pkg::IsVFSHandle(h); }

// The virtual file system keeps its own last error. It is copied into the thread's last error here
// because Answer::FailWithError reads GetLastError for both kinds of file.
BOOL FileRead(HANDLE h, void* buffer, DWORD count, DWORD* read) {
  if (!IsVirtual(h)) return ReadFile(h, buffer, count, read, nullptr);
  BOOL ok = pkg::ReadFileExt(h, buffer, count, read);
  SetLastError(pkg::VfsLastError());
  return ok;
}

// Success means that the whole count was written; a short write is a failure. For a virtual file
// the call is made for the error code it leaves behind, and the result is FALSE whatever it
// returns.
BOOL FileWrite(HANDLE h, const void* data, DWORD count) {
  DWORD written = 0;
  if (IsVirtual(h)) {
    pkg::WriteFileExt(h, data, count, &written);
    SetLastError(pkg::VfsLastError());
    return FALSE;
  }
  return WriteFile(h, data, count, &written, nullptr) && written == count;
}

// Works like SetFilePointer without a high part: the distance is a signed 32-bit value and the new
// position comes back as a DWORD, with INVALID_SET_FILE_POINTER for failure.
DWORD FileSeek(HANDLE h, LONG distance, DWORD method) {
  if (!IsVirtual(h)) return SetFilePointer(h, distance, nullptr, method);
  // A virtual file keeps any position it is given; one before the start is refused here as
  // it is for a real file, and the old position stays.
  DWORD before = pkg::SetFilePointerExt(h, 0, nullptr, FILE_CURRENT);
  DWORD pos = pkg::SetFilePointerExt(h, distance, nullptr, method);
  // The error is picked up before the restoring seek below, which could replace it.
  DWORD error = pkg::VfsLastError();
  // The position is unsigned, so one before the start shows up as a value with the top bit set.
  // From position 10, a move of -20 gives 0xFFFFFFF6, which is -10 as a LONG; the file is put back
  // to 10 and the caller gets ERROR_NEGATIVE_SEEK.
  if (pos != INVALID_SET_FILE_POINTER && static_cast<LONG>(pos) < 0) {
    pkg::SetFilePointerExt(h, static_cast<LONG>(before), nullptr, FILE_BEGIN);
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(error);
  return pos;
}

DWORD FileSizeOf(HANDLE h) {
  if (!IsVirtual(h)) return GetFileSize(h, nullptr);
  return pkg::GetFileSizeExt(h);
}

// As with FileWrite, a virtual file is asked just so that its error can be reported; the answer is
// FALSE.
BOOL FileSetEnd(HANDLE h) {
  if (!IsVirtual(h)) return SetEndOfFile(h);
  pkg::SetEndOfFileExt(h);
  SetLastError(pkg::VfsLastError());
  return FALSE;
}

BOOL FileFlush(HANDLE h) {
  if (!IsVirtual(h)) return FlushFileBuffers(h);
  SetLastError(ERROR_INVALID_HANDLE);  // virtual files are read-only
  return FALSE;
}

// Accepts null, an empty handle and INVALID_HANDLE_VALUE, and marks the variable invalid after
// closing. That makes a second call on the same variable harmless, which FileGuard's destructor
// depends on.
void FileClose(HANDLE* h) {
  if (!h || !*h || *h == INVALID_HANDLE_VALUE) return;
  if (IsVirtual(*h)) pkg::CloseHandleExt(h);
  else CloseHandle(*h);
  *h = INVALID_HANDLE_VALUE;
}

// Closes the file when the method returns, unless released.
struct FileGuard {
  // Starting out invalid lets a guard be declared before its file is opened: an early return then
  // closes nothing. OpenPair fills guards that its callers declared.
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FileGuard() { FileClose(&h); }
  // Both null and INVALID_HANDLE_VALUE count as not open, since the functions that open files are
  // checked for either throughout this code.
  bool ok() const { return h && h != INVALID_HANDLE_VALUE; }
  // Hands the file to the caller and leaves the guard empty. The commit steps use this, because
  // CommitReplacementFile takes the handle over and the destructor must not close it again.
  HANDLE release() {
    HANDLE out = h;
    h = INVALID_HANDLE_VALUE;
    return out;
  }
};

// Registered by VYRCCFileSystemInstall for handles of type VYRHANDLE_FILE. The stream object
// stores the file as an integer, so it is cast back here. FileClose resets the local copy, not
// handle->object.
void ReleaseStream(VYRHANDLE* handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle->object);
  FileClose(&h);
}

// The file behind a live stream object, or null.
HANDLE StreamOf(const VARIANT& value, VYRHandleRef* ref) {
  // The argument must resolve to a handle object, and the type code must be the file type. A
  // handle of any other type gives null, so its object value is not mistaken for a file.
  VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(value));
  if (!handle || handle->typeCode.load() != VYRHANDLE_FILE) return nullptr;
  // Filled for a caller that needs the handle object itself, as kCloseFSStream does in order to
  // destroy it.
  if (ref) *ref = handle;
  return reinterpret_cast<HANDLE>(handle->object);
}

// ---- results ----

class Answer {
 public:
  // A new answer already reads [2]. A case in Run that leaves without setting anything therefore
  // reports plain failure, and several cases count on this.
  Answer() { JSArrayInsertUInt(&list_, kFailed, kJSArrayAppend); }
  VYRJSArray* list() { return &list_; }
  // Resets the list to [0] and drops whatever it held, so it has to come before the values that
  // belong to the answer.
  void Ok() { JSArrayResetToUInt(&list_, kOk); }
  void Fail() { JSArrayResetToUInt(&list_, kFailed); }
  // Gives [2, error]. The error is read first, before the list calls get a chance to change it.
  // Callers must not run clean-up that may touch the last error between the failing call and this
  // one.
  void FailWithError() {
    DWORD error = GetLastError();
    JSArrayResetToUInt(&list_, kFailed);
    JSArrayInsertUInt(&list_, error, kJSArrayAppend);
  }
  // The argument is evaluated before the call, so on false the last error is still that of the
  // operation just tried.
  void Status(bool ok) { ok ? Ok() : FailWithError(); }
  void Text(const std::string& text) { JSArrayAddString(&list_, text.c_str()); }
  void Number(uint32_t value) { JSArrayInsertUInt(&list_, value, kJSArrayAppend); }
  // A caller that wants no return value passes a null result; the work has been done and the list
  // is simply dropped.
  void Give(VARIANT* result) {
    if (result) JSArrayToVariant(&list_, result);
  }

 private:
  VYRJSArray list_;
};

// For methods whose answer is one bare number instead of a list. Like Give, it tolerates a null
// result.
HRESULT Integer(VARIANT* result, uint32_t value) {
  if (result) VariantFromLong(result, static_cast<LONG>(value));
  return S_OK;
}

// ---- helpers of the methods ----

bool AddStream(Answer* answer, HWND owner, HANDLE file) {
  // From here on the file belongs to this function's outcome: on success the stream object owns
  // it, on failure it is closed here. Callers must not close it in either case.
  CVYRDispatchEx* stream = VYRCreateHandleObject(nullptr, owner, VYRHANDLE_FILE, reinterpret_cast<uintptr_t>(file),
                                                 reinterpret_cast<uintptr_t>(file));
  if (!stream) {
    FileClose(&file);
    // Set after the close, which could otherwise overwrite it; both callers go on to
    // FailWithError.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Ok clears the list, so extra values such as the temporary file's path must be added after
  // AddStream returns.
  answer->Ok();
  JSArrayAddDispatch(answer->list(), stream);
  // The list now carries the object to the script, so the reference obtained from the creation is
  // given up.
  stream->Release();
  return true;
}

// Creates the file or empties an existing one, and shares it with nobody while it is open. Read
// access is included so that the script can read back through the same stream what it wrote.
HANDLE CreateForWriting(const std::string& path) {
  return CreateFileExt(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, CREATEFILE_RETRY);
}

std::string TimeText(const FILETIME& time, bool local) { return FileTimeDateText(time, local); }

bool IsDots(const char* name) { return name[0] == '.'; }

// Visits "folder\*" (names beginning with '.' skipped); false when the folder cannot be read
// or the visitor says stop.
bool ForEachEntry(const std::string& folder, const std::function<bool(const std::string&, const WIN32_FIND_DATAA&)>& visit) {
  // The pattern is built with a backslash of its own, so folders are expected without a trailing
  // one.
  WIN32_FIND_DATAA data{};
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  // Running out of entries is the normal end and leaves this true; it turns false when the visitor
  // stops the walk.
  bool ok = true;
  do {
    // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
    // Skipping "." and ".." is essential: a recursive visitor would otherwise enter the same
    // folder again or climb to its parent.
    if (IsDots(data.cFileName)) continue;
    if (!visit(folder + "\\" + data.cFileName, data)) {
      ok = false;
      break;
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return ok;
}

// Folders already walked, by their real location: a link back to a folder above (or two
// links to one folder) is counted or listed as an entry, never walked again, so a loop of
// links cannot make a walk grow without end.
using Walked = std::set<std::string>;

// True the first time a real location is seen. Links are resolved by canonical; if that fails, the
// host path as given serves as the key, so the folder can still be recognised when it is met again
// by that path.
bool FirstWalk(Walked* walked, const std::string& folder) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(pkg::ToHostPath(folder), ec);
  return walked->insert(ec ? pkg::ToHostPath(folder) : real.string()).second;
}

bool CountFolderContents(const std::string& folder, bool recursive, uint32_t* size, uint32_t* folders, uint32_t* files,
                         Walked* walked) {
  // Records the starting folder, so that a link below pointing back to it is not entered. In a
  // recursive call the visitor has already recorded the folder and this changes nothing.
  FirstWalk(walked, folder);
  return ForEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAA& d) {
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The folder is counted before the walked check, so a second link to the same place still
      // counts as an entry. With a.txt and sub\b.txt, the totals are 1 folder and 1 file without
      // recursion, and 1 folder and 2 files with it.
      ++*folders;
      // The result of the inner walk is passed on, so a subfolder that cannot be read stops the
      // whole count and leaves the totals reached so far.
      if (recursive && FirstWalk(walked, path)) return CountFolderContents(path, true, size, folders, files, walked);
      return true;
    }
    ++*files;
    *size += d.nFileSizeLow;
    return true;
  });
}

bool ListFolderEntries(const std::string& folder, bool recursive, Answer* answer, Walked* walked, int depth = 0) {
  if (depth > 64) return true;  // a loop of links ends here
  // Marks the starting folder, as in CountFolderContents.
  FirstWalk(walked, folder);
  return ForEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAA& d) {
    bool isFolder = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    // The entry is added before its contents, so in the list a folder comes directly before what
    // lies below it.
    answer->Text((isFolder ? "folder://" : "file://") + path);
    // Unlike the count, the inner result is ignored: an unreadable subfolder stays listed without
    // contents and the walk goes on. A false result therefore means that the top folder itself
    // could not be read.
    if (isFolder && recursive && FirstWalk(walked, path)) ListFolderEntries(path, true, answer, walked, depth + 1);
    return true;
  });
}

bool FindFileByAge(const std::string& folder, const std::string& filter, uint32_t flags, std::string* found,
                   FILETIME* created, Walked* walked, int depth = 0) {
  if (depth > 64) return true;
  // One set, one found path and one time are shared by the whole recursion, so candidates are
  // compared across the tree and not folder by folder.
  FirstWalk(walked, folder);
  ForEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAA& d) {
    // The filter is matched against the full path and applies to folders as well: a subfolder
    // whose path does not match is not entered, even with flag 0x1.
    if (!pkg::MatchWildcardList(filter, path)) return true;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if ((flags & 0x1) && FirstWalk(walked, path)) FindFileByAge(path, filter, flags, found, created, walked, depth + 1);
      return true;
    }
    // The first match is taken unconditionally, which gives the comparisons below a time to start
    // from. Flag 0x2 then keeps the earliest creation time and 0x4 the latest; 0x2 wins if both
    // are set, and with neither the first file found stays. The comparisons are strict, so of two
    // equal times the first one met is kept.
    bool take = found->empty();
    if (!take && (flags & 0x2)) take = CompareFileTime(&d.ftCreationTime, created) < 0;
    else if (!take && (flags & 0x4)) take = CompareFileTime(&d.ftCreationTime, created) > 0;
    if (take) {
      *found = path;
      *created = d.ftCreationTime;
    }
    return true;
  });
  // Success is judged by whether a file was found, so a subfolder that could not be read does not
  // spoil a match from elsewhere.
  return !found->empty();
}

// Reads a whole file (virtual files first) into bytes.
bool ReadAll(const std::string& path, pkg::Bytes* out) {
  uint8_t* data = nullptr;
  int32_t size = 0;
  // A successful read without a block is treated as a failure too. The block is released on both
  // paths.
  if (!ReadWholeFile(path.c_str(), &data, &size) || !data || size < 0) {
    MemFree(data);
    return false;
  }
  out->assign(data, data + size);
  MemFree(data);
  return true;
}

// The decoders work on a runtime heap block; `kind` gets the encoding they detected.
std::string Converted(const pkg::Bytes& bytes, DWORD (*decode)(uint8_t**, int32_t*), DWORD* kind) {
  int32_t size = static_cast<int32_t>(bytes.size());
  // The extra bytes also keep the request above zero for an empty file, whose size would otherwise
  // be 0.
  auto* block = static_cast<uint8_t*>(MemAlloc(bytes.size() + 4));
  if (!block) return {};
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  *kind = decode(&block, &size);
  // The decoder receives the addresses of both block and size, so it may change either. The text
  // is built from their values after the call, with a negative size taken as empty, and it is the
  // current block that is freed.
  std::string out(reinterpret_cast<const char*>(block), static_cast<size_t>(std::max(size, 0)));
  MemFree(block);
  return out;
}

// On success the answer is [0, text, kind]. Bits 0x1, 0x2 and 0x4 are tried in that order for
// decoding; 0x4 also decides that the result is a wide string. Flags 0x5 thus decode to ANSI and
// then widen, while 0xC widens the raw bytes, so that 0xE9 becomes U+00E9.
void ReadTextFile(const std::string& path, uint32_t flags, Answer* answer) {
  pkg::Bytes bytes;
  if (!ReadAll(path, &bytes)) {
    // A read can fail without setting an error. Run cleared the last error before starting, so 0
    // here means that none was reported, and a usable code is supplied.
    if (GetLastError() == 0) SetLastError(ERROR_FILE_NOT_FOUND);
    answer->FailWithError();
    return;
  }
  DWORD kind = 0;
  std::string text;
  bool toWide = false;
  if (flags & 0x1) {
    text = Converted(bytes, DecodeTextToAnsi, &kind);
  } else if (flags & 0x2) {
    text = Converted(bytes, DecodeTextToUtf8, &kind);
  } else if ((flags & 0x4) && !(flags & 0x8)) {
    text = Converted(bytes, DecodeTextToWide, &kind);
    toWide = true;
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  answer->Ok();
  if (flags & 0x4) {
    // UTF-16 bytes are taken as they are; any other text is widened character by character.
    std::u16string wide;
    // The size is in bytes, two to a character, and an odd last byte is dropped: 7 bytes give 3
    // characters.
    if (toWide) wide.assign(reinterpret_cast<const char16_t*>(text.data()), text.size() / 2);
    else for (char c : std::string(text.c_str())) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    // Passed as a zero-terminated string, so the text ends at the first zero character; the narrow
    // branch below ends at the first zero byte in the same way.
    JSArrayAddWideString(answer->list(), wide.c_str());
  } else {
    answer->Text(std::string(text.c_str()));
  }
  // Stays 0 when the flags selected no decoder.
  answer->Number(kind);
}

void WriteTextFile(const std::string& path, const VARIANT& value, uint32_t flags, Answer* answer) {
  const VARIANT& v = Unwrapped(value);
  std::string bytes;
  bool write = true;
  // An array of byte values is written as it is; the encoding flags are consulted for other
  // values. Among those the order of the tests matters: 0x1 and 0x2 win over 0x8, which in turn
  // refuses a request that also has 0x4.
  if (v.vt == (VT_ARRAY | VT_VARIANT)) {
    int32_t size = 0;
    uint8_t* data = ByteVariantArrayToBuffer(&size, v);
    if (data && size > 0) bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    MemFree(data);
  } else if (flags & 0x1) {
    bytes = AnsiArgument(v);
  } else if (flags & 0x2) {
    bytes = vyr::script::Utf8Argument(v);
  } else if (flags & 0x8) {
    write = false;
  } else if (flags & 0x4) {
    // A value that is not a string leaves the bytes empty here; no conversion is attempted.
    if (v.vt == VT_BSTR && v.bstrVal) {
      // Counts up to the first zero character, then copies two bytes for each: "Hi" becomes 48 00
      // 69 00.
      size_t n = std::char_traits<char16_t>::length(v.bstrVal);
      bytes.assign(reinterpret_cast<const char*>(v.bstrVal), n * 2);
    }
  } else if (flags & 0x30) {
    write = false;
  } else {
    bytes = AnsiArgument(v);
  }
  // Leaving before the replacement file is created means that a refused flag combination does not
  // touch the target.
  if (!write) return;  // stays [2]
  // The top bit asks for a byte order mark. With 0x80000004, "Hi" is written as FF FE 48 00 69 00,
  // six bytes in all.
  if (flags & 0x80000000u) {
    if (flags & 0x2) bytes.insert(0, "\xEF\xBB\xBF");
    else if (flags & 0x4) bytes.insert(0, "\xFF\xFE");
  }
  // The text replaces the file only once it is all on the disk: a crash or a full disk leaves
  // the old content, and the caller hears of the failure.
  FileGuard file;
  file.h = CreateReplacementFileExt(path.c_str(), CREATEFILE_RETRY);
  if (!file.ok()) {
    answer->FailWithError();
    return;
  }
  // The commit is reached when the write succeeded or there was nothing to write, so an empty text
  // still replaces the old file with an empty one. After a failed write the guard closes the
  // replacement uncommitted.
  answer->Status((bytes.empty() || FileWrite(file.h, bytes.data(), static_cast<DWORD>(bytes.size()))) &&
                 CommitReplacementFile(file.release()));
}

// Opens the source for reading and the destination's replacement (see Commit); both closed by
// their guards.
bool OpenPair(const std::string& source, const std::string& destination, FileGuard* in, FileGuard* out) {
  // The source comes first: if it cannot be opened, no replacement for the destination is started.
  in->h = CreateFileExt(source.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
  if (!in->ok()) return false;
  out->h = CreateReplacementFileExt(destination.c_str(), CREATEFILE_RETRY);
  return out->ok();
}

// Puts a destination written whole in place of the old file; until then the old file stays.
bool Commit(FileGuard* out) { return CommitReplacementFile(out->release()) != FALSE; }

// The encrypted form is the plain length in four bytes, low byte first, followed by blocks padded
// with zeros to a multiple of 8. A 13-byte file becomes 0D 00 00 00 and 16 cipher bytes, 20 in
// all. Each early return leaves the old destination in place, because nothing has been committed.
bool CipherFile(bool encrypt, const std::string& source, const std::string& destination, const std::string& password,
                uint32_t mode) {
  // A copy, because the resolver receives its address together with that of the cipher mode and
  // may change both. An empty key after that step is refused.
  std::string key = password;
  int blowfishMode = 1;
  if (!pkg::VYRResolvePasswordArgument(&key, &blowfishMode, mode)) return false;
  if (key.empty()) return false;
  FileGuard in, out;
  if (!OpenPair(source, destination, &in, &out)) return false;
  std::vector<uint8_t> chunk(kChunk);
  if (encrypt) {
    uint32_t length = FileSizeOf(in.h);
    uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    if (!FileWrite(out.h, header, 4)) return false;
    while (true) {
      DWORD read = 0;
      if (!FileRead(in.h, chunk.data(), kChunk, &read)) return false;
      // Reading nothing marks the end of the source, and this is where encryption succeeds. An
      // empty source gives a file of just the four header bytes.
      if (read == 0) return Commit(&out);
      // Rounds up to a multiple of 8: 13 becomes 16, and 65536 stays as it is. The fill matters
      // because the buffer is reused and would otherwise still hold bytes of the previous chunk.
      DWORD padded = (read + 7) & ~7u;
      std::fill(chunk.begin() + read, chunk.begin() + padded, 0);
      // Each chunk goes through the cipher in place and in a call of its own. Decryption cuts its
      // input at the same kChunk after the header, so both sides work on matching pieces; changing
      // the chunk size changes where those cuts fall.
      if (!BlowfishEncryptWithKey(key.size(), padded, key.data(), chunk.data(), chunk.data(), blowfishMode)) return false;
      if (!FileWrite(out.h, chunk.data(), padded)) return false;
    }
  }
  uint8_t header[4];
  DWORD got = 0;
  if (!FileRead(in.h, header, 4, &got) || got != 4) return false;
  // The top byte is widened to unsigned before the shift, since shifting an int by 24 could reach
  // its sign bit.
  uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
  // Compared with the header's length after the loop. Without that check, setting the end of the
  // file would stretch a truncated source to the promised length with bytes that were never
  // decrypted.
  uint64_t written = 0;
  while (true) {
    DWORD read = 0;
    if (!FileRead(in.h, chunk.data(), kChunk, &read)) return false;
    if (read == 0) break;
    DWORD padded = (read + 7) & ~7u;
    std::fill(chunk.begin() + read, chunk.begin() + padded, 0);
    if (!BlowfishDecryptWithKey(key.size(), padded, key.data(), chunk.data(), chunk.data(), blowfishMode)) return false;
    if (!FileWrite(out.h, chunk.data(), read)) return false;
    written += read;
  }
  // The last chunk carried filler bytes: the file ends where the header says.
  if (written < length) return false;
  // In the 13-byte example 16 bytes were written; seeking to 13 and setting the end there removes
  // the three filler bytes. The commit comes last, once the length is right.
  return FileSeek(out.h, static_cast<LONG>(length), FILE_BEGIN) != INVALID_SET_FILE_POINTER && FileSetEnd(out.h) &&
         Commit(&out);
}

bool Base64File(bool encode, const std::string& source, const std::string& destination, uint32_t flags) {
  FileGuard in, out;
  if (!OpenPair(source, destination, &in, &out)) return false;
  Base64Context context;
  // One context serves the whole file: it carries the unfinished group from one chunk to the next,
  // so it is initialised once, outside the loop.
  Base64InitContext(&context);
  // The extra byte holds the terminating zero that decoding puts after a full chunk.
  std::vector<uint8_t> chunk(kChunk + 1);
  // Carrying is forced on because 65536 is not a multiple of 3 (it leaves 1), so a full chunk does
  // not end on a group boundary. Of the caller's flags, only line breaks pass through.
  unsigned encodeFlags = (flags | BASE64_CARRY) & (BASE64_CARRY | BASE64_LINEBREAKS);
  // Allows for the characters of one chunk and some carried input, and is used again for the tail
  // that Base64Finish writes.
  std::vector<char> text(Base64EncodedLength(kChunk + 4, encodeFlags) + 16);
  while (true) {
    DWORD read = 0;
    if (!FileRead(in.h, chunk.data(), kChunk, &read)) return false;
    if (read == 0) break;
    if (encode) {
      size_t n = Base64Encode(text.data(), chunk.data(), &context, read, encodeFlags);
      if (n && !FileWrite(out.h, text.data(), static_cast<DWORD>(n))) return false;
    } else {
      chunk[read] = 0;
      std::string piece(reinterpret_cast<const char*>(chunk.data()), read);
      // Cuts the piece at the first zero byte, so the string handed to the decoder and the buffer
      // sized from it agree.
      piece.resize(strnlen(piece.c_str(), piece.size()));
      // A group split between two chunks is carried in the context to the next one, so a
      // long file decodes whole.
      // Sized for the worst case: characters carried from the last chunk regroup this one,
      // so a count of the chunk alone can fall short; no group gives more than 3 bytes.
      std::vector<uint8_t> bytes((piece.size() + 3) / 4 * 3 + 8);
      size_t n = Base64Decode(&context, piece.c_str(), bytes.data());
      if (n && !FileWrite(out.h, bytes.data(), static_cast<DWORD>(n))) return false;
    }
  }
  if (encode) {
    // Base64Finish returns the total output position, not the size of the tail. The difference
    // from the position before the call is what still has to be written; a smaller total counts as
    // nothing, which keeps the subtraction from wrapping.
    size_t before = context.outputPosition;
    size_t total = Base64Finish(text.data(), &context);
    size_t n = total >= before ? total - before : 0;
    if (n && !FileWrite(out.h, text.data(), static_cast<DWORD>(n))) return false;
  }
  return Commit(&out);
}

// Cases that build a list end with break and are delivered by Give at the bottom; cases with a
// bare number return through Integer directly. The argument counts have already been checked by
// VYRCCFileSystemInvoke.
HRESULT Run(CVYRDispatchEx* object, DISPID id, DISPPARAMS* params, VARIANT* result) {
  // path expands the argument as a path, text takes it as an ANSI string, and number reduces it to
  // 32 bits, so a signed value has to be cast back where it is used.
  auto path = [&](UINT i) { return VariantToExpandedPath(ArgumentAt(params, i), true); };
  auto text = [&](UINT i) { return AnsiArgument(ArgumentAt(params, i)); };
  auto number = [&](UINT i) { return static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, i)))); };
  Answer answer;
  // Clears leftovers from earlier calls, so that a code reported later comes from this method.
  // ReadTextFile also depends on it.
  SetLastError(0);
  switch (id) {
    case kCreateEmptyFSStream:
    case kCreateFSStreamByContents: {
      std::string target;
      // With a path argument the script's own file is created or emptied. Without one, and for
      // kCreateFSStreamByContents, a temporary name is used.
      if (id == kCreateEmptyFSStream && PositionalCount(params) == 1) {
        target = path(0);
      } else {
        char name[MAX_PATH + 1] = {0};
        if (!GetTempFileName(name)) {
          answer.FailWithError();
          break;
        }
        target = name;
      }
      HANDLE file = CreateForWriting(target);
      if (!file || file == INVALID_HANDLE_VALUE) {
        answer.FailWithError();
        break;
      }
      if (id == kCreateFSStreamByContents) {
        std::string contents = text(0);
        // After this write the pointer stands behind the contents, so a script that wants to read
        // them back has to move it to the start first.
        if (!contents.empty() && !FileWrite(file, contents.data(), static_cast<DWORD>(contents.size()))) {
          // The error is recorded before the file is closed, because closing may change it.
          answer.FailWithError();
          FileClose(&file);
          break;
        }
      }
      // On failure AddStream has already closed the file, so there is no close here.
      if (!AddStream(&answer, object->owner, file)) {
        answer.FailWithError();
        break;
      }
      // Appended after the stream, giving [0, stream, path]; the script has no other way to learn
      // the temporary name.
      if (id == kCreateFSStreamByContents) answer.Text(target);
      break;
    }
    case kOpenFSStream: {
      // Bits 0x1 and 0x4 ask for read and write access, 0x2 and 0x8 let others read and write
      // meanwhile. Mode 3 reads and lets others read; mode 5 reads and writes with no sharing. The
      // file must already exist.
      uint32_t mode = number(1);
      DWORD access = ((mode & 0x1) ? GENERIC_READ : 0) | ((mode & 0x4) ? GENERIC_WRITE : 0);
      DWORD share = ((mode & 0x2) ? FILE_SHARE_READ : 0) | ((mode & 0x8) ? FILE_SHARE_WRITE : 0);
      HANDLE file = CreateFileExt(path(0).c_str(), access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
      if (!file || file == INVALID_HANDLE_VALUE) answer.FailWithError();
      else if (!AddStream(&answer, object->owner, file)) answer.FailWithError();
      break;
    }
    case kCloseFSStream: {
      VYRHandleRef ref;
      if (!StreamOf(ArgumentAt(params, 0), &ref)) return Integer(result, kFailed);
      // Destroying the handle object is what ends the stream; the file is not closed directly
      // here, so that there is a single owner.
      VYRHandleDestroy(true, ref);
      return Integer(result, kOk);
    }
    case kSetFSStreamPointer:
    case kReadFSStream:
    case kWriteFSStream:
    case kFlushFSStream:
    case kSetEndOfFSStream: {
      HANDLE file = StreamOf(ArgumentAt(params, 0), nullptr);
      if (!file) break;  // [2] alone
      if (id == kSetFSStreamPointer) {
        uint32_t origin = number(2);
        // 0 counts from the start and 2 from the end; every other value, 1 included, counts from
        // the current position.
        DWORD method = origin == 0 ? FILE_BEGIN : origin == 2 ? FILE_END : FILE_CURRENT;
        // The cast restores the sign that number removed, so a script can pass -5 to move
        // backwards.
        DWORD position = FileSeek(file, static_cast<LONG>(number(1)), method);
        if (position == INVALID_SET_FILE_POINTER) {
          answer.FailWithError();
        } else {
          answer.Ok();
          JSArrayAddInt(answer.list(), static_cast<int32_t>(position));
        }
      } else if (id == kReadFSStream) {
        int64_t count = static_cast<int32_t>(number(1));
        // A negative count asks for the whole file. The size is that of the file, not of what is
        // left after the pointer; the loop simply ends at the short read.
        if (count < 0) count = FileSizeOf(file);
        if (count > kMaxStreamRead) count = kMaxStreamRead;
        // Read in pieces: memory follows what the file holds, not the count the script asked.
        std::string bytes;
        std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(count, kChunk)));
        bool failed = false;
        // For a file of 100000 bytes and a count of 200000, the first pass reads 65536 and the
        // second gets 34464 of the 65536 asked, which ends the loop. A count of 0 skips it and is
        // answered with kEndOfFile.
        for (int64_t left = count; left > 0;) {
          DWORD ask = static_cast<DWORD>(std::min<int64_t>(left, kChunk)), read = 0;
          if (!FileRead(file, piece.data(), ask, &read)) {
            failed = true;
            break;
          }
          bytes.append(piece.data(), std::min(read, ask));
          left -= read;
          if (read < ask) break;  // the end of the file
        }
        if (failed) {
          // Bytes gathered before the failure are not handed out, although the pointer has moved
          // past them.
          answer.FailWithError();
        } else if (bytes.empty()) {
          JSArrayResetToUInt(answer.list(), kEndOfFile);
        } else {
          answer.Ok();
          // The pointer has advanced by all the bytes read, even when the text returned is cut
          // short.
          answer.Text(std::string(bytes.c_str()));  // the text ends at the first zero byte
        }
      } else if (id == kWriteFSStream) {
        std::string data = text(1);
        answer.Status(data.empty() || FileWrite(file, data.data(), static_cast<DWORD>(data.size())));
      } else if (id == kFlushFSStream) {
        answer.Status(FileFlush(file));
      } else {
        answer.Status(FileSetEnd(file));
      }
      break;
    }
    case kIsFSFile:
      return Integer(result, FileExists(path(0).c_str()) ? kOk : kNotFound);
    case kIsFSDirectory:
      return Integer(result, DirectoryExists(path(0).c_str()) ? kOk : kNotFound);
    case kValidateFSFileName: {
      // Taken as plain text, not through path: an expanded path contains separators and a drive
      // colon, which are among the characters refused here.
      std::string name = text(0);
      return Integer(result, name.find_first_of("\\/:*?\"<>|") == std::string::npos ? kOk : kFailed);
    }
    case kValidateFSPathName:
      return Integer(result, IsValidLocalFileName(path(0).c_str()) ? kOk : kFailed);
    case kCopyFSFile: {
      std::string from = path(0), to = path(1);
      // The same file named twice is already where it should be.
      answer.Status(IsSameFSFullPath(from.c_str(), to.c_str()) || CopyFileExt(from.c_str(), to.c_str()));
      break;
    }
    case kMoveFSFile:
      answer.Status(MoveFileExt(path(0).c_str(), path(1).c_str()));
      break;
    case kDeleteFSFile:
      answer.Status(DeleteFileExt(path(0).c_str()));
      break;
    case kCheckFSFileAccess:
      return Integer(result, CheckFileAccess(path(0).c_str(), static_cast<int>(number(1))) ? kOk : kFailed);
    case kSetFSAttributes:
      answer.Status(SetFileAttributesA(path(0).c_str(), ScriptToWin32Attributes(number(1))));
      break;
    case kGetFSAttributes: {
      DWORD attributes = GetFileAttributesExt(path(0).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        answer.FailWithError();
      } else {
        answer.Ok();
        answer.Number(Win32ToScriptAttributes(attributes));
      }
      break;
    }
    case kIsSameFSFullPath:
      return Integer(result, IsSameFSFullPath(path(0).c_str(), path(1).c_str()) ? kOk : kFailed);
    case kGetFileByAge: {
      // Trailing backslashes go because the walk adds its own: "C:\data\" is searched as
      // "C:\data\*".
      std::string folder = path(0);
      while (!folder.empty() && folder.back() == '\\') folder.pop_back();
      std::string found;
      FILETIME created{};
      Walked walked;
      // An empty folder would name the root of the drive: it is no folder the script chose.
      if (!folder.empty() && FindFileByAge(folder, text(1), number(2), &found, &created, &walked) &&
          FileExists(found.c_str())) {
        // Without a match the answer keeps its initial [2], with no error code added.
        answer.Ok();
        answer.Text(found);
        answer.Text(TimeText(created, true));
      }
      break;
    }
    case kGetFSInfo: {
      std::string target = path(0);
      uint32_t flags = number(1);
      WIN32_FIND_DATAA data{};
      HANDLE find = FindFirstFileA(target.c_str(), &data);
      if (find == INVALID_HANDLE_VALUE) {
        answer.FailWithError();
        break;
      }
      // The search was needed just for the entry's data, which has been copied out by now.
      FindClose(find);
      bool isFolder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      uint32_t size = 0, folders = 0, files = 0;
      Walked walked;
      if (isFolder) CountFolderContents(target, flags & 0x1, &size, &folders, &files, &walked);
      else size = data.nFileSizeLow;
      // Zeroed, so that a lookup that fails leaves an empty text. The long name is derived from
      // the short one, so the order of the two calls matters.
      char shortPath[MAX_PATH + 1] = {0}, longPath[MAX_PATH + 1] = {0};
      GetShortPathNameExt(target.c_str(), shortPath, MAX_PATH);
      GetLongPathNameA(shortPath, longPath, MAX_PATH);
      bool local = !(flags & 0x2);
      // Scripts read the values by position: folder flag, size, folders, files, attributes, the
      // created, accessed and written times, short path, long path. New values can be added at the
      // end without shifting these.
      answer.Ok();
      JSArrayInsertBool(answer.list(), isFolder, kJSArrayAppend);
      JSArrayAddDouble(answer.list(), size);
      answer.Number(folders);
      answer.Number(files);
      answer.Number(Win32ToScriptAttributes(data.dwFileAttributes));
      answer.Text(TimeText(data.ftCreationTime, local));
      answer.Text(TimeText(data.ftLastAccessTime, local));
      answer.Text(TimeText(data.ftLastWriteTime, local));
      answer.Text(shortPath);
      answer.Text(longPath);
      break;
    }
    case kEnumFSChildren: {
      // The listing is built apart from answer, so a walk that fails drops its partial list and
      // the script gets the untouched [2].
      Answer listing;
      listing.Ok();
      Walked walked;
      std::string folder = path(0);
      // An empty folder would name the root of the drive: it is no folder the script chose.
      if (!folder.empty() && ListFolderEntries(folder, number(1) & 0x1, &listing, &walked)) {
        listing.Give(result);
        return S_OK;
      }
      break;  // [2]
    }
    case kCreateDirectory: {
      std::string folder = path(0);
      // Set before Status, because the && below skips the call for an empty name and would leave
      // no error to report.
      if (folder.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
      answer.Status(!folder.empty() && CreateDirectoryExt(folder.c_str()));
      break;
    }
    case kCreateParentDirectory:
      answer.Status(CreateParentDirectory(path(0).c_str()));
      break;
    case kDeleteDirectory:
      answer.Status(RemoveDirectoryTree(path(0).c_str(), text(1).c_str(), 0));
      break;
    case kCopyDirectory:
      answer.Status(CopyDirectoryTree(path(0).c_str(), path(1).c_str(), text(2).c_str(), 0, COPYTREE_SUBFOLDERS));
      break;
    case kMoveDirectory: {
      std::string to = path(1);
      if (to.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
      answer.Status(!to.empty() && MoveDirectoryExt(path(0).c_str(), to.c_str()));
      break;
    }
    case kGetFSTemporaryFileName:
    case kGetFSTemporaryFolderName: {
      char name[MAX_PATH + 1] = {0};
      bool ok = id == kGetFSTemporaryFileName ? GetTempFileName(name) : GetTemporaryFolderName(name);
      if (!ok) {
        answer.FailWithError();
      } else {
        answer.Ok();
        answer.Text(name);
      }
      break;
    }
    case kPathCanonicalize: {
      std::string given = text(0);
      char* normal = given.empty() ? nullptr : SmartNormalizePath(given.c_str());
      if (normal) {
        answer.Ok();
        answer.Text(normal);
      }
      // Text has to run before this, as it reads the block being freed.
      MemFree(normal);
      break;
    }
    case kCreateShortcut: {
      // Starts zeroed; the fields that have no argument, such as the working directory and the hot
      // key, are passed on as empty.
      ShellLinkInfo info{};
      std::string target = path(1);
      // snprintf cuts a text that is too long to the size of its field and still terminates it, so
      // the script's strings cannot overrun the structure.
      std::snprintf(info.targetPath, sizeof info.targetPath, "%s", target.substr(0, 512).c_str());
      std::snprintf(info.description, sizeof info.description, "%s", text(2).c_str());
      std::snprintf(info.arguments, sizeof info.arguments, "%s", text(3).c_str());
      std::snprintf(info.iconLocation, sizeof info.iconLocation, "%s", text(4).c_str());
      info.iconIndex = static_cast<int32_t>(number(5));
      info.showCommand = 1;
      answer.Status(CreateShellLink(&info, path(0).c_str()));
      break;
    }
    case kGetShortcutInfo: {
      ShellLinkInfo info{};
      if (!ReadShellLink(&info, path(0).c_str())) {
        answer.FailWithError();
        break;
      }
      answer.Ok();
      // The description comes before the target here, while kCreateShortcut takes the target
      // first. Scripts depend on this order.
      answer.Text(info.description);
      answer.Text(info.targetPath);
      answer.Text(info.arguments);
      answer.Text(info.workingDirectory);
      answer.Text(info.iconLocation);
      JSArrayAddInt(answer.list(), info.iconIndex);
      JSArrayAddInt(answer.list(), info.showCommand);
      answer.Number(info.hotKey & 0xFFFF);
      break;
    }
    case kReadTextFile:
      ReadTextFile(path(0), number(1), &answer);
      break;
    case kWriteTextFile:
      WriteTextFile(path(0), ArgumentAt(params, 1), number(2), &answer);
      break;
    case kVolDevToVolDrv: {
      std::string device = text(0);
      DWORD drives = GetLogicalDrives();
      for (int letter = 0; letter < 26; ++letter) {
        // Bit 0 of the mask stands for A:. A mask of 0x0C, for example, has C: and D: tested and
        // the other letters skipped.
        if (!(drives & (1u << letter))) continue;
        char drive[3] = {static_cast<char>('A' + letter), ':', 0};
        char target[1024] = {0};
        // QueryDosDeviceA wants the drive without a trailing backslash. Case is ignored in the
        // comparison, and the first drive that matches is returned.
        if (QueryDosDeviceA(drive, target, sizeof target) && pkg::EqualsNoCase(target, device)) {
          answer.Ok();
          answer.Text(drive);
          // Leaves the loop over the letters, not the switch; if no drive matched, the answer is
          // still [2].
          break;
        }
      }
      break;
    }
    case kEncryptFile:
    case kDecryptFile:
      // Both file names are taken through text, so unlike most methods here they are not expanded.
      // A failure is a plain [2] without an error code, as a wrong key or header sets none.
      if (CipherFile(id == kEncryptFile, text(0), text(1), text(2), number(3))) answer.Ok();
      else answer.Fail();
      break;
    case kConvertFileToBase64:
    case kConvertFileFromBase64:
      if (Base64File(id == kConvertFileToBase64, text(0), text(1), number(2))) answer.Ok();
      else answer.Fail();
      break;
    default:
      // FindMethod has already refused unknown ids, so this is reached for an id that has a row in
      // kMethods but no case above.
      return DISP_E_MEMBERNOTFOUND;
  }
  answer.Give(result);
  return S_OK;
}

}  // namespace

// The entry point of the group: it checks the id, the kind of call and the argument count in that
// order, then leaves the work to Run. A property access is answered as an unknown member, because
// the group offers methods alone.
HRESULT VYRCCFileSystemInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;  // the object registers the group's names
  const MethodInfo* method = FindMethod(dispid);
  if (!method || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // Checked against the table so that Run can index arguments freely; an optional one shows up as
  // low below high.
  int count = static_cast<int>(PositionalCount(params));
  if (count < method->low || count > method->high) return DISP_E_BADPARAMCOUNT;
  return Run(object, dispid, params, result);
}

// Connects the file handle type to ReleaseStream. It has to run before scripts open streams, since
// AddStream gives the file to the handle object and relies on this releaser to close it.
void VYRCCFileSystemInstall() { VYRSetHandleReleaser(VYRHANDLE_FILE, ReleaseStream); }
