// Log entry of the package library: forwards to the container log (VYRCCLogMessage).
// Callers pass only paths, names and codes: never a password or key text.
#pragma once

namespace vyr::package {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vyr::package
