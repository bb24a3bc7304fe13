// The JPEG library ends the process on a failure unless told otherwise: here its failures jump
// back to the caller's set-jump point (`JpegFailure::back`) and its warnings are not printed
// (damaged data is decoded as far as it goes). The caller keeps nothing with a destructor between
// its set-jump point and the library's calls.
#pragma once

#include <csetjmp>
#include <cstdio>  // before the library's header, which uses FILE
#include <jpeglib.h>

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] inline void JpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->back, 1);
}
inline void JpegQuiet(j_common_ptr) {}

// The error manager to give the library's compress or decompress record.
inline jpeg_error_mgr* CatchJpegFailures(JpegFailure* failure) {
  jpeg_std_error(&failure->manager);
  failure->manager.error_exit = JpegFailed;
  failure->manager.output_message = JpegQuiet;
  return &failure->manager;
}
