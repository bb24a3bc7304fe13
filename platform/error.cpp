// The per-thread last error, the errno -> Win32 code table and the system message texts.
// Holds no state besides the last error, so that every facility may use it.
#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/memory.h"

namespace {
// Each thread starts with ERROR_SUCCESS. Reading does not reset the value, so it holds until the
// next SetLastError on that thread.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

namespace platform {

// Several errno values share one code, so the result cannot be turned back into an errno. Callers
// that know more set their own code instead: CreateFileA, for example, reports ENOENT from open as
// ERROR_PATH_NOT_FOUND, where this table would say that the file is missing.
DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a directory for writing gives EISDIR, which Windows reports as a refused access.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SUPPORTED;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EIO: return ERROR_READ_FAULT;
    // Any errno not listed ends here, so an unexpected failure still leaves a nonzero last error.
    default: return ERROR_INVALID_FUNCTION;
  }
}

// The errno is passed by value, so it is read before anything here can change it. The FALSE result
// lets a caller fail in one statement, return FailFromErrno(errno), and also converts to false in
// functions that return bool.
BOOL FailFromErrno(int err) {
  SetLastError(Win32ErrorFromErrno(err));
  return FALSE;
}

}  // namespace platform

// ---- message texts ----------------------------------------------------------------------

namespace {

// The texts carry no line end; FormatMessageA adds it. Null means that the code has no text here,
// which FormatMessageA turns into ERROR_MR_MID_NOT_FOUND.
const char* SystemMessage(DWORD code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 13: return "The data is invalid.";
    case 18: return "There are no more files.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 50: return "The request is not supported.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 122: return "The data area passed to a system call is too small.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 145: return "The directory is not empty.";
    case 183: return "Cannot create a file when that file already exists.";
    case 203: return "The system could not find the environment option that was entered.";
    case 232: return "The pipe is being closed.";
    case 234: return "More data is available.";
    case 258: return "The wait operation timed out.";
    case 259: return "No more data is available.";
    case 1460: return "This operation returned because the timeout period expired.";
    case 10054: return "An existing connection was forcibly closed by the remote host.";
    case 10060:
      return "A connection attempt failed because the connected party did not properly respond after "
             "a period of time, or established connection failed because connected host has failed "
             "to respond.";
    case 10061: return "No connection could be made because the target machine actively refused it.";
    // The Internet layer's codes, which HTTP requests leave as their last error.
    case 12002: return "The operation timed out.";
    case 12005: return "The URL is invalid.";
    case 12007: return "The server name or address could not be resolved.";
    case 12029: return "A connection with the server could not be established.";
    case 12030: return "The connection with the server was ended abnormally.";
    case 12037: return "The server's certificate has expired or is not yet valid.";
    case 12038: return "The host name in the server's certificate does not match the server.";
    case 12045: return "The server's certificate was issued by an authority that is not trusted.";
    case 12156: return "The request was redirected too many times.";
    case 12175: return "A security error occurred.";
    default: return nullptr;
  }
}

}  // namespace

// Picks the text from the caller's string or the system table, then either copies it into the
// caller's buffer or allocates a block for it. The result is the length without the terminator,
// and 0 means failure. For code 5 the text has 17 characters, 19 with the line end, so the
// caller's buffer must hold at least 20.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     void*) {
  std::string text;
  // The string source wins when both source flags are set, and messageId is then not looked at.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    text = static_cast<const char*>(source);
    // Inserts need the caller's arguments, which are not taken here.
    if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && text.find('%') != std::string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    const char* message = SystemMessage(messageId);
    if (!message) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    text = message;
    // Only the full mask, all eight bits, drops the line end; a smaller width in these bits still
    // gets it, and no wrapping is done.
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK) text += "\r\n";
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Checked for both ways of returning the text: with FORMAT_MESSAGE_ALLOCATE_BUFFER this is the
  // address of the caller's pointer, which must exist as well.
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // LMEM_FIXED makes the returned handle the memory's own address, so it can be written to and
    // stored directly. `size` plays no part on this path.
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, text.size() + 1));
    if (!block) return 0;
    std::memcpy(block, text.c_str(), text.size() + 1);
    *reinterpret_cast<char**>(buffer) = block;
  } else {
    // A text that does not fit is not cut: the call fails and the buffer stays as it was.
    if (size < text.size() + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }
  return static_cast<DWORD>(text.size());
}
