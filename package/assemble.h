// Page and script assembly: "@import" lines, the loader words "@exit" and "@noclose", the
// "<VYR:Initialize" tag, charset fix-up and the compiler directives of the core script.
// Nested imports that lead back to a file being assembled end the assembly with an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/defs.h"

namespace vyr::package {

constexpr uint32_t ASSEMBLE_PAGE = 0x1;
constexpr uint32_t ASSEMBLE_INLINE = 0x2;
constexpr uint32_t ASSEMBLE_RECURSIVE = 0x4;
constexpr uint32_t ASSEMBLE_NESTED = 0x8;
constexpr uint32_t ASSEMBLE_AS_HTML = 0x40;
constexpr uint32_t ASSEMBLE_AS_JS = 0x80;
constexpr uint32_t ASSEMBLE_AS_SCRIPT = 0x100;
constexpr uint32_t ASSEMBLE_LOADER_WORDS = 0x200;
constexpr uint32_t ASSEMBLE_IN_BUFFER = 0x400;

// Encoding kinds a text had before assembly turned it into UTF-8.
constexpr uint32_t ASSEMBLE_TEXT_PLAIN = 0;
constexpr uint32_t ASSEMBLE_TEXT_UTF8_BOM = 0x80000002;
constexpr uint32_t ASSEMBLE_TEXT_UTF16 = 0x80000004;

// The content macros and final encoding of page preparation, which belong to the document
// host, a layer above this library: it installs them here. Called for every pre-parsed file
// and every text assembled as a page, last, with the encoding kind and the assembly flags
// (with ASSEMBLE_NESTED the final encoding is skipped). 0 fails the assembly. Without a hook
// the text is left as assembled.
using VYRPrepareContentFn = int (*)(std::string_view path, std::string* text, uint32_t encoding,
                                    uint32_t flags);
void VYRSetPrepareContentHook(VYRPrepareContentFn hook);

// 1 on success, 0 on failure (unreadable file, missing import without "nofail", failed or
// cyclic nested assembly). `text` may be partly rewritten on failure.
int VYRAssembleContent(std::string_view path, std::string* text, uint32_t flags);
// "var NAME=V;" for every entry of compiler.directives.var, joined without separator.
std::string VYRBuildVarDirectives(const DefsRecord& defs);
// "@set NAME=V" for every entry of compiler.directives.cc, joined with ";".
std::string VYRBuildCCDirectives(const DefsRecord& defs);

}  // namespace vyr::package
