// FileWrapper over C streams; names are UTF-8 and passed to the C library unchanged.
#include "engine/system/file_wrapper.h"

#include <cstdarg>
#include <cstring>

namespace engine {

// Guards one C stream with a read-write lock, together with its name, flags and written-byte
// count. OpenFile installs the stream; Read, Write and WriteText use it and may close it through
// CloseFileImpl, after which they fail until the next successful OpenFile. Methods that touch the
// stream take the lock exclusively, while Open and FileName share it.
FileWrapper* FileWrapper::Create() { return new FileWrapper(); }
FileWrapper::FileWrapper() = default;

FileWrapper::~FileWrapper() {
  WriteLockScoped l(lock_);
  CloseFileImpl();
}

// The caller holds lock_ exclusively. The lock is not re-entrant, so calling CloseFile from
// another locked method would deadlock.
void FileWrapper::CloseFileImpl() {
  if (id_) std::fclose(id_);
  id_ = nullptr;
  file_name_utf8_[0] = 0;
  open_ = false;
}

int FileWrapper::CloseFile() {
  WriteLockScoped l(lock_);
  CloseFileImpl();
  return 0;
}

int FileWrapper::OpenFile(const char* name, bool read_only, bool loop, bool text) {
  WriteLockScoped l(lock_);
  if (!name) return -1;
  size_t length = std::strlen(name);
  if (length >= kMaxFileNameSize) return -1;
  read_only_ = read_only;
  const char* mode = text ? (read_only ? "rt" : "wt") : (read_only ? "rb" : "wb");
  // The C library has no text mode distinct from binary here; strip the 't'.
  char m[3] = {mode[0], mode[1] == 't' ? '\0' : mode[1], 0};
  FILE* f = std::fopen(name, m);
  if (!f) return -1;
  if (id_) std::fclose(id_);
  std::memcpy(file_name_utf8_, name, length + 1);
  id_ = f;
  looping_ = loop;
  open_ = true;
  size_in_bytes_ = 0;
  return 0;
}

bool FileWrapper::Open() const {
  ReadLockScoped l(lock_);
  return open_;
}

int FileWrapper::Read(void* buf, int len) {
  // Exclusive even for reading, since fread moves the stream position and a short read may close
  // the file.
  WriteLockScoped l(lock_);
  if (len < 0 || !id_) return -1;
  size_t n = std::fread(buf, 1, static_cast<size_t>(len), id_);
  if (static_cast<int>(n) != len && !looping_) CloseFileImpl();
  return static_cast<int>(n);
}

bool FileWrapper::Write(const void* buf, int len) {
  WriteLockScoped l(lock_);
  if (!buf || len < 0 || read_only_ || !id_) return false;
  // The sum is 64-bit, so it cannot overflow. With a maximum of 1000 and 900 written, 100 bytes
  // pass and 101 are refused whole, leaving the file open; a maximum of 0 or less means no limit.
  if (max_size_in_bytes_ > 0 && static_cast<int64_t>(size_in_bytes_) + len > max_size_in_bytes_) {
    std::fflush(id_);
    return false;
  }
  size_t n = std::fwrite(buf, 1, static_cast<size_t>(len), id_);
  size_in_bytes_ += static_cast<int32_t>(n);
  if (n == static_cast<size_t>(len)) return true;
  // A short write (a full disk, a closed pipe) loses the rest of the block: the caller hears of
  // it, and the file takes nothing more.
  CloseFileImpl();
  return false;
}

int FileWrapper::WriteText(const char* format, ...) {
  WriteLockScoped l(lock_);
  if (!format || read_only_ || !id_) return -1;
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(id_, format, args);
  va_end(args);
  if (n < 0) {
    CloseFileImpl();
    return -1;
  }
  return n;
}

int FileWrapper::Rewind() {
  WriteLockScoped l(lock_);
  if ((looping_ || !read_only_) && id_) {
    // The count restarts with the position, so a rewound file may be filled up to the limit again.
    size_in_bytes_ = 0;
    return std::fseek(id_, 0, SEEK_SET);
  }
  return -1;
}

int FileWrapper::SetMaxFileSize(int32_t bytes) {
  WriteLockScoped l(lock_);
  max_size_in_bytes_ = bytes;
  return 0;
}

int FileWrapper::Flush() {
  WriteLockScoped l(lock_);
  return id_ ? std::fflush(id_) : -1;
}

int FileWrapper::FileName(char* out, uint32_t size) const {
  ReadLockScoped l(lock_);
  if (!out || size == 0 || file_name_utf8_[0] == 0) return -1;
  size_t length = std::strlen(file_name_utf8_);
  // size is at least 1 here, so the subtraction cannot wrap; a size of 5 turns "trace.log" into
  // "trac".
  if (length > size - 1) length = size - 1;
  std::memcpy(out, file_name_utf8_, length);
  out[length] = 0;
  return 0;
}

}  // namespace engine
