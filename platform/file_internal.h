// Shared between the file sources of this folder only: the open-file records that sharing
// modes and delete checks consult, and the path mapping with last-error reporting.
// Not a public header; nothing outside platform/ includes it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/handle_table.h"
#include "platform/time.h"
#include "platform/types.h"

namespace platform {

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator<(const FileIdentity& o) const {
    return dev != o.dev ? dev < o.dev : ino < o.ino;
  }
};

class FileObject : public KernelObject {
 public:
  FileObject() : KernelObject(ObjectKind::File) {}
  ~FileObject() override;
  void OnLastHandleClosed() override;
  int fd = -1;
  std::string linuxPath;
  FileIdentity identity;
  bool canRead = false;
  bool canWrite = false;
  bool wantsDelete = false;
  DWORD shareMode = 0;
  bool deleteOnClose = false;
  bool isDirectory = false;
  // A message pipe (see pipe.h): a read takes one message, a write sends one.
  bool messagePipe = false;
  // A replacement file (see CreateReplacementFileA): the file it is renamed over when
  // committed, and the extra attributes that file had.
  std::string replaces;
  DWORD replacedAttributes = 0;
  FileIdentity replacedIdentity;
};

// Maps Windows path text (null or empty refused with ERROR_PATH_NOT_FOUND); sets the last
// error and gives false when the text cannot be a path here.
bool MapPathArgument(LPCSTR path, std::string* linuxPath);
// True when the path names something with a wildcard character ('?' or '*') outside the
// "\\?\" prefix. The system makes no file or folder of such a name (ERROR_INVALID_NAME), and
// here it matters more: a character the code page lacks reaches this layer as '?', so two
// different names a page wrote would otherwise be one name on disk.
bool HasWildcardName(LPCSTR path);
// Whether an open of this process forbids deleting or renaming the file.
bool OpenForbidsDelete(const FileIdentity& id);
// Extra attribute bits kept for a file (hidden, system, archive, temporary).
DWORD ExtraAttributes(const FileIdentity& id);
void SetExtraAttributes(const FileIdentity& id, DWORD bits);
// Attributes from a stat result plus the side table.
DWORD AttributesFromStat(const struct stat& st);
void FileTimesFromStat(const struct stat& st, FILETIME* creation, FILETIME* access,
                       FILETIME* write);
// Copies text into a caller buffer with Win32 length rules; gives the return value.
DWORD CopyPathOut(const std::string& text, LPSTR buffer, DWORD size);

}  // namespace platform
