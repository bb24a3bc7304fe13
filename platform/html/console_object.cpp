// window.console: log, info, warn, error (and debug, as log) join their arguments as text,
// fill a format's %s, %d, %i, %f and %o from the arguments after it, and hand the line with its
// level and the calling script's file and line to the engine's host, which writes it to the
// container's log and console. A page without a host writes nowhere; nothing here can fail the
// calling script.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/html/engine_internal.h"
#include "platform/text.h"

namespace platform::html {

namespace {

const char* const kLevels[] = {"log", "info", "warn", "error", "debug"};

std::string ArgumentText(duk_context* ctx, duk_idx_t index) {
  const char* text = duk_safe_to_string(ctx, index);
  std::u16string wide = CesuToU16(text, std::strlen(text));
  return platform::WideToUtf8(wide);
}

// The arguments as one line: a first argument that is a string may carry substitutions.
std::string ConsoleLine(duk_context* ctx) {
  duk_idx_t count = duk_get_top(ctx);
  std::string line;
  duk_idx_t next = 0;
  if (count > 0 && duk_is_string(ctx, 0)) {
    std::string format = ArgumentText(ctx, 0);
    next = 1;
    for (size_t i = 0; i < format.size(); ++i) {
      char c = format[i];
      if (c != '%' || i + 1 >= format.size()) {
        line.push_back(c);
        continue;
      }
      char conversion = format[i + 1];
      if (conversion == '%') {
        line.push_back('%');
        ++i;
        continue;
      }
      if (std::strchr("sdifoO", conversion) == nullptr || next >= count) {
        line.push_back(c);
        continue;
      }
      ++i;
      if (conversion == 'd' || conversion == 'i') {
        std::string text = ArgumentText(ctx, next);
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        bool number = !text.empty() && end != nullptr && *end == '\0' && v == v && v > -9e18 && v < 9e18;
        line += number ? std::to_string(static_cast<long long>(v)) : std::string("NaN");
      } else {
        line += ArgumentText(ctx, next);
      }
      ++next;
    }
  }
  for (duk_idx_t i = next; i < count; ++i) {
    if (!line.empty() || i > 0) line.push_back(' ');
    line += ArgumentText(ctx, i);
  }
  return line;
}

// The script function that called: its file (the name its code was compiled under) and the
// line it is at.
void CallerPlace(duk_context* ctx, std::string* file, int* line) {
  file->clear();
  *line = 0;
  duk_idx_t base = duk_get_top(ctx);
  duk_inspect_callstack_entry(ctx, -2);
  if (duk_is_object(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    if (duk_is_number(ctx, -1)) *line = duk_get_int(ctx, -1);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "function");
    if (duk_is_object(ctx, -1)) {
      duk_get_prop_string(ctx, -1, "fileName");
      if (duk_is_string(ctx, -1)) *file = duk_get_string(ctx, -1);
      duk_pop(ctx);
    }
    duk_pop(ctx);
  }
  duk_set_top(ctx, base);
}

duk_ret_t ConsoleWrite(duk_context* ctx) {
  EngineState* s = StateOf(ctx);
  int level = duk_get_current_magic(ctx);
  std::string line = ConsoleLine(ctx);
  std::string file;
  int at = 0;
  CallerPlace(ctx, &file, &at);
  if (s != nullptr && s->host != nullptr) s->host->ConsoleMessage(kLevels[level], line, file, at);
  return 0;
}

}  // namespace

void InstallConsole(EngineState* s) {
  duk_context* ctx = s->ctx;
  duk_push_global_object(ctx);
  duk_push_object(ctx);
  for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i) {
    duk_push_c_function(ctx, Native<ConsoleWrite>, DUK_VARARGS);
    duk_set_magic(ctx, -1, i);
    duk_put_prop_string(ctx, -2, kLevels[i]);
  }
  duk_put_prop_string(ctx, -2, "console");
  duk_pop(ctx);
}

}  // namespace platform::html
