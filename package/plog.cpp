// Log entry of the package library (see plog.h); the container log does the rest.
#include "package/plog.h"

#include <cstdarg>

#include "core/runtime/logging.h"

namespace vyr::package {

void Log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VYRCCLogMessageV(format, ap);
  va_end(ap);
}

}  // namespace vyr::package
