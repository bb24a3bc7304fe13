// window.console: log, info, warn, error (and debug, as log) join their arguments as text,
// fill a format's %s, %d, %i, %f and %o from the arguments after it, and hand the line with its
// level and the calling script's file and line to the engine's host, which writes it to the
// container's log and console. The host gets text of one line (console_text.h): a page never
// starts a line of its own in the log. A page without a host writes nowhere; nothing here can
// fail the calling script.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/html/console_text.h"
#include "platform/html/engine_internal.h"
#include "platform/text.h"

namespace platform::html {

namespace {

// Characters that end, start or reorder a line as a log reader or a terminal shows it.
bool BreaksTheLine(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string ConsoleSafeText(std::string_view utf8) {
  // Bytes that are no UTF-8 come out as U+FFFD, which stays on its line.
  const std::u16string text = Utf8ToWide(utf8);
  size_t end = std::min(text.size(), kConsoleLineCharacters);
  if (end < text.size() && end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) ++end;  // a whole pair
  std::string out;
  out.reserve(end + 16);
  size_t plain = 0;  // start of the run of characters kept as they are
  char escape[16];
  for (size_t i = 0; i < end; ++i) {
    const char16_t c = text[i];
    if (!BreaksTheLine(c)) continue;
    out += WideToUtf8(std::u16string_view(text).substr(plain, i - plain));
    if (c == u'\n' || c == u'\r' || c == u'\t' || c == 0) {
      out += c == u'\n' ? "\\n" : c == u'\r' ? "\\r" : c == u'\t' ? "\\t" : "\\0";
    } else {
      if (c < 0x80) std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
      else std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
    plain = i + 1;
  }
  out += WideToUtf8(std::u16string_view(text).substr(plain, end - plain));
  if (end < text.size()) out += "... (" + std::to_string(text.size() - end) + " more characters)";
  return out;
}

namespace {

const char* const kLevels[] = {"log", "info", "warn", "error", "debug"};

std::string ArgumentText(duk_context* ctx, duk_idx_t index) {
  // By its length: a NUL inside the text is text too (escaped on its way to the log).
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, index, &length);
  std::u16string wide = CesuToU16(text, length);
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
  if (s != nullptr && s->host != nullptr) {
    s->host->ConsoleMessage(kLevels[level], ConsoleSafeText(line), ConsoleSafeText(file), at);
  }
  return 0;
}

}  // namespace

void ScriptEngine::WriteConsole(const std::string& level, const std::string& text, const std::string& source) {
  if (state_->host != nullptr) state_->host->ConsoleMessage(level, ConsoleSafeText(text), ConsoleSafeText(source), 0);
}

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
