// File object with stream interfaces, for media files and packet dumps. A short read on
// a non-looping file or a failed write closes the file; nothing is written past the
// configured maximum size.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/system/sync.h"

namespace engine {

class InStream {
 public:
  virtual int Read(void* buf, int len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~InStream() = default;
};

class OutStream {
 public:
  virtual bool Write(const void* buf, int len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~OutStream() = default;
};

class FileWrapper : public InStream, public OutStream {
 public:
  static constexpr size_t kMaxFileNameSize = 1024;
  static FileWrapper* Create();
  ~FileWrapper() override;

  int Read(void* buf, int len) override;
  bool Write(const void* buf, int len) override;
  int Rewind() override;
  bool Open() const;
  int OpenFile(const char* file_name_utf8, bool read_only, bool loop = false, bool text = false);
  int CloseFile();
  int SetMaxFileSize(int32_t bytes);
  int Flush();
  int FileName(char* file_name_utf8, uint32_t size) const;
  int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  FileWrapper();
  void CloseFileImpl();

  mutable RWLockWrapper lock_;
  FILE* id_ = nullptr;
  bool open_ = false;
  bool looping_ = false;
  bool read_only_ = false;
  int32_t max_size_in_bytes_ = 0;
  int32_t size_in_bytes_ = 0;
  char file_name_utf8_[kMaxFileNameSize] = {0};
};

}  // namespace engine
